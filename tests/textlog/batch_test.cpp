// Batches of monitor text: the lines of a reader gathered into batches give
// the reader's own results, line for line, whatever fills a batch.
#include "textlog/batch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// result_text: one line's result as a string: its number, position, result, frame bytes, port and time.
std::string result_text(int n, const unsigned char *frame, unsigned long long line_number, long long position,
                        const textlog_line &line) {
    std::string out = std::to_string(line_number) + "@" + std::to_string(position) + " " + std::to_string(n);
    if (n > 0) out += " " + std::string(reinterpret_cast<const char *>(frame), static_cast<std::size_t>(n));
    out += " [" + std::to_string(line.port) + "]";
    if (line.stamp.present) out += " t" + std::to_string(line.stamp.seconds) + "." + std::to_string(line.stamp.microseconds);
    return out + " " + line.bad;
}

// by_reader, by_batches: every line's result of text fed in blocks of size bytes, taken from the reader or through batches.
std::vector<std::string> read_text(const std::string &text, std::size_t size, bool batched) {
    textlog_reader *r = static_cast<textlog_reader *>(std::malloc(sizeof(textlog_reader)));
    textlog_batch *b = static_cast<textlog_batch *>(std::malloc(sizeof(textlog_batch)));
    unsigned char *frame = static_cast<unsigned char *>(std::malloc(KISS_LIMIT_MOST));
    textlog_reader_init(r, KISS_MAX_FRAME);
    std::vector<std::string> got;
    std::vector<unsigned char> block;
    std::size_t at = 0;
    for (int guard = 0; guard < 10000000; ++guard) {
        int end;
        if (batched) {
            textlog_batch_fill(r, b);
            for (std::size_t i = 0; i < b->count; ++i) {
                const textlog_item &item = b->items[i];
                got.push_back(result_text(item.result, b->bytes + item.at, item.line_number, item.position, item.line));
            }
            end = b->end;
        } else {
            end = textlog_reader_next(r, frame);
            if (end != TEXTLOG_NEED_MORE && end != TEXTLOG_END) {
                got.push_back(result_text(end, frame, r->line_number, r->position, r->line));
                continue;
            }
        }
        if (end == TEXTLOG_END) break;
        if (end == TEXTLOG_NEED_MORE) {
            if (at == text.size()) {
                textlog_reader_end(r);
                continue;
            }
            const std::size_t k = std::min(size, text.size() - at);
            block.assign(text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(at + k));
            at += k;
            textlog_reader_feed(r, block.data(), block.size());
        }
    }
    std::free(frame);
    std::free(b);
    std::free(r);
    return got;
}

TEST(TextlogBatch, BatchesGiveTheReadersLinesWhateverFillsThem) {
    // Lines of every kind; more short lines in one block than a batch holds; a line longer than any taken.
    std::string mixed = "[3 12:00:01.5] N0CALL-7>APRS,WIDE1-1*:hello\r\n\n# comment\nno arrow\nA>B C:x\nA>B:<SABM>\n";
    std::string many;
    for (std::size_t i = 0; i < TEXTLOG_BATCH_ITEMS + 100; ++i) many += i % 97 == 0 ? "bad line\n" : "A>B:" + std::to_string(i % 10) + "\n";
    const std::string overlong = "A>B:" + std::string(TEXTLOG_LINE_MOST + 10, 'x') + "\n";
    const struct {
        std::string text;
        std::size_t block;
    } cases[] = {
        {mixed, 7},
        {mixed + many + mixed, 1 << 20},       // a batch fills before the block is read
        {many + overlong + mixed, 4096},
        {mixed + "A>B:last, without its line end", 5},
        {"", 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("text of " + std::to_string(c.text.size()) + " bytes in blocks of " + std::to_string(c.block));
        const std::vector<std::string> want = read_text(c.text, c.block, false);
        EXPECT_EQ(read_text(c.text, c.block, true), want);
    }
}

}  // namespace

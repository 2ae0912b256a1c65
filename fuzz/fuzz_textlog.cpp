// Fuzz target for the monitor text reader: arbitrary bytes read as text.
//
// Input: a block-size byte, then the text.
//
// Every run checks:
//   - each frame is read into a buffer of exactly KISS_MAX_FRAME bytes (a
//     store past it is an overrun that AddressSanitizer reports), has at least
//     a destination, a source and a control byte, and every block fed is read
//     from memory of exactly its size;
//   - the reader gives the same frames and problems, with the same line
//     numbers, fed in blocks of the size byte + 1 as fed the whole text at
//     once, and comes to its end after a bounded number of calls;
//   - a frame written as a monitor line and that line read again is a frame
//     whose monitor line is the same line: the text form is a fixed point.
#include "textlog/textlog.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "monitor/monitor.h"

namespace {

using fuzz::require;

// read_all: every result of a reader fed text in blocks of size bytes, as strings; each frame is checked on the way.
std::vector<std::string> read_all(const unsigned char *text, std::size_t n, std::size_t size) {
    textlog_reader *r = static_cast<textlog_reader *>(std::malloc(sizeof(textlog_reader)));
    require(r != nullptr);
    textlog_reader_init(r, KISS_MAX_FRAME);
    unsigned char *frame = static_cast<unsigned char *>(std::malloc(KISS_MAX_FRAME));
    require(frame != nullptr);
    std::vector<std::string> got;
    unsigned char *block = nullptr;
    std::size_t at = 0, calls = 0;
    for (;;) {
        require(++calls <= 4 * n + 16);
        const int k = textlog_reader_next(r, frame);
        if (k == TEXTLOG_END) break;
        if (k == TEXTLOG_NEED_MORE) {
            std::free(block);
            block = nullptr;
            if (at >= n) {
                textlog_reader_end(r);
                continue;
            }
            const std::size_t take = size < n - at ? size : n - at;
            block = fuzz::exact_copy(text + at, take);
            at += take;
            textlog_reader_feed(r, block, take);
            continue;
        }
        // "LINE:F<frame bytes>" or "LINE:P<problem>".
        std::string entry = std::to_string(r->line_number) + ":";
        if (k > 0) {
            require(k >= 15 && k <= KISS_MAX_FRAME);
            entry += 'F';
            entry.append(reinterpret_cast<const char *>(frame), static_cast<std::size_t>(k));
        } else {
            char report[160];
            require(textlog_report(report, sizeof report, k, r->line_number, &r->line, KISS_MAX_FRAME) > 0);
            entry += 'P' + std::to_string(k);
        }
        got.push_back(entry);
    }
    require(r->position == static_cast<long long>(n));
    std::free(block);
    std::free(frame);
    std::free(r);
    return got;
}

// fixed_point: the monitor line of the frame, read again, gives a frame with that same line.
void fixed_point(const std::string &frame) {
    static char line[MONITOR_LINE_MAX], again[MONITOR_LINE_MAX];
    const std::size_t len = monitor_line(line, sizeof line, reinterpret_cast<const unsigned char *>(frame.data()),
                                         static_cast<int>(frame.size()));
    require(len > 0 && line[len - 1] == '\n');
    unsigned char bytes[KISS_MAX_FRAME];
    textlog_line meta;
    const int k = textlog_parse(reinterpret_cast<const unsigned char *>(line), len - 1, bytes, KISS_MAX_FRAME, &meta);
    require(k > 0);
    const std::size_t len2 = monitor_line(again, sizeof again, bytes, k);
    require(len2 == len && std::memcmp(line, again, len) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t block = static_cast<std::size_t>(data[0]) + 1;
    const unsigned char *text = data + 1;
    const std::size_t n = size - 1;
    const std::vector<std::string> whole = read_all(text, n, n > 0 ? n : 1);
    require(read_all(text, n, block) == whole);
    for (const std::string &entry : whole) {
        const std::size_t colon = entry.find(':');
        if (entry[colon + 1] == 'F') fixed_point(entry.substr(colon + 2));
    }
    return 0;
}

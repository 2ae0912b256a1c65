// Text-mode reading of the filter stream (platform layer): CR LF folding, a
// lone CR kept, Ctrl-Z as the end of the file, NUL bytes counted in a line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/textfile.h"
#include "support.h"

namespace {

struct line_read {
    std::string bytes;  // the line as text_read_line stored it (count bytes)
    int saw_lf;
};

// read_lines: every line text_read_line gives for bytes, with a buffer of size bytes.
std::vector<line_read> read_lines(const std::string &bytes, int size) {
    std::FILE *f = rules_test::file_of(bytes);
    text_stream ts = text_open(f);
    std::vector<line_read> lines;
    std::vector<char> buf(static_cast<size_t>(size) + 8, '#');
    for (;;) {
        int saw_lf = -1;
        int n = text_read_line(&ts, buf.data(), size, &saw_lf);
        if (n == 0) break;
        EXPECT_EQ(buf[static_cast<size_t>(n)], '\0') << "NUL after the count";
        lines.push_back({std::string(buf.data(), static_cast<size_t>(n)), saw_lf});
        if (lines.size() > 100) break;
    }
    EXPECT_EQ(text_getc(&ts), EOF) << "the stream stays ended";
    std::fclose(f);
    return lines;
}

struct text_case {
    const char *name;
    std::string bytes;
    int size;
    std::vector<line_read> lines;
};

TEST(TextMode, Lines) {
    const std::vector<text_case> cases = {
        {"empty", "", 80, {}},
        {"CR LF folds, last line without LF", "A\r\nB", 80, {{"A\n", 1}, {"B", 0}}},
        {"lone CR stays", "A\rB\n\r", 80, {{"A\rB\n", 1}, {"\r", 0}}},
        {"CR CR LF keeps the first CR", "A\r\r\n", 80, {{"A\r\n", 1}}},
        {"Ctrl-Z ends the file", "A\n\x1A" "B\n", 80, {{"A\n", 1}}},
        {"CR before Ctrl-Z stays", "A\r\x1A\n", 80, {{"A\r", 0}}},
        {"Ctrl-Z mid-line", "AB\x1A" "C\n", 80, {{"AB", 0}}},
        {"NUL bytes are counted", std::string("A\0B\nC\0", 6), 80,
         {{std::string("A\0B\n", 4), 1}, {std::string("C\0", 2), 0}}},
        {"only NULs", std::string("\0\0\n", 3), 80, {{std::string("\0\0\n", 3), 1}}},
        {"cut at size-1", "ABCDE\n", 4, {{"ABC", 0}, {"DE\n", 1}}},
        {"LF is the last byte that fits", "ABC\nD", 5, {{"ABC\n", 1}, {"D", 0}}},
        {"CR LF across the cut", "ABC\r\nD", 4, {{"ABC", 0}, {"\n", 1}, {"D", 0}}},
        {"empty lines", "\n\r\n\n", 80, {{"\n", 1}, {"\n", 1}, {"\n", 1}}},
        {"bytes with the high bit", "\xC0\xFF\r\n", 80, {{"\xC0\xFF\n", 1}}},
    };
    for (const text_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<line_read> got = read_lines(c.bytes, c.size);
        ASSERT_EQ(got.size(), c.lines.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].bytes, c.lines[i].bytes) << "line " << i + 1;
            EXPECT_EQ(got[i].saw_lf, c.lines[i].saw_lf) << "line " << i + 1;
        }
    }
}

TEST(TextMode, EveryByteValueButCtrlZPassesThrough) {
    // Each byte value alone on a line comes back unchanged; CR only when an LF does not follow it.
    for (int b = 0; b < 256; b++) {
        if (b == 0x1A || b == 0x0A) continue;  // the end mark and the line end itself
        std::string bytes = std::string(1, static_cast<char>(b)) + "X\n";
        std::vector<line_read> got = read_lines(bytes, 80);
        ASSERT_EQ(got.size(), 1u) << "byte " << b;
        EXPECT_EQ(got[0].bytes, bytes) << "byte " << b;
    }
}

TEST(TextMode, GetcFoldsAndStops) {
    std::FILE *f = rules_test::file_of("a\r\nb\rc\x1A" "d");
    text_stream ts = text_open(f);
    std::string got;
    int c;
    while ((c = text_getc(&ts)) != EOF) got += static_cast<char>(c);
    EXPECT_EQ(got, "a\nb\rc");
    EXPECT_NE(ts.ended, 0);
    EXPECT_EQ(std::fgetc(f), 'd') << "nothing after Ctrl-Z was taken from the file";
    std::fclose(f);
}

TEST(TextMode, ByteOrderMarkAtTheStartIsPassedOver) {
    // All text_getc gives after text_skip_bom; with the stream's buffer and
    // without one (then only the one byte of push-back is there).
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"\xEF\xBB\xBFkeep\n", "keep\n"},
        {"\xEF\xBB\xBF", ""},
        {"\xEF\xBB\xBF\r\nA", "\nA"},
        {"\xEF\xBB\xBF\x1A" "A", ""},
        {"\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF"},  // one mark only
        {"", ""},
        {"A\xEF\xBB\xBF", "A\xEF\xBB\xBF"},                // not at the start
        {"\xEF", "\xEF"},
        {"\xEF\xBB", "\xEF\xBB"},
        {"\xEF" "A\n", "\xEF" "A\n"},
        {"\xEF\xBB" "A\n", "\xEF\xBB" "A\n"},
        {"\xEF\xBB\xEF\xBB\xBF", "\xEF\xBB\xEF\xBB\xBF"},
        {"\xEF\xBB\r\n", "\xEF\xBB\n"},                    // CR LF folding after the held bytes
        {"\xEF\r\n", "\xEF\n"},
        {"\r\n", "\n"},
        {"\xEF\xBB\x1A" "A", "\xEF\xBB"},                    // Ctrl-Z right after them
        {"\xEF\x1A" "A", "\xEF"},
        {"\x1A" "A", ""},
        {"\xBB\xBF", "\xBB\xBF"},
    };
    for (int unbuffered = 0; unbuffered <= 1; ++unbuffered) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.bytes) + (unbuffered ? " unbuffered" : ""));
            std::FILE *f = rules_test::file_of(c.bytes);
            ASSERT_NE(f, nullptr);
            if (unbuffered) std::setvbuf(f, nullptr, _IONBF, 0);
            text_stream ts = text_open(f);
            text_skip_bom(&ts);
            std::string got;
            int ch;
            while ((ch = text_getc(&ts)) != EOF && got.size() < 100) got += static_cast<char>(ch);
            EXPECT_EQ(got, c.text);
            EXPECT_EQ(std::ferror(f), 0);
            std::fclose(f);
        }
    }
}

}  // namespace

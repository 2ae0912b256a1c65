// Caret notation of texts shown on the terminal.
#include <gtest/gtest.h>

#include <string>

#include "platform/caret.h"

namespace {

// shown: bytes in caret notation with an out buffer of size bytes (guarded behind).
std::string shown(const std::string &bytes, int size) {
    std::string out(static_cast<size_t>(size) + 4, '#');
    int n = caret_text(bytes.data(), static_cast<int>(bytes.size()), &out[0], size);
    EXPECT_EQ(out[static_cast<size_t>(n)], '\0') << "NUL after the count";
    EXPECT_EQ(out.substr(static_cast<size_t>(size)), "####") << "nothing stored past size";
    return out.substr(0, static_cast<size_t>(n));
}

TEST(Caret, ControlCharactersAndDel) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"N0CALL-7", "N0CALL-7"},
        {"A\x1B[2J", "A^[[2J"},
        {std::string("\0\x01\x07\x1F", 4), "^@^A^G^_"},
        {"\x7F~ ", "^?~ "},
        {"\r\n\t", "^M^J^I"},
        {"^A", "^A"},                           // a caret typed as such stays one
        {"\xC3\xA9\x80\x9B\xFF", "\xC3\xA9\x80\x9B\xFF"},  // from 80 up: left alone
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(shown(c.bytes, caret_size(static_cast<int>(c.bytes.size()))), c.text);
    }
}

TEST(Caret, EveryByteValue) {
    for (int b = 0; b < 256; ++b) {
        std::string one(1, static_cast<char>(b));
        std::string expected = b < 0x20 ? std::string("^") + static_cast<char>(b + 0x40)
                               : b == 0x7F ? std::string("^?")
                                           : one;
        EXPECT_EQ(shown(one, caret_size(1)), expected) << "byte " << b;
    }
}

TEST(Caret, ShortBufferKeepsWholeCharactersOnly) {
    const struct {
        std::string bytes;
        int size;
        std::string text;
    } cases[] = {
        {"AB\x1B" "C", 4, "AB"},   // ^[ would need two places, only one is left
        {"AB\x1B" "C", 5, "AB^["},
        {"ABC", 3, "AB"},
        {"\x1B", 2, ""},
        {"ABC", 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes) + " in " + std::to_string(c.size));
        EXPECT_EQ(shown(c.bytes, c.size), c.text);
    }
}

}  // namespace

// The info condition searches the information field where the frame holds
// it: frames in buffers of exactly their size, whose field is the last thing
// in them, against a search of the same field that tries every start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ax25/test_frames.h"
#include "conditions/conditions.h"

namespace {

using test_frames::ax25_frame;

// every_start: whether pattern matches somewhere in field, tried at every start (the search hints cleared).
bool every_start(const char *pattern_text, const std::string &field) {
    compiled_pattern *pattern = pattern_compile(pattern_text);
    if (pattern == nullptr) return false;
    pattern->first_char = '\0';
    pattern->never_empty = 0;
    pattern->anchored = 0;
    pattern->must_text = nullptr;
    pattern->must_length = 0;
    std::string text = field;  // with its NUL behind it
    pattern_match match = {};
    const bool found = pattern_exec_bytes(pattern, text.c_str(), text.size(), &match) != 0;
    std::free(pattern);
    return found;
}

TEST(InfoSearch, InPlaceAgainstEveryStart) {
    const std::string nul(1, '\0');
    const char *patterns[] = {"QRP.5W", "QRP", "[QK]RP", "QRP|5W", "^>", "W$", "^$", "A*", "X*QRP", "\x80\xFF", "A.B", "P."};
    const std::string fields[] = {
        "", ">QRP 5W", "QRQRP.5W", "QR", "KRP", "5W", "A" + nul + "B", "P" + nul, "\x80\xFF", "A\x80\xFF" + nul + "B", "xxQRP5W",
    };
    pattern_memo *memo = pattern_memo_new();
    for (const char *p : patterns) {
        const std::string word = std::string("info=") + p;
        std::vector<char> text(word.begin(), word.end());
        text.push_back('\0');
        condition c;
        ASSERT_EQ(condition_parse(text.data(), word.c_str(), &c), CONDITION_OK) << word;
        for (const std::string &field : fields) {
            for (int kind = 0; kind < 2; ++kind) {
                // A UI frame and an I frame, each in a buffer that ends where the field does.
                const std::string frame = kind == 0 ? ax25_frame("N0CALL>APRS,WIDE2-1", 0x03, 0xF0, field)
                                                    : ax25_frame("N0CALL>N1CALL", 0x10, 0xF0, field);
                std::unique_ptr<unsigned char[]> bytes(new unsigned char[frame.size()]);
                std::memcpy(bytes.get(), frame.data(), frame.size());
                pattern_match match = {};
                match.memo = memo;
                frame_facts facts;
                frame_facts_init(&facts, bytes.get(), static_cast<int>(frame.size()), 0, &match);
                EXPECT_EQ(condition_holds(c, &facts), every_start(p, field))
                    << word << " in a field of " << field.size() << " bytes, kind " << kind;
            }
        }
        std::free(c.pattern);
    }
    pattern_memo_free(memo);
    // So that the table cannot pass by both sides failing alike.
    EXPECT_TRUE(every_start("QRP.5W", "QRQRP.5W"));
    EXPECT_TRUE(every_start("A.B", "A" + nul + "B"));
    EXPECT_FALSE(every_start("QRP", "QR"));
}

}  // namespace

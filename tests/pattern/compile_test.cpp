// The compiler: programs to the byte, the hints, every error message, and the
// limits (links above 255, nine groups, 32766 program bytes).
#include "pattern/pattern_helpers.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Compiles small patterns and checks the resulting program, its hints or the one error message
// against tables and hand-computed values. Table cases go through compile_captured, which fills a
// compile_outcome with the pattern and whatever was reported: success must leave a pattern and no
// error text, failure a null pattern and one exact line. Some tests also run the result through
// pattern_exec, so that links and group marks are proved by use as well as by their bytes. The
// last tests follow links in a hand-built buffer and capture stderr themselves, to check which
// spec and line number a report names.
class PatternCompile : public testing::Test {
protected:
};

// The worked programs, byte for byte.
struct bytes_case {
    const char *pattern;
    // The whole program from the leading 9C to the END node. A node is an opcode and a two-byte
    // link, high byte first; a literal or a set adds its characters and a NUL.
    std::vector<unsigned char> program;
};

// Links are distances from the node that holds them, and 0 means no next node. In "AB*" the
// literal "A" at 4 has link 5 and leads to the repeat at 9, whose link 8 leads to END at 17. The
// star binds to "B" alone, so "AB" is split into two literals. In "(AB)*" the node 07 at 22 has
// link 0x12 = 18 and counts backwards, to 22 - 18 = 4, which closes the loop.
const bytes_case byte_cases[] = {
    {"", {0x9C, 0x06, 0x00, 0x06, 0x09, 0x00, 0x03, 0x00, 0x00, 0x00}},
    {"^", {0x9C, 0x06, 0x00, 0x06, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00}},
    {"AB*", {0x9C, 0x06, 0x00, 0x10, 0x08, 0x00, 0x05, 0x41, 0x00, 0x0A, 0x00, 0x08, 0x08, 0x00, 0x00,
             0x42, 0x00, 0x00, 0x00, 0x00}},
    {"(AB)*", {0x9C, 0x06, 0x00, 0x1E, 0x06, 0x00, 0x15, 0x15, 0x00, 0x03, 0x06, 0x00, 0x09, 0x08, 0x00,
               0x06, 0x41, 0x42, 0x00, 0x1F, 0x00, 0x03, 0x07, 0x00, 0x12, 0x06, 0x00, 0x03, 0x09, 0x00,
               0x03, 0x00, 0x00, 0x00}},
};

// A change of opcode numbers, byte order or node order shows up here even when compiler and
// matcher still agree with each other. The dumps of the larger table name nodes and would not
// reveal a renumbering.
TEST_F(PatternCompile, WorkedProgramsByteForByte) {
    for (const bytes_case &c : byte_cases) {
        compile_outcome out;
        compile_captured(c.pattern, &out);
        // ASSERT, because program_bytes needs a pattern to read; a failure here also ends the
        // loop, so the cases after it do not run.
        ASSERT_NE(out.pattern, nullptr) << c.pattern;
        EXPECT_EQ(out.errors, "") << c.pattern;
        EXPECT_EQ(program_bytes(out.pattern), c.program) << c.pattern;
    }
}

// Pattern, then the expected dump, or "error: " and the one message reported.
struct compile_case {
    // The text after C++ has taken its own escapes: "\\.*" reaches the compiler as three
    // characters, a backslash, a dot and a star.
    const char *pattern;
    // In a dump each node is its offset, name, operand and the offset its link leads to, with "-"
    // for a zero link. Offsets count from the 9C byte, so the first node is at 1.
    const char *expected;
};

// A repeated single character uses one repeat node whose operand has no link, while a repeated
// group is built from ALTERNATIVE, LOOP_BACK and EMPTY nodes. The must_text offset is that of the
// characters, not of their node: in ".*AB.CD" the literal is at 19 and its text at 22. There "AB"
// and "CD" are equally long and the later one is taken. In "A*(BCD)E" the shorter "E" is taken,
// since a literal inside a group does not count. "ABC+" starts with a literal, so it gets
// first_char and no must_text.
const compile_case compile_cases[] = {
    {"", "size 10, first_char none, anchored 0, must_text none\n"
         "1 ALTERNATIVE -> 7\n4 EMPTY -> 7\n7 END -> -\n"},
    {"^", "size 10, first_char none, anchored 1, must_text none\n"
          "1 ALTERNATIVE -> 7\n4 LINE_START -> 7\n7 END -> -\n"},
    {"$", "size 10, first_char none, anchored 0, must_text none\n"
          "1 ALTERNATIVE -> 7\n4 LINE_END -> 7\n7 END -> -\n"},
    {"AB*", "size 20, first_char 'A', anchored 0, must_text none\n"
            "1 ALTERNATIVE -> 17\n4 LITERAL \"A\" -> 9\n9 ZERO_OR_MORE -> 17\n12 LITERAL \"B\" -> -\n"
            "17 END -> -\n"},
    {"ABC+", "size 21, first_char 'A', anchored 0, must_text none\n"
             "1 ALTERNATIVE -> 18\n4 LITERAL \"AB\" -> 10\n10 ONE_OR_MORE -> 18\n13 LITERAL \"C\" -> -\n"
             "18 END -> -\n"},
    {"A*", "size 15, first_char none, anchored 0, must_text none\n"
           "1 ALTERNATIVE -> 12\n4 ZERO_OR_MORE -> 12\n7 LITERAL \"A\" -> -\n12 END -> -\n"},
    {"A?", "size 21, first_char none, anchored 0, must_text none\n"
           "1 ALTERNATIVE -> 18\n4 ALTERNATIVE -> 12\n7 LITERAL \"A\" -> 15\n12 ALTERNATIVE -> 15\n"
           "15 EMPTY -> 18\n18 END -> -\n"},
    {"(AB)*", "size 34, first_char none, anchored 0, must_text none\n"
              "1 ALTERNATIVE -> 31\n4 ALTERNATIVE -> 25\n7 GROUP_OPEN 1 -> 10\n10 ALTERNATIVE -> 19\n"
              "13 LITERAL \"AB\" -> 19\n19 GROUP_CLOSE 1 -> 22\n22 LOOP_BACK -> 4\n25 ALTERNATIVE -> 28\n"
              "28 EMPTY -> 31\n31 END -> -\n"},
    {"(AB)+", "size 34, first_char none, anchored 0, must_text none\n"
              "1 ALTERNATIVE -> 31\n4 GROUP_OPEN 1 -> 7\n7 ALTERNATIVE -> 16\n10 LITERAL \"AB\" -> 16\n"
              "16 GROUP_CLOSE 1 -> 19\n19 ALTERNATIVE -> 25\n22 LOOP_BACK -> 4\n25 ALTERNATIVE -> 28\n"
              "28 EMPTY -> 31\n31 END -> -\n"},
    {".*", "size 13, first_char none, anchored 0, must_text none\n"
           "1 ALTERNATIVE -> 10\n4 ZERO_OR_MORE -> 10\n7 ANY -> -\n10 END -> -\n"},
    {"[A-C]", "size 14, first_char none, anchored 0, must_text none\n"
              "1 ALTERNATIVE -> 11\n4 ANY_OF \"ABC\" -> 11\n11 END -> -\n"},
    {"[]A]", "size 13, first_char none, anchored 0, must_text none\n"
             "1 ALTERNATIVE -> 10\n4 ANY_OF \"]A\" -> 10\n10 END -> -\n"},
    {"[-A]", "size 13, first_char none, anchored 0, must_text none\n"
             "1 ALTERNATIVE -> 10\n4 ANY_OF \"-A\" -> 10\n10 END -> -\n"},
    {"[A-]", "size 13, first_char none, anchored 0, must_text none\n"
             "1 ALTERNATIVE -> 10\n4 ANY_OF \"A-\" -> 10\n10 END -> -\n"},
    {"[A-C-E]", "size 16, first_char none, anchored 0, must_text none\n"
                "1 ALTERNATIVE -> 13\n4 ANY_OF \"ABCDE\" -> 13\n13 END -> -\n"},
    {"[A-A]", "size 12, first_char none, anchored 0, must_text none\n"
              "1 ALTERNATIVE -> 9\n4 ANY_OF \"A\" -> 9\n9 END -> -\n"},
    {"[--A]", "size 32, first_char none, anchored 0, must_text none\n"
              "1 ALTERNATIVE -> 29\n4 ANY_OF \"-./0123456789:;<=>?@A\" -> 29\n29 END -> -\n"},
    {"[]]", "size 12, first_char none, anchored 0, must_text none\n"
            "1 ALTERNATIVE -> 9\n4 ANY_OF \"]\" -> 9\n9 END -> -\n"},
    {"[^-]", "size 12, first_char none, anchored 0, must_text none\n"
             "1 ALTERNATIVE -> 9\n4 NONE_OF \"-\" -> 9\n9 END -> -\n"},
    {"[^]A]", "size 13, first_char none, anchored 0, must_text none\n"
              "1 ALTERNATIVE -> 10\n4 NONE_OF \"]A\" -> 10\n10 END -> -\n"},
    // Inside brackets a backslash and the other specials are plain members.
    {"[\\.*(]", "size 15, first_char none, anchored 0, must_text none\n"
                "1 ALTERNATIVE -> 12\n4 ANY_OF \"\\\\.*(\" -> 12\n12 END -> -\n"},
    // Range ends compare as unsigned bytes: 7F to 81 is three members.
    {"[\x7F-\x81]", "size 14, first_char none, anchored 0, must_text none\n"
                    "1 ALTERNATIVE -> 11\n4 ANY_OF \"\\x7F\\x80\\x81\" -> 11\n11 END -> -\n"},
    {"()", "size 19, first_char none, anchored 0, must_text none\n"
           "1 ALTERNATIVE -> 16\n4 GROUP_OPEN 1 -> 7\n7 ALTERNATIVE -> 13\n10 EMPTY -> 13\n"
           "13 GROUP_CLOSE 1 -> 16\n16 END -> -\n"},
    {"^?", "size 19, first_char none, anchored 0, must_text none\n"
           "1 ALTERNATIVE -> 16\n4 ALTERNATIVE -> 10\n7 LINE_START -> 13\n10 ALTERNATIVE -> 13\n"
           "13 EMPTY -> 16\n16 END -> -\n"},
    {"()?", "size 28, first_char none, anchored 0, must_text none\n"
            "1 ALTERNATIVE -> 25\n4 ALTERNATIVE -> 19\n7 GROUP_OPEN 1 -> 10\n10 ALTERNATIVE -> 16\n"
            "13 EMPTY -> 16\n16 GROUP_CLOSE 1 -> 22\n19 ALTERNATIVE -> 22\n22 EMPTY -> 25\n25 END -> -\n"},
    {"(A*)?", "size 33, first_char none, anchored 0, must_text none\n"
              "1 ALTERNATIVE -> 30\n4 ALTERNATIVE -> 24\n7 GROUP_OPEN 1 -> 10\n10 ALTERNATIVE -> 21\n"
              "13 ZERO_OR_MORE -> 21\n16 LITERAL \"A\" -> -\n21 GROUP_CLOSE 1 -> 27\n"
              "24 ALTERNATIVE -> 27\n27 EMPTY -> 30\n30 END -> -\n"},
    {".*AB.CD", "size 28, first_char none, anchored 0, must_text \"CD\" at 22\n"
                "1 ALTERNATIVE -> 25\n4 ZERO_OR_MORE -> 10\n7 ANY -> -\n10 LITERAL \"AB\" -> 16\n"
                "16 ANY -> 19\n19 LITERAL \"CD\" -> 25\n25 END -> -\n"},
    {"A*BCD", "size 22, first_char none, anchored 0, must_text \"BCD\" at 15\n"
              "1 ALTERNATIVE -> 19\n4 ZERO_OR_MORE -> 12\n7 LITERAL \"A\" -> -\n12 LITERAL \"BCD\" -> 19\n"
              "19 END -> -\n"},
    {"(AB)*C", "size 39, first_char none, anchored 0, must_text \"C\" at 34\n"
               "1 ALTERNATIVE -> 36\n4 ALTERNATIVE -> 25\n7 GROUP_OPEN 1 -> 10\n10 ALTERNATIVE -> 19\n"
               "13 LITERAL \"AB\" -> 19\n19 GROUP_CLOSE 1 -> 22\n22 LOOP_BACK -> 4\n25 ALTERNATIVE -> 28\n"
               "28 EMPTY -> 31\n31 LITERAL \"C\" -> 36\n36 END -> -\n"},
    {"A*(BCD)E", "size 36, first_char none, anchored 0, must_text \"E\" at 31\n"
                 "1 ALTERNATIVE -> 33\n4 ZERO_OR_MORE -> 12\n7 LITERAL \"A\" -> -\n12 GROUP_OPEN 1 -> 15\n"
                 "15 ALTERNATIVE -> 25\n18 LITERAL \"BCD\" -> 25\n25 GROUP_CLOSE 1 -> 28\n"
                 "28 LITERAL \"E\" -> 33\n33 END -> -\n"},
    {"K.*", "size 18, first_char 'K', anchored 0, must_text none\n"
            "1 ALTERNATIVE -> 15\n4 LITERAL \"K\" -> 9\n9 ZERO_OR_MORE -> 15\n12 ANY -> -\n15 END -> -\n"},
    {"A^B", "size 20, first_char 'A', anchored 0, must_text none\n"
            "1 ALTERNATIVE -> 17\n4 LITERAL \"A\" -> 9\n9 LINE_START -> 12\n12 LITERAL \"B\" -> 17\n"
            "17 END -> -\n"},
    {"\\.*", "size 15, first_char none, anchored 0, must_text none\n"
             "1 ALTERNATIVE -> 12\n4 ZERO_OR_MORE -> 12\n7 LITERAL \".\" -> -\n12 END -> -\n"},
    {"\\n", "size 12, first_char 'n', anchored 0, must_text none\n"
            "1 ALTERNATIVE -> 9\n4 LITERAL \"n\" -> 9\n9 END -> -\n"},
    // "{", "}", "]" and "-" are ordinary outside brackets.
    {"{A}-]", "size 16, first_char '{', anchored 0, must_text none\n"
              "1 ALTERNATIVE -> 13\n4 LITERAL \"{A}-]\" -> 13\n13 END -> -\n"},
    // Two top-level alternatives leave every hint unset.
    {"A|B", "size 20, first_char none, anchored 0, must_text none\n"
            "1 ALTERNATIVE -> 9\n4 LITERAL \"A\" -> 17\n9 ALTERNATIVE -> 17\n12 LITERAL \"B\" -> 17\n"
            "17 END -> -\n"},
    {"A|^B", "size 23, first_char none, anchored 0, must_text none\n"
             "1 ALTERNATIVE -> 9\n4 LITERAL \"A\" -> 20\n9 ALTERNATIVE -> 20\n12 LINE_START -> 15\n"
             "15 LITERAL \"B\" -> 20\n20 END -> -\n"},
    {"AB|", "size 19, first_char none, anchored 0, must_text none\n"
            "1 ALTERNATIVE -> 10\n4 LITERAL \"AB\" -> 16\n10 ALTERNATIVE -> 16\n13 EMPTY -> 16\n16 END -> -\n"},
    {"[C-A]", "error: invalid [] range"},
    {"[\x81-\x7F]", "error: invalid [] range"},
    {"[A", "error: unmatched []"},
    {"[]", "error: unmatched []"},
    {"[^]", "error: unmatched []"},
    {"A)", "error: unmatched ()"},
    {"(A", "error: unmatched ()"},
    {"(+A)", "error: ?+* follows nothing"},
    {"(?)", "error: ?+* follows nothing"},
    {"*A", "error: ?+* follows nothing"},
    {"A|*B", "error: ?+* follows nothing"},
    {"A**", "error: nested *?+"},
    {"A*?", "error: nested *?+"},
    {"A+*", "error: nested *?+"},
    {"A?+", "error: nested *?+"},
    {"^*", "error: *+ operand could be empty"},
    {"$+", "error: *+ operand could be empty"},
    {"()*", "error: *+ operand could be empty"},
    {"(A*)+", "error: *+ operand could be empty"},
    {"(A|)*", "error: *+ operand could be empty"},
    {"\\", "error: trailing \\"},
    {"A\\", "error: trailing \\"},
    // The first error in reading order wins.
    {"[C-A](", "error: invalid [] range"},
    {"A**)", "error: nested *?+"},
    {"(A))", "error: unmatched ()"},
};

// One table serves both outcomes; the text of the expected value decides which checks a case gets.
TEST_F(PatternCompile, Table) {
    for (const compile_case &c : compile_cases) {
        compile_outcome out;
        compile_captured(c.pattern, &out);
        std::string expected = c.expected;
        // The prefix is 7 characters long, so substr(7) leaves the bare message, which error_line
        // turns into the full reported line. Comparing the whole captured text also catches a
        // second message.
        if (expected.compare(0, 7, "error: ") == 0) {
            EXPECT_EQ(out.pattern, nullptr) << c.pattern;
            EXPECT_EQ(out.errors, error_line(c.pattern, expected.substr(7))) << c.pattern;
        } else {
            // The captured errors are printed here because a refused pattern is explained only by
            // them. The checks below dereference the pattern and must not be reached with null.
            ASSERT_NE(out.pattern, nullptr) << c.pattern << "\n" << out.errors;
            EXPECT_EQ(out.errors, "") << c.pattern;
            EXPECT_EQ(pattern_dump(out.pattern), expected) << c.pattern;
            // Null stands for "none" in the dump, so there is no text to inspect.
            if (out.pattern->must_text != nullptr) {
                // must_text lies inside the program, on a literal operand.
                const unsigned char *must = reinterpret_cast<const unsigned char *>(out.pattern->must_text);
                // The opcode and the two link bytes come right before the operand. For "A*BCD" the
                // text is at 15, so this reads the opcode at 12.
                EXPECT_EQ(must[-3], NODE_LITERAL) << c.pattern;
                // The operand ends with a NUL inside the program, so it can be measured as a C
                // string; the stored length has to agree with it.
                EXPECT_EQ(std::strlen(out.pattern->must_text), size_t(out.pattern->must_length)) << c.pattern;
            }
        }
    }
}

// A null text has no spec to quote, so the report carries an empty one. Comparing all of stderr
// proves that the line appears once.
TEST_F(PatternCompile, NullTextReportsOnce) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(pattern_compile(nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), error_line("", "NULL argument"));
}

TEST_F(PatternCompile, LinksAbove255) {
    // The group's first alternative holds three sets of 94 members each, so the
    // link of its NODE_ALTERNATIVE (at 7) is 3 + 3 * 98 = 297 = 01 29.
    compile_outcome out;
    // "!" is 0x21 and "~" is 0x7E, which gives the 94 members. With its three header bytes and its
    // NUL each set takes 98 bytes, so the sets start at 10, 108 and 206 and the second alternative
    // at 304.
    compile_captured("([!-~][!-~][!-~]|A)", &out);
    ASSERT_NE(out.pattern, nullptr) << out.errors;
    const unsigned char *p = out.pattern->program;
    // The group number is part of the opcode, so group 1 is NODE_GROUP_OPEN + 1 and the node needs
    // no operand.
    EXPECT_EQ(p[4], NODE_GROUP_OPEN + 1);
    EXPECT_EQ(p[7], NODE_ALTERNATIVE);
    EXPECT_EQ(p[8], 0x01);
    EXPECT_EQ(p[9], 0x29);
    // Both link bytes have to be combined. With the low byte 0x29 = 41 alone this would land at 7
    // + 41 = 48, in the middle of the first set's members.
    unsigned char *second = next_node(out.pattern->program + 7);
    ASSERT_EQ(second, out.pattern->program + 304);
    EXPECT_EQ(second[0], NODE_ALTERNATIVE);
    EXPECT_EQ(second[3], NODE_LITERAL);
    // The literal node starts at second + 3, and its first character follows three header bytes
    // later.
    EXPECT_EQ(second[6], 'A');
    // Both alternatives lead to the group's close and on to the end.
    EXPECT_EQ(pattern_exec(out.pattern, "!~A", &out.match), 1);
    EXPECT_EQ(out.match.group_start[1] - out.match.group_start[0], 0);
    EXPECT_EQ(out.match.group_end[1] - out.match.group_start[0], 3);
    // One character is too short for three sets, so the matcher has to go back and follow the long
    // link to the second alternative.
    EXPECT_EQ(pattern_exec(out.pattern, "A", &out.match), 1);
    EXPECT_EQ(out.match.group_end[0] - out.match.group_start[0], 1);
    // Two characters fail the first alternative, and the second finds no "A" at any starting
    // place.
    EXPECT_EQ(pattern_exec(out.pattern, "!~", &out.match), 0);
}

// The limit counts groups in the whole pattern, nested or side by side.
TEST_F(PatternCompile, NineGroupsCompileATenthDoesNot) {
    const struct {
        const char *pattern;
        bool compiles;
    } cases[] = {
        {"(((((((((A)))))))))", true},
        {"(A)(B)(C)(D)(E)(F)(G)(H)(I)", true},
        {"((((((((((A))))))))))", false},
        {"(A)(B)(C)(D)(E)(F)(G)(H)(I)(J)", false},
        {"(A)(B)(C)(D)(E)(F)(G)(H)(I)(", false},
    };
    for (const auto &c : cases) {
        compile_outcome out;
        compile_captured(c.pattern, &out);
        if (c.compiles) {
            EXPECT_NE(out.pattern, nullptr) << c.pattern;
            EXPECT_EQ(out.errors, "") << c.pattern;
        } else {
            EXPECT_EQ(out.pattern, nullptr) << c.pattern;
            // The last case opens a tenth group and never closes it. It must still report "too
            // many ()", so the count is checked at the opening parenthesis, before a missing close
            // can be noticed.
            EXPECT_EQ(out.errors, error_line(c.pattern, "too many ()")) << c.pattern;
        }
    }
    // Group 9 is marked like any other.
    compile_outcome out;
    compile_captured("(A)(B)(C)(D)(E)(F)(G)(H)(I)", &out);
    ASSERT_NE(out.pattern, nullptr);
    const char *text = "ABCDEFGHI";
    ASSERT_EQ(pattern_exec(out.pattern, text, &out.match), 1);
    for (int n = 1; n <= 9; ++n) {
        // Marks are pointers into the searched text, with the end one past the last character.
        // Group 3 takes the "C", from text + 2 to text + 3.
        EXPECT_EQ(out.match.group_start[n], text + n - 1) << n;
        EXPECT_EQ(out.match.group_end[n], text + n) << n;
    }
}

TEST_F(PatternCompile, ProgramSizeLimit) {
    // A literal of n characters makes a program of 11 + n bytes.
    std::string fits(32755, 'A');
    compile_outcome ok;
    compile_captured(fits, &ok);
    ASSERT_NE(ok.pattern, nullptr);
    // The 11 are the 9C byte, 3 for ALTERNATIVE, 3 for the literal's header, 1 for its NUL and 3
    // for END; 32755 + 11 = 32766, the largest size accepted.
    EXPECT_EQ(ok.pattern->program_size, 32766);
    EXPECT_EQ(ok.errors, "");
    // Running it shows that the links near the limit, such as the one from the first node at 1 to
    // END at 32763, are still followed correctly.
    EXPECT_EQ(pattern_exec(ok.pattern, fits.c_str(), &ok.match), 1);

    // One character more gives 32767 bytes, the first size refused.
    std::string too_big(32756, 'A');
    compile_outcome refused;
    compile_captured(too_big, &refused);
    EXPECT_EQ(refused.pattern, nullptr);
    // A long spec is quoted by its first PATTERN_SPEC_COPY - 4 characters and three dots, which
    // together with a NUL make PATTERN_SPEC_COPY.
    EXPECT_EQ(refused.errors, error_line(too_big.substr(0, PATTERN_SPEC_COPY - 4) + "...", "regexp too big"));

    // A syntax error is found in the sizing pass and wins over the size.
    std::string bad = std::string(40000, 'A') + ")";
    compile_outcome syntax;
    compile_captured(bad, &syntax);
    EXPECT_EQ(syntax.pattern, nullptr);
    EXPECT_EQ(syntax.errors, error_line(bad.substr(0, PATTERN_SPEC_COPY - 4) + "...", "unmatched ()"));
}

// next_node follows links forwards, backwards for NODE_LOOP_BACK, and never from sizing_dummy.
TEST(PatternFormat, NextNode) {
    // Zeroed, so the high link bytes not set below are 0, and long enough for the link to offset
    // 300.
    unsigned char program[400] = {};
    program[10] = NODE_LITERAL;
    program[12] = 10;
    EXPECT_EQ(next_node(program + 10), program + 20);
    program[10] = NODE_LOOP_BACK;
    // The same link of 10 is now subtracted: 10 - 10 = 0.
    EXPECT_EQ(next_node(program + 10), program + 0);
    program[12] = 0;
    // A zero link means no next node here too; taken as a distance it would lead the loop node to
    // itself.
    EXPECT_EQ(next_node(program + 10), nullptr);
    program[0] = NODE_ALTERNATIVE;
    program[1] = 0x01;
    program[2] = 0x2C;
    // 0x012C is 300, so the high byte counts.
    EXPECT_EQ(next_node(program), program + 300);
    program[0] = NODE_END;
    program[1] = 0;
    program[2] = 0;
    EXPECT_EQ(next_node(program), nullptr);

    // The placeholder holds a node whose link would lead on, and leads nowhere.
    EXPECT_EQ(sizing_dummy[0], NODE_ALTERNATIVE);
    // The shift binds tighter than the bitwise or, so this is the full 16-bit link. It must not be
    // 0, or the null result below would prove nothing about the placeholder.
    EXPECT_NE(sizing_dummy[1] << 8 | sizing_dummy[2], 0);
    EXPECT_EQ(next_node(const_cast<unsigned char *>(sizing_dummy)), nullptr);
}

TEST(PatternFormat, ErrorLine) {
    // Past 32767: a 16-bit counter would go negative.
    pattern_where where = {"N0CALL-[", 40000};
    {
        // The compiled text lives only in this block, while the spec in the where value is a
        // separate literal, so the reports further down cannot lean on the text that was compiled.
        std::string storage = "N0CALL-[";
        testing::internal::CaptureStderr();
        EXPECT_EQ(pattern_compile(storage.c_str(), &where), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Callsign spec \"N0CALL-[\" in line 40000 is bad: unmatched []\n");
    }
    // A report of a match names what its match value says, with the line it says now.
    where.line = 40001;
    pattern_match match = {};
    // The match holds a pointer to the where value, which is how the changed line number reaches
    // the reports; the where value has to outlive its use.
    match.where = &where;
    testing::internal::CaptureStderr();
    // A null pattern gives 0, the same result as no match, so only the report tells them apart.
    // The second call shows that a repeated report is still written and counted.
    EXPECT_EQ(pattern_exec(nullptr, "N0CALL", &match), 0);
    EXPECT_EQ(pattern_exec(nullptr, "N0CALL", &match), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Callsign spec \"N0CALL-[\" in line 40001 is bad: NULL parameter\n"
              "Callsign spec \"N0CALL-[\" in line 40001 is bad: NULL parameter\n");
    EXPECT_EQ(match.reports, 2u);

    // Without a spec the error names the text being compiled.
    const pattern_where no_spec = {nullptr, 40001};
    testing::internal::CaptureStderr();
    EXPECT_EQ(pattern_compile("A**", &no_spec), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Callsign spec \"A**\" in line 40001 is bad: nested *?+\n");

    // The spec named is the one given, not the text handed to the compiler.
    const pattern_where typed = {"as typed", 40001};
    testing::internal::CaptureStderr();
    EXPECT_EQ(pattern_compile("AS TYPED(", &typed), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Callsign spec \"as typed\" in line 40001 is bad: unmatched ()\n");
}

}  // namespace

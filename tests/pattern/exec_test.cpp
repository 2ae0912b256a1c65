// The matcher: leftmost, first-alternative matches with their marks, the
// search short cuts, and the reports for damaged programs.
#include "pattern/pattern_helpers.h"

#include <string>
#include <vector>

namespace {

// Pattern, text, whether it matches, the match span and the span of group 1
// (-1 for a null mark).
struct match_case {
    // A C string, so a row cannot hold a NUL inside its pattern or text.
    const char *pattern;
    const char *text;
    // Compared with the matcher's return value itself, so a match has to return exactly 1.
    int matched;
    // Offsets from the start of text, end exclusive: "^AB" on "ABAB" gives 0 and 2. They are not
    // read when matched is 0, and such rows just hold zeros.
    int start, end;
    // A negative group_start alone selects the null check for both marks. An empty group is
    // something else: "(A*)?B" on "B" expects 0 and 0, because the group took part without
    // consuming anything.
    int group_start, group_end;
};

// Spans follow from the order in which choices are tried. For "(A|B)*B" on "AAB" the repeat first
// takes all three characters, finds no B left, and gives one back; its last iteration is then the
// second A, so group 1 is 1 to 2 while the whole match is 0 to 3.
const match_case match_cases[] = {
    {"A*", "", 1, 0, 0, -1, -1},
    {"$", "", 1, 0, 0, -1, -1},
    {"^$", "", 1, 0, 0, -1, -1},
    {"A+", "", 0, 0, 0, -1, -1},
    {"", "", 1, 0, 0, -1, -1},
    {"", "ABC", 1, 0, 0, -1, -1},
    {"A*", "BA", 1, 0, 0, -1, -1},        // leftmost, even when empty
    {"$", "AB", 1, 2, 2, -1, -1},         // the end of the text is a position
    {"^A", "BA", 0, 0, 0, -1, -1},        // only position 0 is tried
    {"^AB", "ABAB", 1, 0, 2, -1, -1},
    {"A|AB", "AB", 1, 0, 1, -1, -1},      // first alternative, not longest
    {"(A|AB)D", "ABD", 1, 0, 3, 0, 2},
    {"AB*", "ABBB", 1, 0, 4, -1, -1},
    {"A*A", "AAA", 1, 0, 3, -1, -1},      // the repeat gives one back
    {"A+B", "AAAB", 1, 0, 4, -1, -1},
    {"(A)*", "AAA", 1, 0, 3, 2, 3},       // the last time the group took part
    {"(A|B)*B", "AAB", 1, 0, 3, 1, 2},
    {"(AB)+", "ABABX", 1, 0, 4, 2, 4},
    {"X(A)?Y", "XY", 1, 0, 2, -1, -1},    // a group that took no part stays null
    {"X(A)?Y", "XAY", 1, 0, 3, 1, 2},
    {"(A*)?B", "B", 1, 0, 1, 0, 0},
    {"AB[CD]", "AB", 0, 0, 0, -1, -1},    // no set matches the end of the text
    {"AB[^CD]", "AB", 0, 0, 0, -1, -1},
    {"AB[^CD]", "ABE", 1, 0, 3, -1, -1},
    {"[]-]+", "x-]-", 1, 1, 4, -1, -1},
    {"A.C", "ABC", 1, 0, 3, -1, -1},
    {"A.C", "AC", 0, 0, 0, -1, -1},
    {".*", "N0CALL", 1, 0, 6, -1, -1},
    {"\\*", "A*", 1, 1, 2, -1, -1},
    {"\\n", "\\n", 1, 1, 2, -1, -1},      // a backslash and n is the letter n
    {"BC", "ABCBC", 1, 1, 3, -1, -1},     // first_char: attempts only at B
    {"A$", "AA", 1, 1, 2, -1, -1},
    {"AB", "A", 0, 0, 0, -1, -1},         // a literal stops at the text's end
    {"A^B", "AB", 0, 0, 0, -1, -1},
    {"A*BCD", "AABCBCD", 1, 4, 7, -1, -1}, // must_text found late
    {"A*BCD", "AABCBC", 0, 0, 0, -1, -1},  // must_text absent
    {"N0CALL(-[0-9]+)?", "N0CALL-15", 1, 0, 9, 6, 9},
    {"N0CALL(-[0-9]+)?", "N0CALL", 1, 0, 6, -1, -1},
    {"[A-Z0-9]+-7", "DL1ABC-7", 1, 0, 8, -1, -1},
    {"K.*", "DK1AB", 1, 1, 5, -1, -1},
    {"(A|AB)(C|BCD)(D*)", "ABCD", 1, 0, 4, 0, 1},
    {"\xC4+", "x\xC4\xC4", 1, 1, 3, -1, -1},  // 8-bit characters are plain bytes
    {"[\x80-\xFF]+", "A\x81\xFE", 1, 1, 3, -1, -1},
    {"a", "A", 0, 0, 0, -1, -1},              // no case folding
};

TEST(PatternExec, Table) {
    for (const match_case &c : match_cases) {
        // Declared inside the loop so that its destructor frees each row's pattern. It also owns
        // the match value and the name that reports use, so it has to outlive the matching below.
        compile_outcome out;
        compile_captured(c.pattern, &out);
        // A failed assertion returns from the whole test, so the rows after it are not run.
        ASSERT_NE(out.pattern, nullptr) << c.pattern << "\n" << out.errors;
        std::string errors;
        int result = exec_captured(out.pattern, c.text, &errors, &out.match);
        // Checked before the result, because a damaged program also returns 0 and would otherwise
        // pass for an ordinary mismatch.
        EXPECT_EQ(errors, "") << c.pattern;
        ASSERT_EQ(result, c.matched) << c.pattern << " on " << c.text;
        if (!result) continue;
        const pattern_match *p = &out.match;
        EXPECT_EQ(p->group_start[0] - c.text, c.start) << c.pattern << " on " << c.text;
        EXPECT_EQ(p->group_end[0] - c.text, c.end) << c.pattern << " on " << c.text;
        // A null mark is compared as a pointer; subtracting c.text from it would not give a
        // meaningful offset.
        if (c.group_start < 0) {
            EXPECT_EQ(p->group_start[1], nullptr) << c.pattern << " on " << c.text;
            EXPECT_EQ(p->group_end[1], nullptr) << c.pattern << " on " << c.text;
        } else {
            EXPECT_EQ(p->group_start[1] - c.text, c.group_start) << c.pattern << " on " << c.text;
            EXPECT_EQ(p->group_end[1] - c.text, c.group_end) << c.pattern << " on " << c.text;
        }
    }
}

TEST(PatternExec, EveryMarkOfANestedRepeatedGroup) {
    // Group 2 took part only in the first of two iterations; its marks stay.
    compile_outcome out;
    // On "ABC" the first iteration takes A through both groups, and the second takes B through
    // group 1 only. Group 1 therefore moves on to 1 to 2, while group 2 keeps 0 to 1.
    compile_captured("((A)|B)*C", &out);
    ASSERT_NE(out.pattern, nullptr);
    // Kept in a variable because the marks are pointers into this very text and are compared as
    // such.
    const char *text = "ABC";
    ASSERT_EQ(pattern_exec(out.pattern, text, &out.match), 1);
    const pattern_match *p = &out.match;
    EXPECT_EQ(p->group_start[0], text);
    EXPECT_EQ(p->group_end[0], text + 3);
    EXPECT_EQ(p->group_start[1], text + 1);
    EXPECT_EQ(p->group_end[1], text + 2);
    EXPECT_EQ(p->group_start[2], text);
    EXPECT_EQ(p->group_end[2], text + 1);
    for (int n = 3; n < PATTERN_GROUPS; ++n) {
        EXPECT_EQ(p->group_start[n], nullptr) << n;
        EXPECT_EQ(p->group_end[n], nullptr) << n;
    }
    // A later match clears what the earlier one left.
    ASSERT_EQ(pattern_exec(out.pattern, "BC", &out.match), 1);
    // In "BC" the only iteration takes B, so group 2 has no part in it; p still points at the same
    // match value, which held its marks from "ABC".
    EXPECT_EQ(p->group_start[2], nullptr);
    EXPECT_EQ(p->group_end[2], nullptr);
}

// Hand-made programs behind the matcher's reports. Each row: program, hints,
// text, expected result, and how many times the message is written.
struct damage_case {
    const char *what;
    std::vector<unsigned char> program;
    // Null leaves the record without this hint. Otherwise it has to be one character long, as the
    // test sets the length to 1.
    const char *must_text;
    const char *text;
    int result;
    const char *message;
    // Compared exactly; 0 demands that nothing is written.
    int reports;
};

// The counts follow from the start positions: a text of n characters has n + 1, so a node met at
// each of them reports four times on "ABC". A literal that has to match first reports only where
// it stands, twice on "ABA". A successful attempt ends the search, hence the single report for "*"
// on "AB" against three for "+". The bad magic byte is reported once for the whole call, not once
// per position.
const damage_case damage_cases[] = {
    {"kind 12 at every position, the end included",
     {0x9C, 0x06, 0x00, 0x06, 0x0C, 0x00, 0x03, 0x00, 0x00, 0x00}, nullptr, "ABC", 0,
     "memory corruption", 4},
    {"kind 20 is no group", {0x9C, 0x06, 0x00, 0x06, 0x14, 0x00, 0x03, 0x00, 0x00, 0x00}, nullptr, "", 0,
     "memory corruption", 1},
    {"kind 30 is no group", {0x9C, 0x06, 0x00, 0x06, 0x1E, 0x00, 0x03, 0x00, 0x00, 0x00}, nullptr, "A", 0,
     "memory corruption", 2},
    {"kind 40", {0x9C, 0x06, 0x00, 0x06, 0x28, 0x00, 0x03, 0x00, 0x00, 0x00}, nullptr, "", 0,
     "memory corruption", 1},
    {"must_text absent: no attempt, no report",
     {0x9C, 0x06, 0x00, 0x06, 0x0C, 0x00, 0x03, 0x00, 0x00, 0x00}, "Q", "ABC", 0, "", 0},
    {"must_text present: every position attempted",
     {0x9C, 0x06, 0x00, 0x06, 0x0C, 0x00, 0x03, 0x00, 0x00, 0x00}, "Q", "AQB", 0, "memory corruption", 4},
    {"a literal without a next node, met where A stands",
     {0x9C, 0x06, 0x00, 0x08, 0x08, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00}, nullptr, "ABA", 0,
     "corrupted pointers", 2},
    {"a choice of one without a next node",
     {0x9C, 0x06, 0x00, 0x00, 0x09, 0x00, 0x03, 0x00, 0x00, 0x00}, nullptr, "A", 0, "corrupted pointers", 2},
    {"a repeat without a next node",
     {0x9C, 0x06, 0x00, 0x0B, 0x0A, 0x00, 0x00, 0x08, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00}, nullptr,
     "AA", 0, "corrupted pointers", 3},
    {"a group open without a next node",
     {0x9C, 0x06, 0x00, 0x06, 0x15, 0x00, 0x00, 0x00, 0x00, 0x00}, nullptr, "", 0, "corrupted pointers", 1},
    {"the second arm of a choice leads to kind 12",
     {0x9C, 0x06, 0x00, 0x08, 0x08, 0x00, 0x08, 0x41, 0x00, 0x06, 0x00, 0x06, 0x0C, 0x00, 0x03, 0x00, 0x00,
      0x00},
     nullptr, "B", 0, "memory corruption", 2},
    {"both arms of a choice reach one damaged node through a group, at one position",
     {0x9C, 0x06, 0x00, 0x15, 0x06, 0x00, 0x06, 0x09, 0x00, 0x09, 0x06, 0x00, 0x06, 0x09, 0x00, 0x03, 0x15,
      0x00, 0x03, 0x0C, 0x00, 0x03, 0x00, 0x00, 0x00},
     nullptr, "", 0, "memory corruption", 2},
    {"* over a kind it cannot count runs the rest at once",
     {0x9C, 0x06, 0x00, 0x09, 0x0A, 0x00, 0x06, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}, nullptr, "AB", 1,
     "internal foulup", 1},
    {"+ over a kind it cannot count fails at every position",
     {0x9C, 0x06, 0x00, 0x09, 0x0B, 0x00, 0x06, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}, nullptr, "AB", 0,
     "internal foulup", 3},
    {"bad magic byte", {0x9D, 0x06, 0x00, 0x06, 0x09, 0x00, 0x03, 0x00, 0x00, 0x00}, nullptr, "ABC", 0,
     "corrupted program", 1},
};

TEST(PatternExec, DamagedProgramsReport) {
    // A line other than the default 0 shows that reports take their line from this record.
    const pattern_where damaged = {"DAMAGED", 7};
    // One table serves all rows, so what it remembers of one program must not silence a report for
    // the next.
    pattern_memo *memo_table = pattern_memo_new();
    // The memo must not change the number of reports: two arms reaching one damaged node at one
    // position still write two lines.
    for (bool memo : {true, false}) {
        pattern_match match = {};
        match.where = &damaged;
        match.memo = memo ? memo_table : nullptr;
        for (const damage_case &c : damage_cases) {
            // Holds its own bytes, into which the record points, so it has to live until the match
            // is done.
            hand_pattern hand(c.program);
            if (c.must_text != nullptr) {
                hand.record.must_text = c.must_text;
                hand.record.must_length = 1;
            }
            std::string errors;
            EXPECT_EQ(exec_captured(&hand.record, c.text, &errors, &match), c.result) << c.what;
            std::string expected;
            // Whole lines are joined and compared, which checks name, line, wording and count
            // together.
            for (int i = 0; i < c.reports; ++i) expected += error_line("DAMAGED", c.message, 7);
            EXPECT_EQ(errors, expected) << c.what << (memo ? " (memo on)" : " (memo off)");
        }
    }
    pattern_memo_free(memo_table);
}

TEST(PatternExec, NullParameters) {
    compile_outcome out;
    compile_captured("A", &out);
    ASSERT_NE(out.pattern, nullptr);
    std::string errors;
    // With no pattern to match, the report still names "A", which it gets through the match value.
    // The result equals that of a plain mismatch, so only the message tells them apart.
    EXPECT_EQ(exec_captured(nullptr, "A", &errors, &out.match), 0);
    EXPECT_EQ(errors, error_line("A", "NULL parameter"));
    EXPECT_EQ(exec_captured(out.pattern, nullptr, &errors, &out.match), 0);
    // exec_captured assigns errors anew, so this holds the second call's line alone.
    EXPECT_EQ(errors, error_line("A", "NULL parameter"));
}

}  // namespace

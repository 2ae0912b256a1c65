// The filter file reader: one table of small files, each with the diagnostics
// it gives on standard error and the rules, else action and info_only count it
// leaves behind. Rules are compared by their compiled programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

using rules_test::rule_text;

namespace {

// Drives the filter file reader with files built in memory and checks what it leaves in a rule_set
// and writes to standard error. The table test feeds its rows through one set, freed before each
// load because the reader adds to whatever the set already holds. Further tests look at freeing,
// adding and line numbering on that same fixture. The read error tests use a custom stdio stream
// or a directory and expect the process to exit with code 1. The last test needs no file: it
// checks which specs reduce to a plain literal and proves each literal against the compiled
// pattern.
constexpr short K = ACTION_KEEP;
constexpr short D = ACTION_DISCARD;
constexpr short A = ACTION_ASK;

// line_of: text padded with spaces to width characters, then tail.
std::string line_of(const std::string &text, size_t width, const std::string &tail) {
    // A copy is padded, so the caller's text stays as it was. The tail starts right after column
    // width: "keep A" padded to 76 with tail "BCD" makes a line of exactly 79 characters.
    std::string s = text;
    // resize would also cut a text longer than width, so callers pass a width larger than the
    // text.
    s.resize(width, ' ');
    return s + tail;
}

// repeat: text count times.
std::string repeat(const std::string &text, int count) {
    std::string s;
    // A count of 0 or less gives an empty string.
    for (int i = 0; i < count; ++i) s += text;
    return s;
}

// One row: the bytes of a file and the full state expected after reading it into an empty set. A
// rejected line appears in diagnostics and adds no rule, yet it still counts in lines.
struct reader_case {
    const char *name;
    // Held as std::string, not as a C string, because some files contain NUL bytes.
    std::string file;
    // Compared as a whole, so the order of the messages and the absence of further ones are
    // checked too.
    std::string diagnostics;
    std::vector<rule_text> rules;
    // ACTION_ASK when the file has no valid else line; a later invalid else leaves an earlier
    // valid one in force.
    short else_action;
    long info_only;
    // Blank and comment lines count, and so does a last line without LF. A line that begins with
    // Ctrl-Z does not: "keep A B", LF, Ctrl-Z gives 1.
    long lines;
};

const std::vector<reader_case> &reader_cases() {
    // Built on the first call and kept for the run. Rows with a NUL byte give std::string an
    // explicit length, since it would otherwise stop at the NUL: "keep A\0 B\nfrob\n" is 15 bytes.
    // A literal is split after a hex escape when the next letter is a hex digit, as in "\x1B" "b",
    // because the escape would swallow that letter.
    static const std::vector<reader_case> cases = {
        {"empty file", "", "", {}, A, 0, 0},
        {"no usable line", "frob\n; keep A B\n\n",
         "Unknown keyword \"frob\", line 1 ignored.\n", {}, A, 0, 3},
        {"comments after blanks, blank and white lines counted",
         "; header\n\n  \t \n   ; indented\n\t;tabbed keep A B\n;\nkeep A B\nfrob\n",
         "Unknown keyword \"frob\", line 8 ignored.\n", {{K, "A", "B"}}, A, 0, 8},
        {"every message",
         "frob A B\n"
         "else\n"
         "else maybe\n"
         "else else\n"
         "else INFO_ONLY\n"
         "keep\n"
         "discard N0CALL\n"
         "ask (a b\n"
         "keep a [b\n"
         "keep c d\n",
         "Unknown keyword \"frob\", line 1 ignored.\n"
         "Else action missing in line 2.\n"
         "Else action \"maybe\" is not valid in line 3.\n"
         "Else action \"else\" is not valid in line 4.\n"
         "Else action \"INFO_ONLY\" is not valid in line 5.\n"
         "Callsigns missing in line 6.\n"
         "Second callsign missing in line 7.\n"
         "Callsign spec \"(A\" in line 8 is bad: unmatched ()\n"
         "Callsign spec \"[B\" in line 9 is bad: unmatched []\n",
         {{K, "C", "D"}}, A, 0, 10},
        {"else with only blanks after it gives one message", "else  \t \n",
         "Else action missing in line 1.\n", {}, A, 0, 1},
        {"bad FROM hides a missing TO", "keep a**\n",
         "Callsign spec \"A**\" in line 1 is bad: nested *?+\n", {}, A, 0, 1},
        {"bad FROM hides a bad TO", "discard (x [y\n",
         "Callsign spec \"(X\" in line 1 is bad: unmatched ()\n", {}, A, 0, 1},
        {"mixed-case keywords and else words",
         "KEEP a b\nDiScArD c d\nAsk e f\nELSE Discard\nInfo_Only\n",
         "", {{K, "A", "B"}, {D, "C", "D"}, {A, "E", "F"}}, D, 1, 5},
        {"a keyword is the whole token", "keeps a b\nkeep; a b\nelse keep;\n",
         "Unknown keyword \"keeps\", line 1 ignored.\n"
         "Unknown keyword \"keep;\", line 2 ignored.\n"
         "Else action \"keep;\" is not valid in line 3.\n",
         {}, A, 0, 3},
        {"a lone ; is the TO spec and the word after it is ignored",
         "keep N0CALL ; ignored words\nask ;x ;y\n",
         "", {{K, "N0CALL", ";"}, {A, ";X", ";Y"}}, A, 0, 2},
        {"specs upper-cased, other bytes kept", "keep n0call-7 [a-z]*\ndiscard .* w\\x_1\n",
         "", {{K, "N0CALL-7", "[A-Z]*"}, {D, ".*", "W\\X_1"}}, A, 0, 2},
        {"tokens beyond the keyword's are ignored",
         "discard A B C D\ninfo_only now please\nelse keep and more\n",
         "", {{D, "A", "B"}}, K, 1, 3},
        {"the last valid else wins", "else keep\nelse discard\nelse bogus\n",
         "Else action \"bogus\" is not valid in line 3.\n", {}, D, 0, 3},
        {"info_only after the rules, given twice", "keep A B\ninfo_only\nask C D\ninfo_only\n",
         "", {{K, "A", "B"}, {A, "C", "D"}}, A, 2, 4},
        {"rules keep file order", "keep .* .*\ndiscard A B\nkeep C .*\n",
         "", {{K, ".*", ".*"}, {D, "A", "B"}, {K, "C", ".*"}}, A, 0, 3},
        {"a line of 79 characters is read whole", line_of("keep A", 76, "BCD\nfrob\n"),
         "Unknown keyword \"frob\", line 2 ignored.\n", {{K, "A", "BCD"}}, A, 0, 2},
        {"the 80th character is not looked at", line_of("keep A", 76, "BCDE\nfrob\n"),
         "Unknown keyword \"frob\", line 2 ignored.\n", {{K, "A", "BCD"}}, A, 0, 2},
        {"a 100-character line counts once", line_of("keep N0CALL", 90, "TOCALL\nfrob\n"),
         "Second callsign missing in line 1.\nUnknown keyword \"frob\", line 2 ignored.\n", {}, A, 0, 2},
        {"a long line then a 100-character line", line_of("frob", 150, "x\n") + line_of(";", 99, "\nfrob\n"),
         "Unknown keyword \"frob\", line 1 ignored.\nUnknown keyword \"frob\", line 3 ignored.\n", {}, A, 0, 3},
        {"last line without LF", "keep A B\nkeep C D", "", {{K, "A", "B"}, {K, "C", "D"}}, A, 0, 2},
        {"last line without LF, diagnosed", "keep A B\n\nfrob",
         "Unknown keyword \"frob\", line 3 ignored.\n", {{K, "A", "B"}}, A, 0, 3},
        {"a long last line without LF", line_of("keep A B", 120, "C"), "", {{K, "A", "B"}}, A, 0, 1},
        {"CR LF line ends", "keep A B\r\nelse discard\r\n\r\nfrob\r\n",
         "Unknown keyword \"frob\", line 4 ignored.\n", {{K, "A", "B"}}, D, 0, 4},
        {"a lone CR belongs to the token", "keep A B\rC\nelse keep\r \n",
         "Else action \"keep^M\" is not valid in line 2.\n", {{K, "A", "B\rC"}}, A, 0, 2},
        {"CR LF ending a 79-character line", line_of("keep A", 76, "BCD\r\nfrob\r\n"),
         "Unknown keyword \"frob\", line 2 ignored.\n", {{K, "A", "BCD"}}, A, 0, 2},
        {"Ctrl-Z ends the file", "keep A B\n\x1A" "keep C D\nfrob\n", "", {{K, "A", "B"}}, A, 0, 1},
        {"Ctrl-Z in the middle of a line", "frob\nkeep A\x1A B\n",
         "Unknown keyword \"frob\", line 1 ignored.\nSecond callsign missing in line 2.\n", {}, A, 0, 2},
        {"Ctrl-Z in the thrown-away part of a long line", line_of("keep A B", 90, "\x1A\nfrob\n"),
         "", {{K, "A", "B"}}, A, 0, 1},
        {"a NUL byte ends what is looked at, not the line", std::string("keep A\0 B\nfrob\n", 15),
         "Second callsign missing in line 1.\nUnknown keyword \"frob\", line 2 ignored.\n", {}, A, 0, 2},
        {"a line starting with NUL is blank", std::string("\0keep A B\nkeep C D\n", 19),
         "", {{K, "C", "D"}}, A, 0, 2},
        {"a NUL in a long line", std::string("keep A B\0", 9) + std::string(90, 'x') + "\nfrob\n",
         "Unknown keyword \"frob\", line 2 ignored.\n", {{K, "A", "B"}}, A, 0, 2},
        {"a NUL just before the LF", std::string("keep A B\0\nkeep C D\n", 19),
         "", {{K, "A", "B"}, {K, "C", "D"}}, A, 0, 2},
        // Diagnostics show control characters in caret notation; the rule itself keeps the bytes.
        {"ESC and DEL in an unknown keyword", "k\x1B[2Jeep A B\nfr\x7Fob\n",
         "Unknown keyword \"k^[[2Jeep\", line 1 ignored.\nUnknown keyword \"fr^?ob\", line 2 ignored.\n",
         {}, A, 0, 2},
        {"control characters in an else word", "else \x01\x1F\x07keep\n",
         "Else action \"^A^_^Gkeep\" is not valid in line 1.\n", {}, A, 0, 1},
        {"ESC in a spec that does not compile", "keep a\x1B(b c\n",
         "Callsign spec \"A^[(B\" in line 1 is bad: unmatched ()\n", {}, A, 0, 1},
        {"ESC in a spec that compiles", "keep a\x1B" "b c\n", "", {{K, "A\x1B" "B", "C"}}, A, 0, 1},
        {"bytes from 80 up are shown as they are", "\xC3\xA9t\xC3\xA9\n",
         "Unknown keyword \"\xC3\xA9t\xC3\xA9\", line 1 ignored.\n", {}, A, 0, 1},
        {"79 control characters shown whole", std::string(79, '\x1B') + "\n",
         "Unknown keyword \"" + repeat("^[", 79) + "\", line 1 ignored.\n", {}, A, 0, 1},
        // A UTF-8 byte-order mark at the start of the file is passed over, and only there.
        {"byte-order mark before the first line", "\xEF\xBB\xBFkeep A B\n", "", {{K, "A", "B"}}, A, 0, 1},
        {"byte-order mark, then CR LF lines", "\xEF\xBB\xBF\r\nelse keep\r\n", "", {}, K, 0, 2},
        {"byte-order mark alone", "\xEF\xBB\xBF", "", {}, A, 0, 0},
        {"byte-order mark does not shorten the 79 characters", "\xEF\xBB\xBF" + line_of("keep A", 76, "BCD\n"),
         "", {{K, "A", "BCD"}}, A, 0, 1},
        {"byte-order mark on the second line", "keep A B\n\xEF\xBB\xBFkeep C D\n",
         "Unknown keyword \"\xEF\xBB\xBFkeep\", line 2 ignored.\n", {{K, "A", "B"}}, A, 0, 2},
        {"two marks: the second is kept", "\xEF\xBB\xBF\xEF\xBB\xBFkeep A B\n",
         "Unknown keyword \"\xEF\xBB\xBFkeep\", line 1 ignored.\n", {}, A, 0, 1},
        {"the start of a mark is read as it is", "\xEF\xBBkeep A B\n\xEFx\n",
         "Unknown keyword \"\xEF\xBBkeep\", line 1 ignored.\nUnknown keyword \"\xEFx\", line 2 ignored.\n",
         {}, A, 0, 2},
    };
    return cases;
}

class FilterFileTest : public ::testing::Test {
protected:
    // The set has to be initialised before a load, which appends to it and carries on its line
    // count.
    void SetUp() override { rule_set_init(&set); }
    // This also runs after a test that has freed the set itself, so rule_set_free must accept a
    // set that is already empty.
    void TearDown() override { rule_set_free(&set); }
    // The namespace is spelled out because this member hides the helper of the same name.
    std::string load_filter(const std::string &bytes) { return rules_test::load_filter(bytes, &set); }
    rule_set set;
};

TEST_F(FilterFileTest, TableOfFiles) {
    for (const reader_case &c : reader_cases()) {
        // Adds the row's name to any failure below, which otherwise would show just the shared
        // line of the loop.
        SCOPED_TRACE(c.name);
        // Freeing comes first so that rules, counts and line numbers of the previous row do not
        // leak into this one. The last row's set is freed by TearDown.
        rule_set_free(&set);
        std::string diagnostics = load_filter(c.file);
        EXPECT_EQ(diagnostics, c.diagnostics);
        // same_rules returns an empty text for a match and otherwise describes the first
        // difference, so comparing with "" prints that description on failure.
        EXPECT_EQ(rules_test::same_rules(set, c.rules), "");
        EXPECT_EQ(set.else_action, c.else_action);
        EXPECT_EQ(set.info_only, c.info_only);
        EXPECT_EQ(set.lines, c.lines);
    }
}

TEST_F(FilterFileTest, FreeingASetLeavesItAsItStarted) {
    load_filter("keep A B\nelse keep\ninfo_only\n");
    // Stops the test if nothing was read, as the check for 0 rules after freeing would then prove
    // nothing.
    ASSERT_EQ(set.count, 1u);
    // The file gives no answers. This one rest answer fills the list of given answers and sets the
    // rest action, so the checks on given_count, rest_action and learned_count have something to
    // see cleared.
    rule_set_learn(&set, ACTION_KEEP, ANSWER_REST, "A", "B");
    rule_set_free(&set);
    EXPECT_EQ(set.count, 0u);
    EXPECT_EQ(set.rules, nullptr);
    EXPECT_EQ(set.else_action, ACTION_ASK);
    EXPECT_EQ(set.info_only, 0);
    EXPECT_EQ(set.lines, 0);
    EXPECT_EQ(set.given_count, 0u);
    // -1 means that no rest answer has been given.
    EXPECT_EQ(rest_action(&set), -1);
    EXPECT_EQ(learned_count(&set), 0u);
}

TEST_F(FilterFileTest, ManyInfoOnlyLinesStayOn) {
    // 65536 lines would bring a 16-bit counter back to 0.
    std::string file;
    // Each turn adds one line, so the same 65536 is expected for both the info_only count and the
    // line count.
    for (int i = 0; i < 65536; i++) file += "info_only\n";
    EXPECT_EQ(load_filter(file), "");
    EXPECT_NE(set.info_only, 0);
    EXPECT_EQ(set.info_only, 65536);
    EXPECT_EQ(set.lines, 65536);
}

TEST_F(FilterFileTest, RulesAddedGoLastWithTheirLines) {
    load_filter("keep A B\n\nask E F\n");
    rule_set_add(&set, ACTION_DISCARD, pattern_compile("C"), pattern_compile("D"), 9);
    EXPECT_EQ(rules_test::same_rules(set, {{K, "A", "B"}, {A, "E", "F"}, {D, "C", "D"}}), "");
    EXPECT_EQ(set.rules[0].line, 1);
    EXPECT_EQ(set.rules[1].line, 3);
    EXPECT_EQ(set.rules[2].line, 9);
    // A second file read into the set goes on with the rules and the line numbers.
    EXPECT_EQ(load_filter("frob\nkeep G H\n"), "Unknown keyword \"frob\", line 4 ignored.\n");
    EXPECT_EQ(set.rules[3].line, 5);
    EXPECT_EQ(set.count, 4u);
}

TEST_F(FilterFileTest, LineNumbersCarryOnOverSeveralDiagnosticsPerKind) {
    // A second failure of the same kind writes a second line with its own number.
    std::string diagnostics = load_filter("keep\n\nkeep\nkeep (\n;\nkeep ((\n");
    EXPECT_EQ(diagnostics,
              "Callsigns missing in line 1.\n"
              "Callsigns missing in line 3.\n"
              "Callsign spec \"(\" in line 4 is bad: unmatched ()\n"
              "Callsign spec \"((\" in line 6 is bad: unmatched ()\n");
}

// --- read errors -----------------------------------------------------------

// A stream that yields its bytes and then fails with EIO, as a bad disk would.
struct failing_source {
    // What the stream delivers before it fails; when empty, the very first read fails.
    std::string bytes;
    // Offset of the next byte to hand out, from 0 up to bytes.size(), where the failure starts.
    size_t at = 0;
};

// Read callback for fopencookie, which expects the number of bytes delivered, 0 for end of file,
// or -1 for an error.
ssize_t failing_read(void *cookie, char *buf, size_t size) {
    failing_source *src = static_cast<failing_source *>(cookie);
    // Tested before copying, so the subtraction below cannot wrap. The end of the bytes must give
    // -1: returning 0 would look like a normal end of file and the error path would not run.
    if (src->at >= src->bytes.size()) {
        errno = EIO;
        return -1;
    }
    // Hands out no more than was asked for and no more than is left; with 20 bytes, at 18 and size
    // 64, n is 2.
    size_t n = std::min(size, src->bytes.size() - src->at);
    std::memcpy(buf, src->bytes.data() + src->at, n);
    src->at += n;
    return static_cast<ssize_t>(n);
}

// The stream keeps the pointer, so src must outlive it. May return null if the stream cannot be
// made.
std::FILE *failing_stream(failing_source *src) {
    // Zeroed so that the callbacks not set stay null. Without a close callback, fclose leaves the
    // source to its owner.
    cookie_io_functions_t io{};
    io.read = failing_read;
    std::FILE *f = fopencookie(src, "r", io);
    // Buffering has to be set before the first read on the stream.
    if (f) setvbuf(f, nullptr, _IONBF, 0);  // hand out the bytes as they are asked for
    return f;
}

using FilterFileDeathTest = FilterFileTest;

// GoogleTest runs suites whose names end in DeathTest ahead of the others; the alias gives this
// one the same fixture.
TEST_F(FilterFileDeathTest, ReadErrorAfterCompleteLines) {
    // The lines read before the error are handled; the cut last line is not.
    failing_source src{"keep A B\nfrob\nkeep C", 0};
    EXPECT_EXIT(read_filter_file(failing_stream(&src), &set), ::testing::ExitedWithCode(1),
                "^Unknown keyword \"frob\", line 2 ignored\\.\nError reading filter file\\.\n$");
}

TEST_F(FilterFileDeathTest, ReadErrorAtOnce) {
    failing_source src{"", 0};
    // A failing first read must not pass for an empty file, which is valid and gives no message.
    EXPECT_EXIT(read_filter_file(failing_stream(&src), &set), ::testing::ExitedWithCode(1),
                "^Error reading filter file\\.\n$");
}

TEST_F(FilterFileDeathTest, ReadErrorOnADirectory) {
    // On Linux a directory can be opened for reading, and the failure comes with the first read.
    std::FILE *dir = std::fopen("/", "r");
    ASSERT_NE(dir, nullptr);
    EXPECT_EXIT(read_filter_file(dir, &set), ::testing::ExitedWithCode(1), "^Error reading filter file\\.\n$");
    // The child's exit does not close this process's stream.
    std::fclose(dir);
}

TEST_F(FilterFileDeathTest, ReadErrorAfterACtrlZIsNeverMet) {
    // Nothing after Ctrl-Z is read, so a failure behind it is never seen.
    failing_source src{"keep A B\n\x1A", 0};
    // No exit is expected here, so the reader runs in this process and its set can be examined. A
    // read past the Ctrl-Z would end the whole test program.
    std::FILE *f = failing_stream(&src);
    {
        // The block limits the capture to the reader's run, so standard error is back in place for
        // the checks after it.
        rules_test::stderr_capture cap;
        read_filter_file(f, &set);
        EXPECT_EQ(cap.text(), "");
    }
    EXPECT_EQ(rules_test::same_rules(set, {{K, "A", "B"}}), "");
    // read_filter_file leaves the stream open; closing it is up to the caller.
    std::fclose(f);
}

TEST(SpecLiteral, PlainSpecsAndTheirTexts) {
    // The one text a spec matches whole, when it is a plain literal.
    const struct {
        const char *spec;
        // Doubles as the expected return value: a non-empty text means 1, "" means 0. The last two
        // rows mark the length limit, where 15 characters are accepted and 16 give none.
        const char *literal;  // "" for none
    } cases[] = {
        {"N0CALL-7", "N0CALL-7"}, {"N0\\.ALL", "N0.ALL"}, {"W1AW\\*", "W1AW*"}, {"A-B]{}", "A-B]{}"},
        {"\\\\", "\\"},       {".*", ""},               {"N0CALL(-7)?", ""},   {"A|B", ""},
        {"^N0CALL", ""},        {"N0CALL$", ""},         {"[A]", ""},           {"A+", ""},
        {"ABC\\", ""},          {"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},   {"ABCDEFGHIJKLMNOP", ""},
    };
    for (const auto &c : cases) {
        // Not initialised, and read below for every row, so spec_literal has to write an empty
        // string even when it returns 0.
        char out[RULE_LITERAL_SIZE];
        // An escaped special character still counts as plain: N0\.ALL yields N0.ALL, while an
        // unescaped operator or a trailing backslash yields none.
        EXPECT_EQ(spec_literal(c.spec, out), c.literal[0] != '\0' ? 1 : 0) << c.spec;
        EXPECT_STREQ(out, c.literal) << c.spec;
        // A literal is what the compiled spec matches whole, and no other text.
        if (c.literal[0] != '\0') {
            compiled_pattern *p = pattern_compile(c.spec);
            ASSERT_NE(p, nullptr) << c.spec;
            EXPECT_EQ(whole_match(c.literal, p), 1) << c.spec;
            // One character more must fail, which tells a whole match from a prefix match:
            // N0CALL-7 matches, N0CALL-7X does not.
            EXPECT_EQ(whole_match((std::string(c.literal) + "X").c_str(), p), 0) << c.spec;
            // This pattern went into no rule set, so it is released here, with a single free.
            std::free(p);
        }
    }
}

}  // namespace

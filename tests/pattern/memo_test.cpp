// The matcher's failure memo: the same results, spans and marks as without
// it, and patterns that backtrack exponentially without it finish with it,
// on texts longer than its stamps cover too; and texts matched as bytes,
// NULs among them.
#include "pattern/pattern_generator.h"
#include "pattern/pattern_helpers.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// outcome: the result, every mark as an offset into the text (-1 for null), and the reports.
struct outcome {
    int result;
    std::vector<long> marks;
    std::string errors;
    bool operator==(const outcome &o) const {
        return result == o.result && marks == o.marks && errors == o.errors;
    }
};

// The memo the runs with it use, kept across them as a decider keeps its own.
pattern_memo *shared_memo() {
    static pattern_memo *memo = pattern_memo_new();
    return memo;
}

outcome run(const compiled_pattern *pattern, const std::string &text, bool memo) {
    pattern_match match = {};
    match.memo = memo ? shared_memo() : nullptr;
    outcome o;
    o.result = exec_captured(pattern, text.c_str(), &o.errors, &match);
    if (o.result) {
        for (int i = 0; i < PATTERN_GROUPS; ++i) {
            o.marks.push_back(match.group_start[i] ? match.group_start[i] - text.c_str() : -1);
            o.marks.push_back(match.group_end[i] ? match.group_end[i] - text.c_str() : -1);
        }
    }
    return o;
}

std::string describe(const outcome &o) {
    std::string s = std::to_string(o.result);
    for (long m : o.marks) s += " " + std::to_string(m);
    return s + (o.errors.empty() ? "" : "\n" + o.errors);
}

TEST(PatternMemo, SameOutcomeAsWithout) {
    pattern_generator generator(77031);
    for (int i = 0; i < 3000; ++i) {
        generated_pattern g = generator.pattern();
        compile_outcome out;
        compile_captured(g.ours, &out);
        ASSERT_NE(out.pattern, nullptr) << g.ours;
        for (int t = 0; t < 3; ++t) {
            std::string text = generator.text(10);
            outcome with = run(out.pattern, text, true);
            outcome without = run(out.pattern, text, false);
            EXPECT_TRUE(with == without) << g.ours << " on \"" << text << "\"\nmemo on:  " << describe(with)
                                         << "\nmemo off: " << describe(without);
        }
    }
}

TEST(PatternMemo, TextLongerThanTheTableCovers) {
    // A second alternative of 30000 characters makes the program so large that
    // the memo covers only the first positions of a 60-character text.
    std::string pattern = "(A|AB)*(B|C)|" + std::string(30000, 'Q');
    compile_outcome out;
    compile_captured(pattern, &out);
    ASSERT_NE(out.pattern, nullptr);
    ASSERT_LT(pattern_memo_positions(out.pattern->program_size), 40u);
    pattern_generator generator(5);
    for (int i = 0; i < 50; ++i) {
        std::string text;
        for (int k = 0; k < 60; ++k) text += "AAB"[generator.below(3)];
        if (i % 2) text += "C";
        outcome with = run(out.pattern, text, true);
        EXPECT_TRUE(with == run(out.pattern, text, false)) << text;
        EXPECT_EQ(with.result, 1) << text;
    }
}

std::string repeated(const std::string &piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

// Each of these takes exponential time without the memo; only the memo-on run
// is made. Pattern, text, result, match span.
struct pathological_case {
    std::string pattern;
    std::string text;
    int result;
    long start, end;
};

TEST(PatternMemo, PathologicalPatternsFinish) {
    const pathological_case cases[] = {
        {repeated("A?", 2000) + "[B]", "AAAAAAAAA", 0, 0, 0},
        {repeated("A?", 30) + std::string(30, 'A'), std::string(30, 'A'), 1, 0, 30},
        {repeated(".*", 2000) + "[X]", "ABCDEFGHI", 0, 0, 0},
        {"(A|AA)*B", std::string(40, 'A') + "CB", 1, 41, 42},
        {"(A|AA)*(A|AA)*$", std::string(60, 'A') + "C", 1, 61, 61},
        {"((A|AA)(A|AA))+C", std::string(50, 'A') + "B" + std::string(8, 'A') + "C", 1, 51, 60},
    };
    for (const pathological_case &c : cases) {
        compile_outcome out;
        compile_captured(c.pattern, &out);
        ASSERT_NE(out.pattern, nullptr) << c.pattern.substr(0, 40) << out.errors;
        // Every position of the text is within the memo's reach.
        ASSERT_GT(pattern_memo_positions(out.pattern->program_size), c.text.size());
        outcome o = run(out.pattern, c.text, true);
        EXPECT_EQ(o.errors, "");
        ASSERT_EQ(o.result, c.result) << c.pattern.substr(0, 40);
        if (c.result) {
            EXPECT_EQ(o.marks[0], c.start) << c.pattern.substr(0, 40);
            EXPECT_EQ(o.marks[1], c.end) << c.pattern.substr(0, 40);
        }
    }
}

// bytes_run: pattern_exec_bytes over text (a NUL is behind it in the string), with the shared memo or none; the span in *start, *end.
int bytes_run(const compiled_pattern *pattern, const std::string &text, bool memo, long *start, long *end) {
    pattern_match match = {};
    match.memo = memo ? shared_memo() : nullptr;
    const int result = pattern_exec_bytes(pattern, text.c_str(), text.size(), &match);
    *start = result ? match.group_start[0] - text.c_str() : -1;
    *end = result ? match.group_end[0] - text.c_str() : -1;
    return result;
}

TEST(PatternBytes, NulBytesAreBytes) {
    const std::string nul(1, '\0');
    const struct {
        const char *pattern;
        std::string text;
        int result;
        long start, end;
    } cases[] = {
        {"TEST", "AB" + nul + "TEST", 1, 3, 7},             // found behind a NUL
        {"B.T", "AB" + nul + "TEST", 1, 1, 4},              // "." takes a NUL
        {"B[^X]T", "AB" + nul + "TEST", 1, 1, 4},           // so does a set it is not in
        {"B[A-Z]T", "AB" + nul + "TEST", 0, -1, -1},        // and no set holds it
        {"^.*$", "A" + nul + nul + "B", 1, 0, 4},
        {"^A$", "A" + nul, 0, -1, -1},                      // the NUL is a byte before the end
        {"A.$", "A" + nul, 1, 0, 2},
        {"T*$", "TT" + nul + "TT", 1, 3, 5},
        {"ST", "TE" + nul + "ST", 1, 3, 5},                 // the must-text hint looks past the NUL
        {"S", nul + nul + "S", 1, 2, 3},                    // and so does the first-character hint
        {"^S", nul + "S", 0, -1, -1},
        {"\xC0\xDB", std::string("x\xC0\xDB", 3), 1, 1, 3},
        {"", "", 1, 0, 0},
    };
    for (const auto &c : cases) {
        compile_outcome out;
        compile_captured(c.pattern, &out);
        ASSERT_NE(out.pattern, nullptr) << c.pattern;
        for (bool memo : {true, false}) {
            long start = 0, end = 0;
            EXPECT_EQ(bytes_run(out.pattern, c.text, memo, &start, &end), c.result) << c.pattern;
            EXPECT_EQ(start, c.start) << c.pattern;
            EXPECT_EQ(end, c.end) << c.pattern;
        }
    }
}

TEST(PatternMemo, SubjectsLongerThanTheStampsCoverAreCoveredAsBits) {
    // Nine nested choices over an information field of 8000 bytes: the stamps
    // cover the first few thousand positions, the run of A comes behind them.
    const std::string pattern = repeated("(A|AA)*", 9) + "$";
    compile_outcome out;
    compile_captured(pattern, &out);
    ASSERT_NE(out.pattern, nullptr);
    const std::string text = std::string(6000, 'x') + std::string(2000, 'A') + "C";
    ASSERT_LT(pattern_memo_positions(out.pattern->program_size), 6000u);
    long start = 0, end = 0;
    EXPECT_EQ(bytes_run(out.pattern, text, true, &start, &end), 1);
    EXPECT_EQ(start, static_cast<long>(text.size()));  // only the empty match at the very end
    EXPECT_EQ(end, static_cast<long>(text.size()));
    // Behind it, the same memo holds no bit that reads as a stamp.
    pattern_generator generator(1977);
    for (int i = 0; i < 1000; ++i) {
        generated_pattern g = generator.pattern();
        compile_outcome o;
        compile_captured(g.ours, &o);
        ASSERT_NE(o.pattern, nullptr) << g.ours;
        const std::string t = generator.text(10);
        EXPECT_TRUE(run(o.pattern, t, true) == run(o.pattern, t, false)) << g.ours << " on \"" << t << "\"";
    }
}

}  // namespace

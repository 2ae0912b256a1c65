// The search over a field of bytes: the short cuts (anchor, must-have text,
// first byte, the bytes a match can begin with) find exactly what trying
// every start finds, on fields
// held in buffers of exactly their size, with NUL and high bytes among them.
#include "pattern/pattern_helpers.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

// plain_copy: a copy of pattern and its program with every search hint cleared, so that every start is tried; free() it.
compiled_pattern *plain_copy(const compiled_pattern *pattern) {
    const std::size_t size = sizeof(compiled_pattern) + static_cast<std::size_t>(pattern->program_size);
    compiled_pattern *copy = static_cast<compiled_pattern *>(std::malloc(size));
    std::memcpy(copy, pattern, size);
    copy->program = reinterpret_cast<unsigned char *>(copy + 1);
    copy->first_char = '\0';
    copy->never_empty = 0;
    copy->anchored = 0;
    copy->must_text = nullptr;
    copy->must_length = 0;
    return copy;
}

struct found {
    int result;
    long start, end;  // the match's span; -1 when none
    bool operator==(const found &o) const { return result == o.result && start == o.start && end == o.end; }
};

// search: pattern_exec_bytes over a heap copy of exactly field's bytes (nothing behind them), with memo or without.
found search(const compiled_pattern *pattern, const std::string &field, pattern_memo *memo) {
    std::unique_ptr<char[]> bytes(new char[field.size() + 1]);
    char *text = bytes.get() + 1;  // the field ends where the allocation does
    std::memcpy(text, field.data(), field.size());
    pattern_match match = {};
    match.memo = memo;
    const int result = pattern_exec_bytes(pattern, text, field.size(), &match);
    if (!result) return found{0, -1, -1};
    return found{1, static_cast<long>(match.group_start[0] - text), static_cast<long>(match.group_end[0] - text)};
}

std::string bytes(const char *text, std::size_t n) { return std::string(text, n); }

TEST(PatternSearch, ShortCutsFindWhatEveryStartFinds) {
    const struct {
        const char *pattern;
        char first;        // the first_char hint: the byte every match begins with; 0 when there is none
        int never_empty;   // no match is empty, so only starts at bytes of first_chars are tried
    } patterns[] = {
        {"QRP.5W", 'Q', 1}, {"QRP", 'Q', 1}, {"Q", 'Q', 1}, {"QRQRP", 'Q', 1}, {"AB*", 'A', 1}, {"RP+", 'R', 1},
        {"[QK]RP", 0, 1}, {"QRP|5W", 0, 1}, {"(QRP)?5W", 0, 1}, {"Q?RP", 0, 1}, {"(TEST|QRP)", 0, 1}, {"(A|B)*C", 0, 1},
        {"^>", 0, 1}, {"W$", 'W', 1}, {"^$", 0, 0}, {"5W$", '5', 1}, {"^QRP", 0, 1}, {"(^|R)P", 0, 1}, {"P(5|$)", 'P', 1},
        {"", 0, 0}, {"A*", 0, 0}, {"(QRP)?", 0, 0}, {"$", 0, 0}, {"X*QRP", 0, 1}, {".*5W", 0, 1}, {"Q.*W", 'Q', 1},
        {"\x80\xFF", '\x80', 1}, {"\xFF", '\xFF', 1}, {"[\x80-\xFF]+", 0, 1}, {"A.B", 'A', 1}, {"[^A]B", 0, 1},
        {"P.", 'P', 1}, {".", 0, 1}, {"[^Q]", 0, 1},
    };
    const std::string fields[] = {
        "",
        "QRP 5W",
        "QRQRP.5W",        // the first Q starts no QRP; the second does
        "QR",              // the field ends inside the literal
        "Q",
        "xxQRP5W",
        ">QRP 5W",
        bytes("Q\0RP 5W", 7),
        bytes("\0QRP\0" "5W", 7),
        bytes("A\0B", 3),
        bytes("P\0", 2),   // "." takes a NUL at the very end
        "\x80\xFF",
        bytes("A\x80\xFF\0B", 5),
        "QRQRQRP",
        "5W",
        "BB",
        "AAAB",
    };
    pattern_memo *memo = pattern_memo_new();
    for (const auto &p : patterns) {
        compile_outcome out;
        compile_captured(p.pattern, &out);
        ASSERT_NE(out.pattern, nullptr) << p.pattern << out.errors;
        EXPECT_EQ(out.pattern->first_char, p.first) << p.pattern;
        EXPECT_EQ(out.pattern->never_empty, p.never_empty) << p.pattern;
        compiled_pattern *plain = plain_copy(out.pattern);
        for (const std::string &field : fields) {
            const found want = search(plain, field, nullptr);
            for (pattern_memo *m : {static_cast<pattern_memo *>(nullptr), memo}) {
                const found got = search(out.pattern, field, m);
                EXPECT_TRUE(got == want) << "\"" << p.pattern << "\" in a field of " << field.size() << " bytes \"" << field
                                         << "\": " << got.result << " " << got.start << "-" << got.end << ", every start "
                                         << want.result << " " << want.start << "-" << want.end;
            }
        }
        std::free(plain);
    }
    pattern_memo_free(memo);
}

TEST(PatternSearch, AnswersOfTheTable) {
    // A few answers the table above relies on, so that it cannot pass by both searches failing alike.
    const struct {
        const char *pattern;
        std::string field;
        found want;
    } cases[] = {
        {"QRP.5W", "QRQRP.5W", {1, 2, 8}},
        {"QRP", "QR", {0, -1, -1}},
        {"QRP.5W", bytes("\0QRP\0" "5W", 7), {1, 1, 7}},
        {"\x80\xFF", bytes("A\x80\xFF\0B", 5), {1, 1, 3}},
        {"P.", bytes("P\0", 2), {1, 0, 2}},
        {"W$", "QRP 5W", {1, 5, 6}},
        {"^$", "", {1, 0, 0}},
        {"A*", "BB", {1, 0, 0}},
        {"X*QRP", "xxQRP5W", {1, 2, 5}},
        {"[^A]B", "AAAB", {0, -1, -1}},
    };
    for (const auto &c : cases) {
        compile_outcome out;
        compile_captured(c.pattern, &out);
        ASSERT_NE(out.pattern, nullptr) << c.pattern;
        const found got = search(out.pattern, c.field, nullptr);
        EXPECT_TRUE(got == c.want) << c.pattern << ": " << got.result << " " << got.start << "-" << got.end;
    }
}

TEST(PatternSearch, MatchesAllIsDotStarAlone) {
    const struct {
        const char *pattern;
        int all;
    } cases[] = {
        {".*", 1}, {"(.*)", 0}, {".*.*", 0}, {".+", 0}, {"..*", 0}, {"A*", 0}, {".", 0}, {"", 0}, {".*|A", 0}, {"^.*", 0},
    };
    for (const auto &c : cases) {
        compile_outcome out;
        compile_captured(c.pattern, &out);
        ASSERT_NE(out.pattern, nullptr) << c.pattern;
        EXPECT_EQ(pattern_matches_all(out.pattern), c.all) << c.pattern;
    }
    EXPECT_EQ(pattern_matches_all(nullptr), 0);
}

}  // namespace

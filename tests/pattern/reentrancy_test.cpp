// The matcher from two threads at once: the compiled patterns are only read,
// so two threads matching different texts against the same patterns, each
// with a match value and a memo of its own, get what one thread alone gets:
// the result and every mark.
#include "pattern/pattern_generator.h"
#include "pattern/pattern_helpers.h"

#include <string>
#include <thread>
#include <vector>

namespace {

// marks_of: the result and the marks of one match as offsets into text (-1 for none), in one vector.
std::vector<long> marks_of(const compiled_pattern *pattern, const std::string &text, pattern_match *match) {
    std::vector<long> out = {pattern_exec(pattern, text.c_str(), match)};
    if (out[0] == 0) return out;
    for (int i = 0; i < PATTERN_GROUPS; ++i) {
        out.push_back(match->group_start[i] ? match->group_start[i] - text.c_str() : -1);
        out.push_back(match->group_end[i] ? match->group_end[i] - text.c_str() : -1);
    }
    return out;
}

// run_all: every pattern against every text, in turn, through one match value with its own memo.
std::vector<std::vector<long>> run_all(const std::vector<compiled_pattern *> &patterns, const std::vector<std::string> &texts) {
    pattern_match match = {};
    match.memo = pattern_memo_new();
    std::vector<std::vector<long>> out;
    for (const compiled_pattern *p : patterns)
        for (const std::string &t : texts) out.push_back(marks_of(p, t, &match));
    pattern_memo_free(match.memo);
    return out;
}

TEST(PatternReentrancy, TwoThreadsGetWhatOneThreadGets) {
    pattern_generator generator(4711);
    std::vector<compiled_pattern *> patterns;
    for (int i = 0; i < 300; ++i) {
        compile_outcome out;
        compile_captured(generator.pattern().ours, &out);
        ASSERT_NE(out.pattern, nullptr) << out.errors;
        patterns.push_back(out.pattern);
        out.pattern = nullptr;  // kept
    }
    // Patterns that backtrack long enough to take their memo into use.
    for (const char *spec : {"(A|AA)*B", "(A|AA)*(A|AA)*$", "((A|AA)(A|AA))+C"}) patterns.push_back(pattern_compile(spec));
    std::vector<std::string> texts_a, texts_b;
    for (int i = 0; i < 40; ++i) {
        texts_a.push_back(generator.text(9));
        texts_b.push_back(generator.text(9));
    }
    texts_a.push_back(std::string(40, 'A') + "CB");
    texts_b.push_back(std::string(50, 'A') + "B" + std::string(8, 'A') + "C");
    const auto alone_a = run_all(patterns, texts_a);
    const auto alone_b = run_all(patterns, texts_b);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::vector<long>> side_a, side_b;
        std::thread a([&] { side_a = run_all(patterns, texts_a); });
        std::thread b([&] { side_b = run_all(patterns, texts_b); });
        a.join();
        b.join();
        EXPECT_TRUE(side_a == alone_a) << "round " << round;
        EXPECT_TRUE(side_b == alone_b) << "round " << round;
    }
    for (compiled_pattern *p : patterns) std::free(p);
}

}  // namespace

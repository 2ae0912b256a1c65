// Two deciders side by side on one rule set, each in a thread of its own, as
// the scan's lanes run them: each decides every frame as a decider alone
// does, also after both were handed the same answers.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "support.h"

namespace {

// frames_between: UI frames between every source and destination of the lists, each twice (the second from the address table), and an RR each.
std::vector<std::string> frames_between(const std::vector<std::string> &from, const std::vector<std::string> &to) {
    std::vector<std::string> frames;
    for (const std::string &f : from)
        for (const std::string &t : to) {
            frames.push_back(e2e::ax25_ui(t, f, {}, "x"));
            frames.push_back(e2e::ax25_frame(t, f, {}, 0x21));
        }
    const std::size_t n = frames.size();
    for (std::size_t i = 0; i < n; ++i) frames.push_back(frames[i]);
    return frames;
}

// decided: the actions d gives frames, in order.
std::vector<int> decided(decider *d, const std::vector<std::string> &frames) {
    std::vector<int> out;
    pair_texts texts;
    for (const std::string &f : frames)
        out.push_back(decide_frame(d, reinterpret_cast<const unsigned char *>(f.data()), static_cast<int>(f.size()),
                                   frame_info{-1}, &texts).action);
    return out;
}

// alone: the actions a fresh decider on set, handed the set's answers, gives frames.
std::vector<int> alone(const rule_set *set, const std::vector<std::string> &frames) {
    decider *d = decider_new(set);
    decider_catch_up(d);
    std::vector<int> out = decided(d, frames);
    decider_free(d);
    return out;
}

TEST(DeciderThreads, TwoDecidersOnOneSetDecideAsOneAlone) {
    // A set of rules of every kind the tables treat apart (literals, patterns
    // alike, one that backtracks long enough to use the memo), more than 64.
    std::string filter = "info_only\ndiscard .* BEACON\nkeep (A|AA)*(A|AA)*$ .*\n";
    for (int i = 0; i < 80; ++i) filter += std::string(i % 2 ? "keep N" : "discard N") + std::to_string(i) + "(-[0-9]+)? AP.*\n";
    filter += "keep W1AW CQ\nask .* APRS\nelse discard\n";
    rule_set set;
    rule_set_init(&set);
    ASSERT_EQ(rules_test::load_filter(filter, &set), "");
    const std::vector<std::string> from_a = {"N1", "N2-7", "N33", "W1AW", "AAAAAAAAA", "N79-15"};
    const std::vector<std::string> from_b = {"N4", "N5-1", "N60", "KB1XYZ", "AAAAAAAAB", "N0"};
    const std::vector<std::string> to = {"APRS", "APX", "CQ", "BEACON", "APRS-1"};
    const std::vector<std::string> frames_a = frames_between(from_a, to);
    const std::vector<std::string> frames_b = frames_between(from_b, to);
    for (int stage = 0; stage < 2; ++stage) {
        SCOPED_TRACE(stage == 0 ? "no answers" : "after answers");
        if (stage == 1) {
            rule_set_learn(&set, ACTION_KEEP, ANSWER_SOURCE, "N2-7", "APRS");
            rule_set_learn(&set, ACTION_DISCARD, ANSWER_PAIR, "N4", "APRS");
            rule_set_learn(&set, ACTION_KEEP, ANSWER_REST, "N5-1", "APRS");
        }
        const std::vector<int> want_a = alone(&set, frames_a);
        const std::vector<int> want_b = alone(&set, frames_b);
        decider *a = decider_new(&set);
        decider *b = decider_new(&set);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        std::vector<int> got_a, got_b;
        // Each is handed the answers in its own thread, as a lane learns them before its slice.
        std::thread ta([&] {
            decider_learn(a, set.given, set.given_count);
            for (int round = 0; round < 3; ++round) got_a = decided(a, frames_a);
        });
        std::thread tb([&] {
            decider_learn(b, set.given, set.given_count);
            for (int round = 0; round < 3; ++round) got_b = decided(b, frames_b);
        });
        ta.join();
        tb.join();
        EXPECT_TRUE(got_a == want_a);
        EXPECT_TRUE(got_b == want_b);
        decider_free(a);
        decider_free(b);
    }
    rule_set_free(&set);
}

}  // namespace

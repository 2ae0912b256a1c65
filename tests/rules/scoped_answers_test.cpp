// Answers for a source and for the rest of the run: which of a pair answer
// and a source answer decides (the later), what a decider's address table
// forgets when a source answer comes, also one handed the answers later (as
// a lane's is), what the rest answer replaces (ask, and only ask), and the
// answers written as filter lines that read back to the same verdicts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ax25/ax25.h"
#include "e2e/harness.h"
#include "rules/learned.h"
#include "support.h"

namespace {

class ScopedAnswersTest : public ::testing::Test {
protected:
    void load(const std::string &filter) { ASSERT_EQ(r.load(filter), "") << filter; }
    // frame_verdict: the action for a UI frame between the two stations (through the address table).
    int frame_verdict(const std::string &from, const std::string &to) { return r.frame(e2e::ax25_ui(to, from, {}, "x")); }
    // written: the answers as write_answers writes them, without the two heading lines.
    std::string written() {
        std::FILE *f = std::tmpfile();
        EXPECT_EQ(write_answers(&r.set, f), 0);
        std::rewind(f);
        std::string s;
        for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
        std::fclose(f);
        const size_t body = s.find("next run.\n");
        return body == std::string::npos ? "<no heading>" : s.substr(body + 10);
    }
    rules_test::rules_fixture r;
};

TEST_F(ScopedAnswersTest, TheLaterOfPairAndSourceAnswerDecides) {
    const struct {
        const char *what;
        std::vector<std::pair<int, short>> answers;  // scope, action, given for N0CALL to APRS in this order
        int verdict_pair;    // N0CALL to APRS
        int verdict_other;   // N0CALL to CQ
    } cases[] = {
        {"pair alone", {{ANSWER_PAIR, ACTION_KEEP}}, ACTION_KEEP, ACTION_ASK},
        {"source alone", {{ANSWER_SOURCE, ACTION_DISCARD}}, ACTION_DISCARD, ACTION_DISCARD},
        {"pair, then source", {{ANSWER_PAIR, ACTION_KEEP}, {ANSWER_SOURCE, ACTION_DISCARD}}, ACTION_DISCARD, ACTION_DISCARD},
        {"source, then pair", {{ANSWER_SOURCE, ACTION_DISCARD}, {ANSWER_PAIR, ACTION_KEEP}}, ACTION_KEEP, ACTION_DISCARD},
        {"source twice", {{ANSWER_SOURCE, ACTION_DISCARD}, {ANSWER_SOURCE, ACTION_KEEP}}, ACTION_KEEP, ACTION_KEEP},
        {"pair, source, pair", {{ANSWER_PAIR, ACTION_DISCARD}, {ANSWER_SOURCE, ACTION_KEEP}, {ANSWER_PAIR, ACTION_DISCARD}},
         ACTION_DISCARD, ACTION_KEEP},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        r.reset();
        load("keep .* BEACON\nelse ask\n");
        for (const auto &a : c.answers) r.learn(a.second, a.first, "N0CALL", "APRS");
        EXPECT_EQ(r.pair("N0CALL", "APRS", UI), c.verdict_pair);
        EXPECT_EQ(frame_verdict("N0CALL", "APRS"), c.verdict_pair);
        EXPECT_EQ(frame_verdict("N0CALL", "CQ"), c.verdict_other);
        EXPECT_EQ(frame_verdict("N0CALL-1", "CQ"), ACTION_ASK) << "a source answer is for that text alone";
        EXPECT_EQ(frame_verdict("W1AW", "APRS"), ACTION_ASK);
    }
}

TEST_F(ScopedAnswersTest, SourceAnswerComesBeforeTheFileRulesAndClearsTheAddressTables) {
    load("discard .* BEACON\nkeep .* CQ\nelse ask\n");
    // The address tables hold these verdicts of the rules now.
    EXPECT_EQ(frame_verdict("N0CALL", "BEACON"), ACTION_DISCARD);
    EXPECT_EQ(frame_verdict("N0CALL", "CQ"), ACTION_KEEP);
    r.learn(ACTION_KEEP, ANSWER_SOURCE, "N0CALL", "APRS");
    EXPECT_EQ(frame_verdict("N0CALL", "BEACON"), ACTION_KEEP);
    r.learn(ACTION_DISCARD, ANSWER_SOURCE, "N0CALL", "BEACON");
    EXPECT_EQ(frame_verdict("N0CALL", "CQ"), ACTION_DISCARD);
    EXPECT_EQ(frame_verdict("W1AW", "CQ"), ACTION_KEEP);
    // The source text is escaped: "N0.ALL" answers for itself, not for N0CALL.
    r.learn(ACTION_KEEP, ANSWER_SOURCE, "N0.ALL", "APRS");
    EXPECT_EQ(frame_verdict("N0.ALL", "BEACON"), ACTION_KEEP);
    EXPECT_EQ(frame_verdict("N0CALL", "BEACON"), ACTION_DISCARD);
    EXPECT_EQ(learned_count(&r.set), 2u);
}

// verdict_of: the action d gives a UI frame between the two stations (an RR, without information field, unless ui).
int verdict_of(decider *d, const std::string &from, const std::string &to, bool ui = true) {
    std::string f = e2e::ax25_ui(to, from, {}, "x");
    if (!ui) f[14] = 0x01;
    pair_texts texts;
    return decide_frame(d, reinterpret_cast<const unsigned char *>(f.data()), static_cast<int>(f.size()), frame_info{-1}, &texts).action;
}

TEST_F(ScopedAnswersTest, ADeciderHandedTheAnswersLaterDecidesAsTheOneThatLearnedThem) {
    // A second decider on the same set, as a lane has: it holds the rules'
    // verdicts in its address table, is handed the answers in order, and
    // from then on decides every pair as the scan's decider does.
    load("info_only\ndiscard .* BEACON\nkeep .* CQ\nelse ask\n");
    decider *lane = decider_new(&r.set);
    ASSERT_NE(lane, nullptr);
    const struct {
        const char *from;
        const char *to;
    } pairs[] = {{"N0CALL", "BEACON"}, {"N0CALL", "CQ"}, {"N0CALL", "APRS"}, {"W1AW", "CQ"}, {"W1AW", "BEACON"}, {"KB1XYZ", "APRS"}};
    EXPECT_EQ(verdict_of(lane, "N0CALL", "BEACON", false), ACTION_DISCARD);  // info_only needs no look-up
    for (const auto &p : pairs) verdict_of(lane, p.from, p.to);               // into its address table
    EXPECT_EQ(verdict_of(lane, "N0CALL", "CQ"), ACTION_KEEP);
    r.learn(ACTION_KEEP, ANSWER_PAIR, "N0CALL", "APRS");
    r.learn(ACTION_DISCARD, ANSWER_SOURCE, "N0CALL", "APRS");
    r.learn(ACTION_KEEP, ANSWER_PAIR, "N0CALL", "BEACON");
    r.learn(ACTION_KEEP, ANSWER_REST, "KB1XYZ", "APRS");
    // Not handed anything yet: the lane gives the verdicts of before.
    EXPECT_EQ(verdict_of(lane, "N0CALL", "CQ"), ACTION_KEEP);
    EXPECT_EQ(verdict_of(lane, "KB1XYZ", "APRS"), ACTION_ASK);
    // Handed in two parts, in order.
    decider_learn(lane, r.set.given, 2);
    EXPECT_EQ(decider_known(lane), 2u);
    EXPECT_EQ(verdict_of(lane, "N0CALL", "CQ"), ACTION_DISCARD) << "a source answer clears what the table held";
    decider_learn(lane, r.set.given + 2, r.set.given_count - 2);
    for (int pass = 0; pass < 2; ++pass)
        for (const auto &p : pairs) EXPECT_EQ(verdict_of(lane, p.from, p.to), frame_verdict(p.from, p.to)) << p.from << " " << p.to;
    EXPECT_EQ(verdict_of(lane, "N0CALL", "BEACON"), ACTION_KEEP);
    EXPECT_EQ(verdict_of(lane, "W1AW", "APRS"), ACTION_KEEP) << "the rest answer";
    decider_free(lane);
}

TEST_F(ScopedAnswersTest, WhatDecidedAFrameComesWithItsVerdict) {
    // The verdict names the rule (its index and line), the else action,
    // info_only or the answer of each scope, from the tables as well.
    load("; rules\ndiscard .* BEACON\n\nkeep W1AW .*\nask .* CQ\ninfo_only\nelse discard\n");
    r.learn(ACTION_KEEP, ANSWER_PAIR, "N0CALL", "APRS");
    r.learn(ACTION_DISCARD, ANSWER_SOURCE, "KB1XYZ", "APRS");
    r.learn(ACTION_KEEP, ANSWER_REST, "N0CALL", "CQ");
    const struct {
        const char *from;
        const char *to;
        bool ui;
        short action;
        short by;
        long rule;
        long line;
    } cases[] = {
        {"N0CALL", "BEACON", true, ACTION_DISCARD, BY_RULE, 0, 2},
        {"W1AW", "CQ", true, ACTION_KEEP, BY_RULE, 1, 4},
        {"W1AW", "APRS", false, ACTION_DISCARD, BY_INFO_ONLY, -1, 0},
        {"DB0ABC", "APRS", true, ACTION_DISCARD, BY_ELSE, -1, 0},
        {"N0CALL", "APRS", true, ACTION_KEEP, BY_PAIR_ANSWER, -1, 0},
        {"KB1XYZ", "BEACON", true, ACTION_DISCARD, BY_SOURCE_ANSWER, -1, 0},
        {"DB0ABC", "CQ", true, ACTION_KEEP, BY_REST_ANSWER, -1, 0},
    };
    for (int pass = 0; pass < 2; ++pass)
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.from) + " " + c.to + " pass " + std::to_string(pass));
            std::string f = e2e::ax25_ui(c.to, c.from, {}, "x");
            if (!c.ui) f[14] = 0x01;
            pair_texts texts;
            const verdict v = decide_frame(r.judge(), reinterpret_cast<const unsigned char *>(f.data()),
                                           static_cast<int>(f.size()), frame_info{-1}, &texts);
            EXPECT_EQ(v.action, c.action);
            EXPECT_EQ(v.by, c.by);
            EXPECT_EQ(v.rule, c.rule);
            if (v.rule >= 0) {
                EXPECT_EQ(r.set.rules[v.rule].line, c.line);
            }
        }
}

TEST_F(ScopedAnswersTest, RestAnswerReplacesAskAndNothingElse) {
    load("discard .* BEACON\nask .* APRS\nkeep W1AW .*\nelse ask\n");
    r.learn(ACTION_KEEP, ANSWER_PAIR, "KB1XYZ", "CQ");
    EXPECT_EQ(rest_action(&r.set), -1);
    r.learn(ACTION_DISCARD, ANSWER_REST, "N0CALL", "APRS");
    EXPECT_EQ(rest_action(&r.set), ACTION_DISCARD);
    const struct {
        const char *from;
        const char *to;
        int verdict;
    } cases[] = {
        {"N0CALL", "APRS", ACTION_DISCARD},  // the pair asked about
        {"W1AW", "APRS", ACTION_DISCARD},    // an ask rule of the file
        {"N0CALL", "CQ", ACTION_DISCARD},    // else ask
        {"W1AW", "CQ", ACTION_KEEP},         // a keep rule of the file
        {"KB1XYZ", "BEACON", ACTION_DISCARD},
        {"KB1XYZ", "CQ", ACTION_KEEP},       // an earlier answer
    };
    for (int pass = 0; pass < 2; ++pass)  // the second from the address tables
        for (const auto &c : cases) EXPECT_EQ(frame_verdict(c.from, c.to), c.verdict) << c.from << " " << c.to << " " << pass;
    // Not noted: only the answers given are recorded.
    EXPECT_EQ(learned_count(&r.set), 2u);
}

TEST_F(ScopedAnswersTest, WrittenAnswersReadBackToTheSameVerdicts) {
    load("discard .* BEACON\nelse ask\n");
    r.set.note_rest = true;
    r.learn(ACTION_KEEP, ANSWER_PAIR, "N0.ALL-7", "AP(X)");
    r.learn(ACTION_DISCARD, ANSWER_SOURCE, "W1AW", "APRS");
    r.learn(ACTION_KEEP, ANSWER_PAIR, "", "CQ");
    r.learn(ACTION_KEEP, ANSWER_PAIR, "lower", "CQ");
    r.learn(ACTION_KEEP, ANSWER_REST, "KB1XYZ", "APRS");
    EXPECT_EQ(frame_verdict("KB1XYZ", "CQ"), ACTION_KEEP);  // noted as a pair
    EXPECT_EQ(frame_verdict("W1AW", "BEACON"), ACTION_DISCARD);
    const std::string lines = written();
    EXPECT_EQ(lines,
              "keep KB1XYZ CQ\n"
              "keep KB1XYZ APRS\n"
              "; + at KB1XYZ to APRS: the rest of the log kept; the pairs it decided are above\n"
              "; not written, its texts would not read back the same: keep lower CQ\n"
              "keep ^$ CQ\n"
              "discard W1AW .*\n"
              "keep N0\\.ALL-7 AP\\(X\\)\n");
    // Read back in front of the rules, every pair that was answered or
    // decided by the rest answer gets the same verdict without a question.
    const struct {
        const char *from;
        const char *to;
    } pairs[] = {{"N0.ALL-7", "AP(X)"}, {"W1AW", "APRS"}, {"W1AW", "CQ"}, {"", "CQ"}, {"KB1XYZ", "APRS"}, {"KB1XYZ", "CQ"},
                 {"W1AW", "BEACON"}};
    std::vector<int> before;
    for (const auto &p : pairs) before.push_back(r.pair(p.from, p.to, UI));
    r.reset();
    load(lines + "discard .* BEACON\nelse ask\n");
    for (size_t i = 0; i < sizeof pairs / sizeof pairs[0]; ++i)
        EXPECT_EQ(r.pair(pairs[i].from, pairs[i].to, UI), before[i]) << pairs[i].from << " " << pairs[i].to;
    // Others: asked, as they would have been without the rest answer.
    EXPECT_EQ(r.pair("N0.ALL-7", "APRS", UI), ACTION_ASK);
    EXPECT_EQ(r.pair("N0CALL-7", "AP(X)", UI), ACTION_ASK);
    EXPECT_EQ(r.pair("lower", "CQ", UI), ACTION_ASK);
}

TEST_F(ScopedAnswersTest, NothingLearnedWritesTheHeadingAlone) {
    EXPECT_EQ(written(), "");
    r.learn(ACTION_DISCARD, ANSWER_REST, "A", "B");
    EXPECT_EQ(written(), "discard A B\n; - at A to B: the rest of the log discarded; the pairs it decided are above\n");
}

}  // namespace

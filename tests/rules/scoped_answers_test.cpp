// Answers for a source and for the rest of the run: which of a pair answer
// and a source answer decides (the later), what the address tables and the
// verdicts shared with the scan's slices forget when a source answer comes, what the rest answer replaces (ask, and only
// ask), and the answers written as filter lines that read back to the same
// verdicts.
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
    void SetUp() override { rules_reset(); }
    void TearDown() override { rules_reset(); }
    void load(const std::string &filter) { ASSERT_EQ(rules_test::load_filter(filter), "") << filter; }
    // frame_verdict: process_frame on a UI frame between the two stations (through the address tables).
    static int frame_verdict(const std::string &from, const std::string &to) {
        const std::string f = e2e::ax25_ui(to, from, {}, "x");
        pair_texts texts;
        return process_frame(reinterpret_cast<const unsigned char *>(f.data()), static_cast<int>(f.size()), &texts);
    }
    // written: the answers as write_answers writes them, without the two heading lines.
    static std::string written() {
        std::FILE *f = std::tmpfile();
        EXPECT_EQ(write_answers(f), 0);
        std::rewind(f);
        std::string s;
        for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
        std::fclose(f);
        const size_t body = s.find("next run.\n");
        return body == std::string::npos ? "<no heading>" : s.substr(body + 10);
    }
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
        rules_reset();
        load("keep .* BEACON\nelse ask\n");
        for (const auto &a : c.answers) learn_scoped_answer(a.second, a.first, "N0CALL", "APRS");
        EXPECT_EQ(filter_packet("N0CALL", "APRS", UI), c.verdict_pair);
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
    learn_scoped_answer(ACTION_KEEP, ANSWER_SOURCE, "N0CALL", "APRS");
    EXPECT_EQ(frame_verdict("N0CALL", "BEACON"), ACTION_KEEP);
    learn_scoped_answer(ACTION_DISCARD, ANSWER_SOURCE, "N0CALL", "BEACON");
    EXPECT_EQ(frame_verdict("N0CALL", "CQ"), ACTION_DISCARD);
    EXPECT_EQ(frame_verdict("W1AW", "CQ"), ACTION_KEEP);
    // The source text is escaped: "N0.ALL" answers for itself, not for N0CALL.
    learn_scoped_answer(ACTION_KEEP, ANSWER_SOURCE, "N0.ALL", "APRS");
    EXPECT_EQ(frame_verdict("N0.ALL", "BEACON"), ACTION_KEEP);
    EXPECT_EQ(frame_verdict("N0CALL", "BEACON"), ACTION_DISCARD);
    EXPECT_EQ(learned_count(), 2u);
}

// shared: shared_verdict on a frame between the two stations (kind UI unless given).
int shared(const std::string &from, const std::string &to, bool ui = true) {
    std::string f = e2e::ax25_ui(to, from, {}, "x");
    if (!ui) f[14] = 0x01;  // an RR: no information field
    return shared_verdict(reinterpret_cast<const unsigned char *>(f.data()), static_cast<int>(f.size()));
}

// note: process_frame on the pair, whose verdict waits for the next publish.
void note(const std::string &from, const std::string &to) {
    const std::string f = e2e::ax25_ui(to, from, {}, "x");
    pair_texts texts;
    process_frame(reinterpret_cast<const unsigned char *>(f.data()), static_cast<int>(f.size()), &texts);
}

TEST_F(ScopedAnswersTest, SharedVerdictsAreWhatWasNotedUntilASourceAnswer) {
    load("info_only\ndiscard .* BEACON\nkeep .* CQ\nelse ask\n");
    shared_begin();
    EXPECT_EQ(shared("N0CALL", "BEACON"), -1);            // nothing noted yet
    EXPECT_EQ(shared("N0CALL", "BEACON", false), ACTION_DISCARD);  // info_only needs no look-up
    note("N0CALL", "BEACON");
    note("N0CALL", "CQ");
    note("N0CALL", "APRS");  // ask: not a verdict to share
    EXPECT_EQ(shared("N0CALL", "CQ"), -1);                // known after the publish only
    shared_publish();
    EXPECT_EQ(shared("N0CALL", "BEACON"), ACTION_DISCARD);
    EXPECT_EQ(shared("N0CALL", "CQ"), ACTION_KEEP);
    EXPECT_EQ(shared("N0CALL", "APRS"), -1);
    EXPECT_TRUE(shared_current());
    // A pair answer changes the verdict of its own pair alone, which was ask.
    learn_scoped_answer(ACTION_KEEP, ANSWER_PAIR, "N0CALL", "APRS");
    EXPECT_TRUE(shared_current());
    note("N0CALL", "APRS");
    note("W1AW", "CQ");
    // A source answer may change what the table holds: it no longer counts,
    // nor do the notes taken before it.
    learn_scoped_answer(ACTION_KEEP, ANSWER_SOURCE, "N0CALL", "APRS");
    EXPECT_FALSE(shared_current());
    note("W1AW", "BEACON");
    shared_publish();
    EXPECT_TRUE(shared_current());
    EXPECT_EQ(shared("N0CALL", "BEACON"), -1);
    EXPECT_EQ(shared("N0CALL", "APRS"), -1);
    EXPECT_EQ(shared("W1AW", "CQ"), -1);
    EXPECT_EQ(shared("W1AW", "BEACON"), ACTION_DISCARD);
    // Once the slices are done, verdicts go in at once.
    shared_end();
    note("KB1XYZ", "CQ");
    EXPECT_EQ(shared("KB1XYZ", "CQ"), ACTION_KEEP);
}

TEST_F(ScopedAnswersTest, SharedVerdictWithoutRulesIsTheElseAction) {
    for (const char *filter : {"else keep\n", "else discard\n"}) {
        rules_reset();
        load(filter);
        shared_publish();
        EXPECT_EQ(shared("N0CALL", "APRS"), filter[5] == 'k' ? ACTION_KEEP : ACTION_DISCARD) << filter;
    }
    rules_reset();
    load("else ask\n");
    shared_publish();
    EXPECT_EQ(shared("N0CALL", "APRS"), -1);
}

TEST_F(ScopedAnswersTest, RestAnswerReplacesAskAndNothingElse) {
    load("discard .* BEACON\nask .* APRS\nkeep W1AW .*\nelse ask\n");
    learn_scoped_answer(ACTION_KEEP, ANSWER_PAIR, "KB1XYZ", "CQ");
    EXPECT_EQ(rest_action(), -1);
    learn_scoped_answer(ACTION_DISCARD, ANSWER_REST, "N0CALL", "APRS");
    EXPECT_EQ(rest_action(), ACTION_DISCARD);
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
    EXPECT_EQ(learned_count(), 2u);
}

TEST_F(ScopedAnswersTest, WrittenAnswersReadBackToTheSameVerdicts) {
    load("discard .* BEACON\nelse ask\n");
    note_rest_pairs(true);
    learn_scoped_answer(ACTION_KEEP, ANSWER_PAIR, "N0.ALL-7", "AP(X)");
    learn_scoped_answer(ACTION_DISCARD, ANSWER_SOURCE, "W1AW", "APRS");
    learn_scoped_answer(ACTION_KEEP, ANSWER_PAIR, "", "CQ");
    learn_scoped_answer(ACTION_KEEP, ANSWER_PAIR, "lower", "CQ");
    learn_scoped_answer(ACTION_KEEP, ANSWER_REST, "KB1XYZ", "APRS");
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
    for (const auto &p : pairs) before.push_back(filter_packet(p.from, p.to, UI));
    rules_reset();
    load(lines + "discard .* BEACON\nelse ask\n");
    for (size_t i = 0; i < sizeof pairs / sizeof pairs[0]; ++i)
        EXPECT_EQ(filter_packet(pairs[i].from, pairs[i].to, UI), before[i]) << pairs[i].from << " " << pairs[i].to;
    // Others: asked, as they would have been without the rest answer.
    EXPECT_EQ(filter_packet("N0.ALL-7", "APRS", UI), ACTION_ASK);
    EXPECT_EQ(filter_packet("N0CALL-7", "AP(X)", UI), ACTION_ASK);
    EXPECT_EQ(filter_packet("lower", "CQ", UI), ACTION_ASK);
}

TEST_F(ScopedAnswersTest, NothingLearnedWritesTheHeadingAlone) {
    EXPECT_EQ(written(), "");
    learn_scoped_answer(ACTION_DISCARD, ANSWER_REST, "A", "B");
    EXPECT_EQ(written(), "discard A B\n; - at A to B: the rest of the log discarded; the pairs it decided are above\n");
}

}  // namespace

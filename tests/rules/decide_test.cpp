// The decision for each frame: info_only first, then the first rule whose two
// patterns match the whole source and destination texts, else the else action.
// The decision does no input or output: a verdict of ask comes back with
// the pair's texts, and an answer handed back decides that pair alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ax25/ax25.h"
#include "e2e/harness.h"
#include "fixture_log.h"
#include "support.h"

namespace {

class NoConsole : public ::testing::Environment {
public:
    void SetUp() override {
        int fd = open("/dev/null", O_RDONLY);
        if (fd >= 0) { dup2(fd, 0); close(fd); }
    }
};
const ::testing::Environment *const no_console = ::testing::AddGlobalTestEnvironment(new NoConsole);

class DecideTest : public ::testing::Test {
protected:
    void load(const std::string &filter) { ASSERT_EQ(r.load(filter), "") << filter; }
    rules_test::rules_fixture r;
};

struct decision_case {
    const char *filter;
    const char *from;
    const char *to;
    int kind;
    int expected;  // 1 keep, 0 discard
};

TEST_F(DecideTest, DecisionTable) {
    const std::vector<decision_case> cases = {
        // the first matching rule wins, even when a later one matches too
        {"keep N0CALL .*\ndiscard N0CALL .*\n", "N0CALL", "APRS", UI, 1},
        {"discard N0CALL .*\nkeep N0CALL .*\n", "N0CALL", "APRS", UI, 0},
        {"discard N0CALL BEACON\nkeep N0CALL .*\nelse discard\n", "N0CALL", "APRS", UI, 1},
        // the else action serves when no rule matches
        {"keep N0CALL .*\nelse discard\n", "W1AW", "APRS", UI, 0},
        {"discard N0CALL .*\nelse keep\n", "W1AW", "APRS", UI, 1},
        {"else keep\n", "", "", I, 1},
        // both patterns must match: FROM is the source, TO the destination
        {"keep A B\nelse discard\n", "A", "B", UI, 1},
        {"keep A B\nelse discard\n", "B", "A", UI, 0},
        {"keep A B\nelse discard\n", "A", "C", UI, 0},
        // the SSID suffix is part of the text
        {"keep N0CALL .*\nelse discard\n", "N0CALL-7", "APRS", UI, 0},
        {"keep N0CALL-7 .*\nelse discard\n", "N0CALL-7", "APRS", UI, 1},
        {"keep N0CALL-1 .*\nelse discard\n", "N0CALL-15", "APRS", UI, 0},
        {"keep N0CALL(-[0-9]+)? .*\nelse discard\n", "N0CALL-15", "APRS", UI, 1},
        {"keep N0CALL(-[0-9]+)? .*\nelse discard\n", "N0CALL", "APRS", UI, 1},
        // the one match found must be the whole text
        {"keep AB|ABC .*\nelse discard\n", "ABC", "X", UI, 0},
        {"keep ABC|AB .*\nelse discard\n", "ABC", "X", UI, 1},
        {"keep (AB|ABC)$ .*\nelse discard\n", "ABC", "X", UI, 1},
        {"keep .* AB|ABC\nelse discard\n", "X", "ABC", UI, 0},
        {"keep .* (AB|ABC)$\nelse discard\n", "X", "ABC", UI, 1},
        {"keep BC .*\nelse discard\n", "ABC", "X", UI, 0},
        {"keep AB .*\nelse discard\n", "ABC", "X", UI, 0},
        {"keep .* .*\nelse discard\n", "", "", UI, 1},
        {"keep W.* .*\nelse discard\n", "AW1AW", "X", UI, 0},
        // specs are upper-cased; a lower-case letter of a text is matched only by a set
        {"keep n0call .*\nelse discard\n", "N0CALL", "X", UI, 1},
        {"keep n0call .*\nelse discard\n", "n0call", "X", UI, 0},
        {"keep N0CAL. .*\nelse discard\n", "N0CALl", "X", UI, 1},
        // a rule's ask is skipped under info_only for a frame without an information field
        {"info_only\nask .* .*\n", "A", "B", RR, 0},
        {"info_only\nelse ask\n", "A", "B", SABM, 0},
    };
    for (const decision_case &c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " from " + c.from + " to " + c.to);
        r.reset();
        load(c.filter);
        EXPECT_EQ(rules_test::keeps(r.pair(c.from, c.to, c.kind)), c.expected);
    }
}

TEST_F(DecideTest, InfoOnlyWithEachFrameKind) {
    // Only I, UI and FRMR frames carry an information field.
    for (const char *filter : {"info_only\nelse keep\n", "keep .* .*\ninfo_only\n"}) {
        r.reset();
        load(filter);
        for (int kind = I; kind <= UNK; kind++) {
            int carries_info = kind == I || kind == UI || kind == FRMR;
            EXPECT_EQ(rules_test::keeps(r.pair("N0CALL", "APRS", kind)), carries_info)
                << filter << frame_kind_name(kind);
        }
    }
    r.reset();
    load("else keep\n");
    for (int kind = I; kind <= UNK; kind++)
        EXPECT_EQ(rules_test::keeps(r.pair("N0CALL", "APRS", kind)), 1) << "info_only off: " << frame_kind_name(kind);
}

TEST_F(DecideTest, WholeMatchJudgesTheOneMatchFound) {
    struct { const char *spec; const char *text; int whole; } cases[] = {
        {"AB|ABC", "ABC", 0}, {"ABC|AB", "ABC", 1}, {"(AB|ABC)$", "ABC", 1},
        {"BC", "ABC", 0},     {"A", "AA", 0},       {"A*", "AAA", 1},
        {".*", "", 1},        {"", "", 1},          {"", "A", 0},
        {"N0CALL-7", "N0CALL-7", 1}, {"N0CALL", "N0CALL-7", 0},
    };
    for (const auto &c : cases) {
        compiled_pattern *p = pattern_compile(c.spec);
        ASSERT_NE(p, nullptr) << c.spec;
        EXPECT_EQ(whole_match(c.text, p), c.whole) << c.spec << " on \"" << c.text << "\"";
        std::free(p);
    }
}

// --- decide_frame over a fixture log --------------------------------------

using rules_test::fixture_frame;
using rules_test::fixture_log;

// run_frames: every fixture frame through decide_frame by d; returns the bytes written.
std::string run_frames(decider *d, const std::vector<fixture_frame> &frames) {
    std::FILE *out = std::tmpfile();
    for (const fixture_frame &f : frames)
        rules_test::decide_and_write(d, f.bytes, out);
    std::fflush(out);
    std::rewind(out);
    std::string written;
    int c;
    while ((c = std::fgetc(out)) != EOF) written += static_cast<char>(c);
    std::fclose(out);
    return written;
}

TEST_F(DecideTest, FixtureLogDecodesAsDescribed) {
    std::vector<int> kinds;
    for (const fixture_frame &f : fixture_log()) {
        char to[CALLSIGN_TEXT_SIZE], from[CALLSIGN_TEXT_SIZE];
        int kind = -1;
        decode_frame_header(reinterpret_cast<const unsigned char *>(f.bytes.data()), static_cast<int>(f.bytes.size()),
                            to, from, &kind);
        EXPECT_EQ(std::string(from), f.from);
        EXPECT_EQ(std::string(to), f.to);
        EXPECT_EQ(kind == I || kind == UI || kind == FRMR, f.has_info) << frame_kind_name(kind);
        kinds.push_back(kind);
    }
    EXPECT_EQ(kinds, (std::vector<int>{UI, SABM, UA, I, RR, FRMR, DISC, DM, UI, UNK, UI}));
}

TEST_F(DecideTest, ProcessFrameKeepsByRuleAndReframes) {
    std::vector<fixture_frame> log = fixture_log();
    struct { const char *filter; std::vector<int> kept; } cases[] = {
        {"else keep\n", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"else discard\n", {}},
        {"info_only\nelse keep\n", {0, 3, 5, 8, 10}},
        {"keep N0CALL(-[0-9]+)? .*\nelse discard\n", {0, 1, 3, 6, 7}},
        {"discard .* BEACON\nelse keep\n", {0, 1, 2, 3, 4, 5, 6, 7, 10}},
        {"keep W1AW N0CALL\nkeep .* APRS\nelse discard\n", {0, 2, 4, 5, 10}},
        {"info_only\nkeep .* .*\ndiscard .* .*\n", {0, 3, 5, 8, 10}},
        {"keep N0CALL-7 .*\nelse discard\n", {0, 7}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter);
        r.reset();
        load(c.filter);
        EXPECT_EQ(e2e::hex(run_frames(r.judge(), log)), e2e::hex(e2e::kiss_stream(rules_test::frames_of(log, c.kept))));
    }
}

TEST_F(DecideTest, AskComesBackWithTheTextsAndAnAnswerDecidesThatPairAlone) {
    // A pair asked about is ask until answered; the answer comes before every
    // rule for that pair, and other pairs, the reversed one included, still ask.
    load("keep N0CALL-7 BEACON\nask .* .*\n");
    const std::string a_b = e2e::ax25_ui("APRS", "N0CALL-7", {}, "x");
    const std::string b_a = e2e::ax25_ui("N0CALL-7", "APRS", {}, "x");
    const std::string beacon = e2e::ax25_ui("BEACON", "N0CALL-7", {}, "x");
    const auto verdict = [this](const std::string &f, pair_texts *texts) {
        return decide_frame(r.judge(), reinterpret_cast<const unsigned char *>(f.data()), static_cast<int>(f.size()),
                            frame_info{-1}, texts).action;
    };
    pair_texts texts;
    ASSERT_EQ(verdict(a_b, &texts), ACTION_ASK);
    EXPECT_STREQ(texts.from_text, "N0CALL-7");
    EXPECT_STREQ(texts.to_text, "APRS");
    EXPECT_EQ(verdict(a_b, &texts), ACTION_ASK) << "nothing is learned without an answer";
    r.learn(ACTION_DISCARD, ANSWER_PAIR, "N0CALL-7", "APRS");
    EXPECT_EQ(verdict(a_b, &texts), ACTION_DISCARD);
    EXPECT_EQ(verdict(a_b, &texts), ACTION_DISCARD) << "again, from the address tables";
    EXPECT_EQ(verdict(beacon, &texts), ACTION_KEEP);
    ASSERT_EQ(verdict(b_a, &texts), ACTION_ASK);
    EXPECT_STREQ(texts.from_text, "APRS");
    r.learn(ACTION_KEEP, ANSWER_PAIR, "APRS", "N0CALL-7");
    EXPECT_EQ(verdict(b_a, &texts), ACTION_KEEP);
    EXPECT_EQ(learned_count(&r.set), 2u);
    // A later answer for the same pair replaces the earlier one.
    r.learn(ACTION_KEEP, ANSWER_PAIR, "N0CALL-7", "APRS");
    EXPECT_EQ(r.pair("N0CALL-7", "APRS", UI), ACTION_KEEP);
    EXPECT_EQ(learned_count(&r.set), 2u);
}

TEST_F(DecideTest, AnswersAreExactPairsWhateverTheTextsHold) {
    // Texts with pattern characters: the answer is for that text alone (a
    // rule compiled from the escaped text would match it and nothing else).
    const char *texts[] = {"N0.ALL", "A*", "(X)", "B|C", "^$", "[A]", "A\\B", "A+?", "", "\x1b[2J"};
    for (const char *t : texts) r.learn(ACTION_KEEP, ANSWER_PAIR, t, "APRS");
    for (const char *t : texts) EXPECT_EQ(r.pair(t, "APRS", UI), ACTION_KEEP) << t;
    for (const char *other : {"N0CALL", "AA", "X", "B", "C", "A", "AB", "APRS"})
        EXPECT_EQ(r.pair(other, "APRS", UI), ACTION_ASK) << other;
}

TEST_F(DecideTest, ShortFramesAreDecidedAndWrittenWhole) {
    // Header bytes past the length read as 0: a lone 9C gives the destination
    // "N" and an empty source; three zero bytes give two empty texts.
    load("keep ^$ ^$\nkeep ^$ N\nelse discard\n");
    std::string lone("\x9C", 1), zeros("\x00\x00\x00", 3), other("\x82", 1);  // 82 gives "A"
    std::vector<fixture_frame> frames = {{lone, "", "N", false}, {zeros, "", "", false}, {other, "", "A", false}};
    EXPECT_EQ(e2e::hex(run_frames(r.judge(), frames)), e2e::hex(e2e::kiss_stream({lone, zeros})));
}

}  // namespace

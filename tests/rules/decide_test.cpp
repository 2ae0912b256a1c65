// The decision for each frame: info_only first, then the first rule whose two
// patterns match the whole source and destination texts, else the else action.
// None of these cases asks (the asking path runs end to end in tests/e2e);
// standard input is /dev/null, so a question asked by mistake ends the run.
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
    void SetUp() override { rules_reset(); }
    void TearDown() override { rules_reset(); }
    void load(const std::string &filter) { ASSERT_EQ(rules_test::load_filter(filter), "") << filter; }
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
        rules_reset();
        load(c.filter);
        EXPECT_EQ(filter_packet(c.from, c.to, c.kind), c.expected);
    }
}

TEST_F(DecideTest, InfoOnlyWithEachFrameKind) {
    // Only I, UI and FRMR frames carry an information field.
    for (const char *filter : {"info_only\nelse keep\n", "keep .* .*\ninfo_only\n"}) {
        rules_reset();
        load(filter);
        for (int kind = I; kind <= UNK; kind++) {
            int carries_info = kind == I || kind == UI || kind == FRMR;
            EXPECT_EQ(filter_packet("N0CALL", "APRS", kind), carries_info)
                << filter << frame_kind_name(kind);
        }
    }
    rules_reset();
    load("else keep\n");
    for (int kind = I; kind <= UNK; kind++)
        EXPECT_EQ(filter_packet("N0CALL", "APRS", kind), 1) << "info_only off: " << frame_kind_name(kind);
}

TEST_F(DecideTest, WholeMatchJudgesTheOneMatchFound) {
    struct { const char *spec; const char *text; int whole; } cases[] = {
        {"AB|ABC", "ABC", 0}, {"ABC|AB", "ABC", 1}, {"(AB|ABC)$", "ABC", 1},
        {"BC", "ABC", 0},     {"A", "AA", 0},       {"A*", "AAA", 1},
        {".*", "", 1},        {"", "", 1},          {"", "A", 0},
        {"N0CALL-7", "N0CALL-7", 1}, {"N0CALL", "N0CALL-7", 0},
    };
    for (const auto &c : cases) {
        current_spec = c.spec;
        compiled_pattern *p = pattern_compile(c.spec);
        ASSERT_NE(p, nullptr) << c.spec;
        EXPECT_EQ(whole_match(c.text, p), c.whole) << c.spec << " on \"" << c.text << "\"";
        std::free(p);
    }
}

TEST_F(DecideTest, KeepAndDiscardActions) {
    EXPECT_EQ(act_on(ACTION_KEEP, "A", "B"), 1);
    EXPECT_EQ(act_on(ACTION_DISCARD, "A", "B"), 0);
    EXPECT_EQ(rules.head, nullptr) << "keep and discard learn nothing";
}

using DecideDeathTest = DecideTest;

TEST_F(DecideDeathTest, BogusAction) {
    for (short bogus : {short(3), short(4), short(-1), short(1000)})
        EXPECT_EXIT(act_on(bogus, "A", "B"), ::testing::ExitedWithCode(1),
                    "^Internal error: bogus action in act_on\\.\n$");
}

// --- process_frame over a fixture log -------------------------------------

using rules_test::fixture_frame;
using rules_test::fixture_log;

// run_frames: every fixture frame through process_frame; returns the bytes written.
std::string run_frames(const std::vector<fixture_frame> &frames) {
    std::FILE *out = std::tmpfile();
    for (const fixture_frame &f : frames)
        process_frame(reinterpret_cast<const unsigned char *>(f.bytes.data()), static_cast<int>(f.bytes.size()), out);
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
        rules_reset();
        load(c.filter);
        EXPECT_EQ(e2e::hex(run_frames(log)), e2e::hex(e2e::kiss_stream(rules_test::frames_of(log, c.kept))));
    }
}

TEST_F(DecideTest, ShortFramesAreDecidedAndWrittenWhole) {
    // Header bytes past the length read as 0: a lone 9C gives the destination
    // "N" and an empty source; three zero bytes give two empty texts.
    load("keep ^$ ^$\nkeep ^$ N\nelse discard\n");
    std::string lone("\x9C", 1), zeros("\x00\x00\x00", 3), other("\x82", 1);  // 82 gives "A"
    std::vector<fixture_frame> frames = {{lone, "", "N", false}, {zeros, "", "", false}, {other, "", "A", false}};
    EXPECT_EQ(e2e::hex(run_frames(frames)), e2e::hex(e2e::kiss_stream({lone, zeros})));
}

}  // namespace

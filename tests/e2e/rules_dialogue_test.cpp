// The filter rules end to end: the built program on a fixture log, keys on
// standard input through a pipe (one byte per key), and one dialogue through
// a pseudo-terminal. Each test checks the whole dialogue after the banner,
// the exit status and the output file byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "rules/fixture_log.h"

namespace {

using rules_test::fixture_frame;
using rules_test::fixture_log;
using rules_test::frames_of;

// question: the keep-or-discard question for a pair as the program shows it.
std::string question(const std::string &from, const std::string &to) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Keep or discard packets from %-9s to %-9s? [kdq] ", from.c_str(), to.c_str());
    return buf;
}

// after_banner: what the program printed after the banner and its empty line.
std::string after_banner(const std::string &out) {
    size_t at = out.find("\n\n");
    return at == std::string::npos ? out : out.substr(at + 2);
}

struct run_of_rules {
    e2e::run_result result;
    std::string dialogue;  // standard output after the banner
    std::string output;    // the output file's bytes
};

// run_frames: the program on these frames with an optional filter file (as
// argument 3) and keys on standard input; without a filter the keys start
// with the answer to the filter file question.
run_of_rules run_frames(const std::vector<std::string> &frames, const std::string &filter, const std::string &keys) {
    e2e::temp_dir dir;
    std::string input;
    for (const std::string &f : frames) input += e2e::kiss_frame(f);
    e2e::write_file(dir.file("in.kiss"), input);
    std::vector<std::string> args = {"in.kiss", "out.kiss"};
    if (!filter.empty()) {
        e2e::write_file(dir.file("rules.filter"), filter);
        args.push_back("rules.filter");
    }
    run_of_rules r;
    r.result = e2e::run(args, keys, dir.path);
    r.dialogue = after_banner(r.result.out);
    r.output = e2e::read_file(dir.file("out.kiss"));
    return r;
}

std::vector<std::string> frames_from(const std::vector<std::pair<std::string, std::string>> &pairs) {
    std::vector<std::string> frames;
    for (const auto &p : pairs) frames.push_back(e2e::ax25_ui(p.second, p.first, {}, "x"));
    return frames;
}

TEST(RulesDialogue, WithoutFilterEveryPairIsAskedOnce) {
    std::vector<fixture_frame> log = fixture_log();
    std::vector<std::string> frames;
    for (const fixture_frame &f : log) frames.push_back(f.bytes);
    // Pairs in order of first appearance: N0CALL-7>APRS k, N0CALL>W1AW d,
    // W1AW>N0CALL k, N0CALL-7>W1AW d, W1AW>BEACON d, KB1XYZ-15>BEACON k, KB1XYZ-15>APRS k.
    run_of_rules r = run_frames(frames, "", "nkdkddkk");
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_EQ(r.dialogue, "Would you like to use a filter file? [ynq] No\n" +
                              question("N0CALL-7", "APRS") + "Keep\n" +
                              question("N0CALL", "W1AW") + "Discard\n" +
                              question("W1AW", "N0CALL") + "Keep\n" +
                              question("N0CALL-7", "W1AW") + "Discard\n" +
                              question("W1AW", "BEACON") + "Discard\n" +
                              question("KB1XYZ-15", "BEACON") + "Keep\n" +
                              question("KB1XYZ-15", "APRS") + "Keep\n");
    EXPECT_EQ(r.result.err, "Scanning input KISS file...\n");
    EXPECT_EQ(e2e::hex(r.output), e2e::hex(e2e::kiss_stream(frames_of(log, {0, 2, 4, 5, 9, 10}))));
}

TEST(RulesDialogue, OrderedPairsAreAskedSeparately) {
    std::vector<std::string> frames = frames_from({{"AA1A", "BB2B"}, {"BB2B", "AA1A"}, {"AA1A", "BB2B"}, {"BB2B", "AA1A"}});
    run_of_rules r = run_frames(frames, "", "nkd");
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_EQ(r.dialogue, "Would you like to use a filter file? [ynq] No\n" + question("AA1A", "BB2B") + "Keep\n" +
                              question("BB2B", "AA1A") + "Discard\n");
    EXPECT_EQ(e2e::hex(r.output), e2e::hex(e2e::kiss_stream({frames[0], frames[2]})));
}

TEST(RulesDialogue, AskRuleAsksOncePerPairItMatches) {
    std::vector<std::string> frames = frames_from({{"N0CALL", "APRS"}, {"N0CALL-7", "APRS"}, {"W1AW", "APRS"},
                                                   {"N0CALL", "APRS"}, {"N0CALL-7", "APRS"}, {"N0CALL", "BEACON"}});
    run_of_rules r = run_frames(frames, "ask n0call.* .*\nelse discard\n", "kdK");
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_EQ(r.dialogue, question("N0CALL", "APRS") + "Keep\n" + question("N0CALL-7", "APRS") + "Discard\n" +
                              question("N0CALL", "BEACON") + "Keep\n");
    EXPECT_EQ(e2e::hex(r.output), e2e::hex(e2e::kiss_stream({frames[0], frames[3], frames[5]})));
}

TEST(RulesDialogue, LearnedAnswerComesBeforeTheFileRules) {
    // The else action asks for N0CALL>APRS; the later keep rule for it never gets a say.
    std::vector<std::string> frames = frames_from({{"N0CALL", "APRS"}, {"W1AW", "APRS"}, {"N0CALL", "APRS"}});
    run_of_rules r = run_frames(frames, "keep W1AW .*\n", "d");
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_EQ(r.dialogue, question("N0CALL", "APRS") + "Discard\n");
    EXPECT_EQ(e2e::hex(r.output), e2e::hex(e2e::kiss_stream({frames[1]})));
}

TEST(RulesDialogue, UpperCaseAnswersAndBellsForOtherKeys) {
    std::vector<std::string> frames = frames_from({{"AA1A", "X"}, {"BB2B", "X"}, {"CC3C", "X"}});
    // x and y ring the bell and the question stays; K and D answer.
    run_of_rules r = run_frames(frames, "else ask\n", "xKyD" "k");
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_EQ(r.dialogue, question("AA1A", "X") + "\aKeep\n" + question("BB2B", "X") + "\aDiscard\n" +
                              question("CC3C", "X") + "Keep\n");
    EXPECT_EQ(e2e::hex(r.output), e2e::hex(e2e::kiss_stream({frames[0], frames[2]})));
}

TEST(RulesDialogue, QuitKeepsTheFramesWrittenBefore) {
    std::vector<std::string> frames = frames_from({{"W1AW", "X"}, {"N0CALL", "X"}, {"W1AW", "Y"}, {"KB1XYZ", "Z"},
                                                   {"W1AW", "X"}, {"N0CALL", "X"}});
    for (const char *quit : {"q", "Q"}) {
        run_of_rules r = run_frames(frames, "keep W1AW .*\n", std::string("k") + quit);
        EXPECT_EQ(r.result.exit_code, 0) << quit;
        EXPECT_EQ(r.dialogue, question("N0CALL", "X") + "Keep\n" + question("KB1XYZ", "Z") + "Quit\n");
        EXPECT_EQ(r.result.err.substr(r.result.err.find("Scanning")), "Scanning input KISS file...\n");
        // The frame asked about and all after it are not written.
        EXPECT_EQ(e2e::hex(r.output), e2e::hex(e2e::kiss_stream({frames[0], frames[1], frames[2]})));
    }
}

TEST(RulesDialogue, QuitAtTheFirstQuestionLeavesAnEmptyOutput) {
    run_of_rules r = run_frames(frames_from({{"AA1A", "X"}, {"BB2B", "X"}}), "", "nq");
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_EQ(r.dialogue, "Would you like to use a filter file? [ynq] No\n" + question("AA1A", "X") + "Quit\n");
    EXPECT_EQ(r.output, "");
}

TEST(RulesDialogue, NoKeyLeftAtTheQuestion) {
    // The frames kept before stay; the run ends as the console layer ends it.
    std::vector<std::string> frames = frames_from({{"AA1A", "X"}, {"BB2B", "X"}});
    run_of_rules r = run_frames(frames, "", "nk");
    EXPECT_EQ(r.result.exit_code, 1);
    EXPECT_EQ(r.dialogue, "Would you like to use a filter file? [ynq] No\n" + question("AA1A", "X") + "Keep\n" +
                              question("BB2B", "X") + "Aborted.\n");
    EXPECT_EQ(e2e::hex(r.output), e2e::hex(e2e::kiss_stream({frames[0]})));
}

TEST(RulesDialogue, TextsFillTheirFieldsExactly) {
    std::vector<std::string> frames = frames_from({{"N0CALL-15", "APRS-1"}, {"", "KB1XYZ-12"}});
    run_of_rules r = run_frames(frames, "else ask\n", "kk");
    EXPECT_EQ(r.dialogue, "Keep or discard packets from N0CALL-15 to APRS-1   ? [kdq] Keep\n"
                          "Keep or discard packets from           to KB1XYZ-12? [kdq] Keep\n");
}

// --- the two mended faults ------------------------------------------------

TEST(RulesDialogue, LearnedRuleMatchesExactlyItsOwnPair) {
    // Each text holds a character with a meaning in pattern syntax; "near" is a
    // text that the text would match, or a text would make fail, as a pattern.
    struct { const char *text; const char *near; } cases[] = {
        {"A.B", "AXB"},  {"AB*", "ABB"}, {"AB+", "ABBB"}, {"AB?", "A"},   {"A|B", "A"},
        {"^AB", "AB"},   {"AB$", "AB"},  {"[AB]", "A"},   {"(AB)", "AB"}, {"AB)", "AB"},
        {"A\\B", "AB"},  {"*AB", "AB"},  {"(", "X"},      {"\\", "X"},    {".*", "KB1XYZ"},
        {"A.B-5", "AXB-5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> frames = frames_from({{c.text, "APRS"}, {c.text, "APRS"}, {c.near, "APRS"},
                                                       {"W1AW", c.text}, {"W1AW", c.text}, {"W1AW", c.near}});
        run_of_rules r = run_frames(frames, "else ask\n", "kdkd");
        EXPECT_EQ(r.result.exit_code, 0);
        EXPECT_EQ(r.result.err.find("Internal error"), std::string::npos) << r.result.err;
        EXPECT_EQ(r.dialogue, question(c.text, "APRS") + "Keep\n" + question(c.near, "APRS") + "Discard\n" +
                                  question("W1AW", c.text) + "Keep\n" + question("W1AW", c.near) + "Discard\n");
        EXPECT_EQ(e2e::hex(r.output), e2e::hex(e2e::kiss_stream({frames[0], frames[1], frames[3], frames[4]})));
    }
}

TEST(RulesDialogue, ControlCharactersAreShownInCaretNotation) {
    // ESC [ 2 J would clear the user's screen; DEL and other controls are shown too.
    std::vector<std::string> frames = frames_from({{"AB\x1B[2J", "\x7FX"}, {"\x01\x02\x03\x04\x05\x06-15", "APRS"},
                                                   {"AB\x1B[2J", "\x7FX"}, {"A\x1F", "B\x0D"}});
    run_of_rules r = run_frames(frames, "else ask\n", "kdk");
    EXPECT_EQ(r.result.exit_code, 0);
    EXPECT_EQ(r.dialogue, "Keep or discard packets from AB^[[2J   to ^?X      ? [kdq] Keep\n"
                          "Keep or discard packets from ^A^B^C^D^E^F-15 to APRS     ? [kdq] Discard\n"
                          "Keep or discard packets from A^_       to B^M      ? [kdq] Keep\n");
    for (unsigned char c : r.result.out)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << "control byte " << int(c) << " shown";
    EXPECT_EQ(e2e::hex(r.output), e2e::hex(e2e::kiss_stream({frames[0], frames[2], frames[3]})));
}

// --- on a terminal --------------------------------------------------------

TEST(RulesDialogue, DialogueOnATerminal) {
    e2e::temp_dir dir;
    std::vector<std::string> frames = frames_from({{"N0CALL-7", "APRS"}, {"W1AW", "BEACON"}, {"N0CALL-7", "APRS"},
                                                   {"KB1XYZ", "APRS"}, {"N0CALL-7", "APRS"}});
    std::string input;
    for (const std::string &f : frames) input += e2e::kiss_frame(f);
    e2e::write_file(dir.file("in.kiss"), input);
    e2e::write_file(dir.file("f"), "ask .* .*\n");

    e2e::pty_session s;
    ASSERT_TRUE(s.start({"in.kiss", "out.kiss", "f"}, dir.path));
    termios before = s.attrs();
    ASSERT_TRUE(s.wait_for(question("N0CALL-7", "APRS"))) << s.screen();
    size_t at = s.mark();
    s.send("k");  // one key, no Enter
    ASSERT_TRUE(s.wait_for(question("W1AW", "BEACON"), 5000, at)) << s.screen();
    EXPECT_EQ(s.screen().substr(at, 6), "Keep\r\n") << "the key is taken at once and not echoed";
    at = s.mark();
    s.send("\x1B[A");  // an arrow key: one bell, the question stays open
    ASSERT_TRUE(s.wait_for("\a", 5000, at));
    EXPECT_EQ(s.quiet(300), "");
    at = s.mark();
    s.send("D");
    ASSERT_TRUE(s.wait_for(question("KB1XYZ", "APRS"), 5000, at)) << s.screen();
    EXPECT_EQ(s.screen().substr(at, 9), "Discard\r\n");
    at = s.mark();
    s.send("q");
    e2e::run_result r = s.finish();
    EXPECT_EQ(r.exit_code, 0);
    // Standard error is the terminal too: the summary follows the echo (the
    // fourth frame, asked about, is read but neither kept nor discarded).
    EXPECT_EQ(r.out.substr(at), "Quit\r\n4 frames: 2 kept, 1 discarded, 0 skipped, 3 questions\r\n");
    EXPECT_TRUE(e2e::same_attrs(before, s.attrs())) << "terminal settings restored";
    EXPECT_EQ(e2e::hex(e2e::read_file(dir.file("out.kiss"))), e2e::hex(e2e::kiss_stream({frames[0], frames[2]})));
}

}  // namespace

// Answers that decide more than one pair (p/b for every frame from the
// source, +/- for every pair not yet decided, ? for the keys), the answers
// file of --answers read back as a filter file, and the summary line. Keys
// come through a pipe, and once through a pseudo-terminal; every case checks
// the dialogue, the exit status and the frames written.
#include <sys/stat.h>
#include <unistd.h>

#include "driver_support.h"

namespace e2e {
namespace {

const std::string KEYS_LINE = "k/d keep/discard this pair, p/b all from this source, +/- all the rest, q quit\n";

// question: the keep-or-discard question for a pair as the program shows it.
std::string question(const std::string &from, const std::string &to) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Keep or discard packets from %-9s to %-9s? [kdq] ", from.c_str(), to.c_str());
    return buf;
}

// One question of a dialogue: the pair, the bells before the answer, and the answer's echo.
struct asked {
    const char *from;
    const char *to;
    const char *echo;   // "Keep", "Keep source", ...; "?" shows the keys and asks again
    int bells = 0;
};

std::string dialogue_of(const std::vector<asked> &questions) {
    std::string d;
    for (const asked &a : questions) {
        d += question(a.from, a.to) + std::string(static_cast<size_t>(a.bells), '\a');
        d += a.echo == std::string("?") ? "?\n" + KEYS_LINE : std::string(a.echo) + "\n";
    }
    return d;
}

// The log of these tests: ten UI frames, sources and destinations met more than once.
const std::vector<std::pair<std::string, std::string>> PAIRS = {
    {"N0CALL", "APRS"},  {"N0CALL", "BEACON"}, {"W1AW", "APRS"},  {"N0CALL", "CQ"},  {"W1AW", "BEACON"},
    {"KB1XYZ", "APRS"},  {"N0CALL", "APRS"},   {"KB1XYZ", "CQ"},  {"W1AW", "CQ"},    {"N0CALL", "BEACON"},
};

std::vector<std::string> log_frames() {
    std::vector<std::string> frames;
    for (size_t i = 0; i < PAIRS.size(); ++i)
        frames.push_back(ax25_ui(PAIRS[i].second, PAIRS[i].first, {}, "frame " + std::to_string(i)));
    return frames;
}

std::string kept_frames(const std::vector<int> &at) {
    const std::vector<std::string> frames = log_frames();
    std::vector<std::string> kept;
    for (int i : at) kept.push_back(frames[static_cast<size_t>(i)]);
    return kiss_stream(kept);
}

// ANSWERS_HEADER: the comment lines an answers file opens with.
const std::string ANSWERS_HEADER =
    "; Answers given to callsift, the latest first: put them in front of the\n"
    "; filter file for the next run.\n";

// The filter files of the cases.
const std::string NO_BEACONS = "discard .* BEACON\nelse ask\n";
const std::string CQ_KEPT = "keep .* CQ\ndiscard .* BEACON\nelse ask\n";
const std::string ASK_N0CALL = "ask N0CALL .*\nelse discard\n";

struct key_case {
    const char *what;
    std::string filter;
    std::string keys;
    std::vector<asked> dialogue;
    std::vector<int> kept;      // frames of the log written, by position
    std::vector<int> kept_next; // written by the next run reading the answers back, when not the same
};

const std::vector<key_case> &key_cases() {
    static const std::vector<key_case> cases = {
        {"p keeps every frame from the source, before the file's discard rule; s x a n y are no answers",
         NO_BEACONS, "sxanypdkdk",
         {{"N0CALL", "APRS", "Keep source", 5}, {"W1AW", "APRS", "Discard"}, {"KB1XYZ", "APRS", "Keep"},
          {"KB1XYZ", "CQ", "Discard"}, {"W1AW", "CQ", "Keep"}},
         {0, 1, 3, 5, 6, 8, 9}, {}},
        {"b and B discard every frame from the source; a later source answer overrules an earlier pair answer; + keeps the rest",
         NO_BEACONS, "kbB+",
         {{"N0CALL", "APRS", "Keep"}, {"W1AW", "APRS", "Discard source"}, {"N0CALL", "CQ", "Discard source"},
          {"KB1XYZ", "APRS", "Keep the rest"}},
         {0, 5, 7},
         // The answers are read back as the rules stood at the end: the source
         // answer decides N0CALL to APRS from the first frame on.
         {5, 7}},
        {"- discards every pair that would be asked; the file's keep and discard rules still decide",
         CQ_KEPT, "-",
         {{"N0CALL", "APRS", "Discard the rest"}},
         {3, 7, 8}, {}},
        {"? shows the keys on one line and asks again",
         NO_BEACONS, "?+",
         {{"N0CALL", "APRS", "?"}, {"N0CALL", "APRS", "Keep the rest"}},
         {0, 2, 3, 5, 6, 7, 8}, {}},
        {"+ answers for the pairs of the file's ask rule too; the else discard stays",
         ASK_N0CALL, "+",
         {{"N0CALL", "APRS", "Keep the rest"}},
         {0, 1, 3, 6, 9}, {}},
        {"q after broad answers: the frames decided before stay",
         NO_BEACONS, "pq",
         {{"N0CALL", "APRS", "Keep source"}, {"W1AW", "APRS", "Quit"}},
         {0, 1}, {}},
    };
    return cases;
}

class AnswersTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        std::string log;
        for (const std::string &f : log_frames()) log += kiss_frame(f);
        ASSERT_TRUE(write_file(path("log.kiss"), log));
    }
};

TEST_F(AnswersTest, BroadKeysThroughAPipe) {
    for (const key_case &c : key_cases()) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_file(path("rules.flt"), c.filter));
        run_result r = run_here({"log.kiss", "out.kiss", "rules.flt"}, c.keys);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(after_banner(r.out), dialogue_of(c.dialogue));
        EXPECT_EQ(hex(read_file(path("out.kiss"))), hex(kept_frames(c.kept)));
    }
}

TEST_F(AnswersTest, AnswersFileReadBackAsFilterAsksNothingAndKeepsTheSameFrames) {
    for (const key_case &c : key_cases()) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_file(path("rules.flt"), c.filter));
        run_result first = run_here({"--answers", "answers.flt", "log.kiss", "out.kiss", "rules.flt"}, c.keys);
        ASSERT_EQ(first.exit_code, 0);
        const std::string answers = read_file(path("answers.flt"));
        ASSERT_TRUE(write_file(path("next.flt"), answers + c.filter));
        // No key at all: a question would end the run with "Aborted.".
        run_result next = run_here({"log.kiss", "again.kiss", "next.flt"});
        const bool quit = std::string(c.dialogue.back().echo) == "Quit";
        if (quit) {
            // The pair quit at is the only one not answered: it is asked again, first.
            EXPECT_EQ(next.exit_code, 1);
            const asked &last = c.dialogue.back();
            EXPECT_EQ(after_banner(next.out), question(last.from, last.to) + "Aborted.\n");
            EXPECT_EQ(hex(read_file(path("again.kiss"))), hex(read_file(path("out.kiss"))));
        } else {
            EXPECT_EQ(next.exit_code, 0);
            EXPECT_EQ(after_banner(next.out), "") << answers;
            EXPECT_EQ(hex(read_file(path("again.kiss"))), hex(kept_frames(c.kept_next.empty() ? c.kept : c.kept_next)))
                << answers;
        }
        // Nothing on standard error for the lines read back: every line is a rule or a comment.
        EXPECT_EQ(next.err, "Taking filter specification from " + real(dir.path) + "/NEXT.FLT.\n" + SCANNING);
    }
}

TEST_F(AnswersTest, AnswersFileLinesLatestFirst) {
    ASSERT_TRUE(write_file(path("rules.flt"), NO_BEACONS));
    run_result r = run_here({"--answers=answers.flt", "log.kiss", "out.kiss", "rules.flt"}, "kbB+");
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(path("answers.flt")),
              "; Answers given to callsift, the latest first: put them in front of the\n"
              "; filter file for the next run.\n"
              "keep KB1XYZ CQ\n"   // decided by the rest answer
              "keep KB1XYZ APRS\n"
              "; + at KB1XYZ to APRS: the rest of the log kept; the pairs it decided are above\n"
              "discard N0CALL .*\n"
              "discard W1AW .*\n"
              "keep N0CALL APRS\n");
}

TEST_F(AnswersTest, TextsThatWouldNotReadBackAreCommentsAndAskedAgain) {
    // Pattern characters are escaped; a lower-case letter (the reader
    // upper-cases specs), a space (it cuts words) or a control character
    // cannot stand in a filter line as themselves.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"N0.A*L", "AP$"}, {"N0cal", "APRS"}, {"A\x7f", "APRS"}, {"A\x1b" "B", "CQ"}, {"W1AW", "(CQ)"}, {"W1AW", "x"},
    };
    std::string log;
    std::vector<std::string> frames;
    for (const auto &p : pairs) frames.push_back(ax25_ui(p.second, p.first, {}, "x"));
    for (const std::string &f : frames) log += kiss_frame(f);
    ASSERT_TRUE(write_file(path("odd.kiss"), log));
    run_result r = run_here({"--answers", "answers.flt", "odd.kiss", "out.kiss"}, "npkkbp");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read_file(path("answers.flt")),
              "; Answers given to callsift, the latest first: put them in front of the\n"
              "; filter file for the next run.\n"
              "keep W1AW .*\n"
              "; not written, its texts would not read back the same: discard A^[B .*\n"
              "; not written, its texts would not read back the same: keep A^? APRS\n"
              "; not written, its texts would not read back the same: keep N0cal APRS\n"
              "keep N0\\.A\\*L .*\n");
    EXPECT_EQ(hex(read_file(path("out.kiss"))), hex(kiss_stream({frames[0], frames[1], frames[2], frames[4], frames[5]})));
    // Read back: the pairs written are decided, the ones left out asked again.
    ASSERT_TRUE(write_file(path("next.flt"), read_file(path("answers.flt"))));
    run_result next = run_here({"odd.kiss", "again.kiss", "next.flt"}, "kkd");
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(after_banner(next.out), question("N0cal", "APRS") + "Keep\n" + question("A^?", "APRS") + "Keep\n" +
                                          question("A^[B", "CQ") + "Discard\n");
    EXPECT_EQ(hex(read_file(path("again.kiss"))), hex(read_file(path("out.kiss"))));
}

TEST_F(AnswersTest, AnswersFileThatNamesAFileOfTheRunIsRefusedAndNothingIsTouched) {
    ASSERT_TRUE(write_file(path("rules.flt"), NO_BEACONS));
    ASSERT_TRUE(write_file(path("old.kiss"), "old output"));
    ASSERT_EQ(symlink("log.kiss", path("link.kiss").c_str()), 0);
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    const std::string log = read_file(path("log.kiss"));
    const struct {
        std::vector<std::string> args;
        std::string err;  // after the filter file lines
    } cases[] = {
        {{"--answers", "log.kiss", "log.kiss", "old.kiss", "rules.flt"}, "Answers file log.kiss is the same file as log.kiss.\n"},
        {{"--answers", "link.kiss", "log.kiss", "old.kiss", "rules.flt"}, "Answers file link.kiss is the same file as log.kiss.\n"},
        {{"--answers", "./rules.flt", "log.kiss", "old.kiss", "rules.flt"}, "Answers file ./rules.flt is the same file as rules.flt.\n"},
        {{"--answers", "old.kiss", "log.kiss", "old.kiss", "rules.flt"}, "Answers file old.kiss is the same file as old.kiss.\n"},
        {{"--answers", "new.kiss", "log.kiss", "./new.kiss", "rules.flt"}, "Answers file new.kiss is the same file as ./new.kiss.\n"},
        {{"--answers", "/dev/stdout", "log.kiss", "old.kiss", "rules.flt"}, "Answers file /dev/stdout is the same file as standard output.\n"},
        {{"--answers", "folder", "log.kiss", "old.kiss", "rules.flt"}, "Can't open file folder.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        run_result r = run_here(c.args, "k");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "Taking filter specification from " + real(dir.path) + "/RULES.FLT.\n" + c.err);
        EXPECT_EQ(after_banner(r.out), "");
        EXPECT_EQ(read_file(path("old.kiss")), "old output");
        EXPECT_EQ(read_file(path("log.kiss")), log);
        EXPECT_EQ(read_file(path("rules.flt")), NO_BEACONS);
        EXPECT_FALSE(file_exists(path("new.kiss")));
    }
}

TEST_F(AnswersTest, EarlierAnswersFileStaysWhenTheRunCannotStart) {
    ASSERT_TRUE(write_file(path("answers.flt"), "keep N0CALL .*\n"));
    // The output cannot be made: the answers file was opened, and is left as it was.
    run_result r = run_here({"--answers", "answers.flt", "log.kiss", path("no/such/dir/out.kiss"), "keep.flt"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(path("answers.flt")), "keep N0CALL .*\n");
    // A run that ends by a signal at a question writes the answers given before it.
    pty_session s;
    ASSERT_TRUE(s.start({"--answers", "answers.flt", "log.kiss", "out.kiss"}, dir.path));
    ASSERT_TRUE(s.wait_for("[ynq] ")) << s.screen();
    ASSERT_TRUE(s.send("n"));
    ASSERT_TRUE(s.wait_for(question("N0CALL", "APRS"))) << s.screen();
    ASSERT_TRUE(s.send("p"));
    ASSERT_TRUE(s.wait_for(question("W1AW", "APRS"))) << s.screen();
    ASSERT_TRUE(s.signal(SIGTERM));
    EXPECT_EQ(s.finish().signal, SIGTERM);
    EXPECT_EQ(read_file(path("answers.flt")), ANSWERS_HEADER + "keep N0CALL .*\n");
}

TEST_F(AnswersTest, AnswersOptionOnTheCommandLine) {
    const struct {
        std::vector<std::string> args;
        int status;
        bool written;  // answers.flt made
    } cases[] = {
        {{"--answers", "answers.flt", "log.kiss", "out.kiss", "keep.flt"}, 0, true},
        {{"--answers=answers.flt", "log.kiss", "out.kiss", "keep.flt"}, 0, true},
        {{"--answers", "other.flt", "--answers", "answers.flt", "log.kiss", "out.kiss", "keep.flt"}, 0, true},  // the last counts
        {{"log.kiss", "out.kiss", "keep.flt", "--answers", "answers.flt"}, 1, false},  // after the file names
        {{"--answers"}, 1, false},                                                  // no value
        {{"--answers=", "log.kiss", "out.kiss", "keep.flt"}, 1, false},             // an empty name cannot be opened
        {{"--answer", "answers.flt", "log.kiss", "out.kiss", "keep.flt"}, 1, false},
        {{"--answersx", "answers.flt", "log.kiss", "out.kiss", "keep.flt"}, 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        unlink(path("answers.flt").c_str());
        unlink(path("other.flt").c_str());
        run_result r = run_here(c.args);
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_EQ(file_exists(path("answers.flt")), c.written);
        EXPECT_FALSE(file_exists(path("other.flt")));
        if (c.status == 1 && c.args[0] != "--answers=") {
            EXPECT_EQ(after_banner(r.out), USAGE);
        }
    }
    EXPECT_NE(run_here({"--help"}).out.find("--answers FILE"), std::string::npos);
}

TEST_F(AnswersTest, BroadKeysOnATerminal) {
    ASSERT_TRUE(write_file(path("rules.flt"), NO_BEACONS));
    pty_session s;
    ASSERT_TRUE(s.start({"--answers", "answers.flt", "log.kiss", "out.kiss", "rules.flt"}, dir.path));
    ASSERT_TRUE(s.wait_for(question("N0CALL", "APRS"))) << s.screen();
    size_t at = s.mark();
    ASSERT_TRUE(s.send("?"));
    ASSERT_TRUE(s.wait_for(question("N0CALL", "APRS"), 5000, at)) << s.screen();
    EXPECT_EQ(s.screen().substr(at), "?\r\n" + KEYS_LINE.substr(0, KEYS_LINE.size() - 1) + "\r\n" + question("N0CALL", "APRS"));
    EXPECT_EQ(s.attrs().c_lflag & (ICANON | ECHO), 0u) << "still one key without echo";
    at = s.mark();
    ASSERT_TRUE(s.send("P"));
    ASSERT_TRUE(s.wait_for(question("W1AW", "APRS"), 5000, at)) << s.screen();
    EXPECT_EQ(s.screen().substr(at, 13), "Keep source\r\n");
    at = s.mark();
    ASSERT_TRUE(s.send("-"));
    run_result r = s.finish();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.substr(at), "Discard the rest\r\n10 frames: 5 kept, 5 discarded, 0 skipped, 2 questions\r\n");
    EXPECT_TRUE(same_attrs(s.attrs(), s.initial_attrs()));
    EXPECT_EQ(hex(read_file(path("out.kiss"))), hex(kept_frames({0, 1, 3, 6, 9})));
    EXPECT_NE(read_file(path("answers.flt")).find("discard W1AW APRS\n; - at W1AW to APRS"), std::string::npos);
}

TEST_F(AnswersTest, SummaryOnATerminalAndNotThroughAPipe) {
    std::string log;
    for (const std::string &f : log_frames()) log += kiss_frame(f);
    log += std::string("\xC0\x00\x41\xDB\x41\xC0", 6);  // a bad escape: skipped
    ASSERT_TRUE(write_file(path("damaged.kiss"), log));
    ASSERT_TRUE(write_file(path("rules.flt"), NO_BEACONS));
    const struct {
        std::vector<std::string> args;
        std::string keys;
        std::string tail;  // what the terminal shows last
    } cases[] = {
        {{"damaged.kiss", "out.kiss", "keep.flt"}, "", "; frame skipped.\r\n10 frames: 10 kept, 0 discarded, 1 skipped, 0 questions\r\n"},
        {{"damaged.kiss", "out.kiss", "rules.flt"}, "-", "; frame skipped.\r\n10 frames: 0 kept, 10 discarded, 1 skipped, 1 question\r\n"},
        {{"in.kiss", "out.kiss", "keep.flt"}, "", "Scanning input KISS file...\r\n0 frames: 0 kept, 0 discarded, 0 skipped, 0 questions\r\n"},
        // Behind the summary, the end-of-run lines.
        {{"log.kiss", "/dev/full", "keep.flt"}, "", "\r\n10 frames: 10 kept, 0 discarded, 0 skipped, 0 questions\r\nError closing output file.\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        pty_session s;
        ASSERT_TRUE(s.start(c.args, dir.path));
        if (!c.keys.empty()) {
            ASSERT_TRUE(s.wait_for("[kdq] ")) << s.screen();
            ASSERT_TRUE(s.send(c.keys));
        }
        run_result r = s.finish();
        ASSERT_GE(r.out.size(), c.tail.size());
        EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << testing::PrintToString(r.out);
        // Through pipes, standard error holds what it held before: no summary.
        run_result piped = run_here(c.args, c.keys);
        EXPECT_EQ(piped.err.find(" frames: "), std::string::npos) << piped.err;
        EXPECT_EQ(piped.exit_code, r.exit_code);
    }
    // A frame and a question are counted in the singular.
    ASSERT_TRUE(write_file(path("one.kiss"), kiss_frame(log_frames()[0])));
    pty_session s;
    ASSERT_TRUE(s.start({"one.kiss", "out.kiss", "rules.flt"}, dir.path));
    ASSERT_TRUE(s.wait_for("[kdq] ")) << s.screen();
    ASSERT_TRUE(s.send("k"));
    EXPECT_NE(s.finish().out.find("Keep\r\n1 frame: 1 kept, 0 discarded, 0 skipped, 1 question\r\n"), std::string::npos);
}

}  // namespace
}  // namespace e2e

// The answers given survive every way a run ends: the end of the log, q,
// keys running out, and Ctrl-C, SIGTERM or SIGHUP at a question or while
// scanning, on a pseudo-terminal and with keys from a pipe. The answers file
// written is read back as the filter of a second run, which asks nothing and
// keeps what the answers said. A signal at a question ends the run by that
// signal whatever the keys come from; the other ending signals that can be
// caught leave whole frames as Ctrl-C does; a writer killed at any moment
// leaves the earlier answers file or the new one, never part of one.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver_support.h"

namespace e2e {
namespace {

const std::string ANSWERS_HEADER =
    "; Answers given to callsift, the latest first: put them in front of the\n"
    "; filter file for the next run.\n";
const std::string PROMPT = "? [kdq] ";

// The log: three pairs, asked about in this order.
const std::string FIRST = ax25_ui("APRS", "N0CALL", {}, "first");
const std::string SECOND = ax25_ui("CQ", "W1AW", {}, "second");
const std::string THIRD = ax25_ui("BEACON", "KB1XYZ", {}, "third");
// What a run that answered k at the first and d at the second has learned.
const std::string TWO_ANSWERS = ANSWERS_HEADER + "discard W1AW CQ\nkeep N0CALL APRS\n";

// whole_frames_of: true when bytes are the first whole frames of full (a KISS output of the program).
bool whole_frames_of(const std::string &full, const std::string &bytes) {
    if (bytes.size() > full.size() || full.compare(0, bytes.size(), bytes) != 0) return false;
    if (bytes.empty() || bytes.size() == full.size()) return true;
    return bytes.back() == '\xC0' && full[bytes.size()] == '\xC0' && bytes[bytes.size() - 2] != '\xC0';
}

// spawn: the program with args in dir, standard input from in_fd, standard output and error to out_name; its pid (-1 on failure).
pid_t spawn(const std::vector<std::string> &args, const std::string &dir, int in_fd, const std::string &out_name) {
    std::vector<std::string> store;
    std::vector<char *> argv = make_argv(args, &store);
    // Emptied before the child starts, so that what a run before this one
    // showed is never taken for what this one shows.
    const int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return -1;
    const pid_t pid = fork();
    if (pid != 0) {
        close(out);
        return pid;
    }
    reset_child_signals();
    dup2(in_fd, 0);
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(out, 1);
    dup2(out, 2);
    execv(CALLSIFT_BINARY, argv.data());
    _exit(127);
}

// wait_for_text: true once the file holds text count times (within ms).
bool wait_for_text(const std::string &file, const std::string &text, int count, int ms = 10000) {
    const long long deadline = now_ms() + ms;
    for (;;) {
        const std::string now = read_file(file);
        int seen = 0;
        for (size_t at = now.find(text); at != std::string::npos; at = now.find(text, at + 1)) ++seen;
        if (seen >= count) return true;
        if (now_ms() > deadline) return false;
        usleep(5000);
    }
}

class AnswersEndTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        ASSERT_TRUE(write_file(path("log.kiss"), kiss_stream({FIRST, SECOND, THIRD})));
        ASSERT_TRUE(write_file(path("two.kiss"), kiss_stream({FIRST, SECOND, FIRST})));
        ASSERT_TRUE(write_file(path("ask.flt"), "else ask\n"));
    }
    // read_back: the answers file as the filter of a run over the two answered
    // pairs with no key to give: nothing is asked, the first pair kept.
    void read_back() {
        ASSERT_TRUE(write_file(path("next.flt"), read_file(path("answers.flt"))));
        const run_result next = run_here({"two.kiss", "again.kiss", "next.flt"});
        EXPECT_EQ(next.exit_code, 0);
        EXPECT_EQ(after_banner(next.out), "") << "nothing is asked";
        EXPECT_EQ(hex(read_file(path("again.kiss"))), hex(kiss_stream({FIRST, FIRST})));
    }
};

TEST_F(AnswersEndTest, WrittenHoweverTheRunEndsOnATerminal) {
    // Two answers, then the ending: at the third question, or while the scan
    // waits for more of a log that comes through a pipe.
    struct ending {
        const char *name;
        const char *key;  // a key to send at the third question, or null
        int sig;          // a signal to send, or 0
        bool scanning;    // sent while scanning (the log through a named pipe) instead of at the question
        int status;       // the exit status, when no signal ends the run
    };
    const ending endings[] = {
        {"q at the question", "q", 0, false, 0},
        {"Ctrl-C at the question", "\x03", SIGINT, false, 0},
        {"SIGTERM at the question", nullptr, SIGTERM, false, 0},
        {"SIGHUP at the question", nullptr, SIGHUP, false, 0},
        {"SIGINT while scanning", nullptr, SIGINT, true, 0},
        {"SIGTERM while scanning", nullptr, SIGTERM, true, 0},
        {"SIGHUP while scanning", nullptr, SIGHUP, true, 0},
    };
    for (const ending &e : endings) {
        SCOPED_TRACE(e.name);
        unlink(path("answers.flt").c_str());
        unlink(path("out.kiss").c_str());
        unlink(path("fifo").c_str());
        if (e.scanning) {
            ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
        }
        pty_session s;
        ASSERT_TRUE(s.start({"--answers", "answers.flt", e.scanning ? "fifo" : "log.kiss", "out.kiss", "ask.flt"}, dir.path));
        int feed = -1;
        if (e.scanning) {
            feed = open(path("fifo").c_str(), O_WRONLY);
            ASSERT_GE(feed, 0);
            const std::string two = kiss_stream({FIRST, SECOND});
            ASSERT_EQ(write(feed, two.data(), two.size()), static_cast<ssize_t>(two.size()));
        }
        size_t at = 0;
        for (const char *key : {"k", "d"}) {
            ASSERT_TRUE(s.wait_for(PROMPT, 5000, at)) << s.screen();
            at = s.screen().find(PROMPT, at) + PROMPT.size();
            ASSERT_TRUE(s.send(key));
        }
        ASSERT_TRUE(s.wait_for("Discard\r\n", 5000, at)) << s.screen();
        if (e.scanning) {
            usleep(100000);  // the scan waits for the rest of the log
        } else {
            ASSERT_TRUE(s.wait_for(PROMPT, 5000, at)) << s.screen();
        }
        if (e.key != nullptr) {
            ASSERT_TRUE(s.send(e.key));
        } else {
            ASSERT_TRUE(s.signal(e.sig));
        }
        const run_result r = s.finish(10000);
        if (feed >= 0) close(feed);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, e.sig);
        if (e.sig == 0) {
            EXPECT_EQ(r.exit_code, e.status);
        }
        EXPECT_EQ(read_file(path("answers.flt")), TWO_ANSWERS);
        EXPECT_EQ(hex(read_file(path("out.kiss"))), hex(kiss_stream({FIRST})));
        EXPECT_EQ(entries(dir.path).count("answers.flt"), 1u);
        for (const std::string &name : entries(dir.path))
            EXPECT_EQ(name.find("answers.flt."), std::string::npos) << name << " left behind";
        read_back();
    }
}

TEST_F(AnswersEndTest, SignalAtAQuestionEndsTheRunWithKeysFromAPipe) {
    // The keys come through a pipe that stays open: the program waits at the
    // third question until the signal comes, and ends by it at once, its
    // answers written; no key sent after the signal is acted on.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        unlink(path("answers.flt").c_str());
        int keys[2];
        ASSERT_EQ(pipe(keys), 0);
        const pid_t pid = spawn({"--answers", "answers.flt", "log.kiss", "out.kiss", "ask.flt"}, dir.path, keys[0], path("shown"));
        ASSERT_GT(pid, 0);
        close(keys[0]);
        ASSERT_EQ(write(keys[1], "kd", 2), 2);
        ASSERT_TRUE(wait_for_text(path("shown"), PROMPT, 3)) << read_file(path("shown"));
        usleep(50000);  // the program waits in its read
        ASSERT_EQ(kill(pid, sig), 0);
        run_result r;
        EXPECT_TRUE(wait_child(pid, now_ms() + 10000, &r)) << "the run went on waiting for a key";
        close(keys[1]);
        if (r.signal == 0 && r.exit_code == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        EXPECT_EQ(r.signal, sig);
        const std::string shown = read_file(path("shown"));
        EXPECT_EQ(shown.find("Aborted."), std::string::npos) << shown;
        EXPECT_EQ(read_file(path("answers.flt")), TWO_ANSWERS);
        EXPECT_EQ(hex(read_file(path("out.kiss"))), hex(kiss_stream({FIRST})));
        read_back();
    }
}

TEST_F(AnswersEndTest, WrittenWhenTheKeysRunOut) {
    // Keys from a pipe that ends after two answers: "Aborted.", status 1, the two answers kept.
    const run_result r = run_here({"--answers", "answers.flt", "log.kiss", "out.kiss", "ask.flt"}, "kd");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(after_banner(r.out).find(PROMPT + "Aborted.\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(path("answers.flt")), TWO_ANSWERS);
    EXPECT_EQ(hex(read_file(path("out.kiss"))), hex(kiss_stream({FIRST})));
    read_back();
}

TEST_F(AnswersEndTest, OtherEndingSignalsLeaveWholeFrames) {
    // The signals that end a program by default and can be caught, beyond
    // Ctrl-C, SIGTERM and SIGHUP: while scanning (several pushes out, the
    // program waiting for more of a piped log) they end the run by the same
    // signal with whole frames in the file and the answers written.
    std::string log;
    for (int i = 0; i < 20000; ++i)
        log += kiss_frame(ax25_ui("APRS", "N" + std::to_string(i % 500), {}, std::string(60 + i % 130, static_cast<char>('a' + i % 26))));
    const std::string first = log.substr(0, log.size() * 3 / 4);
    ASSERT_EQ(run_here({"/dev/stdin", "full.kiss", "keep.flt"}, log).exit_code, 0);
    const std::string full = read_file(path("full.kiss"));
    for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF}) {
        SCOPED_TRACE(strsignal(sig));
        unlink(path("out.kiss").c_str());
        unlink(path("answers.flt").c_str());
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        const pid_t pid = spawn({"--answers", "answers.flt", "/dev/stdin", "out.kiss", "keep.flt"}, dir.path, in[0], "/dev/null");
        ASSERT_GT(pid, 0);
        close(in[0]);
        ASSERT_EQ(write(in[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
        struct stat st {};
        for (int i = 0; i < 3000 && (stat(path("out.kiss").c_str(), &st) != 0 || st.st_size < 2 * 262144); ++i) usleep(10000);
        ASSERT_GE(st.st_size, 2 * 262144);
        ASSERT_EQ(kill(pid, sig), 0);
        run_result r;
        EXPECT_TRUE(wait_child(pid, now_ms() + 10000, &r));
        close(in[1]);
        EXPECT_EQ(r.signal, sig);
        const std::string out = read_file(path("out.kiss"));
        EXPECT_GE(out.size(), 2u * 262144u);
        EXPECT_TRUE(whole_frames_of(full, out)) << out.size() << " bytes";
        EXPECT_EQ(read_file(path("answers.flt")), ANSWERS_HEADER);
    }
}

TEST_F(AnswersEndTest, WrittenInPlaceWhereNoFileCanBeMadeBesideIt) {
    // A writable answers file in a directory that takes no new file: the
    // answers cannot be written beside it, so they are written into it.
    if (geteuid() == 0) GTEST_SKIP() << "a directory's permissions do not hold for root";
    ASSERT_EQ(mkdir(path("locked").c_str(), 0700), 0);
    ASSERT_TRUE(write_file(path("locked/answers.flt"), "; earlier\n"));
    ASSERT_EQ(chmod(path("locked").c_str(), 0500), 0);
    const run_result r = run_here({"--answers", "locked/answers.flt", "log.kiss", "out.kiss", "ask.flt"}, "kdq");
    chmod(path("locked").c_str(), 0700);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read_file(path("locked/answers.flt")), TWO_ANSWERS);
    EXPECT_EQ(entries(path("locked")), (std::set<std::string>{"answers.flt"}));
}

TEST_F(AnswersEndTest, KilledWriterLeavesTheEarlierFileOrTheNewOne) {
    // A rest answer at the first question writes every pair it decides: a
    // long answers file. The run is killed (SIGKILL, which nothing catches)
    // at times spread over a whole run; each time the answers file is the
    // earlier one or the complete new one.
    std::string log;
    for (int i = 0; i < 40000; ++i) log += kiss_frame(ax25_ui("D" + std::to_string(i % 2), "S" + std::to_string(i), {}, "x"));
    ASSERT_TRUE(write_file(path("many.kiss"), log));
    const std::string earlier = "; an earlier answers file\nkeep EARLIER .*\n";
    const auto run_until = [&](long long kill_after_ms) {
        int keys[2];
        EXPECT_EQ(pipe(keys), 0);
        EXPECT_EQ(write(keys[1], "+", 1), 1);
        close(keys[1]);
        const long long began = now_ms();
        const pid_t pid = spawn({"--answers", "answers.flt", "many.kiss", "out.kiss", "ask.flt"}, dir.path, keys[0], "/dev/null");
        close(keys[0]);
        run_result r;
        if (kill_after_ms >= 0) {
            while (now_ms() - began < kill_after_ms && !wait_child(pid, now_ms() + 1, &r)) {}
            kill(pid, SIGKILL);
        }
        wait_child(pid, now_ms() + 20000, &r);
        return now_ms() - began;
    };
    ASSERT_TRUE(write_file(path("answers.flt"), earlier));
    const long long whole_ms = run_until(-1);
    const std::string complete = read_file(path("answers.flt"));
    ASSERT_GT(complete.size(), 40000u * 10);
    ASSERT_EQ(complete.compare(0, ANSWERS_HEADER.size(), ANSWERS_HEADER), 0);
    for (int k = 0; k <= 24; ++k) {
        ASSERT_TRUE(write_file(path("answers.flt"), earlier));
        const long long after = whole_ms * k / 20;
        SCOPED_TRACE("killed after " + std::to_string(after) + " of " + std::to_string(whole_ms) + " ms");
        run_until(after);
        const std::string left = read_file(path("answers.flt"));
        EXPECT_TRUE(left == earlier || left == complete) << left.size() << " bytes";
    }
}

}  // namespace
}  // namespace e2e

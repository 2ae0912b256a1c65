// A run ended by a signal (Ctrl-C while scanning or at a question, SIGTERM,
// SIGHUP) leaves an output file of whole kept frames, in order: the first
// frames a full run keeps, nothing torn at the end. The program dies of the
// signal itself, as it would without catching it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver_support.h"

namespace e2e {
namespace {

// whole_frames_of: true when bytes are the first whole frames of full (a KISS output of the program).
bool whole_frames_of(const std::string &full, const std::string &bytes) {
    if (bytes.size() > full.size() || full.compare(0, bytes.size(), bytes) != 0) return false;
    if (bytes.empty() || bytes.size() == full.size()) return true;
    // The program writes C0 00 <frame> C0: a whole frame ends with C0 and the next begins with C0 00.
    return bytes.back() == '\xC0' && full[bytes.size()] == '\xC0' && bytes[bytes.size() - 2] != '\xC0';
}

std::string log_of(int frames) {
    std::string log;
    for (int i = 0; i < frames; ++i)
        log += kiss_frame(ax25_ui("APRS", "N" + std::to_string(i % 500), {}, std::string(60 + i % 130, static_cast<char>('a' + i % 26))));
    return log;
}

class SignalsTest : public DriverTest {};

TEST_F(SignalsTest, SignalWhileScanningLeavesWholeFrames) {
    // The log comes through a pipe: the first part, then the program waits
    // for more while the signal comes. By then several pushes have gone out.
    const std::string log = log_of(20000);
    ASSERT_GT(log.size(), 3u * 262144u);
    const std::string first = log.substr(0, log.size() * 3 / 4);
    ASSERT_EQ(run_here({"/dev/stdin", "full.kiss", "keep.flt"}, log).exit_code, 0);
    const std::string full = read_file(path("full.kiss"));
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            reset_child_signals();
            dup2(in[0], 0);
            close(in[0]);
            close(in[1]);
            if (chdir(dir.path.c_str()) != 0) _exit(127);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(CALLSIFT_BINARY, "callsift", "/dev/stdin", "out.kiss", "keep.flt", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        ASSERT_EQ(write(in[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
        // Wait until the pushes of what was sent have reached the file.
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
    }
}

TEST_F(SignalsTest, CtrlCAtAQuestionLeavesEveryFrameKeptBeforeIt) {
    // Every frame kept before the question is in the file, whole, when the
    // user presses Ctrl-C there (the terminal is given back first).
    std::string log = log_of(3000);  // 500 pairs
    ASSERT_TRUE(write_file(path("in.kiss"), log));
    ASSERT_TRUE(write_file(path("ask.flt"), "keep N[0-9] .*\nkeep N[0-9][0-9] .*\nask .* .*\n"));
    pty_session s;
    ASSERT_TRUE(s.start({"in.kiss", "out.kiss", "ask.flt"}, dir.path));
    // Each question is looked for after the answer before it: the next one may
    // arrive in the same read as that answer.
    const std::string prompt = "? [kdq] ";
    size_t at = 0;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(s.wait_for(prompt, 5000, at)) << s.screen();
        at = s.screen().find(prompt, at) + prompt.size();
        ASSERT_TRUE(s.send(i % 2 ? "d" : "k"));
        ASSERT_TRUE(s.wait_for(i % 2 ? "Discard\r\n" : "Keep\r\n", 5000, at));
    }
    ASSERT_TRUE(s.wait_for(prompt, 5000, at));
    const std::string shown_before = s.screen();
    ASSERT_TRUE(s.send("\x03"));  // Ctrl-C, as the terminal sends it
    const run_result r = s.finish(10000);
    EXPECT_EQ(r.signal, SIGINT);
    // The file holds exactly the frames a run that quits at this question keeps.
    std::string keys = "kdkdkq";
    const run_result quit = run_here({"in.kiss", "quit.kiss", "ask.flt"}, keys);
    ASSERT_EQ(quit.exit_code, 0);
    const std::string expected = read_file(path("quit.kiss"));
    EXPECT_GT(expected.size(), 0u);
    EXPECT_TRUE(read_file(path("out.kiss")) == expected) << read_file(path("out.kiss")).size() << " bytes, " << expected.size() << " expected";
}

}  // namespace
}  // namespace e2e

// The terminal on the ways out and back: Ctrl-Z at a question under a shell
// with job control, then fg, shows the question again with the terminal set
// for single keys, so the answer's echo lands behind it; an ending signal
// while the progress line is shown wipes the line before the program dies.
#include <sys/resource.h>
#include <unistd.h>

#include "driver_support.h"

namespace e2e {
namespace {

const std::string WIPE = "\r\033[K";
const std::string PAIR_QUESTION = "Keep or discard packets from N0CALL    to APRS     ? [kdq] ";

class StopTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        frames = {ax25_ui("APRS", "N0CALL", {}, "one"), ax25_ui("CQ", "W1AW", {}, "two")};
        ASSERT_TRUE(write_file(path("log.kiss"), kiss_stream(frames)));
        ASSERT_TRUE(write_file(path("ask.flt"), "else ask\n"));
    }

    // stop_and_continue: Ctrl-Z at the open question, then fg: the shell
    // reports the stop, and after fg the question comes back whole on a
    // wiped line, the terminal in key mode again.
    void stop_and_continue(const std::string &open_question) {
        size_t at = s.mark();
        ASSERT_TRUE(s.send("\x1a"));
        ASSERT_TRUE(s.wait_for("Stopped", 5000, at)) << testing::PrintToString(s.screen().substr(at));
        ASSERT_TRUE(s.wait_for("$ ", 5000, s.screen().find("Stopped", at))) << testing::PrintToString(s.screen());
        EXPECT_NE(s.attrs().c_lflag & ICANON, 0u) << "the shell has a line-mode terminal while the program is stopped";
        at = s.mark();
        ASSERT_TRUE(s.send("fg\n"));
        ASSERT_TRUE(s.wait_for(WIPE + open_question, 5000, at)) << testing::PrintToString(s.screen().substr(at));
        EXPECT_EQ(s.attrs().c_lflag & (ICANON | ECHO), 0u) << "key mode set again";
    }

    // answer: sends key at the open question (shown last) and checks that its echo follows the question directly.
    void answer(const std::string &key, const std::string &open_question, const std::string &echo) {
        const size_t at = s.mark();
        ASSERT_EQ(s.screen().compare(at - open_question.size(), open_question.size(), open_question), 0)
            << testing::PrintToString(s.screen());
        ASSERT_TRUE(s.send(key));
        ASSERT_TRUE(s.wait_for(echo, 5000, at)) << testing::PrintToString(s.screen().substr(at));
        EXPECT_EQ(s.screen().substr(at, echo.size()), echo);
    }

    std::vector<std::string> frames;
    pty_session s;
};

TEST_F(StopTest, CtrlZAndFgShowTheQuestionAgain) {
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash for job control";
    ASSERT_TRUE(s.start_shell(dir.path));
    ASSERT_TRUE(s.wait_for("$ ")) << s.screen();
    // Without a filter file: the filter file question first, then the pair question.
    ASSERT_TRUE(s.send(std::string(CALLSIFT_BINARY) + " log.kiss out.kiss\n"));
    ASSERT_TRUE(s.wait_for(QUESTION)) << s.screen();
    stop_and_continue(QUESTION);
    answer("n", QUESTION, "No\r\n");
    ASSERT_TRUE(s.wait_for(PAIR_QUESTION)) << s.screen();
    // Twice at the same question.
    stop_and_continue(PAIR_QUESTION);
    stop_and_continue(PAIR_QUESTION);
    answer("k", PAIR_QUESTION, "Keep\r\n");
    const std::string second = "Keep or discard packets from W1AW      to CQ       ? [kdq] ";
    ASSERT_TRUE(s.wait_for(second)) << s.screen();
    answer("d", second, "Discard\r\n");
    size_t at = s.mark();
    ASSERT_TRUE(s.send("echo status $?\n"));
    ASSERT_TRUE(s.wait_for("status 0", 5000, at)) << testing::PrintToString(s.screen().substr(at));
    EXPECT_TRUE(same_attrs(s.attrs(), s.initial_attrs())) << "terminal settings as before";
    ASSERT_TRUE(s.send("exit\n"));
    s.finish();
    EXPECT_EQ(hex(read_file(path("out.kiss"))), hex(kiss_stream({frames[0]})));
}

TEST_F(StopTest, CtrlZAndFgAtFilenameShowWhatWasTyped) {
    // Part of the name typed, Ctrl-Z, fg (twice): the prompt comes back with
    // the typed part, the rest is typed behind it, and the name is the whole
    // of it, edited as the terminal edits a line (a character erased, a word
    // erased) and echoed once.
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash for job control";
    ASSERT_TRUE(write_file(path("keep.flt"), "else keep\n"));
    ASSERT_TRUE(s.start_shell(dir.path));
    ASSERT_TRUE(s.wait_for("$ ")) << s.screen();
    ASSERT_TRUE(s.send(std::string(CALLSIFT_BINARY) + " log.kiss out.kiss\n"));
    ASSERT_TRUE(s.wait_for(QUESTION)) << s.screen();
    ASSERT_TRUE(s.send("y"));
    ASSERT_TRUE(s.wait_for("Yes\r\nFilename: ")) << s.screen();
    // Typed once the program reads the line (the terminal set for it), as a person types after seeing the prompt.
    for (int i = 0; i < 2000 && (s.attrs().c_lflag & ICANON) != 0; ++i) usleep(5000);
    ASSERT_EQ(s.attrs().c_lflag & ICANON, 0u) << "the line is not being read";
    const termios user = s.initial_attrs();
    ASSERT_TRUE(s.send("junk"));
    ASSERT_TRUE(s.send(std::string(1, static_cast<char>(user.c_cc[VWERASE]))));  // the word goes
    ASSERT_TRUE(s.send("kex"));
    ASSERT_TRUE(s.send(std::string(1, static_cast<char>(user.c_cc[VERASE]))));  // the x goes
    ASSERT_TRUE(s.wait_for("kex\b \b", 5000)) << testing::PrintToString(s.screen());
    stop_and_continue("Filename: ke");
    ASSERT_TRUE(s.send("ep."));
    ASSERT_TRUE(s.wait_for("ep.", 5000, s.screen().rfind("Filename: ke"))) << testing::PrintToString(s.screen());
    stop_and_continue("Filename: keep.");
    const size_t at = s.mark();
    ASSERT_TRUE(s.send("flt\n"));
    ASSERT_TRUE(s.wait_for("Taking filter specification from", 5000, at)) << testing::PrintToString(s.screen().substr(at));
    EXPECT_EQ(s.screen().substr(at, 5), "flt\r\n") << "the rest echoed once, then the line end";
    ASSERT_TRUE(s.send("echo status $?\n"));
    ASSERT_TRUE(s.wait_for("status 0", 5000, at)) << testing::PrintToString(s.screen().substr(at));
    EXPECT_TRUE(same_attrs(s.attrs(), s.initial_attrs())) << "terminal settings as before";
    ASSERT_TRUE(s.send("exit\n"));
    s.finish();
    EXPECT_EQ(hex(read_file(path("out.kiss"))), hex(kiss_stream(frames)));
}

TEST_F(StopTest, SignalWhileTheProgressLineIsShownWipesIt) {
    // A hole of zeros (no disk is used; passed over, as no FEND is in it),
    // then the frames, 8 GiB in all: the scan runs for seconds, so the signal
    // comes while the line is shown.
    const std::string tail = kiss_stream(frames);
    ASSERT_TRUE(write_file(path("big.kiss"), ""));
    ASSERT_EQ(truncate(path("big.kiss").c_str(), (8LL << 30) - static_cast<long long>(tail.size())), 0);
    {
        std::ofstream f(path("big.kiss"), std::ios::binary | std::ios::app);
        f << tail;
        ASSERT_TRUE(static_cast<bool>(f));
    }
    rlimit old_core{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &old_core), 0);
    rlimit no_core = old_core;
    no_core.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);  // SIGQUIT leaves no core file behind
    const struct {
        const char *typed;  // the key typed on the terminal, or null to send sig
        int sig;
    } cases[] = {{"\x03", SIGINT}, {"\x1c", SIGQUIT}, {nullptr, SIGINT}, {nullptr, SIGTERM}, {nullptr, SIGHUP}, {nullptr, SIGQUIT}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.typed ? "typed " : "sent ") + std::to_string(c.sig));
        pty_session p;
        ASSERT_TRUE(p.start({"big.kiss", "out.kiss", "keep.flt"}, dir.path));
        ASSERT_TRUE(p.wait_for("\r  0%  0 B of 8.0 GiB\033[K", 20000)) << testing::PrintToString(p.screen());
        if (c.typed != nullptr)
            ASSERT_TRUE(p.send(c.typed));
        else
            ASSERT_TRUE(p.signal(c.sig));
        run_result r = p.finish(20000);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, c.sig);
        // The last thing shown is the wipe (a typed key's echo, if any, comes before it).
        ASSERT_GE(r.out.size(), WIPE.size());
        EXPECT_EQ(r.out.substr(r.out.size() - WIPE.size()), WIPE) << testing::PrintToString(r.out.substr(r.out.find("Scanning")));
        EXPECT_EQ(r.out.find(" frames: "), std::string::npos) << "no summary for a run killed by a signal";
    }
    setrlimit(RLIMIT_CORE, &old_core);
}

}  // namespace
}  // namespace e2e

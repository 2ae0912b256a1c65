// The filter file question on a terminal (a pseudo-terminal): one key without
// Enter and without echo, escape sequences as one extended key, the typed name
// with echo, and the terminal's settings as they were after every way out.
#include <signal.h>

#include "driver_support.h"

namespace e2e {
namespace {

class PtyDriverTest : public DriverTest {
protected:
    // start: the program on a terminal, waiting at the filter file question.
    void start(const std::vector<std::string> &args = {"in.kiss", "out.kiss"}) {
        ASSERT_TRUE(s.start(args, dir.path));
        ASSERT_TRUE(s.wait_for(QUESTION)) << s.screen();
    }
    // expect_key_mode: the terminal is set for single keys while the question is open.
    void expect_key_mode() {
        termios t = s.attrs();
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    }
    void expect_terminal_as_before() {
        EXPECT_TRUE(same_attrs(s.attrs(), s.initial_attrs())) << "terminal settings changed";
    }
    pty_session s;
};

TEST_F(PtyDriverTest, KeyIsTakenWithoutEnterAndWithoutEcho) {
    start();
    expect_key_mode();
    ASSERT_TRUE(s.send("n"));  // no Enter
    ASSERT_TRUE(s.wait_for("Scanning input KISS file...")) << s.screen();
    run_result r = s.finish();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(QUESTION + "No\r\n"), std::string::npos) << r.out;  // no "n" echoed before No
    expect_terminal_as_before();
}

TEST_F(PtyDriverTest, EscapeSequenceGivesOneBellAndTheQuestionStaysOpen) {
    start();
    const char *keys[] = {"\x1b[A", "\x1bOP", "\x1b[15~", "\x1b[1;5C"};  // up, F1, F5, ctrl+right
    // One bell for the key, and nothing more after it.
    auto one_bell = [this](const std::string &key) {
        size_t from = s.mark();
        ASSERT_TRUE(s.send(key));
        EXPECT_TRUE(s.wait_for("\a", 5000, from)) << testing::PrintToString(key);
        EXPECT_EQ(s.screen().substr(from) + s.quiet(300), "\a") << testing::PrintToString(key);
    };
    for (const char *key : keys) {
        one_bell(key);
        expect_key_mode();
    }
    one_bell("\x1b");  // a lone ESC is an ordinary key: one bell too
    ASSERT_TRUE(s.send("Q"));
    run_result r = s.finish();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(QUESTION + "\a\a\a\a\aQuit\r\n"), std::string::npos) << r.out;
    EXPECT_FALSE(file_exists(path("out.kiss")));
    expect_terminal_as_before();
}

TEST_F(PtyDriverTest, TypedNameIsEchoedAndEditable) {
    start();
    ASSERT_TRUE(s.send("y"));
    ASSERT_TRUE(s.wait_for("Yes\r\nFilename: ")) << s.screen();
    ASSERT_TRUE(s.send("keep.flx\x7ft\r"));  // a typo erased, then Enter
    ASSERT_TRUE(s.wait_for("Scanning input KISS file...")) << s.screen();
    run_result r = s.finish();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Filename: keep.fl"), std::string::npos) << r.out;  // the terminal echoes the line
    EXPECT_NE(r.out.find("/KEEP.FLT."), std::string::npos) << r.out;
    expect_terminal_as_before();
}

TEST_F(PtyDriverTest, SignalAtTheQuestionRestoresTheTerminalAndKillsTheProgram) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        pty_session fresh;
        ASSERT_TRUE(fresh.start({"in.kiss", "out.kiss"}, dir.path));
        ASSERT_TRUE(fresh.wait_for(QUESTION)) << fresh.screen();
        EXPECT_FALSE(same_attrs(fresh.attrs(), fresh.initial_attrs()));  // single-key settings are in force
        ASSERT_TRUE(fresh.signal(sig));
        run_result r = fresh.finish();
        EXPECT_EQ(r.signal, sig);
        EXPECT_TRUE(same_attrs(fresh.attrs(), fresh.initial_attrs())) << "terminal settings changed";
        EXPECT_FALSE(file_exists(path("out.kiss")));
    }
}

TEST_F(PtyDriverTest, CtrlCTypedAtTheQuestionInterrupts) {
    start();
    ASSERT_TRUE(s.send("\x03"));
    run_result r = s.finish();
    EXPECT_EQ(r.signal, SIGINT);
    expect_terminal_as_before();
}

TEST_F(PtyDriverTest, EndOfRunRestoresAfterAbortedAndQuit) {
    // Ctrl-D at the name gives no line: Aborted, status 1.
    start();
    ASSERT_TRUE(s.send("y"));
    ASSERT_TRUE(s.wait_for("Filename: "));
    ASSERT_TRUE(s.send("\x04"));
    run_result r = s.finish();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Filename: Aborted.\r\n"), std::string::npos) << r.out;
    expect_terminal_as_before();
}

}  // namespace
}  // namespace e2e

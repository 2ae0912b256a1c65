// The program on a Windows console: keys typed into the console (as its
// input events), and Ctrl-C at a question, which gives the console its mode
// back, has the answers given so far written, and ends the program as an
// unhandled Ctrl-C does. The Ctrl-C goes to
// every process on the console; the test's own handler lets it pass by.
// These need a console: where the test has none (Wine without a terminal)
// they skip; CI runs them again on a pseudo-terminal, where Wine makes one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e/driver_support.h"

namespace e2e {
namespace {

// A console input handle the program inherits as its standard input, with
// standard output and error on pipes the test reads.
class ConsoleRun : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        conin_ = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
        DWORD mode = 0;
        if (conin_ == INVALID_HANDLE_VALUE || !GetConsoleMode(conin_, &mode)) {
            if (std::getenv("CALLSIFT_TEST_CONSOLE")) FAIL() << "a console was promised, but none can be had";
            GTEST_SKIP() << "no console can be had here";
        }
        FlushConsoleInputBuffer(conin_);
        ASSERT_TRUE(SetConsoleMode(conin_, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT));
    }
    void TearDown() override {
        if (pi_.hProcess) {
            TerminateProcess(pi_.hProcess, 255);
            CloseHandle(pi_.hProcess);
        }
        if (reader_.joinable()) reader_.join();
        if (out_read_) CloseHandle(out_read_);
        if (conin_ != INVALID_HANDLE_VALUE) CloseHandle(conin_);
    }
    // start: the program on the test's console.
    bool start(const std::vector<std::string> &args) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE out_write;
        if (!CreatePipe(&out_read_, &out_write, &inherit, 0)) return false;
        SetHandleInformation(out_read_, HANDLE_FLAG_INHERIT, 0);
        std::string command = "callsift";
        for (const auto &a : args) command += " " + quote_arg(a);
        std::vector<char> line(command.begin(), command.end());
        line.push_back('\0');
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = conin_;
        si.hStdOutput = out_write;
        si.hStdError = out_write;
        const BOOL ok = CreateProcessA(program_path().c_str(), line.data(), nullptr, nullptr, TRUE,
                                       0, nullptr, dir.path.c_str(), &si, &pi_);
        CloseHandle(out_write);
        if (!ok) return false;
        CloseHandle(pi_.hThread);
        reader_ = std::thread([this] {
            char buf[4096];
            DWORD got = 0;
            while (ReadFile(out_read_, buf, sizeof buf, &got, nullptr) && got > 0) {
                AcquireSRWLockExclusive(&lock_);
                shown_.append(buf, got);
                ReleaseSRWLockExclusive(&lock_);
            }
        });
        return true;
    }
    // wait_for: true once text has been shown (at or after from), within ms.
    bool wait_for(const std::string &text, size_t from = 0, int ms = 10000) {
        for (long long end = now_ms() + ms; now_ms() < end; Sleep(10))
            if (shown().find(text, from) != std::string::npos) return true;
        return false;
    }
    std::string shown() {
        AcquireSRWLockExclusive(&lock_);
        std::string s = shown_;
        ReleaseSRWLockExclusive(&lock_);
        return s;
    }
    // type: a key pressed and released on the console.
    void type(WORD vk, WORD scan, char ch, DWORD state = 0) {
        INPUT_RECORD rec[2] = {};
        for (int i = 0; i < 2; i++) {
            rec[i].EventType = KEY_EVENT;
            rec[i].Event.KeyEvent.bKeyDown = i == 0;
            rec[i].Event.KeyEvent.wRepeatCount = 1;
            rec[i].Event.KeyEvent.wVirtualKeyCode = vk;
            rec[i].Event.KeyEvent.wVirtualScanCode = scan;
            rec[i].Event.KeyEvent.uChar.AsciiChar = ch;
            rec[i].Event.KeyEvent.dwControlKeyState = state;
        }
        DWORD written = 0;
        WriteConsoleInputA(conin_, rec, 2, &written);
    }
    DWORD exit_code(int ms = 10000) {
        if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) return STILL_ACTIVE;
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }
    DWORD console_mode() {
        DWORD m = 0;
        GetConsoleMode(conin_, &m);
        return m;
    }
    HANDLE conin_ = INVALID_HANDLE_VALUE;
    HANDLE out_read_ = nullptr;
    PROCESS_INFORMATION pi_{};
    std::thread reader_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    std::string shown_;
};

TEST_F(ConsoleRun, FilterFileNameTypedOnTheConsole) {
    // The line is typed with the console's own editing and echo: a wrong
    // character rubbed out with Backspace, Enter at the end (CR LF to the program).
    ASSERT_TRUE(write_file(path("in.kiss"), kiss_stream({ax25_ui("APRS", "N0CALL-7", {}, "one")})));
    const DWORD before = console_mode();
    ASSERT_TRUE(start({"in.kiss", "out.kiss"}));
    ASSERT_TRUE(wait_for(QUESTION)) << shown();
    type('Y', 0x15, 'y');
    ASSERT_TRUE(wait_for("Filename: ")) << shown();
    for (char c : std::string("keep.fltx")) type(c == '.' ? VK_OEM_PERIOD : static_cast<WORD>(c - 'a' + 'A'), 0, c);
    type(VK_BACK, 0x0E, '\b');
    type(VK_RETURN, 0x1C, '\r');
    EXPECT_EQ(exit_code(), 0u) << shown();
    EXPECT_NE(shown().find("Taking filter specification from " + real(dir.path) + "\\KEEP.FLT.\n"), std::string::npos)
        << shown();
    EXPECT_EQ(console_mode(), before) << "the console's mode is given back";
    EXPECT_EQ(read_file(path("out.kiss")), kiss_stream({ax25_ui("APRS", "N0CALL-7", {}, "one")}));
}

// After a Ctrl-C Wine's console may hold back the next program's keys: the Ctrl-C tests come last.
BOOL WINAPI let_pass(DWORD event) { return event == CTRL_C_EVENT; }

TEST_F(ConsoleRun, KeysFromTheConsoleAndCtrlCAtAQuestion) {
    const std::string frames = kiss_stream({ax25_ui("APRS", "N0CALL-7", {}, "one"), ax25_ui("BEACON", "W1AW", {}, "two")});
    ASSERT_TRUE(write_file(path("in.kiss"), frames));
    const DWORD before = console_mode();
    ASSERT_TRUE(start({"in.kiss", "out.kiss"}));
    ASSERT_TRUE(wait_for(QUESTION)) << shown();
    type('N', 0x31, 'n');
    ASSERT_TRUE(wait_for("to APRS     ? [kdq] ")) << shown();
    size_t at = shown().size();
    type(VK_UP, 0x48, 0, ENHANCED_KEY);  // E0 48: one bell, the question stays
    type(VK_F1, 0x3B, 0);                // 00 3B: one bell
    type('K', 0x25, 'k');
    ASSERT_TRUE(wait_for("to BEACON   ? [kdq] ", at)) << shown();
    EXPECT_EQ(shown().substr(at, 6), "\a\aKeep") << "one bell for each extended key, the key not echoed";
    ASSERT_TRUE(SetConsoleCtrlHandler(let_pass, TRUE));
    ASSERT_EQ(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), TRUE);
    const DWORD code = exit_code();
    Sleep(200);  // the event reaches this process's handler on a thread of its own
    SetConsoleCtrlHandler(let_pass, FALSE);
    EXPECT_EQ(code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) << shown();
    EXPECT_EQ(console_mode(), before) << "the console's mode is given back";
    // The frame kept before the question is in the file, as after a q there.
    EXPECT_EQ(read_file(path("out.kiss")), kiss_stream({ax25_ui("APRS", "N0CALL-7", {}, "one")}));
}

TEST_F(ConsoleRun, CtrlCAtAQuestionWritesTheAnswersGiven) {
    const std::string frames = kiss_stream({ax25_ui("APRS", "N0CALL-7", {}, "one"), ax25_ui("BEACON", "W1AW", {}, "two")});
    ASSERT_TRUE(write_file(path("in.kiss"), frames));
    ASSERT_TRUE(write_file(path("answers.flt"), "discard OLD .*\nkeep OLDER .*\n"));  // replaced whole
    const DWORD before = console_mode();
    ASSERT_TRUE(start({"--answers", "answers.flt", "in.kiss", "out.kiss"}));
    ASSERT_TRUE(wait_for(QUESTION)) << shown();
    type('N', 0x31, 'n');
    ASSERT_TRUE(wait_for("to APRS     ? [kdq] ")) << shown();
    type('P', 0x19, 'p');
    ASSERT_TRUE(wait_for("to BEACON   ? [kdq] ")) << shown();
    ASSERT_TRUE(SetConsoleCtrlHandler(let_pass, TRUE));
    ASSERT_EQ(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), TRUE);
    const DWORD code = exit_code();
    Sleep(200);  // the event reaches this process's handler on a thread of its own
    SetConsoleCtrlHandler(let_pass, FALSE);
    EXPECT_EQ(code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) << shown();
    EXPECT_EQ(console_mode(), before) << "the console's mode is given back";
    // The answers file is a text file: CR LF line ends on Windows.
    EXPECT_EQ(read_file(path("answers.flt")),
              "; Answers given to callsift, the latest first: put them in front of the\r\n"
              "; filter file for the next run.\r\n"
              "keep N0CALL-7 .*\r\n");
    EXPECT_EQ(read_file(path("out.kiss")), kiss_stream({ax25_ui("APRS", "N0CALL-7", {}, "one")}));
}

}  // namespace
}  // namespace e2e

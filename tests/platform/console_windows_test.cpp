// Console layer, Windows form: keys and a line from standard input on a pipe
// (bytes as on POSIX, a 0 byte taking the next along), and keys from the
// console's input records as _getch gives them (00 or E0 and a second code
// as one extended key), with the console's mode given back.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"

namespace {

// Standard input reads the given bytes from a pipe (closed behind them) while the object lives.
class PipeInput {
public:
    explicit PipeInput(const std::string &bytes) {
        saved_ = GetStdHandle(STD_INPUT_HANDLE);
        HANDLE write_end = nullptr;
        ok = CreatePipe(&read_end_, &write_end, nullptr, 65536) != 0;
        if (!ok) return;
        DWORD written = 0;
        ok = WriteFile(write_end, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
             written == bytes.size();
        CloseHandle(write_end);
        SetStdHandle(STD_INPUT_HANDLE, read_end_);
    }
    ~PipeInput() {
        SetStdHandle(STD_INPUT_HANDLE, saved_);
        if (read_end_) CloseHandle(read_end_);
    }
    bool ok = false;

private:
    HANDLE saved_ = nullptr;
    HANDLE read_end_ = nullptr;
};

using key = std::pair<int, int>;  // code, extended

// keys_of: every key console_read_key gives for bytes on a pipe, up to CONSOLE_NO_KEY.
std::vector<key> keys_of(const std::string &bytes) {
    PipeInput in(bytes);
    EXPECT_TRUE(in.ok);
    std::vector<key> keys;
    for (int n = 0; n < 64; n++) {
        int extended = -1;
        const int k = console_read_key(&extended);
        if (k == CONSOLE_NO_KEY) break;
        keys.push_back({k, extended});
    }
    return keys;
}

TEST(ConsoleWindowsPipe, EveryByteIsAKeyAndZeroTakesTheNext) {
    const struct {
        const char *name;
        std::string bytes;
        std::vector<key> keys;
    } cases[] = {
        {"plain keys", "kDq", {{'k', 0}, {'D', 0}, {'q', 0}}},
        {"00 then a code is one extended key", std::string("\0Hk", 3), {{'H', 1}, {'k', 0}}},
        {"00 takes even a 00", std::string("\0\0k", 3), {{0, 1}, {'k', 0}}},
        {"a last 00 alone", std::string("k\0", 2), {{'k', 0}, {0, 1}}},
        {"E0 from a pipe is a byte like any other", "\xE0H", {{0xE0, 0}, {'H', 0}}},
        {"no escape sequences on a pipe", "\x1B[A", {{0x1B, 0}, {'[', 0}, {'A', 0}}},
        {"CR LF are two keys", "\r\n", {{'\r', 0}, {'\n', 0}}},
        {"Ctrl-Z is a key, not an end", "\x1Ay", {{0x1A, 0}, {'y', 0}}},
        {"nothing", "", {}},
    };
    for (const auto &c : cases) EXPECT_EQ(keys_of(c.bytes), c.keys) << c.name;
}

TEST(ConsoleWindowsPipe, LineThenKeysFromOneStream) {
    const struct {
        const char *name;
        std::string bytes;
        int size;
        std::string line;
        std::vector<key> after;
    } cases[] = {
        {"CR LF comes out as LF", "rules.flt\r\nk", 80, "rules.flt\n", {{'k', 0}}},
        {"LF alone", "a b\nq", 80, "a b\n", {{'q', 0}}},
        {"a lone CR stays", "a\rb\n", 80, "a\rb\n", {}},
        {"CR at the end of the input", "ab\r", 80, "ab\r", {}},
        {"no line end", "abc", 80, "abc", {}},
        {"cut at size-1: on a pipe the rest stays for later", "abcdef\n", 4, "abc", {{'d', 0}, {'e', 0}, {'f', 0}, {'\n', 0}}},
    };
    for (const auto &c : cases) {
        PipeInput in(c.bytes);
        ASSERT_TRUE(in.ok);
        std::vector<char> buf(static_cast<size_t>(c.size) + 4, '#');
        const int n = console_read_line(buf.data(), c.size);
        EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(n)), c.line) << c.name;
        EXPECT_EQ(buf[static_cast<size_t>(n)], '\0') << c.name;
        std::vector<key> after;
        for (int k = 0; k < 16; k++) {
            int extended = 0;
            const int code = console_read_key(&extended);
            if (code == CONSOLE_NO_KEY) break;
            after.push_back({code, extended});
        }
        EXPECT_EQ(after, c.after) << c.name;
    }
    PipeInput empty("");
    char buf[8];
    EXPECT_EQ(console_read_line(buf, sizeof buf), 0) << "nothing to read";
}

// A console input buffer as standard input, made for the test when the process has none.
class ConsoleInput : public ::testing::Test {
protected:
    void SetUp() override {
        conin_ = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        if (conin_ == INVALID_HANDLE_VALUE && AllocConsole())
            conin_ = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        DWORD mode = 0;
        if (conin_ == INVALID_HANDLE_VALUE || !GetConsoleMode(conin_, &mode)) {
            // Wine without a terminal has no console to give; CI runs these tests again on one and says so.
            if (std::getenv("CALLSIFT_TEST_CONSOLE")) FAIL() << "a console was promised, but none can be had";
            GTEST_SKIP() << "no console can be had here";
        }
        saved_ = GetStdHandle(STD_INPUT_HANDLE);
        SetStdHandle(STD_INPUT_HANDLE, conin_);
        FlushConsoleInputBuffer(conin_);
        // The user's mode, as a console starts: line input, echo, processed input.
        ASSERT_TRUE(SetConsoleMode(conin_, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT));
    }
    void TearDown() override {
        if (conin_ == INVALID_HANDLE_VALUE) return;
        SetStdHandle(STD_INPUT_HANDLE, saved_);
        CloseHandle(conin_);
    }
    // press: puts a key event into the console's input.
    void press(WORD vk, WORD scan, char ch, DWORD state, bool down = true, WORD repeat = 1) {
        INPUT_RECORD rec{};
        rec.EventType = KEY_EVENT;
        rec.Event.KeyEvent.bKeyDown = down;
        rec.Event.KeyEvent.wRepeatCount = repeat;
        rec.Event.KeyEvent.wVirtualKeyCode = vk;
        rec.Event.KeyEvent.wVirtualScanCode = scan;
        rec.Event.KeyEvent.uChar.AsciiChar = ch;
        rec.Event.KeyEvent.dwControlKeyState = state;
        DWORD written = 0;
        ASSERT_TRUE(WriteConsoleInputA(conin_, &rec, 1, &written));
        ASSERT_EQ(written, 1u);
    }
    DWORD mode() {
        DWORD m = 0;
        GetConsoleMode(conin_, &m);
        return m;
    }
    HANDLE conin_ = INVALID_HANDLE_VALUE;
    HANDLE saved_ = nullptr;
};

TEST_F(ConsoleInput, KeyEventsAsGetchGivesThem) {
    press('K', 0x25, 'k', 0);
    press('K', 0x25, 'k', 0, false);                          // the release makes no key
    press(VK_SHIFT, 0x2A, 0, SHIFT_PRESSED);                   // Shift alone makes none
    press(VK_F1, 0x3B, 0, 0);                                  // 00 3B
    press(VK_UP, 0x48, 0, ENHANCED_KEY);                       // E0 48
    press('X', 0x2D, 'x', LEFT_ALT_PRESSED);                   // Alt+X: 00 2D
    press('Q', 0x10, '@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED);  // AltGr+Q makes @
    press('D', 0x20, 'd', 0, true, 2);                         // held down: two keys
    press(VK_ESCAPE, 0x01, 0x1B, 0);
    const std::vector<key> expected = {{'k', 0}, {0x3B, 1}, {0x48, 1}, {0x2D, 1}, {'@', 0}, {'d', 0}, {'d', 0}, {0x1B, 0}};
    const DWORD before = mode();
    console_keys_begin();
    const DWORD during = mode();
    std::vector<key> got;
    for (size_t i = 0; i < expected.size(); i++) {
        int extended = -1;
        const int k = console_read_key(&extended);
        got.push_back({k, extended});
    }
    console_keys_end();
    EXPECT_EQ(got, expected);
    EXPECT_EQ(during & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u) << "keys without line input and echo";
    EXPECT_NE(during & ENABLE_PROCESSED_INPUT, 0u) << "Ctrl-C still interrupts";
    EXPECT_EQ(mode(), before) << "the mode is given back";
}

TEST_F(ConsoleInput, ReadKeyAloneGivesTheModeBack) {
    press(VK_F10, 0x44, 0, 0);
    const DWORD before = mode();
    int extended = 0;
    EXPECT_EQ(console_read_key(&extended), 0x44);
    EXPECT_EQ(extended, 1);
    EXPECT_EQ(mode(), before);
}

}  // namespace

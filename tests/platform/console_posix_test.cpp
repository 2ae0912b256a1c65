// Console layer with standard input on a pipe and on a pseudo-terminal:
// keys, extended keys, lines, and the terminal settings around them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"

namespace {

// Standard input reads the given bytes from a pipe (closed behind them);
// standard output goes to a temporary file so the bells can be counted.
class PipedConsole : public ::testing::Test {
protected:
    void feed(const std::string &bytes) {
        restore();
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        ASSERT_EQ(write(p[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(p[1]);
        fflush(stdout);
        saved_in = dup(0);
        saved_out = dup(1);
        dup2(p[0], 0);
        close(p[0]);
        out = tmpfile();
        ASSERT_NE(out, nullptr);
        dup2(fileno(out), 1);
    }
    std::string shown() {
        fflush(stdout);
        std::string s;
        rewind(out);
        int c;
        while ((c = fgetc(out)) != EOF) s += static_cast<char>(c);
        return s;
    }
    void restore() {
        fflush(stdout);
        if (saved_in >= 0) dup2(saved_in, 0), close(saved_in);
        if (saved_out >= 0) dup2(saved_out, 1), close(saved_out);
        if (out) fclose(out);
        saved_in = saved_out = -1;
        out = nullptr;
    }
    void TearDown() override { restore(); }
    int saved_in = -1, saved_out = -1;
    FILE *out = nullptr;
};

struct key {
    int code;
    int extended;
};

TEST_F(PipedConsole, EveryByteIsAKeyAndZeroTakesTheNextAlong) {
    struct {
        std::string input;
        std::vector<key> keys;  // then CONSOLE_NO_KEY
    } cases[] = {
        {"y", {{'y', 0}}},
        {std::string("\0H", 2), {{'H', 1}}},
        {std::string("\0y" "n", 3), {{'y', 1}, {'n', 0}}},        // the second code is swallowed
        {std::string("\0\0" "a", 3), {{0, 1}, {'a', 0}}},         // 00 00 is one extended key
        {std::string("\x1b[A", 3), {{0x1b, 0}, {'[', 0}, {'A', 0}}},  // no sequences off a terminal
        {std::string("\xff\x80\r\n", 4), {{0xff, 0}, {0x80, 0}, {'\r', 0}, {'\n', 0}}},
        {std::string("\0", 1), {{0, 1}}},                          // 00 at the end: extended, then nothing
        {"", {}},
    };
    for (const auto &c : cases) {
        feed(c.input);
        for (const key &k : c.keys) {
            int extended = -1;
            EXPECT_EQ(console_read_key(&extended), k.code) << testing::PrintToString(c.input);
            EXPECT_EQ(extended, k.extended) << testing::PrintToString(c.input);
        }
        int extended = -1;
        EXPECT_EQ(console_read_key(&extended), CONSOLE_NO_KEY);
        EXPECT_EQ(console_read_key(&extended), CONSOLE_NO_KEY);  // and stays so
    }
}

TEST_F(PipedConsole, ReadLineBehavesLikeFgets) {
    struct {
        std::string input;
        int size;
        int count;
        std::string line;
    } cases[] = {
        {"name\nrest", 500, 5, "name\n"},
        {"\n", 500, 1, "\n"},
        {"", 500, 0, ""},
        {"no newline", 500, 10, "no newline"},
        {"abcdef\n", 5, 4, "abcd"},                    // size-1 bytes at most
        {"abc\n", 5, 4, "abc\n"},                      // exactly fits with its newline
        {std::string("a\0b\n", 4), 500, 4, std::string("a\0b\n", 4)},  // a NUL is a byte like any
        {std::string(498, 'x') + "\n", 500, 499, std::string(498, 'x') + "\n"},
        {std::string(499, 'x') + "\n", 500, 499, std::string(499, 'x')},
    };
    for (const auto &c : cases) {
        feed(c.input);
        std::vector<char> buf(static_cast<size_t>(c.size) + 8, '#');
        int count = console_read_line(buf.data(), c.size);
        EXPECT_EQ(count, c.count) << testing::PrintToString(c.input);
        EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(count)), c.line);
        EXPECT_EQ(buf[static_cast<size_t>(count)], '\0');
        EXPECT_EQ(buf[static_cast<size_t>(c.size)], '#');  // nothing past the buffer
    }
}

TEST_F(PipedConsole, KeysAndLineComeFromOneStreamInOrder) {
    feed(std::string("\0;yfilter.txt\nafter", 19));
    int extended = 0;
    EXPECT_EQ(console_read_key(&extended), ';');
    EXPECT_EQ(extended, 1);
    EXPECT_EQ(console_read_key(&extended), 'y');
    char line[500];
    ASSERT_EQ(console_read_line(line, sizeof line), 11);
    EXPECT_STREQ(line, "filter.txt\n");
    ASSERT_EQ(console_read_line(line, sizeof line), 5);
    EXPECT_STREQ(line, "after");
}

TEST_F(PipedConsole, BellIsOneByteAndReachesTheFileAtOnce) {
    feed("");
    console_bell();
    console_bell();
    // Read the file through its own descriptor: the bytes must be there without a flush by us.
    char buf[8];
    ssize_t got = pread(fileno(out), buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf, got > 0 ? static_cast<size_t>(got) : 0), "\a\a");
}

TEST_F(PipedConsole, KeysBeginFlushesPendingOutput) {
    feed("q");
    fputs("prompt? ", stdout);
    console_keys_begin();
    char buf[16];
    ssize_t got = pread(fileno(out), buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf, got > 0 ? static_cast<size_t>(got) : 0), "prompt? ");
    int extended = 0;
    EXPECT_EQ(console_read_key(&extended), 'q');
    console_keys_end();
}

// Standard input is the slave side of a pseudo-terminal; the test types on the master.
class PtyConsole : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        saved_in = dup(0);
        dup2(slave, 0);
    }
    void TearDown() override {
        dup2(saved_in, 0);
        close(saved_in);
        close(slave);
        close(master);
    }
    void type(const std::string &bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    termios now() {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
    int master = -1, slave = -1, saved_in = -1;
    termios before{};
};

TEST_F(PtyConsole, EscapeSequencesAreOneExtendedKey) {
    struct {
        std::string typed;
        std::vector<key> keys;
    } cases[] = {
        {"\x1b[A" "y", {{'[', 1}, {'y', 0}}},            // cursor up
        {"\x1b[1;5A" "y", {{'[', 1}, {'y', 0}}},         // ctrl + cursor up: parameters inside
        {"\x1b[15~" "y", {{'[', 1}, {'y', 0}}},          // F5
        {"\x1bOP" "y", {{'O', 1}, {'y', 0}}},            // F1
        {"\x1b[A\x1b[B", {{'[', 1}, {'[', 1}}},          // two arrows, two keys
        {"\x1by", {{0x1b, 0}, {'y', 0}}},                 // ESC then a letter: two keys
        {"\x1b\x1b[D", {{0x1b, 0}, {'[', 1}}},            // a lone ESC before an arrow
        {"\x1b[1\ty", {{'[', 1}, {'\t', 0}, {'y', 0}}},   // a byte that cannot continue the sequence
    };
    for (const auto &c : cases) {
        console_keys_begin();
        type(c.typed);
        for (const key &k : c.keys) {
            int extended = -1;
            EXPECT_EQ(console_read_key(&extended), k.code) << testing::PrintToString(c.typed);
            EXPECT_EQ(extended, k.extended) << testing::PrintToString(c.typed);
        }
        console_keys_end();
    }
}

TEST_F(PtyConsole, LoneEscapeIsAnOrdinaryKeyAfterTheWait) {
    console_keys_begin();
    type("\x1b");
    int extended = -1;
    EXPECT_EQ(console_read_key(&extended), 0x1b);
    EXPECT_EQ(extended, 0);
    type("n");
    EXPECT_EQ(console_read_key(&extended), 'n');
    console_keys_end();
}

TEST_F(PtyConsole, KeyModeIsNonCanonicalWithoutEchoAndIsUndoneExactly) {
    console_keys_begin();
    termios during = now();
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u);  // Ctrl-C still interrupts
    type("k");
    int extended = 0;
    EXPECT_EQ(console_read_key(&extended), 'k');
    console_keys_end();
    termios after = now();
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    char shown[64];
    fcntl(master, F_SETFL, O_NONBLOCK);
    EXPECT_LE(read(master, shown, sizeof shown), 0) << "the key was echoed";

    type("d");  // a key read on its own sets and restores the terminal itself
    EXPECT_EQ(console_read_key(&extended), 'd');
    after = now();
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
}

TEST_F(PtyConsole, LineIsReadCanonicallyEvenFromARawTerminal) {
    termios raw = before;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    // Type once the line is awaited in canonical mode; the erase key then edits it.
    std::thread typist([this] {
        for (int i = 0; i < 5000; i++) {
            termios t{};
            tcgetattr(master, &t);
            if (t.c_lflag & ICANON) break;
            usleep(1000);
        }
        type("ab\x7f" "c\n");
    });
    char line[500];
    int count = console_read_line(line, sizeof line);
    typist.join();
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(line, "ac\n");
    termios after = now();
    EXPECT_EQ(memcmp(&raw, &after, sizeof raw), 0);
}

TEST_F(PtyConsole, OverlongTypedLineLeavesNothingBehind) {
    type(std::string(600, 'x') + "\n");
    char line[500];
    EXPECT_EQ(console_read_line(line, sizeof line), 499);
    // What was typed past the buffer must not reach the next reader (the shell).
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    char rest[16];
    EXPECT_LE(read(0, rest, sizeof rest), 0);
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) & ~O_NONBLOCK);
}

}  // namespace

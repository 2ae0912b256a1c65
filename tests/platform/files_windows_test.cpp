// File services and ending events, Windows form: reads and writes on the
// handle under a stream, cutting a file back, what a stream is, and which
// standard stream a name writes to; Ctrl-C noted during the scan and a
// blocked read on a pipe cut short by it.
#include <gtest/gtest.h>
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/signals.h"

namespace {

// A fresh directory that is the current directory while a test runs.
class FilesWindows : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH + 1];
        ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
        // The process id keeps runs that overlap apart. CreateDirectoryA fails on a name that
        // exists, so a test never starts in a directory with leftovers.
        dir = std::string(temp) + "callsift-files-" + std::to_string(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr)) << dir;
        ASSERT_GT(GetCurrentDirectoryA(sizeof old_cwd, old_cwd), 0u);
        ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    }
    void TearDown() override {
        // This has to come first: Windows does not remove a directory that is a process's current
        // one.
        ASSERT_TRUE(SetCurrentDirectoryA(old_cwd));
        // The list is fixed, so a test that creates another name must add it here, or the
        // directory is not empty and stays behind. DeleteFileA fails on a directory, which sends
        // "d" on to RemoveDirectoryA; names a test did not create fail both calls, and that is
        // ignored.
        for (const char *name : {"a", "b", "out", "d"})
            if (!DeleteFileA((dir + "\\" + name).c_str())) RemoveDirectoryA((dir + "\\" + name).c_str());
        RemoveDirectoryA(dir.c_str());
    }
    // Reads in binary mode so that CR LF and Ctrl-Z arrive unchanged. A file that cannot be opened
    // gives "", the same as an empty one.
    static std::string contents(const char *name) {
        std::string s;
        if (FILE *f = std::fopen(name, "rb")) {
            int c;
            while ((c = std::fgetc(f)) != EOF) s += static_cast<char>(c);
            std::fclose(f);
        }
        return s;
    }
    std::string dir;
    char old_cwd[MAX_PATH * 2];
};

TEST_F(FilesWindows, ReadWriteAndCutBack) {
    FILE *out = std::fopen("out", "wb");
    ASSERT_NE(out, nullptr);
    // The first 9 bytes are the part to keep: six of text, CR, LF and Ctrl-Z. The 100000 letters
    // after them are what the cut removes.
    const std::string bytes = std::string("C0 00 \r\n\x1A", 9) + std::string(100000, '\x41');
    EXPECT_TRUE(file_write_all(out, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()));
    EXPECT_TRUE(file_is_regular(out));
    EXPECT_TRUE(file_truncate(out, 9));  // back to where a push began
    std::fclose(out);
    EXPECT_EQ(contents("out"), bytes.substr(0, 9)) << "written as bytes, no CR LF or Ctrl-Z changed";

    FILE *in = std::fopen("out", "rb");
    ASSERT_NE(in, nullptr);
    unsigned char buf[16];
    EXPECT_EQ(file_read(in, buf, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), "C0 0");
    // Five of the 9 bytes are left, so a 16-byte request gives a short count; the end is reported
    // only by the read after it.
    EXPECT_EQ(file_read(in, buf, sizeof buf), 5);
    EXPECT_EQ(file_read(in, buf, sizeof buf), FILE_READ_END);
    std::fclose(in);
}

TEST_F(FilesWindows, WhatAStreamIs) {
    FILE *a = std::fopen("a", "wb");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(file_is_regular(a));
    std::fclose(a);
    FILE *nul = std::fopen("NUL", "wb");
    ASSERT_NE(nul, nullptr);
    EXPECT_FALSE(file_is_regular(nul));
    EXPECT_TRUE(file_truncate(nul, 0)) << "nothing to cut on a device";
    std::fclose(nul);
    ASSERT_TRUE(CreateDirectoryA("d", nullptr));
    EXPECT_EQ(open_readable("d", "rb"), nullptr) << "a directory is refused";
    EXPECT_EQ(open_readable("missing", "rb"), nullptr);
    FILE *r = open_readable("a", "rb");
    EXPECT_NE(r, nullptr);
    if (r) std::fclose(r);
}

TEST_F(FilesWindows, PipeEndsWhenItsWriterHasGone) {
    HANDLE rd, wr;
    ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 0));
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(wr, "xyz", 3, &put, nullptr));
    // With the only write end closed, the three buffered bytes can still be read and then the pipe
    // ends. Were it open, the second read would block.
    CloseHandle(wr);
    // Ownership of rd passes to the descriptor and then to the stream, so fclose closes it and
    // there is no CloseHandle for rd.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(rd), 0);
    ASSERT_GE(fd, 0);
    FILE *in = _fdopen(fd, "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_FALSE(file_is_regular(in));
    unsigned char buf[8];
    EXPECT_EQ(file_read(in, buf, sizeof buf), 3);
    EXPECT_EQ(file_read(in, buf, sizeof buf), FILE_READ_END);
    std::fclose(in);
}

TEST_F(FilesWindows, StandardStreamOfAName) {
    FILE *a = std::fopen("a", "wb");
    ASSERT_NE(a, nullptr);
    std::fclose(a);
    FILE *b = std::fopen("b", "wb");
    ASSERT_NE(b, nullptr);
    std::fclose(b);
    // The answers are collected while the handles are swapped and checked after they are restored,
    // so no failure is reported with the standard handles redirected. The returned strings must
    // therefore outlast the later calls.
    const HANDLE saved_out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE saved_err = GetStdHandle(STD_ERROR_HANDLE);
    const HANDLE file_a = CreateFileA("a", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file_a, INVALID_HANDLE_VALUE);
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    SetStdHandle(STD_OUTPUT_HANDLE, file_a);
    SetStdHandle(STD_ERROR_HANDLE, nul);
    const char *a_shown = standard_stream_of("a");
    const char *a_other = standard_stream_of(".\\A");
    const char *b_shown = standard_stream_of("b");
    const char *nul_shown = standard_stream_of("NUL");
    // The handles trade places, so the same name must now give the other stream.
    SetStdHandle(STD_OUTPUT_HANDLE, nul);
    SetStdHandle(STD_ERROR_HANDLE, file_a);
    const char *a_err = standard_stream_of("a");
    SetStdHandle(STD_OUTPUT_HANDLE, saved_out);
    SetStdHandle(STD_ERROR_HANDLE, saved_err);
    CloseHandle(file_a);
    CloseHandle(nul);
    EXPECT_STREQ(a_shown, "standard output");
    EXPECT_STREQ(a_other, "standard output") << "another spelling of the same file";
    EXPECT_EQ(b_shown, nullptr);
    EXPECT_EQ(nul_shown, nullptr) << "the null device is never named";
    EXPECT_STREQ(a_err, "standard error");
    EXPECT_EQ(standard_stream_of("missing"), nullptr);
}

// Ctrl-C needs a console to be sent on; CI runs this again on one (see .ci/run).
TEST(SignalsWindows, CtrlCIsNotedAndCutsABlockedReadShort) {
    if (!GetConsoleWindow() && !AttachConsole(ATTACH_PARENT_PROCESS)) {
        // AttachConsole also fails when the process already has a console, which may have no
        // window; opening CONIN$ tells that case from having none.
        HANDLE conin = CreateFileA("CONIN$", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (conin == INVALID_HANDLE_VALUE) {
            if (std::getenv("CALLSIFT_TEST_CONSOLE")) FAIL() << "a console was promised, but none can be had";
            GTEST_SKIP() << "no console to send a Ctrl-C on";
        }
        CloseHandle(conin);
    }
    // The ignore setting is inherited from the parent process.
    SetConsoleCtrlHandler(nullptr, FALSE);  // Ctrl-C is not ignored in this process
    HANDLE rd, wr;
    ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 0));
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(rd), 0);
    FILE *in = _fdopen(fd, "rb");
    ASSERT_NE(in, nullptr);
    // Catching must begin before the event is sent, as the default handling of Ctrl-C ends the
    // process.
    signals_catch_begin();
    EXPECT_EQ(signals_caught(), 0);
    // The read below blocks: nothing is written. The Ctrl-C comes from another thread.
    std::thread sender([] {
        // Gives the main thread time to be inside the blocked read.
        Sleep(300);
        // Group 0 sends the event to every process that shares this console, not just this one.
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    });
    unsigned char buf[8];
    const long long got = file_read(in, buf, sizeof buf);
    sender.join();
    // Windows runs console handlers on a thread of their own, so the note is polled for, for about
    // a second at most (100 times 10 ms).
    for (int i = 0; i < 100 && signals_caught() == 0; i++) Sleep(10);
    const int caught = signals_caught();
    signals_catch_end();
    EXPECT_EQ(got, FILE_READ_INTERRUPTED);
    EXPECT_EQ(caught, SIGINT);
    // The write end stays open until here so that the read cannot have returned because the pipe
    // ended.
    CloseHandle(wr);
    std::fclose(in);
}

}  // namespace

// The scan and the end of the run through pipes: frames pass through in the
// program's own framing, damaged frames are reported and skipped while the
// scan goes on, and read, write and close errors give their lines.
#include <sys/stat.h>
#include <unistd.h>

#include "driver_support.h"

namespace e2e {
namespace {

class ScanTest : public DriverTest {
protected:
    // scan: the program over this log with the keep-everything filter.
    run_result scan(const std::string &log, const std::string &output = "out.kiss") {
        EXPECT_TRUE(write_file(path("in.kiss"), log));
        return run_here({"in.kiss", output, "keep.flt"});
    }
    std::string taking() { return "Taking filter specification from " + real(dir.path) + "/KEEP.FLT.\n"; }
};

std::string all_bytes() {
    std::string s;
    for (int b = 0; b < 256; b++) s += static_cast<char>(b);
    return s;
}

TEST_F(ScanTest, FramesPassThroughInNormalizedFraming) {
    const std::string f1 = ax25_ui("APRS", "N0CALL-7", {"WIDE1-1", "WIDE2-1"}, "!4903.50N/07201.75W-PHG5130");
    const std::string f2 = ax25_ui("APZ123", "W1AW", {}, "\xC0\xDB\xC0\xDB\xDC\xDD escapes");
    const std::string f3 = ax25_frame("N0CALL", "KB1XYZ-15", {}, 0x3F);  // SABM, no info
    const std::string f4 = ax25_ui("APRS", "DB0ABC-10", {"DB0XYZ*"}, all_bytes());
    const std::string f5 = ax25_ui("BEACON", "VK2ABC-1", {}, std::string(500 - 16, 'x'));  // exactly 500
    const std::string f6 = "A";  // shorter than any header: still a frame
    ASSERT_EQ(f5.size(), 500u);
    std::string log = "noise before the first FEND";
    log += "\xC0\xC0" + std::string("\x05", 1) + kiss_escape(f1);  // repeated FENDs, command 05
    log += "\xC0" + std::string("\x10", 1) + kiss_escape(f2);       // one FEND closes and opens, port 1
    log += "\xC0\xC0\xC0" + std::string("\x00", 1) + kiss_escape(f3) + "\xC0";
    log += kiss_frame(f4, 0xDB) + kiss_frame(f5, 0xFF);
    log += std::string("\xC0\x00", 2) + f6;  // the last frame has no closing FEND
    run_result r = scan(log);
    EXPECT_EQ(after_banner(r.out), "");
    EXPECT_EQ(r.err, taking() + SCANNING);
    EXPECT_EQ(r.exit_code, 0);
    std::string written = read_file(path("out.kiss"));
    EXPECT_EQ(written, kiss_stream({f1, f2, f3, f4, f5, f6})) << hex(written.substr(0, 64));

    // The output reads back to the same frames and is written again unchanged.
    run_result again = run_here({"out.kiss", "out2.kiss", "keep.flt"});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(read_file(path("out2.kiss")), written);
}

TEST_F(ScanTest, LogWithoutFramesGivesAnEmptyOutput) {
    for (const std::string &log : {std::string(), std::string("no fend at all"), std::string("\xC0\xC0\xC0", 3),
                                   std::string("\xC0\x00\xC0\xC0\x00\xC0", 6)}) {
        ASSERT_TRUE(write_file(path("out.kiss"), "old"));
        run_result r = scan(log);
        EXPECT_EQ(r.exit_code, 0) << hex(log);
        EXPECT_EQ(after_banner(r.out), "");
        EXPECT_EQ(r.err, taking() + SCANNING);
        EXPECT_EQ(read_file(path("out.kiss")), "");
    }
}

TEST_F(ScanTest, DamagedFramesAreReportedWithTheirOffsetsAndTheScanGoesOn) {
    const std::string a = ax25_ui("APRS", "N0CALL", {}, "first");
    const std::string b = ax25_ui("APRS", "N0CALL-1", {"WIDE2-2"}, "after a bad escape");
    const std::string c = ax25_ui("APRS", "N0CALL-2", {}, "after a long frame");
    const std::string d = ax25_ui("APRS", "N0CALL-3", {}, "last good one");

    std::string log = kiss_frame(a);
    long long bad1 = static_cast<long long>(log.size()) + 2 + 5;  // FEND, command, 5 bytes, then FESC
    log += std::string("\xC0\x00", 2) + "12345\xDB" "A67890\xC0";
    log += kiss_frame(b);
    long long long1 = static_cast<long long>(log.size()) + 1;  // the command byte
    log += kiss_frame(std::string(501, 'L'));
    log += kiss_frame(c);
    log += kiss_frame(std::string(300, '\xC0'));  // 600 bytes escaped, 300 de-escaped: not too long
    long long long3 = static_cast<long long>(log.size()) + 1;
    log += kiss_frame(std::string(251, '\xDB') + std::string(250, '\xC0'));  // 501 de-escaped
    log += kiss_frame(d);
    long long bad2 = static_cast<long long>(log.size()) + 3;
    log += std::string("\xC0\x00Z\xDB", 4);  // FESC, then the end of the input

    run_result r = scan(log);
    EXPECT_EQ(r.err, taking() + SCANNING +
                         "Bad escape at offset " + std::to_string(bad1) + "; frame skipped.\n" +
                         "Frame at offset " + std::to_string(long1) + " is longer than 500 bytes; frame skipped.\n" +
                         "Frame at offset " + std::to_string(long3) + " is longer than 500 bytes; frame skipped.\n" +
                         "Bad escape at offset " + std::to_string(bad2) + "; frame skipped.\n");
    EXPECT_EQ(after_banner(r.out), "");
    EXPECT_EQ(r.exit_code, 0);  // a skipped frame does not change the status
    EXPECT_EQ(read_file(path("out.kiss")), kiss_stream({a, b, c, std::string(300, '\xC0'), d}));
}

TEST_F(ScanTest, DirectoryAsInputCannotBeOpened) {
    // Every read of it would fail: it is refused before the output is emptied.
    ASSERT_EQ(mkdir(path("logs.d").c_str(), 0700), 0);
    run_result r = run_here({"logs.d", "out.kiss", "keep.flt"});
    EXPECT_EQ(after_banner(r.out), "");
    EXPECT_EQ(r.err, "Can't open file logs.d.\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(file_exists(path("out.kiss")));
}

TEST_F(ScanTest, FailingCloseOfAFullDevice) {
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // A small log stays in the output buffer until the close, which then fails.
    run_result r = scan(kiss_stream({ax25_ui("APRS", "N0CALL-7", {}, "short")}), "/dev/full");
    EXPECT_EQ(after_banner(r.out), "Error closing output file.\n");
    EXPECT_EQ(r.err, taking() + SCANNING);
    EXPECT_EQ(r.exit_code, 1);
}

TEST_F(ScanTest, FailingWriteStopsTheScanWhenAFullBufferGoesOut) {
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Every frame is a new pair, so each one processed brings a question: the
    // questions count the frames that were handed on. Each frame is written as
    // 100 bytes; the 8096-byte buffer goes out (and fails) while the frame that
    // overflows it is written, and no frame is processed after that.
    std::vector<std::string> frames;
    for (int i = 0; i < 400; i++) {
        frames.push_back(ax25_ui("APRS", "S" + std::to_string(i), {}, std::string(100 - 3 - 16, 'i')));
        ASSERT_EQ(kiss_frame(frames.back()).size(), 100u);
    }
    ASSERT_TRUE(write_file(path("in.kiss"), kiss_stream(frames)));
    run_result r = run_here({"in.kiss", "/dev/full"}, "n" + std::string(400, 'k'));
    size_t questions = 0;
    for (size_t at = r.out.find("Keep or discard"); at != std::string::npos; at = r.out.find("Keep or discard", at + 1))
        questions++;
    EXPECT_GE(questions, 8096u / 100u);
    EXPECT_LE(questions, 8096u / 100u + 2u);
    std::string end = "Keep\nError writing output file.\n";
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_NE(r.out.find(end), std::string::npos) << r.out.substr(r.out.size() - 200);
    EXPECT_EQ(r.out.find("Error reading input file."), std::string::npos);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, SCANNING);
}

TEST_F(ScanTest, EndOfRunLinesComeInOrder) {
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // A large log to a full device: the write error shows during the scan, and the
    // close, which tries the rest of the buffer, fails as well.
    std::vector<std::string> frames(200, ax25_ui("APRS", "N0CALL-9", {"WIDE1-1"}, std::string(80, 'p')));
    run_result r = scan(kiss_stream(frames), "/dev/full");
    std::string shown = after_banner(r.out);
    EXPECT_EQ(shown.compare(0, 27, "Error writing output file.\n"), 0) << shown;
    EXPECT_TRUE(shown == "Error writing output file.\n" ||
                shown == "Error writing output file.\nError closing output file.\n") << shown;
    EXPECT_EQ(r.exit_code, 1);
}

}  // namespace
}  // namespace e2e

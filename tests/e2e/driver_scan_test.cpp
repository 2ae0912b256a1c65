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
    std::string taking() { return "Taking filter specification from " + real(dir.path) + DIR_SEP + "KEEP.FLT.\n"; }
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
    const std::string f5 = ax25_ui("BEACON", "VK2ABC-1", {}, std::string(2121 - 16, 'x'));  // exactly the longest
    const std::string f6 = ax25_frame("N0CALL", "A", {}, 0x53);  // DISC: the shortest frame
    ASSERT_EQ(f5.size(), 2121u);
    ASSERT_EQ(f6.size(), 15u);
    std::string log = "noise before the first FEND";
    log += "\xC0\xC0" + std::string("\x50", 1) + kiss_escape(f1);  // repeated FENDs, port 5
    log += "\xC0" + std::string("\x10", 1) + kiss_escape(f2);       // one FEND closes and opens, port 1
    log += "\xC0\xC0\xC0" + std::string("\x00", 1) + kiss_escape(f3) + "\xC0";
    log += kiss_frame(f4, 0xA0) + kiss_frame(f5, 0xF0);
    log += std::string("\xC0\x00", 2) + f6;  // the last frame has no closing FEND
    run_result r = scan(log);
    EXPECT_EQ(after_banner(r.out), "");
    EXPECT_EQ(r.err, taking() + SCANNING);
    EXPECT_EQ(r.exit_code, 0);
    std::string written = read_file(path("out.kiss"));
    // Each in the program's framing, with the command byte (the port) it came with.
    const std::string expected = kiss_frame(f1, 0x50) + kiss_frame(f2, 0x10) + kiss_frame(f3) + kiss_frame(f4, 0xA0) +
                                 kiss_frame(f5, 0xF0) + kiss_frame(f6);
    EXPECT_EQ(written, expected) << hex(written.substr(0, 64));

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
    log += kiss_frame(std::string(2122, 'L'));
    log += kiss_frame(c);
    const std::string escaped(1060, '\xC0');  // 2120 bytes escaped, 1060 de-escaped: not too long
    log += kiss_frame(escaped);
    long long long3 = static_cast<long long>(log.size()) + 1;
    log += kiss_frame(std::string(1061, '\xDB') + std::string(1061, '\xC0'));  // 2122 de-escaped
    long long chatter = static_cast<long long>(log.size()) + 1;
    log += "\xC0\r\ncmd:";  // a TNC's prompt between frames: 0D taken for the command byte, 5 bytes
    long long command = static_cast<long long>(log.size()) + 1;
    log += kiss_frame(std::string(20, 'H'), 0x06);  // a TNC's set-hardware command
    log += kiss_frame(d);
    long long bad2 = static_cast<long long>(log.size()) + 3;
    log += std::string("\xC0\x00Z\xDB", 4);  // FESC, then the end of the input

    run_result r = scan(log);
    EXPECT_EQ(r.err, taking() + SCANNING +
                         "Bad escape at offset " + std::to_string(bad1) + "; frame skipped.\n" +
                         "Frame at offset " + std::to_string(long1) + " is longer than 2121 bytes; frame skipped.\n" +
                         "Frame at offset " + std::to_string(long3) + " is longer than 2121 bytes; frame skipped.\n" +
                         "Frame at offset " + std::to_string(chatter) + " is too short for an AX.25 frame; frame skipped.\n" +
                         "Frame at offset " + std::to_string(command) + " is not a data frame (KISS command 06); frame skipped.\n" +
                         "Bad escape at offset " + std::to_string(bad2) + "; frame skipped.\n");
    EXPECT_EQ(after_banner(r.out), "");
    EXPECT_EQ(r.exit_code, 0);  // a skipped frame does not change the status
    EXPECT_EQ(read_file(path("out.kiss")), kiss_stream({a, b, c, escaped, d}));
}

TEST_F(ScanTest, DirectoryAsInputCannotBeOpened) {
    // Every read of it would fail: it is refused before the output is emptied.
    ASSERT_TRUE(make_dir(path("logs.d")));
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

TEST_F(ScanTest, FailingWriteIsSeenBeforeTheNextQuestion) {
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Every frame is a new pair, so each one brings a question. Before a
    // question the frames kept so far are written: the first question finds
    // nothing to write, the second finds the first frame, whose write fails,
    // and the scan stops there without asking.
    std::vector<std::string> frames;
    for (int i = 0; i < 400; i++) frames.push_back(ax25_ui("APRS", "S" + std::to_string(i), {}, std::string(81, 'i')));
    ASSERT_TRUE(write_file(path("in.kiss"), kiss_stream(frames)));
    run_result r = run_here({"in.kiss", "/dev/full"}, "n" + std::string(400, 'k'));
    size_t questions = 0;
    for (size_t at = r.out.find("Keep or discard"); at != std::string::npos; at = r.out.find("Keep or discard", at + 1))
        questions++;
    EXPECT_EQ(questions, 1u) << r.out;
    EXPECT_EQ(after_banner(r.out), "Would you like to use a filter file? [ynq] No\n"
                                   "Keep or discard packets from S0        to APRS     ? [kdq] Keep\n"
                                   "Error writing output file.\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, SCANNING);
}

TEST_F(ScanTest, EndOfRunLinesComeInOrder) {
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // A log larger than the output's buffer (1 MiB) to a full device: the
    // write error shows during the scan and nothing more is tried; a small
    // one stays held until the close, which then fails.
    const std::string frame = ax25_ui("APRS", "N0CALL-9", {"WIDE1-1"}, std::string(80, 'p'));
    run_result big = scan(kiss_stream(std::vector<std::string>(40000, frame)), "/dev/full");
    EXPECT_EQ(after_banner(big.out), "Error writing output file.\n");
    EXPECT_EQ(big.exit_code, 1);
    run_result small = scan(kiss_stream(std::vector<std::string>(200, frame)), "/dev/full");
    EXPECT_EQ(after_banner(small.out), "Error closing output file.\n");
    EXPECT_EQ(small.exit_code, 1);
}

}  // namespace
}  // namespace e2e

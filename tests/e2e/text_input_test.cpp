// Monitor text as the program's input: UI frames written as text and read
// back are the same frames byte for byte; the sample log written as text and
// read back is filtered as the log is under every example filter; times of
// the prefixes are the records' times in a pcap; bad lines are reported with
// their numbers and passed over.
#include "driver_support.h"

namespace e2e {
namespace {

const std::string EXAMPLES = std::string(CALLSIFT_SOURCE_DIR) + "/examples/";

// ui_frame: a UI frame as a monitor line says it: the destination with its
// command bit, the source without, the digipeaters up to and with the
// repeated-th (1-based; 0 for none) with the has-been-repeated bit.
std::string ui_frame(const std::string &to, const std::string &from, const std::vector<std::string> &path, int repeated,
                     const std::string &info) {
    std::string f = ax25_address(to, false, 0xE0) + ax25_address(from, path.empty(), 0x60);
    for (std::size_t i = 0; i < path.size(); ++i)
        f += ax25_address(path[i], i + 1 == path.size(), static_cast<unsigned char>(static_cast<int>(i) < repeated ? 0xE0 : 0x60));
    return f + std::string("\x03\xF0", 2) + info;
}

class TextInputTest : public DriverTest {};

TEST_F(TextInputTest, UiFramesWrittenAsTextReadBackByteForByte) {
    // SSIDs 0 to 15, paths of 0 to 8 digipeaters starred at every place, and
    // every byte value in the information fields ('<' never before "0x").
    const std::vector<std::string> digis = {"WIDE1-1", "WIDE2-2", "K1ABC-15", "RELAY", "N0CALL-9", "DB0KOC", "W1AW-3", "G3IRC"};
    std::vector<std::string> frames;
    for (int i = 0; i < 160; ++i) {
        std::string info;
        for (int k = 0; k < i % 40; ++k) info += static_cast<char>((i * 37 + k) & 0xFF);
        const std::size_t hops = static_cast<std::size_t>(i % 9);
        const std::vector<std::string> path(digis.begin(), digis.begin() + static_cast<long>(hops));
        frames.push_back(ui_frame("AP" + std::to_string(i % 100) + "-" + std::to_string(i % 16),
                                  "N" + std::to_string(i % 10) + "CALL-" + std::to_string((i / 3) % 16), path,
                                  static_cast<int>(hops > 0 ? i % (hops + 1) : 0), info));
    }
    const std::string log = kiss_stream(frames);
    ASSERT_TRUE(write_file(path("ui.kiss"), log));
    ASSERT_EQ(run_here({"ui.kiss", "ui.txt", "keep.flt"}).exit_code, 0);
    const std::string text = read_file(path("ui.txt"));
    ASSERT_NE(text.find("<0x"), std::string::npos) << "escapes written";
    ASSERT_NE(text.find("*,"), std::string::npos) << "stars written";
    const run_result back = run_here({"ui.txt", "back.kiss", "keep.flt"});
    EXPECT_EQ(back.exit_code, 0);
    EXPECT_EQ(back.err.substr(back.err.find('\n') + 1), SCANNING) << "no line reported";
    EXPECT_EQ(hex(read_file(path("back.kiss"))), hex(log));
    // Into a capture too: the same frames again.
    ASSERT_EQ(run_here({"ui.txt", "back.pcap", "keep.flt"}).exit_code, 0);
    ASSERT_EQ(run_here({"back.pcap", "again.kiss", "keep.flt"}).exit_code, 0);
    EXPECT_TRUE(read_file(path("again.kiss")) == log);
}

TEST_F(TextInputTest, TheSampleAsTextIsFilteredAsTheSampleLog) {
    ASSERT_EQ(run_here({EXAMPLES + "sample.kiss", "sample.txt", "keep.flt"}).exit_code, 0);
    for (const char *filter : {"keep-all.filter", "one-station.filter", "no-beacons.filter", "info-only.filter"}) {
        const run_result from_log = run_here({"--format", "text", EXAMPLES + "sample.kiss", "log.out", EXAMPLES + filter});
        const run_result from_text = run_here({"--format", "text", "sample.txt", "text.out", EXAMPLES + filter});
        EXPECT_EQ(from_text.exit_code, from_log.exit_code) << filter;
        EXPECT_EQ(from_text.out, from_log.out) << filter;
        EXPECT_EQ(from_text.err, from_log.err) << filter;
        const std::string kept = read_file(path("log.out"));
        EXPECT_FALSE(kept.empty()) << filter;
        EXPECT_TRUE(read_file(path("text.out")) == kept) << filter;
    }
}

TEST_F(TextInputTest, TimesOfThePrefixesAreTheRecordTimes) {
    ASSERT_TRUE(write_file(path("timed.txt"),
                           "2016-11-16 01:04:19.662 W8VFR-8 R W8VFR-3>APRX28:one\n"
                           "[0 12:34:56] N0CALL>APRS:two\n"
                           "N0CALL>APRS:three\n"
                           "2024-01-01T00:00:00.100Z N0CALL>APRS:four\n"));
    ASSERT_EQ(run_here({"timed.txt", "timed.pcap", "keep.flt"}).exit_code, 0);
    const std::string pcap = read_file(path("timed.pcap"));
    // The records' seconds and microseconds, little-endian, one after another.
    const auto le32 = [](unsigned v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    const struct {
        unsigned seconds, micro;
    } stamps[] = {{1479258259u, 662000u}, {45296u, 0u}, {0u, 0u}, {1704067200u, 100000u}};
    std::size_t at = 24;
    for (const auto &st : stamps) {
        ASSERT_LE(at + 16, pcap.size());
        EXPECT_EQ(hex(pcap.substr(at, 8)), hex(le32(st.seconds) + le32(st.micro)));
        const unsigned char *len = reinterpret_cast<const unsigned char *>(pcap.data() + at + 8);
        at += 16 + (len[0] | len[1] << 8);
    }
    EXPECT_EQ(at, pcap.size());
}

TEST_F(TextInputTest, TheTimeOptionsAndTheHeardListTakeTheTimesOfTheLines) {
    ASSERT_TRUE(write_file(path("timed.txt"),
                           "2024-01-01T00:00:00.100Z [1] N0CALL-7>APRS,WIDE1-1*:one\n"
                           "2024-01-01T01:00:00.000Z [1] N0CALL-7>CQ:two\n"
                           "2024-01-01 02:00:00 W1AW>APRS:three\n"));
    const run_result since = run_here({"--since", "2024-01-01T00:30", "--format", "text", "timed.txt", "out.txt", "keep.flt"});
    EXPECT_EQ(since.exit_code, 0) << since.err;
    EXPECT_EQ(read_file(path("out.txt")), "N0CALL-7>CQ:two\nW1AW>APRS:three\n");
    const run_result heard = run_here({"--heard", "--csv", "timed.txt"});
    EXPECT_EQ(heard.exit_code, 0) << heard.err;
    EXPECT_NE(heard.out.find("N0CALL-7,1,2,2024-01-01T00:00:00.100Z,2024-01-01T01:00:00.000Z,direct,2\n"), std::string::npos) << heard.out;
    EXPECT_NE(heard.out.find("W1AW,0,1,2024-01-01T02:00:00.000Z,2024-01-01T02:00:00.000Z,direct,1\n"), std::string::npos) << heard.out;
}

TEST_F(TextInputTest, BadLinesAreReportedWithTheirNumbersAndPassedOver) {
    ASSERT_TRUE(write_file(path("bad.txt"),
                           "N0CALL>APRS:fine\n"
                           "no arrow here\n"
                           "N0CALL>APRS\n"
                           "N0CALL-16>APRS:x\n"
                           "A>B,D1,D2,D3,D4,D5,D6,D7,D8,D9:x\n" +
                               std::string("A>B:") + std::string(70000, 'x') + "\n" +
                               "A>B:" + std::string(2200, 'y') + "\n"
                               "W1AW>CQ:also fine\n"));
    const run_result r = run_here({"--format", "text", "bad.txt", "out.txt", "keep.flt"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), SCANNING +
                                                       "Line 2 has no SOURCE>DESTINATION; line skipped.\n"
                                                       "Line 3 has no \":\" behind its path; line skipped.\n"
                                                       "Line 4 has \"N0CALL-16\", which is no callsign an AX.25 address field can hold; line skipped.\n"
                                                       "Line 5 has more than 8 digipeaters; line skipped.\n"
                                                       "Line 6 is longer than 65536 bytes; line skipped.\n"
                                                       "Line 7 makes a frame longer than 2121 bytes; line skipped.\n");
    EXPECT_EQ(read_file(path("out.txt")), "N0CALL>APRS:fine\nW1AW>CQ:also fine\n");
}

TEST_F(TextInputTest, ALargeTextLogIsListedAsOneReaderListsIt) {
    // Large enough to be read in parts were it a KISS log: text is read as text all the same.
    std::string text;
    for (int i = 0; text.size() < (9u << 20); ++i)
        text += "N" + std::to_string(i % 7) + "CALL-" + std::to_string(i % 3) + ">APRS,WIDE1-1:line " + std::to_string(i) + "\n";
    ASSERT_TRUE(write_file(path("large.txt"), text));
    const run_result one = run_here({"--threads", "1", "--heard", "--csv", "large.txt"});
    const run_result any = run_here({"--heard", "--csv", "large.txt"});
    EXPECT_EQ(one.exit_code, 0) << one.err;
    EXPECT_NE(one.out.find("N1CALL-1,0,"), std::string::npos) << one.out;
    EXPECT_EQ(any.exit_code, 0) << any.err;
    EXPECT_EQ(any.out, one.out);
    EXPECT_EQ(any.err, one.err);
}

}  // namespace
}  // namespace e2e

// The longest frame taken, through the program: by default the longest AX.25
// frame (2121 bytes: a 2048-byte information field behind eight digipeaters,
// two control bytes and the PID), one byte more skipped with the report that
// names the limit; --max-frame N from 15 to 8192, at both ends of its range,
// for KISS logs and captures and for the heard list; values outside the range
// refused before anything is opened.
#include "driver_support.h"

namespace e2e {
namespace {

// frame_of: an AX.25 frame of exactly n bytes (n >= 73): an I frame of modulo
// 128 through eight digipeaters, its information field filling the rest.
std::string frame_of(std::size_t n, const std::string &from = "N0CALL-7") {
    const std::vector<std::string> path = {"WIDE1-1", "WIDE2-2", "RELAY", "N1DIG-3", "N2DIG-4", "N3DIG-5", "N4DIG", "N5DIG-15"};
    const std::string head = ax25_frame("APRS", from, path, 0x00, std::string("\x02\xF0", 2));
    return head + std::string(n - head.size(), 'i');
}

// pcap_with: a little-endian microsecond pcap of link type 3 with these frames, unstamped.
std::string pcap_with(const std::vector<std::string> &frames) {
    std::string p("\xD4\xC3\xB2\xA1\x02\x00\x04\x00", 8);
    p += std::string(8, '\0') + std::string("\xFF\xFF\x00\x00\x03\x00\x00\x00", 8);
    for (const std::string &f : frames) {
        std::string head(16, '\0');
        for (int i = 0; i < 4; ++i) head[8 + i] = head[12 + i] = static_cast<char>(f.size() >> (8 * i));
        p += head + f;
    }
    return p;
}

std::string too_long(long long offset, int limit) {
    return "Frame at offset " + std::to_string(offset) + " is longer than " + std::to_string(limit) + " bytes; frame skipped.\n";
}

TEST_F(DriverTest, LongestFrameTakenIsTheLimit) {
    ASSERT_EQ(frame_of(2121).size(), 2121u);
    ASSERT_EQ(frame_of(73).size(), 73u);  // the information field is empty
    const std::string shortest = ax25_frame("APRS", "N0CALL", {}, 0x53);  // DISC: 15 bytes
    ASSERT_EQ(shortest.size(), 15u);
    const struct {
        std::vector<std::string> options;
        int limit;
    } limits[] = {
        {{}, 2121},                        // the default: the longest AX.25 frame
        {{"--max-frame", "2121"}, 2121},
        {{"--max-frame", "15"}, 15},       // the lower end: the shortest frame
        {{"--max-frame=8192"}, 8192},      // the upper end
        {{"--max-frame", "500"}, 500},     // the limit of older programs
    };
    for (const auto &l : limits) {
        SCOPED_TRACE("limit " + std::to_string(l.limit));
        // Frames of the limit and one byte over, around a 2048-byte information field and the shortest frame.
        std::vector<std::string> frames = {shortest, frame_of(2121, "N1CALL")};
        if (l.limit >= 73) frames.push_back(frame_of(static_cast<std::size_t>(l.limit), "N2CALL"));
        frames.push_back(frame_of(static_cast<std::size_t>(l.limit) < 73 ? 74 : static_cast<std::size_t>(l.limit) + 1, "N3CALL"));
        frames.push_back(frame_of(8193, "N4CALL"));
        std::string log, expected_err, pcap_err, kept;
        long long record = 24;
        for (const std::string &f : frames) {
            if (static_cast<int>(f.size()) <= l.limit) {
                kept += kiss_frame(f);
            } else {
                expected_err += too_long(static_cast<long long>(log.size()) + 1, l.limit);
                pcap_err += too_long(record, l.limit);
            }
            log += kiss_frame(f);
            record += 16 + static_cast<long long>(f.size());
        }
        ASSERT_TRUE(write_file(path("in.kiss"), log));
        ASSERT_TRUE(write_file(path("in.pcap"), pcap_with(frames)));
        for (const bool capture : {false, true}) {
            SCOPED_TRACE(capture ? "pcap" : "KISS");
            std::vector<std::string> args = l.options;
            for (const char *a : {capture ? "in.pcap" : "in.kiss", "out.kiss", "keep.flt"}) args.push_back(a);
            const run_result r = run_here(args);
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), SCANNING + (capture ? pcap_err : expected_err));
            EXPECT_TRUE(read_file(path("out.kiss")) == kept) << hex(read_file(path("out.kiss")).substr(0, 40));
        }
        // The heard list reads the frames as the scan does.
        std::vector<std::string> heard = l.options;
        heard.push_back("--heard");
        heard.push_back("in.kiss");
        const run_result h = run_here(heard);
        EXPECT_EQ(h.exit_code, 0);
        EXPECT_EQ(after_banner(h.err), SCANNING + expected_err);
    }
}

TEST_F(DriverTest, MaxFrameOutsideItsRangeIsRefused) {
    for (const char *value : {"14", "8193", "0", "-5", "", "2121x", "two", "99999999999999999999"}) {
        SCOPED_TRACE(value);
        const std::set<std::string> before = entries(dir.path);
        const run_result r = run_here({"--max-frame", value, "in.kiss", "out.kiss", "keep.flt"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(after_banner(r.out), "");
        EXPECT_EQ(r.err, std::string("Bad --max-frame \"") + value +
                             "\": give the longest frame in bytes, a whole number from 15 to 8192.\n");
        EXPECT_EQ(entries(dir.path), before);  // nothing made or emptied
    }
    // Given after the file names it is an option in the wrong place, as any option is.
    const std::set<std::string> before = entries(dir.path);
    const run_result late = run_here({"in.kiss", "out.kiss", "keep.flt", "--max-frame", "100"});
    EXPECT_NE(late.out.find("Usage:"), std::string::npos);
    EXPECT_EQ(late.exit_code, 1);
    EXPECT_EQ(entries(dir.path), before);
}

}  // namespace
}  // namespace e2e

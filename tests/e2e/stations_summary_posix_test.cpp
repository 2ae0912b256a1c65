// The summary line on a terminal counts the duplicates and the frames outside
// the time range among the discarded, only when those options are on.
#include "driver_support.h"

namespace e2e {
namespace {

// Gives the low 32 bits of v as four bytes, least significant first, whatever the host's byte
// order: 65535 becomes FF FF 00 00.
std::string le32(unsigned v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

TEST(StationsSummary, DuplicatesAndRangeCountedInTheSummaryLine) {
    temp_dir dir;
    // The second frame comes 5 s after the first, inside the 30 s window; the last is stamped
    // exactly 86400 s after the first, at midnight, so --since 2024-01-02 keeps it alone.
    const std::vector<std::pair<std::string, unsigned>> frames = {
        {ax25_ui("APRS", "N0CALL", {}, "same"), 1704067200},
        {ax25_ui("APRS", "N0CALL", {"WIDE1-1"}, "same"), 1704067205},   // a duplicate
        {ax25_ui("APRS", "W1AW", {}, "other"), 1704067210},
        {ax25_ui("APRS", "W1AW", {}, "late"), 1704153600},              // 2024-01-02: outside --until
    };
    // The explicit length 4 is needed because the literal holds zero bytes: without it the string
    // would stop after \x02 and shift the rest of the header.
    std::string pcap = le32(0xA1B2C3D4) + std::string("\x02\x00\x04\x00", 4) + le32(0) + le32(0) + le32(65535) + le32(3);
    // Captured and original length are equal, so no record counts as truncated.
    for (const auto &f : frames)
        pcap += le32(f.second) + le32(0) + le32(static_cast<unsigned>(f.first.size())) + le32(static_cast<unsigned>(f.first.size())) + f.first;
    ASSERT_TRUE(write_file(dir.file("in.pcap"), pcap));
    ASSERT_TRUE(write_file(dir.file("keep.flt"), "else keep\n"));
    // In the first case one duplicate and one late frame leave 4 - 2 = 2 kept.
    const struct {
        std::vector<std::string> args;
        std::string summary;
    } cases[] = {
        {{"--dupes", "30", "--until", "2024-01-01", "in.pcap", "out.txt", "keep.flt"},
         "4 frames: 2 kept, 2 discarded (1 duplicate, 1 out of range), 0 skipped, 0 questions\r\n"},
        {{"--dupes", "30", "in.pcap", "out.txt", "keep.flt"}, "4 frames: 3 kept, 1 discarded (1 duplicate), 0 skipped, 0 questions\r\n"},
        {{"--since", "2024-01-02", "in.pcap", "out.txt", "keep.flt"},
         "4 frames: 1 kept, 3 discarded (3 out of range), 0 skipped, 0 questions\r\n"},
        {{"in.pcap", "out.txt", "keep.flt"}, "4 frames: 4 kept, 0 discarded, 0 skipped, 0 questions\r\n"},
    };
    for (const auto &c : cases) {
        pty_session s;
        ASSERT_TRUE(s.start(c.args, dir.path));
        const run_result r = s.finish(60000);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        const size_t at = r.out.find("frames: ");
        ASSERT_NE(at, std::string::npos) << r.out;
        // With no newline before the match, rfind gives npos and adding 1 wraps to 0, the start of
        // the output. The substring runs to the end, so anything printed after the summary fails
        // the comparison too.
        EXPECT_EQ(r.out.substr(r.out.rfind("\n", at) + 1), c.summary) << testing::PrintToString(c.args);
    }
}

}  // namespace
}  // namespace e2e

// The pcap writer: its exact bytes, and what it writes reads back through the
// reader frame for frame and stamp for stamp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/capture_support.h"

namespace {

TEST(CaptureWriter, HeaderBytes) {
    unsigned char out[CAPTURE_PCAP_HEADER_BYTES + 1];
    // A guard byte behind the header: if it changes, more than the 24 bytes were written.
    out[CAPTURE_PCAP_HEADER_BYTES] = 0xEE;
    capture_pcap_header(out);
    EXPECT_EQ(byte_string(out, out + CAPTURE_PCAP_HEADER_BYTES),
              hex_bytes("D4 C3 B2 A1 02 00 04 00 00*8 FF FF 00 00 03 00 00 00"));
    EXPECT_EQ(out[CAPTURE_PCAP_HEADER_BYTES], 0xEE);
    EXPECT_EQ(capture_detect(out, CAPTURE_PCAP_HEADER_BYTES), INPUT_PCAP);
}

TEST(CaptureWriter, RecordBytesTable) {
    const struct {
        const char *frame;
        // Seconds are signed 64-bit here but unsigned 32-bit in the file, so the writer holds them
        // between 0 and 4294967295. The microseconds stay as they are: -5 s with 7 gives 0 s and
        // 7. With the last member false both are written as 0.
        capture_stamp stamp;
        const char *record;
    } cases[] = {
        {"41 42 43", {1704067200, 100000, true}, "80 00 92 65 A0 86 01 00 03 00 00 00 03 00 00 00 41 42 43"},
        {"41", {1704067200, 100000, false}, "00*8 01 00 00 00 01 00 00 00 41"},                 // no stamp: 0
        {"41", {-5, 7, true}, "00 00 00 00 07 00 00 00 01 00 00 00 01 00 00 00 41"},             // before 1970: 0 s
        {"41", {0x100000000LL, 999999, true}, "FF FF FF FF 3F 42 0F 00 01 00 00 00 01 00 00 00 41"},  // past 2^32-1 s
        {"", {1, 1, true}, "01 00 00 00 01 00 00 00 00*8"},
    };
    for (const auto &c : cases) {
        const byte_string frame = hex_bytes(c.frame);
        std::vector<unsigned char> out(CAPTURE_PCAP_RECORD_HEADER_BYTES + frame.size() + 1, 0xEE);
        const std::size_t n = capture_pcap_record(out.data(), frame.data(), frame.size(), c.stamp);
        // The count takes in the header and the frame, so records can be appended one after the
        // other by it.
        EXPECT_EQ(n, 16 + frame.size()) << c.frame;
        EXPECT_EQ(byte_string(out.data(), out.data() + n), hex_bytes(c.record)) << c.frame;
        EXPECT_EQ(out[n], 0xEE) << c.frame;
    }
}

// Frames written by the writer, read by the reader: the same bytes and stamps.
TEST(CaptureWriter, RoundTripThroughTheReader) {
    std::vector<byte_string> frames;
    // From 256 on a length needs its second byte, and 500 is the longest frame read_capture takes
    // without bounds.
    for (int n : {1, 2, 15, 16, 17, 100, 255, 256, 499, 500}) {
        byte_string f(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) f[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 7 + n);
        frames.push_back(f);
    }
    frames.push_back(hex_bytes("C0 DB C0 DB DC DD"));  // KISS specials mean nothing here
    byte_string file(CAPTURE_PCAP_HEADER_BYTES);
    capture_pcap_header(file.data());
    std::vector<std::string> expected;
    std::int64_t seconds = 1704067200;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The largest i is 10, and 10 * 99991 = 999910 is still under a second, so the stamps grow
        // in both parts.
        const capture_stamp stamp = {seconds + static_cast<std::int64_t>(i), static_cast<std::uint32_t>(i * 99991 % 1000000), true};
        unsigned char record[CAPTURE_PCAP_RECORD_MAX];
        const std::size_t n = capture_pcap_record(record, frames[i].data(), frames[i].size(), stamp);
        ASSERT_LE(n, CAPTURE_PCAP_RECORD_MAX);
        file.insert(file.end(), record, record + n);
        expected.push_back(capture_test::frame_event(frames[i].data(), static_cast<int>(frames[i].size()), stamp));
    }
    EXPECT_EQ(capture_test::read_capture(file), expected);
    // Five bytes are fewer than the 16 of a record header, so even the shortest record is spread
    // over several blocks.
    EXPECT_EQ(capture_test::read_capture(file, {5}), expected);
}

}  // namespace

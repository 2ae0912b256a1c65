// The KISS port kept: a kept frame is written to a KISS output with the
// command byte it came with (its port in the high nibble), from a KISS log
// read as a file (in slices, on a machine with the processors for them) or
// from a pipe, and from a capture of link type 202 (its KISS byte); a frame
// of a capture of link type 3, which has none, gets 00.
#include "driver_support.h"

namespace e2e {
namespace {

// le32: four bytes little-endian.
std::string le32(unsigned v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// pcap_records: a little-endian microsecond pcap of link type link with these records.
std::string pcap_records(const std::vector<std::string> &records, unsigned link) {
    std::string out = le32(0xA1B2C3D4) + std::string("\x02\x00\x04\x00", 4) + le32(0) + le32(0) + le32(65535) + le32(link);
    for (const std::string &r : records) out += le32(0) + le32(0) + le32(static_cast<unsigned>(r.size())) + le32(static_cast<unsigned>(r.size())) + r;
    return out;
}

// pcapng_records: a little-endian pcapng file, one interface of link type link, enhanced packet blocks of these records.
std::string pcapng_records(const std::vector<std::string> &records, unsigned link) {
    const auto block = [](unsigned type, std::string body) {
        while (body.size() % 4 != 0) body += '\0';
        const unsigned total = static_cast<unsigned>(body.size() + 12);
        return le32(type) + le32(total) + body + le32(total);
    };
    std::string out = block(0x0A0D0D0A, le32(0x1A2B3C4D) + std::string("\x01\x00\x00\x00", 4) + std::string(8, '\xFF'));
    out += block(1, std::string{static_cast<char>(link), static_cast<char>(link >> 8), 0, 0} + le32(0));
    for (const std::string &r : records)
        out += block(6, le32(0) + le32(0) + le32(0) + le32(static_cast<unsigned>(r.size())) + le32(static_cast<unsigned>(r.size())) + r);
    return out;
}

class PortsTest : public DriverTest {};

TEST_F(PortsTest, TwoPortLogKeepsEachFramesCommandByte) {
    // 40 frames heard on port 0 and 40 on port 1 (command bytes 00 and 10),
    // in turns; enough of them, and long enough, that the lanes take slices.
    std::string log, kept_all, kept_n1;
    for (int i = 0; i < 80; ++i) {
        const unsigned char command = i % 2 ? 0x10 : 0x00;
        const std::string from = (i % 4 < 2 ? "N1" : "W2") + std::string("AB-") + std::to_string(1 + i % 3);
        const std::string f = ax25_ui("APRS", from, {"WIDE1-1"}, std::string(1500 + i, static_cast<char>('a' + i % 26)));
        log += kiss_frame(f, command);
        kept_all += kiss_frame(f, command);
        if (from.compare(0, 2, "N1") == 0) kept_n1 += kiss_frame(f, command);
    }
    ASSERT_TRUE(write_file(path("two-port.kiss"), log));
    ASSERT_TRUE(write_file(path("n1.flt"), "keep N1.* .*\nelse discard\n"));
    const struct {
        const char *filter;
        const std::string &kept;
    } cases[] = {{"keep.flt", kept_all}, {"n1.flt", kept_n1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter);
        const run_result from_file = run_here({"two-port.kiss", "out.kiss", c.filter});
        EXPECT_EQ(from_file.exit_code, 0);
        EXPECT_TRUE(read_file(path("out.kiss")) == c.kept) << "from the file";
        const run_result piped = run_here({"-", "out.kiss", c.filter}, log);
        EXPECT_EQ(piped.exit_code, 0) << piped.err;
        EXPECT_TRUE(read_file(path("out.kiss")) == c.kept) << "from a pipe";
    }
    // Read back, the output gives the same frames on the same ports.
    ASSERT_EQ(run_here({"two-port.kiss", "out.kiss", "keep.flt"}).exit_code, 0);
    ASSERT_EQ(run_here({"out.kiss", "again.kiss", "keep.flt"}).exit_code, 0);
    EXPECT_TRUE(read_file(path("again.kiss")) == log);
}

TEST_F(PortsTest, CapturesGiveTheirKissByteOrNone) {
    const std::vector<std::string> frames = {ax25_ui("APRS", "N0CALL", {}, "port 0"), ax25_ui("APRS", "N0CALL-1", {}, "port 1"),
                                             ax25_ui("CQ", "W1AW", {"WIDE2-2"}, "port 2 \xC0\xDB"),
                                             ax25_frame("N0CALL", "W1AW", {}, 0x3F)};
    const unsigned char commands[] = {0x00, 0x10, 0x20, 0xF0};
    std::vector<std::string> bare, with_byte;
    std::string kiss_kept, bare_kept;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        bare.push_back(frames[i]);
        with_byte.push_back(std::string(1, static_cast<char>(commands[i])) + frames[i]);
        kiss_kept += kiss_frame(frames[i], commands[i]);
        bare_kept += kiss_frame(frames[i]);
    }
    const struct {
        const char *name;
        std::string file;
        const std::string &kept;
    } cases[] = {
        {"pcap of link type 202", pcap_records(with_byte, 202), kiss_kept},
        {"pcapng of link type 202", pcapng_records(with_byte, 202), kiss_kept},
        {"pcap of link type 3", pcap_records(bare, 3), bare_kept},
        {"pcapng of link type 3", pcapng_records(bare, 3), bare_kept},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_file(path("in.cap"), c.file));
        const run_result r = run_here({"in.cap", "out.kiss", "keep.flt"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), SCANNING);
        EXPECT_EQ(hex(read_file(path("out.kiss"))), hex(c.kept));
    }
}

}  // namespace
}  // namespace e2e

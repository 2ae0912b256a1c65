// The capture reader: format detection, pcap and pcapng files in both byte
// orders and all stamp resolutions, a table of damaged files with the report
// and frames each gives, and the same results whatever the block sizes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capture/capture_support.h"

namespace {

using capture_test::big;
using capture_test::file_bytes;
using capture_test::little;
using capture_test::problem_event;
using capture_test::read_capture;
using events = std::vector<std::string>;

// A UI frame N0CALL-7 > APRS, PID F0, "ABC"; a second, shorter frame; a frame
// of exactly 500 and one of 501 bytes.
const byte_string F1 = hex_bytes("82 A0 A4 A6 40 40 60 9C 60 86 82 98 98 6F 03 F0 41 42 43");
// Two bytes are below the 15 of a real frame, so the tests that expect F2 back read with a lower
// bound under that; with PROGRAM_BOUNDS it would be reported as too short.
const byte_string F2 = hex_bytes("41 42");
// In hex_bytes a byte followed by *n stands for n copies. Lengths 500 and 501 lie on either side
// of the longest frame read_capture takes when it is given no bounds.
const byte_string F500 = hex_bytes("41*500");
const byte_string F501 = hex_bytes("41*501");
const std::string E1 = "frame 82 A0 A4 A6 40 40 60 9C 60 86 82 98 98 6F 03 F0 41 42 43";
const std::string E2 = "frame 41 42";

// KISS keeps the port in the high four bits of this byte and the command in the low four, so 0x00
// is a data frame on port 0 and 0x10 one on port 1. The byte counts in the record length: F2
// becomes 3 bytes.
byte_string with_kiss_byte(const byte_string &frame, unsigned char command = 0x00) {
    byte_string b{command};
    b.insert(b.end(), frame.begin(), frame.end());
    return b;
}

std::string at(const std::string &frame_event, const char *stamp) { return frame_event + " @" + stamp; }

// INPUT_KISS is the fallback: what shows neither a pcap magic nor a complete pcapng start is taken
// for it, even an empty input. Four bytes settle pcap, while pcapng needs the block type and also
// the byte-order mark in bytes 8 to 11.
TEST(CaptureDetect, Table) {
    const struct {
        const char *bytes;
        capture_input expected;
    } cases[] = {
        {"D4 C3 B2 A1 02 00 04 00 00 00 00 00", INPUT_PCAP},    // little-endian, microseconds
        {"A1 B2 C3 D4 00 02 00 04 00 00 00 00", INPUT_PCAP},    // big-endian
        {"4D 3C B2 A1 02 00 04 00", INPUT_PCAP},                // little-endian, nanoseconds
        {"A1 B2 3C 4D", INPUT_PCAP},                            // big-endian, nanoseconds: the magic alone will do
        {"0A 0D 0D 0A 1C 00 00 00 4D 3C 2B 1A", INPUT_PCAPNG},  // little-endian section header
        {"0A 0D 0D 0A 00 00 00 1C 1A 2B 3C 4D", INPUT_PCAPNG},  // big-endian
        {"0A 0D 0D 0A 1C 00 00 00 4D 3C 2B 1B", INPUT_KISS},    // no byte-order mark
        {"0A 0D 0D 0A 1C 00 00 00 4D 3C 2B", INPUT_KISS},       // too short to show it
        {"C0 00 82 A0 A4 A6 40 40 60 C0", INPUT_KISS},
        {"34 CD B2 A1 02 00 04 00", INPUT_KISS},                // another magic
        {"D4 C3 B2", INPUT_KISS},
        {"", INPUT_KISS},
    };
    for (const auto &c : cases) {
        const byte_string b = hex_bytes(c.bytes);
        EXPECT_EQ(capture_detect(b.data(), b.size()), c.expected) << c.bytes;
    }
    // A pcap header of another link type is still a pcap file: the reader reports it.
    const byte_string ethernet = little().pcap_header(1).bytes;
    EXPECT_EQ(capture_detect(ethernet.data(), ethernet.size()), INPUT_PCAP);
    // Only the bytes given are looked at.
    const byte_string section = little().section().bytes;
    // The buffer holds the whole section header, but with a size of 11 the byte-order mark lacks
    // its last byte. A detector that read past the size given would answer INPUT_PCAPNG here.
    EXPECT_EQ(capture_detect(section.data(), 11), INPUT_KISS);
    EXPECT_EQ(capture_detect(section.data(), CAPTURE_DETECT_BYTES), INPUT_PCAPNG);
}

// The four files hold the same instants to the microsecond, so one expected list serves them.
// Nanoseconds are cut down rather than rounded: 123456789 gives .123456, not .123457.
TEST(CaptureReader, PcapByteOrdersAndResolutions) {
    for (const bool big_endian : {false, true}) {
        for (const bool nano : {false, true}) {
            file_bytes f{big_endian, {}};
            f.pcap_header(CAPTURE_LINK_AX25, nano);
            f.pcap_record(F1, 1700000000, nano ? 123456789 : 123456);
            // 4000000000 is above 2^31 - 1, so seconds read as signed would fail here. Rounding
            // 999999999 ns would show too, as a carry into the next second.
            f.pcap_record(F2, 4000000000u, nano ? 999999999 : 999999);
            f.pcap_record(F500, 5, 0);
            const events expected = {at(E1, "1700000000.123456"), at(E2, "4000000000.999999"),
                                     at("frame 41*500", "5.000000")};
            EXPECT_EQ(read_capture(f.bytes), expected) << "big-endian " << big_endian << ", nanoseconds " << nano;
        }
    }
}

TEST(CaptureReader, PcapMicrosecondsPastASecondCarryOver) {
    file_bytes f = little();
    f.pcap_header().pcap_record(F2, 10, 2500000);
    EXPECT_EQ(read_capture(f.bytes), (events{at(E2, "12.500000")}));
}

// The command byte comes off first, and length and emptiness are judged on what remains. A record
// holding just 00 is therefore as empty as one of no bytes and leaves no event.
TEST(CaptureReader, PcapKissLinkTypeDropsTheCommandByte) {
    for (const bool big_endian : {false, true}) {
        file_bytes f{big_endian, {}};
        f.pcap_header(CAPTURE_LINK_AX25_KISS);
        f.pcap_record(with_kiss_byte(F1), 7, 8);
        f.pcap_record(with_kiss_byte(F2, 0x10), 9, 10);  // port 1: dropped from the frame all the same, kept as its command byte
        f.pcap_record(with_kiss_byte(F500));               // 501 bytes with the command byte: a frame of 500
        f.pcap_record(hex_bytes(""));                      // empty records are passed over silently
        f.pcap_record(hex_bytes("00"));
        f.pcap_record(with_kiss_byte(F2));
        const events expected = {at(E1, "7.000008"), at(E2 + " (10)", "9.000010"), at("frame 41*500", "0.000000"),
                                 at(E2, "0.000000")};
        EXPECT_EQ(read_capture(f.bytes), expected);
    }
}

TEST(CaptureReader, PcapEmptyRecordOfLinkType3IsPassedOver) {
    file_bytes f = little();
    f.pcap_header().pcap_record(hex_bytes("")).pcap_record(F2);
    EXPECT_EQ(read_capture(f.bytes), (events{at(E2, "0.000000")}));
    EXPECT_EQ(read_capture(little().pcap_header().bytes), events{});  // no record at all: no frame, no report
}

// Each case is one section, one interface and one packet, so a failure points at a single
// conversion. Units finer than a microsecond are cut off, and coarser ones are filled with zeros:
// 123 ms give .123000.
TEST(CaptureReader, PcapngByteOrdersAndResolutions) {
    // Each interface's resolution turns the same instant, 1700000000.123456789 s, into units.
    const struct {
        // With 0x80 set the low seven bits are a power of two, otherwise the value is a power of
        // ten: 6 means 10^-6 s and 0x80 | 20 means 2^-20 s.
        int resolution;          // if_tsresol, -1 for none (microseconds)
        // The stamp uses all 64 bits, unsigned. At 2^-63 s the value 2^63 + 2^62 is 1.5 times the
        // units in a second, so 1.5 s; taken as signed it would be negative.
        std::uint64_t units;     // the stamp in those units
        // At resolution 21 a second is 10^21 units, more than 64 bits can hold, so a stamp there
        // is under one second: 5000000000000000 units are 5 microseconds.
        const char *expected;    // seconds.microseconds
    } cases[] = {
        {-1, 1700000000123456ULL, "1700000000.123456"},
        {6, 1700000000123456ULL, "1700000000.123456"},
        {9, 1700000000123456789ULL, "1700000000.123456"},
        {3, 1700000000123ULL, "1700000000.123000"},
        {0, 1700000000ULL, "1700000000.000000"},
        {0x80 | 20, (1700000000ULL << 20) | (1ULL << 19), "1700000000.500000"},  // 2^-20 s: half a second
        {0x80 | 0, 1700000000ULL, "1700000000.000000"},                          // 2^0: seconds
        {0x80 | 32, (1700000000ULL << 32) | 0x40000000ULL, "1700000000.250000"},
        {0x80 | 63, (1ULL << 63) | (1ULL << 62), "1.500000"},
        {19, 10000000000000000000ULL, "1.000000"},                               // 10^-19 s, the finest that fits
        {21, 5000000000000000ULL, "0.000005"},                                    // finer: under a second
    };
    for (const bool big_endian : {false, true}) {
        for (const auto &c : cases) {
            file_bytes f{big_endian, {}};
            f.section().interface(CAPTURE_LINK_AX25, c.resolution).enhanced(0, c.units, F1);
            EXPECT_EQ(read_capture(f.bytes), (events{at(E1, c.expected)}))
                << "big-endian " << big_endian << ", if_tsresol " << c.resolution;
        }
    }
}

TEST(CaptureReader, PcapngTimeOffsetIsAdded) {
    file_bytes f = little();
    f.section().interface(CAPTURE_LINK_AX25, -1, 3600, true).enhanced(0, 1500000, F2);
    // A new section numbers its interfaces from 0 again. The offset is signed: 1000 s less 100 s
    // gives 900.
    f.section().interface(CAPTURE_LINK_AX25, 0, -100, true).enhanced(0, 1000, F2);
    EXPECT_EQ(read_capture(f.bytes), (events{at(E2, "3601.500000"), at(E2, "900.000000")}));
}

TEST(CaptureReader, PcapngSectionsInterfacesAndOtherBlocks) {
    file_bytes f = little();
    f.section();
    // It still takes number 0. Interfaces that are not AX.25 have to be counted, or the packets of
    // later ones would be matched to the wrong link type.
    f.interface(1);                                 // Ethernet: its packets are passed over
    f.interface(CAPTURE_LINK_AX25);                 // interface 1
    f.interface(CAPTURE_LINK_AX25_KISS, 9);         // interface 2, nanoseconds
    f.enhanced(0, 5, hex_bytes("FF*60"));
    f.enhanced(1, 2000000, F1, hex_bytes("01 00 04 00 61 62 63 64 00 00 00 00"));  // a comment option
    f.block(5, hex_bytes("00 00 00 00 00 00 00 00"));  // interface statistics: passed over
    f.block(0x0BAD, hex_bytes("11*100001"));           // an unknown block longer than any held: passed over
    f.enhanced(2, 3000000001ULL, with_kiss_byte(F2));
    f.enhanced(2, 0, hex_bytes("00"));                 // empty once the KISS byte is dropped
    // A second section in the other byte order starts a new interface list.
    file_bytes g = big();
    // Number 0 was Ethernet in the first section and is AX.25 here. With the old list still in
    // force both packets would be dropped.
    g.section().interface(CAPTURE_LINK_AX25).simple(2, F2).enhanced(0, 1, F1);
    f.raw(g.bytes);
    const events expected = {at(E1, "2.000000"), at(E2, "3.000000"), at(E2, "-"), at(E1, "0.000001")};
    EXPECT_EQ(read_capture(f.bytes), expected);
}

TEST(CaptureReader, PcapngSimplePacketBlocksTakeInterfaceZero) {
    for (const bool big_endian : {false, true}) {
        file_bytes f{big_endian, {}};
        // The first argument is the packet's original length with the KISS byte counted: 3 for F2,
        // 20 for F1. This block type has no stamp, hence the "-".
        f.section().interface(CAPTURE_LINK_AX25_KISS).simple(3, with_kiss_byte(F2)).simple(20, with_kiss_byte(F1));
        f.simple(1, hex_bytes("00"));  // empty frame: passed over
        EXPECT_EQ(read_capture(f.bytes), (events{at(E2, "-"), at(E1, "-")}));
        // On an interface of another link type they are passed over.
        file_bytes g{big_endian, {}};
        // A simple packet cannot name an interface, so it belongs to number 0, here of link type
        // 1, although an AX.25 interface follows. The enhanced packet names number 1 and is given.
        g.section().interface(1).interface(CAPTURE_LINK_AX25).simple(2, F2).enhanced(1, 0, F2);
        EXPECT_EQ(read_capture(g.bytes), (events{at(E2, "0.000000")}));
    }
}

// One damaged file: how it is made, and what the reader gives for it.
struct damaged {
    const char *name;
    std::function<byte_string()> make;
    // Frames and reports in file order. After a problem that is passed over come the frames behind
    // it; one that ends the scan is the last entry.
    events expected;
};

// A record is 16 bytes plus its data, from which the offsets in the table follow: after F1 the
// next one is at 24 + 35 = 59. The snap length is the limit the header states for a record, and 0
// states none.
byte_string pcap_with(const std::function<void(file_bytes &)> &records, std::uint32_t snap = 65535) {
    file_bytes f = little();
    f.pcap_header(CAPTURE_LINK_AX25, false, snap);
    records(f);
    return f.bytes;
}

// pcapng_with: a section (28 bytes) and an AX.25 interface (20 bytes), so the next block is at offset 48, then blocks.
byte_string pcapng_with(const std::function<void(file_bytes &)> &blocks) {
    // Offsets add up from 48: the next block is at 48 + 36 = 84 after a packet of F2 and at 48 +
    // 52 = 100 after one of F1.
    file_bytes f = little();
    f.section().interface(CAPTURE_LINK_AX25);
    blocks(f);
    return f.bytes;
}

// Takes n bytes off the end. n must not be more than the size, since the unsigned subtraction
// would wrap round to a huge length.
byte_string cut(byte_string b, std::size_t n) {
    b.resize(b.size() - n);
    return b;
}

// set32: the little-endian 32-bit field at offset in b changed to v.
byte_string set32(byte_string b, std::size_t offset, std::uint32_t v) {
    // Lowest byte first, so 50 is written as 32 00 00 00. The order is fixed, which suits files
    // made with little(), and all four bytes must lie inside b.
    for (int i = 0; i < 4; ++i) b[offset + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    return b;
}

// Stamp 0 is what pcap_record writes when no time is passed. These strings are built from E1 and
// E2 and must stay below them, as globals of one file are initialised in order of definition.
const std::string G1 = at(E1, "0.000000"), G2 = at(E2, "0.000000");

const std::vector<damaged> &damaged_files() {
    // Built on the first call, when the tests run and G1 and G2 are ready. Three tests share the
    // table, so a new case is also read in small blocks and checked for events after the end of
    // its scan. The offset in a report is that of the record or block at fault, not of the byte
    // where reading stopped: a packet cut in its closing length is still reported at 48.
    static const std::vector<damaged> table = {
        // pcap: the file header is 24 bytes, so the first record is at 24; F1's record is 35 bytes.
        {"pcap header cut", [] { return cut(little().pcap_header().bytes, 14); },
         {problem_event(CAPTURE_CUT_HEADER, 0)}},
        {"pcap magic cut", [] { return hex_bytes("D4 C3 B2"); }, {problem_event(CAPTURE_CUT_HEADER, 0)}},
        {"empty file", [] { return hex_bytes(""); }, {problem_event(CAPTURE_CUT_HEADER, 0)}},
        {"not a capture", [] { return hex_bytes("C0 00 41 C0"); }, {problem_event(CAPTURE_NOT_CAPTURE, 0)}},
        {"pcap of Ethernet",
         [] { return little().pcap_header(1).pcap_record(F1).bytes; }, {problem_event(CAPTURE_NOT_AX25, 0)}},
        {"pcap of AX.25 with FCS bits",
         [] { return little().pcap_header(0x10000000 | 3).pcap_record(F1).bytes; },
         {problem_event(CAPTURE_NOT_AX25, 0)}},
        {"pcap record header cut",
         [] { return cut(pcap_with([](file_bytes &f) { f.pcap_record(F1).pcap_record(F2); }), 8); },
         {G1, problem_event(CAPTURE_CUT_RECORD, 59)}},
        {"pcap record data cut",
         [] { return cut(pcap_with([](file_bytes &f) { f.pcap_record(F1); }), 1); },
         {problem_event(CAPTURE_CUT_RECORD, 24)}},
        {"pcap record over 65535 bytes ends the scan",
         [] { return pcap_with([](file_bytes &f) { f.pcap_record_lengths(65536, 65536, F1).pcap_record(F2); }); },
         {problem_event(CAPTURE_RECORD_TOO_BIG, 24)}},
        {"pcap record of 65535 bytes is too long a frame",
         [] { return pcap_with([](file_bytes &f) { f.pcap_record(hex_bytes("41*65535")).pcap_record(F2); }); },
         {problem_event(CAPTURE_TOO_LONG, 24), G2}},
        {"pcap record over the snap length",
         [] { return pcap_with([](file_bytes &f) { f.pcap_record(F1).pcap_record(F2); }, 10); },
         {problem_event(CAPTURE_OVER_SNAPLEN, 24), G2}},
        {"pcap snap length 0 states no limit",
         [] { return pcap_with([](file_bytes &f) { f.pcap_record(F1).pcap_record(F2); }, 0); }, {G1, G2}},
        {"pcap record longer than its packet",
         [] { return pcap_with([](file_bytes &f) { f.pcap_record_lengths(19, 18, F1).pcap_record(F2); }); },
         {problem_event(CAPTURE_OVER_ORIGINAL, 24), G2}},
        {"pcap record holding part of its packet",
         [] { return pcap_with([](file_bytes &f) { f.pcap_record_lengths(19, 30, F1).pcap_record(F2); }); },
         {problem_event(CAPTURE_PART_PACKET, 24), G2}},
        {"pcap frame of 501 bytes",
         [] { return pcap_with([](file_bytes &f) { f.pcap_record(F2).pcap_record(F501).pcap_record(F2); }); },
         {G2, problem_event(CAPTURE_TOO_LONG, 42), G2}},
        {"pcap frame too long and cut: reported once, as cut",
         [] { return cut(pcap_with([](file_bytes &f) { f.pcap_record(F501); }), 100); },
         {problem_event(CAPTURE_CUT_RECORD, 24)}},
        {"pcap 202 record of 502 bytes",
         [] {
             file_bytes f = little();
             return f.pcap_header(CAPTURE_LINK_AX25_KISS).pcap_record(with_kiss_byte(F501)).pcap_record(with_kiss_byte(F2)).bytes;
         },
         {problem_event(CAPTURE_TOO_LONG, 24), G2}},

        // pcapng: the section header is at 0, the interface at 28, the first packet block at 48;
        // an enhanced packet block of F1 is 52 bytes, of F2 36 bytes.
        {"pcapng of Ethernet only",
         [] { return little().section().interface(1).enhanced(0, 0, F1).bytes; }, {problem_event(CAPTURE_NOT_AX25, 0)}},
        {"pcapng of a section alone", [] { return little().section().bytes; }, {problem_event(CAPTURE_NOT_AX25, 0)}},
        {"pcapng byte-order mark wrong",
         [] { return set32(little().section().interface(3).enhanced(0, 0, F1).bytes, 8, 0x11223344); },
         {problem_event(CAPTURE_BAD_BYTE_ORDER, 0)}},
        {"pcapng section header cut",
         [] { return cut(little().section().bytes, 20); }, {problem_event(CAPTURE_CUT_BLOCK, 0)}},
        {"pcapng section header cut inside its byte-order mark",
         [] { return cut(little().section().bytes, 18); }, {problem_event(CAPTURE_CUT_BLOCK, 0)}},
        {"pcapng block length not a multiple of 4",
         [] { return set32(pcapng_with([](file_bytes &f) { f.enhanced(0, 0, F1).enhanced(0, 0, F2); }), 52, 50); },
         {problem_event(CAPTURE_BAD_BLOCK_LENGTH, 48)}},
        {"pcapng block length under 12",
         [] { return pcapng_with([](file_bytes &f) { f.u32(0x0BAD).u32(8).enhanced(0, 0, F2); }); },
         {problem_event(CAPTURE_BAD_BLOCK_LENGTH, 48)}},
        {"pcapng enhanced packet block under its least size",
         [] { return pcapng_with([](file_bytes &f) { f.block(6, hex_bytes("00*16")).enhanced(0, 0, F2); }); },
         {problem_event(CAPTURE_BAD_BLOCK_LENGTH, 48)}},
        {"pcapng section header under its least size",
         [] { return little().block(0x0A0D0D0A, hex_bytes("4D 3C 2B 1A")).bytes; },
         {problem_event(CAPTURE_BAD_BLOCK_LENGTH, 0)}},
        {"pcapng closing length differs: the frame is not given",
         [] { return set32(pcapng_with([](file_bytes &f) { f.enhanced(0, 0, F1).enhanced(0, 0, F2); }), 96, 48); },
         {problem_event(CAPTURE_BAD_BLOCK_LENGTH, 48)}},
        {"pcapng closing length of a passed-over block differs",
         [] { return set32(pcapng_with([](file_bytes &f) { f.block(0x0BAD, hex_bytes("00*8")).enhanced(0, 0, F2); }), 64, 0); },
         {problem_event(CAPTURE_BAD_BLOCK_LENGTH, 48)}},
        {"pcapng closing length of an interface differs",
         [] { return set32(pcapng_with([](file_bytes &f) { f.enhanced(0, 0, F2); }), 44, 24); },
         {problem_event(CAPTURE_BAD_BLOCK_LENGTH, 28)}},
        {"pcapng block cut in its header",
         [] { return pcapng_with([](file_bytes &f) { f.enhanced(0, 0, F2).u32(6).u16(0); }); },
         {G2, problem_event(CAPTURE_CUT_BLOCK, 84)}},
        {"pcapng block cut in its data",
         [] { return cut(pcapng_with([](file_bytes &f) { f.enhanced(0, 0, F2).enhanced(0, 0, F1); }), 30); },
         {G2, problem_event(CAPTURE_CUT_BLOCK, 84)}},
        {"pcapng block cut in its closing length",
         [] { return cut(pcapng_with([](file_bytes &f) { f.enhanced(0, 0, F1); }), 2); },
         {problem_event(CAPTURE_CUT_BLOCK, 48)}},
        {"pcapng block longer than the file",
         [] { return set32(pcapng_with([](file_bytes &f) { f.block(0x0BAD, hex_bytes("00*8")); }), 52, 1000); },
         {problem_event(CAPTURE_CUT_BLOCK, 48)}},
        {"pcapng interface block cut",
         [] { return cut(little().section().interface(3, 9).bytes, 4); }, {problem_event(CAPTURE_CUT_BLOCK, 28)}},
        {"pcapng packet longer than its block",
         [] { return pcapng_with([](file_bytes &f) { f.enhanced_lengths(0, 0, 40, 40, F1).enhanced(0, 0, F2); }); },
         {problem_event(CAPTURE_PACKET_OVER_BLOCK, 48), G2}},
        {"pcapng packet over 65535 bytes on an AX.25 interface ends the scan",
         [] { return pcapng_with([](file_bytes &f) { f.enhanced(0, 0, hex_bytes("41*65536")).enhanced(0, 0, F2); }); },
         {problem_event(CAPTURE_BLOCK_TOO_BIG, 48)}},
        {"pcapng packet over 65535 bytes on another interface is passed over",
         [] {
             // The packet is not wanted on interface 0, so its size does not matter and the scan
             // goes on to F2. On an AX.25 interface a packet of this size ends it.
             return little().section().interface(1).interface(3).enhanced(0, 0, hex_bytes("FF*70000")).enhanced(1, 0, F2).bytes;
         },
         {G2}},
        {"pcapng packet of 501 bytes",
         [] { return pcapng_with([](file_bytes &f) { f.enhanced(0, 0, F501).enhanced(0, 0, F2); }); },
         {problem_event(CAPTURE_TOO_LONG, 48), G2}},
        {"pcapng block longer than its packet",
         [] { return pcapng_with([](file_bytes &f) { f.enhanced_lengths(0, 0, 19, 10, F1).enhanced(0, 0, F2); }); },
         {problem_event(CAPTURE_BLOCK_OVER_ORIGINAL, 48), G2}},
        {"pcapng block holding part of its packet",
         [] { return pcapng_with([](file_bytes &f) { f.enhanced_lengths(0, 0, 19, 100, F1).enhanced(0, 0, F2); }); },
         {problem_event(CAPTURE_PART_BLOCK_PACKET, 48), G2}},
        {"pcapng packet on an interface not described",
         [] { return pcapng_with([](file_bytes &f) { f.enhanced(1, 0, F1).enhanced(0, 0, F2); }); },
         {problem_event(CAPTURE_UNKNOWN_INTERFACE, 48), G2}},
        {"pcapng simple packet without an interface",
         [] { return little().section().simple(2, F2).interface(3).simple(2, F2).bytes; },
         {problem_event(CAPTURE_UNKNOWN_INTERFACE, 28), at(E2, "-")}},
        {"pcapng simple packet holding part of its packet",
         [] { return pcapng_with([](file_bytes &f) { f.simple(30, F1).simple(2, F2); }); },
         {problem_event(CAPTURE_PART_BLOCK_PACKET, 48), at(E2, "-")}},
        {"pcapng simple packet over 65535 bytes",
         [] { return pcapng_with([](file_bytes &f) { f.simple(65536, hex_bytes("41*65536")); }); },
         {problem_event(CAPTURE_BLOCK_TOO_BIG, 48)}},
        {"pcapng new section forgets the interfaces",
         [] { return pcapng_with([](file_bytes &f) { f.enhanced(0, 0, F1).section().enhanced(0, 0, F2); }); },
         {G1, problem_event(CAPTURE_UNKNOWN_INTERFACE, 128)}},
        {"pcapng past 256 interfaces",
         [] {
             file_bytes f = little();
             f.section();
             // One interface more than is taken: 0 to 255 fill the list, and the block reported is
             // the 257th, at 28 + 256 * 20 = 5148.
             for (int i = 0; i < 257; ++i) f.interface(3);
             return f.bytes;
         },
         {problem_event(CAPTURE_TOO_MANY_INTERFACES, 28 + 256 * 20)}},
        {"pcapng 256 interfaces are fine",
         [] {
             file_bytes f = little();
             f.section();
             for (int i = 0; i < 256; ++i) f.interface(3);
             return f.enhanced(255, 0, F2).bytes;
         },
         {G2}},
        {"pcapng interface block over 65535 bytes",
         [] { return little().section().block(1, hex_bytes("03 00 00 00 00 00 00 00 00*65532")).bytes; },
         {problem_event(CAPTURE_BLOCK_TOO_BIG, 28)}},
        {"pcapng interface option running past the block is not read",
         [] {
             // After the 8 fixed bytes, option 9 states a length of 64 where four bytes are left
             // in the block. It is dropped without a report and the default of microseconds stays,
             // so 7 units are 0.000007.
             return little().section().block(1, hex_bytes("03 00 00 00 00 00 00 00 09 00 40 00 00 00 00 00")).enhanced(0, 7, F2).bytes;
         },
         {at(E2, "0.000007")}},
    };
    return table;
}

TEST(CaptureReader, DamagedFilesTable) {
    for (const damaged &d : damaged_files()) {
        const byte_string file = d.make();
        EXPECT_EQ(read_capture(file), d.expected) << d.name;
    }
}

// The same frames and reports for every way of cutting the file into blocks.
TEST(CaptureReader, BlockSizesDoNotMatter) {
    // {1, 0, 5} puts an empty block among the others, which must not be taken for the end of the
    // file.
    const std::vector<std::vector<std::size_t>> ways = {{1}, {2}, {3}, {7}, {13}, {1, 0, 5}, {4096}, {100, 1, 37}};
    std::vector<std::pair<std::string, byte_string>> files;
    // A cut or a wrong length may come to light several blocks after its header was read, and code
    // and offset have to stay the same.
    for (const damaged &d : damaged_files()) files.emplace_back(d.name, d.make());
    {
        file_bytes f = little();
        // Number 0 is Ethernet in microseconds, 1 is AX.25 in nanoseconds and 2 is link type 202
        // in units of 2^-10 s. The packets below refer to these numbers.
        f.section().interface(1).interface(3, 9).interface(202, 0x80 | 10);
        f.enhanced(1, 123456789012ULL, F1, hex_bytes("01 00 05 00 61 62 63 64 65 00 00 00 00 00 00 00"));
        f.block(0x0BAD, hex_bytes("AA*5000"));
        f.enhanced(2, 99999, with_kiss_byte(F500)).enhanced(0, 0, F501).simple(2, F2);
        files.emplace_back("pcapng mixed", f.bytes);
    }
    {
        file_bytes f = big();
        f.pcap_header(CAPTURE_LINK_AX25, true);
        // F1, F2 and F500 take turns. Record i has i seconds and 1000 * i nanoseconds, which is i
        // microseconds, so record 5 is stamped 5.000005 and no two events are alike.
        for (int i = 0; i < 20; ++i) f.pcap_record(i % 3 == 0 ? F1 : i % 3 == 1 ? F2 : F500, static_cast<std::uint32_t>(i), 1000u * static_cast<std::uint32_t>(i));
        files.emplace_back("pcap big-endian nanoseconds", f.bytes);
    }
    for (const auto &file : files) {
        // The yardstick is the same reader with its default blocks. This test shows that the
        // results agree; that they are right is left to the tests above.
        const events whole = read_capture(file.second);
        for (const auto &sizes : ways) {
            // This leaves {4096} and {100, 1, 37} for the files that hold a record or block of
            // about 65535 bytes or more.
            if (file.second.size() > 20000 && sizes[0] < 100) continue;  // the long files: larger blocks only
            EXPECT_EQ(read_capture(file.second, sizes), whole) << file.first << ", blocks of " << sizes[0];
        }
    }
}

TEST(CaptureReader, LongFilesInSmallBlocks) {
    // Records straddling block edges at every position, over a file far larger than the hold.
    file_bytes f = little();
    f.pcap_header();
    events expected;
    for (int i = 0; i < 3000; ++i) {
        // Lengths run from 1 to max_frame and start over, so headers and frames meet block edges
        // at shifting places. The fill byte is i modulo 256, which makes a mix-up of neighbouring
        // records show.
        byte_string frame(static_cast<std::size_t>(1 + i % capture_test::FORMATS_ALONE.max_frame), static_cast<unsigned char>(i));
        f.pcap_record(frame, static_cast<std::uint32_t>(i), 0);
        expected.push_back(capture_test::frame_event(frame.data(), static_cast<int>(frame.size()),
                                                     capture_stamp{i, 0, true}));
    }
    for (std::size_t size : {std::size_t{1} << 16, std::size_t{509}, std::size_t{61}})
        EXPECT_EQ(read_capture(f.bytes, {size}), expected) << size;
}

TEST(CaptureReader, FramesAreHeldToTheBoundsOfAnAX25Frame) {
    // The program's reader: 15 to 2121 bytes (behind the KISS byte of link
    // type 202), else the record is passed over with a report; a link type 202
    // byte that is not a data frame's is passed over too, and the byte of one
    // that is stays with the frame as its command byte.
    const byte_string f14 = hex_bytes("41*14"), f15 = hex_bytes("41*15"), fmax = hex_bytes("42*2121"), fover = hex_bytes("42*2122");
    const std::string e15 = "frame 41*15", emax = "frame 42*2121";
    using capture_test::PROGRAM_BOUNDS;
    {
        file_bytes f = little();
        // The records take 21, 30, 31 and 2137 bytes and so start at 24, 45, 75, 106 and 2243. F1
        // at the end shows that the scan goes on after a frame too long.
        f.pcap_header().pcap_record(hex_bytes("0A 63 6D 64 3A")).pcap_record(f14).pcap_record(f15).pcap_record(fmax).pcap_record(fover).pcap_record(F1);
        const events expected = {problem_event(CAPTURE_TOO_SHORT, 24), problem_event(CAPTURE_TOO_SHORT, 45),
                                 at(e15, "0.000000"), at(emax, "0.000000"), problem_event(CAPTURE_TOO_LONG, 24 + 21 + 30 + 31 + 2137), G1};
        EXPECT_EQ(read_capture(f.bytes, {1 << 16}, PROGRAM_BOUNDS), expected) << "pcap, link type 3";
        EXPECT_EQ(read_capture(f.bytes, {7}, PROGRAM_BOUNDS), expected) << "pcap, link type 3, blocks of 7";
    }
    {
        file_bytes f = little();
        f.pcap_header(CAPTURE_LINK_AX25_KISS);
        f.pcap_record(with_kiss_byte(f14)).pcap_record(with_kiss_byte(f15, 0x10)).pcap_record(with_kiss_byte(F1, 0x06));
        // The first record has two faults, a frame of one byte and a command of 1. Expecting
        // CAPTURE_TOO_SHORT fixes that length is judged before the command. 0xF0 is data on port
        // 15, as its low four bits are 0.
        f.pcap_record(with_kiss_byte(hex_bytes("32"), 0x01)).pcap_record(with_kiss_byte(fmax, 0xF0)).pcap_record(with_kiss_byte(fover));
        // A record is 16 bytes, the command byte and the frame, which puts the third at 87, the
        // fourth at 123, the fifth at 141 and the sixth at 2279.
        const long long third = 24 + 31 + 32, fourth = third + 36, fifth = fourth + 18, sixth = fifth + 2138;
        const events expected = {problem_event(CAPTURE_TOO_SHORT, 24), at(e15 + " (10)", "0.000000"),
                                 problem_event(CAPTURE_NOT_DATA, third), problem_event(CAPTURE_TOO_SHORT, fourth),
                                 at(emax + " (F0)", "0.000000"), problem_event(CAPTURE_TOO_LONG, sixth)};
        EXPECT_EQ(read_capture(f.bytes, {1 << 16}, PROGRAM_BOUNDS), expected) << "pcap, link type 202";
        EXPECT_EQ(read_capture(f.bytes, {5}, PROGRAM_BOUNDS), expected) << "pcap, link type 202, blocks of 5";
    }
    {
        // pcapng: the section at 0, interfaces at 28 (AX.25) and 48 (202), the first packet block at 68.
        file_bytes f = little();
        f.section().interface(CAPTURE_LINK_AX25).interface(CAPTURE_LINK_AX25_KISS);
        f.enhanced(0, 0, f14).enhanced(1, 0, with_kiss_byte(F1, 0x0C)).enhanced(1, 0, with_kiss_byte(f15, 0x20)).enhanced(0, 0, fover);
        // A block is 32 bytes plus its data padded to a multiple of 4: 48 for f14, 52 for F1 and
        // 48 for f15, the last two with their command byte. The blocks start at 68, 116, 168 and
        // 216.
        const long long second = 68 + 48, third = second + 52, fourth = third + 48;
        const events expected = {problem_event(CAPTURE_TOO_SHORT, 68), problem_event(CAPTURE_NOT_DATA, second),
                                 at(e15 + " (20)", "0.000000"), problem_event(CAPTURE_TOO_LONG, fourth)};
        EXPECT_EQ(read_capture(f.bytes, {1 << 16}, PROGRAM_BOUNDS), expected) << "pcapng";
        EXPECT_EQ(read_capture(f.bytes, {3}, PROGRAM_BOUNDS), expected) << "pcapng, blocks of 3";
    }
    // The limit: 2121 unless set, from 15 to 8192 (nearest end outside).
    for (const auto &l : {std::pair<int, int>{15, 15}, {8192, 8192}, {14, 15}, {10000, 8192}, {600, 600}}) {
        capture_reader *r = new capture_reader;
        capture_reader_init(r);
        EXPECT_EQ(r->max_frame, CAPTURE_MAX_FRAME);
        EXPECT_EQ(r->min_frame, CAPTURE_MIN_FRAME);
        // Init sets both bounds, so a limit has to be given after it. Out of range, 14 becomes 15
        // and 10000 becomes 8192.
        capture_reader_limit(r, l.first);
        EXPECT_EQ(r->max_frame, l.second) << l.first;
        delete r;
    }
    const byte_string most = hex_bytes("43*8192");
    file_bytes f = little();
    f.pcap_header().pcap_record(most).pcap_record(hex_bytes("43*8193"));
    EXPECT_EQ(read_capture(f.bytes, {4096}, capture_test::frame_bounds{15, 8192}),
              (events{at("frame 43*8192", "0.000000"), problem_event(CAPTURE_TOO_LONG, 24 + 16 + 8192)}));
}

TEST(CaptureReader, FeedingAfterTheEndGivesTheEnd) {
    const byte_string file = little().pcap_header().pcap_record(F2).bytes;
    capture_reader *r = new capture_reader;
    capture_reader_init(r);
    // This has to follow init, which sets the lower bound to CAPTURE_MIN_FRAME; the two bytes of
    // F2 would otherwise be reported as too short.
    r->min_frame = 1;  // the formats alone
    unsigned char frame[CAPTURE_MAX_FRAME];
    capture_stamp stamp;
    EXPECT_EQ(capture_reader_next(r, frame, &stamp), CAPTURE_NEED_MORE);  // nothing fed yet
    // false says that more may come, so after the frame the answer is CAPTURE_NEED_MORE, not
    // CAPTURE_END, although no bytes are left. The empty feed with true below settles it.
    capture_reader_feed(r, file.data(), file.size(), false);
    EXPECT_EQ(capture_reader_next(r, frame, &stamp), 2);
    EXPECT_EQ(capture_reader_next(r, frame, &stamp), CAPTURE_NEED_MORE);  // the end is not known yet
    capture_reader_feed(r, nullptr, 0, true);
    EXPECT_EQ(capture_reader_next(r, frame, &stamp), CAPTURE_END);
    EXPECT_EQ(capture_reader_next(r, frame, &stamp), CAPTURE_END);
    // init starts over on another file.
    capture_reader_init(r);
    // Init has put the lower bound back to 15 as well, so this file needs F1 with its 19 bytes; F2
    // would not pass.
    const byte_string other = little().section().interface(3).enhanced(0, 0, F1).bytes;
    capture_reader_feed(r, other.data(), other.size(), true);
    EXPECT_EQ(capture_reader_next(r, frame, &stamp), static_cast<int>(F1.size()));
    EXPECT_EQ(capture_reader_next(r, frame, &stamp), CAPTURE_END);
    delete r;
}

TEST(CaptureProblems, EveryCodeHasOneMessage) {
    // The codes are consecutive and count down from CAPTURE_TOO_LONG. A new one has to lie within
    // these ends, or this loop and the check of CAPTURE_NOT_DATA - 1 below must move with it.
    for (int code = CAPTURE_TOO_LONG; code >= CAPTURE_NOT_DATA; --code) {
        const char *text = capture_problem_text(code);
        ASSERT_NE(text, nullptr) << code;
        const std::string t = text;
        // Equal first and last places mean at most one %lld; the next check makes that exactly
        // one.
        EXPECT_EQ(t.find("%lld"), t.rfind("%lld")) << t;
        EXPECT_NE(t.find("at offset %lld"), std::string::npos) << t;
        EXPECT_EQ(t.find('%'), t.find("%lld")) << t;  // no other conversion
        EXPECT_EQ(t.find('\n'), std::string::npos) << t;
        // The message says what the reader does: "scan ended." exactly for the codes that end it.
        const std::string last = t.substr(t.rfind(';') + 1);
        EXPECT_TRUE(last == " scan ended." || last == " record skipped." || last == " block skipped." ||
                    last == " frame skipped.") << t;
        EXPECT_EQ(capture_problem_ends_scan(code) == 1, last == " scan ended.") << t;
    }
    // The frame problems are those of the KISS reader, which the scan words for both.
    EXPECT_STREQ(capture_problem_text(CAPTURE_TOO_LONG), "Frame at offset %lld is longer than the longest frame taken; frame skipped.");
    EXPECT_STREQ(capture_problem_text(CAPTURE_TOO_SHORT), "Frame at offset %lld is too short for an AX.25 frame; frame skipped.");
    EXPECT_STREQ(capture_problem_text(CAPTURE_NOT_DATA), "Frame at offset %lld is not a data frame; frame skipped.");
    // The end and the wish for more data are not problems, and 1 and 500 are frame lengths, which
    // capture_reader_next returns in the same int as the codes.
    for (int code : {int{CAPTURE_END}, int{CAPTURE_NEED_MORE}, CAPTURE_NOT_DATA - 1, 1, 500}) {
        EXPECT_EQ(capture_problem_text(code), nullptr) << code;
        EXPECT_EQ(capture_problem_ends_scan(code), 0) << code;
    }
}

// After a problem that ends the scan, the reader gives only the end, whatever follows in the file.
TEST(CaptureProblems, ScanEndingProblemsComeLast) {
    for (const damaged &d : damaged_files()) {
        const events got = read_capture(d.make());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // rfind from position 0 asks whether the event starts with the word, so frames are
            // left aside. The code follows those 8 characters, and stoi stops after the number.
            if (got[i].rfind("problem ", 0) != 0) continue;
            const int code = std::stoi(got[i].substr(8));
            if (capture_problem_ends_scan(code)) {
                EXPECT_EQ(i + 1, got.size()) << d.name;
            }
        }
    }
}

}  // namespace

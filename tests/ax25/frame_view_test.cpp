// The frame view: digipeater fields and their repeated bits, control byte,
// kind, PID and information field of whole, short and cut frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ax25/ax25.h"
#include "ax25/frame_view.h"
#include "ax25/test_frames.h"

namespace {

using test_frames::ax25_frame;

// view_of: the view of bytes copied to a heap block of exactly their length, so a read past it is caught.
frame_view view_of(const std::string &bytes, int port) {
    unsigned char *frame = new unsigned char[bytes.size() + 1];
    std::memcpy(frame, bytes.data(), bytes.size());
    frame_view view;
    // The block is freed before the view is returned, so the tests compare only numbers held in
    // the view, such as offsets, and index their own copy of the frame for bytes.
    frame_view_of(frame, static_cast<int>(bytes.size()), port, &view);
    delete[] frame;
    return view;
}

// The address field takes 14 bytes plus 7 per whole digipeater, so two digipeaters put the control
// byte at 28, the PID at 29 and the information at 30. Without a PID the information starts right
// behind the control byte.
TEST(FrameView, Table) {
    const std::string eight = "A>B,D1*,D2*,D3*,D4*,D5*,D6*,D7*,D8*";
    const struct {
        const char *name;
        std::string frame;
        int port;
        // repeated is a mask with bit i for digipeater i, hops the number of bits set, and heard
        // the index of the highest one, or -1 for none. With only the second of two marked, that
        // is mask 2, hops 1, heard 1. A control byte or PID the frame does not have is -1; with no
        // control byte the offset is 70, the kind I, and the information empty at the frame's end.
        int digipeaters, repeated, hops, heard, control_offset, control, kind, pid, info_offset, info_length;
    } cases[] = {
        {"direct UI", ax25_frame("N0CALL>APRS", 0x03, 0xF0, ">hi"), 0, 0, 0, 0, -1, 14, 0x03, UI, 0xF0, 16, 3},
        {"one of two repeated", ax25_frame("N0CALL>APRS,WIDE1-1*,WIDE2-1", 0x13, 0xF0, ">hi"), 1,
         2, 1, 1, 0, 28, 0x13, UI, 0xF0, 30, 3},
        {"a later one alone repeated", ax25_frame("N0CALL>APRS,WIDE1-1,DIGI*", 0x03, 0xF0, ""), 15,
         2, 2, 1, 1, 28, 0x03, UI, 0xF0, 30, 0},
        {"eight, all repeated, I with PID CC", ax25_frame(eight, 0x00, 0xCC, "xy"), 2,
         8, 0xFF, 8, 7, 70, 0x00, I, 0xCC, 72, 2},
        {"RR: no PID", ax25_frame("A>B,D1", 0x01, -1, ""), 0, 1, 0, 0, -1, 21, 0x01, RR, -1, 22, 0},
        {"FRMR: information behind the control byte", ax25_frame("A>B", 0x87, -1, std::string("\x01\x02\x03", 3)), 0,
         0, 0, 0, -1, 14, 0x87, FRMR, -1, 15, 3},
        {"UI that ends at its control byte", ax25_frame("A>B", 0x03, -1, ""), 0, 0, 0, 0, -1, 14, 0x03, UI, -1, 15, 0},
        {"C0, DB and NUL in the information", ax25_frame("A>B", 0x03, 0xF0, std::string("\xC0\xDB\x00z", 4)), 0,
         0, 0, 0, -1, 14, 0x03, UI, 0xF0, 16, 4},
        {"cut inside the second digipeater", ax25_frame("A>B,D1,D2*", 0x03, 0xF0, "x").substr(0, 25), 0,
         1, 0, 0, -1, 70, -1, I, -1, 25, 0},
        {"cut behind the first digipeater", ax25_frame("A>B,D1*,D2", 0x03, 0xF0, "x").substr(0, 21), 0,
         1, 1, 1, 0, 70, -1, I, -1, 21, 0},
        {"empty", "", 0, 0, 0, 0, -1, 70, -1, I, -1, 0, 0},
        {"port taken from its low nibble", ax25_frame("A>B", 0x03, 0xF0, ""), 0x13, 0, 0, 0, -1, 14, 0x03, UI, 0xF0, 16, 0},
    };
    for (const auto &c : cases) {
        const frame_view v = view_of(c.frame, c.port);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(v.length, static_cast<int>(c.frame.size()));
        // Only the low four bits count: 0x13 gives port 3.
        EXPECT_EQ(v.port, c.port & 15);
        EXPECT_EQ(v.digipeaters, c.digipeaters);
        EXPECT_EQ(v.repeated, static_cast<unsigned>(c.repeated));
        EXPECT_EQ(frame_hops(v), c.hops);
        EXPECT_EQ(frame_heard_index(v), c.heard);
        EXPECT_EQ(v.control_offset, c.control_offset);
        EXPECT_EQ(v.control, c.control);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.pid, c.pid);
        EXPECT_EQ(v.info_offset, c.info_offset);
        EXPECT_EQ(v.info_length, c.info_length);
    }
}

TEST(FrameView, KindAgreesWithTheHeaderDecodingAtEveryLength) {
    // Every cut of frames with 0 to 8 digipeaters: the kind is decode_frame_header's,
    // and the parts found never reach past the frame.
    for (int d = 0; d <= 8; ++d) {
        std::string monitor = "N0CALL-7>APRS";
        // Marks alternate, starting with the first digipeater, so the cuts fall in repeated and
        // unrepeated fields alike.
        for (int i = 0; i < d; ++i) monitor += ",DIGI" + std::to_string(i + 1) + (i % 2 == 0 ? "*" : "");
        const std::string whole = ax25_frame(monitor, 0x03, 0xF0, ">status");
        for (std::size_t n = 0; n <= whole.size(); ++n) {
            const std::string cut = whole.substr(0, n);
            const frame_view v = view_of(cut, 0);
            char to[CALLSIGN_TEXT_SIZE], from[CALLSIGN_TEXT_SIZE];
            int kind = -1;
            decode_frame_header(reinterpret_cast<const unsigned char *>(cut.data()), static_cast<int>(n), to, from, &kind);
            EXPECT_EQ(v.kind, kind) << d << " digipeaters, " << n << " bytes";
            // This holds for short cuts too, because a frame without information has its offset at
            // its own length.
            EXPECT_EQ(v.info_offset + v.info_length, static_cast<int>(n));
            // Only whole 7-byte fields count: 30 bytes with d = 3 give (30 - 14) / 7 = 2. The
            // minimum is needed because control, PID and information bytes enter the division as
            // well: the whole 23-byte frame with d = 0 would give 1. Below 14 bytes the quotient
            // could be negative, hence the separate 0.
            EXPECT_EQ(v.digipeaters, n < 14 ? 0 : std::min<int>(d, (static_cast<int>(n) - 14) / 7));
        }
    }
}

TEST(FrameView, EightDigipeatersWithoutTheLastMarkEndAt70) {
    std::string frame = ax25_frame("A>B,D1,D2,D3,D4,D5,D6,D7,D8", 0x03, 0xF0, "i");
    // Byte 69 is the last of the eighth field, 14 + 7 * 8 - 1. With its bit clear no field ends
    // the addresses, so the limit of eight has to.
    frame[69] = static_cast<char>(frame[69] & ~1);  // the last field's extension bit cleared
    const frame_view v = view_of(frame, 0);
    EXPECT_EQ(v.digipeaters, 8);
    EXPECT_EQ(v.control_offset, 70);
    EXPECT_EQ(v.kind, UI);
    EXPECT_EQ(v.pid, 0xF0);
    EXPECT_EQ(v.info_length, 1);
}

TEST(FrameView, DigipeaterTextsAndPorts) {
    const std::string frame = ax25_frame("N0CALL>APRS,WIDE1-1*,N1ABC-15,RELAY", 0x03, 0xF0, "");
    // Indexes start at 0 behind the source. The repeated mark leaves no trace in the text, and
    // SSID 0 gives no suffix.
    const char *texts[] = {"WIDE1-1", "N1ABC-15", "RELAY"};
    for (int i = 0; i < 3; ++i) {
        char out[CALLSIGN_TEXT_SIZE];
        EXPECT_STREQ(frame_digipeater_text(reinterpret_cast<const unsigned char *>(frame.data()), i, out), texts[i]);
    }
    const struct {
        unsigned char command;
        // Here the port is the high nibble of the command byte: 0xB0 gives 11, and 0x1F gives 1
        // whatever its low nibble holds.
        int port;
    } ports[] = {{0x00, 0}, {0x10, 1}, {0x1F, 1}, {0xB0, 11}, {0xF0, 15}};
    for (const auto &p : ports) EXPECT_EQ(frame_port_of_command(p.command), p.port) << int(p.command);
}

}  // namespace

// Callsign text from address fields, frame kind from the control byte, and
// the header of frames shorter than the header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ax25/ax25.h"
#include "kiss/hex_bytes.h"

namespace {

std::string callsign_of(const byte_string &field) {
    // Exactly 7 bytes in and 10 out on the heap, so that a stray access is caught.
    unsigned char *in = new unsigned char[7];
    std::memcpy(in, field.data(), 7);
    char *out = new char[CALLSIGN_TEXT_SIZE];
    std::memset(out, '#', CALLSIGN_TEXT_SIZE);
    const char *result = decode_callsign(in, out);
    std::string text = result == out ? std::string(out) : "WRONG RESULT";
    delete[] in;
    delete[] out;
    return text;
}

TEST(DecodeCallsign, Table) {
    const struct {
        const char *field;
        const char *text;
    } cases[] = {
        {"9C 60 86 82 98 98 00", "N0CALL"},       // six characters, SSID 0
        {"9C 60 86 82 98 98 6E", "N0CALL-7"},
        {"9C 60 86 82 98 40 0A", "N0CAL-5"},      // five characters, one pad
        {"9C 60 86 82 98 98 1E", "N0CALL-15"},    // the longest text: 9 characters
        {"82 A0 A4 A6 40 40 60", "APRS"},
        {"9C 40 60 86 40 82 00", "N0CA"},         // pads in the middle close up
        {"40 40 40 40 40 9C 02", "N-1"},
        {"82 41 84 40 40 40 00", "A B"},          // 41 gives a space, which stays
        {"40 40 40 40 40 40 00", ""},
        {"40 40 40 40 40 40 06", "-3"},
        {"9C 60 86 82 98 98 EB", "N0CALL-5"},     // extension and top bits ignored
        {"9C 60 86 82 98 98 0A", "N0CALL-5"},
        {"9C 60 86 82 98 98 E1", "N0CALL"},
        {"82 00 84 86 88 8A 02", "A"},            // a 00 byte ends the text early
        {"82 84 01 86 88 8A 14", "AB"},           // ... so does 01
        {"C2 C4 FF 02 40 40 00", "ab\x7F\x01"},   // no case change, nothing refused
    };
    for (const auto &c : cases) EXPECT_EQ(callsign_of(hex_bytes(c.field)), c.text) << c.field;
}

TEST(DecodeCallsign, EverySsid) {
    for (int ssid = 0; ssid <= 15; ++ssid) {
        byte_string field = hex_bytes("9C 60 86 82 98 98 00");
        field[6] = static_cast<unsigned char>(0x60 | ssid << 1);
        const std::string expected = ssid == 0 ? "N0CALL" : "N0CALL-" + std::to_string(ssid);
        EXPECT_EQ(callsign_of(field), expected);
    }
}

TEST(FrameKind, ControlByteTable) {
    const struct {
        unsigned char control;
        int kind;
    } cases[] = {
        {0x00, I},    {0xFE, I},    {0x10, I},    {0x22, I},
        {0x01, RR},   {0x11, RR},   {0xE1, RR},
        {0x05, RNR},  {0xF5, RNR},
        {0x09, REJ},  {0x29, REJ},
        {0x0D, UNK},  {0xFD, UNK},
        {0x03, UI},   {0x13, UI},
        {0x2F, SABM}, {0x3F, SABM},
        {0x43, DISC}, {0x53, DISC},
        {0x63, UA},   {0x73, UA},
        {0x87, FRMR}, {0x97, FRMR},
        {0x0F, DM},   {0x1F, DM},
        {0x6F, UNK},  {0xE3, UNK},  {0x07, UNK},  {0xFF, UNK},  {0x0B, UNK},
    };
    for (const auto &c : cases) {
        // A header without digipeaters: source extension bit set, control at 14.
        unsigned char *frame = new unsigned char[15];
        std::memset(frame, 0x40, 15);
        frame[6] = 0x60;
        frame[13] = 0x61;
        frame[14] = c.control;
        EXPECT_EQ(frame_kind_of(frame), c.kind) << "control " << std::hex << int(c.control);
        delete[] frame;
    }
}

TEST(FrameKind, Names) {
    const char *names[] = {"I", "UI", "RR", "RNR", "REJ", "SABM", "DISC", "DM", "UA", "FRMR", "UNK"};
    for (int kind = I; kind <= UNK; ++kind) EXPECT_STREQ(frame_kind_name(kind), names[kind]);
    EXPECT_STREQ(frame_kind_name(-1), "UNK");
    EXPECT_STREQ(frame_kind_name(11), "UNK");
}

// A 71-byte header with the given number of digipeater fields, the last one's
// extension bit set (none set when last_marked is false). Every byte but the
// control byte reads as I with a clear extension bit, so only a control byte
// found at the right place gives UI.
unsigned char *header_with(int digipeaters, bool last_marked) {
    unsigned char *frame = new unsigned char[AX25_HEADER_BYTES];
    std::memset(frame, 0xFE, AX25_HEADER_BYTES);
    const int last_ssid = 13 + 7 * digipeaters;
    if (last_marked) frame[last_ssid] = 0x61;
    frame[last_ssid + 1] = 0x03;
    return frame;
}

TEST(FrameKind, ControlByteBehindDigipeaters) {
    for (int d = 0; d <= 7; ++d) {
        unsigned char *frame = header_with(d, true);
        EXPECT_EQ(frame_kind_of(frame), UI) << d << " digipeaters";
        frame[14 + 7 * d] = 0x63;
        EXPECT_EQ(frame_kind_of(frame), UA) << d << " digipeaters";
        delete[] frame;
    }
    // Eight digipeaters: the control byte is at 70 whether the last one is marked or not;
    // the frame is exactly 71 bytes on the heap, so reading past 70 would be caught.
    for (bool marked : {true, false}) {
        unsigned char *frame = header_with(8, marked);
        EXPECT_EQ(frame_kind_of(frame), UI) << marked;
        delete[] frame;
    }
    // The destination's extension bit does not end the address field.
    unsigned char *frame = header_with(2, true);
    frame[6] = 0x61;
    EXPECT_EQ(frame_kind_of(frame), UI);
    delete[] frame;
}

TEST(FrameKind, SourceMarkedLastReadsPosition14WhateverFollows) {
    unsigned char *frame = header_with(0, true);
    std::memset(frame + 15, 0x61, AX25_HEADER_BYTES - 15);  // marked-looking bytes behind the control
    EXPECT_EQ(frame_kind_of(frame), UI);
    delete[] frame;
}

struct header_text {
    std::string to, from;
    int kind;
};

// Decodes a frame of the given length that lies in a buffer whose bytes past
// the frame hold an unrelated earlier header: none of them may show.
header_text decode_in_dirty_buffer(const byte_string &frame) {
    unsigned char buffer[500];
    // "STATDC-15" to "MMMMMM-15", control UA at 14 were the source marked last,
    // and 61 bytes (marked, kind RR) beyond: what zeros give differs from all of it.
    const byte_string leftover = hex_bytes("A6 A8 82 A8 88 86 7F 9A 9A 9A 9A 9A 9A 7E 63");
    std::memset(buffer, 0x61, sizeof buffer);
    std::memcpy(buffer, leftover.data(), leftover.size());
    std::memcpy(buffer, frame.data(), frame.size());
    char to[CALLSIGN_TEXT_SIZE], from[CALLSIGN_TEXT_SIZE];
    int kind = -1;
    decode_frame_header(buffer, static_cast<int>(frame.size()), to, from, &kind);
    return {to, from, kind};
}

TEST(DecodeFrameHeader, FullFrames) {
    // APRS <- N0CALL-7 via WIDE1-1, UI, with an info field.
    const byte_string frame = hex_bytes("82 A0 A4 A6 40 40 E0 9C 60 86 82 98 98 6E AE 92 88 8A 62 40 63 03 F0 3E 41*60");
    const header_text h = decode_in_dirty_buffer(frame);
    EXPECT_EQ(h.to, "APRS");
    EXPECT_EQ(h.from, "N0CALL-7");
    EXPECT_EQ(h.kind, UI);
    // A frame longer than the header is decoded in place, to its full 71 bytes.
    byte_string eight = hex_bytes("82 A0 A4 A6 40 40 E0 9C 60 86 82 98 98 6C (AE 92 88 8A 62 40 62)*8 53 F0 41*100");
    const header_text e = decode_in_dirty_buffer(eight);
    EXPECT_EQ(e.from, "N0CALL-6");
    EXPECT_EQ(e.kind, DISC);
}

TEST(DecodeFrameHeader, ShortFramesReadZerosPastTheirEnd) {
    const struct {
        const char *frame;
        const char *to;
        const char *from;
        int kind;
    } cases[] = {
        {"82", "A", "", I},                                       // 1 byte: the rest reads as 0
        {"82 A0 A4 A6 40 40 E0", "APRS", "", I},
        {"82 A0 A4 A6 40 40 E0 9C 60 86", "APRS", "N0C", I},     // source cut short, no SSID
        {"82 A0 A4 A6 40 40 E0 9C 60 86 82 98 98 6F", "APRS", "N0CALL-7", I},  // control byte missing: 0
        {"82 A0 A4 A6 40 40 E0 9C 60 86 82 98 98 6F 03", "APRS", "N0CALL-7", UI},
        // One digipeater, not marked last: the next field would be leftovers; zeros step on to 70.
        {"82 A0 A4 A6 40 40 E0 9C 60 86 82 98 98 6E AE 92 88 8A 62 40 62", "APRS", "N0CALL-7", I},
        {"82 A0 A4 A6 40 40 E0 9C 60 86 82 98 98 6E AE 92 88 8A 62 40 63 13", "APRS", "N0CALL-7", UI},
    };
    for (const auto &c : cases) {
        const header_text h = decode_in_dirty_buffer(hex_bytes(c.frame));
        EXPECT_EQ(h.to, c.to) << c.frame;
        EXPECT_EQ(h.from, c.from) << c.frame;
        EXPECT_EQ(h.kind, c.kind) << c.frame;
    }
}

TEST(DecodeFrameHeader, ReadsNothingPastTheFrame) {
    // Frames of 9D bytes ('N', SSID 14, extension bit set) on the heap at their
    // exact length: the address sanitizer catches any read behind them, and the
    // results show where the zeros begin. A length of 0 or less reads nothing.
    for (int length = 0; length <= AX25_HEADER_BYTES; ++length) {
        const std::size_t size = static_cast<std::size_t>(length > 0 ? length : 1);
        unsigned char *frame = new unsigned char[size];
        std::memset(frame, 0x9D, size);
        char to[CALLSIGN_TEXT_SIZE], from[CALLSIGN_TEXT_SIZE];
        int kind = -1;
        decode_frame_header(frame, length, to, from, &kind);
        const int from_chars = length - 7 < 0 ? 0 : (length - 7 > 6 ? 6 : length - 7);
        EXPECT_EQ(std::string(to), std::string(static_cast<std::size_t>(length < 6 ? length : 6), 'N') + (length >= 7 ? "-14" : "")) << length;
        EXPECT_EQ(std::string(from), std::string(static_cast<std::size_t>(from_chars), 'N') + (length >= 14 ? "-14" : "")) << length;
        // Control 9D is a supervisory frame of kind UNK; zeros give I.
        EXPECT_EQ(kind, length >= 15 ? UNK : I) << length;
        delete[] frame;
    }
    char to[CALLSIGN_TEXT_SIZE], from[CALLSIGN_TEXT_SIZE];
    int kind = -1;
    decode_frame_header(nullptr, 0, to, from, &kind);
    EXPECT_STREQ(to, "");
    EXPECT_STREQ(from, "");
    EXPECT_EQ(kind, I);
}

}  // namespace

// Monitor lines for a table of frames: digipeater paths and marks, SSIDs,
// every kind of control byte, bytes that must not reach a terminal raw, short
// frames; and the bound and the cut of a line that gets too little room.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kiss/hex_bytes.h"
#include "monitor/monitor.h"

namespace {

// Address fields, shifted, with the SSID byte as given.
const char *const APRS = "82 A0 A4 A6 40 40 60";        // APRS, SSID 0
const char *const N0CALL_7 = "9C 60 86 82 98 98 6E";    // N0CALL-7
const char *const N0CALL_7_END = "9C 60 86 82 98 98 6F";  // ... with the extension bit
const char *const WIDE1_1 = "AE 92 88 8A 62 40 62";     // WIDE1-1
const char *const WIDE1_1_DONE = "AE 92 88 8A 62 40 E2";  // ... repeated (H bit)
const char *const WIDE2_1 = "AE 92 88 8A 64 40 62";
const char *const WIDE2_1_DONE = "AE 92 88 8A 64 40 E2";
const char *const WIDE2_1_END = "AE 92 88 8A 64 40 63";
const char *const WIDE2_2_DONE_END = "AE 92 88 8A 64 40 E5";

std::string join(std::initializer_list<std::string> parts) {
    std::string s;
    for (const std::string &p : parts) s += (s.empty() ? "" : " ") + p;
    return s;
}

// line_of: the monitor line of the frame, from a frame buffer of exactly its size.
std::string line_of(const byte_string &frame) {
    unsigned char *bytes = new unsigned char[frame.empty() ? 1 : frame.size()];
    if (!frame.empty()) std::memcpy(bytes, frame.data(), frame.size());
    std::vector<char> out(MONITOR_LINE_MAX, '#');
    const std::size_t n = monitor_line(out.data(), out.size(), bytes, static_cast<int>(frame.size()));
    delete[] bytes;
    if (n >= out.size() || out[n] != '\0') return "NOT ENDED";
    if (std::strlen(out.data()) != n) return "WRONG COUNT";
    return std::string(out.data(), n);
}

TEST(MonitorLine, FramesTable) {
    const struct {
        std::string frame;
        const char *line;
    } cases[] = {
        // UI frames: source first, the information field after the PID
        {join({APRS, N0CALL_7_END, "03 F0 21 34 39 30 33 2E 35 30 4E"}), "N0CALL-7>APRS:!4903.50N\n"},
        {join({APRS, N0CALL_7, WIDE1_1_DONE, WIDE2_1_END, "03 F0 54 65 73 74"}), "N0CALL-7>APRS,WIDE1-1*,WIDE2-1:Test\n"},
        // only the last repeated digipeater is marked
        {join({APRS, N0CALL_7, WIDE1_1_DONE, WIDE2_1_DONE, WIDE2_2_DONE_END, "03 F0 41"}),
         "N0CALL-7>APRS,WIDE1-1,WIDE2-1,WIDE2-2*:A\n"},
        {join({APRS, N0CALL_7, WIDE1_1_DONE, WIDE2_1, WIDE2_1_END, "03 F0 41"}), "N0CALL-7>APRS,WIDE1-1*,WIDE2-1,WIDE2-1:A\n"},
        {join({APRS, N0CALL_7, WIDE1_1, WIDE2_1_END, "03 F0 41"}), "N0CALL-7>APRS,WIDE1-1,WIDE2-1:A\n"},
        // the H bit on the source or destination is no digipeater mark
        {join({"82 A0 A4 A6 40 40 E0", "9C 60 86 82 98 98 EF", "03 F0 41"}), "N0CALL-7>APRS:A\n"},
        // eight digipeaters: the control byte at 70 whatever the last extension bit says
        {join({APRS, N0CALL_7, "(AE 92 88 8A 62 40 62)*7", "AE 92 88 8A 62 40 E2", "03 F0 5A"}),
         "N0CALL-7>APRS,WIDE1-1,WIDE1-1,WIDE1-1,WIDE1-1,WIDE1-1,WIDE1-1,WIDE1-1,WIDE1-1*:Z\n"},
        // SSIDs: none for 0, two digits for 15
        {join({"82 A0 A4 A6 40 40 7E", "9C 60 86 82 98 98 61", "03 F0"}), "N0CALL>APRS-15:\n"},
        // information bytes: control bytes, DEL, high bytes, KISS specials, all as <0xNN>
        {join({APRS, N0CALL_7_END, "03 F0 41 00 0D 0A 1B 7F 80 C0 DB FF 7E 20 42"}),
         "N0CALL-7>APRS:A<0x00><0x0D><0x0A><0x1B><0x7F><0x80><0xC0><0xDB><0xFF>~ B\n"},
        {join({APRS, N0CALL_7_END, "03 F0 3C 30 78 34 31 3E"}), "N0CALL-7>APRS:<0x3C>0x41>\n"},  // the text "<0x41>" itself
        {join({APRS, N0CALL_7_END, "03 F0 3C 30 78 34 3E"}), "N0CALL-7>APRS:<0x4>\n"},            // no escape, written as it is
        // the PID byte is not part of the information field, whatever it is
        {join({APRS, N0CALL_7_END, "03 CF 41"}), "N0CALL-7>APRS:A\n"},
        // I frames carry information too; the poll bit changes nothing
        {join({APRS, N0CALL_7_END, "10 F0 68 69"}), "N0CALL-7>APRS:hi\n"},
        {join({APRS, N0CALL_7_END, "13 F0 68 69"}), "N0CALL-7>APRS:hi\n"},
        // S and U frames show their kind; what follows the control byte is not shown
        {join({APRS, N0CALL_7_END, "3F"}), "N0CALL-7>APRS:<SABM>\n"},
        {join({APRS, N0CALL_7_END, "41"}), "N0CALL-7>APRS:<RR>\n"},
        {join({APRS, N0CALL_7_END, "A5"}), "N0CALL-7>APRS:<RNR>\n"},
        {join({APRS, N0CALL_7_END, "09"}), "N0CALL-7>APRS:<REJ>\n"},
        {join({APRS, N0CALL_7_END, "53"}), "N0CALL-7>APRS:<DISC>\n"},
        {join({APRS, N0CALL_7_END, "0F"}), "N0CALL-7>APRS:<DM>\n"},
        {join({APRS, N0CALL_7_END, "73 41 42"}), "N0CALL-7>APRS:<UA>\n"},
        {join({APRS, N0CALL_7_END, "E3 41 42"}), "N0CALL-7>APRS:<UNK>\n"},
        {join({APRS, N0CALL_7, WIDE1_1_DONE, "AE 92 88 8A 62 40 E3", "0D"}), "N0CALL-7>APRS,WIDE1-1,WIDE1-1*:<UNK>\n"},
        // FRMR: the kind, then its reject data
        {join({APRS, N0CALL_7_END, "97 01 23 45"}), "N0CALL-7>APRS:<FRMR><0x01>#E\n"},
        {join({APRS, N0CALL_7_END, "87"}), "N0CALL-7>APRS:<FRMR>\n"},
        // callsign characters that would be control bytes: 3A -> 1D, FE -> 7F, 02 -> 01; 01 -> 00 ends the text
        {join({"82 3A A4 A6 40 40 60", "FE 86 9C 40 40 40 6F", "03 F0"}), "<0x7F>CN-7>A<0x1D>RS:\n"},
        {join({"82 02 A4 A6 40 40 60", N0CALL_7_END, "03 F0"}), "N0CALL-7>A<0x01>RS:\n"},
        {join({"82 01 A4 A6 40 40 60", N0CALL_7_END, "03 F0"}), "N0CALL-7>A:\n"},
        // short frames: the header read as the filter reads it, missing bytes as 0
        {"", ">:\n"},
        {"82 A0", ">AP:\n"},
        {"82 A0 A4 A6 40 40 60 9C 60", "N0>APRS:\n"},
        {join({APRS, N0CALL_7_END}), "N0CALL-7>APRS:\n"},              // no control byte: 0 is an I frame
        {join({APRS, N0CALL_7_END, "03"}), "N0CALL-7>APRS:\n"},        // UI without its PID
        {join({APRS, N0CALL_7, "AE 92 88"}), "N0CALL-7>APRS,WID:\n"},  // a digipeater field cut short
        {join({APRS, N0CALL_7, "AE 92 88 8A 62 40 E2"}), "N0CALL-7>APRS,WIDE1-1*:\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(line_of(hex_bytes(c.frame)), c.line) << c.frame;
}

// worst_frame: a 500-byte FRMR behind the given number of digipeaters, every
// callsign character a control byte (06 -> 03), SSID 15, every information
// byte shown as <0xNN>.
byte_string worst_frame(int digipeaters) {
    byte_string frame;
    for (int field = 0; field < 2 + digipeaters; ++field) {
        for (int i = 0; i < 6; ++i) frame.push_back(0x06);
        frame.push_back(static_cast<unsigned char>(0x9E | (field == 1 + digipeaters ? 1 : 0)));
    }
    frame.push_back(0x87);
    while (frame.size() < 500) frame.push_back(0xFF);
    return frame;
}

TEST(MonitorLine, LongestLinesFitTheBound) {
    const std::string callsign = "<0x03><0x03><0x03><0x03><0x03><0x03>-15";
    for (int digipeaters = 0; digipeaters <= 8; ++digipeaters) {
        const std::string line = line_of(worst_frame(digipeaters));
        std::string expected = callsign + ">" + callsign;
        for (int i = 0; i < digipeaters; ++i) expected += "," + callsign + (i == digipeaters - 1 ? "*" : "");
        expected += ":<FRMR>";
        for (int i = 15 + 7 * digipeaters; i < 500; ++i) expected += "<0xFF>";
        expected += "\n";
        EXPECT_EQ(line, expected) << digipeaters;
        EXPECT_LT(line.size(), MONITOR_LINE_MAX) << digipeaters;
    }
}

TEST(MonitorLine, TooLittleRoomCutsBetweenPieces) {
    const byte_string frame = hex_bytes(join({APRS, N0CALL_7_END, "03 F0 41 00 42"}));
    const std::string whole = "N0CALL-7>APRS:A<0x00>B\n";
    for (std::size_t room = 0; room <= whole.size() + 2; ++room) {
        std::vector<char> out(room + 1, '#');
        const std::size_t n = monitor_line(out.data(), room, frame.data(), static_cast<int>(frame.size()));
        EXPECT_EQ(out[room], '#') << room;  // nothing past the room
        if (room == 0) {
            EXPECT_EQ(n, 0u);
            continue;
        }
        ASSERT_LT(n, room);
        EXPECT_EQ(out[n], '\0') << room;
        const std::string got(out.data(), n);
        EXPECT_EQ(whole.compare(0, n, got), 0) << room;  // a beginning of the whole line
        // the longest beginning that ends between pieces and fits with the NUL
        std::size_t expected = 0;
        for (std::size_t end : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 21, 22, 23})
            if (end <= room - 1) expected = end;
        EXPECT_EQ(n, expected) << room;
    }
}

}  // namespace

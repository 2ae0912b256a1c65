// Monitor lines read back: the frame a line is read into, written as a
// monitor line again and read again, is the same frame. A table of lines
// whose frames hold the characters that structure a line (commas, colons,
// ">", "<", a leading "#", a digipeater that looks like a q-construct,
// information that looks like an escape or a frame kind), then every byte
// value in the information and every character a callsign can hold in each
// address field.
#include <gtest/gtest.h>

#include <string>

#include "monitor/monitor.h"
#include "textlog/textlog.h"

namespace {

// read_line: the frame textlog_parse reads from the line, or "" when it reads none.
std::string read_line(const std::string &line) {
    unsigned char frame[KISS_MAX_FRAME];
    textlog_line meta;
    const int n = textlog_parse(reinterpret_cast<const unsigned char *>(line.data()), line.size(), frame, KISS_MAX_FRAME, &meta);
    return n > 0 ? std::string(reinterpret_cast<char *>(frame), static_cast<std::size_t>(n)) : std::string();
}

// write_line: the monitor line of the frame, without its line feed.
std::string write_line(const std::string &frame) {
    char line[MONITOR_LINE_MAX];
    const std::size_t n = monitor_line(line, sizeof line, reinterpret_cast<const unsigned char *>(frame.data()),
                                       static_cast<int>(frame.size()));
    return n > 0 && line[n - 1] == '\n' ? std::string(line, n - 1) : std::string("NOT ENDED");
}

// field: the 7-byte address field of call (up to 6 characters) with SSID byte flags.
std::string field(const std::string &call, unsigned flags) {
    std::string f;
    for (int i = 0; i < 6; ++i) f += static_cast<char>((i < static_cast<int>(call.size()) ? static_cast<unsigned char>(call[i]) : ' ') << 1);
    return f + static_cast<char>(flags);
}

TEST(MonitorRoundTrip, LinesWhoseFramesHoldWhatStructuresALine) {
    const struct {
        const char *line;     // read into a frame
        const char *written;  // that frame's monitor line
    } cases[] = {
        {"A>B,<0x2C>X,D9:x", "A>B,<0x2C>X,D9:x"},              // a comma in a digipeater
        {"A<0x2C>>B:x", "A<0x2C>>B:x"},
        {"A<0x3A>1>B:x", "A<0x3A>1>B:x"},                       // a colon in the source
        {"A>B<0x3A>C,D:x", "A>B<0x3A>C,D:x"},                   // ... and in the destination
        {"A<0x3E>>B:x", "A<0x3E>>B:x"},                         // a ">" in the source
        {"A>B>C:x", "A>B<0x3E>C:x"},                            // ... and in the destination
        {"A>B<0x3C>0x4:x", "A>B<0x3C>0x4:x"},                   // a "<" in a callsign
        {"<0x23>A>B:x", "<0x23>A>B:x"},                         // a source that begins with "#"
        {"A>#B:x", "A>#B:x"},                                   // "#" elsewhere is plain
        {"A>B,D,qAR*,D98*,D9:x", "A>B,D,<0x71>AR,D98*,D9:x"},  // a repeated digipeater "qAR"
        {"A>B,D,qA8*,D98*,D9:x", "A>B,D,qA8,D98*,D9:x"},       // "qA" and no letter: a callsign
        {"A>B,<0x71>AR:x", "A>B,<0x71>AR:x"},
        {"A>B,qA*:x", "A>B,qA*:x"},                             // two characters: a callsign
        {"A>B,qARS:x", "A>B,qARS:x"},
        {"A>B:<0x3C>0x41>", "A>B:<0x3C>0x41>"},                 // information that reads as an escape
        {"A>B:<0x3C>0xfF>x", "A>B:<0x3C>0xfF>x"},
        {"A>B:<0x41>", "A>B:A"},
        {"A>B:<0x3C>0xG1>", "A>B:<0xG1>"},                      // no escape: written as it is
        {"A>B:<0x3C>0x4", "A>B:<0x4"},
        {"A>B:<0x3C>RR>", "A>B:<0x3C>RR>"},                     // a UI frame whose information reads as a kind
        {"A>B:<0x3C>UNK>", "A>B:<0x3C>UNK>"},
        {"A>B:<0x3C>FRMR>x", "A>B:<0x3C>FRMR>x"},
        {"A>B:<RR>x", "A>B:<RR>x"},                             // not a kind: written as it is
        {"A>B:<RR>", "A>B:<RR>"},                               // the RR frame itself
        {"A>B:<FRMR><0x3C>0x41>", "A>B:<FRMR><0x3C>0x41>"},     // reject data that reads as an escape
        {"A>B:<FRMR><RR>", "A>B:<FRMR><RR>"},
    };
    for (const auto &c : cases) {
        const std::string frame = read_line(c.line);
        ASSERT_FALSE(frame.empty()) << c.line;
        EXPECT_EQ(write_line(frame), c.written) << c.line;
        EXPECT_EQ(read_line(write_line(frame)), frame) << c.line;
    }
}

TEST(MonitorRoundTrip, EveryInformationByteAndEveryCallsignCharacter) {
    const std::string source = field("N0CALL", 0x6E), destination = field("APRS", 0xE0);
    const std::string digi = field("WIDE1", 0xE2), last_digi = field("WIDE2", 0x65);
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        for (const std::string &info : {std::string(1, c), "<" + std::string(1, c) + "x41>", std::string("<0x4") + c + ">"}) {
            const std::string frame = destination + source + digi + last_digi + "\x03\xF0" + info;
            EXPECT_EQ(read_line(write_line(frame)), frame) << b << " " << write_line(frame);
        }
    }
    // A callsign holds 0x01..0x7F but a space, "-" and "*" (0 ends its text; the others are the line's own).
    for (int b = 1; b < 0x80; ++b) {
        if (b == ' ' || b == '-' || b == '*') continue;
        const std::string call = "A" + std::string(1, static_cast<char>(b));
        const std::string first(1, static_cast<char>(b));
        const std::string frames[] = {
            field(call, 0xE0) + field("N0CALL", 0x61) + "\x03\xF0x",
            field("APRS", 0xE0) + field(call, 0x61) + "\x03\xF0x",
            field("APRS", 0xE0) + field(first, 0x61) + "\x03\xF0x",
            field("APRS", 0xE0) + field("N0CALL", 0x60) + field(first + "AR", 0xE0) + field(call, 0x61) + "\x03\xF0x",
            field("APRS", 0xE0) + field("N0CALL", 0x60) + field("qA" + first, 0xE0) + field("D1", 0xE1) + "\x03\xF0x",
        };
        for (const std::string &frame : frames) EXPECT_EQ(read_line(write_line(frame)), frame) << b << " " << write_line(frame);
    }
}

}  // namespace

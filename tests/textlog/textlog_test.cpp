// Monitor text read back into frames: a table of lines (every prefix form,
// escapes, starred digipeaters, SSIDs, the longest path, the frames without
// information, every kind of bad line), the reader over blocks of any size,
// and what tells text from the other inputs.
#include "textlog/textlog.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// field: the 7-byte address field of call (up to 6 characters) with SSID byte flags | ssid << 1.
std::string field(const std::string &call, int ssid, unsigned flags) {
    std::string f;
    // AX.25 carries each callsign character in the upper seven bits, so "A" (0x41) becomes 0x82
    // and a padding space becomes 0x40. The cast to unsigned char keeps bytes above 0x7F from
    // turning negative before the shift. Characters past the sixth are dropped without a word.
    for (int i = 0; i < 6; ++i) f += static_cast<char>((i < static_cast<int>(call.size()) ? static_cast<unsigned char>(call[i]) : ' ') << 1);
    // The shift binds tighter than the "|", so the SSID lands in bits 1 to 4: SSID 7 with flags
    // 0x60 gives 0x6E. Bit 0, the extension bit, stays clear until last() sets it.
    f += static_cast<char>(flags | static_cast<unsigned>(ssid) << 1);
    return f;
}
// 0xE0 is the two reserved bits (0x60) plus the C bit (0x80). Set here and clear in src(), it
// marks the frame as an AX.25 version 2 command.
std::string dest(const std::string &call, int ssid = 0) { return field(call, ssid, 0xE0); }
std::string src(const std::string &call, int ssid = 0) { return field(call, ssid, 0x60); }
std::string digi(const std::string &call, int ssid = 0, bool repeated = false) {
    // In a digipeater field the top bit is the H bit, "has been repeated", which the monitor text
    // shows as a star.
    return field(call, ssid, repeated ? 0xE0 : 0x60);
}
// last: the address field with its extension bit.
std::string last(std::string f) {
    // Must wrap exactly one field of a frame, the final one, since the set bit ends the address
    // part. The field comes in by value, so the caller's copy keeps the bit clear and can be used
    // again in the middle of a longer path.
    f.back() = static_cast<char>(f.back() | 1);
    return f;
}
// Control 0x03 is a UI frame and PID 0xF0 means no layer 3 protocol. These two bytes and two
// address fields make 16, the least a UI frame can have, a number the length cases below rest on.
std::string ui(const std::string &info) { return std::string("\x03\xF0", 2) + info; }

std::string hex(const std::string &bytes) {
    std::string out;
    // Room for two digits, the space and the terminating NUL.
    char b[4];
    // The loop variable is unsigned so that 0xC0 prints as "C0" and not as a sign-extended
    // "FFFFFFC0". Each byte leaves a space behind it, which is why parsed() and frame_of() put
    // none before "@" or "[".
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

// parsed: what textlog_parse makes of a line, as "frame HEX @seconds.micro [port]" or the result and bad callsign.
std::string parsed(const std::string &line) {
    unsigned char frame[KISS_MAX_FRAME];
    // Nothing is set beforehand, so textlog_parse has to fill in the stamp, the port and bad on
    // its own, bad even for a line it only passes over.
    textlog_line meta;
    // The length goes along with the pointer, so a line may hold NUL bytes.
    const int n = textlog_parse(reinterpret_cast<const unsigned char *>(line.data()), line.size(), frame, KISS_MAX_FRAME, &meta);
    // Zero and below are result codes, above zero is a byte count. An empty bad callsign adds no
    // quotes, so ">B:x" gives just "result" and its code.
    if (n <= 0) return "result " + std::to_string(n) + (meta.bad[0] ? std::string(" \"") + meta.bad + "\"" : "");
    std::string out = "frame " + hex(std::string(reinterpret_cast<char *>(frame), static_cast<std::size_t>(n)));
    // The microseconds are printed without leading zeros: "[15 12:34:56]" gives 12 * 3600 + 34 *
    // 60 + 56 = 45296 seconds and so "@45296.0", while .662 gives ".662000". Expected stamps have
    // to be written the same way.
    if (meta.stamp.present) out += "@" + std::to_string(meta.stamp.seconds) + "." + std::to_string(meta.stamp.microseconds) + " ";
    return out + "[" + std::to_string(meta.port) + "]";
}
// Builds the expected side in exactly the wording of parsed(). The two are compared as strings, so
// a change to the format of one needs the same change in the other.
std::string frame_of(const std::string &bytes, const std::string &stamp = "", int port = 0) {
    return "frame " + hex(bytes) + (stamp.empty() ? "" : "@" + stamp + " ") + "[" + std::to_string(port) + "]";
}
std::string result(int code, const std::string &bad = "") {
    return "result " + std::to_string(code) + (bad.empty() ? "" : " \"" + bad + "\"");
}

// The text names the source first, but the frame starts with the destination, so the expected
// frames are built in that order. The longest information follows from the 16 bytes of overhead:
// KISS_MAX_FRAME - 16 characters just fit and one more is too long. An escape is six characters of
// text but one byte of the frame, so KISS_MAX_FRAME - 17 characters and "<0x00>" fit as well.
TEST(TextlogParse, LinesOfEveryForm) {
    const std::string aprs = dest("APRS");
    const std::string info = "!4903.50N/07201.75W-Test";
    const struct {
        std::string line;
        std::string expected;
    } cases[] = {
        // The prefixes.
        {"N0CALL-7>APRS,WIDE1-1*,WIDE2-1:" + info,
         frame_of(aprs + src("N0CALL", 7) + digi("WIDE1", 1, true) + last(digi("WIDE2", 1)) + ui(info))},
        {"[0] N0CALL-7>APRS:" + info, frame_of(aprs + last(src("N0CALL", 7)) + ui(info))},
        {"[3] N0CALL>APRS:x", frame_of(aprs + last(src("N0CALL")) + ui("x"), "", 3)},
        {"[15 12:34:56] N0CALL>APRS:x", frame_of(aprs + last(src("N0CALL")) + ui("x"), "45296.0", 15)},
        {"2016-11-16 01:04:19.662 W8VFR-8 R W8VFR-3>APRX28:hi",
         frame_of(dest("APRX28") + last(src("W8VFR", 3)) + ui("hi"), "1479258259.662000")},
        {"2024-01-01T00:00:00.100Z [2] A>B:x", frame_of(dest("B") + last(src("A")) + ui("x"), "1704067200.100000", 2)},
        {"- [1] A>B:x", frame_of(dest("B") + last(src("A")) + ui("x"), "", 1)},
        // APRS-IS: the q-construct and the server behind it are no digipeaters.
        {"N0CALL>APRS,TCPIP*,qAC,T2TEXAS:x", frame_of(aprs + src("N0CALL") + last(digi("TCPIP", 0, true)) + ui("x"))},
        {"N0CALL>APRS,WIDE2-1,qAR,K1ABC-10:x", frame_of(aprs + src("N0CALL") + last(digi("WIDE2", 1)) + ui("x"))},
        // Escapes, in the information and in callsigns; what is no escape stays.
        {"A>B:<0x0D><0xc0><0x00>x<0x4<0xZZ>", frame_of(dest("B") + last(src("A")) + ui(std::string("\x0D\xC0\x00", 3) + "x<0x4<0xZZ>"))},
        {"A<0x01>>B:", frame_of(dest("B") + last(field(std::string("A\x01"), 0, 0x60)) + ui(""))},
        {"A>B::colon: in info", frame_of(dest("B") + last(src("A")) + ui(":colon: in info"))},
        {"A>B:x\r", frame_of(dest("B") + last(src("A")) + ui("x"))},
        // Stars: the bit on the starred digipeater and every one before it.
        {"A>B,D1*,D2,D3:x", frame_of(dest("B") + src("A") + digi("D1", 0, true) + digi("D2") + last(digi("D3")) + ui("x"))},
        {"A>B,D1,D2*,D3:x", frame_of(dest("B") + src("A") + digi("D1", 0, true) + digi("D2", 0, true) + last(digi("D3")) + ui("x"))},
        {"A>B,D1,D2,D3*:x",
         frame_of(dest("B") + src("A") + digi("D1", 0, true) + digi("D2", 0, true) + last(digi("D3", 0, true)) + ui("x"))},
        {"A>B,D1*,D2*,D3:x", frame_of(dest("B") + src("A") + digi("D1", 0, true) + digi("D2", 0, true) + last(digi("D3")) + ui("x"))},
        // Eight digipeaters is the most.
        {"A>B,D1,D2,D3,D4,D5,D6,D7,D8*:x",
         frame_of(dest("B") + src("A") + digi("D1", 0, true) + digi("D2", 0, true) + digi("D3", 0, true) + digi("D4", 0, true) +
                  digi("D5", 0, true) + digi("D6", 0, true) + digi("D7", 0, true) + last(digi("D8", 0, true)) + ui("x"))},
        // The frames without information, the bits not given 0; FRMR with its bytes.
        {"A>B:<SABM>", frame_of(dest("B") + last(src("A")) + "\x2F")},
        {"A>B:<RR>", frame_of(dest("B") + last(src("A")) + "\x01")},
        {"A>B:<RNR>", frame_of(dest("B") + last(src("A")) + "\x05")},
        {"A>B:<REJ>", frame_of(dest("B") + last(src("A")) + "\x09")},
        {"A>B:<DISC>", frame_of(dest("B") + last(src("A")) + "\x43")},
        {"A>B:<DM>", frame_of(dest("B") + last(src("A")) + "\x0F")},
        {"A>B:<UA>", frame_of(dest("B") + last(src("A")) + "\x63")},
        {"A>B:<UNK>", frame_of(dest("B") + last(src("A")) + "\xAF")},
        {"A>B,D1*:<FRMR><0x01>AB", frame_of(dest("B") + src("A") + last(digi("D1", 0, true)) + "\x87\x01" "AB")},
        {"A>B:<SABM>x", frame_of(dest("B") + last(src("A")) + ui("<SABM>x"))},
        // Lines with nothing to read.
        {"", result(TEXTLOG_PASS)},
        {"   \t", result(TEXTLOG_PASS)},
        {"# aprsc 2.1.10", result(TEXTLOG_PASS)},
        {"\r", result(TEXTLOG_PASS)},
        // Bad lines.
        {"no arrow here", result(TEXTLOG_NO_ARROW)},
        {"[0] 12:00:00", result(TEXTLOG_NO_ARROW)},
        {"at 12:00>noon", result(TEXTLOG_NO_ARROW)},  // the ">" stands behind a ":": no frame word
        {"time: a>b", result(TEXTLOG_NO_COLON)},      // "time:" is a prefix word, "a>b" the frame
        {"A>B", result(TEXTLOG_NO_COLON)},
        {"A>B,WIDE1-1", result(TEXTLOG_NO_COLON)},
        {"TOOLONG>B:x", result(TEXTLOG_BAD_CALLSIGN, "TOOLONG")},
        {"A-16>B:x", result(TEXTLOG_BAD_CALLSIGN, "A-16")},
        {"N0CALL-AB>B:x", result(TEXTLOG_BAD_CALLSIGN, "N0CALL-AB")},
        {">B:x", result(TEXTLOG_BAD_CALLSIGN)},
        {"A>:x", result(TEXTLOG_BAD_CALLSIGN)},
        {"A>B C:x", result(TEXTLOG_BAD_CALLSIGN, "B C")},
        {"A>B,,C:x", result(TEXTLOG_BAD_CALLSIGN)},
        {"A>B,W<0x00>:x", result(TEXTLOG_BAD_CALLSIGN, "W<0x00>")},
        {"\xC3\x84>B:x", result(TEXTLOG_BAD_CALLSIGN, "??")},
        {"A>B,WIDE2-16*:x", result(TEXTLOG_BAD_CALLSIGN, "WIDE2-16")},
        {"A-B-1>C:x", result(TEXTLOG_BAD_CALLSIGN, "A-B-1")},
        {"A>B,C**:x", result(TEXTLOG_BAD_CALLSIGN, "C*")},
        {"A>B,D1,D2,D3,D4,D5,D6,D7,D8,D9:x", result(TEXTLOG_TOO_MANY_DIGIPEATERS)},
        {"A>B:" + std::string(KISS_MAX_FRAME - 15, 'x'), result(TEXTLOG_FRAME_TOO_LONG)},
        {"A>B:" + std::string(KISS_MAX_FRAME - 16, 'x'), frame_of(dest("B") + last(src("A")) + ui(std::string(KISS_MAX_FRAME - 16, 'x')))},
        {"A>B:" + std::string(KISS_MAX_FRAME - 17, 'x') + "<0x00>", frame_of(dest("B") + last(src("A")) + ui(std::string(KISS_MAX_FRAME - 17, 'x') + std::string(1, '\0')))},
    };
    // EXPECT rather than ASSERT lets the rest of the table run after a failure, and the line is
    // printed to tell which case it was.
    for (const auto &c : cases) EXPECT_EQ(parsed(c.line), c.expected) << c.line;
}

// The limits are sums of parts. Two addresses are 14 bytes and a control byte makes 15, as for
// "<RR>"; a PID makes 16. Each digipeater adds 7, so "A>B,C:x" needs 21 + 2 + 1 = 24. Ten
// addresses and a control byte make 71. Each limit is tried at the exact size or one byte below
// it, apart from the eight-digipeater path with a limit of 15, where the two end addresses alone
// would still have fitted.
TEST(TextlogParse, NoFrameLongerThanTheLimitWhateverMakesItLong) {
    // The address fields, control and PID count as the information does.
    const struct {
        const char *line;
        int max_frame;
        int expected;  // the frame's byte count, or a result
    } cases[] = {
        {"A>B:", 15, TEXTLOG_FRAME_TOO_LONG},    {"A>B:", 16, 16},
        {"A>B:<RR>", 14, TEXTLOG_FRAME_TOO_LONG}, {"A>B:<RR>", 15, 15},
        {"A>B,C:<RR>", 21, TEXTLOG_FRAME_TOO_LONG}, {"A>B,C:<RR>", 22, 22},
        {"A>B:<FRMR>", 15, 15},                  {"A>B:<FRMR>x", 15, TEXTLOG_FRAME_TOO_LONG},
        {"A>B,C:x", 23, TEXTLOG_FRAME_TOO_LONG},  {"A>B,C:x", 24, 24},
        {"[0] A>B,C:", 22, TEXTLOG_FRAME_TOO_LONG},  // the general path too
        {"A>B,D1,D2,D3,D4,D5,D6,D7,D8:<UA>", 15, TEXTLOG_FRAME_TOO_LONG},
        {"A>B,D1,D2,D3,D4,D5,D6,D7,D8:<UA>", 71, 71},
    };
    for (const auto &c : cases) {
        // The buffer keeps its full size whatever limit the case passes, so the limit under test
        // is max_frame and not the size of the array.
        unsigned char frame[KISS_MAX_FRAME];
        textlog_line meta;
        const std::string line = c.line;
        EXPECT_EQ(textlog_parse(reinterpret_cast<const unsigned char *>(line.data()), line.size(), frame, c.max_frame, &meta),
                  c.expected)
            << c.line << " " << c.max_frame;
    }
}

TEST(TextlogParse, EverySsidAndTheLongestCallsign) {
    // The destination counts down while the source counts up, so the two never have the same SSID
    // and a mix-up would show. For 3 the line is "N0CALL-3>APRS-12,WIDE3-3*:x". At both ends of
    // the range a written "-0" has to give the same byte as no SSID at all.
    for (int ssid = 0; ssid <= 15; ++ssid) {
        const std::string line = "N0CALL-" + std::to_string(ssid) + ">APRS-" + std::to_string(15 - ssid) + ",WIDE" +
                                 std::to_string(ssid % 8) + "-" + std::to_string(ssid) + "*:x";
        EXPECT_EQ(parsed(line), frame_of(dest("APRS", 15 - ssid) + src("N0CALL", ssid) +
                                         last(digi("WIDE" + std::to_string(ssid % 8), ssid, true)) + ui("x")))
            << line;
    }
}

// A station of a generated path: its callsign text and the address field expected of it.
struct station {
    // As it stands in a line, with "-" and the SSID only when that is not 0; call and ssid below
    // are the same station in the form field() takes.
    std::string text;
    std::string call;
    int ssid;
};

// station_of: the k-th of a run of stations of 1 to 6 characters with SSIDs 0 to 15 in turn.
station station_of(int k) {
    // The length runs through 1 to 6 with k. For k = 8 it is 3, and the SSID is 56 % 16 = 8, so
    // the text is "KW0-8".
    const std::string call = std::string("KW0ABC").substr(0, 1 + static_cast<std::size_t>(k % 6));
    // 7 and 16 have no common factor, so any 16 values of k in a row give each SSID once.
    const int ssid = (k * 7) % 16;
    return {call + (ssid ? "-" + std::to_string(ssid) : ""), call, ssid};
}

// With at most eight digipeaters there are 1 + 2 + ... + 9 = 45 pairs of path length and star.
// Times 12 stations, 6 prefixes and 10 informations, that is 32400 lines.
TEST(TextlogParse, PathsEndingAnywhereInTheFirstBytesWithEveryPrefixAndInformation) {
    // Paths of 0 to 8 digipeaters of every length, so that the colon comes at
    // every place from the 6th byte to past the 70th, the star on each
    // digipeater in turn; each behind every prefix form, with information of
    // every kind. Each line's frame is built here from its parts.
    const struct {
        std::string text;
        // Written as parsed() prints it, and empty where the prefix carries no time of its own.
        std::string stamp;
        int port;
    } prefixes[] = {
        {"", "", 0},
        {"  ", "", 0},
        {"[3] ", "", 3},
        {"[15 12:34:56] ", "45296.0", 15},
        {"2016-11-16 01:04:19.662 W8VFR-8 R ", "1479258259.662000", 0},
        {"time: ", "", 0},
    };
    // The last entry is made of the characters that divide a path. It must come through unchanged,
    // because the path ends at its first ":" and what follows is plain information.
    const std::string infos[] = {
        "",
        "x",
        "!4903.50N/07201.75W-",                          // within one step of 16
        std::string(16, 'a'),
        std::string(33, 'b') + "<0x0D>",                  // an escape behind whole steps
        "<0x00><0xff><0xC0><0xDB><0x3c>",                 // escapes one behind another
        "a<b <0x4 <0xZZ> <> <0x41",                       // what is no escape stays
        "caf\xC3\xA9 \x80\xFF",                           // bytes above 0x7F as they are
        std::string(200, 'c') + "<0x01>" + std::string(17, 'd'),
        ":>,*<",
    };
    // A second, plain form of the escape rule, kept apart from the parser so that the expected
    // bytes do not depend on the code under test.
    const auto unescaped = [](const std::string &info) {
        std::string out;
        for (std::size_t i = 0; i < info.size(); ++i) {
            // The length test comes before the reads at i + 3 to i + 5, so an escape cut off by
            // the end of the text stays as text. In "<0x4 <0xZZ>" the first "<0x" fails because a
            // "<" stands where ">" should be, the second because Z is no hexadecimal digit.
            if (info.compare(i, 3, "<0x") == 0 && i + 5 < info.size() && info[i + 5] == '>' && std::isxdigit(info[i + 3]) &&
                std::isxdigit(info[i + 4])) {
                out += static_cast<char>(std::stoi(info.substr(i + 3, 2), nullptr, 16));
                // Together with the loop's own step this passes all six characters. The "<" that
                // "<0x3c>" turns into is therefore output and never looked at as the start of
                // another escape.
                i += 5;
            } else {
                out += info[i];
            }
        }
        return out;
    };
    for (int digipeaters = 0; digipeaters <= TEXTLOG_DIGIPEATERS_MOST; ++digipeaters) {
        // Twelve values go twice through the six source lengths, each time with other SSIDs.
        for (int first = 0; first < 12; ++first) {
            // -1 is the path without a star.
            for (int star = -1; star < digipeaters; ++star) {
                // Five steps apart, the two ends differ in length and SSID: for first = 0 the path
                // begins "K>KW0ABC-3".
                const station from = station_of(first), to = station_of(first + 5);
                std::string path = from.text + ">" + to.text;
                std::string fields = dest(to.call, to.ssid) + src(from.call, from.ssid);
                for (int d = 0; d < digipeaters; ++d) {
                    const station via = station_of(first * 3 + d);
                    path += "," + via.text + (d == star ? "*" : "");
                    // The text has one star, but the bit goes on every digipeater up to it: with
                    // star = 1 the first two fields get it, and with -1 none does.
                    fields += digi(via.call, via.ssid, d <= star);
                }
                // Nothing but address fields has been added so far, so the last byte is the SSID
                // byte of the last digipeater, or of the source when the path has none. The
                // control byte must only follow after this.
                fields.back() = static_cast<char>(fields.back() | 1);
                for (const auto &prefix : prefixes) {
                    for (const std::string &info : infos) {
                        const std::string line = prefix.text + path + ":" + info;
                        EXPECT_EQ(parsed(line), frame_of(fields + ui(unescaped(info)), prefix.stamp, prefix.port)) << line;
                    }
                }
            }
        }
    }
}

TEST(TextlogParse, OddPathsBeyondAndWithinTheFirstBytes) {
    // One byte more than 64, so the ":" or "," a case adds behind it is already past the first 64
    // bytes.
    const std::string long_path = "N0CALL-15>APRS-15,WIDE1-1,WIDE2-2,WIDE3-3,WIDE4-4,WIDE5-5,WIDE6-6";  // 65 bytes
    // WIDE6-6 is left out on purpose: whether it is the last address depends on what the case
    // adds, so each case appends it with or without last().
    const std::string long_fields = dest("APRS", 15) + src("N0CALL", 15) + digi("WIDE1", 1) + digi("WIDE2", 2) +
                                    digi("WIDE3", 3) + digi("WIDE4", 4) + digi("WIDE5", 5);
    const struct {
        std::string line;
        std::string expected;
    } cases[] = {
        // Bytes the path takes as they are, though they are no plain callsign characters.
        {"A>B\tC:x", frame_of(dest("B\tC") + last(src("A")) + ui("x"))},
        {"A<B>C:x", frame_of(dest("C") + last(src("A<B")) + ui("x"))},
        {"A>B,C<D:x", frame_of(dest("B") + src("A") + last(digi("C<D")) + ui("x"))},
        {"A\rB>C:x", frame_of(dest("C") + last(src("A\rB")) + ui("x"))},
        {"A>B,D1-05*:x", frame_of(dest("B") + src("A") + last(digi("D1", 5, true)) + ui("x"))},
        {"A>B,WIDE1<0x2D>1:x", frame_of(dest("B") + src("A") + last(digi("WIDE1", 1)) + ui("x"))},  // an escaped "-" ends the callsign too
        {"A>B,D1*,qAR,X:x", frame_of(dest("B") + src("A") + last(digi("D1", 0, true)) + ui("x"))},
        {"A>B,qA:x", frame_of(dest("B") + src("A") + last(digi("qA")) + ui("x"))},  // two letters: a callsign
        {"A>B,qAR*:x", frame_of(dest("B") + src("A") + last(digi("qAR", 0, true)) + ui("x"))},
        {"[1] A>B,qBC,D:x", frame_of(dest("B") + src("A") + digi("qBC") + last(digi("D")) + ui("x"), "", 1)},
        // Past the first 64 bytes.
        {long_path + ":x", frame_of(long_fields + last(digi("WIDE6", 6)) + ui("x"))},
        {long_path + ",TOOLONGCALL:x", result(TEXTLOG_BAD_CALLSIGN, "TOOLONGCALL")},
        {long_path + ",W-16:x", result(TEXTLOG_BAD_CALLSIGN, "W-16")},
        {long_path + ",W7,W8,W9:x", result(TEXTLOG_TOO_MANY_DIGIPEATERS)},
        {long_path + ",W7,W8,qAC,W9:x", frame_of(long_fields + digi("WIDE6", 6) + digi("W7") + last(digi("W8")) + ui("x"))},
        {long_path, result(TEXTLOG_NO_COLON)},
        {"[1] " + long_path + " :x", result(TEXTLOG_BAD_CALLSIGN, "WIDE6-6 ")},
        // Bad callsigns at each place of a short path.
        {"A-B-1>C:x", result(TEXTLOG_BAD_CALLSIGN, "A-B-1")},
        {"A>B-C:x", result(TEXTLOG_BAD_CALLSIGN, "B-C")},
        {"A>B,C,D*E:x", result(TEXTLOG_BAD_CALLSIGN, "D*E")},
        {"A>B,C,\xC3\xA9:x", result(TEXTLOG_BAD_CALLSIGN, "??")},
        {"A>B,C,:x", result(TEXTLOG_BAD_CALLSIGN)},
        {"A>B,*:x", result(TEXTLOG_BAD_CALLSIGN)},
        {"A>B,C,1234567:x", result(TEXTLOG_BAD_CALLSIGN, "1234567")},
        {"A>B,C,-1:x", result(TEXTLOG_BAD_CALLSIGN, "-1")},
        {std::string("A>B,C\0D:x", 10), result(TEXTLOG_BAD_CALLSIGN, "C?D")},
        {"A>B:", frame_of(dest("B") + last(src("A")) + ui(""))},
    };
    for (const auto &c : cases) EXPECT_EQ(parsed(c.line), c.expected) << c.line;
}

// read_all: every result of a reader fed the text in blocks of size bytes (each in memory of exactly its size), as strings.
std::vector<std::string> read_all(const std::string &text, std::size_t size) {
    textlog_reader *r = new textlog_reader;
    std::vector<std::string> got;
    std::size_t at = 0;
    // Refilled only after the reader has asked for more, so the bytes fed before stay in place for
    // as long as the reader may still need them.
    std::vector<unsigned char> block;
    unsigned char frame[KISS_MAX_FRAME];
    textlog_reader_init(r, KISS_MAX_FRAME);
    // A reader that never reports its end stops the loop here and fails the comparison instead of
    // hanging the test. The largest text below is some 131000 bytes, so even blocks of one byte
    // stay far under the bound.
    for (int guard = 0; guard < 1000000; ++guard) {
        const int n = textlog_reader_next(r, frame);
        // TEXTLOG_END and TEXTLOG_NEED_MORE are about the input and not about a line, so both are
        // dealt with before anything is recorded.
        if (n == TEXTLOG_END) break;
        if (n == TEXTLOG_NEED_MORE) {
            if (at >= text.size()) {
                // Tells the reader that nothing follows. Only then can a last line without a line
                // end be given out, so the loop goes on until TEXTLOG_END.
                textlog_reader_end(r);
                continue;
            }
            // The last block may be shorter: 10 bytes in blocks of 7 are fed as 7 and 3.
            const std::size_t k = std::min(size, text.size() - at);
            block.assign(text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(at + k));
            at += k;
            textlog_reader_feed(r, block.data(), block.size());
            continue;
        }
        if (n > 0)
            got.push_back("line " + std::to_string(r->line_number) + " frame " + hex(std::string(reinterpret_cast<char *>(frame), static_cast<std::size_t>(n))));
        else
            got.push_back("line " + std::to_string(r->line_number) + " result " + std::to_string(n));
    }
    // Each byte counts, also those of empty lines, comments and lines too long to keep.
    EXPECT_EQ(r->position, static_cast<long long>(text.size()));
    delete r;
    return got;
}

TEST(TextlogReader, BlocksOfAnySizeGiveTheSameLinesAndNumbers) {
    // The fifth line has 4 + TEXTLOG_LINE_MOST - 3 bytes, one over the most, and the seventh has
    // exactly the most. The reader refuses the one and hands the other to the parser, which then
    // finds the frame too long, so the two need different results.
    const std::string text = "N0CALL>APRS:one\r\n"
                             "\n"
                             "# comment\n"
                             "no arrow\n" +
                             std::string("A>B:") + std::string(TEXTLOG_LINE_MOST - 3, 'y') + "\n" +  // too long
                             "[1] A>B,D1*:two\n"
                             "A>B:" + std::string(TEXTLOG_LINE_MOST - 4, 'z') + "\n"  // exactly the most: its frame is too long
                             "A>B:last, without its line end";
    // The empty line and the comment give no entry, yet they are counted: the line behind them is
    // number 4.
    const std::vector<std::string> expected = {
        "line 1 frame " + hex(dest("APRS") + last(src("N0CALL")) + ui("one")),
        "line 4 result " + std::to_string(TEXTLOG_NO_ARROW),
        "line 5 result " + std::to_string(TEXTLOG_LINE_TOO_LONG),
        "line 6 frame " + hex(dest("B") + src("A") + last(digi("D1", 0, true)) + ui("two")),
        "line 7 result " + std::to_string(TEXTLOG_FRAME_TOO_LONG),
        "line 8 frame " + hex(dest("B") + last(src("A")) + ui("last, without its line end")),
    };
    // Blocks of one byte put a cut between every two bytes, "\r" and "\n" included, and the last
    // size feeds the whole text at once.
    for (std::size_t size : {std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(4096), std::size_t(65537), text.size()})
        EXPECT_EQ(read_all(text, size), expected) << "blocks of " << size;
    EXPECT_TRUE(read_all("", 16).empty());
}

// read_split: every result of a reader fed the text in two blocks, cut at cut, each in memory of exactly its size.
std::vector<std::string> read_split(const std::string &text, std::size_t cut) {
    textlog_reader *r = new textlog_reader;
    std::vector<std::string> got;
    const std::vector<unsigned char> head(text.begin(), text.begin() + static_cast<long>(cut));
    const std::vector<unsigned char> tail(text.begin() + static_cast<long>(cut), text.end());
    const std::vector<unsigned char> *blocks[] = {&head, &tail};
    // Counts the steps taken when the reader asks for more: at 0 the head is fed, at 1 the tail,
    // and at 2 the input is ended.
    std::size_t fed = 0;
    unsigned char frame[KISS_MAX_FRAME];
    textlog_reader_init(r, KISS_MAX_FRAME);
    for (int guard = 0; guard < 1000; ++guard) {
        const int n = textlog_reader_next(r, frame);
        if (n == TEXTLOG_END) break;
        if (n == TEXTLOG_NEED_MORE) {
            if (fed == 2)
                textlog_reader_end(r);
            else if (!blocks[fed]->empty())
                textlog_reader_feed(r, blocks[fed]->data(), blocks[fed]->size());
            ++fed;
            continue;
        }
        got.push_back("line " + std::to_string(r->line_number) + (n > 0 ? " frame " + hex(std::string(reinterpret_cast<char *>(frame), static_cast<std::size_t>(n)))
                                                                        : " result " + std::to_string(n)));
    }
    delete r;
    return got;
}

TEST(TextlogReader, ALineCutAcrossTwoBlocksAtEveryPlace) {
    // Gives the cut something to hit at each place: a time stamp with words behind it, a star, an
    // escape, "\r\n", an empty line, a path longer than 64 bytes, a two-byte letter, and a last
    // line with no line end.
    const std::string text = "2016-11-16 01:04:19.662 W8VFR-8 R W8VFR-3>APRX28,WIDE1-1*,WIDE2-1:" + std::string(40, 'i') +
                             "<0xC0>\r\n"
                             "A>B:<0x01><0x02>\n"
                             "\n"
                             "N0CALL-15>APRS-15,WIDE1-1,WIDE2-2,WIDE3-3,WIDE4-4,WIDE5-5,WIDE6-6,WIDE7-7:caf\xC3\xA9\n"
                             "A>B C:x\n"
                             "[2] A>B:<SABM>";
    const std::vector<std::string> expected = {
        "line 1 frame " + hex(dest("APRX28") + src("W8VFR", 3) + digi("WIDE1", 1, true) + last(digi("WIDE2", 1)) +
                              ui(std::string(40, 'i') + "\xC0")),
        "line 2 frame " + hex(dest("B") + last(src("A")) + ui("\x01\x02")),
        "line 4 frame " + hex(dest("APRS", 15) + src("N0CALL", 15) + digi("WIDE1", 1) + digi("WIDE2", 2) + digi("WIDE3", 3) +
                              digi("WIDE4", 4) + digi("WIDE5", 5) + digi("WIDE6", 6) + last(digi("WIDE7", 7)) + ui("caf\xC3\xA9")),
        "line 5 result " + std::to_string(TEXTLOG_BAD_CALLSIGN),
        "line 6 frame " + hex(dest("B") + last(src("A")) + "\x2F"),
    };
    // Runs up to and including text.size(), so both the empty head and the empty tail are tried.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) EXPECT_EQ(read_split(text, cut), expected) << "cut at " << cut;
}

TEST(TextlogDetect, TextIsToldFromKissAndOtherBytes) {
    const struct {
        std::string start;
        // Whether the bytes are all there is. It decides the open cases: a time stamp without a
        // ">" gives -1 while more may come, and 0 once the input has ended.
        bool ended;
        // 1 for text, 0 for something else, -1 when the bytes so far do not settle it.
        int expected;
    } cases[] = {
        {"N0CALL>APRS:x\n", false, 1},
        {"[0] N0CALL>APRS:x\n", false, 1},
        {"# aprsc\r\nN0CALL>APRS:x\n", false, 1},
        {"2016-11-16 01:04:19", false, -1},  // no ">" yet: more is needed
        {"2016-11-16 01:04:19", true, 0},
        {std::string(TEXTLOG_DETECT_BYTES, 'a') + ">", false, 0},  // no ">" in what is looked at
        {std::string("\xC0\x00\x82\xA0", 4), false, 0},           // a KISS log
        {"junk\xC0" "A>B:x", false, 0},                            // a FEND: not text
        {std::string("A>B:\x01", 5), false, 0},                   // a control byte
        {"A>B:caf\xC3\xA9\n", false, 1},                           // UTF-8 is text
        {"", true, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(textlog_detect(reinterpret_cast<const unsigned char *>(c.start.data()), c.start.size(), c.ended), c.expected)
            << c.start;
}

TEST(TextlogParse, ProblemsHaveTheirReports) {
    textlog_line line = {};
    // Only the report of a bad callsign quotes this; the other messages must come out without it
    // although it is set for all of them.
    std::snprintf(line.bad, sizeof line.bad, "%s", "N0CALL-99");
    const struct {
        int code;
        const char *expected;
    } cases[] = {
        {TEXTLOG_NO_ARROW, "Line 12 has no SOURCE>DESTINATION; line skipped."},
        {TEXTLOG_NO_COLON, "Line 12 has no \":\" behind its path; line skipped."},
        {TEXTLOG_BAD_CALLSIGN, "Line 12 has \"N0CALL-99\", which is no callsign an AX.25 address field can hold; line skipped."},
        {TEXTLOG_TOO_MANY_DIGIPEATERS, "Line 12 has more than 8 digipeaters; line skipped."},
        {TEXTLOG_LINE_TOO_LONG, "Line 12 is longer than 65536 bytes; line skipped."},
        {TEXTLOG_FRAME_TOO_LONG, "Line 12 makes a frame longer than 300 bytes; line skipped."},
        {TEXTLOG_PASS, ""},
        {TEXTLOG_END, ""},
    };
    for (const auto &c : cases) {
        char shown[256];
        // The 12 is the line number and the 300 the frame limit the message names. Codes that are
        // no problem, such as TEXTLOG_PASS, give an empty text of length 0.
        const std::size_t n = textlog_report(shown, sizeof shown, c.code, 12, &line, 300);
        EXPECT_EQ(std::string(shown, n), c.expected);
    }
    char small[8];
    // Eight bytes hold seven characters and the NUL. The return value is the length written, not
    // the length the whole message would have had, as snprintf would give.
    EXPECT_EQ(textlog_report(small, sizeof small, TEXTLOG_NO_ARROW, 12, &line, 300), 7u);  // cut to fit
    EXPECT_STREQ(small, "Line 12");
}

}  // namespace

// Callsign bytes of every value end to end: the text that the question shows
// and that the learned rule is made of. A learned rule must decide exactly its
// own pair, whatever characters the text holds; a callsign byte that decodes to
// NUL ends the text there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

// shown: a text as the question shows it: control characters in caret notation.
std::string shown(const std::string &text) {
    std::string s;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            s += '^';
            s += static_cast<char>(c ^ 0x40);
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}

std::string question(const std::string &from, const std::string &to) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Keep or discard packets from %-9s to %-9s? [kdq] ", shown(from).c_str(),
                  shown(to).c_str());
    return buf;
}

// bytes: a string literal with its NUL bytes, all but the terminating one.
template <size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

// field: an address field of these six callsign bytes as they stand, and an SSID.
std::string field(const std::string &six, int ssid, bool last) {
    std::string f = six;
    f.resize(6, '\x40');
    return f + static_cast<char>(0x60 | ssid << 1 | (last ? 1 : 0));
}

// ui: a UI frame from the source field to the destination field.
std::string ui(const std::string &to, const std::string &from) {
    return to + from + std::string("\x03\xF0", 2) + "info";
}

struct dialogue {
    run_result result;
    std::string shown;   // standard output behind the banner and the filter file question
    std::string output;  // the output file
};

// ask_all: the frames with no filter file and these keys at the questions.
dialogue ask_all(const std::vector<std::string> &frames, const std::string &keys) {
    temp_dir dir;
    write_file(dir.file("in.kiss"), kiss_stream(frames));
    dialogue d;
    d.result = run({"in.kiss", "out.kiss"}, "n" + keys, dir.path);
    const std::string before = "Would you like to use a filter file? [ynq] No\n";
    size_t at = d.result.out.find(before);
    d.shown = at == std::string::npos ? "<no question>" : d.result.out.substr(at + before.size());
    d.output = read_file(dir.file("out.kiss"));
    return d;
}

TEST(CallsignBytes, EverySevenBitCharacterLearnsARuleForItsOwnPairOnly) {
    // One source callsign of one character for each value 1 to 127 (0x41
    // decodes to a space; 0x40 would be left out), each asked once and
    // answered k and d in turn. If a learned rule matched any other of these
    // texts, that frame would go unasked. The second round is decided silently
    // by the answers of the first.
    const std::string aprs = field("\x82\xA0\xA4\xA6", 0, false);  // APRS
    std::vector<std::string> frames;
    std::string keys, expected_shown;
    std::vector<std::string> kept;
    for (int round = 0; round < 2; round++) {
        for (int c = 1; c < 128; c++) {
            const std::string text(1, static_cast<char>(c));
            const char byte = c == 0x20 ? '\x41' : static_cast<char>(c << 1);
            frames.push_back(ui(aprs, field(std::string(1, byte), 0, true)));
            const bool keep = c % 2 == 1;
            if (round == 0) {
                keys += keep ? 'k' : 'd';
                expected_shown += question(text, "APRS") + (keep ? "Keep\n" : "Discard\n");
            }
            if (keep) kept.push_back(frames.back());
        }
    }
    dialogue d = ask_all(frames, keys);
    EXPECT_EQ(d.result.exit_code, 0);
    EXPECT_EQ(d.result.err.find("Internal error"), std::string::npos) << d.result.err;
    EXPECT_EQ(d.shown, expected_shown);
    EXPECT_EQ(hex(d.output), hex(kiss_stream(kept)));
}

TEST(CallsignBytes, NulEndsTheTextEarly) {
    // A callsign byte 00 or 01 decodes to NUL: the text ends there, and the
    // SSID written behind it is never seen. Frames whose texts come out the
    // same are one pair: the second is decided by the answer to the first.
    const std::string aprs = field("\x82\xA0\xA4\xA6", 0, false);
    const std::string w1aw = field("\xAE\x62\x82\xAE", 0, true);
    struct {
        std::string frame;
        std::string from, to;  // the texts as decoded
        char key;              // the answer when the frame is asked about, else 0
        bool kept;
    } cases[] = {
        {ui(aprs, field(bytes("\x82\x84\x00\x86\x88"), 5, true)), "AB", "APRS", 'k', true},  // "AB" NUL "CD" -5
        {ui(aprs, field("\x82\x84", 0, true)), "AB", "APRS", 0, true},                       // plain "AB"
        {ui(aprs, field(bytes("\x01\x9C\x86\x82\x98\x98"), 0, true)), "", "APRS", 'd', false},
        {ui(aprs, field(bytes("\x00\xAE\x62"), 3, true)), "", "APRS", 0, false},
        {ui(field(bytes("\x82\xA0\x00\xA4\xA6"), 0, false), w1aw), "W1AW", "AP", 'k', true},
        {ui(field("\x82\xA0", 0, false), w1aw), "W1AW", "AP", 0, true},
        {ui(field(bytes("\0\0\0\0\0\0"), 15, false), field(bytes("\0\0\0\0\0\0"), 0, true)), "", "", 'd', false},
    };
    std::vector<std::string> frames, kept;
    std::string keys, expected;
    for (const auto &c : cases) {
        frames.push_back(c.frame);
        if (c.kept) kept.push_back(c.frame);
        if (c.key == 0) continue;
        keys += c.key;
        expected += question(c.from, c.to) + (c.key == 'k' ? "Keep\n" : "Discard\n");
    }
    dialogue d = ask_all(frames, keys);
    EXPECT_EQ(d.result.exit_code, 0);
    EXPECT_EQ(d.result.err, "Scanning input KISS file...\n");
    EXPECT_EQ(d.shown, expected);
    EXPECT_EQ(hex(d.output), hex(kiss_stream(kept)));
}

}  // namespace
}  // namespace e2e

// The recipes of the README, as filter files in examples/, on the example log
// with paths, two ports and third-party frames: each run decides every frame
// without a question and keeps exactly the frames that the recipe promises,
// worked out here from the log's own bytes (KISS command byte, address
// fields, control byte, information field) without the program's decoding.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

struct log_frame {
    int port;            // high nibble of the command byte
    std::string bytes;   // the AX.25 frame
};

// kiss_frames: the frames of a KISS byte stream with their ports (a stream without damaged frames).
std::vector<log_frame> kiss_frames(const std::string &log) {
    std::vector<log_frame> frames;
    std::size_t i = 0;
    while (i < log.size()) {
        if (static_cast<unsigned char>(log[i]) != 0xC0) {
            ++i;
            continue;
        }
        while (i < log.size() && static_cast<unsigned char>(log[i]) == 0xC0) ++i;
        if (i >= log.size()) break;
        log_frame f;
        f.port = static_cast<unsigned char>(log[i++]) >> 4;
        for (; i < log.size() && static_cast<unsigned char>(log[i]) != 0xC0; ++i) {
            unsigned char c = static_cast<unsigned char>(log[i]);
            if (c == 0xDB && i + 1 < log.size()) c = static_cast<unsigned char>(log[++i]) == 0xDC ? 0xC0 : 0xDB;
            f.bytes += static_cast<char>(c);
        }
        if (!f.bytes.empty()) frames.push_back(f);
    }
    return frames;
}

unsigned char at(const std::string &s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Where the parts of a well-formed frame lie.
struct parts {
    std::size_t control;                 // offset of the control byte
    std::vector<std::size_t> digis;      // offsets of the digipeater fields
    bool ui;
    std::string info;                    // the information field of a UI frame
};

parts parts_of(const std::string &f) {
    parts p;
    p.control = 14;
    while (p.control < 70 && !(at(f, p.control - 1) & 1)) {
        p.digis.push_back(p.control);
        p.control += 7;
    }
    p.ui = (at(f, p.control) & 0xEF) == 0x03;
    if (p.ui && f.size() > p.control + 2) p.info = f.substr(p.control + 2);
    return p;
}

// field_is: the 7-byte address field at offset holds this callsign and SSID.
bool field_is(const std::string &f, std::size_t offset, const char *call, int ssid) {
    for (std::size_t i = 0; i < 6; ++i) {
        const unsigned char want = i < std::strlen(call) ? static_cast<unsigned char>(call[i] << 1) : 0x40;
        if (at(f, offset + i) != want) return false;
    }
    return ((at(f, offset + 6) >> 1) & 15) == ssid;
}

// inner_path: the path elements of a third-party header ("}SRC>DEST,P1,P2*:"), used marks dropped; none when the field is no such header.
std::vector<std::string> inner_path(const std::string &info) {
    std::vector<std::string> path;
    if (info.empty() || info[0] != '}') return path;
    const std::size_t colon = info.find(':'), gt = info.find('>');
    if (colon == std::string::npos || gt == std::string::npos || gt > colon) return path;
    std::size_t start = info.find(',', gt);
    while (start != std::string::npos && start < colon) {
        std::size_t end = info.find(',', start + 1);
        if (end == std::string::npos || end > colon) end = colon;
        std::string element = info.substr(start + 1, end - start - 1);
        if (!element.empty() && element.back() == '*') element.pop_back();
        path.push_back(element);
        start = end < colon ? end : std::string::npos;
    }
    return path;
}

// position: an APRS position report by its data type identifier, looking inside third-party frames.
bool position(std::string info) {
    while (!info.empty() && info[0] == '}' && info.find(':') != std::string::npos) info = info.substr(info.find(':') + 1);
    if (info.empty()) return false;
    const char c = info[0];
    if (c == '$') return info.compare(0, 5, "$ULTW") != 0;
    return std::strchr("!=/@'`\x1C\x1D", c) != nullptr;
}

struct recipe {
    const char *filter;
    std::function<bool(const log_frame &)> keeps;
};

TEST(Recipes, EachRecipeKeepsWhatItPromises) {
    const std::string examples = std::string(CALLSIFT_SOURCE_DIR) + "/examples/";
    const std::vector<log_frame> frames = kiss_frames(e2e::read_file(examples + "paths.kiss"));
    ASSERT_EQ(frames.size(), 600u) << "the example log is missing or changed";

    const std::vector<recipe> recipes = {
        {"no-internet.filter",
         [](const log_frame &f) {
             for (const std::string &e : inner_path(parts_of(f.bytes).info))
                 if (e == "TCPIP" || (e.size() == 3 && e.compare(0, 2, "qA") == 0)) return false;
             return true;
         }},
        {"heard-direct.filter",
         [](const log_frame &f) {
             for (std::size_t d : parts_of(f.bytes).digis)
                 if (at(f.bytes, d + 6) & 0x80) return false;
             return true;
         }},
        {"my-digipeater.filter",
         [](const log_frame &f) {
             for (std::size_t d : parts_of(f.bytes).digis)
                 if ((at(f.bytes, d + 6) & 0x80) && field_is(f.bytes, d, "K9JNX", 1)) return true;
             return false;
         }},
        {"port-1.filter", [](const log_frame &f) { return f.port == 1; }},
        {"positions.filter",
         [](const log_frame &f) {
             const parts p = parts_of(f.bytes);
             return p.ui && position(p.info);
         }},
        {"no-test-beacons.filter",
         [](const log_frame &f) { return f.bytes.find("Test", parts_of(f.bytes).control) == std::string::npos; }},
    };
    for (const recipe &r : recipes) {
        SCOPED_TRACE(r.filter);
        std::vector<std::string> kept;
        for (const log_frame &f : frames)
            if (r.keeps(f)) kept.push_back(f.bytes);
        // A recipe must make a difference on the log, and must not drop it all.
        EXPECT_GT(kept.size(), 10u);
        EXPECT_LT(kept.size(), frames.size() - 10);

        e2e::temp_dir dir;
        const e2e::run_result run = e2e::run({examples + "paths.kiss", dir.file("out.kiss"), examples + r.filter}, "");
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        EXPECT_EQ(run.out.find("Keep or discard"), std::string::npos) << "no question is asked";
        EXPECT_EQ(run.err.find("line"), std::string::npos) << "no diagnostic: " << run.err;
        std::vector<std::string> written;
        for (const log_frame &f : kiss_frames(e2e::read_file(dir.file("out.kiss")))) written.push_back(f.bytes);
        EXPECT_EQ(written.size(), kept.size());
        EXPECT_TRUE(written == kept) << "the kept frames differ";
    }
}

}  // namespace

// The example filter files on the sample log: each run must decide every frame
// without a question (standard input is empty, so a question would abort the
// run) and keep exactly the frames that the example's comment promises, as
// worked out here from the decoded headers of the sample's frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ax25/ax25.h"
#include "e2e/harness.h"
#include "kiss/kiss.h"

namespace {

struct sample_frame {
    std::string bytes;
    std::string from;
    std::string to;
    int kind;
};

// sample_frames: the frames of a KISS log with their decoded headers.
std::vector<sample_frame> sample_frames(const std::string &path) {
    std::vector<sample_frame> frames;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return frames;
    static kiss_file_reader in;
    kiss_file_open(&in, f);
    unsigned char buffer[KISS_MAX_FRAME];
    for (;;) {
        int n = kiss_file_next(&in, buffer);
        if (n == KISS_END) break;
        if (n < 0) continue;
        sample_frame s;
        s.bytes.assign(reinterpret_cast<char *>(buffer), static_cast<size_t>(n));
        char to[CALLSIGN_TEXT_SIZE], from[CALLSIGN_TEXT_SIZE];
        decode_frame_header(buffer, n, to, from, &s.kind);
        s.from = from;
        s.to = to;
        frames.push_back(s);
    }
    std::fclose(f);
    return frames;
}

// base_call: the callsign text without its SSID suffix.
std::string base_call(const std::string &text) { return text.substr(0, text.find('-')); }

struct example_case {
    const char *filter;
    std::function<bool(const sample_frame &)> keeps;
};

TEST(RulesExamples, ExampleFiltersOnTheSampleLog) {
    const std::string examples = std::string(CALLSIFT_SOURCE_DIR) + "/examples/";
    std::vector<sample_frame> frames = sample_frames(examples + "sample.kiss");
    ASSERT_GT(frames.size(), 100u) << "the sample log is missing or short";

    const std::vector<example_case> cases = {
        {"one-station.filter",
         [](const sample_frame &f) { return base_call(f.from) == "KG1OCD" || base_call(f.to) == "KG1OCD"; }},
        {"no-beacons.filter", [](const sample_frame &f) { return f.to != "BEACON"; }},
        {"info-only.filter", [](const sample_frame &f) { return f.kind == I || f.kind == UI || f.kind == FRMR; }},
    };
    for (const example_case &c : cases) {
        SCOPED_TRACE(c.filter);
        std::vector<std::string> kept;
        for (const sample_frame &f : frames)
            if (c.keeps(f)) kept.push_back(f.bytes);
        // The example must make a difference on the sample, and must not drop it all.
        EXPECT_GT(kept.size(), 0u);
        EXPECT_LT(kept.size(), frames.size());

        e2e::temp_dir dir;
        e2e::run_result r = e2e::run({examples + "sample.kiss", dir.file("out.kiss"), examples + c.filter}, "");
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("Keep or discard"), std::string::npos) << "no question is asked";
        std::string shown = std::string(1, static_cast<char>(std::filesystem::path::preferred_separator)) + c.filter + ".\n";
        for (char &ch : shown)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
        const std::string taking = "Taking filter specification from ";
        EXPECT_EQ(r.err.rfind(taking, 0), 0u) << r.err;
        const size_t name_end = r.err.find(shown + "Scanning input KISS file...\n");
        EXPECT_NE(name_end, std::string::npos) << "the name, then no diagnostics: " << r.err;
        if (name_end != std::string::npos && name_end > taking.size()) {
            EXPECT_TRUE(std::filesystem::path(r.err.substr(taking.size(), name_end - taking.size())).is_absolute())
                << "the name is shown absolute: " << r.err;
        }
        std::string output = e2e::read_file(dir.file("out.kiss"));
        EXPECT_EQ(output, e2e::kiss_stream(kept)) << "kept " << sample_frames(dir.file("out.kiss")).size()
                                                   << " frames, expected " << kept.size();
    }
}

}  // namespace

// Survey lanes: a KISS log read in parts gives, part after part, the frames
// and damaged-frame reports one reader gives, wherever the parts are cut,
// for logs thick with FENDs, escapes, bad escapes and frames too long.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kiss/kiss.h"
#include "survey/lanes.h"

namespace {

// What a reader met: frames as "F<bytes>|port", reports as "S<why>@<offset>".
void sink(void *state, const survey_frame &f) {
    static_cast<std::vector<std::string> *>(state)->push_back(
        "F" + std::string(reinterpret_cast<const char *>(f.bytes), static_cast<size_t>(f.length)) + "|" + std::to_string(f.port));
}

// one_reader: what a single KISS reader meets in the bytes.
std::vector<std::string> one_reader(const std::string &bytes, int max_frame) {
    kiss_reader r;
    kiss_reader_init(&r);
    kiss_reader_limit(&r, max_frame);
    kiss_reader_feed(&r, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    kiss_reader_end(&r, KISS_AT_END);
    std::vector<std::string> seen;
    std::vector<unsigned char> frame(KISS_LIMIT_MOST);
    for (;;) {
        const int n = kiss_reader_next(&r, frame.data());
        if (n == KISS_END) break;
        if (kiss_is_skip(n)) {
            seen.push_back("S" + std::to_string(n) + "@" + std::to_string(r.skip_offset));
            continue;
        }
        EXPECT_GT(n, 0);
        const survey_frame f = {frame.data(), n, r.command >> 4, false, 0};
        sink(&seen, f);
    }
    return seen;
}

// random_log: frames, stray FENDs, escapes good and bad, and a frame too long now and then.
std::string random_log(std::mt19937 &rng, size_t size) {
    std::string log = rng() % 2 ? "junk" : "";
    while (log.size() < size) {
        log += '\xC0';
        if (rng() % 5 == 0) log += '\xC0';
        log += static_cast<char>((rng() % 3) << 4);  // the command byte: data on port 0, 1 or 2
        const size_t n = rng() % 8 == 0 ? 40 + rng() % 30 : 15 + rng() % 20;
        for (size_t i = 0; i < n; ++i) {
            const unsigned pick = rng() % 40;
            if (pick == 0) log += "\xDB\xDC";
            else if (pick == 1) log += "\xDB\xDD";
            else if (pick == 2 && rng() % 4 == 0) log += "\xDB\x41";  // a bad escape
            else log += static_cast<char>('A' + rng() % 26);
        }
    }
    return log + '\xC0';
}

TEST(SurveyLanes, PartsGiveWhatOneReaderGives) {
    std::mt19937 rng(20);
    for (int round = 0; round < 60; ++round) {
        const std::string log = random_log(rng, 200 + rng() % 3000);
        const int max_frame = 50;  // the longer frames are too long
        const std::vector<std::string> expected = one_reader(log, max_frame);
        std::FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(log.data(), 1, log.size(), file), log.size());
        std::fflush(file);
        for (int count = 1; count <= SURVEY_LANES_MOST; ++count) {
            survey_part parts[SURVEY_LANES_MOST] = {};
            std::vector<std::string> seen[SURVEY_LANES_MOST];
            // Cut at random places, the first part from the start.
            std::vector<long long> cuts = {0};
            for (int k = 1; k < count; ++k) cuts.push_back(static_cast<long long>(rng() % log.size()));
            std::sort(cuts.begin(), cuts.end());
            for (int k = 0; k < count; ++k) {
                parts[k].first = k == 0;
                parts[k].lo = cuts[k];
                parts[k].hi = k + 1 < count ? cuts[k + 1] : static_cast<long long>(log.size());
                parts[k].file = file;
                parts[k].max_frame = max_frame;
                parts[k].sink = sink;
                parts[k].state = &seen[k];
            }
            survey_run_parts(parts, count, false);
            // Frames and reports, part after part, in the order one reader meets them.
            std::vector<std::string> all;
            for (int k = 0; k < count; ++k) {
                size_t next_skip = 0;
                std::vector<std::string> merged;
                // A part's reports stand among its frames by offset; compare them as a set in order of their kind.
                for (const std::string &f : seen[k]) merged.push_back(f);
                for (; next_skip < parts[k].skip_count; ++next_skip)
                    merged.push_back("S" + std::to_string(parts[k].skips[next_skip].why) + "@" +
                                     std::to_string(parts[k].skips[next_skip].offset));
                all.insert(all.end(), merged.begin(), merged.end());
                EXPECT_EQ(parts[k].read_failed, 0);
                std::free(parts[k].skips);
            }
            std::vector<std::string> frames_only, skips_only, expected_frames, expected_skips;
            for (const std::string &e : all) (e[0] == 'F' ? frames_only : skips_only).push_back(e);
            for (const std::string &e : expected) (e[0] == 'F' ? expected_frames : expected_skips).push_back(e);
            ASSERT_EQ(frames_only, expected_frames) << "round " << round << ", " << count << " parts";
            ASSERT_EQ(skips_only, expected_skips) << "round " << round << ", " << count << " parts";
        }
        std::fclose(file);
    }
}

}  // namespace

// Survey lanes on pcap files: a capture read in parts gives, in order, the
// frames, times and reports one reader gives, wherever the parts are cut:
// both byte orders, nanosecond stamps, link type 202, damaged records, a
// record whose length is wrong, a cut last record, and records whose data
// holds chains of record heads that are not records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "capture/capture_support.h"
#include "capture/parts.h"
#include "kiss/kiss.h"
#include "survey/lanes.h"

namespace {


using capture_test::file_bytes;

// What a part met, in order: its frames as capture_support writes them, its reports as problems.
struct seen_log {
    survey_part *part;
    std::size_t skips_taken;
    std::vector<std::string> events;
};

// capture_code: the capture problem a part's report stands for.
int capture_code(const survey_skip &s) {
    if (s.capture) return s.why;
    switch (s.why) {
    case KISS_TOO_LONG: return CAPTURE_TOO_LONG;
    case KISS_TOO_SHORT: return CAPTURE_TOO_SHORT;
    case KISS_NOT_DATA: return CAPTURE_NOT_DATA;
    default: return 0;
    }
}

// take_skips: the reports the part noted since the last call, into its events.
void take_skips(seen_log *log) {
    for (; log->skips_taken < log->part->skip_count; ++log->skips_taken) {
        const survey_skip &s = log->part->skips[log->skips_taken];
        log->events.push_back(capture_test::problem_event(capture_code(s), s.offset));
    }
}

void sink(void *state, const survey_frame &f) {
    seen_log *log = static_cast<seen_log *>(state);
    take_skips(log);
    const capture_stamp stamp = {f.us / 1000000, static_cast<std::uint32_t>(f.us % 1000000), f.timed};
    log->events.push_back(capture_test::frame_event(f.bytes, f.length, stamp, static_cast<unsigned char>(f.port << 4)));
}

// A frame's bytes: n bytes of letters shifted as AX.25 addresses are.
byte_string frame_of(std::mt19937 &rng, std::size_t n) {
    byte_string b;
    for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(('A' + rng() % 26) << 1));
    return b;
}

// How a test file is made.
struct capture_case {
    const char *name;
    bool big_endian;
    bool nanoseconds;
    std::uint32_t link_type;
    std::uint32_t snap_length;
    // what comes in record i of the file (after the header): appends it to f
    std::function<void(file_bytes &f, std::mt19937 &rng, int i, std::uint32_t seconds)> record;
    int records;
    std::function<void(file_bytes &f)> tail;  // after the records
};

// plain: a record of a frame of 15 to 60 bytes.
void plain(file_bytes &f, std::mt19937 &rng, std::uint32_t seconds, std::uint32_t fraction, std::uint32_t front) {
    byte_string data = frame_of(rng, 15 + rng() % 46);
    if (front) data.insert(data.begin(), static_cast<unsigned char>((rng() % 3) << 4));
    f.u32(seconds).u32(fraction).u32(static_cast<std::uint32_t>(data.size())).u32(static_cast<std::uint32_t>(data.size())).raw(data);
}

// fake_chain: the bytes of n record heads and frames that fit the file, each after the one before, in f's byte order.
byte_string fake_chain(const file_bytes &like, std::mt19937 &rng, int n, std::uint32_t seconds) {
    file_bytes f{like.big_endian, {}};
    for (int k = 0; k < n; ++k) {
        const byte_string data = frame_of(rng, 15 + rng() % 5);
        f.u32(seconds).u32(k * 1000u).u32(static_cast<std::uint32_t>(data.size())).u32(static_cast<std::uint32_t>(data.size())).raw(data);
    }
    return f.bytes;
}

std::vector<capture_case> cases() {
    const auto usual = [](file_bytes &f, std::mt19937 &rng, int, std::uint32_t s) { plain(f, rng, s, rng() % 1000000, 0); };
    return {
        {"little-endian, microseconds", false, false, CAPTURE_LINK_AX25, 65535, usual, 400, nullptr},
        {"big-endian, nanoseconds", true, true, CAPTURE_LINK_AX25, 65535,
         [](file_bytes &f, std::mt19937 &rng, int, std::uint32_t s) { plain(f, rng, s, rng() % 1000000000, 0); }, 400, nullptr},
        {"link type 202, ports and commands that are no data", false, false, CAPTURE_LINK_AX25_KISS, 0,
         [](file_bytes &f, std::mt19937 &rng, int i, std::uint32_t s) {
             if (i % 37 == 5) {  // a command byte that is not a data frame's
                 byte_string data = frame_of(rng, 20);
                 data.insert(data.begin(), 0x16);
                 f.pcap_record(data, s, 0);
                 return;
             }
             plain(f, rng, s, 0, 1);
         },
         400, nullptr},
        {"records passed over: snap length, lengths, too short, too long, empty", true, false, CAPTURE_LINK_AX25, 3000,
         [](file_bytes &f, std::mt19937 &rng, int i, std::uint32_t s) {
             switch (i % 23) {
             case 3: f.pcap_record(frame_of(rng, 3100), s, 0); break;              // over the snap length
             case 6: f.pcap_record_lengths(40, 30, frame_of(rng, 40)); break;      // more than the packet had
             case 9: f.pcap_record_lengths(30, 90, frame_of(rng, 30)); break;      // part of the packet
             case 12: f.pcap_record(frame_of(rng, 5), s, 0); break;                // too short
             case 15: f.pcap_record(frame_of(rng, 2500), s, 0); break;             // too long
             case 18: f.pcap_record({}, s, 0); break;                              // empty
             default: plain(f, rng, s, 0, 0);
             }
         },
         500, nullptr},
        {"a record whose captured length is wrong", false, false, CAPTURE_LINK_AX25, 65535,
         [](file_bytes &f, std::mt19937 &rng, int i, std::uint32_t s) {
             if (i == 150) {
                 const byte_string data = frame_of(rng, 30);
                 f.u32(s).u32(0).u32(39).u32(39).raw(data);  // 9 bytes longer than it is
                 return;
             }
             plain(f, rng, s, 0, 0);
         },
         400, nullptr},
        {"a captured length past 65535 ends the scan", false, true, CAPTURE_LINK_AX25, 0,
         [](file_bytes &f, std::mt19937 &rng, int i, std::uint32_t s) {
             if (i == 200) {
                 f.u32(s).u32(0).u32(70000).u32(70000).raw(frame_of(rng, 40));
                 return;
             }
             plain(f, rng, s, 0, 0);
         },
         400, nullptr},
        {"the last record cut short", true, false, CAPTURE_LINK_AX25, 65535, usual, 300,
         [](file_bytes &f) { f.u32(1).u32(0).u32(50).u32(50).raw(byte_string(20, 0x82)); }},
        {"the last head cut short", false, false, CAPTURE_LINK_AX25, 65535, usual, 300,
         [](file_bytes &f) { f.u32(1).u32(0); }},
        {"frames that hold chains of heads", false, false, CAPTURE_LINK_AX25, 65535,
         [](file_bytes &f, std::mt19937 &rng, int i, std::uint32_t s) {
             if (i % 9 == 4) {
                 // A frame that is nothing but heads: a chain that runs on into the records behind it.
                 f.pcap_record(fake_chain(f, rng, CAPTURE_CHAIN_RECORDS + 2, s), s, 0);
                 return;
             }
             if (i % 9 == 7) {
                 // Heads, then bytes that are none: a chain that ends inside the frame.
                 byte_string data = fake_chain(f, rng, CAPTURE_CHAIN_RECORDS, s);
                 const byte_string more = frame_of(rng, 7);
                 data.insert(data.end(), more.begin(), more.end());
                 f.pcap_record(data, s, 0);
                 return;
             }
             plain(f, rng, s, 0, 0);
         },
         300, nullptr},
        {"big-endian frames that hold chains, nanoseconds", true, true, CAPTURE_LINK_AX25, 65535,
         [](file_bytes &f, std::mt19937 &rng, int i, std::uint32_t s) {
             if (i % 5 == 2) {
                 f.pcap_record(fake_chain(f, rng, CAPTURE_CHAIN_RECORDS + 1, s), s, 0);
                 return;
             }
             plain(f, rng, s, rng() % 1000000000, 0);
         },
         300, nullptr},
        {"times that jump back", false, false, CAPTURE_LINK_AX25, 65535,
         [](file_bytes &f, std::mt19937 &rng, int i, std::uint32_t s) { plain(f, rng, i % 50 == 0 ? s - 90000 : s, 0, 0); }, 400,
         nullptr},
        {"no AX.25 link type", false, false, 1, 65535, usual, 100, nullptr},
    };
}

// capture_file: the file a case makes.
byte_string capture_file(const capture_case &c, unsigned seed) {
    std::mt19937 rng(seed);
    file_bytes f{c.big_endian, {}};
    f.pcap_header(c.link_type, c.nanoseconds, c.snap_length);
    std::uint32_t seconds = 1700000000;
    for (int i = 0; i < c.records; ++i) {
        seconds += rng() % 3;
        c.record(f, rng, i, seconds);
    }
    if (c.tail) c.tail(f);
    return f.bytes;
}

TEST(SurveyCaptureParts, PartsGiveWhatOneReaderGives) {
    std::mt19937 rng(17);
    for (const capture_case &c : cases()) {
        int joined = 0;  // parts whose work was used after the part before landed on their start
        for (unsigned seed = 1; seed <= 3; ++seed) {
            const byte_string file = capture_file(c, seed);
            const std::vector<std::string> expected = capture_test::read_capture(file, {1 << 16}, capture_test::PROGRAM_BOUNDS);
            std::FILE *stream = std::tmpfile();
            ASSERT_NE(stream, nullptr);
            ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), stream), file.size());
            std::fflush(stream);
            for (int round = 0; round < 12; ++round) {
                const int count = 1 + round % SURVEY_LANES_MOST;
                survey_part parts[SURVEY_LANES_MOST] = {};
                seen_log seen[SURVEY_LANES_MOST];
                std::vector<long long> cuts = {0};
                for (int k = 1; k < count; ++k) cuts.push_back(static_cast<long long>(rng() % file.size()));
                std::sort(cuts.begin(), cuts.end());
                for (int k = 0; k < count; ++k) {
                    parts[k].file = stream;
                    parts[k].format = INPUT_PCAP;
                    parts[k].first = k == 0;
                    parts[k].lo = cuts[k];
                    parts[k].hi = k + 1 < count ? cuts[k + 1] : static_cast<long long>(file.size());
                    parts[k].max_frame = CAPTURE_MAX_FRAME;
                    parts[k].sink = sink;
                    parts[k].state = &seen[k];
                    seen[k] = seen_log{&parts[k], 0, {}};
                }
                survey_run_parts(parts, count, false);
                std::vector<std::string> all;
                for (int k = 0; k < count; k = parts[k].next) {
                    ASSERT_GT(parts[k].next, k);
                    take_skips(&seen[k]);
                    all.insert(all.end(), seen[k].events.begin(), seen[k].events.end());
                    EXPECT_EQ(parts[k].read_failed, 0);
                    if (k > 0) ++joined;
                }
                for (int k = 0; k < count; ++k) std::free(parts[k].skips);
                ASSERT_EQ(all, expected) << c.name << ", seed " << seed << ", " << count << " parts";
            }
            std::fclose(stream);
        }
        if (c.link_type != 1) {
            EXPECT_GT(joined, 0) << c.name << ": no part was ever joined";
        }
    }
}

}  // namespace

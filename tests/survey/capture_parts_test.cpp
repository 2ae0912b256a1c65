// Survey lanes on pcap and pcapng files: a capture read in parts gives, in
// order, the frames, times and reports one reader gives, wherever the parts
// are cut: both byte orders, nanosecond stamps, link type 202, damaged
// records and blocks, a length that is wrong, a cut last record or block,
// interfaces and sections described late, and frames whose data holds
// chains of record heads or blocks that are none.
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

// How a pcap test file is made.
struct pcap_case {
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

std::vector<pcap_case> pcap_cases() {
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

// pcap_file: the file a case makes.
byte_string pcap_file(const pcap_case &c, unsigned seed) {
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

// fake_blocks: the bytes of n enhanced packet blocks of interface 0 that fit the file, each after the one before.
byte_string fake_blocks(const file_bytes &like, std::mt19937 &rng, int n) {
    file_bytes f{like.big_endian, {}};
    for (int k = 0; k < n; ++k) f.enhanced(0, 1000u * static_cast<unsigned>(k), frame_of(rng, 15 + rng() % 5));
    return f.bytes;
}

// What comes in block i of a pcapng test file (after a section and its interfaces).
using block_maker = std::function<void(file_bytes &f, std::mt19937 &rng, int i, std::uint64_t stamp)>;

// pcapng_file: a section with an AX.25 interface (link type 3, microseconds) and one of link type 202 in
// nanoseconds, then blocks blocks as made, then tail bytes.
byte_string pcapng_file(bool big_endian, const block_maker &make, int blocks, unsigned seed, const byte_string &tail = {}) {
    std::mt19937 rng(seed);
    file_bytes f{big_endian, {}};
    f.section().interface(CAPTURE_LINK_AX25).interface(CAPTURE_LINK_AX25_KISS, 9);
    std::uint64_t stamp = 1700000000ull * 1000000;
    for (int i = 0; i < blocks; ++i) {
        stamp += rng() % 3000000;
        make(f, rng, i, stamp);
    }
    f.raw(tail);
    return f.bytes;
}

// packet: an enhanced packet block of a frame of 15 to 60 bytes, on interface 0 or (a KISS byte in front) 1.
void packet(file_bytes &f, std::mt19937 &rng, std::uint64_t stamp) {
    byte_string data = frame_of(rng, 15 + rng() % 46);
    if (rng() % 3 == 0) {
        data.insert(data.begin(), static_cast<unsigned char>((rng() % 3) << 4));
        f.enhanced(1, stamp * 1000, data);
        return;
    }
    f.enhanced(0, stamp, data);
}

// A test file and what is known of it.
struct capture_case {
    std::string name;
    std::function<byte_string(unsigned seed)> make;
    bool joins;  // parts are expected to join now and then
};

std::vector<capture_case> cases() {
    std::vector<capture_case> all;
    for (const pcap_case &c : pcap_cases())
        all.push_back({std::string("pcap, ") + c.name, [c](unsigned seed) { return pcap_file(c, seed); }, c.link_type != 1});
    const block_maker usual = [](file_bytes &f, std::mt19937 &rng, int, std::uint64_t stamp) { packet(f, rng, stamp); };
    const std::vector<std::pair<std::string, block_maker>> makers = {
        {"packets", usual},
        {"simple packets among them, and options", [](file_bytes &f, std::mt19937 &rng, int i, std::uint64_t stamp) {
             if (i % 7 == 3) f.simple(30, frame_of(rng, 30));
             else if (i % 7 == 5) f.enhanced(0, stamp, frame_of(rng, 20), {1, 0, 4, 0, 'n', 'o', 't', 'e', 0, 0, 0, 0});
             else packet(f, rng, stamp);
         }},
        {"blocks passed over: unknown interface, packet past the block, other types",
         [](file_bytes &f, std::mt19937 &rng, int i, std::uint64_t stamp) {
             switch (i % 97) {  // rare enough to leave chains between them
             case 4: f.enhanced(7, stamp, frame_of(rng, 20)); break;
             case 30: f.enhanced_lengths(0, stamp, 400, 400, frame_of(rng, 20)); break;
             case 55: f.block(5, frame_of(rng, 12)); break;  // interface statistics: passed over
             case 80: f.enhanced(0, stamp, frame_of(rng, 5)); break;  // too short
             default: packet(f, rng, stamp);
             }
         }},
        {"an interface and a section described later", [](file_bytes &f, std::mt19937 &rng, int i, std::uint64_t stamp) {
             if (i == 150) f.interface(CAPTURE_LINK_AX25, 3);
             if (i == 250) f.section().interface(CAPTURE_LINK_AX25_KISS).interface(CAPTURE_LINK_AX25);
             packet(f, rng, stamp);
         }},
        {"frames that hold chains of blocks", [](file_bytes &f, std::mt19937 &rng, int i, std::uint64_t stamp) {
             if (i % 8 == 3) {
                 f.enhanced(0, stamp, fake_blocks(f, rng, CAPTURE_CHAIN_RECORDS));
                 return;
             }
             if (i % 8 == 6) {
                 byte_string data = fake_blocks(f, rng, CAPTURE_CHAIN_RECORDS);
                 data.push_back(0x82);
                 f.enhanced(0, stamp, data);
                 return;
             }
             packet(f, rng, stamp);
         }},
        {"a closing length that is wrong", [](file_bytes &f, std::mt19937 &rng, int i, std::uint64_t stamp) {
             packet(f, rng, stamp);
             if (i == 220) f.bytes[f.bytes.size() - 4] ^= 0x04;
         }},
    };
    for (const bool big_endian : {false, true}) {
        const std::string order = big_endian ? "big-endian" : "little-endian";
        for (const auto &m : makers)
            all.push_back({"pcapng, " + order + ", " + m.first,
                           [big_endian, m](unsigned seed) { return pcapng_file(big_endian, m.second, 300, seed); }, true});
        all.push_back({"pcapng, " + order + ", the last block cut short", [big_endian, usual](unsigned seed) {
                           return pcapng_file(big_endian, usual, 300, seed, {6, 0, 0, 0, 64, 0, 0});
                       }, true});
    }
    return all;
}

TEST(SurveyCaptureParts, PartsGiveWhatOneReaderGives) {
    std::mt19937 rng(17);
    for (const capture_case &c : cases()) {
        int joined = 0;  // parts whose work was used after the part before landed on their start
        for (unsigned seed = 1; seed <= 2; ++seed) {
            const byte_string file = c.make(seed);
            const int format = capture_detect(file.data(), file.size());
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
                    parts[k].format = format;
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
        if (c.joins) {
            EXPECT_GT(joined, 0) << c.name << ": no part was ever joined";
        }
    }
}

}  // namespace

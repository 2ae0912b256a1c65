// The scan through its real entry, in this process: the output for every
// kind of filter (asking with scripted answers included) is exactly what
// deciding frame by frame gives, over logs that cross input blocks and
// output pushes, read from a regular file (in slices, written behind) or a
// pipe (read ahead into slices, or block by block by the scan alone); slices
// of any size and answers for whole sources give what reading block by block
// gives; a live pipe's kept frames come out while it waits;
// failing outputs stop the scan where the rules say; a write failure never
// makes a valid frame look damaged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ax25/ax25.h"
#include "dupes/dupes.h"
#include "e2e/harness.h"
#include "kiss/kiss.h"
#include "platform/worker.h"
#include "rules/rules.h"
#include "rules/support.h"
#include "scan/scan.h"
#include "textlog/textlog.h"

namespace {

using e2e::ax25_ui;
using e2e::kiss_frame;

// The longest frames: a 2048-byte information field behind the longest
// address field (eight digipeaters) and two control bytes (an I frame of
// modulo 128) and the PID: 2121 bytes, the longest AX.25 frame; one byte more
// is too long.
std::string longest_frame(unsigned seed, std::size_t info_bytes = 2048) {
    const std::vector<std::string> path = {"WIDE1-1", "WIDE2-2", "RELAY", "N1DIG-3", "N2DIG-4", "N3DIG-5", "N4DIG", "N5DIG-15"};
    std::string info(info_bytes, 'I');
    for (std::size_t i = 0; i < info.size(); ++i) info[i] = static_cast<char>(seed + i * 7);
    return e2e::ax25_frame(seed % 2 ? "APRS" : "CQ", "N" + std::to_string(seed % 30), path, 0x00, std::string("\x02\xF0", 2) + info);
}

// test_log: some 700 KB of frames between 30 stations and 4 destinations on
// two ports, with escapes, and now and then something that is no frame to
// decide: a damaged frame, a frame too long (some of them one byte over the
// longest AX.25 frame, which also comes), chatter between frames too short
// for an AX.25 frame (a TNC's "\r\ncmd:" prompt, and every length from 1 to
// 14 bytes), KISS commands that are no data frames; *reports gets the skip
// lines the scan must print for it. With copies, a quarter of the frames are
// copies of one of the 150 frames before them: the same frame again, the
// frame through one or two digipeaters (on either port), or its destination
// and information from another source.
std::string test_log(unsigned seed, std::string *reports, bool copies = false) {
    std::string log;
    unsigned state = seed;
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    const char *dests[] = {"APRS", "BEACON", "CQ", "APX219-3"};
    const auto at = [&log](std::size_t plus) { return std::to_string(log.size() + plus); };
    struct sent {
        std::string to, from, info;
    };
    std::vector<sent> recent;  // the data frames so far, copies too
    for (int i = 0; log.size() < 700000; ++i) {
        const unsigned kind = next() % 120;
        if (copies && kind >= 10 && kind < 40 && !recent.empty()) {
            const std::size_t back = 1 + next() % std::min<std::size_t>(150, recent.size());
            sent copy = recent[recent.size() - back];
            std::vector<std::string> path;
            switch (next() % 4) {
            case 0: break;
            case 1: path = {"WIDE1-1"}; break;
            case 2: path = {"N1DIG-3", "WIDE2-1"}; break;
            default: copy.from = "W" + std::to_string(next() % 30);
            }
            log += kiss_frame(ax25_ui(copy.to, copy.from, path, copy.info), static_cast<unsigned char>(next() % 2 ? 0x00 : 0x10));
            recent.push_back(copy);
            continue;
        }
        if (kind < 3) {
            log += std::string("\xC0\x00", 2) + std::string(next() % 40, 'b');
            *reports += "Bad escape at offset " + at(0) + "; frame skipped.\n";
            log += "\xDB\x41";
        } else if (kind == 3) {
            *reports += "Frame at offset " + at(1) + " is longer than 2121 bytes; frame skipped.\n";
            log += next() % 2 ? kiss_frame(longest_frame(next(), 2049)) : kiss_frame(std::string(2122 + next() % 100, 'L'));
        } else if (kind < 7) {
            *reports += "Frame at offset " + at(1) + " is too short for an AX.25 frame; frame skipped.\n";
            if (next() % 3 == 0) {
                log += "\xC0\r\ncmd:";  // 0D is taken for the command byte: 5 bytes
            } else {
                std::string chatter(1 + next() % 14, 'c');
                for (char &c : chatter) c = static_cast<char>(next() % 256);
                log += kiss_frame(chatter, static_cast<unsigned char>(next() % 2 ? 0x00 : 0x10));
            }
        } else if (kind < 9) {
            const unsigned char command = static_cast<unsigned char>((next() % 2 ? 0x00 : 0x10) | (1 + next() % 15));
            if (next() % 2) {
                char text[8];
                std::snprintf(text, sizeof text, "%02X", command);
                *reports += "Frame at offset " + at(1) + " is not a data frame (KISS command " + text + "); frame skipped.\n";
                log += kiss_frame(ax25_ui("APRS", "N1CMD", {}, std::string(next() % 20, 'h')), command);
            } else {
                *reports += "Frame at offset " + at(1) + " is too short for an AX.25 frame; frame skipped.\n";
                log += kiss_frame(std::string(1, static_cast<char>(next() % 100)), command);  // TXDELAY and the like
            }
        } else if (kind == 9) {
            log += kiss_frame(longest_frame(next()), static_cast<unsigned char>(next() % 2 ? 0x00 : 0x10));
        } else {
            std::string info(next() % 200, 'i');
            for (char &c : info) c = static_cast<char>(next() % 9 == 0 ? 0xC0 : next() % 9 == 0 ? 0xDB : 0x41 + next() % 26);
            const std::string from = "N" + std::to_string(next() % 30) + (next() % 3 == 0 ? "-7" : "");
            const char *to = dests[next() % 4];
            log += kiss_frame(ax25_ui(to, from, {}, info), static_cast<unsigned char>(next() % 2 ? 0x00 : 0x10));
            if (copies) recent.push_back({to, from, info});
        }
    }
    return log;
}

// A frame of a log and its command byte (its port in the high nibble).
struct log_frame {
    std::string bytes;
    unsigned char command;
};

// The frames of a log, as the reader gives them.
std::vector<log_frame> frames_of(const std::string &log) {
    std::vector<log_frame> frames;
    kiss_reader r;
    kiss_reader_init(&r);
    kiss_reader_feed(&r, reinterpret_cast<const unsigned char *>(log.data()), log.size());
    kiss_reader_end(&r, KISS_AT_END);
    unsigned char buffer[KISS_MAX_FRAME];
    for (int n; (n = kiss_reader_next(&r, buffer)) != KISS_END;)
        if (n > 0) frames.push_back({std::string(reinterpret_cast<char *>(buffer), static_cast<std::size_t>(n)), r.command});
    return frames;
}

struct expected_run {
    std::string output;      // the output file
    std::size_t questions;   // questions asked
    bool quit;               // a q answer ended it
    std::size_t duplicates;  // frames left out as duplicates (up to the q)
};

// dupe_key: what tells a frame's duplicates: its source and destination
// texts and its bytes from the control byte on, behind the address fields
// (the one whose extension bit is set ends them; eight digipeaters at most).
std::string dupe_key(const std::string &f) {
    char to[CALLSIGN_TEXT_SIZE], from[CALLSIGN_TEXT_SIZE];
    int kind = UNK;
    decode_frame_header(reinterpret_cast<const unsigned char *>(f.data()), static_cast<int>(f.size()), to, from, &kind);
    std::size_t control = 14;
    while (control < 70 && control - 1 < f.size() && !(f[control - 1] & 1)) control += 7;
    return std::string(from) + '\0' + to + '\0' + (control < f.size() ? f.substr(control) : std::string());
}

// duplicates_of: for each frame in turn, whether it is a duplicate: a frame
// before it still held has its key. Frames are held in order, each once
// looked at, and leave oldest first once they are out of the window of the
// frame looked at: more than window_frames frames before it, or (with times)
// more than window_us from its time either way.
std::vector<bool> duplicates_of(const std::vector<std::string> &frames, std::uint64_t window_frames,
                                const std::vector<std::int64_t> *times = nullptr, std::int64_t window_us = 0) {
    struct held {
        std::string key;
        std::size_t number;
        std::int64_t us;
    };
    std::deque<held> window;
    std::vector<bool> dupes;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::int64_t us = times ? (*times)[i] : 0;
        const auto out = [&](const held &h) { return times ? std::llabs(us - h.us) > window_us : i - h.number > window_frames; };
        while (!window.empty() && out(window.front())) window.pop_front();
        const std::string key = dupe_key(frames[i]);
        bool dupe = false;
        for (const held &h : window) dupe = dupe || (h.key == key && !out(h));
        dupes.push_back(dupe);
        window.push_back({key, i, us});
    }
    return dupes;
}

// frame_by_frame: the run worked out one frame at a time from the rule list
// itself (the first rule whose patterns match and whose conditions hold, the
// port its command byte's high nibble, else the else action; duplicates left
// out before anything, when dupes says which, then info_only and only_if) and
// the answers given, taken in turn from keys: k and d for the pair, p and b
// for the source (the later of a pair and a source answer counts), + and -
// for every verdict that would be ask from then on; a kept frame is written
// with the command byte it came with.
expected_run frame_by_frame(const rule_set &set, const std::vector<log_frame> &frames, const std::string &keys,
                            const std::vector<bool> *dupes = nullptr) {
    expected_run run{"", 0, false, 0};
    std::map<std::pair<std::string, std::string>, std::pair<short, int>> pairs;  // action, number
    std::map<std::string, std::pair<short, int>> sources;
    short rest = -1;
    int given = 0;
    std::size_t key = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const log_frame &frame = frames[i];
        const std::string &f = frame.bytes;
        if (dupes && (*dupes)[i]) {
            ++run.duplicates;
            continue;
        }
        char to[CALLSIGN_TEXT_SIZE], from[CALLSIGN_TEXT_SIZE];
        int kind = UNK;
        decode_frame_header(reinterpret_cast<const unsigned char *>(f.data()), static_cast<int>(f.size()), to, from, &kind);
        if (set.info_only != 0 && kind != I && kind != UI && kind != FRMR) continue;
        pattern_match match = {};
        frame_facts facts;
        frame_facts_init(&facts, reinterpret_cast<const unsigned char *>(f.data()), static_cast<int>(f.size()), frame.command >> 4,
                         &match);
        if (!conditions_hold(set.only, &facts)) continue;
        short action = set.else_action;
        const auto pair = pairs.find({from, to});
        const auto source = sources.find(from);
        if (source != sources.end() && (pair == pairs.end() || source->second.second > pair->second.second)) {
            action = source->second.first;
        } else if (pair != pairs.end()) {
            action = pair->second.first;
        } else {
            for (std::size_t i = 0; i < set.count; ++i)
                if (whole_match(from, set.rules[i].from_pattern) && whole_match(to, set.rules[i].to_pattern) &&
                    conditions_hold(set.rules[i].conditions, &facts)) {
                    action = set.rules[i].action;
                    break;
                }
            if (action == ACTION_ASK && rest >= 0) action = rest;
        }
        if (action == ACTION_ASK) {
            ++run.questions;
            const char k = key < keys.size() ? keys[key++] : 'q';
            if (k == 'q') {
                run.quit = true;
                return run;
            }
            action = k == 'k' || k == 'p' || k == '+' ? ACTION_KEEP : ACTION_DISCARD;
            if (k == 'p' || k == 'b') {
                sources[from] = {action, ++given};
            } else {
                if (k == '+' || k == '-') rest = action;
                pairs[{from, to}] = {action, ++given};
            }
        }
        if (action == ACTION_KEEP) run.output += kiss_frame(f, frame.command);
    }
    return run;
}

// fd_swap: while it lives, descriptor fd is the file at path (standard input from a key file, standard output or error to a file).
class fd_swap {
public:
    fd_swap(int fd, const std::string &path, int flags) : fd_(fd) {
        std::fflush(nullptr);
        saved_ = dup(fd);
        const int f = open(path.c_str(), flags, 0600);
        dup2(f, fd);
        close(f);
    }
    ~fd_swap() {
        std::fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
    }

private:
    int fd_;
    int saved_;
};

// count_questions: how often the question was put in what standard output showed.
std::size_t count_questions(const std::string &shown) {
    std::size_t n = 0;
    for (std::size_t at = shown.find("Keep or discard"); at != std::string::npos; at = shown.find("Keep or discard", at + 1)) ++n;
    return n;
}

// How a test run gets its input.
struct input_mode {
    const char *name;
    bool pipe;                // from a pipe fed in uneven pieces
    std::size_t slice_bytes;  // the slices' size and lanes (0: as the scan chooses)
    int lanes;
    int threads;              // 0: as the processors allow; 1: the scan alone
    bool bytewise = false;    // the pipe fed one byte at a time
};
constexpr input_mode FROM_FILE = {"from a file", false, SCAN_SLICE_BYTES, 0, 0};
constexpr input_mode FROM_PIPE = {"from a pipe", true, SCAN_SLICE_BYTES, 0, 0};
constexpr input_mode IN_SLICES_1000 = {"in slices of 1000 bytes on 3 lanes", false, 1000, 3, 0};
constexpr input_mode IN_SLICES_61 = {"in slices of 61 bytes on 4 lanes", false, 61, 4, 0};
constexpr input_mode ONE_THREAD = {"from a file with one thread", false, SCAN_SLICE_BYTES, 0, 1};
constexpr input_mode PIPE_ALONE = {"from a pipe read block by block by the scan alone", true, SCAN_SLICE_BYTES, 0, 1};
constexpr input_mode PIPE_IN_SLICES_1000 = {"from a pipe in slices of 1000 bytes on 3 lanes", true, 1000, 3, 0};
constexpr input_mode PIPE_IN_SLICES_61 = {"from a pipe in slices of 61 bytes on 4 lanes", true, 61, 4, 0};

// What one scan in a test gave.
struct scan_result {
    scan_report report;
    int close_result;
    std::string output, shown, errors;
};

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        rule_set_init(&rules);
        old_pipe = signal(SIGPIPE, SIG_IGN);  // a feeder's writes after the scan stopped fail with EPIPE
    }
    void TearDown() override {
        rule_set_free(&rules);
        signal(SIGPIPE, old_pipe);
    }
    // load: a fresh rule set read from filter; what went to standard error.
    std::string load(const std::string &filter) {
        rule_set_free(&rules);
        return rules_test::load_filter(filter, &rules);
    }
    rule_set rules;
    scan_settings settings = SCAN_DEFAULT_SETTINGS;
    // What each run asks beyond the filter: duplicates left out (a window of frames or of seconds), a time range.
    struct {
        std::uint64_t dupes_frames = 0;  // 0: no window of frames
        std::int64_t dupes_us = 0;       // 0: no window of seconds
        bool ranged = false;
        std::int64_t since_us = 0, until_us = 0;
    } extra;
    void (*old_pipe)(int) = SIG_DFL;
    std::string path(const std::string &name) const { return dir.path + "/" + name; }

    // run_scan: the scan over input (an open stream) into the file out, keys from a file, standard output and error caught.
    scan_result run_scan(std::FILE *input, const std::string &out, const std::string &keys, int format = FORMAT_KISS) {
        scan_result r{};
        EXPECT_TRUE(e2e::write_file(path("keys"), keys));
        std::FILE *output = std::fopen(out.c_str(), "wb");
        EXPECT_NE(output, nullptr);
        if (output == nullptr) return r;
        scan_output held;
        dupes_window window{};
        const bool dupes = extra.dupes_frames > 0 || extra.dupes_us > 0;
        if (dupes) {
            EXPECT_EQ(dupes_init(&window, extra.dupes_us > 0, extra.dupes_us, extra.dupes_frames), 1);
        }
        const scan_extras extras = {nullptr, 0, extra.ranged, extra.since_us, extra.until_us, dupes ? &window : nullptr, nullptr, false};
        {
            fd_swap in(0, path("keys"), O_RDONLY);
            fd_swap shown(1, path("shown"), O_WRONLY | O_CREAT | O_TRUNC);
            fd_swap errors(2, path("errors"), O_WRONLY | O_CREAT | O_TRUNC);
            scan_run_extras(input, output, format, &rules, settings, dupes || extra.ranged ? &extras : nullptr, &held, &r.report);
            r.close_result = scan_close(&held);
        }
        if (dupes) dupes_free(&window);
        if (out != "/dev/full") r.output = e2e::read_file(out);
        r.shown = e2e::read_file(path("shown"));
        r.errors = e2e::read_file(path("errors"));
        return r;
    }

    // run_mode: the scan over the file in.kiss holding log, its input as mode says.
    scan_result run_mode(const input_mode &mode, const std::string &log, const std::string &keys, int format = FORMAT_KISS) {
        settings = scan_settings{mode.threads, mode.slice_bytes, mode.lanes, SCAN_MAX_FRAME};
        std::FILE *input = nullptr;
        std::thread feeder;
        if (mode.pipe) {
            int fds[2] = {-1, -1};
            EXPECT_EQ(pipe(fds), 0);
            feeder = std::thread([&log, bytewise = mode.bytewise, fd = fds[1]]() {
                // In uneven pieces, so that blocks come short and escapes straddle them.
                for (std::size_t at = 0, piece = 1; at < log.size(); at += piece, piece = bytewise ? 1 : piece * 7 % 9001 + 1)
                    if (write(fd, log.data() + at, std::min(piece, log.size() - at)) < 0) break;
                close(fd);
            });
            input = fdopen(fds[0], "rb");
        } else {
            input = std::fopen(path("in.kiss").c_str(), "rb");
        }
        EXPECT_NE(input, nullptr);
        scan_result r{};
        if (input != nullptr) {
            r = run_scan(input, path("out.kiss"), keys, format);
            std::fclose(input);
        }
        if (feeder.joinable()) feeder.join();
        settings = SCAN_DEFAULT_SETTINGS;
        return r;
    }

    e2e::temp_dir dir;
};

// expect_same_run: two runs that must not differ in anything a user sees.
void expect_same_run(const scan_result &got, const scan_result &want) {
    EXPECT_EQ(got.report.end, want.report.end);
    EXPECT_EQ(got.report.frames, want.report.frames);
    EXPECT_EQ(got.report.kept, want.report.kept);
    EXPECT_EQ(got.report.discarded, want.report.discarded);
    EXPECT_EQ(got.report.skipped, want.report.skipped);
    EXPECT_EQ(got.report.questions, want.report.questions);
    EXPECT_EQ(got.report.duplicates, want.report.duplicates);
    EXPECT_EQ(got.report.out_of_range, want.report.out_of_range);
    EXPECT_EQ(got.errors, want.errors);
    EXPECT_EQ(got.shown, want.shown);
    EXPECT_EQ(got.output.size(), want.output.size());
    EXPECT_TRUE(got.output == want.output);
}

TEST_F(ScanTest, EveryFilterGivesTheFrameByFrameOutput) {
    // Every filter, with and without duplicates left out (a window of 100
    // frames, copies of frames inside it and beyond it, through digipeaters
    // and from other sources), in every mode.
    std::string reports;
    const std::string log = test_log(7, &reports, true);
    ASSERT_TRUE(e2e::write_file(path("in.kiss"), log));
    const std::vector<log_frame> frames = frames_of(log);
    ASSERT_EQ(longest_frame(1).size(), 2121u);
    // The log holds the longest frames, and frames too short and too long around them.
    ASSERT_GT(std::count_if(frames.begin(), frames.end(), [](const log_frame &f) { return f.bytes.size() == 2121; }), 5);
    // It holds frames of both ports.
    ASSERT_GT(std::count_if(frames.begin(), frames.end(), [](const log_frame &f) { return f.command == 0x10; }), 1000);
    ASSERT_GT(std::count_if(frames.begin(), frames.end(), [](const log_frame &f) { return f.command == 0x00; }), 1000);
    ASSERT_GT(std::count(reports.begin(), reports.end(), '\n'), 100);
    std::vector<std::string> bytes;
    for (const log_frame &f : frames) bytes.push_back(f.bytes);
    constexpr std::uint64_t window = 100;
    const std::vector<bool> dupes = duplicates_of(bytes, window);
    // Many duplicates, and copies just beyond the window (a window of 150 frames finds more).
    const auto count_of = [](const std::vector<bool> &v) { return std::count(v.begin(), v.end(), true); };
    ASSERT_GT(count_of(dupes), 300);
    ASSERT_GT(count_of(duplicates_of(bytes, 150)), count_of(dupes) + 50);
    std::string many_keys, scoped_keys;
    for (int i = 0; i < 400; ++i) many_keys += "kdkkd"[i % 5];
    for (int i = 0; i < 400; ++i) scoped_keys += "kdpkbdk"[i % 7];
    const struct {
        const char *filter;
        std::string keys;
    } cases[] = {
        {"else keep\n", ""},
        {"else discard\n", ""},
        {"keep N1.* .*\nelse discard\n", ""},
        {"info_only\ndiscard .* BEACON\nelse keep\n", ""},
        {"keep N0NE N0NE\nkeep .* .*\n", ""},                  // could ask, never does
        {"", many_keys},                                        // every pair asked about
        {"keep N2.* .*\nask .* APRS\nelse discard\n", many_keys},
        {"ask N1.* .*\nelse keep\n", "kdkq"},                   // q ends the run part way
        // Rules with conditions, on the information field and the port the frames carry.
        {"discard_if .* .* info=QQ\nelse keep\n", ""},
        {"only_if info!=\xC0\xC0\nkeep_if .* .* kind=UI pid=F0 direct info=^[A-M]\nelse discard\n", ""},
        {"keep_if N1.* .* info=^[A-M]\nask_if .* APRS port=1 info=Z\nelse discard\n", many_keys},
        {"discard_if .* BEACON type=t\nask_if .* .* info=\xDB\nonly_if port=0\nelse keep\n", "kdkdkkq"},
        {"keep N2.* .*\nelse ask\n", scoped_keys},  // answers for whole sources
    };
    for (const auto &c : cases) {
        for (const bool dupes_out : {false, true})
        for (const input_mode &mode : {FROM_FILE, FROM_PIPE, IN_SLICES_1000, IN_SLICES_61, PIPE_ALONE, PIPE_IN_SLICES_1000, PIPE_IN_SLICES_61}) {
            SCOPED_TRACE(std::string(c.filter) + " (input " + mode.name + (dupes_out ? ", duplicates left out)" : ")"));
            ASSERT_EQ(load(c.filter), "");
            const expected_run expected = frame_by_frame(rules, frames, c.keys, dupes_out ? &dupes : nullptr);
            ASSERT_EQ(load(c.filter), "");
            extra.dupes_frames = dupes_out ? window : 0;
            const scan_result r = run_mode(mode, log, c.keys);
            extra.dupes_frames = 0;
            EXPECT_EQ(r.report.duplicates, expected.duplicates);
            EXPECT_EQ(r.report.end, expected.quit ? SCAN_QUIT : SCAN_DONE);
            EXPECT_EQ(r.report.read_failed, 0);
            EXPECT_EQ(r.report.write_failed, 0);
            EXPECT_EQ(r.close_result, 0);
            EXPECT_EQ(r.report.questions, expected.questions);
            EXPECT_EQ(count_questions(r.shown), expected.questions);
            EXPECT_EQ(r.output.size(), expected.output.size());
            EXPECT_TRUE(r.output == expected.output);
            if (!expected.quit) {
                EXPECT_EQ(r.errors, reports);
                EXPECT_EQ(r.report.skipped, static_cast<unsigned long long>(std::count(reports.begin(), reports.end(), '\n')));
                EXPECT_EQ(r.report.frames, frames.size());
                EXPECT_EQ(r.report.kept + r.report.discarded, r.report.frames);
            }
        }
    }
}

// pcap_record_bytes: a pcap record (little-endian, no stamp) of data.
std::string pcap_record_bytes(const std::string &data) {
    std::string r(16, '\0');
    for (int i = 0; i < 4; ++i) r[8 + i] = r[12 + i] = static_cast<char>(data.size() >> (8 * i));
    return r + data;
}

// pcap_file_header: the 24-byte header of a little-endian microsecond pcap of link type link.
std::string pcap_file_header(unsigned link) {
    std::string h("\xD4\xC3\xB2\xA1\x02\x00\x04\x00", 8);
    h += std::string(8, '\0') + std::string("\xFF\xFF\x00\x00", 4);
    for (int i = 0; i < 4; ++i) h += static_cast<char>(link >> (8 * i));
    return h;
}

TEST_F(ScanTest, ChatterBetweenFramesIsNeverDecidedAskedOrWritten) {
    // A TNC's prompt, TXDELAY and chatter of every length from 1 to 14 bytes
    // between the frames of one station: whatever the filter (info_only on
    // and off, else ask), each is reported and passed over, never asked
    // about or written; the same as records of a capture of either link type.
    std::vector<std::string> chatters = {"\r\ncmd:", "\x32"};
    for (std::size_t n = 1; n <= 14; ++n) chatters.push_back(std::string(n, static_cast<char>(0x60 + n)));
    std::string kiss, pcap3 = pcap_file_header(3), pcap202 = pcap_file_header(202);
    std::string kiss_reports, pcap3_reports, pcap202_reports, kept;
    const auto short_at = [](std::size_t offset) {
        return "Frame at offset " + std::to_string(offset) + " is too short for an AX.25 frame; frame skipped.\n";
    };
    for (int round = 0; round < 40; ++round) {
        for (std::size_t i = 0; i < chatters.size(); ++i) {
            const std::string frame = ax25_ui("APRS", "N0CALL-" + std::to_string(1 + i % 15), {}, "round " + std::to_string(round));
            kept += kiss_frame(frame);
            kiss += kiss_frame(frame);
            pcap3 += pcap_record_bytes(frame);
            pcap202 += pcap_record_bytes(std::string(1, '\0') + frame);
            const std::string &c = chatters[i];
            kiss_reports += short_at(kiss.size() + 1);
            pcap3_reports += short_at(pcap3.size());
            pcap202_reports += short_at(pcap202.size());
            if (i == 0) {
                kiss += "\xC0" + c;  // as a TNC leaves it: 0D is taken for the command byte
                pcap3 += pcap_record_bytes(c.substr(1));
                pcap202 += pcap_record_bytes(c);
            } else {
                const char command = i == 1 ? '\x01' : '\x00';  // TXDELAY, and chatter in data frames
                kiss += kiss_frame(c, static_cast<unsigned char>(command));
                pcap3 += pcap_record_bytes(c);
                pcap202 += pcap_record_bytes(std::string(1, command) + c);
            }
        }
    }
    const struct {
        std::string name, bytes, reports;
        const input_mode *mode;
    } inputs[] = {
        {"KISS", kiss, kiss_reports, &FROM_FILE},
        {"KISS", kiss, kiss_reports, &FROM_PIPE},
        {"KISS", kiss, kiss_reports, &IN_SLICES_1000},
        {"KISS", kiss, kiss_reports, &IN_SLICES_61},
        {"KISS", kiss, kiss_reports, &PIPE_IN_SLICES_61},
        {"pcap of link type 3", pcap3, pcap3_reports, &FROM_FILE},
        {"pcap of link type 202", pcap202, pcap202_reports, &FROM_PIPE},
    };
    for (const char *filter : {"keep N0CALL.* .*\nelse ask\n", "info_only\nkeep N0CALL.* .*\nelse ask\n", "else keep\n",
                               "info_only\nelse keep\n", "else ask\n"}) {
        for (const auto &in : inputs) {
            SCOPED_TRACE(std::string(filter) + " (" + in.name + " " + in.mode->name + ")");
            ASSERT_TRUE(e2e::write_file(path("in.kiss"), in.bytes));
            ASSERT_EQ(load(filter), "");
            const bool asks = std::string(filter) == "else ask\n";  // the stations' 15 pairs, and no more
            const scan_result r = run_mode(*in.mode, in.bytes, asks ? std::string(15, 'k') : std::string());
            EXPECT_EQ(r.report.questions, asks ? 15u : 0u);
            EXPECT_EQ(count_questions(r.shown), asks ? 15u : 0u);
            EXPECT_EQ(r.errors, in.reports);
            EXPECT_EQ(r.report.skipped, 40 * chatters.size());
            EXPECT_EQ(r.report.frames, 40 * chatters.size());
            EXPECT_EQ(r.report.kept, 40 * chatters.size());
            EXPECT_TRUE(r.output == kept) << r.output.size() << " bytes written, " << kept.size() << " expected";
        }
    }
}

TEST_F(ScanTest, SlicesGiveWhatReadingBlockByBlockGives) {
    // Answers for whole sources and for the rest (which change verdicts the
    // slices may hold), output formats whose bytes outgrow the slices' room
    // (binary information fields as monitor text), slices of a few bytes
    // (frames straddle many), a log that begins without a FEND and ends
    // without its last: every run in slices, from the file or read ahead from
    // a pipe, is the run the scan alone reads from a pipe block by block.
    std::string reports;
    std::string log = "no FEND yet" + test_log(5, &reports);
    for (int i = 0; i < 300; ++i) log += kiss_frame(ax25_ui("CQ", "N" + std::to_string(i % 7), {}, std::string(180, static_cast<char>(0x80 + i % 64))));
    log += std::string("\xC0\x00", 2) + ax25_ui("APRS", "N0END", {}, "no closing FEND");
    ASSERT_TRUE(e2e::write_file(path("in.kiss"), log));
    std::string scoped_keys;
    for (int i = 0; i < 400; ++i) scoped_keys += "kdpkbdk"[i % 7];
    const struct {
        const char *filter;
        std::string keys;
        int format;
    } cases[] = {
        {"", scoped_keys, FORMAT_KISS},
        {"keep N1.* .*\nelse ask\n", "kdbkp-", FORMAT_KISS},
        {"discard .* BEACON\nask .* .*\n", "dkd+", FORMAT_PCAP},
        {"keep .* CQ\nelse discard\n", "", FORMAT_TEXT},
        {"info_only\nelse keep\n", "", FORMAT_TEXT},
    };
    const input_mode tiny = {"in slices of 3 bytes on 2 lanes", false, 3, 2, 0};
    const input_mode pipe_tiny = {"from a pipe in slices of 3 bytes on 2 lanes", true, 3, 2, 0};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.filter) + ", format " + std::to_string(c.format));
        ASSERT_EQ(load(c.filter), "");
        const scan_result want = run_mode(PIPE_ALONE, log, c.keys, c.format);
        EXPECT_GT(want.report.frames, 4000u);
        for (const input_mode &mode : {FROM_FILE, IN_SLICES_1000, IN_SLICES_61, tiny, FROM_PIPE, PIPE_IN_SLICES_1000, PIPE_IN_SLICES_61, pipe_tiny}) {
            SCOPED_TRACE(mode.name);
            ASSERT_EQ(load(c.filter), "");
            expect_same_run(run_mode(mode, log, c.keys, c.format), want);
        }
    }
}

// stamped_record: a little-endian pcap record of data with a stamp; captured a given length (data's own when -1).
std::string stamped_record(unsigned seconds, unsigned micro, const std::string &data, long long captured = -1) {
    std::string r;
    const unsigned n = captured < 0 ? static_cast<unsigned>(data.size()) : static_cast<unsigned>(captured);
    for (const unsigned v : {seconds, micro, n, n})
        for (int i = 0; i < 4; ++i) r += static_cast<char>(v >> (8 * i));
    return r + data;
}

// pcap_records: the stamps and frames of a pcap file as the scan writes it (little-endian, microseconds).
std::vector<std::pair<std::int64_t, std::string>> pcap_records(const std::string &pcap) {
    std::vector<std::pair<std::int64_t, std::string>> records;
    const auto le32 = [&pcap](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(pcap[at + static_cast<std::size_t>(i)]);
        return v;
    };
    for (std::size_t at = 24; at + 16 <= pcap.size();) {
        const std::size_t n = le32(at + 8);
        records.push_back({static_cast<std::int64_t>(le32(at)) * 1000000 + le32(at + 4), pcap.substr(at + 16, n)});
        at += 16 + n;
    }
    return records;
}

TEST_F(ScanTest, SlicesOfACaptureGiveWhatReadingBlockByBlockGives) {
    // A pcap file whose frames hold chains of record heads (false places to
    // begin a slice at), with records passed over, one whose length is wrong
    // late in the file and a last record cut short, and copies of frames
    // (through a digipeater, or from another source) stamped from 5 seconds
    // before to 39 after the frame they copy, so that times step back: every
    // run in slices of any size, whatever the answers, with duplicates in 30
    // seconds left out or a time range or both, is the run the scan alone
    // reads from a pipe, stamps of the kept records included.
    std::string log = pcap_file_header(3);
    unsigned seconds = 1700000000;
    struct sent {
        std::string to, from, info;
        unsigned seconds;
    };
    std::vector<sent> sents;
    for (int i = 0; i < 3000; ++i) {
        seconds += static_cast<unsigned>(i % 3);
        const std::string from = "N" + std::to_string(i % 7);
        if (i % 6 == 3 && sents.size() > 40) {
            const sent &e = sents[sents.size() - 1 - static_cast<std::size_t>(i * 7 % 40)];
            const unsigned at = e.seconds + static_cast<unsigned>(i % 45) - 5;
            log += stamped_record(at, static_cast<unsigned>(i), ax25_ui(e.to, i % 5 == 0 ? "W" + from : e.from, i % 2 ? std::vector<std::string>{"WIDE1-1"} : std::vector<std::string>{}, e.info));
        } else if (i % 11 == 4) {
            std::string heads;  // 33 records of 20-byte frames, as a frame's information field
            for (int k = 0; k < 33; ++k) heads += stamped_record(seconds, static_cast<unsigned>(k), std::string(20, static_cast<char>(0x82)));
            log += stamped_record(seconds, 500, ax25_ui("APRS", from, {}, heads));
        } else if (i % 97 == 50) {
            log += stamped_record(seconds, 0, "short");
        } else if (i == 2900) {
            log += stamped_record(seconds, 0, ax25_ui("CQ", from, {}, "wrong length"), 40);
        } else {
            const std::string to = i % 5 == 0 ? "BEACON" : "CQ", info = "frame " + std::to_string(i % 1500);
            log += stamped_record(seconds, static_cast<unsigned>(i * 37 % 1000000), ax25_ui(to, from, {}, info));
            sents.push_back({to, from, info, seconds});
        }
    }
    log += stamped_record(seconds, 0, "cut", 60);
    ASSERT_TRUE(e2e::write_file(path("in.kiss"), log));
    // What the scan alone keeps of every frame, against duplicates in 30 seconds worked out from it.
    ASSERT_EQ(load("else keep\n"), "");
    const std::string all = run_mode(PIPE_ALONE, log, "", FORMAT_PCAP).output;
    std::vector<std::string> frames;
    std::vector<std::int64_t> times;
    for (const auto &r : pcap_records(all)) {
        times.push_back(r.first);
        frames.push_back(r.second);
    }
    constexpr std::int64_t window = 30 * 1000000;
    const std::vector<bool> dupes = duplicates_of(frames, 0, &times, window);
    const std::size_t duplicates = static_cast<std::size_t>(std::count(dupes.begin(), dupes.end(), true));
    ASSERT_GT(duplicates, 150u);
    ASSERT_LT(duplicates, 450u);  // some copies are too late, or from another source
    std::string unique = all.substr(0, 24);
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (!dupes[i]) unique += stamped_record(static_cast<unsigned>(times[i] / 1000000), static_cast<unsigned>(times[i] % 1000000), frames[i]);
    std::string scoped_keys;
    for (int i = 0; i < 400; ++i) scoped_keys += "kdpkbdk"[i % 7];
    const std::int64_t since = times[times.size() / 3], until = times[times.size() * 5 / 6];  // frames stand at both edges
    const struct {
        const char *filter;
        std::string keys;
        int format;
        bool dupes, ranged;  // duplicates in 30 seconds left out; frames outside since..until set aside
    } cases[] = {
        {"", scoped_keys, FORMAT_PCAP, false, false},
        {"keep N1.* .*\nelse ask\n", "kdbkp-", FORMAT_KISS, false, false},
        {"discard .* BEACON\nask .* .*\n", "dkd+", FORMAT_PCAP, false, false},
        {"keep .* CQ\nelse discard\n", "", FORMAT_TEXT, false, false},
        {"else keep\n", "", FORMAT_PCAP, true, false},
        {"", scoped_keys, FORMAT_PCAP, true, false},
        {"keep N1.* .*\nelse ask\n", "kdbkp-", FORMAT_KISS, true, true},
        {"keep .* CQ\nelse discard\n", "", FORMAT_TEXT, false, true},
    };
    const input_mode tiny = {"in slices of 3 bytes on 2 lanes", false, 3, 2, 0};
    const input_mode small = {"in slices of 200 bytes on 4 lanes", false, 200, 4, 0};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.filter) + ", format " + std::to_string(c.format) + (c.dupes ? ", duplicates left out" : "") +
                     (c.ranged ? ", a time range" : ""));
        extra.dupes_us = c.dupes ? window : 0;
        extra.ranged = c.ranged;
        extra.since_us = since;
        extra.until_us = until;
        ASSERT_EQ(load(c.filter), "");
        const scan_result want = run_mode(PIPE_ALONE, log, c.keys, c.format);
        EXPECT_GT(want.report.frames, 2000u);
        EXPECT_GT(want.report.skipped, 20u);
        if (c.dupes && !c.ranged) {
            EXPECT_EQ(want.report.duplicates, duplicates);
        }
        if (c.dupes && std::string(c.filter) == "else keep\n") {
            EXPECT_TRUE(want.output == unique);
        }
        if (c.ranged) {
            EXPECT_GT(want.report.out_of_range, 1000u);
        }
        if (c.dupes && c.ranged) {
            EXPECT_GT(want.report.duplicates, 50u);
        }
        for (const input_mode &mode : {FROM_FILE, IN_SLICES_1000, IN_SLICES_61, tiny, small}) {
            SCOPED_TRACE(mode.name);
            ASSERT_EQ(load(c.filter), "");
            expect_same_run(run_mode(mode, log, c.keys, c.format), want);
        }
        extra.dupes_us = 0;
        extra.ranged = false;
    }
}

TEST_F(ScanTest, TextReadAheadGivesWhatTheScanAloneGives) {
    // A text log of a few MiB (its lines read a block ahead on a lane when
    // the scan may use three threads): bad lines with their numbers, long
    // lines, lines of every prefix, more short lines in a row than a batch
    // holds, questions in the middle of a batch, every output format; each
    // run is the run of the scan alone.
    std::string log;
    for (int i = 0; i < 60000; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 10) {
        case 0: log += "[" + std::to_string(i % 16) + " 12:34:" + std::to_string(10 + i % 50) + "] N" + std::to_string(i % 7) + ">APRS,WIDE1-1*:" + n + "\n"; break;
        case 1: log += "2016-11-16 01:04:19.662 W8VFR-8 R W8VFR-3>APRX28:" + std::string(static_cast<std::size_t>(i % 700), 'x') + "\n"; break;
        case 2: log += "N" + std::to_string(i % 5) + ">CQ:<0x00><0xC0><0xDB>" + n + "\r\n"; break;
        case 3: log += i % 3 ? "no arrow " + n + "\n" : "A>B C:x\n"; break;
        default: log += "K" + std::to_string(i % 9) + "ABC-" + std::to_string(i % 16) + ">APDR16,K0ZQQ-5,WIDE2-1:!" + n + "\n";
        }
    }
    for (int i = 0; i < 40000; ++i) log += "A>B:" + std::to_string(i % 10) + "\n";
    log += "A>B:" + std::string(TEXTLOG_LINE_MOST + 1, 'y') + "\nN1>CQ:the last, without its line end";
    ASSERT_GT(log.size(), std::size_t(3) << 20);
    ASSERT_TRUE(e2e::write_file(path("in.kiss"), log));
    const std::string keys = "kdkdkkdd+";  // questions, then keep the rest
    const struct {
        const char *filter;
        std::string keys;
        int format;
    } cases[] = {
        {"else keep\n", "", FORMAT_KISS},
        {"keep .* AP.*\nelse discard\n", "", FORMAT_KISS},
        {"keep N[0-4] .*\nelse ask\n", keys, FORMAT_KISS},
        {"discard .* CQ\nelse keep\n", "", FORMAT_PCAP},
        {"keep .* CQ\nelse discard\n", "", FORMAT_TEXT},
    };
    const input_mode three = {"from a file with three threads", false, SCAN_SLICE_BYTES, 0, 3};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.filter) + ", format " + std::to_string(c.format));
        ASSERT_EQ(load(c.filter), "");
        const scan_result want = run_mode(ONE_THREAD, log, c.keys, c.format);
        EXPECT_GT(want.report.skipped, 4000u);
        for (const input_mode &mode : {FROM_FILE, three, PIPE_ALONE}) {
            SCOPED_TRACE(mode.name);
            ASSERT_EQ(load(c.filter), "");
            expect_same_run(run_mode(mode, log, c.keys, c.format), want);
        }
    }
}

TEST_F(ScanTest, SlicesOfAnyCutOfRandomBytesGiveWhatReadingBlockByBlockGives) {
    // Bytes thick with C0 and DB (FEND runs, escapes good and bad, frames
    // too long, stretches without FEND, some longer than any frame can be
    // open, one of escaped bytes only) between valid frames, so that every
    // kind of place falls on some slice's edge for slices of 1 to 7 bytes,
    // read from the file or read ahead from a pipe (fed one byte at a time
    // too).
    unsigned state = 99;
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    std::string log;
    while (log.size() < 60000) {
        const unsigned kind = next() % 40;
        if (kind < 10) {
            log += kiss_frame(ax25_ui("APRS", "N" + std::to_string(next() % 9), {}, std::string(next() % 40, 'x')));
        } else if (kind < 20) {
            for (unsigned n = next() % 30; n > 0; --n) log += "\xC0\xDB\xDC\xDD\x00\x41"[next() % 6];
        } else if (kind < 30) {
            log += std::string("\xC0\x00", 2) + std::string(480 + next() % 60, 'L') + "\xC0";
        } else if (kind < 39) {
            log += std::string(next() % 700, 'g');
        } else if (next() % 2) {
            log += std::string(4000 + next() % 6000, 'g');
        } else {
            log += "\xC0\x00";
            for (unsigned n = 2100 + next() % 3000; n > 0; --n) log += "\xDB\xDC";
        }
    }
    ASSERT_TRUE(e2e::write_file(path("in.kiss"), log));
    for (const char *filter : {"else keep\n", "keep N1.* .*\nelse discard\n"}) {
        SCOPED_TRACE(filter);
        ASSERT_EQ(load(filter), "");
        const scan_result want = run_mode(PIPE_ALONE, log, "");
        EXPECT_GT(want.report.skipped, 50u);
        for (std::size_t bytes = 1; bytes <= 7; ++bytes) {
            SCOPED_TRACE("slices of " + std::to_string(bytes) + " bytes");
            const input_mode modes[] = {{"in tiny slices", false, bytes, 3, 0},
                                        {"from a pipe in tiny slices", true, bytes, 3, 0},
                                        {"from a pipe fed a byte at a time in tiny slices", true, bytes, 4, 0, true}};
            for (const input_mode &mode : modes) {
                SCOPED_TRACE(mode.name);
                ASSERT_EQ(load(filter), "");
                expect_same_run(run_mode(mode, log, ""), want);
            }
        }
    }
}

TEST_F(ScanTest, FailingOutputStopsTheScanWithNoQuestionAfterIt) {
    // Output limited to some 300 KB (SIGXFSZ ignored, so the write fails):
    // the scan stops at the push that meets the limit. With questions, no
    // question comes after the failure, and what the file holds is whole
    // frames, the first the frame-by-frame run keeps. The log holds several
    // pushes, so the failure is seen before the input ends.
    std::string reports;
    std::string log;
    for (unsigned seed = 11; log.size() < 6 * SCAN_OUTPUT_BYTES; ++seed) log += test_log(seed, &reports);
    ASSERT_TRUE(e2e::write_file(path("in.kiss"), log));
    const std::vector<log_frame> frames = frames_of(log);
    std::string keys;
    for (int i = 0; i < 400; ++i) keys += "kkd"[i % 3];
    void (*old_xfsz)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    for (const char *filter : {"else keep\n", "keep N1.* .*\nelse ask\n"}) {
        for (rlim_t limit : {rlim_t(0), rlim_t(1000), rlim_t(300000), rlim_t(600000)}) {
            for (const input_mode &mode : {FROM_FILE, IN_SLICES_1000}) {
                SCOPED_TRACE(std::string(filter) + ", limit " + std::to_string(limit) + ", input " + mode.name);
                settings = scan_settings{mode.threads, mode.slice_bytes, mode.lanes, SCAN_MAX_FRAME};
                ASSERT_EQ(load(filter), "");
                const expected_run expected = frame_by_frame(rules, frames, keys);
                ASSERT_GT(expected.output.size(), 600000u);
                ASSERT_EQ(load(filter), "");
                std::FILE *input = std::fopen(path("in.kiss").c_str(), "rb");
                rlimit l = old_limit;
                l.rlim_cur = limit;
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &l), 0);
                const scan_result r = run_scan(input, path("out.kiss"), keys);
                setrlimit(RLIMIT_FSIZE, &old_limit);
                std::fclose(input);
                EXPECT_EQ(r.report.write_failed, 1);
                EXPECT_LE(r.output.size(), static_cast<std::size_t>(limit));
                EXPECT_EQ(expected.output.compare(0, r.output.size(), r.output), 0);
                EXPECT_TRUE(r.output.empty() || r.output.back() == '\xC0');
                // The scan stopped at the frame it decided last: the questions
                // asked are those of the frames before it, and perhaps its own
                // (when its push failed after the answer), never one more.
                const auto first = [&frames](unsigned long long n) {
                    return std::vector<log_frame>(frames.begin(), frames.begin() + static_cast<long>(n));
                };
                ASSERT_GT(r.report.frames, 0u);
                const std::size_t before = frame_by_frame(rules, first(r.report.frames - 1), keys).questions;
                const std::size_t with_last = frame_by_frame(rules, first(r.report.frames), keys).questions;
                EXPECT_GE(r.report.questions, before);
                EXPECT_LE(r.report.questions, with_last);
                EXPECT_EQ(count_questions(r.shown), r.report.questions);
                EXPECT_LT(r.report.frames, frames.size());
            }
        }
    }
    signal(SIGXFSZ, old_xfsz);
}

TEST_F(ScanTest, WriteFailureWithInputFromAPipeMakesNoValidFrameLookDamaged) {
    // Valid frames only, escapes everywhere, so that some escape straddles
    // every block edge; the output is a full device. Nothing may be reported
    // damaged, however the failure falls among the reads.
    std::string log;
    for (int i = 0; log.size() < 2 * SCAN_OUTPUT_BYTES; ++i)
        log += kiss_frame(ax25_ui("APRS", "N" + std::to_string(i % 50), {}, std::string(37 + i % 61, '\xDB')));
    ASSERT_TRUE(load("else keep\n").empty());
    for (std::size_t piece : {std::size_t(1) << 16, std::size_t(4097), std::size_t(65535)}) {
        SCOPED_TRACE(piece);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::thread feeder([&log, piece, fd = fds[1]]() {
            for (std::size_t at = 0; at < log.size(); at += piece)
                if (write(fd, log.data() + at, std::min(piece, log.size() - at)) < 0) break;
            close(fd);
        });
        std::FILE *input = fdopen(fds[0], "rb");
        const scan_result r = run_scan(input, "/dev/full", "");
        std::fclose(input);
        feeder.join();
        EXPECT_EQ(r.report.write_failed, 1);
        EXPECT_EQ(r.report.skipped, 0u);
        EXPECT_EQ(r.errors, "");
    }
}

TEST_F(ScanTest, AnswersChangeTheVerdictsOfEveryFrameBehindThemInEveryMode) {
    // A pair answer for A>X, frames of it, then an answer for the whole
    // source A at A>Y, or for the rest of the run at B>Y, then more frames:
    // every frame behind the answer is decided as it says, however far ahead
    // lanes had decided the log (a source answer makes the scan take up
    // again behind it; a rest answer changes only what would be asked).
    const auto ui = [](const char *to, const char *from, int i) {
        return kiss_frame(ax25_ui(to, from, {}, "n" + std::to_string(i)));
    };
    const struct {
        const char *what;
        const char *second_to;    // where the second question comes
        const char *second_from;
        std::string keys;
    } cases[] = {
        {"source answer p", "APRSY", "A", "dp"},
        {"source answer b after k", "APRSY", "A", "kb"},
        {"rest answer +", "APRSY", "B", "d+"},
        {"rest answer -", "APRSY", "B", "k-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string log;
        for (int i = 0; i <= 2000; ++i) log += ui("APRSX", "A", i);  // the first is asked about
        log += ui(c.second_to, c.second_from, 0);
        const bool rest = c.keys[1] == '+' || c.keys[1] == '-';
        for (int i = 0; i < 2000; ++i) log += rest ? ui("APRSZ", ("C" + std::to_string(i % 50)).c_str(), i) : ui("APRSX", "A", 2001 + i);
        if (rest)  // the pair answered first keeps its answer
            for (int i = 0; i < 500; ++i) log += ui("APRSX", "A", 5000 + i);
        ASSERT_TRUE(e2e::write_file(path("in.kiss"), log));
        ASSERT_EQ(load("else ask\n"), "");
        const expected_run expected = frame_by_frame(rules, frames_of(log), c.keys);
        // As the answers say: the first 2001 frames as the first answer; the
        // frame of the second question and every A>X behind it as the source
        // answer, or that frame and the 2000 new pairs as the rest answer,
        // the 500 A>X behind them as the first answer.
        const bool keep_first = c.keys[0] == 'k', keep_second = c.keys[1] == 'p' || c.keys[1] == '+';
        const std::size_t kept_first = keep_first ? 2001 : 0;
        const std::size_t kept_after = (keep_second ? 2001 : 0) + (rest && keep_first ? 500 : 0);
        ASSERT_EQ(frames_of(expected.output).size(), kept_first + kept_after) << "the oracle";
        ASSERT_EQ(expected.questions, 2u);
        for (const input_mode &mode : {FROM_PIPE, ONE_THREAD, IN_SLICES_61, IN_SLICES_1000, FROM_FILE, PIPE_ALONE, PIPE_IN_SLICES_61, PIPE_IN_SLICES_1000}) {
            SCOPED_TRACE(mode.name);
            ASSERT_EQ(load("else ask\n"), "");
            const scan_result r = run_mode(mode, log, c.keys);
            EXPECT_EQ(r.report.questions, 2u);
            EXPECT_EQ(r.report.kept, kept_first + kept_after);
            EXPECT_TRUE(r.output == expected.output);
        }
    }
}

TEST_F(ScanTest, KeptFramesOfALivePipeComeOutWhileItWaits) {
    // The feeder writes the first part of a log, then waits until the output
    // holds every frame that part keeps before it writes the rest: a scan
    // that held them while the pipe had nothing more (the scan alone, or
    // lanes on slices read ahead) would keep the feeder waiting for a minute.
    std::string first, rest;
    for (int i = 0; i < 3000; ++i)
        (i < 2000 ? first : rest) += kiss_frame(ax25_ui("APRS", "N" + std::to_string(i % 13), {}, "live " + std::to_string(i)));
    const char *filter = "keep N1.* .*\nelse discard\n";
    ASSERT_EQ(load(filter), "");
    const std::string kept_first = frame_by_frame(rules, frames_of(first), "").output;
    const std::string kept_all = frame_by_frame(rules, frames_of(first + rest), "").output;
    ASSERT_GT(kept_first.size(), 0u);
    for (const input_mode &mode : {PIPE_ALONE, FROM_PIPE, PIPE_IN_SLICES_61, PIPE_IN_SLICES_1000}) {
        SCOPED_TRACE(mode.name);
        ASSERT_EQ(load(filter), "");
        settings = scan_settings{mode.threads, mode.slice_bytes, mode.lanes, SCAN_MAX_FRAME};
        int fds[2] = {-1, -1};
        ASSERT_EQ(pipe(fds), 0);
        bool came = false;
        std::thread feeder([&, fd = fds[1]]() {
            if (write(fd, first.data(), first.size()) == static_cast<ssize_t>(first.size())) {
                for (int wait = 0; wait < 6000 && !came; ++wait) {
                    came = e2e::read_file(path("out.kiss")) == kept_first;
                    if (!came) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                if (write(fd, rest.data(), rest.size()) < 0) came = false;
            }
            close(fd);
        });
        std::remove(path("out.kiss").c_str());
        std::FILE *input = fdopen(fds[0], "rb");
        const scan_result r = run_scan(input, path("out.kiss"), "");
        std::fclose(input);
        feeder.join();
        settings = SCAN_DEFAULT_SETTINGS;
        EXPECT_TRUE(came) << "the kept frames came only at the end";
        EXPECT_TRUE(r.output == kept_all);
        EXPECT_EQ(r.report.frames, 3000u);
    }
}

// hold_lane: a job that keeps its lane busy until *release is set, sleeping meanwhile.
void hold_lane(void *release) {
    while (!static_cast<std::atomic<bool> *>(release)->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(ScanTest, LanesThatNeverComeDoNotHoldUpTheScan) {
    // Two of the four lanes busy with other work the whole scan long: their
    // share of every round is taken by the other lanes or by the scan, which
    // never waits for a lane that has not started, and the run is the
    // frame-by-frame one.
    std::string reports;
    const std::string log = test_log(23, &reports);
    ASSERT_TRUE(e2e::write_file(path("in.kiss"), log));
    std::atomic<bool> release{false};
    bool held[3] = {};
    for (int lane = 1; lane <= 2; ++lane) held[lane] = worker_start_on(lane, hold_lane, &release) != 0;
    for (const char *filter : {"keep N1.* .*\nelse discard\n", "keep N2.* .*\nask .* APRS\nelse discard\n"}) {
        SCOPED_TRACE(filter);
        ASSERT_EQ(load(filter), "");
        std::string keys;
        for (int i = 0; i < 200; ++i) keys += "kdp"[i % 3];
        const expected_run expected = frame_by_frame(rules, frames_of(log), keys);
        ASSERT_EQ(load(filter), "");
        const scan_result r = run_mode({"in slices of 1000 bytes on 4 lanes", false, 1000, 4, 0}, log, keys);
        EXPECT_EQ(r.report.questions, expected.questions);
        EXPECT_TRUE(r.output == expected.output);
        EXPECT_EQ(r.errors, reports);
    }
    release = true;
    for (int lane = 1; lane <= 2; ++lane)
        if (held[lane]) worker_wait_on(lane);
}

using ScanDeathTest = ScanTest;

TEST_F(ScanDeathTest, BogusActionIsAnInternalError) {
    // No rule or else action ever holds another action; one that did ends the
    // run with the internal error, whatever the value.
    const std::string log = kiss_frame(ax25_ui("APRS", "N0CALL", {}, "x"));
    ASSERT_TRUE(e2e::write_file(path("in.kiss"), log));
    for (short bogus : {short(3), short(4), short(-1), short(1000)}) {
        // A rule set made as a value, its one rule with an action no filter file gives.
        rule_set_free(&rules);
        rule_set_add(&rules, bogus, pattern_compile("N0CALL"), pattern_compile("APRS"), 1);
        EXPECT_EXIT(
            {
                std::FILE *input = std::fopen(path("in.kiss").c_str(), "rb");
                std::FILE *output = std::fopen(path("out.kiss").c_str(), "wb");
                scan_output held;
                scan_report report;
                scan_run(input, output, FORMAT_KISS, &rules, settings, &held, &report);
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), "Internal error: bogus action in act_on\\.\n")
            << bogus;
    }
}

}  // namespace

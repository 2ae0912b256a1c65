// Duplicate frames: the cases that decide what a duplicate is, and random
// streams against a plain look back over every earlier frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dupes/dupes.h"

namespace {

// address: the 7-byte field of "CALL" or "CALL-n"; last sets the extension bit, repeated the has-been-repeated bit.
std::string address(const std::string &station, bool last, bool repeated = false) {
    std::string call = station;
    int ssid = 0;
    const size_t dash = station.find('-');
    if (dash != std::string::npos) {
        call = station.substr(0, dash);
        ssid = std::stoi(station.substr(dash + 1));
    }
    std::string field;
    for (size_t i = 0; i < 6; i++) field += static_cast<char>(i < call.size() ? call[i] << 1 : 0x40);
    field += static_cast<char>((repeated ? 0x80 : 0x60) | (ssid & 0x0F) << 1 | (last ? 1 : 0));
    return field;
}

// A frame as the tests describe it: the fields a duplicate is told by, and the path, which does not count.
struct frame_spec {
    std::string from, to;
    std::vector<std::string> path;
    unsigned char control;
    std::string rest;  // PID and information
};

std::string bytes_of(const frame_spec &f) {
    std::string b = address(f.to, false) + address(f.from, f.path.empty());
    for (size_t i = 0; i < f.path.size(); i++) b += address(f.path[i], i + 1 == f.path.size(), i == 0);
    b += static_cast<char>(f.control);
    return b + f.rest;
}

frame_spec ui(const std::string &from, const std::string &to, const std::string &info,
              std::vector<std::string> path = {}) {
    return {from, to, std::move(path), 0x03, "\xF0" + info};
}

// check: dupes_check of the frame.
int check(dupes_window *w, const frame_spec &f, bool timed, std::int64_t us) {
    const std::string b = bytes_of(f);
    return dupes_check(w, reinterpret_cast<const unsigned char *>(b.data()), static_cast<int>(b.size()), timed, us);
}

constexpr std::int64_t S = 1000000;

TEST(Dupes, WhatCountsAsADuplicate) {
    const frame_spec beacon = ui("N0CALL", "APRS", "!4903.50N/07201.75W-Test");
    const struct {
        const char *what;
        frame_spec second;
        std::int64_t after_us;  // the second frame's time after the first
        int duplicate;
    } cases[] = {
        {"the same frame again", beacon, 1 * S, 1},
        {"a copy through one digipeater", ui("N0CALL", "APRS", "!4903.50N/07201.75W-Test", {"WIDE1-1"}), 2 * S, 1},
        {"a copy through two", ui("N0CALL", "APRS", "!4903.50N/07201.75W-Test", {"DB0ABC-10", "WIDE2-1"}), 3 * S, 1},
        {"equal content from another source", ui("W1AW", "APRS", "!4903.50N/07201.75W-Test"), 1 * S, 0},
        {"to another destination", ui("N0CALL", "APZ001", "!4903.50N/07201.75W-Test"), 1 * S, 0},
        {"another SSID of the source", ui("N0CALL-1", "APRS", "!4903.50N/07201.75W-Test"), 1 * S, 0},
        {"one byte more information", ui("N0CALL", "APRS", "!4903.50N/07201.75W-Test."), 1 * S, 0},
        {"one byte changed", ui("N0CALL", "APRS", "!4903.50N/07201.75W-Tesu"), 1 * S, 0},
        {"another PID", {"N0CALL", "APRS", {}, 0x03, "\xCF!4903.50N/07201.75W-Test"}, 1 * S, 0},
        {"another control byte (I frame)", {"N0CALL", "APRS", {}, 0x00, "\xF0!4903.50N/07201.75W-Test"}, 1 * S, 0},
        {"just inside the window", beacon, 30 * S, 1},
        {"just outside it", beacon, 30 * S + 1, 0},
        {"an equal time", beacon, 0, 1},
        {"earlier, inside the window (times stepping back)", beacon, -30 * S, 1},
        {"earlier, outside it", beacon, -30 * S - 1, 0},
    };
    for (const auto &c : cases) {
        dupes_window w;
        ASSERT_EQ(dupes_init(&w, true, 30 * S, 0), 1);
        const std::int64_t t0 = 1704067200 * S;
        EXPECT_EQ(check(&w, beacon, true, t0), 0) << c.what;
        EXPECT_EQ(check(&w, c.second, true, t0 + c.after_us), c.duplicate) << c.what;
        EXPECT_EQ(w.duplicates, static_cast<std::uint64_t>(c.duplicate)) << c.what;
        dupes_free(&w);
    }
}

TEST(Dupes, FrameWindowAndFramesWithoutTimes) {
    const frame_spec beacon = ui("N0CALL", "APRS", "hello");
    for (const std::uint64_t between : {0u, 1u, 98u, 99u, 100u, 150u}) {
        dupes_window w;
        ASSERT_EQ(dupes_init(&w, false, 0, 100), 1);
        EXPECT_EQ(check(&w, beacon, false, 0), 0);
        for (std::uint64_t i = 0; i < between; ++i) check(&w, ui("W1AW", "APRS", std::to_string(i)), false, 0);
        // The copy is the (between + 1)th frame after the first: a duplicate while that is at most 100.
        EXPECT_EQ(check(&w, beacon, false, 0), between + 1 <= 100 ? 1 : 0) << between;
        dupes_free(&w);
    }
    // In a window of seconds a frame without a time is never a duplicate, nor held.
    dupes_window w;
    ASSERT_EQ(dupes_init(&w, true, 30 * S, 0), 1);
    EXPECT_EQ(check(&w, beacon, false, 0), 0);
    EXPECT_EQ(check(&w, beacon, false, 0), 0);
    EXPECT_EQ(check(&w, beacon, true, 0), 0);
    EXPECT_EQ(check(&w, beacon, false, 0), 0);
    EXPECT_EQ(check(&w, beacon, true, 5 * S), 1);
    dupes_free(&w);
}

TEST(Dupes, HoldsAtMostItsLimitOldestGoingFirst) {
    dupes_window w;
    ASSERT_EQ(dupes_init(&w, false, 0, DUPES_HELD_MOST), 1);
    const std::uint64_t n = DUPES_HELD_MOST + 10;
    for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(check(&w, ui("N0CALL", "APRS", std::to_string(i)), false, 0), 0);
    EXPECT_LE(w.room, DUPES_HELD_MOST);
    EXPECT_EQ(check(&w, ui("N0CALL", "APRS", "0"), false, 0), 0);                        // gone
    EXPECT_EQ(check(&w, ui("N0CALL", "APRS", std::to_string(n - 1)), false, 0), 1);  // still held
    dupes_free(&w);
}

// Frames of up to 2000 bytes: the compared bytes wrap round their ring and it grows, and a copy is still told.
TEST(Dupes, LongFramesAgreeWithLookingBack) {
    std::mt19937 rng(5);
    dupes_window w;
    ASSERT_EQ(dupes_init(&w, false, 0, 60), 1);
    std::vector<std::string> infos;
    for (int i = 0; i < 3000; ++i) {
        std::string info;
        if (!infos.empty() && rng() % 3 == 0) {
            info = infos[infos.size() - 1 - rng() % std::min<size_t>(infos.size(), 80)];  // a copy, inside the window or not
        } else {
            info.assign(rng() % 2000, static_cast<char>('a' + rng() % 26));
            info += std::to_string(i);
        }
        int expected = 0;
        for (size_t back = 1; back <= 60 && back <= infos.size() && !expected; ++back) expected = infos[infos.size() - back] == info;
        ASSERT_EQ(check(&w, ui("N0CALL", "APRS", info), false, 0), expected) << i;
        infos.push_back(info);
    }
    EXPECT_GT(w.key_room, std::size_t{1} << 16);
    dupes_free(&w);
}

// The plain look back: a frame is a duplicate of an earlier one (in reading
// order) with equal source, destination, control byte and rest, within the window.
TEST(Dupes, RandomStreamsAgreeWithLookingBackOverEveryFrame) {
    std::mt19937 rng(20);
    const std::vector<std::string> calls = {"N0CALL", "W1AW", "DL1ABC-7", "G4XYZ-15"};
    const std::vector<std::string> infos = {"", "a", "status", "!4903.50N/07201.75W-", std::string("x\0y", 3)};
    for (int round = 0; round < 40; ++round) {
        const bool by_time = round % 2 == 0;
        const std::int64_t window_us = (1 + round % 5) * S;
        const std::uint64_t window_frames = 1 + round % 7;
        dupes_window w;
        ASSERT_EQ(dupes_init(&w, by_time, window_us, window_frames), 1);
        std::vector<frame_spec> seen;
        std::vector<std::int64_t> times;
        std::int64_t now = 1704067200 * S;
        for (int i = 0; i < 400; ++i) {
            frame_spec f = ui(calls[rng() % calls.size()], calls[rng() % 2], infos[rng() % infos.size()]);
            if (rng() % 8 == 0) f.control = 0x00;
            for (unsigned k = rng() % 3; k > 0; --k) f.path.push_back(k == 1 ? "WIDE1-1" : "DB0XY");
            now += (rng() % 4 == 0) ? 0 : static_cast<std::int64_t>(rng() % (2 * S));  // equal times now and then
            int expected = 0;
            for (size_t j = 0; j < seen.size() && !expected; ++j) {
                const frame_spec &e = seen[j];
                const bool same = e.from == f.from && e.to == f.to && e.control == f.control && e.rest == f.rest;
                const bool inside = by_time ? now - times[j] <= window_us : seen.size() - j <= window_frames;
                expected = same && inside;
            }
            ASSERT_EQ(check(&w, f, true, now), expected) << "round " << round << " frame " << i;
            seen.push_back(f);
            times.push_back(now);
        }
        dupes_free(&w);
    }
}

}  // namespace

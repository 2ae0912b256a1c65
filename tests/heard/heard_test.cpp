// Heard list: the station table against counts worked out frame by frame
// here, the CSV form read back by a CSV reader, the sort orders, and the
// chart's hours and days at their edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "heard/heard.h"
#include "rules/rules.h"
#include "timefmt/timefmt.h"

namespace {

constexpr std::int64_t S = 1000000;
constexpr std::int64_t HOUR = 3600 * S;
constexpr std::int64_t T0 = 1704067200 * S;  // 2024-01-01T00:00:00Z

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

struct digi {
    std::string call;
    bool repeated;
};

// One frame of a test log, as the oracle sees it.
struct test_frame {
    std::string from, to;
    std::vector<digi> path;
    int port;
    bool timed;
    std::int64_t us;
    int verdict;
    std::string bytes() const {
        std::string b = address(to, false) + address(from, path.empty());
        for (size_t i = 0; i < path.size(); i++) b += address(path[i].call, i + 1 == path.size(), path[i].repeated);
        return b + "\x03\xF0info";
    }
};

void note(heard_table *t, const test_frame &f) {
    const std::string b = f.bytes();
    const heard_frame h = {reinterpret_cast<const unsigned char *>(b.data()), static_cast<int>(b.size()), f.port, f.timed, f.us,
                           f.verdict};
    ASSERT_EQ(heard_note(t, h), 1);
}

// What the oracle works out for one station.
struct expected_row {
    std::uint64_t frames = 0, kept = 0, ask = 0, first_n = 0, last_n = 0;
    bool timed = false;
    std::int64_t first_us = 0, last_us = 0;
    std::set<int> ports;
    std::set<std::string> dests;
    std::string via;
};

std::map<std::string, expected_row> oracle(const std::vector<test_frame> &frames) {
    std::map<std::string, expected_row> rows;
    std::uint64_t n = 0;
    for (const test_frame &f : frames) {
        expected_row &r = rows[f.from];
        ++n;
        if (r.frames++ == 0) r.first_n = n;
        r.last_n = n;
        r.kept += f.verdict == ACTION_KEEP;
        r.ask += f.verdict == ACTION_ASK;
        r.ports.insert(f.port);
        r.dests.insert(f.to);
        std::string via;
        for (const digi &d : f.path)
            if (d.repeated) via = d.call;
        bool latest;
        if (f.timed) {
            latest = !r.timed || f.us >= r.last_us;
            r.first_us = r.timed ? std::min(r.first_us, f.us) : f.us;
            r.last_us = r.timed ? std::max(r.last_us, f.us) : f.us;
            r.timed = true;
        } else {
            latest = !r.timed;
        }
        if (latest) r.via = via;
    }
    return rows;
}

// random_log: frames of a few stations, their times stepping on, equal, or back, some without one.
std::vector<test_frame> random_log(unsigned seed, int count, bool with_times) {
    std::mt19937 rng(seed);
    const std::vector<std::string> calls = {"N0CALL", "W1AW-7", "DL1ABC", "G4XYZ-15", "VK2AB", "JA1XX-1", "K9Q"};
    const std::vector<std::string> digis = {"WIDE1-1", "WIDE2", "DB0ABC-10", "RELAY"};
    std::vector<test_frame> log;
    std::int64_t now = T0;
    for (int i = 0; i < count; ++i) {
        test_frame f;
        f.from = calls[rng() % calls.size()];
        f.to = calls[rng() % calls.size()];
        for (unsigned k = rng() % 4; k > 0; --k) f.path.push_back({digis[rng() % digis.size()], rng() % 2 == 0});
        f.port = static_cast<int>(rng() % 3);
        const unsigned step = rng() % 10;
        now += step < 2 ? 0 : step < 3 ? -static_cast<std::int64_t>(rng() % (5 * S)) : static_cast<std::int64_t>(rng() % (600 * S));
        f.timed = with_times && rng() % 20 != 0;
        f.us = f.timed ? now : 0;
        f.verdict = static_cast<int>(rng() % 4) - 1;  // -1 none, or keep, discard, ask
        log.push_back(f);
    }
    return log;
}

// A small CSV reader: fields separated by commas, a quoted field may hold commas and doubled quotes.
std::vector<std::vector<std::string>> read_csv(const std::string &text) {
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false, fresh = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += '"', ++i;
            else if (c == '"') quoted = false;
            else field += c;
        } else if (c == '"' && fresh) {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(field), field.clear(), fresh = true;
            continue;
        } else if (c == '\n') {
            rows.back().push_back(field), field.clear(), fresh = true;
            rows.emplace_back();
            continue;
        } else {
            field += c;
        }
        fresh = false;
    }
    if (rows.back().empty()) rows.pop_back();
    return rows;
}

std::string written(heard_table *t, heard_options options) {
    std::FILE *f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(heard_write(t, options, f), 0);
    std::string text;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

std::string time_text(std::int64_t us) {
    char out[TIMEFMT_TEXT_MAX];
    timefmt_format(out, sizeof out, TIMEFMT_DEFAULT, us);
    return out;
}

TEST(Heard, TableAgreesWithTheFrameByFrameCount) {
    for (unsigned seed = 1; seed <= 30; ++seed) {
        const bool with_times = seed % 3 != 0;
        const std::vector<test_frame> log = random_log(seed, 50 + static_cast<int>(seed) * 20, with_times);
        heard_table *t = new heard_table;
        ASSERT_EQ(heard_init(t), 1);
        for (const test_frame &f : log) note(t, f);
        heard_finish(t);
        const std::map<std::string, expected_row> rows = oracle(log);
        ASSERT_EQ(t->count, rows.size()) << seed;
        ASSERT_EQ(t->frames, log.size());
        for (std::size_t i = 0; i < t->count; ++i) {
            const heard_station &s = t->stations[i];
            SCOPED_TRACE(std::string(s.call) + " seed " + std::to_string(seed));
            ASSERT_EQ(rows.count(s.call), 1u);
            const expected_row &r = rows.at(s.call);
            EXPECT_EQ(s.frames, r.frames);
            EXPECT_EQ(s.kept, r.kept);
            EXPECT_EQ(s.ask, r.ask);
            EXPECT_EQ(s.first_number, r.first_n);
            EXPECT_EQ(s.last_number, r.last_n);
            EXPECT_EQ(s.timed, r.timed);
            if (r.timed) {
                EXPECT_EQ(s.first_us, r.first_us);
                EXPECT_EQ(s.last_us, r.last_us);
            }
            EXPECT_EQ(s.destinations, r.dests.size());
            EXPECT_EQ(s.via, r.via);
            std::uint16_t ports = 0;
            for (int p : r.ports) ports = static_cast<std::uint16_t>(ports | 1u << p);
            EXPECT_EQ(s.ports, ports);
        }
        heard_free(t);
        delete t;
    }
}

TEST(Heard, CsvReadsBackToTheSameCounts) {
    const std::vector<test_frame> log = random_log(7, 500, true);
    heard_table *t = new heard_table;
    ASSERT_EQ(heard_init(t), 1);
    for (const test_frame &f : log) note(t, f);
    const auto rows = read_csv(written(t, {HEARD_BY_CALLSIGN, true, nullptr}));
    const std::map<std::string, expected_row> expected = oracle(log);
    ASSERT_EQ(rows.size(), expected.size() + 1);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"callsign", "ports", "frames", "kept", "ask", "first_heard", "last_heard",
                                                 "via", "destinations"}));
    auto e = expected.begin();  // the map's order is the callsign order
    for (size_t i = 1; i < rows.size(); ++i, ++e) {
        const auto &row = rows[i];
        ASSERT_EQ(row.size(), 9u);
        const expected_row &r = e->second;
        EXPECT_EQ(row[0], e->first);
        std::string ports;
        for (int p : r.ports) ports += (ports.empty() ? "" : ";") + std::to_string(p);
        EXPECT_EQ(row[1], ports);
        EXPECT_EQ(row[2], std::to_string(r.frames));
        EXPECT_EQ(row[3], std::to_string(r.kept));
        EXPECT_EQ(row[4], std::to_string(r.ask));
        EXPECT_EQ(row[5], r.timed ? time_text(r.first_us) : "-");
        EXPECT_EQ(row[6], r.timed ? time_text(r.last_us) : "-");
        EXPECT_EQ(row[7], r.via.empty() ? "direct" : r.via);
        EXPECT_EQ(row[8], std::to_string(r.dests.size()));
    }
    // A time format with a comma in it is quoted, and reads back whole.
    const auto quoted = read_csv(written(t, {HEARD_BY_CALLSIGN, true, "%d,%m \"%Y\""}));
    ASSERT_EQ(quoted.size(), rows.size());
    EXPECT_EQ(quoted[1].size(), 9u);
    heard_free(t);
    delete t;
}

TEST(Heard, SortOrders) {
    // frames: A 3, B 1, C 2; last heard: B latest, then A, then C; ports: C 0, A 1, B 2.
    const std::vector<test_frame> log = {
        {"C", "X", {}, 0, true, T0 + 1 * S, -1}, {"A", "X", {}, 1, true, T0 + 2 * S, -1},
        {"A", "X", {}, 1, true, T0 + 3 * S, -1}, {"C", "X", {}, 0, true, T0 + 4 * S, -1},
        {"A", "X", {}, 1, true, T0 + 9 * S, -1}, {"B", "X", {}, 2, true, T0 + 10 * S, -1},
        {"C", "X", {}, 0, true, T0 + 5 * S, -1},  // out of order: C's last stays at 5 s
    };
    heard_table *t = new heard_table;
    ASSERT_EQ(heard_init(t), 1);
    for (const test_frame &f : log) note(t, f);
    const struct {
        const char *name;
        std::string order;
    } cases[] = {{"last", "BAC"}, {"callsign", "ABC"}, {"frames", "ACB"}, {"port", "CAB"}};
    for (const auto &c : cases) {
        const int sort = heard_sort_named(c.name);
        ASSERT_GE(sort, 0) << c.name;
        std::uint32_t *order = heard_sorted(t, sort);
        std::string got;
        for (size_t i = 0; i < t->count; ++i) got += t->stations[order[i]].call;
        std::free(order);
        EXPECT_EQ(got, c.order) << c.name;
    }
    EXPECT_EQ(heard_sort_named("time"), -1);
    heard_free(t);
    delete t;
}

// chart_rows: the chart's rows of the list: label and count.
std::vector<std::pair<std::string, std::uint64_t>> chart_rows(const std::string &list, std::string *title) {
    std::vector<std::pair<std::string, std::uint64_t>> rows;
    const size_t at = list.find("\nFrames per ");
    if (at == std::string::npos) return rows;
    size_t line = list.find('\n', at + 1);
    *title = list.substr(at + 1, line - at - 1);
    for (size_t next; line + 1 < list.size(); line = next) {
        next = list.find('\n', line + 1);
        const std::string row = list.substr(line + 1, next - line - 1);
        const size_t gap = row.find("  ");
        rows.emplace_back(row.substr(0, gap), std::stoull(row.substr(gap + 2)));
    }
    return rows;
}

TEST(Heard, ChartHoursAndDaysAtTheirEdges) {
    const struct {
        const char *what;
        std::vector<std::int64_t> times;
        const char *title;
        std::vector<std::pair<std::string, std::uint64_t>> rows;
    } cases[] = {
        {"the last microsecond of an hour and the first of the next",
         {T0 + HOUR - 1, T0 + HOUR, T0 + HOUR, T0 + 3 * HOUR - 1},
         "Frames per hour (UTC):",
         {{"2024-01-01 00:00", 1}, {"2024-01-01 01:00", 2}, {"2024-01-01 02:00", 1}}},
        {"one frame", {T0 + 5 * S}, "Frames per hour (UTC):", {{"2024-01-01 00:00", 1}}},
        {"a span just under 72 hours is charted per hour",
         {T0, T0 + 72 * HOUR - 1},
         "Frames per hour (UTC):",
         {}},
        {"a span of 72 hours, per day", {T0, T0 + 72 * HOUR, T0 + 30 * HOUR}, "Frames per day (UTC):",
         {{"2024-01-01", 1}, {"2024-01-02", 1}, {"2024-01-03", 0}, {"2024-01-04", 1}}},
        {"times out of order over days", {T0 + 50 * HOUR, T0 - 1, T0 + 100 * HOUR}, "Frames per day (UTC):",
         {{"2023-12-31", 1}, {"2024-01-01", 0}, {"2024-01-02", 0}, {"2024-01-03", 1}, {"2024-01-04", 0}, {"2024-01-05", 1}}},
    };
    for (const auto &c : cases) {
        heard_table *t = new heard_table;
        ASSERT_EQ(heard_init(t), 1);
        for (std::int64_t us : c.times) note(t, {"N0CALL", "APRS", {}, 0, true, us, -1});
        std::string title;
        const auto rows = chart_rows(written(t, {HEARD_BY_LAST, false, nullptr}), &title);
        EXPECT_EQ(title, c.title) << c.what;
        if (!c.rows.empty()) EXPECT_EQ(rows, c.rows) << c.what;
        else EXPECT_EQ(rows.size(), 72u) << c.what;
        std::uint64_t sum = 0;
        for (const auto &r : rows) sum += r.second;
        EXPECT_EQ(sum, c.times.size()) << c.what;
        heard_free(t);
        delete t;
    }
}

TEST(Heard, ChartOfYearsStaysShortAndCountsEveryFrame) {
    heard_table *t = new heard_table;
    ASSERT_EQ(heard_init(t), 1);
    std::mt19937 rng(3);
    const int n = 20000;
    for (int i = 0; i < n; ++i)
        note(t, {"N0CALL", "APRS", {}, 0, true, T0 + static_cast<std::int64_t>(rng() % (10 * 365 * 24)) * HOUR, -1});
    EXPECT_LE(t->bucket_used * 2, HEARD_CHART_BUCKETS_MOST);
    std::string title;
    const auto rows = chart_rows(written(t, {HEARD_BY_LAST, false, nullptr}), &title);
    EXPECT_LE(rows.size(), static_cast<size_t>(HEARD_CHART_ROWS_MOST));
    EXPECT_NE(title.find(" days (UTC):"), std::string::npos) << title;
    std::uint64_t sum = 0;
    for (const auto &r : rows) sum += r.second;
    EXPECT_EQ(sum, static_cast<std::uint64_t>(n));
    heard_free(t);
    delete t;
}

TEST(Heard, ListWithoutTimesShowsFrameNumbersAndNoChart) {
    heard_table *t = new heard_table;
    ASSERT_EQ(heard_init(t), 1);
    note(t, {"N0CALL", "APRS", {{"WIDE1-1", true}, {"WIDE2-1", false}}, 0, false, 0, -1});
    note(t, {"W1AW", "APRS", {}, 3, false, 0, -1});
    note(t, {"N0CALL", "BEACON", {}, 0, false, 0, -1});
    const std::string list = written(t, {HEARD_BY_CALLSIGN, false, nullptr});
    EXPECT_EQ(list,
              "Callsign   Port  Frames  First frame  Last frame  Via      Dests\n"
              "N0CALL     0          2  1            3           direct       2\n"
              "W1AW       3          1  2            2           direct       1\n"
              "2 stations, 3 frames\n");
    heard_free(t);
    delete t;
}

TEST(Heard, PairsCountedPastSixteenBitsOfDestinations) {
    // More destinations than 16 bits number: the pairs' keys widen on the way, in one
    // table and in a merge of a part that stayed below into a sum, and pairs seen
    // before the widening are still known after it.
    const std::vector<std::string> calls = {"N0CALL", "W1AW-7", "DL1ABC"};
    const int dests = 70001;
    std::vector<test_frame> log;
    for (int j = 0; j < 2 * dests; ++j) {
        std::string to = "D";
        for (int v = j % dests, k = 0; k < 5; ++k, v /= 36) to += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[v % 36];
        log.push_back({calls[static_cast<std::size_t>(j) % calls.size()], to, {}, 0, false, 0, -1});
    }
    for (int j = 0; j < 1000; ++j) log.push_back(log[static_cast<std::size_t>(j) * 7]);
    const std::map<std::string, expected_row> rows = oracle(log);
    heard_table *whole = new heard_table;
    ASSERT_EQ(heard_init(whole), 1);
    for (const test_frame &f : log) note(whole, f);
    heard_finish(whole);
    ASSERT_EQ(whole->count, calls.size());
    for (std::size_t i = 0; i < whole->count; ++i)
        EXPECT_EQ(whole->stations[i].destinations, rows.at(whole->stations[i].call).dests.size()) << whole->stations[i].call;
    const std::string expected = written(whole, {HEARD_BY_CALLSIGN, true, nullptr});
    heard_table *all = new heard_table, *part = new heard_table;
    ASSERT_EQ(heard_init(all), 1);
    const std::size_t cut = 60000;  // the first part's destinations fit 16 bits, the second's do not
    for (std::size_t i = 0; i < cut; ++i) note(all, log[i]);
    ASSERT_EQ(heard_init(part), 1);
    for (std::size_t i = cut; i < log.size(); ++i) note(part, log[i]);
    ASSERT_EQ(heard_merge(all, part, all->frames), 1);
    EXPECT_EQ(written(all, {HEARD_BY_CALLSIGN, true, nullptr}), expected);
    for (heard_table *t : {whole, all, part}) {
        heard_free(t);
        delete t;
    }
}

// field: a 7-byte address field of six character bytes (already shifted) and an SSID byte.
std::string field(std::initializer_list<int> chars, int ssid_byte) {
    std::string f;
    for (int c : chars) f += static_cast<char>(c);
    return f + static_cast<char>(ssid_byte);
}

TEST(Heard, FieldsThatSpellOneTextAreOneStation) {
    // Address fields are looked up by their bytes; fields that differ in bits the text
    // does not show, or spell one text in two ways, must still come to one row, and a
    // frame too short for its source field to one with the text it decodes to.
    const int A = 'A' << 1, B = 'B' << 1, C = 'C' << 1, P = 0x40;  // P: the pad
    const std::string aprs = field({A, 'P' << 1, 'R' << 1, 'S' << 1, P, P}, 0xE0);
    const struct {
        std::string plain, other;  // the same text written two ways (the other as the source of the variant log)
        const char *text;
    } spellings[] = {
        {field({A, B, P, P, P, P}, 0x60 | 7 << 1 | 1), field({A, B, P, P, P, P}, 0x80 | 7 << 1 | 1), "AB-7"},      // command bit
        {field({A, B, P, P, P, P}, 0x60 | 7 << 1 | 1), field({A, B, P, P, P, P}, 0x00 | 7 << 1 | 1), "AB-7"},      // reserved bits
        {field({A, B, P, P, P, P}, 0x61), field({A, P, B, P, P, P}, 0x61), "AB"},                                   // a pad between
        {field({A, P, P, P, P, P}, 0x61), field({A, 0, B, P, P, P}, 0x60 | 5 << 1 | 1), "A"},                        // a NUL ends the text
        {field({A, 0x41, B, P, P, P}, 0x61), field({A, 0x41, B, P, P, P}, 0xE1), "A B"},  // the pad with its low bit: a space
        {field({C, P, P, P, P, P}, 0x61), field({C, P, P, P, P, P}, 0x61), "C"},
    };
    std::string plain_log, other_log;  // frames one after another, each behind its length
    std::vector<std::string> plain_frames, other_frames;
    std::mt19937 rng(7);
    for (int i = 0; i < 400; ++i) {
        const auto &s = spellings[rng() % (sizeof spellings / sizeof spellings[0])];
        std::string dest = aprs;
        std::string other_dest = dest;
        if (rng() % 2) other_dest[6] = static_cast<char>(0x60);  // the destination's command bit clear
        plain_frames.push_back(dest + s.plain + "\x03\xF0info");
        other_frames.push_back(other_dest + s.other + "\x03\xF0info");
    }
    // A frame of 10 bytes: its source field ends after "ABC" and reads as zeros past it.
    plain_frames.push_back(aprs + field({A, B, C, P, P, P}, 0x61) + "\x03\xF0");
    other_frames.push_back(aprs + field({A, B}, C));
    std::string lists[2];
    for (int w = 0; w < 2; ++w) {
        heard_table *t = new heard_table;
        ASSERT_EQ(heard_init(t), 1);
        for (const std::string &b : w == 0 ? plain_frames : other_frames)
            ASSERT_EQ(heard_note(t, {reinterpret_cast<const unsigned char *>(b.data()), static_cast<int>(b.size()), 0, false, 0, -1}), 1);
        heard_finish(t);
        std::set<std::string> texts;
        for (const auto &s : spellings) texts.insert(s.text);
        texts.insert("ABC");
        std::set<std::string> calls;
        for (std::size_t i = 0; i < t->count; ++i) {
            calls.insert(t->stations[i].call);
            EXPECT_EQ(t->stations[i].destinations, 1u) << t->stations[i].call;
        }
        EXPECT_EQ(calls, texts);
        lists[w] = written(t, {HEARD_BY_CALLSIGN, false, nullptr});
        heard_free(t);
        delete t;
    }
    EXPECT_EQ(lists[1], lists[0]);
}

TEST(Heard, TablesOfPartsMergedAreTheTableOfTheWholeLog) {
    // A log noted in parts, each in a table of its own, and the tables merged in
    // order, is listed as the log noted in one table: times, via and chart too.
    std::vector<std::pair<std::string, std::vector<test_frame>>> logs = {
        {"times", random_log(11, 3000, true)},
        {"no times", random_log(12, 3000, false)},
    };
    // Times spread over years in the later half only: the parts' charts come to different widths.
    std::vector<test_frame> spread = random_log(13, 10000, true);
    std::mt19937 rng(14);
    for (size_t i = spread.size() / 2; i < spread.size(); ++i)
        if (spread[i].timed) spread[i].us = T0 + static_cast<std::int64_t>(rng() % (6 * 365 * 24)) * HOUR;
    logs.push_back({"years in the second half", spread});
    // Equal times across a cut, and a station first timed in a later part.
    std::vector<test_frame> equal = random_log(15, 600, true);
    for (size_t i = 0; i < equal.size(); ++i) {
        equal[i].us = T0 + static_cast<std::int64_t>(i / 200) * HOUR;
        equal[i].timed = i >= 100 || equal[i].from != "N0CALL";
    }
    logs.push_back({"equal times", equal});
    for (const auto &named : logs) {
        const std::vector<test_frame> &log = named.second;
        heard_table *whole = new heard_table;
        ASSERT_EQ(heard_init(whole), 1);
        for (const test_frame &f : log) note(whole, f);
        const std::string expected = written(whole, {HEARD_BY_LAST, false, nullptr});
        const std::string expected_csv = written(whole, {HEARD_BY_CALLSIGN, true, nullptr});
        // The sum is an empty table, or the first part's own table (noted, then given the later parts).
        for (const bool into_first : {false, true})
        for (const std::vector<size_t> &cuts : std::vector<std::vector<size_t>>{
                 {log.size() / 2}, {1, log.size() - 1}, {200, 201, 400}, {log.size() / 3, 2 * log.size() / 3, log.size()}}) {
            heard_table *all = new heard_table;
            ASSERT_EQ(heard_init(all), 1);
            size_t from = 0;
            for (size_t k = 0; k <= cuts.size(); ++k) {
                const size_t to = k < cuts.size() ? std::min(cuts[k], log.size()) : log.size();
                if (into_first && k == 0) {
                    for (size_t i = from; i < to; ++i) note(all, log[i]);
                    from = to;
                    continue;
                }
                heard_table *part = new heard_table;
                ASSERT_EQ(heard_init(part), 1);
                for (size_t i = from; i < to; ++i) note(part, log[i]);
                ASSERT_EQ(heard_merge(all, part, all->frames), 1);
                heard_free(part);
                delete part;
                from = to;
            }
            const std::string how = named.first + ", cut at " + std::to_string(cuts[0]) + (into_first ? ", into the first part" : "");
            EXPECT_EQ(written(all, {HEARD_BY_LAST, false, nullptr}), expected) << how;
            EXPECT_EQ(written(all, {HEARD_BY_CALLSIGN, true, nullptr}), expected_csv) << how;
            heard_free(all);
            delete all;
        }
        heard_free(whole);
        delete whole;
    }
}

}  // namespace

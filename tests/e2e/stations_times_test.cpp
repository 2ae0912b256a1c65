// Stations, times and duplicates through the program: the heard list of a
// capture read back as CSV against counts worked out here, time ranges at
// their edges, monitor lines with times from pcap and pcapng, duplicates in
// captures and in KISS logs, and every refusal with its message and nothing
// written.
#include <map>
#include <set>

#include "driver_support.h"

namespace e2e {
namespace {

std::string le16(unsigned v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); }

constexpr unsigned T0 = 1704067200;  // 2024-01-01T00:00:00Z

struct stamped {
    std::string frame;
    unsigned seconds, micro;
};

// pcap_of: a little-endian microsecond pcap of link type 3 with the frames and their stamps.
std::string pcap_of(const std::vector<stamped> &frames) {
    std::string out = le32(0xA1B2C3D4) + le16(2) + le16(4) + le32(0) + le32(0) + le32(65535) + le32(3);
    for (const stamped &f : frames)
        out += le32(f.seconds) + le32(f.micro) + le32(static_cast<unsigned>(f.frame.size())) +
               le32(static_cast<unsigned>(f.frame.size())) + f.frame;
    return out;
}

// block: a little-endian pcapng block of type with body, padded.
std::string block(unsigned type, std::string body) {
    while (body.size() % 4) body += '\0';
    const unsigned total = static_cast<unsigned>(body.size() + 12);
    return le32(type) + le32(total) + body + le32(total);
}

// pcapng_of: a section, one AX.25 interface of resolution 10^-9 (if_tsresol 9), and an enhanced packet block per frame, stamped in nanoseconds.
std::string pcapng_of(const std::vector<std::pair<std::string, unsigned long long>> &frames) {
    std::string out = block(0x0A0D0D0A, le32(0x1A2B3C4D) + le16(1) + le16(0) + le32(0xFFFFFFFF) + le32(0xFFFFFFFF));
    out += block(1, le16(3) + le16(0) + le32(0) + le16(9) + le16(1) + std::string("\x09\0\0\0", 4) + le32(0));
    for (const auto &f : frames) {
        const unsigned long long ns = f.second;
        out += block(6, le32(0) + le32(static_cast<unsigned>(ns >> 32)) + le32(static_cast<unsigned>(ns)) +
                            le32(static_cast<unsigned>(f.first.size())) + le32(static_cast<unsigned>(f.first.size())) + f.first);
    }
    return out;
}

// lines: text cut into lines.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// csv_rows: the rows of a CSV text without quoted fields, cut at the commas.
std::vector<std::vector<std::string>> csv_rows(const std::string &text) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string &line : lines(text)) {
        std::vector<std::string> row;
        size_t at = 0;
        for (size_t comma; (comma = line.find(',', at)) != std::string::npos; at = comma + 1) row.push_back(line.substr(at, comma - at));
        row.push_back(line.substr(at));
        rows.push_back(row);
    }
    return rows;
}

class StationsTimesTest : public DriverTest {};

TEST_F(StationsTimesTest, HeardListOfACaptureSpanningDays) {
    // Stations heard over three days, times out of order and equal here and there.
    const std::vector<std::string> calls = {"N0CALL", "W1AW-7", "DL1ABC", "G4XYZ-15"};
    std::vector<stamped> frames;
    struct counted {
        unsigned frames = 0, kept = 0;
        unsigned long long first = ~0ull, last = 0;
        std::set<std::string> to;
    };
    std::map<std::string, counted> expected;
    unsigned long long t = T0 * 1000000ull;
    for (int i = 0; i < 300; ++i) {
        const std::string from = calls[(i * 7 + i / 5) % calls.size()];
        const std::string to = i % 3 == 0 ? "BEACON" : "APRS";
        if (i % 11 == 0) t -= 2000000;          // a step back
        else if (i % 4 != 0) t += 1800000000ull;  // 30 minutes on (and every fourth frame at the same time)
        frames.push_back({ax25_ui(to, from, {}, "frame " + std::to_string(i)), static_cast<unsigned>(t / 1000000),
                          static_cast<unsigned>(t % 1000000)});
        counted &c = expected[from];
        ++c.frames;
        c.kept += to != "BEACON";
        c.first = std::min(c.first, t);
        c.last = std::max(c.last, t);
        c.to.insert(to);
    }
    ASSERT_TRUE(write_file(path("days.pcap"), pcap_of(frames)));
    ASSERT_TRUE(write_file(path("no-beacons.flt"), "discard .* BEACON\nelse keep\n"));
    const run_result r = run_here({"--heard", "--csv", "--sort", "callsign", "--time-format", "%s.%f", "days.pcap", "no-beacons.flt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto rows = csv_rows(r.out);
    ASSERT_EQ(rows.size(), expected.size() + 1) << r.out;
    EXPECT_EQ(rows[0][0], "callsign");
    auto e = expected.begin();
    for (size_t i = 1; i < rows.size(); ++i, ++e) {
        ASSERT_EQ(rows[i].size(), 9u);
        EXPECT_EQ(rows[i][0], e->first);
        EXPECT_EQ(rows[i][2], std::to_string(e->second.frames));
        EXPECT_EQ(rows[i][3], std::to_string(e->second.kept));
        EXPECT_EQ(rows[i][4], "0");
        const auto as_text = [](unsigned long long us) {
            char b[40];
            std::snprintf(b, sizeof b, "%llu.%06llu", us / 1000000, us % 1000000);
            return std::string(b);
        };
        EXPECT_EQ(rows[i][5], as_text(e->second.first));
        EXPECT_EQ(rows[i][6], as_text(e->second.last));
        EXPECT_EQ(rows[i][8], std::to_string(e->second.to.size()));
    }
    // Nothing but the list on standard output; the banner went to standard error.
    EXPECT_EQ(r.err.find(TITLE), 0u);
    // The people's form ends with the span and a chart per day (the span is over three days).
    const run_result people = run_here({"--heard", "days.pcap"});
    ASSERT_EQ(people.exit_code, 0);
    EXPECT_NE(people.out.find("\nFrames per day (UTC):\n2023-12-31  "), std::string::npos) << people.out;
    EXPECT_NE(people.out.find("4 stations, 300 frames\n"), std::string::npos);
    EXPECT_EQ(people.out.find("Kept"), std::string::npos);  // no filter, no kept column
}

TEST_F(StationsTimesTest, TimeRangeKeepsFramesExactlyAtItsEdges) {
    std::vector<stamped> frames;
    for (unsigned i = 0; i < 6; ++i) frames.push_back({ax25_ui("APRS", "N0CALL", {}, std::to_string(i)), T0 + i, i == 4 ? 500000u : 0u});
    ASSERT_TRUE(write_file(path("in.pcap"), pcap_of(frames)));
    const struct {
        std::vector<std::string> range;
        std::string kept;  // information fields of the frames kept
    } cases[] = {
        {{"--since", "2024-01-01T00:00:01Z", "--until", "2024-01-01T00:00:03Z"}, "123"},    // a whole second at --until
        {{"--since", "2024-01-01T00:00:01.000001"}, "2345"},                                   // just after frame 1
        {{"--until", "2024-01-01T00:00:04.5"}, "01234"},                                      // exactly at frame 4
        {{"--until", "2024-01-01T00:00:04.499999"}, "0123"},
        {{"--since", "2024-01-01T01:00:04+01:00"}, "45"},                                    // a zone
        {{"--since", "2024-01-01", "--until", "2024-01-01"}, "012345"},                       // the whole day
        {{"--since", "2024-01-02"}, ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.range;
        for (const char *a : {"--format", "text", "in.pcap", "out.txt", "keep.flt"}) args.push_back(a);
        const run_result r = run_here(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::string kept;
        for (const std::string &line : lines(read_file(path("out.txt")))) kept += line.substr(line.find(':') + 1);
        EXPECT_EQ(kept, c.kept) << testing::PrintToString(c.range);
    }
}

TEST_F(StationsTimesTest, MonitorLinesWithTimesAndPorts) {
    ASSERT_TRUE(write_file(path("in.pcap"), pcap_of({{ax25_ui("APRS", "N0CALL-7", {"WIDE1-1"}, "hi"), T0 + 86399, 999999}})));
    // Nanosecond stamps of a pcapng interface: cut, not rounded, to milliseconds.
    ASSERT_TRUE(write_file(path("in.pcapng"), pcapng_of({{ax25_ui("APRS", "W1AW", {}, "ng"), (T0 + 61) * 1000000000ull + 123999999}})));
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--times", "in.pcap", "out.txt"}, "2024-01-01T23:59:59.999Z N0CALL-7>APRS,WIDE1-1:hi"},
        {{"--times", "--ports", "in.pcap", "out.txt"}, "2024-01-01T23:59:59.999Z [0] N0CALL-7>APRS,WIDE1-1:hi"},
        {{"--ports", "in.pcap", "out.txt"}, "[0] N0CALL-7>APRS,WIDE1-1:hi"},
        {{"--time-format", "%H:%M:%S.%f", "in.pcap", "out.txt"}, "23:59:59.999999 N0CALL-7>APRS,WIDE1-1:hi"},
        {{"--times", "in.pcapng", "out.txt"}, "2024-01-01T00:01:01.123Z W1AW>APRS:ng"},
        {{"--time-format", "%T.%f", "--format", "text", "in.pcapng", "out"}, "00:01:01.123999 W1AW>APRS:ng"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("keep.flt");
        const run_result r = run_here(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_file(path(args[args.size() - 2])), c.line + "\n") << testing::PrintToString(c.args);
    }
}

TEST_F(StationsTimesTest, DuplicatesInCapturesAndLogs) {
    const std::string beacon = "!4903.50N/07201.75W-Test";
    // Direct, then through one and two digipeaters, then from another source, then once more long after.
    std::vector<stamped> frames = {
        {ax25_ui("APRS", "N0CALL", {}, beacon), T0, 0},
        {ax25_ui("APRS", "N0CALL", {"WIDE1-1"}, beacon), T0 + 2, 0},
        {ax25_ui("APRS", "N0CALL", {"DB0ABC-10", "WIDE2-1"}, beacon), T0 + 30, 0},  // 28 s after the copy before it
        {ax25_ui("APRS", "W1AW", {}, beacon), T0 + 31, 0},
        {ax25_ui("APRS", "N0CALL", {}, beacon), T0 + 61, 1},  // 31 s and 1 us after the last copy
    };
    ASSERT_TRUE(write_file(path("in.pcap"), pcap_of(frames)));
    ASSERT_EQ(run_here({"--dupes", "30", "in.pcap", "out.txt", "keep.flt"}).exit_code, 0);
    EXPECT_EQ(read_file(path("out.txt")), "N0CALL>APRS:" + beacon + "\nW1AW>APRS:" + beacon + "\nN0CALL>APRS:" + beacon + "\n");
    // The heard list counts a station's frames without its duplicates.
    const run_result heard = run_here({"--heard", "--csv", "--dupes", "30", "in.pcap"});
    ASSERT_EQ(heard.exit_code, 0);
    EXPECT_NE(heard.out.find("\nN0CALL,0,2,"), std::string::npos) << heard.out;

    // A KISS log has no times: a window of frames (100 unless set).
    std::vector<std::string> log = {ax25_ui("APRS", "N0CALL", {}, beacon)};
    for (int i = 0; i < 3; ++i) log.push_back(ax25_ui("APRS", "W1AW", {}, std::to_string(i)));
    log.push_back(ax25_ui("APRS", "N0CALL", {"WIDE1-1"}, beacon));  // 4 frames after the first
    ASSERT_TRUE(write_file(path("in.kiss"), kiss_stream(log)));
    const struct {
        std::vector<std::string> options;
        size_t kept;
    } cases[] = {
        {{"--dupes", "30"}, 4}, {{"--dupes-frames", "4"}, 4}, {{"--dupes-frames", "3"}, 5}, {{}, 5},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.options;
        for (const char *a : {"in.kiss", "out.kiss", "keep.flt"}) args.push_back(a);
        ASSERT_EQ(run_here(args).exit_code, 0);
        size_t frames = 0;
        for (char b : read_file(path("out.kiss"))) frames += b == '\xC0';
        EXPECT_EQ(frames / 2, c.kept) << testing::PrintToString(c.options);
    }
}

TEST_F(StationsTimesTest, RefusedWithAMessageAndNothingWritten) {
    ASSERT_TRUE(write_file(path("in.pcap"), pcap_of({{ax25_ui("APRS", "N0CALL", {}, "x"), T0, 0}})));
    ASSERT_TRUE(write_file(path("in.kiss"), kiss_stream({ax25_ui("APRS", "N0CALL", {}, "x")})));
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--since", "2024-01-01", "in.kiss", "out.txt", "keep.flt"},
         "Input file in.kiss has no record times (a KISS log); --since needs a pcap or pcapng capture.\n"},
        {{"--until", "2024-01-01", "in.kiss", "out.kiss", "keep.flt"},
         "Input file in.kiss has no record times (a KISS log); --until needs a pcap or pcapng capture.\n"},
        {{"--times", "in.kiss", "out.txt", "keep.flt"},
         "Input file in.kiss has no record times (a KISS log); --times needs a pcap or pcapng capture.\n"},
        {{"--heard", "--since", "2024-01-01", "in.kiss"},
         "Input file in.kiss has no record times (a KISS log); --since needs a pcap or pcapng capture.\n"},
        {{"--times", "in.pcap", "out.kiss", "keep.flt"},
         "--times is for monitor text output (--format text, or an output file name ending in .txt).\n"},
        {{"--ports", "--format", "pcap", "in.pcap", "out.txt", "keep.flt"},
         "--ports is for monitor text output (--format text, or an output file name ending in .txt).\n"},
        {{"--heard", "--explain", "in.pcap", "keep.flt"}, "--heard and --explain cannot be used together.\n"},
        {{"--csv", "in.pcap", "out.txt", "keep.flt"}, "--csv goes with --heard only.\n"},
        {{"--sort", "frames", "in.pcap", "out.txt"}, "--sort goes with --heard only.\n"},
        {{"--explain", "in.pcap"}, "--explain needs a filter file: callsift --explain infile filterfile\n"},
        {{"--heard", "--answers", "a.flt", "in.pcap"}, "--answers cannot be used with --heard: it asks nothing.\n"},
        {{"--heard", "--format", "text", "in.pcap"}, "--format cannot be used with --heard: it writes no output file.\n"},
        {{"--heard", "--times", "in.pcap"}, "--times cannot be used with --heard: it is for monitor text output.\n"},
        {{"--heard", "--sort", "time", "in.pcap"}, "Bad --sort \"time\": give callsign, frames, last or port.\n"},
        {{"--time-format", "%Q", "in.pcap", "out.txt"},
         "Bad --time-format \"%Q\": every % must begin a conversion (man callsift lists them).\n"},
        {{"--since", "yesterday", "in.pcap", "out.txt"},
         "Bad --since \"yesterday\": give a date (2024-01-31) or a date-time (2024-01-31T18:30:00Z).\n"},
        {{"--until", "2024-02-30", "in.pcap", "out.txt"},
         "Bad --until \"2024-02-30\": give a date (2024-01-31) or a date-time (2024-01-31T18:30:00Z).\n"},
        {{"--since", "2024-01-02", "--until", "2024-01-01T23:59", "in.pcap", "out.txt"},
         "--since 2024-01-02 is later than --until 2024-01-01T23:59.\n"},
        {{"--dupes", "0", "in.pcap", "out.txt"}, "Bad --dupes \"0\": give the window in seconds, a whole number from 1 to 86400.\n"},
        {{"--dupes", "30s", "in.pcap", "out.txt"}, "Bad --dupes \"30s\": give the window in seconds, a whole number from 1 to 86400.\n"},
        {{"--dupes-frames", "16385", "in.kiss", "out.txt"},
         "Bad --dupes-frames \"16385\": give the window in frames, a whole number from 1 to 16384.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const std::set<std::string> before = entries(dir.path);
        const run_result r = run_here(c.args);
        EXPECT_EQ(r.exit_code, 1);
        const bool survey = std::find(c.args.begin(), c.args.end(), "--heard") != c.args.end() ||
                            std::find(c.args.begin(), c.args.end(), "--explain") != c.args.end();
        // The banner and the message; no question, no filter file read, no file made or emptied.
        EXPECT_EQ(survey ? r.out : after_banner(r.out), "");
        const std::string err = survey ? after_banner(r.err) : r.err;
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(entries(dir.path), before);
    }
    // A heard list of a KISS log is fine: its frames are numbered.
    const run_result ok = run_here({"--heard", "in.kiss"});
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_NE(ok.out.find("First frame"), std::string::npos);
}

TEST_F(StationsTimesTest, DryRunThenEditTheAskedPairsThenRun) {
    const std::string sample = std::string(CALLSIFT_SOURCE_DIR) + "/examples/sample.kiss";
    ASSERT_TRUE(write_file(path("f.flt"), "discard .* BEACON\nkeep KG1OCD .*\ndiscard NOBODY .*\n"));
    const run_result dry = run_here({"--explain", sample, "f.flt"});
    ASSERT_EQ(dry.exit_code, 0) << dry.err;
    EXPECT_EQ(dry.out.find("400 frames read\n"), 0u) << dry.out;
    EXPECT_NE(dry.out.find("Rule that never matched: line 3.\n"), std::string::npos) << dry.out;
    // The asked pairs, ask turned into keep, in front of the file: the run asks nothing.
    std::string edited;
    size_t asked_frames = 0;
    for (const std::string &line : lines(dry.out)) {
        if (line.compare(0, 4, "ask ") != 0) continue;
        edited += "keep " + line.substr(4) + "\n";
        asked_frames += std::stoul(line.substr(line.find(';') + 1));
    }
    ASSERT_GT(asked_frames, 0u);
    ASSERT_TRUE(write_file(path("g.flt"), edited + read_file(path("f.flt"))));
    const run_result again = run_here({"--explain", sample, "g.flt"});
    EXPECT_NE(again.out.find("No pair would be asked about.\n"), std::string::npos) << again.out;
    const run_result real = run_here({sample, "out.txt", "g.flt"});  // no keys on standard input: a question would end it
    ASSERT_EQ(real.exit_code, 0) << real.out;
    EXPECT_EQ(real.out.find("Keep or discard"), std::string::npos);
    // Kept: what the dry run said the rules keep, and every frame of the pairs asked about before.
    const auto total_kept = [](const std::string &report) {
        unsigned long long frames = 0, kept = 0;
        std::sscanf(report.c_str() + report.find("\ntotal ") + 7, "%llu %llu", &frames, &kept);
        return static_cast<size_t>(kept);
    };
    EXPECT_EQ(total_kept(again.out), total_kept(dry.out) + asked_frames);
    EXPECT_EQ(lines(read_file(path("out.txt"))).size(), total_kept(again.out));
    // Nothing was written by the dry runs.
    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"in.kiss", "keep.flt", "f.flt", "g.flt", "out.txt"}));
}

#ifndef _WIN32
// A log large enough to be read in parts side by side gives the list and the
// dry run one reader gives (a pipe is read by one), damaged frames included.
TEST_F(StationsTimesTest, ALogReadInPartsGivesWhatOneReaderGives) {
    const std::string log = path("gen.kiss");
    const std::string command = "'" + std::string(KISSGEN_BINARY) + "' --seed 5 --stations 400 --bytes 12M '" + log + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string to_pcap = "'" + std::string(KISSGEN_BINARY) + "' --pcap --over 200 '" + log + "' '" + path("gen.pcap") + "'";
    ASSERT_EQ(std::system(to_pcap.c_str()), 0);
    const std::string generated = read_file(log);
    const std::string bad = unhex("C0 00 82 A0 DB 41 C0");  // a bad escape
    const std::string kiss = bad + generated.substr(0, generated.size() / 3) + bad + generated.substr(generated.size() / 3) + bad;
    // The capture with a record too short and one too long among its records, and its last record cut short.
    const std::string pcap = read_file(path("gen.pcap"));
    std::string damaged = pcap.substr(0, 24) + le32(T0) + le32(0) + le32(5) + le32(5) + "ABCDE" + pcap.substr(24, pcap.size() / 2);
    for (std::size_t at = 24; at + 16 <= damaged.size();) {  // the first whole record from the middle on is made too long
        const unsigned n = static_cast<unsigned char>(damaged[at + 8]) | static_cast<unsigned char>(damaged[at + 9]) << 8;
        if (at > damaged.size() / 2) {
            damaged = damaged.substr(0, at) + le32(T0) + le32(0) + le32(2500) + le32(2500) + std::string(2500, 'X') + damaged.substr(at);
            break;
        }
        at += 16 + n;
    }
    damaged += pcap.substr(24 + pcap.size() / 2) + le32(T0) + le32(0) + le32(40) + le32(40) + "cut";
    // The same records as enhanced packet blocks, in nanoseconds.
    std::vector<std::pair<std::string, unsigned long long>> blocks;
    const auto u32_at = [&pcap](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(pcap[at])) | static_cast<unsigned>(static_cast<unsigned char>(pcap[at + 1])) << 8 |
               static_cast<unsigned>(static_cast<unsigned char>(pcap[at + 2])) << 16 |
               static_cast<unsigned>(static_cast<unsigned char>(pcap[at + 3])) << 24;
    };
    for (std::size_t at = 24; at + 16 <= pcap.size();) {
        const unsigned n = u32_at(at + 8);
        blocks.push_back({pcap.substr(at + 16, n), (u32_at(at) * 1000000ull + u32_at(at + 4)) * 1000});
        at += 16 + n;
    }
    const std::string pcapng = pcapng_of(blocks) + le32(6) + le32(64) + "cut";
    ASSERT_TRUE(write_file(path("some.flt"), "discard .* BEACON\nkeep .* AP.*\nask K.* .*\ninfo_only\n"));
    const std::vector<std::vector<std::string>> cases = {
        {"--heard", "--sort", "callsign"},
        {"--heard", "--csv"},
        {"--explain"},
    };
    for (const auto &input : std::vector<std::pair<std::string, std::string>>{{"big.kiss", kiss}, {"big.pcap", damaged}, {"big.pcapng", pcapng}}) {
        ASSERT_TRUE(write_file(path(input.first), input.second));
        for (const auto &options : cases) {
            for (const bool filtered : {false, true}) {
                if (options[0] == "--explain" && !filtered) continue;
                std::vector<std::string> in_parts = options, one = options;
                in_parts.push_back(input.first);
                one.push_back("-");
                if (filtered) in_parts.push_back("some.flt"), one.push_back("some.flt");
                const run_result a = run_here(in_parts);
                const run_result b = run_here(one, input.second);
                SCOPED_TRACE(testing::PrintToString(in_parts));
                ASSERT_EQ(a.exit_code, 0) << a.err;
                ASSERT_EQ(b.exit_code, 0) << b.err;
                EXPECT_GT(a.out.size(), 100u);
                EXPECT_TRUE(a.out == b.out) << a.out.substr(0, 600) << "\n---\n" << b.out.substr(0, 600);
                EXPECT_EQ(a.err, b.err);  // the reports, in order
                if (input.first == "big.pcap") {
                    EXPECT_NE(a.err.find("too short"), std::string::npos) << a.err;
                    EXPECT_NE(a.err.find("is cut short; scan ended."), std::string::npos) << a.err;
                }
            }
        }
    }
}
#endif

// The README's examples are the program's output on the files in examples/,
// and examples/sample-day.pcap is what kissgen makes of the sample log.
TEST_F(StationsTimesTest, ReadmeExamplesAreWhatTheProgramPrints) {
    const std::string source = CALLSIFT_SOURCE_DIR;
    const std::string day = source + "/examples/sample-day.pcap";
    const std::string readme = read_file(source + "/README.md");
    const struct {
        std::vector<std::string> args;
        std::string from;    // the first line of the part shown
        size_t line_count;   // lines shown
    } cases[] = {
        {{"--heard", "--sort", "frames", day}, "Callsign", 8},
        {{"--heard", day}, "Time span:", 13},
        {{"--explain", day, source + "/examples/first-try.filter"}, "400 frames read", 16},
    };
    for (const auto &c : cases) {
        const run_result r = run_here(c.args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::vector<std::string> all = lines(r.out);
        size_t first = 0;
        while (first < all.size() && all[first].compare(0, c.from.size(), c.from) != 0) ++first;
        ASSERT_LT(first + c.line_count, all.size() + 1) << testing::PrintToString(c.args);
        std::string shown;
        for (size_t i = first; i < first + c.line_count; ++i) shown += (all[i].empty() ? "" : "    " + all[i]) + "\n";
        EXPECT_NE(readme.find(shown), std::string::npos) << "README.md does not show:\n" << shown;
    }
#ifndef _WIN32
    const std::string made = path("day.pcap");
    const std::string command = "'" + std::string(KISSGEN_BINARY) + "' --pcap --over 36 '" + source + "/examples/sample.kiss' '" + made + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(read_file(made) == read_file(day)) << "examples/sample-day.pcap differs from: " << command;
#endif
}

}  // namespace
}  // namespace e2e

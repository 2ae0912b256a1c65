// The progress line of the scan, on a pseudo-terminal: shown for a log of at
// least 64 MiB when standard error is a terminal, and never in the way of
// anything else the terminal shows; absent for a small log and when standard
// error is not a terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "driver_support.h"

namespace e2e {
namespace {

const std::string WIPE = "\r\033[K";
const long long MIB = 1LL << 20;

struct screen_check {
    int draws = 0;             // progress lines drawn
    int wipes = 0;             // progress lines wiped
    bool shown_at_end = false; // a line was left on the screen
    std::string in_the_way;    // the first text written over a shown line, if any
    std::vector<int> percents; // the percentage of each draw
};

// read_screen: walks what the terminal showed, telling progress draws ("\r",
// the percentage, text, ESC [ K) and wipes (CR ESC [ K) from everything else,
// which must never come while a line is shown.
screen_check read_screen(const std::string &screen) {
    screen_check c;
    bool shown = false;
    for (size_t i = 0; i < screen.size();) {
        if (screen.compare(i, WIPE.size(), WIPE) == 0) {
            ++c.wipes;
            shown = false;
            i += WIPE.size();
            continue;
        }
        if (screen[i] == '\r' && i + 5 < screen.size() && screen[i + 4] == '%') {
            size_t end = screen.find("\033[K", i);
            if (end == std::string::npos) break;
            ++c.draws;
            c.percents.push_back(std::atoi(screen.substr(i + 1, 3).c_str()));
            shown = true;
            i = end + 3;
            continue;
        }
        if (shown && c.in_the_way.empty()) c.in_the_way = screen.substr(i, 60);
        ++i;
    }
    c.shown_at_end = shown;
    return c;
}

class ProgressTest : public DriverTest {
protected:
    // big_log: frames, then a hole of zeros (no FEND, passed over) up to size bytes.
    void big_log(const std::string &frames, long long size) {
        ASSERT_TRUE(write_file(path("in.kiss"), frames));
        ASSERT_EQ(truncate(path("in.kiss").c_str(), size), 0);
    }
};

TEST_F(ProgressTest, ShownWhileAGeneratedLogOf64MiBIsScanned) {
    const std::string gen = std::string(KISSGEN_BINARY) + " --seed 3 --stations 500 --bytes 64M " + path("in.kiss");
    ASSERT_EQ(std::system(gen.c_str()), 0);
    struct stat st{};
    ASSERT_EQ(stat(path("in.kiss").c_str(), &st), 0);
    ASSERT_GE(st.st_size, 64 * MIB);
    pty_session s;
    const long long started = now_ms();
    ASSERT_TRUE(s.start({"in.kiss", "out.kiss", "keep.flt"}, dir.path));
    run_result r = s.finish(120000);
    const long long elapsed = now_ms() - started;
    EXPECT_EQ(r.exit_code, 0);
    const size_t scanning = r.out.find("Scanning input KISS file...\r\n");
    ASSERT_NE(scanning, std::string::npos) << r.out;
    // The line comes at once behind the message, at 0%, with the size of the log.
    const std::string first = "\r  0%  0 B of 64.0 MiB\033[K";
    EXPECT_EQ(r.out.compare(scanning + 29, first.size(), first), 0) << testing::PrintToString(r.out.substr(scanning));
    const screen_check c = read_screen(r.out);
    EXPECT_GE(c.draws, 1);
    EXPECT_EQ(c.in_the_way, "");
    EXPECT_FALSE(c.shown_at_end) << "the line was not wiped at the end of the scan";
    EXPECT_TRUE(std::is_sorted(c.percents.begin(), c.percents.end()));
    // At most 5 draws a second (plus the first), however fast the frames come.
    EXPECT_LE(c.draws, 2 + static_cast<int>(elapsed * 5 / 1000)) << elapsed << " ms";
    // The file written is the log itself (the generator writes this framing).
    EXPECT_TRUE(read_file(path("out.kiss")) == read_file(path("in.kiss")));
}

TEST_F(ProgressTest, NeverInTheWayOfQuestionsAndReports) {
    // Questions and a skip report come while the line is shown: before each
    // the line is wiped. Between them the scan runs long enough (the answers
    // wait) and over enough frames for the line to come back.
    auto frames_of = [](const std::string &from, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += kiss_frame(ax25_ui("APRS", from, {}, "status"));
        return s;
    };
    std::string log = frames_of("N0CALL", 1200) + frames_of("W1AW", 1200);
    log += std::string("\xC0\x00\x41\xDB\x41\xC0", 6);  // a bad escape
    log += frames_of("N0CALL", 1200) + frames_of("KB1XYZ", 3);
    big_log(log, 64 * MIB);
    pty_session s;
    ASSERT_TRUE(s.start({"in.kiss", "out.kiss"}, dir.path));
    ASSERT_TRUE(s.wait_for(QUESTION)) << s.screen();
    ASSERT_TRUE(s.send("n"));
    for (const char *from : {"N0CALL   ", "W1AW     ", "KB1XYZ   "}) {
        const std::string question = std::string("Keep or discard packets from ") + from + " to APRS     ? [kdq] ";
        ASSERT_TRUE(s.wait_for(question, 10000)) << testing::PrintToString(s.screen());
        usleep(300 * 1000);  // past the time between draws
        ASSERT_TRUE(s.send("k"));
        ASSERT_TRUE(s.wait_for("Keep\r\n", 5000, s.screen().find(question))) << testing::PrintToString(s.screen());
    }
    run_result r = s.finish(20000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Bad escape at offset"), std::string::npos);
    const screen_check c = read_screen(r.out);
    EXPECT_GE(c.draws, 3) << testing::PrintToString(r.out);  // at the start, and back after two answers
    EXPECT_GE(c.wipes, 3);
    EXPECT_EQ(c.in_the_way, "") << testing::PrintToString(r.out);
    EXPECT_FALSE(c.shown_at_end);
    // Every question and the report start on a line of their own: the
    // progress line wiped before them, or (when it has not come back since
    // the last answer) the answer's line ended.
    for (const std::string &text : {std::string("Keep or discard packets from W1AW"), std::string("Bad escape at offset")}) {
        const size_t at = r.out.find(text);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_TRUE(r.out.compare(at - WIPE.size(), WIPE.size(), WIPE) == 0 || r.out.compare(at - 6, 6, "Keep\r\n") == 0)
            << testing::PrintToString(r.out.substr(at - 40, 80));
    }
}

// drawn_lines: the text of every progress line drawn (between the CR and ESC [ K).
std::vector<std::string> drawn_lines(const std::string &screen) {
    std::vector<std::string> lines;
    for (size_t i = 0; (i = screen.find('\r', i)) != std::string::npos; ++i) {
        if (screen.compare(i, WIPE.size(), WIPE) == 0) continue;
        const size_t end = screen.find("\033[K", i);
        if (end == std::string::npos || i + 4 >= end || screen[i + 4] != '%') continue;
        lines.push_back(screen.substr(i + 1, end - i - 1));
    }
    return lines;
}

TEST_F(ProgressTest, FitsEveryTerminalWidth) {
    // The line keeps the last column free (a full-width line would wrap and
    // leave its first part behind at the next draw), drops its parts from the
    // end where it does not fit, and is not drawn below its minimum width.
    big_log(kiss_frame(ax25_ui("APRS", "N0CALL", {}, "x")), 64 * MIB);
    const struct {
        int columns;
        const char *longest;  // the longest form that fits: what each draw must look like
    } cases[] = {
        {80, "%  0 B of 64.0 MiB"}, {40, "%  0 B of 64.0 MiB"}, {26, "%  0 B of 64.0 MiB"},
        {20, "%  0 B"},  {12, "%  0 B"}, {6, "%"}, {5, "%"}, {4, nullptr}, {1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns");
        pty_session s;
        s.set_columns(c.columns);
        ASSERT_TRUE(s.start({"in.kiss", "out.kiss", "keep.flt"}, dir.path));
        const run_result r = s.finish(60000);
        EXPECT_EQ(r.exit_code, 0);
        const std::vector<std::string> lines = drawn_lines(r.out);
        if (c.longest == nullptr) {
            EXPECT_TRUE(lines.empty()) << testing::PrintToString(r.out);
            continue;
        }
        ASSERT_FALSE(lines.empty()) << testing::PrintToString(r.out);
        EXPECT_EQ(lines[0], std::string("  0") + c.longest) << "the first draw, at 0%";
        for (const std::string &line : lines) EXPECT_LT(static_cast<int>(line.size()), c.columns) << line;
    }
}

TEST_F(ProgressTest, RateLeavesOutTheTimeAtAQuestion) {
    // A question at the first frame waits some seconds for its key. The first
    // line drawn after the answer gives the rate of the bytes read so far by
    // the time spent reading them: a rate counted with the wait in it could
    // not reach the bytes read divided by the wait.
    std::string log = kiss_frame(ax25_ui("APRS", "W1AW", {}, "asked"));
    for (int i = 0; i < 5000; ++i) log += kiss_frame(ax25_ui("APRS", "N0CALL", {}, std::string(100, 'x')));
    big_log(log, 64 * MIB);
    ASSERT_TRUE(write_file(path("ask.flt"), "keep N0CALL .*\nelse ask\n"));
    pty_session s;
    ASSERT_TRUE(s.start({"in.kiss", "out.kiss", "ask.flt"}, dir.path));
    ASSERT_TRUE(s.wait_for("? [kdq] ", 10000)) << s.screen();
    const long long wait_ms = 3000;
    usleep(static_cast<useconds_t>(wait_ms * 1000));
    ASSERT_TRUE(s.send("k"));
    const run_result r = s.finish(60000);
    EXPECT_EQ(r.exit_code, 0);
    const size_t answered = r.out.find("Keep\r\n");
    ASSERT_NE(answered, std::string::npos);
    const std::vector<std::string> after = drawn_lines(r.out.substr(answered));
    ASSERT_FALSE(after.empty()) << testing::PrintToString(r.out.substr(answered));
    // " 0%  585.9 KiB of 64.0 MiB  1.2 GiB/s": the bytes read and the rate.
    const auto bytes_of = [](const std::string &text) {
        const double v = std::atof(text.c_str());
        const std::string unit = text.substr(text.find(' ') + 1, 3);
        return v * (unit == "KiB" ? 1024.0 : unit == "MiB" ? MIB : unit == "GiB" ? 1024.0 * MIB : 1.0);
    };
    const std::string &line = after[0];
    const size_t of = line.find(" of ");
    const size_t rate = line.rfind("  ");
    ASSERT_NE(of, std::string::npos) << line;
    ASSERT_TRUE(rate != std::string::npos && rate > of && line.compare(line.size() - 2, 2, "/s") == 0) << line;
    const double done = bytes_of(line.substr(line.find("%  ") + 3, of - line.find("%  ") - 3));
    const double per_second = bytes_of(line.substr(rate + 2));
    EXPECT_GT(done, 0) << line;
    EXPECT_GT(per_second, done * 1000.0 / wait_ms) << line << ": the wait at the question counted";
}

TEST_F(ProgressTest, NotShownForASmallLog) {
    ASSERT_TRUE(write_file(path("in.kiss"), kiss_frame(ax25_ui("APRS", "N0CALL", {}, "x"))));
    ASSERT_EQ(truncate(path("in.kiss").c_str(), 64 * MIB - 1), 0);  // one byte short
    pty_session s;
    ASSERT_TRUE(s.start({"in.kiss", "out.kiss", "keep.flt"}, dir.path));
    run_result r = s.finish(20000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Scanning input KISS file...\r\n"), std::string::npos);
    EXPECT_EQ(r.out.find('%'), std::string::npos) << testing::PrintToString(r.out);
    EXPECT_EQ(r.out.find("\033[K"), std::string::npos);
}

TEST_F(ProgressTest, NotShownWhenStandardErrorIsNoTerminal) {
    const std::string frame = kiss_frame(ax25_ui("APRS", "N0CALL", {}, "x"));
    big_log(frame + std::string("\xC0\x00\xDB\x41", 4), 64 * MIB);  // a bad escape: a report on standard error
    run_result r = run_here({"in.kiss", "out.kiss", "keep.flt"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "Taking filter specification from " + real(dir.path) + DIR_SEP + "KEEP.FLT.\n" + SCANNING +
                         "Bad escape at offset " + std::to_string(frame.size() + 2) + "; frame skipped.\n");
    EXPECT_EQ(after_banner(r.out), "");
}

}  // namespace
}  // namespace e2e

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
    // Every question and the report start on a wiped line.
    for (const std::string &text : {std::string("Keep or discard packets from W1AW"), std::string("Bad escape at offset")}) {
        const size_t at = r.out.find(text);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_EQ(r.out.compare(at - WIPE.size(), WIPE.size(), WIPE), 0) << testing::PrintToString(r.out.substr(at - 40, 80));
    }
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

// "-" for the log and the output, through real pipes and redirections run by
// bash: a log (KISS, pcap, pcapng or monitor text) read from standard input and frames written to standard output
// give what the same files give (bytes, messages, status); with the frames on
// standard output every message goes to standard error; with the log on
// standard input the keys come from the terminal, and without one a run that
// could ask is refused before anything is written; a live pipe gets its kept
// frames as they come; a reader that goes away early is a write error.
//
// Every command runs in a session of its own (setsid), so it has no
// controlling terminal unless the test gives it one (a pseudo-terminal).
#include <sys/wait.h>

#include "driver_support.h"

namespace e2e {
namespace {

const std::string EXAMPLES = std::string(CALLSIFT_SOURCE_DIR) + "/examples/";
const std::string PROGRAM = CALLSIFT_BINARY;

// sh_quote: word in single quotes for bash.
std::string sh_quote(const std::string &word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// shell: runs the bash command line in dir, in a new session without a
// terminal; its standard output and error are collected, its status is the
// command's (the caller makes it the program's with PIPESTATUS where needed).
run_result shell(const std::string &command, const std::string &dir, int timeout_ms = 60000) {
    run_result r;
    const std::string out = dir + "/.stdout", err = dir + "/.stderr";
    const std::string line = "cd " + sh_quote(dir) + " && { " + command + "; } >" + sh_quote(out) + " 2>" + sh_quote(err);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        reset_child_signals();
        int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        execl("/bin/bash", "bash", "-c", line.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0 || !wait_child(pid, now_ms() + timeout_ms, &r)) {
        r.timed_out = true;
        if (pid > 0) {
            kill(pid, SIGKILL);
            int status;
            waitpid(pid, &status, 0);
        }
    }
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

std::string le16(unsigned v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// pcapng_of: a little-endian pcapng: section header, one interface of link type 3, an enhanced packet block a frame.
std::string pcapng_of(const std::vector<std::string> &frames) {
    const auto block = [](unsigned type, const std::string &body) {
        return le32(type) + le32(static_cast<unsigned>(12 + body.size())) + body + le32(static_cast<unsigned>(12 + body.size()));
    };
    std::string out = block(0x0A0D0D0A, le32(0x1A2B3C4D) + le16(1) + le16(0) + le32(0xFFFFFFFF) + le32(0xFFFFFFFF));
    out += block(1, le16(3) + le16(0) + le32(0));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::string data = frames[i];
        data.append((4 - data.size() % 4) % 4, '\0');
        out += block(6, le32(0) + le32(0) + le32(1000000u + static_cast<unsigned>(i)) + le32(static_cast<unsigned>(frames[i].size())) +
                            le32(static_cast<unsigned>(frames[i].size())) + data);
    }
    return out;
}

class PipesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        std::vector<std::string> frames;
        for (int i = 0; i < 60; ++i)
            frames.push_back(ax25_ui(i % 3 ? "APRS" : "BEACON", "N" + std::to_string(i % 7) + "CALL-" + std::to_string(i % 16),
                                     {"WIDE1-1"}, "frame " + std::to_string(i) + std::string(i % 5, '\xC0')));
        ASSERT_TRUE(write_file(path("small.pcapng"), pcapng_of(frames)));
        // The sample log with damage behind it: a bad escape and a frame too long, each reported.
        ASSERT_TRUE(write_file(path("damaged.kiss"), read_file(EXAMPLES + "sample.kiss") + unhex("C0 00 41 DB 41 C0") +
                                                        "\xC0" + std::string(600, 'A') + "\xC0"));
        ASSERT_TRUE(write_file(path("keep.flt"), KEEP_ALL));
        ASSERT_TRUE(write_file(path("ask.flt"), "ask .* BEACON\nelse keep\n"));
        ASSERT_TRUE(write_file(path("else-ask.flt"), "keep N0CALL .*\n"));
        // The sample log as monitor text, with a bad line in it.
        ASSERT_EQ(shell(sh_quote(PROGRAM) + " " + sh_quote(EXAMPLES + "sample.kiss") + " sample.txt keep.flt", dir.path).exit_code, 0);
        ASSERT_TRUE(write_file(path("sample.txt"), "no arrow\n" + read_file(path("sample.txt"))));
    }
    std::string path(const std::string &name) const { return dir.file(name); }
    run_result sh(const std::string &command, int timeout_ms = 60000) {
        run_result r = shell(command, dir.path, timeout_ms);
        EXPECT_FALSE(r.timed_out) << command;
        return r;
    }
    temp_dir dir;
};

TEST_F(PipesTest, StandardInputAndOutputGiveWhatTheFilesGive) {
    const std::string p = sh_quote(PROGRAM);
    const struct {
        std::string log;      // a path
        std::string options;  // before the file names
        std::string filter;
    } runs[] = {
        {EXAMPLES + "sample.kiss", "", EXAMPLES + "one-station.filter"},
        {EXAMPLES + "sample.kiss", "--format text", EXAMPLES + "no-beacons.filter"},
        {EXAMPLES + "sample.pcap", "", EXAMPLES + "no-beacons.filter"},
        {EXAMPLES + "sample.pcap", "--format pcap", EXAMPLES + "one-station.filter"},
        {path("small.pcapng"), "--format pcap", path("keep.flt")},
        {path("small.pcapng"), "", EXAMPLES + "no-beacons.filter"},
        {path("damaged.kiss"), "--format text", path("keep.flt")},
        {path("sample.txt"), "", EXAMPLES + "one-station.filter"},
        {path("sample.txt"), "--format pcap", EXAMPLES + "info-only.filter"},
    };
    // How the log comes in and the frames go out; IN and OUT stand for the log's path and out.bin.
    const struct {
        const char *in;  // the command line
        bool data_on_standard_output;
    } modes[] = {
        {"cat IN | PROG OPT - out.bin F", false},
        {"PROG OPT - out.bin F < IN", false},
        {"PROG OPT IN - F > out.bin", true},
        {"PROG OPT IN - F | cat > out.bin", true},
        {"cat IN | PROG OPT - - F | cat > out.bin", true},
        {"PROG OPT - - F < IN > out.bin", true},
    };
    for (const auto &run : runs) {
        const std::string label = run.log + " " + run.options + " " + run.filter;
        const run_result files = sh(p + " " + run.options + " " + sh_quote(run.log) + " expected.bin " + sh_quote(run.filter));
        ASSERT_EQ(files.exit_code, 0) << label << "\n" << files.err;
        const std::string expected = read_file(path("expected.bin"));
        ASSERT_FALSE(expected.empty()) << label;
        for (const auto &mode : modes) {
            std::string command = mode.in;
            const auto put = [&command](const std::string &key, const std::string &value) {
                for (std::size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
            };
            put("PROG", p);
            put("OPT", run.options);
            put("IN", sh_quote(run.log));
            put(" F", " " + sh_quote(run.filter));
            // The program's own status, wherever it stands in the pipeline.
            const std::size_t bar = command.find("| " + p) != std::string::npos ? 1 : 0;
            command += "; exit ${PIPESTATUS[" + std::to_string(bar) + "]}";
            std::remove(path("out.bin").c_str());
            const run_result r = sh(command);
            EXPECT_EQ(r.exit_code, files.exit_code) << mode.in << ": " << label;
            EXPECT_TRUE(read_file(path("out.bin")) == expected) << mode.in << ": " << label << " (" << read_file(path("out.bin")).size()
                                                               << " bytes, not " << expected.size() << ")";
            if (mode.data_on_standard_output) {
                EXPECT_EQ(r.out, "") << mode.in << ": " << label;
                EXPECT_EQ(r.err, files.out + files.err) << mode.in << ": " << label;
            } else {
                EXPECT_EQ(r.out, files.out) << mode.in << ": " << label;
                EXPECT_EQ(r.err, files.err) << mode.in << ": " << label;
            }
        }
    }
}

TEST_F(PipesTest, WithoutATerminalARunThatCouldAskIsRefusedBeforeAnythingIsWritten) {
    const std::string p = sh_quote(PROGRAM);
    const std::string refusal =
        "Can't ask questions: the log is read from standard input and there is no terminal for the keys. "
        "Name a filter file that cannot ask (no ask rule, an else line of keep or discard).\n";
    const struct {
        std::string command;
        bool refused;
    } cases[] = {
        {"cat " + EXAMPLES + "sample.kiss | " + p + " - out.kiss", true},               // the filter file question
        {"cat " + EXAMPLES + "sample.kiss | " + p + " - out.kiss ask.flt", true},       // an ask rule
        {"cat " + EXAMPLES + "sample.kiss | " + p + " - out.kiss else-ask.flt", true},  // else ask, as it starts
        {p + " - - ask.flt < " + EXAMPLES + "sample.kiss >> out.kiss", true},
        {"cat " + EXAMPLES + "sample.kiss | " + p + " - out.kiss keep.flt", false},
        {"cat " + EXAMPLES + "sample.kiss | " + p + " - out.kiss " + EXAMPLES + "no-beacons.filter", false},
        // The log from a file: the keys come from standard input as always.
        {"yes k | " + p + " " + EXAMPLES + "sample.kiss out.kiss ask.flt", false},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(write_file(path("out.kiss"), "earlier"));
        const run_result r = sh(c.command + "; exit ${PIPESTATUS[-1]}");
        if (c.refused) {
            EXPECT_EQ(r.exit_code, 1) << c.command;
            EXPECT_NE(r.err.find(refusal), std::string::npos) << c.command << "\n" << r.err;
            EXPECT_EQ(read_file(path("out.kiss")), "earlier") << c.command;
        } else {
            EXPECT_EQ(r.err.find("Can't ask"), std::string::npos) << c.command << "\n" << r.err;
            EXPECT_EQ(r.exit_code, 0) << c.command << "\n" << r.err;
            EXPECT_NE(read_file(path("out.kiss")), "earlier") << c.command;
        }
    }
}

TEST_F(PipesTest, TheSameFileRefusalsNameTheStandardStreams) {
    const std::string p = sh_quote(PROGRAM);
    ASSERT_TRUE(write_file(path("in.kiss"), read_file(EXAMPLES + "sample.kiss")));
    const struct {
        std::string command;
        std::string message;
        std::string untouched;  // the file that must still hold the sample log
    } cases[] = {
        {p + " - in.kiss keep.flt < in.kiss", "Output file in.kiss is the same file as standard input.\n", "in.kiss"},
        {p + " in.kiss - keep.flt >> in.kiss", "Standard output is the same file as in.kiss.\n", "in.kiss"},
        {p + " - - keep.flt < in.kiss >> in.kiss", "Standard output is the same file as standard input.\n", "in.kiss"},
        {p + " in.kiss - keep.flt >> keep.flt", "Standard output is the same file as keep.flt.\n", ""},
        {p + " --answers in.kiss - out.kiss keep.flt < in.kiss", "Answers file in.kiss is the same file as standard input.\n",
         "in.kiss"},
        {p + " --answers in.kiss " + EXAMPLES + "sample.kiss - keep.flt >> in.kiss",
         "Answers file in.kiss is the same file as standard output.\n", "in.kiss"},
    };
    for (const auto &c : cases) {
        const run_result r = sh(c.command);
        EXPECT_EQ(r.exit_code, 1) << c.command;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.command << "\n" << r.err;
        if (!c.untouched.empty()) {
            EXPECT_TRUE(read_file(path(c.untouched)) == read_file(EXAMPLES + "sample.kiss")) << c.command;
        }
    }
    // Messages and frames into one file: refused, the messages going there alone.
    const run_result mixed = sh(p + " in.kiss - keep.flt > mixed.kiss 2>&1");
    EXPECT_EQ(mixed.exit_code, 1);
    EXPECT_NE(read_file(path("mixed.kiss")).find("Standard output is the same file as standard error.\n"), std::string::npos);
    EXPECT_EQ(read_file(path("mixed.kiss")).find('\xC0'), std::string::npos) << "no frame in it";
}

TEST_F(PipesTest, AReaderThatGoesAwayEarlyIsAWriteError) {
    // Some 3.7 MB of kept frames: far more than a pipe holds, so the writes meet the closed pipe.
    std::string big;
    const std::string sample = read_file(EXAMPLES + "sample.kiss");
    for (int i = 0; i < 100; ++i) big += sample;
    ASSERT_TRUE(write_file(path("big.kiss"), big));
    const std::string p = sh_quote(PROGRAM);
    for (const std::string &command : {p + " big.kiss - keep.flt | head -c 1000 > head.bin; exit ${PIPESTATUS[0]}",
                                       "cat big.kiss | " + p + " - - keep.flt | head -c 1000 > head.bin; exit ${PIPESTATUS[1]}",
                                       p + " --format text big.kiss - keep.flt | head -c 1000 > head.bin; exit ${PIPESTATUS[0]}"}) {
        const run_result r = sh(command);
        EXPECT_EQ(r.exit_code, 1) << command << "\n" << r.err;
        EXPECT_NE(r.err.find("Error writing output file.\n"), std::string::npos) << command << "\n" << r.err;
        EXPECT_EQ(read_file(path("head.bin")).size(), 1000u) << command;
    }
}

TEST_F(PipesTest, KeptFramesOfALivePipeComeOutBeforeItEnds) {
    // The feeder writes the log, then holds the pipe open until the output
    // holds every kept line: a run that wrote only at the end would never
    // get there, and the feeder would give up after 30 s.
    const std::string p = sh_quote(PROGRAM);
    const std::string filter = sh_quote(EXAMPLES + "no-beacons.filter");
    ASSERT_EQ(sh(p + " " + sh_quote(EXAMPLES + "sample.kiss") + " expected.txt " + filter).exit_code, 0);
    const std::size_t want = read_file(path("expected.txt")).size();
    ASSERT_GT(want, 0u);
    const std::string feeder = "{ cat " + sh_quote(EXAMPLES + "sample.kiss") + "; for i in $(seq 300); do " +
                               "[ \"$(wc -c < live.txt)\" = " + std::to_string(want) + " ] && { echo held > held; break; }; " +
                               "sleep 0.1; done; }";
    for (const std::string output : {"live.txt", "- > live.txt"}) {
        std::remove(path("held").c_str());
        std::remove(path("live.txt").c_str());
        const run_result r = sh(feeder + " | " + p + " --format text - " + output + " " + filter + "; exit ${PIPESTATUS[1]}");
        EXPECT_EQ(r.exit_code, 0) << output << "\n" << r.err;
        EXPECT_TRUE(file_exists(path("held"))) << output << ": the kept frames came only at the end";
        EXPECT_TRUE(read_file(path("live.txt")) == read_file(path("expected.txt"))) << output;
    }
}

TEST_F(PipesTest, WithTheLogOnStandardInputTheQuestionsAreAnsweredOnTheTerminal) {
    const std::vector<std::string> frames = {ax25_ui("BEACON", "N0CALL", {}, "one"), ax25_ui("APRS", "W1AW", {}, "two"),
                                             ax25_ui("BEACON", "W1AW-5", {}, "three")};
    ASSERT_TRUE(write_file(path("log.kiss"), kiss_stream(frames)));
    const std::string first = "Keep or discard packets from N0CALL    to BEACON   ? [kdq] ";
    const std::string second = "Keep or discard packets from W1AW-5    to BEACON   ? [kdq] ";
    for (const std::string output : {"out.kiss", "- > out.kiss"}) {
        pty_session s;
        ASSERT_TRUE(s.start_shell(dir.path));
        ASSERT_TRUE(s.wait_for("$ ")) << s.screen();
        std::size_t at = s.mark();
        // No filter file: the filter file question and the typed name come from the terminal too.
        ASSERT_TRUE(s.send("cat log.kiss | " + PROGRAM + " - " + output + "\n"));
        ASSERT_TRUE(s.wait_for(QUESTION, 10000, at)) << s.screen();
        ASSERT_TRUE(s.send("y"));
        ASSERT_TRUE(s.wait_for("Filename: ", 10000, at)) << s.screen();
        ASSERT_TRUE(s.send("ask.flt\n"));
        ASSERT_TRUE(s.wait_for(first, 10000, at)) << s.screen();
        ASSERT_TRUE(s.send("d"));
        ASSERT_TRUE(s.wait_for(second, 10000, at)) << s.screen();
        ASSERT_TRUE(s.send("k"));
        ASSERT_TRUE(s.wait_for("Keep\r\n", 10000, at)) << s.screen();
        at = s.mark();
        ASSERT_TRUE(s.send("echo status ${PIPESTATUS[1]}\n"));
        ASSERT_TRUE(s.wait_for("status 0", 10000, at)) << s.screen().substr(at);
        EXPECT_TRUE(same_attrs(s.attrs(), s.initial_attrs())) << "terminal settings as before";
        ASSERT_TRUE(s.send("exit\n"));
        s.finish();
        EXPECT_EQ(hex(read_file(path("out.kiss"))), hex(kiss_stream({frames[1], frames[2]}))) << output;
    }
}

}  // namespace
}  // namespace e2e

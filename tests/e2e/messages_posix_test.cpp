// Messages that say what is wrong, where a person reads them: on a terminal,
// a file that cannot be opened gets the system's reason on a line of its own,
// and a KISS input that gave no frame, or more damaged frames than frames,
// gets one line saying it does not look like a KISS log. Through pipes (as
// scripts read them) the messages stay exactly as they were.
#include <sys/stat.h>
#include <unistd.h>

#include "driver_support.h"

namespace e2e {
namespace {

const std::string HINT = "The input does not look like a KISS log; CALLSIFT reads KISS logs, pcap or pcapng captures and monitor text.";

// on_terminal: what a run showed on a pseudo-terminal (standard output and error both), after the banner, with CR LF as LF.
std::string on_terminal(const std::vector<std::string> &args, const std::string &dir, run_result *r) {
    pty_session s;
    if (!s.start(args, dir)) return "<not started>";
    *r = s.finish(10000);
    std::string shown;
    for (size_t i = 0; i < r->out.size(); ++i)
        if (!(r->out[i] == '\r' && i + 1 < r->out.size() && r->out[i + 1] == '\n')) shown += r->out[i];
    return after_banner(shown);
}

class MessagesTest : public DriverTest {};

TEST_F(MessagesTest, ReasonForAFileThatCannotBeOpenedOnATerminalOnly) {
    ASSERT_EQ(mkdir(path("adir").c_str(), 0700), 0);
    ASSERT_TRUE(write_file(path("log.kiss"), kiss_stream({ax25_ui("APRS", "N0CALL", {}, "x")})));
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string message;
        std::string reason;
    } cases[] = {
        {"missing input", {"nosuch.kiss", "out.kiss", "keep.flt"}, "Can't open file nosuch.kiss.", "(No such file or directory)"},
        {"input a directory", {"adir", "out.kiss", "keep.flt"}, "Can't open file adir.", "(Is a directory)"},
        {"missing filter file", {"log.kiss", "out.kiss", "nosuch.flt"}, "Can't open file nosuch.flt.", "(No such file or directory)"},
        {"output in a missing directory", {"log.kiss", "no/out.kiss", "keep.flt"}, "Can't open file no/out.kiss.",
         "(No such file or directory)"},
        {"output a directory", {"log.kiss", "adir", "keep.flt"}, "Can't open file adir.", "(Is a directory)"},
        {"answers file in a missing directory", {"--answers", "no/a.flt", "log.kiss", "out.kiss", "keep.flt"},
         "Can't open file no/a.flt.", "(No such file or directory)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_result r;
        const std::string shown = on_terminal(c.args, dir.path, &r);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(shown.find(c.message + "\n" + c.reason + "\n"), std::string::npos) << shown;
        const run_result piped = run_here(c.args);
        EXPECT_EQ(piped.exit_code, 1);
        EXPECT_NE(piped.err.find(c.message + "\n"), std::string::npos) << piped.err;
        EXPECT_EQ(piped.err.find('('), std::string::npos) << "no reason where a script reads: " << piped.err;
    }
}

TEST_F(MessagesTest, InputThatDoesNotLookLikeAKissLog) {
    const std::string frame = ax25_ui("APRS", "N0CALL", {}, "x");
    std::string mostly_damaged;
    for (int i = 0; i < 3; ++i) mostly_damaged += std::string("\xC0\x00" "AB\xDB\x41" "CD", 8);
    mostly_damaged += kiss_frame(frame);
    const struct {
        const char *name;
        std::string log;
        bool hint;
    } cases[] = {
        {"a text file", "2026-12-21 01:02:03 hello\nand more text\n", true},
        {"monitor text, read as such", "2026-12-21 01:02:03 N0CALL>APRS:hello\nN0CALL>APRS:more\n", false},
        {"more damaged frames than frames", mostly_damaged, true},
        {"a KISS log", kiss_stream({frame, frame}), false},
        {"one damaged frame among two", kiss_stream({frame}) + std::string("\xC0\x00" "A\xDB\x41\xC0", 6) + kiss_frame(frame), false},
        {"an empty file", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_file(path("in.log"), c.log));
        run_result r;
        const std::string shown = on_terminal({"in.log", "out.kiss", "keep.flt"}, dir.path, &r);
        EXPECT_EQ(r.exit_code, 0);
        const size_t summary = shown.find(" questions\n");
        ASSERT_NE(summary, std::string::npos) << shown;
        EXPECT_EQ(shown.substr(summary + 11), c.hint ? HINT + "\n" : "") << "one line after the summary";
        const run_result piped = run_here({"in.log", "out.kiss", "keep.flt"});
        EXPECT_EQ(piped.err.find(HINT), std::string::npos) << "not where a script reads";
    }
}

}  // namespace
}  // namespace e2e

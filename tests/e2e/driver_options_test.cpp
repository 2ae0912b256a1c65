// Options before the file names: --help and -h, --version, and every command
// line that is wrong (an unknown option, an option after the file names, a
// missing value, a format that is not known); the line that names what is
// wrong goes to standard error, before the usage.
#include "driver_support.h"

namespace e2e {
namespace {

TEST_F(DriverTest, HelpVersionAndWrongOptions) {
    enum shown { HELP, VERSION, USAGE_ONLY };
    const struct {
        std::vector<std::string> args;
        shown what;
        int status;
        std::string err = "";  // the line that names what is wrong, before the usage
    } cases[] = {
        {{"--help"}, HELP, 0},
        {{"-h"}, HELP, 0},
        {{"--help", "in.kiss", "out.kiss"}, HELP, 0},  // no run: nothing is opened
        {{"--version"}, VERSION, 0},
        {{"--version", "in.kiss", "out.kiss", "keep.flt"}, VERSION, 0},
        {{"--bogus"}, USAGE_ONLY, 1, "Unknown option \"--bogus\".\n"},
        {{"--bogus", "in.kiss", "out.kiss"}, USAGE_ONLY, 1, "Unknown option \"--bogus\".\n"},
        {{"in.kiss", "out.kiss", "--help"}, USAGE_ONLY, 1},  // options come first
        {{"in.kiss", "out.kiss", "keep.flt", "--version"}, USAGE_ONLY, 1},
        {{"in.kiss", "--help", "out.kiss"}, USAGE_ONLY, 1},
        {{"-H"}, USAGE_ONLY, 1, "Unknown option \"-H\".\n"},
        {{"--"}, USAGE_ONLY, 1},
        {{"--answers"}, USAGE_ONLY, 1, "Option --answers needs a value.\n"},
        {{"--format"}, USAGE_ONLY, 1, "Option --format needs a value.\n"},
        {{"--format", "bogus", "in.kiss", "out.kiss"}, USAGE_ONLY, 1,
         "Format \"bogus\" is not known: --format takes kiss, pcap or text.\n"},
        {{"--format=KISS", "in.kiss", "out.kiss"}, USAGE_ONLY, 1,
         "Format \"KISS\" is not known: --format takes kiss, pcap or text.\n"},
        {{"--format=", "in.kiss", "out.kiss"}, USAGE_ONLY, 1, "Format \"\" is not known: --format takes kiss, pcap or text.\n"},
        {{"--answers=a.flt", "--x\x1b", "in.kiss", "out.kiss"}, USAGE_ONLY, 1, "Unknown option \"--x^[\".\n"},  // shown in caret notation
        {{"--threads"}, USAGE_ONLY, 1, "Option --threads needs a value.\n"},
        {{"--threads", "0", "in.kiss", "out.kiss"}, USAGE_ONLY, 1, "Thread count \"0\" is not known: --threads takes 1 to 64.\n"},
        {{"--threads=two", "in.kiss", "out.kiss"}, USAGE_ONLY, 1,
         "Thread count \"two\" is not known: --threads takes 1 to 64.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        run_result r = run_here(c.args, "y");
        std::string shown = after_banner(r.out);
        if (c.what == VERSION) {
            EXPECT_EQ(shown, "");
        }
        if (c.what == USAGE_ONLY) {
            EXPECT_EQ(shown, USAGE);
        }
        if (c.what == HELP) {
            ASSERT_EQ(shown.compare(0, USAGE.size(), USAGE), 0) << shown;
            for (const char *part : {"infile", "outfile", "filterfile", "-h, --help", "--version", "--threads", "[ynq]", "[kdq]"})
                EXPECT_NE(shown.find(part, USAGE.size()), std::string::npos) << "help tells of " << part;
        }
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_EQ(entries(dir.path), (std::set<std::string>{"in.kiss", "keep.flt"}));
    }
}

TEST_F(DriverTest, DoubleDashEndsTheOptions) {
    // A file whose name begins with "-" follows "--".
    ASSERT_TRUE(write_file(path("-rules"), KEEP_ALL));
    run_result r = run_here({"--", "in.kiss", "out.kiss", "-rules"});
    EXPECT_EQ(after_banner(r.out), "");
    EXPECT_EQ(r.err, "Taking filter specification from " + real(dir.path) + DIR_SEP + "-RULES.\n" + SCANNING);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(file_exists(path("out.kiss")));
}

TEST_F(DriverTest, EveryThreadCountWritesTheSameOutput) {
    // A log of some megabytes in a regular file (so that the scan may write
    // from a second thread and have lanes decide stretches of it), with a
    // filter that keeps some pairs: every --threads gives the same file and
    // the same messages.
    std::string log;
    for (int i = 0; log.size() < 3000000; ++i)
        log += kiss_frame(ax25_ui(i % 3 ? "APRS" : "CQ", "N" + std::to_string(i % 97), {}, std::string(40 + i % 150, 'a' + i % 26)));
    ASSERT_TRUE(write_file(path("in.kiss"), log));
    ASSERT_TRUE(write_file(path("some.flt"), "keep N1.* APRS\ndiscard N2.* .*\nkeep .* CQ\nelse discard\n"));
    std::string first_output, first_err;
    for (const char *threads : {"1", "2", "3", "6", "64"}) {
        SCOPED_TRACE(threads);
        run_result r = run_here({"--threads", threads, "in.kiss", "out.kiss", "some.flt"});
        EXPECT_EQ(r.exit_code, 0);
        const std::string output = read_file(path("out.kiss"));
        EXPECT_GT(output.size(), 100000u);
        if (first_output.empty()) {
            first_output = output;
            first_err = r.err;
            continue;
        }
        EXPECT_TRUE(output == first_output);
        EXPECT_EQ(r.err, first_err);
    }
    run_result plain = run_here({"in.kiss", "out.kiss", "some.flt"});
    EXPECT_TRUE(read_file(path("out.kiss")) == first_output) << "without --threads";
}

}  // namespace
}  // namespace e2e

// The run on Windows where it differs from POSIX: the filter file's name is
// shown as the absolute Windows name (drive letter, backslashes, upper-cased),
// the output is refused when it is an input under another name (a hard link,
// other letter case, another spelling of the path), standard output carries
// LF line ends as they are, and the exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/driver_support.h"

namespace e2e {
namespace {

// Checks the program from outside: a test builds file names from real(dir.path), runs the program
// on them through run_here, and compares exit status and output text exactly. The three helpers
// respell a path one character at a time, ASCII letters only, so the same place can be named in
// several ways and the expected display form worked out from the same string. The runs of a test
// share one directory, so what a run leaves there is seen by the next.
std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string slashes(std::string s) {
    for (char &c : s)
        if (c == '\\') c = '/';
    return s;
}

TEST_F(DriverTest, WindowsDisplayFormHasTheDriveAndBackslashes) {
    const std::string cwd = real(dir.path);
    // These two checks guard the slicing below: cwd.substr(2) is a rooted path only when a drive
    // letter and colon come first.
    ASSERT_GE(cwd.size(), 3u);
    ASSERT_EQ(cwd[1], ':') << cwd;
    ASSERT_TRUE(make_dir(path("sub")));
    // Cut at the last backslash: C:\Tmp\ab gives parent C:\Tmp and leaf ab.
    const std::string parent = cwd.substr(0, cwd.rfind('\\'));
    const std::string leaf = cwd.substr(cwd.rfind('\\') + 1);
    // Parts taken from the current directory keep their case, and parts that were typed come out
    // upper-cased. From C:\Tmp\ab, ../ab/keep.flt is shown as C:\Tmp\AB\KEEP.FLT, while the
    // absolute c:/tmp/ab/keep.flt is shown as C:\TMP\AB\KEEP.FLT. The last name lacks only the
    // drive, \Tmp\ab\keep.flt, and counts as typed in full.
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"keep.flt", cwd + "\\KEEP.FLT"},                            // the current directory keeps its case
        {"sub/..//./keep.flt", cwd + "\\KEEP.FLT"},
        {"sub\\..\\Keep.Flt", cwd + "\\KEEP.FLT"},
        {"../" + leaf + "/keep.flt", parent + "\\" + upper(leaf) + "\\KEEP.FLT"},
        {lower(slashes(cwd)) + "/keep.flt", upper(cwd) + "\\KEEP.FLT"},  // absolute, drive letter and all
        {cwd.substr(2) + "\\keep.flt", upper(cwd) .substr(0, 2) + upper(cwd.substr(2)) + "\\KEEP.FLT"},  // on the current drive
    };
    for (const auto &c : cases) {
        run_result r = run_here({"in.kiss", "out.kiss", c.name});
        EXPECT_EQ(r.err, "Taking filter specification from " + c.shown + ".\n" + SCANNING) << c.name;
        EXPECT_EQ(r.exit_code, 0) << c.name;
    }
}

TEST_F(DriverTest, WindowsOutputThatIsAnInputUnderAnotherNameIsRefused) {
    const std::string log = kiss_stream({ax25_ui("APRS", "N0CALL-7", {"WIDE1-1"}, "!4903.50N/07201.75W-")});
    ASSERT_TRUE(write_file(path("in.kiss"), log));
    // A hard link shares no part of its name with the input, so comparing names, however
    // normalized, cannot find these two.
    ASSERT_TRUE(hard_link(path("in.kiss"), path("hard.kiss")));
    ASSERT_TRUE(hard_link(path("keep.flt"), path("hard.flt")));
    const std::string cwd = real(dir.path);
    const std::string taking = "Taking filter specification from " + cwd + "\\KEEP.FLT.\n";
    // Differs from the real path in slashes, directory case and file name case at once: C:\Tmp\ab
    // becomes c:/tmp/ab/IN.KISS.
    const std::string absolute_in = lower(slashes(cwd)) + "/IN.KISS";
    // The message quotes both names as they were given. Answering n means no filter file, hence no
    // "Taking" line in that case; in the last case the filter's name is known only after it is
    // typed, and the output is still checked against it.
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string err;
    } cases[] = {
        {{"in.kiss", "hard.kiss", "keep.flt"}, "", taking + "Output file hard.kiss is the same file as in.kiss.\n"},
        {{"in.kiss", "IN.KISS", "keep.flt"}, "", taking + "Output file IN.KISS is the same file as in.kiss.\n"},
        {{"in.kiss", absolute_in, "keep.flt"}, "", taking + "Output file " + absolute_in + " is the same file as in.kiss.\n"},
        {{"hard.kiss", ".\\in.kiss"}, "n", "Output file .\\in.kiss is the same file as hard.kiss.\n"},
        {{"in.kiss", "Hard.Flt", "keep.flt"}, "", taking + "Output file Hard.Flt is the same file as keep.flt.\n"},
        {{"in.kiss", "hard.flt"}, "ykeep.flt\r\n", taking + "Output file hard.flt is the same file as keep.flt.\n"},
    };
    for (const auto &c : cases) {
        run_result r = run_here(c.args, c.input);
        EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_EQ(r.exit_code, 1) << c.args[1];
        // Opening the output for writing before the check would empty the input. Linked names
        // share their data, so reading in.kiss and keep.flt covers hard.kiss and hard.flt too.
        EXPECT_EQ(read_file(path("in.kiss")), log);
        EXPECT_EQ(read_file(path("keep.flt")), KEEP_ALL);
    }
    // The counterpart: a name that is no input is accepted, and the keep-all filter copies the log
    // byte for byte.
    run_result r = run_here({"in.kiss", "other.kiss", "keep.flt"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(path("other.kiss")), log);
}

TEST_F(DriverTest, WindowsExitStatusesAndLineEnds) {
    // Quitting with q is a success, but running out of keys at the same question is a failure. In
    // the CR LF case status 0 shows that the CR did not become part of the file name.
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;  // standard output after the banner
    } cases[] = {
        {"usage", {"in.kiss"}, "", 1, USAGE},
        {"input missing", {"missing.kiss", "out.kiss"}, "", 1, ""},
        {"output in a missing directory", {"in.kiss", "no\\such\\out.kiss", "keep.flt"}, "", 1, ""},
        {"q at the filter question", {"in.kiss", "out.kiss"}, "q", 0, QUESTION + "Quit\n"},
        {"keys run out at the filter question", {"in.kiss", "out.kiss"}, "", 1, QUESTION + "Aborted.\n"},
        {"a file name typed with CR LF", {"in.kiss", "out.kiss"}, "ykeep.flt\r\n", 0, QUESTION + "Yes\nFilename: "},
        {"a whole run", {"in.kiss", "out.kiss", "keep.flt"}, "", 0, ""},
    };
    for (const auto &c : cases) {
        run_result r = run_here(c.args, c.input);
        EXPECT_EQ(r.exit_code, c.status) << c.name << "\n" << r.out << r.err;
        EXPECT_EQ(after_banner(r.out), c.out) << c.name;
        // A Windows stream in text mode turns each LF into CR LF, so a single CR gives it away.
        // This looks at the whole output, banner included.
        EXPECT_EQ(r.out.find('\r'), std::string::npos) << c.name << ": standard output is binary";
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << c.name << ": standard error is binary";
    }
}

}  // namespace
}  // namespace e2e

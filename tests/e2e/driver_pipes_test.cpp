// The run sequence through pipes: banner and usage, opening errors, the filter
// file question and the typed name, and what is (not) created or touched.
#include <sys/stat.h>
#include <unistd.h>

#include "driver_support.h"

namespace e2e {
namespace {

// Two and three names are the accepted counts, so the rows try none, one and four. The check on
// out is exact: had the run gone on to the filter question, its text would follow the usage.
TEST_F(DriverTest, WrongArgumentCountGivesBannerAndUsageAndTouchesNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"in.kiss"},
        {"in.kiss", "out.kiss", "keep.flt", "extra.kiss"},
    };
    for (const auto &args : cases) {
        // The "y" is there to be taken if a question were asked by mistake.
        run_result r = run_here(args, "y");
        EXPECT_EQ(after_banner(r.out), USAGE) << args.size() << " arguments";
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 1);
        // Comparing the whole set of names catches a created out.kiss as well as a lost input.
        EXPECT_EQ(entries(dir.path), (std::set<std::string>{"in.kiss", "keep.flt"}));
    }
}

TEST_F(DriverTest, BannerIsTitleVersionLineAndOneEmptyLine) {
    run_result r = run_here({});
    // find gives a position in the whole output, so the title's size is taken off again to make it
    // a length; the + 1 takes the newline into version_line.
    std::string version_line = r.out.substr(TITLE.size(), r.out.find('\n', TITLE.size()) + 1 - TITLE.size());
    EXPECT_EQ(r.out, TITLE + version_line + "\n" + USAGE);
    EXPECT_EQ(version_line.compare(0, VERSION_START.size(), VERSION_START), 0) << version_line;
    // One of the characters counted is the newline, so at least two more must stand behind the
    // date.
    EXPECT_GT(version_line.size(), VERSION_START.size() + 2) << "the maker's notice follows the date";
}

// The rows fix the order of opening: the input before the question is asked, then the filter file,
// then the output. A missing input therefore hides the question, and a bad output name shows only
// after the line about the filter. Errors keep the case as given, unlike the upper-cased display
// form.
TEST_F(DriverTest, OpeningErrorsNameTheFileAsGiven) {
    struct {
        std::vector<std::string> args;
        std::string input;
        std::string out;  // behind the banner
        std::string err;
    } cases[] = {
        {{"missing.kiss", "out.kiss"}, "n", "", "Can't open file missing.kiss.\n"},  // no question asked
        {{"missing.kiss", "out.kiss", "keep.flt"}, "", "", "Can't open file missing.kiss.\n"},
        {{"in.kiss", "out.kiss", "nofilter.flt"}, "", "", "Can't open file nofilter.flt.\n"},
        {{"in.kiss", "out.kiss"}, "yNoFile.Flt\n", QUESTION + "Yes\nFilename: ", "Can't open file NoFile.Flt.\n"},
        {{"in.kiss", "out.kiss"}, "y\n", QUESTION + "Yes\nFilename: ", "Can't open file .\n"},  // empty name
        {{"in.kiss", "nodir/out.kiss", "keep.flt"}, "", "",
         "Taking filter specification from " + real(dir.path) + DIR_SEP + "KEEP.FLT.\n" +
             "Can't open file nodir/out.kiss.\n"},
    };
    for (const auto &c : cases) {
        run_result r = run_here(c.args, c.input);
        EXPECT_EQ(after_banner(r.out), c.out) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.exit_code, 1);
        // Where out.kiss was a valid name, an earlier failure must have ended the run before the
        // output was opened.
        EXPECT_FALSE(file_exists(path("out.kiss")));
    }
}

// Standard error is taken as three parts: a known first line, a known last line, and diagnostics
// of free wording between them.
TEST_F(DriverTest, FilterDiagnosticsComeBeforeTheOutputOpenError) {
    ASSERT_TRUE(write_file(path("bad.flt"), "frobnicate A B\n"));
    run_result r = run_here({"in.kiss", "nodir/out.kiss", "bad.flt"});
    std::string taking = "Taking filter specification from " + real(dir.path) + DIR_SEP + "BAD.FLT.\n";
    std::string cant = "Can't open file nodir/out.kiss.\n";
    ASSERT_EQ(r.err.compare(0, taking.size(), taking), 0) << r.err;
    // Without this the first and last lines could overlap, and the unsigned length worked out for
    // the middle part would wrap around.
    ASSERT_GE(r.err.size(), taking.size() + cant.size());
    EXPECT_EQ(r.err.substr(r.err.size() - cant.size()), cant);
    std::string between = r.err.substr(taking.size(), r.err.size() - taking.size() - cant.size());
    // The bad rule is the only line of the file, so its number must be 1.
    EXPECT_NE(between.find('1'), std::string::npos) << "a diagnostic naming line 1: " << between;
    EXPECT_EQ(r.exit_code, 1);
}

TEST_F(DriverTest, FilterFileQuestionAnswers) {
    const std::string taking = "Taking filter specification from " + real(dir.path) + DIR_SEP + "KEEP.FLT.\n";
    // Rows with a zero byte give the string's length, because a plain literal would end at that
    // byte and send nothing. A zero and the byte after it count as one key: in "\0yn" the y goes
    // with the zero and rings one bell, and n is the answer.
    struct {
        std::string input;
        std::string out;  // behind the banner
        std::string err;
        int status;
    } cases[] = {
        {"n", QUESTION + "No\n", SCANNING, 0},
        {"N", QUESTION + "No\n", SCANNING, 0},
        {"q", QUESTION + "Quit\n", "", 0},
        {"Q", QUESTION + "Quit\n", "", 0},
        {"ykeep.flt\n", QUESTION + "Yes\nFilename: ", taking + SCANNING, 0},
        {"Ykeep.flt\n", QUESTION + "Yes\nFilename: ", taking + SCANNING, 0},
        {"x?k\r\nn", QUESTION + "\a\a\a\a\aNo\n", SCANNING, 0},          // any other key: one bell each
        {"@[`{n", QUESTION + "\a\a\a\aNo\n", SCANNING, 0},              // bytes around A-Z and a-z
        {std::string("\0Hn", 3), QUESTION + "\aNo\n", SCANNING, 0},      // extended key: one bell
        {std::string("\0yn", 3), QUESTION + "\aNo\n", SCANNING, 0},      // its second code is no answer
        {std::string("\0\0q", 3), QUESTION + "\aQuit\n", "", 0},
        {"\x1b[An", QUESTION + "\a\a\aNo\n", SCANNING, 0},               // off a terminal ESC [ A are three keys
        {"", QUESTION + "Aborted.\n", "", 1},                              // no key at all
        {"xz", QUESTION + "\a\aAborted.\n", "", 1},                       // keys run out
        {std::string("\0", 1), QUESTION + "\aAborted.\n", "", 1},
        {"y", QUESTION + "Yes\nFilename: Aborted.\n", "", 1},             // no line at all
        {"ykeep.flt", QUESTION + "Yes\nFilename: Input too long.\n", "", 1},  // no newline
    };
    for (const auto &c : cases) {
        // A file left by the row before would spoil the existence check below. On the first row
        // there is nothing to remove, and the result is ignored.
        std::remove(path("out.kiss").c_str());
        run_result r = run_here({"in.kiss", "out.kiss"}, c.input);
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(after_banner(r.out), c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.exit_code, c.status);
        // The output exists exactly when the scan was announced. The exit status can't stand in
        // for this, since Quit also ends with 0 but writes no file.
        EXPECT_EQ(file_exists(path("out.kiss")), c.err.find(SCANNING) != std::string::npos);
    }
}

TEST_F(DriverTest, KeysRunningOutAtTheKeepOrDiscardQuestionAbort) {
    // The same key stream serves both questions; the frames kept before stay.
    const std::string first = ax25_ui("APRS", "N0CALL-7", {}, "one");
    // Another sender makes a new pair, so this frame brings a question of its own.
    const std::string second = ax25_ui("APRS", "W1AW", {}, "two");
    // The third frame repeats the kept pair: if the scan went on after the abort, a second copy of
    // it could reach the output.
    ASSERT_TRUE(write_file(path("in.kiss"), kiss_stream({first, second, first})));
    // n answers the filter file question, K keeps the first pair, and x is no answer to the second
    // pair's question: it rings the bell, and then the keys have run out.
    run_result r = run_here({"in.kiss", "out.kiss"}, "nKx");
    std::string shown = after_banner(r.out);
    std::string tail = "[kdq] \aAborted.\n";
    // The 3 is the length of "No\n".
    EXPECT_EQ(shown.compare(0, QUESTION.size() + 3, QUESTION + "No\n"), 0) << shown;
    EXPECT_NE(shown.find("[kdq] Keep\n"), std::string::npos) << shown;
    ASSERT_GE(shown.size(), tail.size());
    EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(path("out.kiss")), kiss_stream({first}));
}

// The longest name taken is 498 characters, not counting the newline; 499 is already too long.
TEST_F(DriverTest, TypedNameLengthLimit) {
    // "./" repeated, then the name: the file opens whatever the length, and the
    // display form resolves the "." components away.
    auto padded = [](size_t length, const std::string &name) {
        std::string s;
        while (s.size() + name.size() < length) s += "./";
        // The loop may go one character past the room left for the name, and the cut takes that
        // off. The name must not be longer than length, or the subtraction wraps.
        return s.substr(0, length - name.size()) + name;
    };
    std::string n498 = padded(498, "keep.flt");
    // The extra slash keeps the padding even: 499 - 9 leaves 490 characters, which is 245 whole
    // "./". With "keep.flt" it would be 491, ending in a lone "." that would turn the name into
    // ".keep.flt", another file.
    std::string n499 = padded(499, "/keep.flt");  // also a valid name for the same file
    ASSERT_EQ(n498.size(), 498u);
    ASSERT_EQ(n499.size(), 499u);

    run_result r = run_here({"in.kiss", "out.kiss"}, "y" + n498 + "\n");
    EXPECT_EQ(after_banner(r.out), QUESTION + "Yes\nFilename: ");
    EXPECT_EQ(r.err, "Taking filter specification from " + real(dir.path) + DIR_SEP + "KEEP.FLT.\n" + SCANNING);
    EXPECT_EQ(r.exit_code, 0);

    // The accepted run above made this file, and the loop checks that the refused ones do not.
    std::remove(path("out.kiss").c_str());
    // The names are 499, 500 and 798 characters long. Each ends in a newline, so it is the length
    // that is refused and not an unfinished line.
    for (const std::string &typed : {n499 + "\n", n499 + "x\n", n498 + std::string(300, '/') + "\n"}) {
        r = run_here({"in.kiss", "out.kiss"}, "y" + typed);
        EXPECT_EQ(after_banner(r.out), QUESTION + "Yes\nFilename: Input too long.\n") << typed.size();
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_FALSE(file_exists(path("out.kiss")));
    }
}

// The space right after the y already belongs to the name. Trimming it, or opening the upper-cased
// form on a file system that tells case apart, would miss the file.
TEST_F(DriverTest, TypedNameKeepsSpacesAndIsOpenedAsTyped) {
    ASSERT_TRUE(write_file(path(" My Rules.flt"), KEEP_ALL));
    run_result r = run_here({"in.kiss", "out.kiss"}, "y My Rules.flt\n");
    EXPECT_EQ(r.err, "Taking filter specification from " + real(dir.path) + DIR_SEP + " MY RULES.FLT.\n" + SCANNING);
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(DriverTest, DisplayFormIsUpperCasedAndAbsolute) {
    // The system walks through "sub" before it goes back up by "..", so the directory must exist
    // for those names to open.
    ASSERT_TRUE(make_dir(path("sub")));
    // Only a to z change; digits and other bytes stay as they are.
    auto upper = [](std::string t) {
        for (char &ch : t)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        return t;
    };
    const std::string cwd = real(dir.path);
    // With a working directory /tmp/ab12, parent is /tmp and leaf is ab12. The third row then
    // expects /tmp/AB12/KEEP.FLT: what comes from the working directory keeps its case, and what
    // was typed loses it.
    const std::string parent = cwd.substr(0, cwd.rfind('/'));
    const std::string leaf = cwd.substr(cwd.rfind('/') + 1);
    struct {
        std::string arg;
        std::string shown;
    } cases[] = {
        {"keep.flt", cwd + "/KEEP.FLT"},  // the current directory keeps its case
        {"sub/..//./keep.flt", cwd + "/KEEP.FLT"},
        {"sub/../../" + leaf + "/keep.flt", parent + "/" + upper(leaf) + "/KEEP.FLT"},  // typed, so upper-cased
        {dir.path + "/sub/../keep.flt", upper(dir.path) + "/KEEP.FLT"},  // an absolute name: all of it
    };
    for (const auto &c : cases) {
        run_result r = run_here({"in.kiss", "out.kiss", c.arg});
        EXPECT_EQ(after_banner(r.out), "");  // no question with three arguments
        EXPECT_EQ(r.err, "Taking filter specification from " + c.shown + ".\n" + SCANNING);
        EXPECT_EQ(r.exit_code, 0);
    }
}

// The output may be emptied only when the scan begins, so each way out before that, by Quit, abort
// or error, must leave the old bytes.
TEST_F(DriverTest, ExistingOutputIsUntouchedUntilTheScan) {
    const std::string precious = "precious bytes\n";
    struct {
        std::vector<std::string> args;
        std::string input;
        int status;
    } cases[] = {
        {{"in.kiss", "out.kiss"}, "q", 0},
        {{"in.kiss", "out.kiss"}, "", 1},
        {{"in.kiss", "out.kiss"}, "y", 1},
        {{"in.kiss", "out.kiss"}, "ynothere\n", 1},
        {{"in.kiss", "out.kiss", "nothere"}, "", 1},
        {{"missing", "out.kiss"}, "n", 1},
    };
    for (const auto &c : cases) {
        // Written afresh for each row, so that one failing row does not spoil the next.
        ASSERT_TRUE(write_file(path("out.kiss"), precious));
        run_result r = run_here(c.args, c.input);
        EXPECT_EQ(r.exit_code, c.status) << testing::PrintToString(c.input);
        EXPECT_EQ(read_file(path("out.kiss")), precious) << testing::PrintToString(c.input);
    }
    // The file still holds the old bytes from the last row, and the input log is empty, so an
    // empty result shows that the old content was dropped.
    run_result r = run_here({"in.kiss", "out.kiss"}, "n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(path("out.kiss")), "");  // a run that scans empties it
}

TEST_F(DriverTest, UnreadableFilterFileEndsTheRunBeforeTheOutputExists) {
    ASSERT_TRUE(make_dir(path("flt.d")));  // a directory is refused as it is opened
    run_result r = run_here({"in.kiss", "out.kiss", "flt.d"});
    EXPECT_EQ(r.exit_code, 1);
    // The line that names the filter specification is absent too: the refusal comes before it.
    EXPECT_EQ(r.err, "Can't open file flt.d.\n");
    EXPECT_FALSE(file_exists(path("out.kiss")));
}

// Files are compared by what they are, not by name: symbolic links, hard links and a "./" spelling
// all count as the same file. The check comes after the filter file is taken and before the scan,
// since opening the output would empty the very file to be read.
TEST_F(DriverTest, OutputThatIsAnInputIsRefused) {
    // The log holds a frame so that emptying it would show, and it is in the program's own framing
    // so that a kept copy equals it byte for byte.
    const std::string log = kiss_stream({ax25_ui("APRS", "N0CALL-7", {"WIDE1-1"}, "!4903.50N/07201.75W-")});
    ASSERT_TRUE(write_file(path("in.kiss"), log));
    // A symbolic link's target is looked up from the link's own directory, so the bare name is
    // enough; a hard link needs the full path.
    ASSERT_TRUE(sym_link("in.kiss", path("sym.kiss")));
    ASSERT_TRUE(hard_link(path("in.kiss"), path("hard.kiss")));
    ASSERT_TRUE(hard_link(path("keep.flt"), path("hard.flt")));
    ASSERT_TRUE(sym_link("keep.flt", path("sym.flt")));
    std::string taking = "Taking filter specification from " + real(dir.path) + DIR_SEP + "KEEP.FLT.\n";
    struct {
        std::vector<std::string> args;
        std::string input;
        std::string err;
    } cases[] = {
        {{"in.kiss", "sym.kiss", "keep.flt"}, "", taking + "Output file sym.kiss is the same file as in.kiss.\n"},
        {{"in.kiss", "hard.kiss", "keep.flt"}, "", taking + "Output file hard.kiss is the same file as in.kiss.\n"},
        {{"sym.kiss", "./in.kiss"}, "n", "Output file ./in.kiss is the same file as sym.kiss.\n"},
        {{"in.kiss", "in.kiss"}, "n", "Output file in.kiss is the same file as in.kiss.\n"},
        {{"in.kiss", "hard.flt", "keep.flt"}, "", taking + "Output file hard.flt is the same file as keep.flt.\n"},
        {{"in.kiss", "sym.flt"}, "ykeep.flt\n", taking + "Output file sym.flt is the same file as keep.flt.\n"},
    };
    for (const auto &c : cases) {
        run_result r = run_here(c.args, c.input);
        EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(read_file(path("in.kiss")), log);
        EXPECT_EQ(read_file(path("keep.flt")), KEEP_ALL);
    }
    // A fresh name, or another file, is no clash.
    run_result r = run_here({"in.kiss", "other.kiss", "keep.flt"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(path("other.kiss")), log);
    // The output exists now but is a file of its own, so it is replaced: the log is there once,
    // not twice.
    r = run_here({"in.kiss", "other.kiss", "keep.flt"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(path("other.kiss")), log);
}

}  // namespace
}  // namespace e2e

// The command line: options before the file names, what each asks for, and
// every way a command line is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/command_line.h"

namespace {

// What one command line gave, turned into texts that can be compared and printed.
struct parsed {
    int action;
    std::string names;  // the three names as "in|out|filter", "-" for a null one
    std::string answers;  // the --answers file, "-" for none
};

parsed parse(std::vector<std::string> words) {
    // parse_command_line expects an argv as main gets it, with the program's name in place 0, so
    // the rows can leave it out.
    words.insert(words.begin(), "callsift");
    std::vector<char *> argv;
    // These pointers lead into words, so words must not change from here until the command line
    // has been parsed.
    for (auto &w : words) argv.push_back(&w[0]);
    // C ends argv with a null pointer that argc does not count; hence words.size() and not
    // argv.size() is passed below.
    argv.push_back(nullptr);
    command_line c = parse_command_line(static_cast<int>(words.size()), argv.data());
    auto name = [](const char *n) { return n ? std::string(n) : std::string("-"); };
    // The names are copied into strings because words, which they may point into, is gone once
    // this function returns.
    return {c.action, name(c.input_name) + "|" + name(c.output_name) + "|" + name(c.filter_name), name(c.answers_name)};
}

// An action other than COMMAND_RUN leaves all three names null, even when file names were given.
// Help wins over version in either role, but a wrong option wins over both: "--help --bogus" asks
// for usage. The number of names is not checked for "--version in out f x", while the same four
// names alone are one too many.
TEST(CommandLine, TableOfCommandLines) {
    const struct {
        std::vector<std::string> words;
        int action;
        std::string names;
    } cases[] = {
        {{"in", "out"}, COMMAND_RUN, "in|out|-"},
        {{"in", "out", "f"}, COMMAND_RUN, "in|out|f"},
        {{"-", "out", "-"}, COMMAND_RUN, "-|out|-"},                // a lone "-" is a file name
        {{"--", "-in", "out", "-f"}, COMMAND_RUN, "-in|out|-f"},    // "--" ends the options
        {{"--", "in", "out", "--help"}, COMMAND_RUN, "in|out|--help"},
        {{"--help"}, COMMAND_HELP, "-|-|-"},
        {{"-h"}, COMMAND_HELP, "-|-|-"},
        {{"--help", "in", "out"}, COMMAND_HELP, "-|-|-"},
        {{"--version", "--help"}, COMMAND_HELP, "-|-|-"},           // help shows the banner too
        {{"--version"}, COMMAND_VERSION, "-|-|-"},
        {{"--version", "in", "out", "f", "x"}, COMMAND_VERSION, "-|-|-"},
        {{}, COMMAND_USAGE, "-|-|-"},
        {{"in"}, COMMAND_USAGE, "-|-|-"},
        {{"in", "out", "f", "x"}, COMMAND_USAGE, "-|-|-"},
        {{"--"}, COMMAND_USAGE, "-|-|-"},
        {{"--", "in"}, COMMAND_USAGE, "-|-|-"},
        {{"in", "out", "--help"}, COMMAND_USAGE, "-|-|-"},          // an option after the file names
        {{"in", "--version", "out"}, COMMAND_USAGE, "-|-|-"},
        {{"in", "out", "f", "-h"}, COMMAND_USAGE, "-|-|-"},
        {{"--bogus", "in", "out"}, COMMAND_USAGE, "-|-|-"},         // unknown
        {{"--help", "--bogus"}, COMMAND_USAGE, "-|-|-"},
        {{"-H"}, COMMAND_USAGE, "-|-|-"},                           // options are case-sensitive
        {{"--HELP"}, COMMAND_USAGE, "-|-|-"},
        {{"-help"}, COMMAND_USAGE, "-|-|-"},
        {{"--help=yes"}, COMMAND_USAGE, "-|-|-"},
        {{"-hh"}, COMMAND_USAGE, "-|-|-"},
        {{"---"}, COMMAND_USAGE, "-|-|-"},
        {{"-v"}, COMMAND_USAGE, "-|-|-"},
    };
    for (const auto &c : cases) {
        parsed p = parse(c.words);
        // Prints the row's words with a failure below; it lasts until the end of this pass of the
        // loop.
        SCOPED_TRACE(testing::PrintToString(c.words));
        EXPECT_EQ(p.action, c.action);
        EXPECT_EQ(p.names, c.names);
    }
}

// "--answers" takes the next word whatever it looks like. In "--answers -- in out" the "--" is
// therefore the value and does not end the options, while in "--answers a -- -in out" it does, and
// "-in" becomes a file name.
TEST(CommandLine, AnswersOption) {
    const struct {
        std::vector<std::string> words;
        int action;
        std::string names;
        // An empty value differs from none: "--answers=" gives an empty text, and "-" stands for a
        // null name.
        std::string answers;
    } cases[] = {
        {{"--answers", "a.flt", "in", "out"}, COMMAND_RUN, "in|out|-", "a.flt"},
        {{"--answers=a.flt", "in", "out", "f"}, COMMAND_RUN, "in|out|f", "a.flt"},
        {{"--answers", "-x", "in", "out"}, COMMAND_RUN, "in|out|-", "-x"},          // the value is taken as it is
        {{"--answers", "--", "in", "out"}, COMMAND_RUN, "in|out|-", "--"},
        {{"--answers", "a", "--", "-in", "out"}, COMMAND_RUN, "-in|out|-", "a"},
        {{"--answers", "a", "--answers", "b", "in", "out"}, COMMAND_RUN, "in|out|-", "b"},  // the last counts
        {{"--answers=", "in", "out"}, COMMAND_RUN, "in|out|-", ""},
        {{"in", "out"}, COMMAND_RUN, "in|out|-", "-"},
        {{"--answers", "a", "--help"}, COMMAND_HELP, "-|-|-", "-"},
        {{"--answers"}, COMMAND_USAGE, "-|-|-", "-"},                              // no value
        {{"--answers", "a.flt"}, COMMAND_USAGE, "-|-|-", "-"},                     // no file names
        {{"in", "out", "--answers", "a.flt"}, COMMAND_USAGE, "-|-|-", "-"},        // after the file names
        {{"--answers", "a", "in", "out", "f", "x"}, COMMAND_USAGE, "-|-|-", "-"},
        {{"--answer", "a", "in", "out"}, COMMAND_USAGE, "-|-|-", "-"},
        {{"--answersa", "in", "out"}, COMMAND_USAGE, "-|-|-", "-"},
        {{"--Answers", "a", "in", "out"}, COMMAND_USAGE, "-|-|-", "-"},
        {{"--version=a", "in", "out"}, COMMAND_USAGE, "-|-|-", "-"},               // no value for --version
    };
    for (const auto &c : cases) {
        parsed p = parse(c.words);
        SCOPED_TRACE(testing::PrintToString(c.words));
        EXPECT_EQ(p.action, c.action);
        EXPECT_EQ(p.names, c.names);
        EXPECT_EQ(p.answers, c.answers);
    }
}

}  // namespace

namespace {

TEST(CommandLine, ThreadsOption) {
    // A count from 1 to COMMAND_THREADS_MOST, in decimal digits, before the file names.
    const struct {
        std::vector<std::string> words;
        int action;
        // 0 means that no count was asked for, which is why "--threads 0" is refused and not taken
        // as that. "007" is 7, and a number too long for any integer type must be refused, not
        // wrapped into the range.
        int threads;
    } cases[] = {
        {{"in", "out"}, COMMAND_RUN, 0},
        {{"--threads", "1", "in", "out"}, COMMAND_RUN, 1},
        {{"--threads=4", "in", "out", "f"}, COMMAND_RUN, 4},
        {{"--threads", "64", "in", "out"}, COMMAND_RUN, 64},
        {{"--threads", "2", "--threads", "3", "in", "out"}, COMMAND_RUN, 3},  // the last one counts
        {{"--threads", "007", "in", "out"}, COMMAND_RUN, 7},
        {{"--threads", "0", "in", "out"}, COMMAND_USAGE, 0},
        {{"--threads", "65", "in", "out"}, COMMAND_USAGE, 0},
        {{"--threads", "99999999999999999999", "in", "out"}, COMMAND_USAGE, 0},
        {{"--threads", "-1", "in", "out"}, COMMAND_USAGE, 0},
        {{"--threads", "2x", "in", "out"}, COMMAND_USAGE, 0},
        {{"--threads=", "in", "out"}, COMMAND_USAGE, 0},
        {{"--threads"}, COMMAND_USAGE, 0},                       // the value is missing
        {{"in", "out", "--threads", "1"}, COMMAND_USAGE, 0},     // after the file names
    };
    for (const auto &c : cases) {
        // A copy, because the row is const and the program's name goes in front. The argv is built
        // here since parse above does not hand on the thread count.
        std::vector<std::string> words = c.words;
        words.insert(words.begin(), "callsift");
        std::vector<char *> argv;
        for (auto &w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        const command_line got = parse_command_line(static_cast<int>(words.size()), argv.data());
        std::string shown;
        for (const auto &w : c.words) shown += w + " ";
        EXPECT_EQ(got.action, c.action) << shown;
        // The count means something only for a run; the 0 in the usage rows is a filler and is not
        // compared.
        if (c.action == COMMAND_RUN) {
            EXPECT_EQ(got.threads, c.threads) << shown;
        }
    }
}

}  // namespace

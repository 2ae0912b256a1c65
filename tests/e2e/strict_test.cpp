// --strict: every problem the filter file reader reports ends the run with
// status 1 after its messages, before the output (or an answers file) is
// touched; without the option the same file runs as always, and a file
// without problems runs the same with it.
#include "driver_support.h"

namespace e2e {
namespace {

const std::string N0CALL_UI = ax25_ui("APRS", "N0CALL", {}, "from N0CALL");
const std::string W1AW_UI = ax25_ui("APRS", "W1AW", {}, "from W1AW");

class StrictTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        ASSERT_TRUE(write_file(path("in.kiss"), kiss_stream({N0CALL_UI, W1AW_UI})));
    }
    std::string taking() { return "Taking filter specification from " + real(dir.path) + DIR_SEP + "F.FLT.\n"; }
};

TEST_F(StrictTest, EveryKindOfProblemEndsTheRun) {
    const std::string earlier_output = "earlier output";
    const std::string earlier_answers = "; earlier answers\n";
    const struct {
        const char *kind;
        std::string filter;
        std::string problems;  // what the reader reports
        int count;
    } cases[] = {
        {"unknown keyword", "kepe N0CALL .*\nelse keep\n", "Unknown keyword \"kepe\", line 1 ignored.\n", 1},
        {"else action missing", "keep N0CALL .*\nelse\nelse discard\n", "Else action missing in line 2.\n", 1},
        {"else action not valid", "else keep\nkeep N0CALL .*\nelse dicsard\n", "Else action \"dicsard\" is not valid in line 3.\n", 1},
        {"callsigns missing", "keep\nelse keep\n", "Callsigns missing in line 1.\n", 1},
        {"second callsign missing", "keep N0CALL\nelse keep\n", "Second callsign missing in line 1.\n", 1},
        {"bad spec", "keep N0CALL( .*\nelse keep\n", "Callsign spec \"N0CALL(\" in line 1 is bad: unmatched ()\n", 1},
        {"every kind at once", "frob\nelse\nelse maybe\nkeep\ndiscard W1AW\nask [A .*\nelse keep\n",
         "Unknown keyword \"frob\", line 1 ignored.\n"
         "Else action missing in line 2.\n"
         "Else action \"maybe\" is not valid in line 3.\n"
         "Callsigns missing in line 4.\n"
         "Second callsign missing in line 5.\n"
         "Callsign spec \"[A\" in line 6 is bad: unmatched []\n",
         6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(write_file(path("f.flt"), c.filter));
        ASSERT_TRUE(write_file(path("out.kiss"), earlier_output));
        ASSERT_TRUE(write_file(path("answers.flt"), earlier_answers));
        const run_result strict = run_here({"--strict", "--answers", "answers.flt", "in.kiss", "out.kiss", "f.flt"});
        EXPECT_EQ(strict.exit_code, 1);
        EXPECT_EQ(after_banner(strict.out), "") << "nothing asked, nothing more on standard output";
        EXPECT_EQ(strict.err, taking() + c.problems + std::to_string(c.count) + " problem" + (c.count == 1 ? "" : "s") +
                                  " in the filter file; nothing written (--strict).\n");
        EXPECT_EQ(read_file(path("out.kiss")), earlier_output) << "the output is not touched";
        EXPECT_EQ(read_file(path("answers.flt")), earlier_answers) << "nor the answers file";
        // Without --strict the lines are ignored and the run goes on, as always (no key: nothing may be asked).
        const run_result lax = run_here({"in.kiss", "out.kiss", "f.flt"});
        EXPECT_EQ(lax.err, taking() + c.problems + SCANNING);
        EXPECT_EQ(lax.exit_code, 0) << lax.out;
    }
}

TEST_F(StrictTest, AFileWithoutProblemsRunsAsWithoutTheOption) {
    ASSERT_TRUE(write_file(path("f.flt"), "; only comments and good lines\n\nkeep N0CALL .*\nelse discard\ninfo_only\n"));
    const run_result strict = run_here({"--strict", "in.kiss", "out.kiss", "f.flt"});
    EXPECT_EQ(strict.exit_code, 0);
    EXPECT_EQ(strict.err, taking() + SCANNING);
    EXPECT_EQ(hex(read_file(path("out.kiss"))), hex(kiss_stream({N0CALL_UI})));
    // Without a filter file there is nothing to be strict about.
    const run_result none = run_here({"--strict", "in.kiss", "none.kiss"}, "nkd");
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(hex(read_file(path("none.kiss"))), hex(kiss_stream({N0CALL_UI})));
}

}  // namespace
}  // namespace e2e

// Output names that lead back to a file being read, through "dir/../" paths,
// and names that only look as if they did. Opening the output empties it, so
// a clash must be refused before that, with the input and the filter file left
// as they were; a name that leads somewhere else must work.
#include <sys/stat.h>
#include <unistd.h>

#include "driver_support.h"

namespace e2e {
namespace {

class OutputPathTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        ASSERT_TRUE(write_file(path("in.kiss"), log));
        ASSERT_TRUE(make_dir(path("sub")));
        ASSERT_TRUE(make_dir(path("sub/deeper")));
        ASSERT_TRUE(sym_link("sub/deeper", path("far")));  // far/.. is sub, not the top
    }
    std::string taking() { return "Taking filter specification from " + real(dir.path) + DIR_SEP + "KEEP.FLT.\n"; }
    const std::string log = kiss_stream({ax25_ui("APRS", "N0CALL-7", {"WIDE1-1"}, "!4903.50N/07201.75W-")});
};

TEST_F(OutputPathTest, DotDotPathsToAFileBeingReadAreRefused) {
    struct {
        std::vector<std::string> args;
        std::string input;
        std::string err;
    } cases[] = {
        {{"in.kiss", "sub/../in.kiss", "keep.flt"}, "",
         taking() + "Output file sub/../in.kiss is the same file as in.kiss.\n"},
        {{"in.kiss", "./sub/./deeper/../..//in.kiss", "keep.flt"}, "",
         taking() + "Output file ./sub/./deeper/../..//in.kiss is the same file as in.kiss.\n"},
        {{"sub/../in.kiss", "in.kiss"}, "n", "Output file in.kiss is the same file as sub/../in.kiss.\n"},
        {{"in.kiss", dir.path + "/sub/../in.kiss", "keep.flt"}, "",
         taking() + "Output file " + dir.path + "/sub/../in.kiss is the same file as in.kiss.\n"},
        {{"in.kiss", "far/../../in.kiss", "keep.flt"}, "",  // far/.. is sub, and sub/.. the top
         taking() + "Output file far/../../in.kiss is the same file as in.kiss.\n"},
        {{"in.kiss", "sub/../keep.flt", "keep.flt"}, "",
         taking() + "Output file sub/../keep.flt is the same file as keep.flt.\n"},
    };
    for (const auto &c : cases) {
        run_result r = run_here(c.args, c.input);
        EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_EQ(after_banner(r.out), c.input.empty() ? "" : QUESTION + "No\n");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(read_file(path("in.kiss")), log);
        EXPECT_EQ(read_file(path("keep.flt")), KEEP_ALL);
    }
}

TEST_F(OutputPathTest, PathsThatLeadElsewhereAreNoClash) {
    // Read as text, far/../in.kiss would be ./in.kiss; on the disk it is sub/in.kiss.
    ASSERT_TRUE(write_file(path("sub/in.kiss"), "another file"));
    run_result r = run_here({"in.kiss", "far/../in.kiss", "keep.flt"});
    EXPECT_EQ(r.err, taking() + SCANNING);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(path("sub/in.kiss")), log);
    EXPECT_EQ(read_file(path("in.kiss")), log);

    // A name in a folder reached through "..", which is not there yet.
    r = run_here({"in.kiss", "sub/deeper/../new.kiss", "keep.flt"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(path("sub/new.kiss")), log);
}

TEST_F(OutputPathTest, OutputThatIsADirectoryCannotBeOpened) {
    for (const std::string &name : {std::string("sub"), std::string("far/.."), std::string("sub/deeper/")}) {
        run_result r = run_here({"in.kiss", name, "keep.flt"});
        EXPECT_EQ(r.err, taking() + "Can't open file " + name + ".\n");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(read_file(path("in.kiss")), log);
    }
}

}  // namespace
}  // namespace e2e

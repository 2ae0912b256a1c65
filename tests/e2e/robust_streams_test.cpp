// Runs that cannot work must cost nothing: a directory as the input or the
// filter file, a typed name that a NUL would cut short, an output that is the
// file standard output or error writes to, and a start with standard input,
// output or error closed. Each time the output file stays as it was (or gets
// exactly the kept frames), and the messages go where they belong.
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "driver_support.h"

namespace e2e {
namespace {

const std::string PRECIOUS = "precious bytes, not a KISS file\n";
const std::string CLOSED = "<closed>";

class StreamsTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // Bytes before the first FEND are no frame; a "q" there would answer a
        // question if the log were read as the keys.
        ASSERT_TRUE(write_file(path("in.kiss"), "q" + log));
        ASSERT_TRUE(make_dir(path("flt.d")));
        ASSERT_TRUE(make_dir(path("logs.d")));
    }
    std::string taking() { return "Taking filter specification from " + real(dir.path) + DIR_SEP + "KEEP.FLT.\n"; }

    // run_redirected: the program with args in the scratch directory, standard
    // input, output and error opened on the files named (as a shell's < and >
    // would, emptying the output ones) or closed (CLOSED); the exit status,
    // -1 when it did not exit by itself within 20 seconds.
    int run_redirected(const std::vector<std::string> &args, const std::array<std::string, 3> &fds) {
        std::vector<std::string> store;
        std::vector<char *> argv = make_argv(args, &store);
        pid_t pid = fork();
        if (pid == 0) {
            reset_child_signals();
            if (chdir(dir.path.c_str()) != 0) _exit(126);
            for (int fd = 0; fd <= 2; ++fd) {
                if (fds[fd] == CLOSED) {
                    close(fd);
                    continue;
                }
                int opened = open(fds[fd].c_str(), fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (opened < 0) _exit(125);
                if (opened != fd) {
                    dup2(opened, fd);
                    close(opened);
                }
            }
            execv(CALLSIFT_BINARY, argv.data());
            _exit(127);
        }
        run_result r;
        if (!wait_child(pid, now_ms() + 20000, &r)) {
            kill(pid, SIGKILL);
            int st;
            waitpid(pid, &st, 0);
            ADD_FAILURE() << "the program hung";
        }
        return r.exit_code;
    }
    const std::string log = kiss_stream({ax25_ui("APRS", "N0CALL-7", {"WIDE1-1"}, "!4903.50N/07201.75W-"),
                                         ax25_ui("BEACON", "W1AW", {}, "beacon")});
};

TEST_F(StreamsTest, NamesThatCannotBeReadLeaveTheOutputAsItWas) {
    const struct {
        std::vector<std::string> args;
        std::string keys;
        std::string out;  // behind the banner
        std::string err;
    } cases[] = {
        {{"logs.d", "out.kiss", "keep.flt"}, "", "", "Can't open file logs.d.\n"},
        {{"logs.d", "out.kiss"}, "n", "", "Can't open file logs.d.\n"},  // before the question
        {{"logs.d/", "out.kiss", "keep.flt"}, "", "", "Can't open file logs.d/.\n"},
        {{".", "out.kiss", "keep.flt"}, "", "", "Can't open file ..\n"},
        {{"in.kiss", "out.kiss", "flt.d"}, "", "", "Can't open file flt.d.\n"},
        {{"in.kiss", "out.kiss", "/"}, "", "", "Can't open file /.\n"},
        {{"in.kiss", "out.kiss"}, "yflt.d\n", QUESTION + "Yes\nFilename: ", "Can't open file flt.d.\n"},
        {{"in.kiss", "out.kiss"}, "y.\n", QUESTION + "Yes\nFilename: ", "Can't open file ..\n"},
        // A typed name is opened whole or not at all; it is shown in caret notation.
        {{"in.kiss", "out.kiss"}, std::string("ykeep.flt\0junk\n", 15), QUESTION + "Yes\nFilename: ",
         "Can't open file keep.flt^@junk.\n"},
        {{"in.kiss", "out.kiss"}, std::string("ykeep.flt\0\n", 11), QUESTION + "Yes\nFilename: ",
         "Can't open file keep.flt^@.\n"},
        {{"in.kiss", "out.kiss"}, std::string("y\0keep.flt\n", 11), QUESTION + "Yes\nFilename: ",
         "Can't open file ^@keep.flt.\n"},
        {{"in.kiss", "out.kiss"}, "yno\x1B[2J.flt\n", QUESTION + "Yes\nFilename: ",
         "Can't open file no^[[2J.flt.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " " + testing::PrintToString(c.keys));
        ASSERT_TRUE(write_file(path("out.kiss"), PRECIOUS));
        run_result r = run_here(c.args, c.keys);
        EXPECT_EQ(after_banner(r.out), c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(read_file(path("out.kiss")), PRECIOUS);
    }
    // Without the NUL the same name is the filter file.
    run_result r = run_here({"in.kiss", "out.kiss"}, "ykeep.flt\n");
    EXPECT_EQ(r.err, taking() + SCANNING);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(path("out.kiss")), log);
}

TEST_F(StreamsTest, OutputThatIsStandardOutputOrErrorIsRefused) {
    // Through the harness's pipes.
    for (const std::string &stream : {std::string("output"), std::string("error")}) {
        const std::string name = stream == "output" ? "/dev/stdout" : "/dev/stderr";
        run_result r = run_here({"in.kiss", name, "keep.flt"});
        EXPECT_EQ(after_banner(r.out), "");
        EXPECT_EQ(r.err, taking() + "Output file " + name + " is the same file as standard " + stream + ".\n");
        EXPECT_EQ(r.exit_code, 1);
    }
    // With standard output or error sent to a file: nothing but the messages lands in it.
    const struct {
        std::vector<std::string> args;
        std::array<std::string, 3> fds;
        std::string out;  // what the file of standard output holds behind the banner
        std::string err;
    } cases[] = {
        {{"in.kiss", "out.kiss", "keep.flt"}, {"/dev/null", "out.kiss", "err.txt"}, "",
         taking() + "Output file out.kiss is the same file as standard output.\n"},
        {{"in.kiss", "/dev/stdout", "keep.flt"}, {"/dev/null", "shown.txt", "err.txt"}, "",
         taking() + "Output file /dev/stdout is the same file as standard output.\n"},
        {{"in.kiss", "err.txt", "keep.flt"}, {"/dev/null", "shown.txt", "err.txt"}, "",
         taking() + "Output file err.txt is the same file as standard error.\n"},
        {{"in.kiss", "/dev/stderr", "keep.flt"}, {"/dev/null", "shown.txt", "err.txt"}, "",
         taking() + "Output file /dev/stderr is the same file as standard error.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[1] + " with standard output on " + c.fds[1]);
        EXPECT_EQ(run_redirected(c.args, c.fds), 1);
        EXPECT_EQ(after_banner(read_file(path(c.fds[1]))), c.out);
        EXPECT_EQ(read_file(path("err.txt")), c.err);
    }
    // The null device mixes nothing: it may be both.
    EXPECT_EQ(run_redirected({"in.kiss", "/dev/null", "keep.flt"}, {"/dev/null", "/dev/null", "err.txt"}), 0);
    EXPECT_EQ(read_file(path("err.txt")), taking() + SCANNING);
}

TEST_F(StreamsTest, ClosedStandardDescriptorsTakeNoFile) {
    // A closed descriptor would go to the first file opened: the input (then
    // a closed standard input reads the keys from the log), or, with standard
    // output and error closed, the output (which then gets the messages).
    const struct {
        std::vector<std::string> args;
        std::array<std::string, 3> fds;
        int status;
        bool scanned;     // the output holds exactly the kept frames; else it is not there
        std::string out;  // behind the banner; "" when standard output is closed
        std::string err;
    } cases[] = {
        {{"in.kiss", "out.kiss", "keep.flt"}, {"/dev/null", CLOSED, "err.txt"}, 0, true, "", taking() + SCANNING},
        {{"in.kiss", "out.kiss", "keep.flt"}, {"/dev/null", "shown.txt", CLOSED}, 0, true, "", ""},
        {{"in.kiss", "out.kiss"}, {"keys", CLOSED, CLOSED}, 0, true, "", ""},
        {{"in.kiss", "out.kiss"}, {"keys", "shown.txt", CLOSED}, 0, true, QUESTION + "Yes\nFilename: ", ""},
        {{"in.kiss", "out.kiss"}, {CLOSED, "shown.txt", "err.txt"}, 1, false, QUESTION + "Aborted.\n", ""},
        {{"in.kiss", "out.kiss", "keep.flt"}, {CLOSED, "shown.txt", "err.txt"}, 0, true, "", taking() + SCANNING},
        {{"in.kiss", "out.kiss", "keep.flt"}, {CLOSED, CLOSED, CLOSED}, 0, true, "", ""},
        {{"in.kiss", "out.kiss"}, {CLOSED, CLOSED, CLOSED}, 1, false, "", ""},
    };
    ASSERT_TRUE(write_file(path("keys"), "ykeep.flt\n"));
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " " + c.fds[0] + " " + c.fds[1] + " " + c.fds[2]);
        std::remove(path("out.kiss").c_str());
        std::remove(path("shown.txt").c_str());
        std::remove(path("err.txt").c_str());
        EXPECT_EQ(run_redirected(c.args, c.fds), c.status);
        if (c.scanned) {
            EXPECT_EQ(hex(read_file(path("out.kiss"))), hex(log));
        } else {
            EXPECT_FALSE(file_exists(path("out.kiss")));
        }
        if (c.fds[1] != CLOSED) {
            EXPECT_EQ(after_banner(read_file(path("shown.txt"))), c.out);
        }
        if (c.fds[2] != CLOSED) {
            EXPECT_EQ(read_file(path("err.txt")), c.err);
        }
        EXPECT_EQ(read_file(path("in.kiss")), "q" + log);
        EXPECT_EQ(read_file(path("keep.flt")), KEEP_ALL);
    }
}

}  // namespace
}  // namespace e2e

// Kept frames go out in large writes whatever the filter, one that could ask
// included. Over a file that fails part way (a size limit: the write that
// reaches it is taken in part, every later one fails), a filter that never
// asks and one that could must show the same reports and end-of-run lines,
// end with the same status and leave the same bytes in the file, wherever the
// failure falls among the frames, the damaged frames and the input blocks;
// and what is left in the file is whole frames, those a run without the limit
// writes first.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver_support.h"

namespace e2e {
namespace {

class HeldOutputTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        ASSERT_TRUE(write_file(path("never.flt"), "ask NEVER1 NEVER2\nelse keep\n"));
        // A write past the limit fails with EFBIG instead of killing the program.
        old_xfsz = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    }
    void TearDown() override {
        setrlimit(RLIMIT_FSIZE, &old_limit);
        signal(SIGXFSZ, old_xfsz);
    }

    // run_limited: the program with the output file limited to limit bytes.
    run_result run_limited(const std::string &filter, rlim_t limit) {
        rlimit l = old_limit;
        l.rlim_cur = limit;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &l), 0);
        run_result r = run_here({"in.kiss", "out.kiss", filter});
        setrlimit(RLIMIT_FSIZE, &old_limit);
        return r;
    }

    rlimit old_limit{};
    void (*old_xfsz)(int) = SIG_DFL;
};

// damaged_log: frames of 20 to 319 bytes with a damaged frame (bad escape or
// too long) every few frames, about size bytes in all.
std::string damaged_log(unsigned seed, size_t size) {
    std::string log;
    unsigned state = seed;
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    for (int i = 0; log.size() < size; ++i) {
        const unsigned kind = next() % 12;
        if (kind == 0) {
            log += std::string("\xC0\x00", 2) + std::string(next() % 50, 'b') + "\xDB\x41" + std::string(next() % 50, 'b');
        } else if (kind == 1) {
            log += kiss_frame(std::string(501 + next() % 200, 'L'));
        } else {
            std::string info(next() % 300, 'i');
            for (char &c : info) c = static_cast<char>(next() % 7 == 0 ? 0xC0 : 0x41 + next() % 26);
            log += kiss_frame(ax25_ui("APRS", "N" + std::to_string(i % 40), {}, info));
        }
    }
    return log;
}

// ends_at_frame: true when the first n bytes of a KISS output written by the program end with a whole frame.
bool ends_at_frame(const std::string &output, size_t n) {
    if (n == 0) return true;
    return n <= output.size() && output[n - 1] == '\xC0' && (n == output.size() || output[n] == '\xC0') &&
           (n < 2 || output[n - 2] != '\xC0');
}

TEST_F(HeldOutputTest, SameEndWhereverTheFileFails) {
    for (unsigned seed : {1u, 2u}) {
        const std::string log = damaged_log(seed, 300000);  // several 64 KiB input blocks
        ASSERT_TRUE(write_file(path("in.kiss"), log));
        ASSERT_EQ(run_here({"in.kiss", "full.kiss", "keep.flt"}).exit_code, 0);
        const std::string full = read_file(path("full.kiss"));
        std::vector<rlim_t> limits = {0, 100, 8095, 8096, 8097, 200000};
        for (rlim_t k = 2; k <= 30; k += 4)
            for (rlim_t d : {rlim_t(0), rlim_t(1), rlim_t(8095)}) limits.push_back(k * 8096 + d);
        for (rlim_t k = 1; k <= 3; ++k) limits.push_back(k * 65536 - 4000);
        for (rlim_t limit : limits) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", limit " + std::to_string(limit));
            const run_result held = run_limited("keep.flt", limit);
            const std::string held_file = read_file(path("out.kiss"));
            const run_result plain = run_limited("never.flt", limit);
            const std::string plain_file = read_file(path("out.kiss"));
            EXPECT_EQ(after_banner(held.out), after_banner(plain.out));
            EXPECT_EQ(held.exit_code, plain.exit_code);
            // Standard error differs only in the filter file's name, on its first line.
            EXPECT_EQ(held.err.substr(held.err.find('\n')), plain.err.substr(plain.err.find('\n')));
            EXPECT_EQ(held_file.size(), plain_file.size());
            EXPECT_TRUE(held_file == plain_file);
            EXPECT_EQ(full.compare(0, held_file.size(), held_file), 0) << "not the first frames of the whole output";
            EXPECT_TRUE(ends_at_frame(full, held_file.size())) << held_file.size() << " bytes end inside a frame";
            if (limit < 200000) {
                EXPECT_NE(after_banner(plain.out), "") << "the limit was not reached";
            }
        }
    }
}

// The signals a write raises (SIGXFSZ past the file size limit, SIGPIPE on
// a pipe without a reader) are ignored by the program: the write fails as any
// other, for a filter that never asks and for one that could, with the
// program started with them at their default: "Error writing output file.",
// status 1, and in a regular file the first whole frames of what a full run
// writes.
// shown_without_filter_line: what a terminal showed, less the line that names the filter file.
std::string shown_without_filter_line(const std::string &screen) {
    const size_t at = screen.find("Taking filter specification from ");
    if (at == std::string::npos) return screen;
    const size_t end = screen.find('\n', at);
    return screen.substr(0, at) + (end == std::string::npos ? "" : screen.substr(end + 1));
}

// clean_log: UI frames only, about size bytes: nothing to report, so every push is one a block read makes.
std::string clean_log(size_t size) {
    std::string log;
    for (int i = 0; log.size() < size; ++i)
        log += kiss_frame(ax25_ui("APRS", "N" + std::to_string(i % 40), {}, std::string(40 + i % 200, 'x')));
    return log;
}

TEST_F(DriverTest, WriteSignalsAreWriteErrors) {
    ASSERT_TRUE(write_file(path("never.flt"), "ask NEVER1 NEVER2\nelse keep\n"));
    const char *filters[2] = {"keep.flt", "never.flt"};  // never asks, could ask
    // A pipe nobody reads: every write to it raises SIGPIPE. The program inherits its write end.
    int no_reader[2];
    ASSERT_EQ(pipe(no_reader), 0);
    close(no_reader[0]);
    const std::string pipe_name = "/dev/fd/" + std::to_string(no_reader[1]);
    // The program is started with both signals at their default action, as a shell starts it.
    void (*old_pipe)(int) = signal(SIGPIPE, SIG_DFL);
    void (*old_xfsz)(int) = signal(SIGXFSZ, SIG_DFL);
    for (const std::string &log : {clean_log(3000000), damaged_log(3, 3000000)}) {  // several pushes of 1 MiB
        SCOPED_TRACE(log.find("\xDB\x41") == std::string::npos ? "log without damaged frames" : "log with damaged frames");
        ASSERT_TRUE(write_file(path("in.kiss"), log));
        {
            SCOPED_TRACE("file size limit, on a terminal");
            rlimit old_limit{};
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
            run_result r[2];
            std::string file[2];
            for (int i = 0; i < 2; ++i) {
                rlimit l = old_limit;
                l.rlim_cur = 150000;
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &l), 0);
                pty_session session;
                const bool started = session.start({"in.kiss", "out.kiss", filters[i]}, dir.path);
                setrlimit(RLIMIT_FSIZE, &old_limit);
                ASSERT_TRUE(started);
                r[i] = session.finish(20000);
                file[i] = read_file(path("out.kiss"));
            }
            ASSERT_EQ(run_here({"in.kiss", "full.kiss", "keep.flt"}).exit_code, 0);
            const std::string full = read_file(path("full.kiss"));
            for (int i = 0; i < 2; ++i) {
                SCOPED_TRACE(filters[i]);
                EXPECT_EQ(r[i].signal, 0);
                EXPECT_EQ(r[i].exit_code, 1);
                EXPECT_LE(file[i].size(), 150000u);
                EXPECT_EQ(full.compare(0, file[i].size(), file[i]), 0) << file[i].size() << " bytes";
                EXPECT_TRUE(ends_at_frame(full, file[i].size())) << file[i].size() << " bytes end inside a frame";
                const std::string shown = shown_without_filter_line(r[i].out);
                EXPECT_NE(shown.find("\r\nError writing output file.\r\n"), std::string::npos) << shown;
            }
            EXPECT_EQ(file[0], file[1]);
        }
        {
            SCOPED_TRACE("output a pipe with no reader");
            for (int i = 0; i < 2; ++i) {
                SCOPED_TRACE(filters[i]);
                const run_result r = run_here({"in.kiss", pipe_name, filters[i]});
                EXPECT_EQ(r.signal, 0);
                EXPECT_EQ(r.exit_code, 1);
                EXPECT_EQ(after_banner(r.out), "Error writing output file.\n");
            }
        }
    }
    signal(SIGPIPE, old_pipe);
    signal(SIGXFSZ, old_xfsz);
    close(no_reader[1]);
}

}  // namespace
}  // namespace e2e

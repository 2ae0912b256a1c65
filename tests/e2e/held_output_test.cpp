// When nothing can be asked the kept frames go out in large writes; when a
// question could come up they go out frame by frame. Over a file that fails
// part way (a size limit: the write that reaches it is taken in part, every
// later one fails), both runs must show the same reports and end-of-run lines,
// end with the same status and leave the same bytes in the file, wherever the
// failure falls among the frames, the damaged frames and the input blocks.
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

TEST_F(HeldOutputTest, SameEndWhereverTheFileFails) {
    for (unsigned seed : {1u, 2u}) {
        const std::string log = damaged_log(seed, 300000);  // several 64 KiB input blocks
        ASSERT_TRUE(write_file(path("in.kiss"), log));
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
            if (limit < 200000) {
                EXPECT_NE(after_banner(plain.out), "") << "the limit was not reached";
            }
        }
    }
}

// The signals a write raises end the run the same way, at the same point, when
// the output is written behind (by the worker thread) as when it is written
// frame by frame: the program is killed by the write that raises it, before it
// could print "Error writing output file." or a report that comes later.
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

TEST_F(DriverTest, WriteSignalsEndTheRunAsFrameByFrame) {
    ASSERT_TRUE(write_file(path("never.flt"), "ask NEVER1 NEVER2\nelse keep\n"));
    const char *filters[2] = {"keep.flt", "never.flt"};  // written behind, frame by frame
    // A pipe nobody reads: every write to it raises SIGPIPE. The program inherits its write end.
    int no_reader[2];
    ASSERT_EQ(pipe(no_reader), 0);
    close(no_reader[0]);
    const std::string pipe_name = "/dev/fd/" + std::to_string(no_reader[1]);
    for (const std::string &log : {clean_log(600000), damaged_log(3, 600000)}) {  // several input blocks
        SCOPED_TRACE(log.find("\xDB\x41") == std::string::npos ? "log without damaged frames" : "log with damaged frames");
        ASSERT_TRUE(write_file(path("in.kiss"), log));
        {
            SCOPED_TRACE("file size limit, SIGXFSZ not ignored, on a terminal");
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
            EXPECT_EQ(r[1].signal, SIGXFSZ);
            EXPECT_EQ(r[0].signal, r[1].signal);
            EXPECT_EQ(shown_without_filter_line(r[0].out), shown_without_filter_line(r[1].out));
            EXPECT_TRUE(file[0] == file[1]) << file[0].size() << " bytes written behind, " << file[1].size() << " frame by frame";
        }
        {
            SCOPED_TRACE("output a pipe with no reader");
            run_result r[2];
            for (int i = 0; i < 2; ++i) r[i] = run_here({"in.kiss", pipe_name, filters[i]});
            EXPECT_EQ(r[1].signal, SIGPIPE);
            EXPECT_EQ(r[0].signal, r[1].signal);
            EXPECT_EQ(r[0].err.substr(r[0].err.find('\n')), r[1].err.substr(r[1].err.find('\n')));
        }
    }
    close(no_reader[1]);
}

}  // namespace
}  // namespace e2e

// When nothing can be asked the kept frames go out in large writes; when a
// question could come up they go out frame by frame. Over a file that fails
// part way (a size limit: the write that reaches it is taken in part, every
// later one fails), both runs must show the same reports and end-of-run lines,
// end with the same status and leave the same bytes in the file, wherever the
// failure falls among the frames, the damaged frames and the input blocks.
#include <signal.h>
#include <sys/resource.h>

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

}  // namespace
}  // namespace e2e

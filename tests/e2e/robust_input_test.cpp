// Damaged and random input logs end to end: whatever the bytes, the program
// ends normally with status 0, and every frame in the log is either written or
// reported as skipped. The logs are generated here from fixed seeds; what the
// program must make of them comes from the byte-at-a-time model of the
// framing (robust_kiss_model.h), which gives the exact output file and the
// exact skip lines. The output, run through the program again, must come out
// unchanged and without a report.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver_support.h"
#include "robust_kiss_model.h"

namespace e2e {
namespace {

// A small fixed generator, so that every machine gets the same logs.
struct generator {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    unsigned below(unsigned n) { return static_cast<unsigned>((next() >> 32) % n); }
    char byte() { return static_cast<char>(next() >> 56); }
};

// uniform: every byte value equally likely (a frame every 256 bytes or so,
// most of them cut short by a bad escape).
std::string uniform(generator &g, size_t size) {
    std::string s;
    s.reserve(size);
    while (s.size() < size) s += g.byte();
    return s;
}

// specials: one byte in four is FEND, FESC, TFEND or TFESC: short frames,
// empty frames, shared FENDs and escapes of every kind.
std::string specials(generator &g, size_t size) {
    static const char special[] = {'\xC0', '\xDB', '\xDC', '\xDD'};
    std::string s;
    s.reserve(size);
    while (s.size() < size) s += g.below(4) == 0 ? special[g.below(4)] : g.byte();
    return s;
}

// framed: well-formed frames, a quarter of 0 to 29 bytes (half of those too
// short) and the rest of 0 to 2229 (so about one in twenty is too long), with
// the command byte of a data frame of any port, or one time in eight any
// command byte; one to three FENDs between them, and then one byte in 2000
// overwritten, dropped or doubled.
std::string framed(generator &g, size_t size) {
    std::string s;
    while (s.size() < size) {
        s.append(1 + g.below(3), '\xC0');
        char command = g.below(8) == 0 ? g.byte() : static_cast<char>(g.below(12) << 4);
        s += command == '\xC0' ? '\x00' : command;
        std::string frame;
        for (unsigned n = g.below(4) == 0 ? g.below(30) : g.below(2230); n > 0; --n) frame += g.below(8) == 0 ? '\xC0' : g.byte();
        s += kiss_escape(frame);
    }
    std::string damaged;
    damaged.reserve(s.size());
    for (char c : s) {
        switch (g.below(2000)) {
        case 0: damaged += g.byte(); break;      // overwritten
        case 1: break;                           // dropped
        case 2: damaged += c; damaged += c; break;  // doubled
        default: damaged += c;
        }
    }
    return damaged.substr(0, size);
}

struct log_case {
    const char *name;
    std::string (*make)(generator &, size_t);
    std::uint64_t seed;
    size_t size;
};

class RandomLogTest : public DriverTest {
protected:
    std::string taking() { return "Taking filter specification from " + real(dir.path) + DIR_SEP + "KEEP.FLT.\n"; }

    // expected_err: the program's standard error for a log with these events.
    std::string expected_err(const std::vector<kiss_model::event> &events) {
        std::string err = taking() + SCANNING;
        for (const kiss_model::event &e : events) {
            if (e.kind == kiss_model::BAD_ESCAPE)
                err += "Bad escape at offset " + std::to_string(e.offset) + "; frame skipped.\n";
            else if (e.kind == kiss_model::TOO_LONG)
                err += "Frame at offset " + std::to_string(e.offset) + " is longer than 2121 bytes; frame skipped.\n";
            else if (e.kind == kiss_model::TOO_SHORT)
                err += "Frame at offset " + std::to_string(e.offset) + " is too short for an AX.25 frame; frame skipped.\n";
            else if (e.kind == kiss_model::NOT_DATA)
                err += "Frame at offset " + std::to_string(e.offset) + " is not a data frame (KISS command " +
                       hex(std::string(1, static_cast<char>(e.command))) + "); frame skipped.\n";
        }
        return err;
    }

    void check(const log_case &c) {
        SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(c.seed) + " size " + std::to_string(c.size));
        generator g{c.seed};
        const std::string log = c.make(g, c.size);
        ASSERT_EQ(log.size(), c.size);
        ASSERT_TRUE(write_file(path("in.kiss"), log));
        const std::vector<kiss_model::event> events = kiss_model::cut(log);
        const std::vector<std::string> frames = kiss_model::frames_of(events);
        const std::string expected_out = kiss_model::written(events);
        // The check is only as good as the log: it must hold skips, and frames
        // too unless it is small (random bytes hold a data frame of AX.25 size
        // about once in 10 KB).
        EXPECT_GT(events.size(), frames.size());
        if (c.size >= 20000) {
            EXPECT_GT(frames.size(), 0u);
        }

        run_result r = run_here({"in.kiss", "out.kiss", "keep.flt"});
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(after_banner(r.out), "");
        EXPECT_EQ(r.err, expected_err(events));
        const std::string out = read_file(path("out.kiss"));
        EXPECT_TRUE(out == expected_out) << "output of " << out.size() << " bytes, expected " << expected_out.size();

        // The kept frames read back by the program itself: the same file, nothing skipped.
        run_result again = run_here({"out.kiss", "again.kiss", "keep.flt"});
        EXPECT_EQ(again.exit_code, 0);
        EXPECT_EQ(again.err, taking() + SCANNING);
        EXPECT_TRUE(read_file(path("again.kiss")) == out) << "the output does not read back to itself";
    }
};

TEST_F(RandomLogTest, EveryFrameIsWrittenOrReported) {
    // Sizes around the program's 64 KiB read block, and a few MiB.
    const log_case cases[] = {
        {"uniform", uniform, 1, 1000},
        {"uniform", uniform, 2, 65536},
        {"uniform", uniform, 3, 3 << 20},
        {"specials", specials, 4, 4096},
        {"specials", specials, 5, 65537},
        {"specials", specials, 6, 1 << 20},
        {"framed", framed, 7, 65535},
        {"framed", framed, 8, 200000},
        {"framed", framed, 9, 2 << 20},
    };
    for (const log_case &c : cases) check(c);
}

TEST_F(RandomLogTest, FullDiskGivesTheSameEndWhetherOrNotAQuestionCouldComeUp) {
    // "else keep" can never ask; with an ask rule that matches no frame of
    // these logs a question could come up, yet none does. The two runs decide
    // every frame alike, so to a full device they must print the same reports
    // and end-of-run lines and end with the same status, and to a file they
    // must write the same bytes. Damaged logs put skip reports among the frames.
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ASSERT_TRUE(write_file(path("never.flt"), "ask NEVER1 NEVER2\nelse keep\n"));
    const log_case cases[] = {
        {"uniform", uniform, 11, 20000},
        {"uniform", uniform, 12, 300000},
        {"specials", specials, 13, 100000},
        {"framed", framed, 14, 9000},
        {"framed", framed, 15, 150000},
        {"framed", framed, 16, 1 << 20},
    };
    for (const log_case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(c.seed) + " size " + std::to_string(c.size));
        generator g{c.seed};
        ASSERT_TRUE(write_file(path("in.kiss"), c.make(g, c.size)));
        for (const std::string &output : {std::string("/dev/full"), path("out.kiss")}) {
            run_result keep = run_here({"in.kiss", output, "keep.flt"});
            const std::string kept = read_file(path("out.kiss"));
            run_result never = run_here({"in.kiss", output, "never.flt"});
            EXPECT_EQ(after_banner(never.out), after_banner(keep.out)) << output;
            EXPECT_EQ(never.exit_code, keep.exit_code) << output;
            // Standard error differs only in the filter file's name, on its first line.
            EXPECT_EQ(never.err.substr(never.err.find('\n')), keep.err.substr(keep.err.find('\n'))) << output;
            EXPECT_TRUE(read_file(path("out.kiss")) == kept) << output;
            if (output == "/dev/full") {
                EXPECT_EQ(keep.exit_code, 1);
            }
        }
    }
}

TEST_F(RandomLogTest, GeneratedTrafficWithDamage) {
    // Realistic frames from the traffic generator, then bytes overwritten.
    ASSERT_EQ(std::system((std::string(KISSGEN_BINARY) + " --seed 6 --bytes 1M " + path("gen.kiss")).c_str()), 0);
    std::string log = read_file(path("gen.kiss"));
    ASSERT_GT(log.size(), 1000000u);
    generator g{6};
    for (int i = 0; i < 300; i++) log[g.below(static_cast<unsigned>(log.size()))] = g.byte();
    ASSERT_TRUE(write_file(path("in.kiss"), log));
    const std::vector<kiss_model::event> events = kiss_model::cut(log);
    const std::string expected_out = kiss_model::written(events);

    run_result r = run_here({"in.kiss", "out.kiss", "keep.flt"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, expected_err(events));
    EXPECT_TRUE(read_file(path("out.kiss")) == expected_out);
    EXPECT_GT(kiss_model::frames_of(events).size(), 2000u);
}

}  // namespace
}  // namespace e2e

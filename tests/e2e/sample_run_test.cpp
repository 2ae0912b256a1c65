// Whole runs on examples/sample.kiss whose output file (and, for the runs
// with keys, whose standard output) must be byte for byte what is checked in
// under tests/e2e/expected/. Each build runs this test, so the POSIX build
// and the Windows build (under Wine) write the same bytes; a run with keys
// from a pipe also has to ask, ring and answer alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/driver_support.h"

namespace e2e {
namespace {

const std::string EXAMPLES = CALLSIFT_SOURCE_DIR "/examples/";
const std::string EXPECTED = CALLSIFT_SOURCE_DIR "/tests/e2e/expected/";

// dos_text: text with CR LF line ends.
std::string dos_text(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

struct sample_case {
    const char *name;
    std::string filter;    // the filter file's bytes, "" for none (the first key answers the filter question)
    std::string keys;      // standard input
    const char *expected;  // the output file, in EXPECTED
    const char *shown;     // standard output, in EXPECTED ("" when only the banner is shown)
    int status;
};

TEST_F(DriverTest, SampleRunsWriteTheCheckedInBytes) {
    const std::string one_station = read_file(EXAMPLES + "one-station.filter");
    ASSERT_FALSE(one_station.empty());
    const sample_case cases[] = {
        {"one-station filter", one_station, "", "sample-one-station.kiss", "", 0},
        // Read as text: CR LF ends a line, and the Ctrl-Z ends the file before the rule after it.
        {"the same filter with CR LF and a Ctrl-Z", dos_text(one_station) + "\x1A" "else keep\r\n", "",
         "sample-one-station.kiss", "", 0},
        // 00 48 and 00 50 are one extended key each, E0 and E other keys: each rings once.
        {"no filter, keys from the pipe", "", std::string("nkdKD\0Hkk\0PdkdkE\xE0Hkdq", 21), "sample-keys.kiss",
         "sample-keys.out", 0},
        {"no filter, the keys run out", "", "nkdk", "sample-keys-run-out.kiss", "sample-keys-run-out.out", 1},
    };
    ASSERT_TRUE(write_file(path("in.kiss"), read_file(EXAMPLES + "sample.kiss")));
    for (const sample_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"in.kiss", "out.kiss"};
        if (!c.filter.empty()) {
            ASSERT_TRUE(write_file(path("rules.flt"), c.filter));
            args.push_back("rules.flt");
        }
        run_result r = run_here(args, c.keys);
        EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
        const std::string expected = read_file(EXPECTED + c.expected);
        ASSERT_FALSE(expected.empty()) << c.expected;
        const std::string written = read_file(path("out.kiss"));
        EXPECT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected) << "the output differs from " << c.expected;
        if (*c.shown) {
            const std::string shown = read_file(EXPECTED + c.shown);
            ASSERT_FALSE(shown.empty()) << c.shown;
            EXPECT_EQ(r.out, shown);
        } else {
            EXPECT_EQ(after_banner(r.out), "");
            // The filter file was read without a diagnostic: its name, then the scan.
            EXPECT_EQ(r.err.substr(r.err.find(".\n") + 2), SCANNING) << r.err;
        }
    }
}

}  // namespace
}  // namespace e2e

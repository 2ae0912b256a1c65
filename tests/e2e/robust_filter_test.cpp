// Strange filter files end to end: NUL bytes, a line of a megabyte, nothing but
// junk, a hundred thousand lines, tens of thousands of info_only lines. Each
// file is generated here; each run must read the whole file, give exactly the
// diagnostics expected (line numbers past 32767 and 65535 printed right), keep
// what the usable lines say, and end with status 0.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver_support.h"

namespace e2e {
namespace {

const std::string W1AW_UI = ax25_ui("APRS", "W1AW", {}, "from W1AW");
const std::string N0CALL_UI = ax25_ui("APRS", "N0CALL", {}, "from N0CALL");
const std::string W1AW_RR = ax25_frame("N0CALL", "W1AW", {}, 0x21);    // no information field
const std::string W1AW_SABM = ax25_frame("N0CALL", "W1AW", {}, 0x3F);  // no information field
const std::string W1AW_I = ax25_frame("N0CALL", "W1AW", {}, 0x10, std::string("\xF0", 1) + "text");

class StrangeFilterTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        ASSERT_TRUE(write_file(path("in.kiss"), kiss_stream({W1AW_UI, N0CALL_UI, W1AW_RR, W1AW_SABM, W1AW_I})));
    }
    // run_filter: the program over the fixture log with this filter file; no key is available.
    run_result run_filter(const std::string &filter) {
        EXPECT_TRUE(write_file(path("strange.flt"), filter));
        return run_here({"in.kiss", "out.kiss", "strange.flt"});
    }
    std::string taking() { return "Taking filter specification from " + real(dir.path) + DIR_SEP + "STRANGE.FLT.\n"; }
};

struct filter_case {
    const char *name;
    std::string filter;
    std::string diagnostics;
    std::vector<std::string> kept;
};

// bytes: a string literal with its NUL bytes, all but the terminating one.
template <size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

// numbered: lines of "; comment" numbered 1..count, with the given lines in place.
std::string numbered(long count, const std::vector<std::pair<long, std::string>> &lines, bool final_lf = true) {
    std::string s;
    size_t next = 0;
    for (long n = 1; n <= count; n++) {
        if (next < lines.size() && lines[next].first == n) s += lines[next++].second;
        else s += "; line " + std::to_string(n);
        if (n < count || final_lf) s += "\n";
    }
    return s;
}

TEST_F(StrangeFilterTest, Table) {
    const std::string megabyte(1 << 20, 'x');
    std::string repeated;
    for (int i = 0; i < 70000; i++) repeated += "info_only\n";
    const filter_case cases[] = {
        {"NUL bytes end what is looked at in a line, never the line or the file",
         bytes("\0\0\0\n"                  // blank
               "keep N0CALL\0 APRS\n"        // the TO spec is behind the NUL
               "frob\0bar\n"
               "\0keep N0CALL .*\n"          // blank
               "keep W1AW\t.*\0 tail\n"
               "; \0 comment\n"
               "else discard\0keep\n"
               "info_only\0\0"),             // the last line, with NULs and no LF
         "Second callsign missing in line 2.\n"
         "Unknown keyword \"frob\", line 3 ignored.\n",
         {W1AW_UI, W1AW_I}},
        {"a line of a megabyte counts as one line",
         "keep W1AW .* " + megabyte + "\nfrob\nelse discard\n",
         "Unknown keyword \"frob\", line 2 ignored.\n",
         {W1AW_UI, W1AW_RR, W1AW_SABM, W1AW_I}},
        {"of a megabyte token only 79 characters are looked at",
         "else discard\ndiscard" + megabyte + "\nkeep " + std::string(1 << 20, '\0') + "\nkeep W1AW .*",
         "Unknown keyword \"discard" + std::string(72, 'x') + "\", line 2 ignored.\n"
         "Callsigns missing in line 3.\n",
         {W1AW_UI, W1AW_RR, W1AW_SABM, W1AW_I}},
        {"a hundred thousand lines, diagnostics around 32767 and 65535",
         numbered(100000, {{2, "else discard"},
                           {32766, "frob"},
                           {32767, "keep (A B"},
                           {32768, "else"},
                           {32769, "discard N0CALL"},
                           {65535, "else maybe"},
                           {65536, "keep"},
                           {65537, "ask A [B"},
                           {99999, "FROB"},
                           {100000, "keep W1AW .*"}},
                  false),
         "Unknown keyword \"frob\", line 32766 ignored.\n"
         "Callsign spec \"(A\" in line 32767 is bad: unmatched ()\n"
         "Else action missing in line 32768.\n"
         "Second callsign missing in line 32769.\n"
         "Else action \"maybe\" is not valid in line 65535.\n"
         "Callsigns missing in line 65536.\n"
         "Callsign spec \"[B\" in line 65537 is bad: unmatched []\n"
         "Unknown keyword \"FROB\", line 99999 ignored.\n",
         {W1AW_UI, W1AW_RR, W1AW_SABM, W1AW_I}},
        {"70000 info_only lines keep it on (a 16-bit count would wrap to off)",
         repeated + "else keep\n", "", {W1AW_UI, N0CALL_UI, W1AW_I}},
        {"65536 info_only lines", repeated.substr(0, 65536 * 10) + "else keep\n", "", {W1AW_UI, N0CALL_UI, W1AW_I}},
    };
    for (const filter_case &c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = run_filter(c.filter);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(after_banner(r.out), "") << "nothing is asked";
        EXPECT_EQ(r.err, taking() + c.diagnostics + SCANNING);
        EXPECT_EQ(hex(read_file(path("out.kiss"))), hex(kiss_stream(c.kept)));
    }
}

TEST_F(StrangeFilterTest, ListsOfAnyLength) {
    // Lists past the text tables' rule limit, read as the first list of the
    // run (a list that size once left a table unmade and crashed), with
    // literal sources (the literal index) and pattern sources (the walk). The
    // rule that decides N0CALL comes last, behind all the others.
    struct list_case {
        long count;
        bool literal;
    };
    const list_case cases[] = {{131073, true}, {131073, false}, {1000000, true}, {1000000, false}};
    for (const list_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + (c.literal ? " literal sources" : " pattern sources"));
        std::string filter;
        filter.reserve(static_cast<size_t>(c.count) * 20);
        for (long i = 0; i < c.count - 2; i++)
            filter += "discard X" + std::to_string(i) + (c.literal ? "" : ".*") + " .*\n";
        filter += c.literal ? "keep W1AW APRS\n" : "keep W1A. AP.*\n";
        filter += c.literal ? "discard N0CALL .*\n" : "discard N0CAL. .*\n";
        filter += "else keep\n";
        // A million rules take a while to read under the sanitizers: the limit is wide.
        ASSERT_TRUE(write_file(path("strange.flt"), filter));
        run_result r = run({"in.kiss", "out.kiss", "strange.flt"}, "", dir.path, 300000);
        EXPECT_FALSE(r.timed_out) << "the program hung";
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(after_banner(r.out), "") << "nothing is asked";
        EXPECT_EQ(r.err, taking() + SCANNING);
        EXPECT_EQ(hex(read_file(path("out.kiss"))), hex(kiss_stream({W1AW_UI, W1AW_RR, W1AW_SABM, W1AW_I})));
    }
}

// A small fixed generator, so that every machine gets the same junk.
struct generator {
    std::uint64_t state;
    unsigned next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return static_cast<unsigned>((z ^ (z >> 31)) >> 32);
    }
};

TEST_F(StrangeFilterTest, OnlyJunk) {
    // Any byte but Ctrl-Z (which would end the file), with a line feed about
    // every 40 bytes and some carriage returns and tabs; then one usable line.
    for (std::uint64_t seed : {1, 2, 3}) {
        SCOPED_TRACE(seed);
        generator g{seed};
        std::string junk;
        while (junk.size() < 200000) {
            unsigned v = g.next();
            char c = v % 40 == 0 ? '\n' : v % 40 == 1 ? '\r' : v % 40 == 2 ? '\t' : static_cast<char>(v >> 24);
            junk += c == '\x1A' ? 'Z' : c;
        }
        long lines = 0;
        for (char c : junk) lines += c == '\n';
        run_result r = run_filter(junk + "\nelse keep\n");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(after_banner(r.out), "");
        EXPECT_EQ(hex(read_file(path("out.kiss"))), hex(kiss_stream({W1AW_UI, N0CALL_UI, W1AW_RR, W1AW_SABM, W1AW_I})))
            << "the last line was read and nothing in the junk made a rule";
        // Every diagnostic is an unknown keyword naming a junk line, in order.
        ASSERT_EQ(r.err.compare(0, taking().size(), taking()), 0);
        ASSERT_GE(r.err.size(), taking().size() + SCANNING.size());
        ASSERT_EQ(r.err.substr(r.err.size() - SCANNING.size()), SCANNING);
        std::string diagnostics = r.err.substr(taking().size(), r.err.size() - taking().size() - SCANNING.size());
        long last = 0, count = 0;
        const std::string head = "Unknown keyword \"";
        for (size_t at = 0; at < diagnostics.size(); count++) {
            size_t end = diagnostics.find('\n', at);
            ASSERT_NE(end, std::string::npos);
            std::string line = diagnostics.substr(at, end - at);
            at = end + 1;
            ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
            size_t tail = line.rfind("\", line ");
            ASSERT_NE(tail, std::string::npos) << line;
            // A token is at most 79 characters, each shown as itself or, for a control character, as two.
            std::string token = line.substr(head.size(), tail - head.size());
            EXPECT_LE(token.size(), 2 * 79u) << line;
            for (unsigned char c : token)
                EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "control character " << int(c) << " reaches the terminal";
            long n = std::atol(line.c_str() + tail + 8);
            EXPECT_EQ(line.substr(line.find(' ', tail + 8)), " ignored.") << line;
            EXPECT_GT(n, last) << line;
            EXPECT_LE(n, lines + 1);
            last = n;
        }
        EXPECT_GT(count, lines / 2) << "most junk lines start with a token";
    }
}

}  // namespace
}  // namespace e2e

// The program over captures and into every output format: a capture is
// filtered by the same rules as a KISS log, a pcap out keeps each record's
// stamp, monitor text holds one line per kept frame, --format overrides the
// name, and a damaged capture gets its report and status 0 as a damaged log.
#include <cstdlib>

#include "driver_support.h"

namespace e2e {
namespace {

const std::string SAMPLE = std::string(CALLSIFT_SOURCE_DIR) + "/examples/sample.kiss";
const std::string SAMPLE_PCAP = std::string(CALLSIFT_SOURCE_DIR) + "/examples/sample.pcap";
const std::string ONE_STATION = std::string(CALLSIFT_SOURCE_DIR) + "/examples/one-station.filter";

// le32: four bytes little-endian.
std::string le32(unsigned v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// pcap_of: a little-endian microsecond pcap of link type 3 with the frames, record i stamped 1000 + i seconds and i microseconds.
std::string pcap_of(const std::vector<std::string> &frames, unsigned link = 3) {
    std::string out = le32(0xA1B2C3D4) + std::string("\x02\x00\x04\x00", 4) + le32(0) + le32(0) + le32(65535) + le32(link);
    for (std::size_t i = 0; i < frames.size(); ++i)
        out += le32(1000 + static_cast<unsigned>(i)) + le32(static_cast<unsigned>(i)) + le32(static_cast<unsigned>(frames[i].size())) +
               le32(static_cast<unsigned>(frames[i].size())) + frames[i];
    return out;
}

class FormatsTest : public DriverTest {};

TEST_F(FormatsTest, ACaptureIsFilteredAsTheLogItCameFrom) {
    // The sample capture holds the sample log's frames: the same filter keeps
    // the same frames, whichever the input and the output.
    const run_result from_log = run_here({SAMPLE, "log.kiss", ONE_STATION});
    const run_result from_pcap = run_here({SAMPLE_PCAP, "pcap.kiss", ONE_STATION});
    ASSERT_EQ(from_log.exit_code, 0);
    ASSERT_EQ(from_pcap.exit_code, 0);
    EXPECT_EQ(from_pcap.err.substr(from_pcap.err.find('\n') + 1), SCANNING);
    const std::string kept = read_file(path("log.kiss"));
    EXPECT_EQ(kept.size(), 10586u);  // the 113 frames of examples/README.md
    EXPECT_TRUE(read_file(path("pcap.kiss")) == kept);
    // pcap out and back: the same frames again.
    ASSERT_EQ(run_here({SAMPLE_PCAP, "kept.pcap", ONE_STATION}).exit_code, 0);
    ASSERT_EQ(run_here({"kept.pcap", "again.kiss", "keep.flt"}).exit_code, 0);
    EXPECT_TRUE(read_file(path("again.kiss")) == kept);
}

TEST_F(FormatsTest, PcapOutputKeepsTheStampsOfTheInput) {
    const std::vector<std::string> frames = {ax25_ui("APRS", "N0CALL-7", {}, "one"), ax25_ui("BEACON", "W1AW", {}, "two"),
                                             ax25_ui("APRS", "W1AW", {"WIDE1-1"}, "three")};
    ASSERT_TRUE(write_file(path("in.pcap"), pcap_of(frames)));
    ASSERT_TRUE(write_file(path("no-beacons.flt"), "discard .* BEACON\nelse keep\n"));
    ASSERT_EQ(run_here({"in.pcap", "out.pcap", "no-beacons.flt"}).exit_code, 0);
    // The input less its second record: the others as they were, stamps included.
    std::string expected = pcap_of(frames);
    expected.erase(24 + 16 + frames[0].size(), 16 + frames[1].size());
    EXPECT_EQ(hex(read_file(path("out.pcap"))), hex(expected));
    // From a KISS log every stamp is 0.
    ASSERT_TRUE(write_file(path("in.kiss"), kiss_stream({frames[0]})));
    ASSERT_EQ(run_here({"in.kiss", "out.pcap", "keep.flt"}).exit_code, 0);
    const std::string out = read_file(path("out.pcap"));
    ASSERT_EQ(out.size(), 24 + 16 + frames[0].size());
    EXPECT_EQ(hex(out.substr(24, 8)), hex(std::string(8, '\0')));
}

TEST_F(FormatsTest, TsharkReadsTheFramesTheProgramKept) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed (apt-get install tshark): the program's pcap output not checked by it";
    ASSERT_EQ(run_here({SAMPLE, "kept.pcap", ONE_STATION}).exit_code, 0);
    ASSERT_EQ(run_here({SAMPLE, "kept.kiss", ONE_STATION}).exit_code, 0);
    // The lengths tshark reads, one per record, against the frames of the KISS output.
    const std::string lengths = path("lengths.txt");
    ASSERT_EQ(std::system(("tshark -r '" + path("kept.pcap") + "' -T fields -e frame.len >'" + lengths + "' 2>/dev/null").c_str()), 0);
    std::string expected;
    const std::string kiss = read_file(path("kept.kiss"));
    std::size_t frames = 0;
    for (std::size_t at = 0; at < kiss.size();) {
        const std::size_t end = kiss.find('\xC0', at + 2);
        ASSERT_NE(end, std::string::npos);
        std::size_t n = 0;
        for (std::size_t i = at + 2; i < end; ++i) n += kiss[i] == '\xDB' ? 0 : 1;  // an escape pair is one byte
        expected += std::to_string(n) + "\n";
        ++frames;
        at = end + 1;
    }
    EXPECT_EQ(frames, 113u);
    EXPECT_EQ(read_file(lengths), expected);
}

TEST_F(FormatsTest, TextOutputIsOneMonitorLinePerKeptFrame) {
    ASSERT_EQ(run_here({SAMPLE, "kept.txt", ONE_STATION}).exit_code, 0);
    const std::string text = read_file(path("kept.txt"));
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 113u);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "KG1OCD>APE,WIDE1-1::OH8YEN   :de QRP 5W WX Home QTH de PHG5130/ +060 RNG0034 Voice 145.500 Q{55\n");
    for (char c : text) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "a raw control or high byte in the text";
}

TEST_F(FormatsTest, FormatOptionOverridesTheName) {
    const std::vector<std::string> frames = {ax25_ui("APRS", "N0CALL-7", {}, "x")};
    ASSERT_TRUE(write_file(path("in.kiss"), kiss_stream(frames)));
    const struct {
        std::vector<std::string> args;
        std::string expected;  // the output file's bytes
        int status;
    } cases[] = {
        {{"--format", "text", "in.kiss", "out.kiss", "keep.flt"}, "N0CALL-7>APRS:x\n", 0},
        {{"--format", "kiss", "in.kiss", "out.txt", "keep.flt"}, kiss_stream(frames), 0},
        {{"--format", "pcap", "in.kiss", "out.dat", "keep.flt"}, pcap_of(frames).replace(24, 8, std::string(8, '\0')), 0},
        {{"in.kiss", "OUT.TXT", "keep.flt"}, "N0CALL-7>APRS:x\n", 0},  // the name's letter case does not matter
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        const run_result r = run_here(args);
        EXPECT_EQ(r.exit_code, c.status) << args[1];
        const std::string out = args[args.size() - 2];
        EXPECT_EQ(hex(read_file(path(out))), hex(c.expected)) << args[0] << " " << args[1];
    }
    for (const std::vector<std::string> &wrong : {std::vector<std::string>{"--format", "csv", "in.kiss", "out"},
                                                  std::vector<std::string>{"in.kiss", "out", "--format", "text"},
                                                  std::vector<std::string>{"--format"}}) {
        const run_result r = run_here(wrong);
        EXPECT_EQ(after_banner(r.out), USAGE) << wrong[0];
        EXPECT_EQ(r.exit_code, 1);
    }
}

TEST_F(FormatsTest, DamagedCapturesAreReportedAndTheirGoodFramesKept) {
    const std::string a = ax25_ui("APRS", "N0CALL", {}, "a"), b = ax25_ui("APRS", "W1AW", {}, "b");
    std::string cut = pcap_of({a, b});
    cut.resize(cut.size() - 3);  // the last record cut short
    std::string too_long = pcap_of({a, std::string(2122, 'L'), b});
    std::string too_short = pcap_of({a, "\r\ncmd:", b});
    const struct {
        std::string bytes;
        std::string report;
        std::string kept;
    } cases[] = {
        {cut, "Capture record at offset " + std::to_string(24 + 16 + a.size()) + " is cut short; scan ended.\n", kiss_stream({a})},
        {too_long, "Frame at offset " + std::to_string(24 + 16 + a.size()) + " is longer than 2121 bytes; frame skipped.\n",
         kiss_stream({a, b})},
        {too_short, "Frame at offset " + std::to_string(24 + 16 + a.size()) + " is too short for an AX.25 frame; frame skipped.\n",
         kiss_stream({a, b})},
        {pcap_of({a}, 1), "Capture file at offset 0 holds no AX.25 link type (3 or 202); scan ended.\n", ""},
        {pcap_of({}).substr(0, 20), "Capture file header at offset 0 is cut short; scan ended.\n", ""},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(write_file(path("in.pcap"), c.bytes));
        const run_result r = run_here({"in.pcap", "out.kiss", "keep.flt"});
        EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), SCANNING + c.report);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(hex(read_file(path("out.kiss"))), hex(c.kept)) << c.report;
    }
}

}  // namespace
}  // namespace e2e

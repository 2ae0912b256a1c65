// The traffic generator: its logs read back cleanly through the KISS reader,
// hold well-formed AX.25 headers of every kind, are reproducible, and convert
// to pcap; the sample log in examples/ is what its documented command makes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "ax25/ax25.h"
#include "kiss/kiss.h"

namespace {

using bytes = std::vector<unsigned char>;

// Owns one directory for the length of a test. When mkdtemp fails, path stays empty, so each test
// asserts that it is not empty before building file names from it; the destructor then has nothing
// to remove.
struct scratch_dir {
    std::string path;
    scratch_dir() {
        // mkdtemp overwrites the six X's in place, so the template has to be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/kissgen_test.XXXXXX";
        if (mkdtemp(name) != nullptr) path = name;
    }
    ~scratch_dir() {
        if (!path.empty()) {
            // The error_code overload keeps a failed removal from throwing out of the destructor.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// kissgen with these arguments; its exit status, or -1 if it did not exit.
int kissgen(const std::string &args, const std::string &stdout_to = "/dev/null") {
    // args goes to the shell as it is, so callers put their own single quotes around paths. 2>&1
    // must follow the redirection of standard output, or messages on standard error would not land
    // in stdout_to.
    const std::string command = std::string("'") + KISSGEN_BINARY + "' " + args + " >'" + stdout_to + "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty vector, just as an empty file does. Callers that
// compare two files therefore check that one of them is not empty, or two missing files would pass
// as equal.
bytes read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct log_contents {
    std::vector<bytes> frames;
    int skipped = 0;
    bool read_error = false;
};

// Reads a whole log through the KISS reader. A file that cannot be opened sets read_error and
// yields no frames; a damaged frame only raises skipped, and reading goes on behind it.
log_contents read_log(const std::string &path) {
    log_contents log;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        log.read_error = true;
        return log;
    }
    // One reader object serves all calls, so it has to be opened anew for each file, and read_log
    // must not run on two threads at once.
    static kiss_file_reader in;
    kiss_file_open(&in, f);
    unsigned char buffer[KISS_MAX_FRAME];
    for (;;) {
        const int count = kiss_file_next(&in, buffer);
        // This is the only way out of the loop, and it is tested first so that the end is neither
        // counted as a skipped frame nor stored as a frame.
        if (count == KISS_END) break;
        if (count < 0) ++log.skipped;
        else log.frames.emplace_back(buffer, buffer + count);
    }
    // The end of the loop alone does not tell a read error from the end of the file; ferror does,
    // and it has to be asked before fclose.
    log.read_error = std::ferror(f) != 0;
    std::fclose(f);
    return log;
}

// What a well-formed frame of the generator shows; filled by check_frame.
struct traffic_summary {
    std::set<int> kinds;
    std::set<std::string> sources, destinations, pairs;
    std::set<int> path_lengths;
    int with_ssid = 0;
    // Counts frames, not bytes: a frame with several FEND or FESC bytes adds one.
    int with_escaped_bytes = 0;
    int longest_info = 0;
};

bool callsign_ok(const char *text) {
    // Upper-case letters and digits, then an optional -1..-15.
    int n = 0;
    while (text[n] && text[n] != '-') {
        if (!((text[n] >= 'A' && text[n] <= 'Z') || (text[n] >= '0' && text[n] <= '9'))) return false;
        ++n;
    }
    // n is the length of the part before the dash. For "N0CALL-7" it is 6, and the number is read
    // from index 7.
    if (n == 0 || n > 6) return false;
    if (text[n] == '\0') return true;
    const int ssid = std::atoi(text + n + 1);
    // The range refuses "-0" and "-16"; the test for a leading '0' refuses "-07", which atoi would
    // turn into a valid 7.
    return ssid >= 1 && ssid <= 15 && text[n + 1] != '0';
}

// Checks one frame's header in detail and adds it to the summary; a message when it is malformed.
std::string check_frame(const bytes &f, traffic_summary *sum) {
    // The smallest frame is two address fields of 7 bytes and a control byte: 14 + 1 = 15.
    if (f.size() < 15) return "shorter than a header";
    // The extension bit must be clear in every address field but the last.
    int fields = 2;
    // The last byte of field number n is at 7 * n - 1, so the walk starts at index 13, the end of
    // the source field. Before it looks at a further field it makes sure that the frame holds that
    // field and a control byte behind it: 22 bytes for three fields. Ten fields are two addresses
    // and eight digipeaters.
    while (!(f[static_cast<std::size_t>(7 * fields - 1)] & 0x01)) {
        ++fields;
        if (fields > 10 || f.size() < static_cast<std::size_t>(7 * fields + 1)) return "address field never ends";
    }
    // The loop above starts at the source field and never sees this byte, so it needs a check of
    // its own.
    if (f[6] & 0x01) return "extension bit in the destination field";
    char to[CALLSIGN_TEXT_SIZE], from[CALLSIGN_TEXT_SIZE];
    int kind = -1;
    decode_frame_header(f.data(), static_cast<int>(f.size()), to, from, &kind);
    if (!callsign_ok(to) || !callsign_ok(from)) return std::string("odd callsign ") + from + ">" + to;
    for (int d = 2; d < fields; ++d) {
        char via[CALLSIGN_TEXT_SIZE];
        if (!callsign_ok(decode_callsign(f.data() + 7 * d, via))) return std::string("odd digipeater ") + via;
    }
    const std::size_t control = static_cast<std::size_t>(7 * fields);
    int info = 0;
    if (kind == UI || kind == I) {
        if (f.size() < control + 2 || f[control + 1] != 0xF0) return "UI or I frame without PID F0";
        info = static_cast<int>(f.size() - control - 2);
    } else if (kind == FRMR) {
        if (f.size() != control + 4) return "FRMR without its three bytes";
    } else if (kind == UNK) {
        return "unknown control byte";
    } else if (f.size() != control + 1) {
        // The kinds left over carry neither PID nor information, so the control byte has to be the
        // last one.
        return std::string(frame_kind_name(kind)) + " frame with trailing bytes";
    }
    if (info > 256) return "information field longer than 256 bytes";
    // The summary is touched only after all checks have passed; a malformed frame leaves it as it
    // was.
    sum->kinds.insert(kind);
    sum->sources.insert(from);
    sum->destinations.insert(to);
    sum->pairs.insert(std::string(from) + ">" + to);
    sum->path_lengths.insert(fields - 2);
    if (std::string(from).find('-') != std::string::npos) ++sum->with_ssid;
    for (unsigned char b : f) {
        if (b == KISS_FEND || b == KISS_FESC) {
            ++sum->with_escaped_bytes;
            break;
        }
    }
    if (info > sum->longest_info) sum->longest_info = info;
    return "";
}

// The seed is fixed, so the lower bounds below are checked against the same traffic on each run.
TEST(Kissgen, LogReadsBackWithWellFormedTraffic) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string log_path = dir.file("traffic.kiss");
    ASSERT_EQ(kissgen("--seed 7 --frames 5000 --stations 3000 '" + log_path + "'"), 0);
    const log_contents log = read_log(log_path);
    EXPECT_FALSE(log.read_error);
    EXPECT_EQ(log.skipped, 0);
    ASSERT_EQ(log.frames.size(), 5000u);

    traffic_summary sum;
    for (std::size_t i = 0; i < log.frames.size(); ++i) {
        const std::string problem = check_frame(log.frames[i], &sum);
        ASSERT_EQ(problem, "") << "frame " << i;
    }
    // Equality works both ways: each of these ten kinds has to occur, and no other may.
    EXPECT_EQ(sum.kinds, (std::set<int>{I, UI, RR, RNR, REJ, SABM, DISC, DM, UA, FRMR}));
    for (const char *to : {"APRS", "APDW16", "APX219", "BEACON", "ID", "CQ"}) EXPECT_EQ(sum.destinations.count(to), 1u) << to;
    EXPECT_GT(sum.sources.size(), 1000u);     // thousands of stations on the air, most heard rarely
    EXPECT_GT(sum.with_ssid, 500);
    EXPECT_GT(sum.with_escaped_bytes, 50);
    EXPECT_GT(sum.longest_info, 200);
    EXPECT_EQ(sum.path_lengths, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Kissgen, SourcesAreSkewed) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string log_path = dir.file("skew.kiss");
    ASSERT_EQ(kissgen("--frames 4000 --stations 1000 '" + log_path + "'"), 0);
    const log_contents log = read_log(log_path);
    ASSERT_EQ(log.frames.size(), 4000u);
    std::vector<int> counts;
    std::vector<std::string> order;
    for (const bytes &f : log.frames) {
        char to[CALLSIGN_TEXT_SIZE], from[CALLSIGN_TEXT_SIZE];
        int kind;
        decode_frame_header(f.data(), static_cast<int>(f.size()), to, from, &kind);
        order.push_back(from);
    }
    std::sort(order.begin(), order.end());
    // The names are sorted, so equal ones are neighbours: j runs to the end of a group and i jumps
    // there. A, A, B gives the counts 2 and 1.
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i;
        while (j < order.size() && order[j] == order[i]) ++j;
        counts.push_back(static_cast<int>(j - i));
        i = j;
    }
    // Sorting through reverse iterators puts the largest count first, where front() takes it.
    std::sort(counts.rbegin(), counts.rend());
    // The busiest station sends far more than an even share (4 frames each),
    // and many stations are heard only once or twice.
    EXPECT_GT(counts.front(), 200);
    EXPECT_GT(std::count_if(counts.begin(), counts.end(), [](int c) { return c <= 2; }), 200);
}

TEST(Kissgen, SameSeedSameBytes) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(kissgen("--seed 42 --frames 800 '" + dir.file("a.kiss") + "'"), 0);
    ASSERT_EQ(kissgen("--seed 42 --frames 800 '" + dir.file("b.kiss") + "'"), 0);
    ASSERT_EQ(kissgen("--seed 43 --frames 800 '" + dir.file("c.kiss") + "'"), 0);
    const bytes a = read_bytes(dir.file("a.kiss"));
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, read_bytes(dir.file("b.kiss")));
    EXPECT_NE(a, read_bytes(dir.file("c.kiss")));
}

TEST(Kissgen, TargetSizeInBytes) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string log_path = dir.file("sized.kiss");
    ASSERT_EQ(kissgen("--bytes 1M '" + log_path + "'"), 0);
    const std::size_t size = read_bytes(log_path).size();
    // It stops after the frame that reaches the target; no frame is longer than
    // 3 + 2 * 500 bytes on the wire.
    EXPECT_GE(size, 1u << 20);
    // Before its last frame the log holds at most 1048575 bytes; with 1003 more it reaches
    // 1049578, one below this bound.
    EXPECT_LT(size, (1u << 20) + 1003);
    const log_contents log = read_log(log_path);
    EXPECT_EQ(log.skipped, 0);
    EXPECT_GT(log.frames.size(), 3000u);
}

TEST(Kissgen, OtherPortsCommandBytes) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string log_path = dir.file("ports.kiss");
    ASSERT_EQ(kissgen("--frames 2000 --ports 4 '" + log_path + "'"), 0);
    const bytes raw = read_bytes(log_path);
    ASSERT_GT(raw.size(), 2u);
    // Frames are written back to back (C0 cmd ... C0 C0 cmd ...): the byte behind
    // the first FEND and behind every FEND pair is a command byte.
    std::set<int> commands = {raw[1]};
    // FEND bytes inside a frame are escaped on the wire, so two in a row can only be the end of
    // one frame and the start of the next. The bound leaves room for raw[i + 2].
    for (std::size_t i = 0; i + 2 < raw.size(); ++i) {
        if (raw[i] == KISS_FEND && raw[i + 1] == KISS_FEND) commands.insert(raw[i + 2]);
    }
    // The port is in the upper four bits of the command byte: ports 0 to 3 give 00, 10, 20 and 30.
    EXPECT_EQ(commands, (std::set<int>{0x00, 0x10, 0x20, 0x30}));
    const log_contents log = read_log(log_path);
    EXPECT_EQ(log.skipped, 0);
    EXPECT_EQ(log.frames.size(), 2000u);
}

// Little-endian: D4 C3 B2 A1 gives A1B2C3D4. The casts come before the shifts because a byte of 80
// or more shifted by 24 would not fit an int. The caller makes sure that four bytes are there.
std::uint32_t le32(const bytes &b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(Kissgen, PcapHoldsTheFramesWithoutKissFraming) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string log_path = dir.file("p.kiss"), pcap_path = dir.file("p.pcap");
    ASSERT_EQ(kissgen("--frames 1500 --ports 3 '" + log_path + "'"), 0);
    ASSERT_EQ(kissgen("--pcap '" + log_path + "' '" + pcap_path + "'"), 0);
    const log_contents log = read_log(log_path);
    const bytes pcap = read_bytes(pcap_path);
    ASSERT_GE(pcap.size(), 24u);
    EXPECT_EQ(le32(pcap, 0), 0xA1B2C3D4u);
    EXPECT_EQ(pcap[4] | pcap[5] << 8, 2);
    EXPECT_EQ(pcap[6] | pcap[7] << 8, 4);
    EXPECT_EQ(le32(pcap, 20), 3u);  // LINKTYPE_AX25
    // Records start behind the 24-byte file header. Each has a 16-byte header of seconds,
    // microseconds, stored length and original length, then the frame itself.
    std::size_t at = 24, records = 0;
    std::uint64_t last_stamp = 0;
    while (at + 16 <= pcap.size()) {
        const std::uint32_t length = le32(pcap, at + 8);
        // Equal lengths mean that the frame was stored uncut.
        ASSERT_EQ(le32(pcap, at + 12), length);
        // These have to be ASSERTs: the comparison below indexes log.frames and slices pcap with
        // these values.
        ASSERT_LT(records, log.frames.size());
        ASSERT_LE(at + 16 + length, pcap.size());
        EXPECT_EQ(bytes(pcap.begin() + static_cast<long>(at + 16), pcap.begin() + static_cast<long>(at + 16 + length)),
                  log.frames[records])
            << "record " << records;
        const std::uint64_t stamp = static_cast<std::uint64_t>(le32(pcap, at)) * 1000000 + le32(pcap, at + 4);
        // Stamps must rise strictly, and the first one must be above zero.
        EXPECT_GT(stamp, last_stamp);
        last_stamp = stamp;
        at += 16 + length;
        ++records;
    }
    // The loop also stops when fewer than 16 bytes are left; this catches such a remainder.
    EXPECT_EQ(at, pcap.size());
    EXPECT_EQ(records, log.frames.size());
}

TEST(Kissgen, PcapSkipsDamagedFrames) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string log_path = dir.file("bad.kiss"), pcap_path = dir.file("bad.pcap"), messages = dir.file("err");
    {
        // A bad escape, a frame of 15 bytes, chatter of 2 bytes behind the command byte 0D.
        std::ofstream out(log_path, std::ios::binary);
        // The first part needs its length of 7, since the zero bytes in it would end a C string.
        // The DB of the bad escape is at offset 3, the good frame's data at 7 to 21, and the
        // command byte 0D at 24: the two offsets in the messages below.
        const std::string damaged = std::string("\xC0\x00\x41\xDB\x41\xC0\x00", 7) + std::string(15, '\x42') + "\xC0\xC0\x0D\x0A\x63\xC0";
        out.write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
    }
    // Damaged frames are reported but do not make the conversion fail.
    ASSERT_EQ(kissgen("--pcap '" + log_path + "' '" + pcap_path + "'", messages), 0);
    const bytes err = read_bytes(messages);
    EXPECT_EQ(std::string(err.begin(), err.end()),
              "Bad escape at offset 3; frame skipped.\nFrame at offset 24 is too short for an AX.25 frame; frame skipped.\n");
    const bytes pcap = read_bytes(pcap_path);
    // File header, one record header and the 15-byte frame: 55 bytes, so neither damaged frame
    // left a record.
    ASSERT_EQ(pcap.size(), 24u + 16u + 15u);
    EXPECT_EQ(pcap.back(), 0x42);
}

TEST(Kissgen, RefusesBadArguments) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    EXPECT_NE(kissgen(""), 0);
    EXPECT_NE(kissgen("--frames 12X '" + dir.file("x.kiss") + "'"), 0);
    EXPECT_NE(kissgen("--ports 13 '" + dir.file("x.kiss") + "'"), 0);   // port 12 would make C0 a command byte
    EXPECT_NE(kissgen("--stations 1 '" + dir.file("x.kiss") + "'"), 0);
    // Refused arguments must not leave an output file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.kiss")));
    // Writes to /dev/full fail as on a full disk.
    EXPECT_NE(kissgen("--frames 10 /dev/full"), 0);                       // a failed write is an error
}

TEST(Kissgen, SampleLogIsReproducible) {
    // examples/README.md gives this command for examples/sample.kiss.
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string sample = std::string(CALLSIFT_SOURCE_DIR) + "/examples/sample.kiss";
    ASSERT_EQ(kissgen("--seed 1991 --frames 400 --stations 50 '" + dir.file("sample.kiss") + "'"), 0);
    const bytes made = read_bytes(dir.file("sample.kiss"));
    ASSERT_FALSE(made.empty());
    // EXPECT_TRUE on the comparison keeps a failure to this one message instead of a dump of both
    // files.
    EXPECT_TRUE(made == read_bytes(sample)) << "examples/sample.kiss differs from the generator's output; regenerate it";
    const log_contents log = read_log(sample);
    EXPECT_EQ(log.frames.size(), 400u);
    EXPECT_EQ(log.skipped, 0);
}

}  // namespace

TEST(Kissgen, PathsLogIsReproducible) {
    // examples/README.md gives this command for examples/paths.kiss: two ports and third-party frames.
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string paths = std::string(CALLSIFT_SOURCE_DIR) + "/examples/paths.kiss";
    ASSERT_EQ(kissgen("--seed 19 --frames 600 --stations 40 --ports 2 --third-party 100 '" + dir.file("paths.kiss") + "'"), 0);
    const bytes made = read_bytes(dir.file("paths.kiss"));
    ASSERT_FALSE(made.empty());
    EXPECT_TRUE(made == read_bytes(paths)) << "examples/paths.kiss differs from the generator's output; regenerate it";
    const log_contents log = read_log(paths);
    EXPECT_EQ(log.frames.size(), 600u);
    EXPECT_EQ(log.skipped, 0);
}

TEST(Kissgen, ThirdPartyFramesCarryAnInnerHeader) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string log_path = dir.file("tp.kiss");
    ASSERT_EQ(kissgen("--frames 3000 --third-party 1000 '" + log_path + "'"), 0);
    const log_contents log = read_log(log_path);
    ASSERT_EQ(log.frames.size(), 3000u);
    // Every UI frame (control 03 or 13 behind the address field) carries "}" and a header "SRC>DEST...:".
    int ui = 0, third = 0;
    for (const bytes &f : log.frames) {
        // p is the offset of the control byte. It moves on by 7 while the field before it has a
        // clear extension bit, up to 70 for ten fields.
        std::size_t p = 14;
        while (p < 70 && p <= f.size() && !(f[p - 1] & 1)) p += 7;
        // The mask EF drops the poll/final bit, so 13 becomes 03 and both forms count as UI. The
        // size check covers the control byte and the PID, which the information field starts
        // behind.
        if (p + 2 > f.size() || (f[p] & 0xEF) != 0x03) continue;
        ++ui;
        const std::string info(f.begin() + static_cast<std::ptrdiff_t>(p + 2), f.end());
        if (info.size() > 4 && info[0] == '}' && info.find('>') != std::string::npos && info.find(':') != std::string::npos)
            ++third;
    }
    // Without this bound, a log with no UI frames would pass the next check with 0 equal to 0.
    EXPECT_GT(ui, 2000);
    EXPECT_EQ(third, ui);
    EXPECT_NE(kissgen("--third-party 1001 '" + dir.file("x.kiss") + "'"), 0);
}

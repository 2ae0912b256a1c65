// Capture files on disk: KISS logs (the sample and generated ones) go to pcap
// and back to KISS byte for byte, through the generator and through the
// capture writer; examples/sample.pcap is what the generator makes of the
// sample log; and where tshark is installed, it reads what the writer wrote
// and writes a pcapng that the reader reads back.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "e2e/harness.h"
#include "kiss/kiss.h"

namespace {

using bytes = std::vector<unsigned char>;

struct frame_with_stamp {
    bytes frame;
    capture_stamp stamp;
};

// The opened flag tells a file that could not be opened from one that holds no frames, since both
// leave the lists empty. Frames and problems each keep file order, but their order relative to one
// another is not kept.
struct capture_contents {
    std::vector<frame_with_stamp> frames;
    std::vector<std::string> problems;  // "code@offset"
    bool opened = false;
};

// read_capture_file: the frames and problems of a capture file read in blocks of block_size bytes.
capture_contents read_capture_file(const std::string &path, std::size_t block_size = 65536) {
    capture_contents c;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return c;
    c.opened = true;
    capture_reader *r = new capture_reader;
    capture_reader_init(r);
    std::vector<unsigned char> block(block_size);
    unsigned char frame[CAPTURE_MAX_FRAME];
    for (;;) {
        // Made anew on each turn, so a frame can't show the time of the one before it.
        capture_stamp stamp{};
        const int n = capture_reader_next(r, frame, &stamp);
        if (n == CAPTURE_END) break;
        if (n == CAPTURE_NEED_MORE) {
            const std::size_t got = std::fread(block.data(), 1, block.size(), f);
            // A short read marks the last block. When the length is an exact multiple of the
            // block, one more feed of 0 bytes carries the mark: 34 bytes in blocks of 17 are fed
            // as 17, 17 and 0.
            capture_reader_feed(r, block.data(), got, got < block.size());
        } else if (n > 0) {
            c.frames.push_back({bytes(frame, frame + n), stamp});
        } else {
            // A problem doesn't end the loop; reading goes on until CAPTURE_END, so frames after a
            // damaged place are still collected.
            c.problems.push_back(std::to_string(n) + "@" + std::to_string(capture_reader_problem_offset(r)));
        }
    }
    delete r;
    std::fclose(f);
    return c;
}

// kiss_frames: the frames of a KISS log, through the KISS reader.
std::vector<bytes> kiss_frames(const std::string &path) {
    std::vector<bytes> frames;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return frames;
    // Static, so one reader serves every call, and kiss_file_open has to set it up for each file.
    // Two calls must not overlap.
    static kiss_file_reader in;
    kiss_file_open(&in, f);
    unsigned char buffer[KISS_MAX_FRAME];
    for (;;) {
        const int n = kiss_file_next(&in, buffer);
        if (n == KISS_END) break;
        // Results that are neither a frame nor the end are passed over without a trace, unlike in
        // read_capture_file.
        if (n > 0) frames.emplace_back(buffer, buffer + n);
    }
    std::fclose(f);
    return frames;
}

// Drops the stamps, because a KISS log has none to compare with.
std::vector<bytes> frames_of(const capture_contents &c) {
    std::vector<bytes> frames;
    for (const auto &f : c.frames) frames.push_back(f.frame);
    return frames;
}

// write_kiss: the frames as the filter writes a KISS log.
std::string write_kiss(const std::vector<bytes> &frames, const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return "";
    for (const bytes &b : frames) write_kiss_frame(b.data(), static_cast<int>(b.size()), f);
    // Closed before the file is read back, as stdio may still hold the last bytes in its buffer.
    std::fclose(f);
    return e2e::read_file(path);
}

// write_pcap: the frames through the capture writer, stamped a second and 1 µs apart.
bool write_pcap(const std::vector<bytes> &frames, const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    unsigned char header[CAPTURE_PCAP_HEADER_BYTES];
    capture_pcap_header(header);
    std::fwrite(header, 1, sizeof header, f);
    unsigned char record[CAPTURE_PCAP_RECORD_MAX];
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Both parts of the stamp grow with the index, so a lost, repeated or swapped frame shows
        // in either: frame 3 gets 1704067203 s and 3 µs. The microseconds stay in range for up to
        // a million frames.
        const capture_stamp stamp = {1704067200 + static_cast<std::int64_t>(i), static_cast<std::uint32_t>(i), true};
        const std::size_t n = capture_pcap_record(record, frames[i].data(), frames[i].size(), stamp);
        std::fwrite(record, 1, n, f);
    }
    // fclose writes out what is still buffered, so its result counts towards success.
    return std::fclose(f) == 0;
}

// shell: runs the command; its exit status, or -1.
int shell(const std::string &command) {
    // std::system gives a wait status, not the exit code: on Linux an exit code of 2 arrives as
    // 512, and WEXITSTATUS takes the 2 out again.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Keeps the shell from splitting or expanding a path. The string must not contain a single quote
// itself.
std::string quoted(const std::string &s) { return "'" + s + "'"; }

// The arguments go to the shell as they stand, so callers quote the paths in them. Output is
// thrown away and only the exit status tells how it went.
int kissgen(const std::string &args) { return shell(quoted(KISSGEN_BINARY) + " " + args + " >/dev/null 2>&1"); }

const std::string SAMPLE = std::string(CALLSIFT_SOURCE_DIR) + "/examples/sample.kiss";
const std::string SAMPLE_PCAP = std::string(CALLSIFT_SOURCE_DIR) + "/examples/sample.pcap";

// The sample log and a generated one with binary information fields and several ports.
std::vector<std::pair<std::string, std::string>> logs(const e2e::temp_dir &dir) {
    std::vector<std::pair<std::string, std::string>> list = {{"sample", SAMPLE}};
    const std::string generated = dir.file("generated.kiss");
    // If the generator fails, the list holds the sample alone. The first test insists on two
    // entries; the others run with what there is.
    if (kissgen("--seed 77 --frames 5000 --stations 300 --ports 4 " + quoted(generated)) == 0)
        list.emplace_back("generated", generated);
    return list;
}

TEST(CaptureFiles, KissToPcapToKissThroughTheGenerator) {
    e2e::temp_dir dir;
    const auto list = logs(dir);
    ASSERT_EQ(list.size(), 2u) << "kissgen failed";
    for (const auto &log : list) {
        const std::vector<bytes> frames = kiss_frames(log.second);
        // Without a floor, two empty lists would compare equal and the test would pass on nothing.
        ASSERT_GT(frames.size(), 300u) << log.first;
        const std::string pcap = dir.file(log.first + ".pcap");
        ASSERT_EQ(kissgen("--pcap " + quoted(log.second) + " " + quoted(pcap)), 0) << log.first;
        // Small blocks cut headers and frames at awkward places: 17 bytes is less than the 24-byte
        // pcap file header, and 4093 is prime, so its cuts drift through the records.
        for (std::size_t block : {std::size_t{65536}, std::size_t{4093}, std::size_t{17}}) {
            const capture_contents back = read_capture_file(pcap, block);
            ASSERT_TRUE(back.opened);
            // problems[0] is evaluated only when the expectation fails, and then the list has an
            // entry.
            EXPECT_TRUE(back.problems.empty()) << log.first << ": " << back.problems[0];
            EXPECT_TRUE(frames_of(back) == frames) << log.first << ", blocks of " << block;
            // Stamped 100 ms apart from 2024-01-01 00:00:00 UTC.
            ASSERT_EQ(back.frames.size(), frames.size());
            for (std::size_t i = 0; i < back.frames.size(); i += 97) {
                // For frame 97 this is 1704067209700 ms, which splits into 1704067209 s and 700000
                // µs.
                const long long ms = 1704067200000LL + 100 * static_cast<long long>(i);
                EXPECT_EQ(back.frames[i].stamp.seconds, ms / 1000) << i;
                EXPECT_EQ(back.frames[i].stamp.microseconds, static_cast<std::uint32_t>(ms % 1000 * 1000)) << i;
            }
        }
        // And back to KISS: the same bytes as the filter writes the log's frames.
        EXPECT_EQ(write_kiss(frames_of(read_capture_file(pcap)), dir.file("back.kiss")),
                  write_kiss(frames, dir.file("direct.kiss")))
            << log.first;
    }
}

TEST(CaptureFiles, KissToPcapToKissThroughTheWriter) {
    e2e::temp_dir dir;
    for (const auto &log : logs(dir)) {
        const std::vector<bytes> frames = kiss_frames(log.second);
        const std::string pcap = dir.file(log.first + ".pcap");
        ASSERT_TRUE(write_pcap(frames, pcap));
        const capture_contents back = read_capture_file(pcap, 1000);
        EXPECT_TRUE(back.problems.empty()) << log.first;
        // An assertion, not an expectation: the loop below indexes back.frames by the length of
        // frames.
        ASSERT_TRUE(frames_of(back) == frames) << log.first;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(back.frames[i].stamp.seconds, 1704067200 + static_cast<std::int64_t>(i));
            ASSERT_EQ(back.frames[i].stamp.microseconds, i);
        }
    }
}

TEST(CaptureFiles, SamplePcapIsTheGeneratorsOutput) {
    // examples/README.md gives this command for examples/sample.pcap.
    e2e::temp_dir dir;
    ASSERT_EQ(kissgen("--pcap " + quoted(SAMPLE) + " " + quoted(dir.file("sample.pcap"))), 0);
    const std::string made = e2e::read_file(dir.file("sample.pcap"));
    // Rules out a match between two empty strings.
    EXPECT_FALSE(made.empty());
    EXPECT_TRUE(made == e2e::read_file(SAMPLE_PCAP)) << "examples/sample.pcap differs from kissgen --pcap of sample.kiss";
    EXPECT_TRUE(frames_of(read_capture_file(SAMPLE_PCAP)) == kiss_frames(SAMPLE));
}

// Asks the shell to look the name up without running tshark.
bool have_tshark() { return shell("command -v tshark >/dev/null 2>&1") == 0; }

TEST(CaptureFiles, TsharkReadsWhatTheWriterWrote) {
    if (!have_tshark()) GTEST_SKIP() << "tshark is not installed (apt-get install tshark): pcap output not checked by it";
    e2e::temp_dir dir;
    for (const auto &log : logs(dir)) {
        const std::vector<bytes> frames = kiss_frames(log.second);
        const std::string pcap = dir.file(log.first + ".pcap"), lengths = dir.file("lengths.txt");
        ASSERT_TRUE(write_pcap(frames, pcap));
        ASSERT_EQ(shell("tshark -r " + quoted(pcap) + " -T fields -e frame.len >" + quoted(lengths) + " 2>/dev/null"), 0)
            << log.first;
        std::string expected;
        // Frames of 40 and 52 bytes give "40\n52\n", so the count, order and length of the frames
        // are checked in one comparison.
        for (const bytes &f : frames) expected += std::to_string(f.size()) + "\n";
        EXPECT_EQ(e2e::read_file(lengths), expected) << log.first;
    }
}

TEST(CaptureFiles, PcapngWrittenByTsharkReadsBack) {
    if (!have_tshark()) GTEST_SKIP() << "tshark is not installed (apt-get install tshark): no pcapng of its own to read";
    e2e::temp_dir dir;
    for (const auto &log : logs(dir)) {
        const std::vector<bytes> frames = kiss_frames(log.second);
        const std::string pcap = dir.file(log.first + ".pcap"), pcapng = dir.file(log.first + ".pcapng");
        ASSERT_TRUE(write_pcap(frames, pcap));
        ASSERT_EQ(shell("tshark -r " + quoted(pcap) + " -w " + quoted(pcapng) + " >/dev/null 2>&1"), 0) << log.first;
        const std::string written = e2e::read_file(pcapng);
        ASSERT_GE(written.size(), CAPTURE_DETECT_BYTES);
        // Makes sure that tshark really changed the format; a pcap copy would read back just as
        // well and leave the pcapng path untried.
        EXPECT_EQ(capture_detect(reinterpret_cast<const unsigned char *>(written.data()), written.size()), INPUT_PCAPNG);
        for (std::size_t block : {std::size_t{65536}, std::size_t{333}}) {
            const capture_contents back = read_capture_file(pcapng, block);
            EXPECT_TRUE(back.problems.empty()) << log.first << ": " << back.problems[0];
            ASSERT_TRUE(frames_of(back) == frames) << log.first << ", blocks of " << block;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                // A pcapng packet holds its time as one count, not as seconds and a fraction. In
                // microsecond units frame 5 is 1704067205000005, which the reader has to split
                // into 1704067205 s and 5 µs.
                ASSERT_TRUE(back.frames[i].stamp.present);
                ASSERT_EQ(back.frames[i].stamp.seconds, 1704067200 + static_cast<std::int64_t>(i)) << i;
                ASSERT_EQ(back.frames[i].stamp.microseconds, i) << i;
            }
        }
    }
}

}  // namespace

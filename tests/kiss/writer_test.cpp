// The KISS writer: escaping (into memory and to a stream), the stream's error
// indicator, the round trip through the reader, and frames copied out as they
// stood in the input.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "kiss/hex_bytes.h"
#include "kiss/kiss.h"

namespace {

// Everything written to a stream so far.
byte_string contents(std::FILE *f) {
    std::fflush(f);
    const long size = std::ftell(f);
    byte_string out(size > 0 ? static_cast<std::size_t>(size) : 0);
    std::rewind(f);
    if (!out.empty() && std::fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
    return out;
}

std::string written(const byte_string &frame, int count) {
    std::FILE *f = std::tmpfile();
    if (f == nullptr) return "NO STREAM";
    write_kiss_frame(frame.data(), count, f);
    const std::string out = hex_text(contents(f));
    std::fclose(f);
    return out;
}

TEST(KissWriter, Escaping) {
    const struct {
        const char *frame;
        const char *expected;
    } cases[] = {
        {"C0 DB 41", "C0 00 DB DC DB DD 41 C0"},
        {"", "C0 00 C0"},
        {"00", "C0 00 00 C0"},
        {"DB DC DD", "C0 00 DB DD DC DD C0"},   // TFEND and TFESC alone are plain bytes
        {"C0 C0", "C0 00 DB DC DB DC C0"},
        {"41*500", "C0 00 41*500 C0"},
        {"DB*500", "C0 00 (DB DD)*500 C0"},
        {"C0*1200", "C0 00 (DB DC)*1200 C0"},   // longer than any frame the reader takes
        {"41*999 DB 42", "C0 00 41*999 DB DD 42 C0"},
    };
    for (const auto &c : cases) {
        const byte_string frame = hex_bytes(c.frame);
        EXPECT_EQ(written(frame, static_cast<int>(frame.size())), hex_text(hex_bytes(c.expected))) << c.frame;
        // Into memory: the same bytes, within the room promised, nothing written past them.
        byte_string out(kiss_escaped_max(frame.size()) + 16, 0xA5);
        const std::size_t n = kiss_escape_frame(out.data(), frame.data(), frame.size(), 0x00);
        EXPECT_LE(n, kiss_escaped_max(frame.size())) << c.frame;
        EXPECT_EQ(hex_text(out.data(), n), hex_text(hex_bytes(c.expected))) << c.frame;
        for (std::size_t i = n; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << c.frame << " byte " << i;
    }
}

TEST(KissWriter, CountOfZeroOrLessWritesEmptyFrame) {
    const byte_string frame = hex_bytes("41 42");
    EXPECT_EQ(written(frame, 0), "C0 00 C0");
    EXPECT_EQ(written(frame, -7), "C0 00 C0");
}

TEST(KissWriter, CommandByte) {
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const byte_string frame = hex_bytes("41 C0");
    write_kiss_command_frame(frame.data(), 2, 0x30, f);
    write_kiss_frame(frame.data(), 1, f);
    EXPECT_EQ(hex_text(contents(f)), "C0 30 41 DB DC C0 C0 00 41 C0");
    std::fclose(f);
}

TEST(KissWriter, FailedWritesShowInErrorIndicator) {
    const byte_string frame(100, 0x41);
    // Unbuffered: the first frame fails at once.
    std::FILE *f = std::fopen("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    std::setvbuf(f, nullptr, _IONBF, 0);
    EXPECT_FALSE(std::ferror(f));
    write_kiss_frame(frame.data(), 100, f);
    EXPECT_TRUE(std::ferror(f));
    std::fclose(f);
    // Fully buffered as the program runs it: the error shows when the buffer
    // goes out, and stays set.
    f = std::fopen("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    std::setvbuf(f, nullptr, _IOFBF, 8096);
    for (int i = 0; i < 200; ++i) write_kiss_frame(frame.data(), 100, f);
    EXPECT_TRUE(std::ferror(f));
    write_kiss_frame(frame.data(), 100, f);
    EXPECT_TRUE(std::ferror(f));
    EXPECT_NE(std::fclose(f), 0);
}

// Frames of every length 1..KISS_MAX_FRAME whose bytes between them take every
// value, C0 and DB included, plus the all-escape frames; then read back in
// order by a reader that takes frames of any length (the framing alone).
std::vector<byte_string> round_trip_frames() {
    std::vector<byte_string> frames;
    for (int n = 1; n <= KISS_MAX_FRAME; ++n) {
        byte_string frame(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) frame[static_cast<std::size_t>(i)] = static_cast<unsigned char>(n * 7 + i * 13);
        frames.push_back(frame);
    }
    byte_string every(256);
    for (int i = 0; i < 256; ++i) every[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
    frames.push_back(every);
    frames.push_back(byte_string(KISS_MAX_FRAME, KISS_FEND));
    frames.push_back(byte_string(KISS_MAX_FRAME, KISS_FESC));
    frames.push_back(byte_string(1, KISS_FEND));
    frames.push_back(byte_string(1, KISS_FESC));
    return frames;
}

TEST(KissRoundTrip, EveryLengthAndByteValue) {
    const std::vector<byte_string> frames = round_trip_frames();
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    for (const byte_string &frame : frames) write_kiss_frame(frame.data(), static_cast<int>(frame.size()), f);
    std::fflush(f);
    ASSERT_GT(std::ftell(f), 1L * static_cast<long>(KISS_FILE_BLOCK));  // the read-back crosses a block edge
    std::rewind(f);
    static kiss_file_reader in;
    kiss_file_open(&in, f);
    in.reader.min_frame = 1;
    unsigned char buffer[KISS_MAX_FRAME];
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const int count = kiss_file_next(&in, buffer);
        ASSERT_EQ(count, static_cast<int>(frames[i].size())) << "frame " << i;
        ASSERT_EQ(hex_text(buffer, frames[i].size()), hex_text(frames[i])) << "frame " << i;
    }
    EXPECT_EQ(kiss_file_next(&in, buffer), KISS_END);
    EXPECT_FALSE(std::ferror(f));
    std::fclose(f);
}

TEST(KissRoundTrip, SingleFramesOfEveryLength) {
    unsigned char buffer[KISS_MAX_FRAME];
    for (const byte_string &frame : round_trip_frames()) {
        std::FILE *f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        write_kiss_frame(frame.data(), static_cast<int>(frame.size()), f);
        std::rewind(f);
        static kiss_file_reader in;
        kiss_file_open(&in, f);
        in.reader.min_frame = 1;
        ASSERT_EQ(kiss_file_next(&in, buffer), static_cast<int>(frame.size()));
        ASSERT_EQ(hex_text(buffer, frame.size()), hex_text(frame));
        EXPECT_EQ(kiss_file_next(&in, buffer), KISS_END);
        std::fclose(f);
    }
}

// A kept frame is copied as it stood in the input when the reader says it
// stood as the writer puts it (raw), else escaped: the output must still be
// C0 <its command byte> <escaped> C0 for each frame, whatever the input's
// framing (shared or doubled FENDs, other ports, damaged frames in between,
// frames across block edges).
byte_string escaped_frame(const unsigned char *bytes, int count, unsigned char command) {
    byte_string out = {KISS_FEND, command};
    for (int i = 0; i < count; ++i) {
        if (bytes[i] == KISS_FEND || bytes[i] == KISS_FESC) {
            out.push_back(KISS_FESC);
            out.push_back(bytes[i] == KISS_FEND ? KISS_TFEND : KISS_TFESC);
        } else {
            out.push_back(bytes[i]);
        }
    }
    out.push_back(KISS_FEND);
    return out;
}

// pass_through: reads every frame of log, fed in blocks of block bytes, and puts each out as the scan does; what was put out, and what it should be.
std::pair<byte_string, byte_string> pass_through(const byte_string &log, std::size_t block) {
    kiss_reader r;
    kiss_reader_init(&r);
    r.min_frame = 1;  // the framing alone
    byte_string got, expected;
    unsigned char buffer[KISS_MAX_FRAME];
    std::size_t fed = 0;
    for (;;) {
        const int n = kiss_reader_next(&r, buffer);
        if (n == KISS_END) break;
        if (n == KISS_NEED_MORE) {
            if (fed == log.size()) {
                kiss_reader_end(&r, KISS_AT_END);
                continue;
            }
            const std::size_t take = log.size() - fed < block ? log.size() - fed : block;
            kiss_reader_feed(&r, log.data() + fed, take);
            fed += take;
            continue;
        }
        if (n < 0) continue;
        if (r.raw != nullptr) {
            got.insert(got.end(), r.raw, r.raw + r.raw_len);
        } else {
            unsigned char out[KISS_FRAME_OUT_MAX];
            const std::size_t len = kiss_escape_frame(out, buffer, static_cast<std::size_t>(n), r.command);
            got.insert(got.end(), out, out + len);
        }
        const byte_string framed = escaped_frame(buffer, n, r.command);
        expected.insert(expected.end(), framed.begin(), framed.end());
    }
    return {got, expected};
}

TEST(KissPassThrough, OutputIsTheWritersFramingWhateverTheInputs) {
    const struct {
        const char *log;
        const char *expected;
    } cases[] = {
        {"C0 00 41 C0 00 42 C0", "C0 00 41 C0 C0 00 42 C0"},               // one FEND between frames
        {"C0 C0 C0 00 41 C0 C0 C0 00 42 C0", "C0 00 41 C0 C0 00 42 C0"},   // several
        {"C0 10 41 C0 C0 20 42 C0", "C0 10 41 C0 C0 20 42 C0"},            // other ports, kept
        {"C0 10 41 C0 C0 DB 42 C0", "C0 10 41 C0"},                        // DB is no data frame's command byte
        {"C0 C0 F0 41 C0 C0 C0 70 42 C0", "C0 F0 41 C0 C0 70 42 C0"},      // behind doubled FENDs
        {"C0 00 41 DB 41 C0 00 42 C0", "C0 00 42 C0"},                     // behind a bad escape
        {"C0 00 DB DC DB DD 41 C0", "C0 00 DB DC DB DD 41 C0"},
        {"41 42 C0 00 43 C0", "C0 00 43 C0"},                               // bytes before the first FEND
        {"C0 00 41*2122 C0 00 44 C0", "C0 00 44 C0"},                       // behind a frame too long
        {"C0 00 45", "C0 00 45 C0"},                                        // no closing FEND
    };
    // Each log alone, where the reader nears the end of its block at once, and
    // with frames behind it that leave it room for any frame.
    const std::string room = " C0 00 50*400 C0 C0 00 51*400 C0 C0 00 52*400 C0";
    for (const auto &c : cases) {
        for (bool padded : {false, true}) {
            if (padded && std::string(c.log).substr(std::string(c.log).size() - 2) != "C0") continue;  // ends inside a frame
            const byte_string log = hex_bytes(c.log + (padded ? room : ""));
            const byte_string expected = hex_bytes(c.expected + (padded ? room : ""));
            for (std::size_t block : {log.size(), std::size_t(1), std::size_t(5)}) {
                const auto result = pass_through(log, block);
                EXPECT_EQ(hex_text(result.first), hex_text(expected)) << c.log << (padded ? ", padded" : "") << ", blocks of " << block;
            }
        }
    }
}

TEST(KissPassThrough, LongMixedLogAcrossBlockEdges) {
    // Some 400 KB of frames in every framing above, a frame in 50 damaged.
    byte_string log;
    unsigned seed = 12345;
    const auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFFu;
    };
    for (int i = 0; i < 4000; ++i) {
        const unsigned fends = next() % 4 == 0 ? 1 + next() % 3 : 1;
        if (i == 0 || log.back() != KISS_FEND || fends > 1)
            for (unsigned k = 0; k < fends; ++k) log.push_back(KISS_FEND);
        log.push_back(next() % 5 == 0 ? static_cast<unsigned char>(0x10 * (next() % 12)) : 0x00);
        const unsigned n = 1 + next() % 300;
        for (unsigned k = 0; k < n; ++k) {
            const unsigned char c = static_cast<unsigned char>(next() % 8 == 0 ? (next() % 2 ? KISS_FEND : KISS_FESC) : next());
            if (c == KISS_FEND || c == KISS_FESC) {
                log.push_back(KISS_FESC);
                log.push_back(c == KISS_FEND ? KISS_TFEND : KISS_TFESC);
            } else {
                log.push_back(c);
            }
        }
        if (next() % 50 == 0) {
            log.push_back(KISS_FESC);
            log.push_back(0x00);
        }
        log.push_back(KISS_FEND);
    }
    ASSERT_GT(log.size(), 5u * KISS_FILE_BLOCK);
    for (std::size_t block : {KISS_FILE_BLOCK, std::size_t(4093)}) {
        const auto result = pass_through(log, block);
        EXPECT_GT(result.second.size(), 4u * KISS_FILE_BLOCK);
        EXPECT_TRUE(result.first == result.second) << "blocks of " << block;
    }
}

}  // namespace

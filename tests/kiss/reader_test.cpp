// read_kiss_frame over byte strings: framing, escapes, damaged and oversized
// frames, block edges, read errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/types.h>

#include "kiss/hex_bytes.h"
#include "kiss/kiss.h"

namespace {

constexpr int GUARD = 64;            // bytes behind the frame area that must stay untouched
constexpr unsigned char GUARD_BYTE = 0xA5;

// A stream holding exactly these bytes, positioned at their start.
std::FILE *stream_of(const byte_string &bytes) {
    std::FILE *f = std::tmpfile();
    if (f == nullptr) return nullptr;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

// Renders one result: the frame's bytes, or the skip with its offset.
std::string describe(int result, const unsigned char *buffer) {
    if (result == KISS_BAD_ESCAPE) return "BAD_ESCAPE@" + std::to_string(kiss_skip_offset());
    if (result == KISS_TOO_LONG) return "TOO_LONG@" + std::to_string(kiss_skip_offset());
    if (result > 0 && result <= KISS_MAX_FRAME) return hex_text(buffer, static_cast<std::size_t>(result));
    return "BAD RESULT " + std::to_string(result);
}

// Reads the stream to its end: the results joined by " / ", then checks that
// the reader stays at its end and never touched the bytes past the frame area.
std::string read_all(std::FILE *f) {
    unsigned char buffer[KISS_MAX_FRAME + GUARD];
    std::string out;
    for (int calls = 0; calls < 100000; ++calls) {
        std::memset(buffer + KISS_MAX_FRAME, GUARD_BYTE, GUARD);
        const int result = read_kiss_frame(buffer, f);
        for (int i = KISS_MAX_FRAME; i < KISS_MAX_FRAME + GUARD; ++i) {
            if (buffer[i] != GUARD_BYTE) return out + " / STORED PAST THE FRAME AREA";
        }
        if (result == KISS_END) {
            if (read_kiss_frame(buffer, f) != KISS_END || read_kiss_frame(buffer, f) != KISS_END) {
                return out + " / NOT STAYING AT END";
            }
            return out;
        }
        if (!out.empty()) out += " / ";
        out += describe(result, buffer);
    }
    return out + " / NEVER ENDS";
}

std::string read_all(const byte_string &bytes) {
    kiss_reader_reset();
    std::FILE *f = stream_of(bytes);
    if (f == nullptr) return "NO STREAM";
    std::string out = read_all(f);
    if (std::ferror(f)) out += " / READ ERROR";
    std::fclose(f);
    return out;
}

struct reader_case {
    const char *input;      // hex, see hex_bytes.h
    const char *expected;   // successive results up to the end, " / " between them
};

void check_table(const reader_case *cases, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(read_all(hex_bytes(cases[i].input)), cases[i].expected) << "input: " << cases[i].input;
    }
}

TEST(KissReader, Framing) {
    const reader_case cases[] = {
        {"C0 00 41 42 C0", "41 42"},
        {"55 66 C0 00 41 C0", "41"},                 // bytes before the first FEND are ignored
        {"DB 41 DB C0 00 41 C0", "41"},              // ... FESC among them too: no report
        {"C0 C0 C0 00 41 C0", "41"},                 // repeated opening FENDs
        {"C0 05 41 C0", "41"},                       // command byte of any value is dropped
        {"C0 DB 41 C0", "41"},                       // ... FESC as command byte too
        {"C0 DC 41 C0", "41"},
        {"C0 00 DB DC DB DD C0", "C0 DB"},
        {"C0 00 FF C0", "FF"},
        {"C0 00 41 C0 C0 00 42 C0", "41 / 42"},
        {"C0 00 41 C0 00 42 C0", "41 / 42"},         // one FEND closes 41 and opens 42
        {"C0 00 41 C0 10 42 C0 20 43 C0", "41 / 42 / 43"},
        {"C0 00 41 C0 C0 C0 C0 00 42 C0", "41 / 42"},
        {"C0 00 41 42", "41 42"},                    // last frame without closing FEND
        {"C0 00 41 C0 C0 00 42", "41 / 42"},
        {"C0 00 41 C0 55 C0", "41"},                 // 55 is a command byte; its frame is empty
        {"C0 00 41 C0 00", "41"},
        {"C0 00", ""},
        {"C0", ""},
        {"C0 C0 C0", ""},
        {"", ""},
        {"41 42 43 DB DC", ""},                      // no FEND at all
    };
    check_table(cases, sizeof cases / sizeof cases[0]);
}

TEST(KissReader, EmptyFramesArePassedOver) {
    const reader_case cases[] = {
        {"C0 00 C0 C0 00 42 C0", "42"},
        {"C0 00 C0 00 C0 00 42 C0", "42"},           // shared FENDs between empty frames
        {"C0 00 C0", ""},
        {"C0 00 41 C0 00 C0 00 42 C0 00 C0", "41 / 42"},
    };
    check_table(cases, sizeof cases / sizeof cases[0]);
}

TEST(KissReader, BadEscapeSkipsToNextFrame) {
    const reader_case cases[] = {
        {"C0 00 41 DB 41 C0 C0 00 42 C0", "BAD_ESCAPE@3 / 42"},
        {"C0 00 41 DB 41 C0 00 42 C0", "BAD_ESCAPE@3 / 42"},        // the closing FEND opens 42
        {"C0 00 41 DB 00 43 44 C0 00 42 C0", "BAD_ESCAPE@3 / 42"},  // rest of the bad frame passed over
        {"C0 00 41 DB 41 DB DC C0 00 42 C0", "BAD_ESCAPE@3 / 42"},  // ... escapes in it unread
        {"C0 00 41 DB C0 00 42 C0", "BAD_ESCAPE@3 / 42"},           // the FEND after FESC opens 42
        {"C0 00 41 DB C0 C0 00 42 C0", "BAD_ESCAPE@3 / 42"},
        {"C0 00 DB DB DD C0 00 42 C0", "BAD_ESCAPE@2 / 42"},        // FESC FESC: the second is no escape
        {"55 55 C0 C0 00 DB 00 C0 00 42 C0", "BAD_ESCAPE@5 / 42"},
        {"C0 00 41 DB", "BAD_ESCAPE@3"},                            // end of input right after FESC
        {"C0 00 DB", "BAD_ESCAPE@2"},
        {"C0 00 41 DB 41", "BAD_ESCAPE@3"},
        {"C0 00 41 DB 41 C0 00 DB 42 C0 00 43 C0", "BAD_ESCAPE@3 / BAD_ESCAPE@7 / 43"},
    };
    check_table(cases, sizeof cases / sizeof cases[0]);
}

TEST(KissReader, OversizedFrames) {
    const reader_case cases[] = {
        {"C0 00 41*500 C0", "41*500"},                               // exactly the room: normal
        {"C0 00 41*500", "41*500"},
        {"C0 00 41*500 C0 00 42 C0", "41*500 / 42"},
        {"C0 00 41*501 C0 C0 00 42 C0", "TOO_LONG@1 / 42"},
        {"C0 00 41*501 C0 00 42 C0", "TOO_LONG@1 / 42"},             // its closing FEND opens 42
        {"C0 00 41*501", "TOO_LONG@1"},
        {"55 66 C0 C0 07 41*1200 C0 00 42 C0", "TOO_LONG@4 / 42"},   // one report however long
        {"C0 00 (DB DC)*500 C0", "C0*500"},                          // 1000 bytes read, 500 stored
        {"C0 00 (DB DD)*501 C0 00 42 C0", "TOO_LONG@1 / 42"},
        {"C0 00 41*499 DB DC C0", "41*499 C0"},                      // escape ends exactly at the room
        {"C0 00 41*500 DB DC C0 00 42 C0", "TOO_LONG@1 / 42"},       // escape straddling the limit
        {"C0 00 41*500 DB 41 C0 00 42 C0", "BAD_ESCAPE@502 / 42"},   // a bad escape adds no byte: it comes first
        {"C0 00 41*500 DB C0 00 42 C0", "BAD_ESCAPE@502 / 42"},
        {"C0 00 41*500 DB", "BAD_ESCAPE@502"},
        {"C0 00 41*501 DB 41 C0 00 42 C0", "TOO_LONG@1 / 42"},       // too long first: no escape report
        {"C0 00 41*600 DB C0 00 42 C0", "TOO_LONG@1 / 42"},          // DB passed over unread; its FEND opens 42
        {"C0 00 41*10 DB 41 41*600 C0 00 42 C0", "BAD_ESCAPE@12 / 42"},
        {"C0 00 41*501 C0 00 DB 41 C0 00 42 C0", "TOO_LONG@1 / BAD_ESCAPE@505 / 42"},
    };
    check_table(cases, sizeof cases / sizeof cases[0]);
}

TEST(KissReader, NeverStoresPastTheRoomOfItsBuffer) {
    // A heap area of exactly the frame room, so that a stray store is caught
    // by the address sanitizer as well as by the comparison below.
    kiss_reader_reset();
    std::FILE *f = stream_of(hex_bytes("C0 00 41*499 (DB DC)*3 C0 C0 00 42*700 C0 C0 00 (DB DD)*500 C0"));
    ASSERT_NE(f, nullptr);
    unsigned char *buffer = new unsigned char[KISS_MAX_FRAME];
    EXPECT_EQ(read_kiss_frame(buffer, f), KISS_TOO_LONG);
    EXPECT_EQ(read_kiss_frame(buffer, f), KISS_TOO_LONG);
    ASSERT_EQ(read_kiss_frame(buffer, f), KISS_MAX_FRAME);
    EXPECT_EQ(hex_text(buffer, KISS_MAX_FRAME), "DB*500");
    EXPECT_EQ(read_kiss_frame(buffer, f), KISS_END);
    delete[] buffer;
    std::fclose(f);
}

// Filler that holds no FEND, so that it is passed over before the first frame.
byte_string filler(std::size_t n) { return byte_string(n, 0x55); }

byte_string operator+(byte_string a, const byte_string &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(KissReader, AcrossBlockEdges) {
    // Slide a stream of three frames over the edge of the reader's block so
    // that every one of its bytes, escapes and FENDs included, lands there.
    const byte_string frames = hex_bytes("C0 00 41 DB DC 42 C0 C0 00 43 DB 41 C0 00 44 C0");
    for (std::size_t edge : {static_cast<std::size_t>(KISS_READ_BLOCK), static_cast<std::size_t>(3) * KISS_READ_BLOCK}) {
        for (std::size_t shift = edge - frames.size(); shift <= edge; ++shift) {
            const std::string expected = "41 C0 42 / BAD_ESCAPE@" + std::to_string(shift + 10) + " / 44";
            EXPECT_EQ(read_all(filler(shift) + frames), expected) << "frames start at " << shift;
        }
    }
}

TEST(KissReader, LongFramesAcrossBlockEdges) {
    const std::size_t edge = KISS_READ_BLOCK;
    const byte_string full = hex_bytes("C0 00 41*500 C0 00 42 C0");
    const byte_string over = hex_bytes("C0 00 41*501 C0 00 42 C0");
    const byte_string escaped = hex_bytes("C0 00 41*500 DB DC C0 00 42 C0");
    for (std::size_t shift : {edge - 502, edge - 501, edge - 500, edge - 250, edge - 2, edge - 1, edge}) {
        const std::string at = std::to_string(shift + 1);
        EXPECT_EQ(read_all(filler(shift) + full), "41*500 / 42") << shift;
        EXPECT_EQ(read_all(filler(shift) + over), "TOO_LONG@" + at + " / 42") << shift;
        EXPECT_EQ(read_all(filler(shift) + escaped), "TOO_LONG@" + at + " / 42") << shift;
    }
}

TEST(KissReader, FramesRunningThroughManyBlocks) {
    // Many back-to-back frames with shared FENDs, whose offsets pass several
    // block edges at every phase; a bad escape far in shows its exact offset.
    byte_string stream;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        const byte_string frame = hex_bytes(i % 2 ? "C0 10 41*97 DB DC" : "C0 20 42*60");
        stream.insert(stream.end(), frame.begin(), frame.end());
        if (!expected.empty()) expected += " / ";
        expected += i % 2 ? "41*97 C0" : "42*60";
    }
    const std::size_t bad_at = stream.size() + 3;
    stream = stream + hex_bytes("C0 00 41 DB 41 C0 00 43 C0");
    expected += " / BAD_ESCAPE@" + std::to_string(bad_at) + " / 43";
    ASSERT_GT(stream.size(), static_cast<std::size_t>(3) * KISS_READ_BLOCK);
    EXPECT_EQ(read_all(stream), expected);
}

// A stream that hands out its bytes and then fails, as a disk might.
struct failing_source {
    byte_string bytes;
    std::size_t pos;
};

ssize_t failing_read(void *cookie, char *out, std::size_t size) {
    failing_source *source = static_cast<failing_source *>(cookie);
    if (source->pos >= source->bytes.size()) {
        errno = EIO;
        return -1;
    }
    std::size_t n = source->bytes.size() - source->pos;
    if (n > size) n = size;
    std::memcpy(out, source->bytes.data() + source->pos, n);
    source->pos += n;
    return static_cast<ssize_t>(n);
}

TEST(KissReader, ReadErrorEndsTheStream) {
    const struct {
        const char *input;
        const char *expected;
    } cases[] = {
        {"", ""},
        {"C0 00 41 C0 C0 00 42 C0", "41 / 42"},
        {"C0 00 41 C0 C0 00 42", "41"},    // the frame cut short by the error is not a frame
        {"C0 00 41 C0 00 42 DB", "41"},    // nor an escape cut short
        {"C0 00 41*600", "TOO_LONG@1"},    // met before the error
    };
    for (const auto &c : cases) {
        failing_source source{hex_bytes(c.input), 0};
        cookie_io_functions_t io = {failing_read, nullptr, nullptr, nullptr};
        std::FILE *f = fopencookie(&source, "rb", io);
        ASSERT_NE(f, nullptr);
        kiss_reader_reset();
        EXPECT_EQ(read_all(f), c.expected) << c.input;
        EXPECT_TRUE(std::ferror(f)) << c.input;
        std::fclose(f);
    }
}

TEST(KissReader, DirectoryAsInputEndsAtOnce) {
    std::FILE *f = std::fopen("/", "rb");
    ASSERT_NE(f, nullptr);
    kiss_reader_reset();
    EXPECT_EQ(read_all(f), "");
    EXPECT_TRUE(std::ferror(f));
    std::fclose(f);
}

TEST(KissReader, NewStreamStartsOver) {
    kiss_reader_reset();
    std::FILE *a = stream_of(hex_bytes("C0 00 41 C0 C0 00 42 C0"));
    std::FILE *b = stream_of(hex_bytes("C0 00 DB 41 C0 00 43 C0"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    unsigned char buffer[KISS_MAX_FRAME];
    ASSERT_EQ(read_kiss_frame(buffer, a), 1);
    EXPECT_EQ(buffer[0], 0x41);
    // b is read from its own start: offsets count from 0 again, and nothing of
    // a's block comes through.
    ASSERT_EQ(read_kiss_frame(buffer, b), KISS_BAD_ESCAPE);
    EXPECT_EQ(kiss_skip_offset(), 2);
    ASSERT_EQ(read_kiss_frame(buffer, b), 1);
    EXPECT_EQ(buffer[0], 0x43);
    EXPECT_EQ(read_kiss_frame(buffer, b), KISS_END);
    // After a reset the same stream, rewound, reads from the start again.
    std::rewind(a);
    kiss_reader_reset();
    ASSERT_EQ(read_kiss_frame(buffer, a), 1);
    EXPECT_EQ(buffer[0], 0x41);
    std::fclose(a);
    std::fclose(b);
}

}  // namespace

// The KISS reader over byte strings: framing, escapes, damaged and oversized
// frames, frames too short for AX.25 and frames that are no data frames, any
// cut of the stream into blocks, read errors, a reader taking up behind any
// FEND.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <vector>

#include "kiss/hex_bytes.h"
#include "kiss/kiss.h"

namespace {

constexpr int GUARD = 64;            // bytes behind the frame area that must stay untouched
constexpr unsigned char GUARD_BYTE = 0xA5;

// Most tables look at the framing alone: a reader that takes frames of any
// length from 1 byte up to 500 bytes, the limit they are written for. The
// AX.25 tables take the reader as the program has it (15 to 2121 bytes).
constexpr int TABLE_LIMIT = 500;
void framing_reader(kiss_reader *r) {
    kiss_reader_init(r);
    r->min_frame = 1;
    kiss_reader_limit(r, TABLE_LIMIT);
}
void ax25_reader(kiss_reader *r) { kiss_reader_init(r); }
using reader_setup = void (*)(kiss_reader *);

// Renders one result: the frame's bytes, or the skip with its offset.
std::string describe(int result, const unsigned char *buffer, const kiss_reader &r) {
    if (result == KISS_BAD_ESCAPE) return "BAD_ESCAPE@" + std::to_string(r.skip_offset);
    if (result == KISS_TOO_LONG) return "TOO_LONG@" + std::to_string(r.skip_offset);
    if (result == KISS_TOO_SHORT) return "TOO_SHORT@" + std::to_string(r.skip_offset);
    if (result == KISS_NOT_DATA) return "NOT_DATA@" + std::to_string(r.skip_offset);
    if (result > 0 && result <= r.max_frame) return hex_text(buffer, static_cast<std::size_t>(result));
    return "BAD RESULT " + std::to_string(result);
}

// Feeds the bytes to a reader in blocks of block_size (the whole at once for
// 0), then ends the stream as how says: the results joined by " / ". Checks
// that the reader stays at its end, asks for a block only when it has used
// up the last, and never touches the bytes past the frame area.
std::string read_blocks(const byte_string &bytes, std::size_t block_size, int how = KISS_AT_END,
                        reader_setup setup = framing_reader) {
    kiss_reader r;
    setup(&r);
    static unsigned char buffer[KISS_LIMIT_MOST + GUARD];
    std::string out;
    std::size_t fed = 0;
    for (int calls = 0; calls < 1000000; ++calls) {
        std::memset(buffer + r.max_frame, GUARD_BYTE, GUARD);
        const int result = kiss_reader_next(&r, buffer);
        for (int i = r.max_frame; i < r.max_frame + GUARD; ++i) {
            if (buffer[i] != GUARD_BYTE) return out + " / STORED PAST THE FRAME AREA";
        }
        if (result == KISS_NEED_MORE) {
            if (r.pos != r.len) return out + " / ASKED FOR MORE BEFORE THE BLOCK WAS USED";
            if (fed == bytes.size()) {
                if (r.ended != KISS_MORE) return out + " / ASKED FOR MORE AFTER THE END";
                kiss_reader_end(&r, how);
                continue;
            }
            std::size_t n = block_size == 0 ? bytes.size() : block_size;
            if (n > bytes.size() - fed) n = bytes.size() - fed;
            kiss_reader_feed(&r, bytes.data() + fed, n);
            fed += n;
            continue;
        }
        if (result == KISS_END) {
            if (kiss_reader_next(&r, buffer) != KISS_END || kiss_reader_next(&r, buffer) != KISS_END) {
                return out + " / NOT STAYING AT END";
            }
            return out;
        }
        if (!out.empty()) out += " / ";
        out += describe(result, buffer, r);
    }
    return out + " / NEVER ENDS";
}

// read_all: the results for the whole stream; every way of cutting it into
// blocks (one byte, a few, the file reader's) must give the same.
std::string read_all(const byte_string &bytes, reader_setup setup = framing_reader) {
    const std::string whole = read_blocks(bytes, 0, KISS_AT_END, setup);
    for (std::size_t size : {1, 2, 3, 7, 500, 1003, 4096}) {
        const std::string cut = read_blocks(bytes, size, KISS_AT_END, setup);
        if (cut != whole) return whole + " / IN BLOCKS OF " + std::to_string(size) + ": " + cut;
    }
    return whole;
}

// read_file: the results of the file reader over a stdio stream.
std::string read_file(std::FILE *f) {
    static kiss_file_reader in;
    kiss_file_open(&in, f);
    framing_reader(&in.reader);
    unsigned char buffer[KISS_MAX_FRAME];
    std::string out;
    for (int calls = 0; calls < 100000; ++calls) {
        const int result = kiss_file_next(&in, buffer);
        if (result == KISS_END) return out;
        if (!out.empty()) out += " / ";
        out += describe(result, buffer, in.reader);
    }
    return out + " / NEVER ENDS";
}

struct reader_case {
    const char *input;      // hex, see hex_bytes.h
    const char *expected;   // successive results up to the end, " / " between them
};

void check_table(const reader_case *cases, std::size_t n, reader_setup setup = framing_reader) {
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(read_all(hex_bytes(cases[i].input), setup), cases[i].expected) << "input: " << cases[i].input;
    }
}

// repeat_hex: the hex of one byte, n times.
std::string repeat_hex(const std::string &byte, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += byte + " ";
    return s;
}

// event: one result of a reader and the stream offset it stood at after it.
struct event {
    std::string text;
    long long at;
};

// events_of: every result of a reader over bytes fed whole (the stream standing at base), up to the end.
std::vector<event> events_of(kiss_reader *r, const byte_string &bytes, std::size_t from) {
    std::vector<event> events;
    unsigned char buffer[KISS_MAX_FRAME];
    kiss_reader_feed(r, bytes.data() + from, bytes.size() - from);
    kiss_reader_end(r, KISS_AT_END);
    for (int n; (n = kiss_reader_next(r, buffer)) != KISS_END;) events.push_back({describe(n, buffer, *r), kiss_reader_position(r)});
    return events;
}

TEST(KissReader, ResumedBehindAnyFendGoesOnAsTheReaderThatReadUpToIt) {
    // Behind every FEND of these streams (between frames, in FEND runs, after
    // FESC, after a frame too long, among bytes passed over) a resumed reader
    // gives exactly the results, with the same offsets, that the reader from
    // the stream's start gives after it took that FEND.
    const char *streams[] = {
        "55 C0 00 41 C0 00 42 DB DC C0 C0 C0 10 43 C0",
        "C0 00 41 DB C0 00 42 C0 00 43 DB 41 44 C0 00 45 C0",
        "C0 00 41 DB",
        "DB C0 DB DD C0 C0 00 41 42",
    };
    std::vector<byte_string> all;
    for (const char *h : streams) all.push_back(hex_bytes(h));
    // A frame too long, then one just too long through its escape.
    all.push_back(hex_bytes("C0 00 " + repeat_hex("41", 600) + "C0 00 42 C0 00 " + repeat_hex("43", 499) + "DB DC C0 00 44 C0"));
    // Frames too short for AX.25 and frames that are no data frames, for the program's reader.
    all.push_back(hex_bytes("C0 0D 0A 63 6D 64 3A C0 00 41*15 C0 01 32 C0 06 43*20 C0 C0 00 44*14 C0 10 45*15 C0 00 46*3"));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const byte_string &bytes = all[i];
        const reader_setup setup = i + 1 < all.size() ? framing_reader : ax25_reader;
        kiss_reader whole;
        setup(&whole);
        const std::vector<event> from_start = events_of(&whole, bytes, 0);
        for (std::size_t p = 0; p < bytes.size(); ++p) {
            if (bytes[p] != KISS_FEND) continue;
            SCOPED_TRACE(hex_text(bytes.data(), bytes.size()) + " behind the FEND at " + std::to_string(p));
            std::vector<event> expected;
            for (const event &e : from_start)
                if (e.at > static_cast<long long>(p) + 1) expected.push_back(e);
            kiss_reader resumed;
            kiss_reader_resume(&resumed, static_cast<long long>(p) + 1, KISS_OPENED);
            resumed.min_frame = whole.min_frame;
            kiss_reader_limit(&resumed, whole.max_frame);
            const std::vector<event> got = events_of(&resumed, bytes, p + 1);
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].text, expected[i].text);
                EXPECT_EQ(got[i].at, expected[i].at);
            }
        }
    }
}

TEST(KissReader, Framing) {
    const reader_case cases[] = {
        {"C0 00 41 42 C0", "41 42"},
        {"55 66 C0 00 41 C0", "41"},                 // bytes before the first FEND are ignored
        {"DB 41 DB C0 00 41 C0", "41"},              // ... FESC among them too: no report
        {"C0 C0 C0 00 41 C0", "41"},                 // repeated opening FENDs
        {"C0 05 41 C0", "NOT_DATA@1"},               // only data frames (low nibble 0) are frames
        {"C0 DB 41 C0", "NOT_DATA@1"},               // ... FESC as command byte is none
        {"C0 DC 41 C0", "NOT_DATA@1"},
        {"C0 F0 41 C0", "41"},                       // a data frame of port 15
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
        {"55 66 C0 C0 07 41*1200 C0 00 42 C0", "TOO_LONG@4 / 42"},   // one report however long (too long comes first)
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

TEST(KissReader, FramesThatAreNoAX25FramesAreReported) {
    // The program's reader: a frame of 1 to 14 bytes is too short (reported
    // at its command byte once its closing FEND, which opens the next frame,
    // is seen); a longer one with a command byte other than a data frame's is
    // no data frame. Empty frames stay silent, and the first problem met in
    // reading order is the one reported.
    const std::string frame15 = "42*15";
    const reader_case cases[] = {
        {"C0 0D 0A 63 6D 64 3A C0 00 41*15 C0", "TOO_SHORT@1 / 41*15"},      // "\r\ncmd:" between frames
        {"C0 00 0D 0A 63 6D 64 3A C0 00 41*15 C0", "TOO_SHORT@1 / 41*15"},
        {"C0 00 41 C0", "TOO_SHORT@1"},
        {"C0 00 41*14 C0 00 42*15 C0", "TOO_SHORT@1 / 42*15"},
        {"C0 00 41*15 C0", "41*15"},                                         // the shortest AX.25 frame
        {"C0 00 41*13 DB DC C0", "TOO_SHORT@1"},                             // 14 bytes after the escape
        {"C0 00 41*14 DB DC C0", "41*14 C0"},
        {"C0 00 41*5", "TOO_SHORT@1"},                                       // at the end without its FEND
        {"C0 00 41*5 DB 41 C0 00 42*15 C0", "BAD_ESCAPE@7 / 42*15"},         // the bad escape is met first
        {"C0 01 32 C0 C0 02 3F C0 C0 03 0A C0 00 42*15 C0", "TOO_SHORT@1 / TOO_SHORT@5 / TOO_SHORT@9 / 42*15"},  // TXDELAY, P, slot time
        {"C0 06 43*20 C0 00 42*15 C0", "NOT_DATA@1 / 42*15"},                // set hardware: no data frame
        {"C0 0C 00 01 43*20 C0", "NOT_DATA@1"},                              // a frame behind a two-byte number
        {"C0 FF C0 00 42*15 C0", "42*15"},                                   // return, empty: silent
        {"C0 06 41*2122 C0 00 42*15 C0", "TOO_LONG@1 / 42*15"},              // too long comes first
        {"C0 10 41*15 C0 F0 42*15 C0 80 43*15 C0", "41*15 / 42*15 / 43*15"}, // data frames of any port
        {"C0 00 C0 10 C0 00 42*15 C0", "42*15"},
    };
    check_table(cases, sizeof cases / sizeof cases[0], ax25_reader);
    // Every length from 1 to 14 between two frames, in the reader's blocks of any size.
    for (int n = 1; n <= 14; ++n) {
        const std::string chatter = "C0 00 41*" + std::to_string(n) + " C0 00 " + frame15 + " C0";
        EXPECT_EQ(read_all(hex_bytes(chatter), ax25_reader), "TOO_SHORT@1 / 42*15") << n;
    }
}

TEST(KissReader, LongestFrameIsTheLimit) {
    // 2121 bytes by default, any limit from 15 to 8192 when set (a limit
    // outside is taken as the nearest end); a frame of the limit is read, one
    // byte more is too long, wherever the block edges fall.
    EXPECT_EQ(KISS_MAX_FRAME, 10 * 7 + 2 + 1 + 2048);
    const struct {
        int asked;
        int limit;
    } limits[] = {{0, KISS_MAX_FRAME}, {15, 15}, {8192, 8192}, {14, 15}, {-1, 15}, {8193, 8192}, {1000000, 8192}};
    for (const auto &l : limits) {
        kiss_reader r;
        kiss_reader_init(&r);
        if (l.asked != 0) kiss_reader_limit(&r, l.asked);
        EXPECT_EQ(r.max_frame, l.limit) << l.asked;
        EXPECT_EQ(r.min_frame, KISS_MIN_FRAME);
    }
    const reader_setup setups[] = {
        ax25_reader,
        [](kiss_reader *r) { kiss_reader_init(r), kiss_reader_limit(r, 15); },
        [](kiss_reader *r) { kiss_reader_init(r), kiss_reader_limit(r, 8192); },
    };
    const int limit_of[] = {KISS_MAX_FRAME, 15, 8192};
    for (int k = 0; k < 3; ++k) {
        const std::string at = std::to_string(limit_of[k]);
        const std::string over = std::to_string(limit_of[k] + 1);
        SCOPED_TRACE("limit " + at);
        const struct {
            std::string input, expected;
        } cases[] = {
            {"C0 00 41*" + at + " C0 00 42*15 C0", "41*" + at + " / 42*15"},
            {"C0 00 41*" + over + " C0 00 42*15 C0", "TOO_LONG@1 / 42*15"},
            {"C0 00 (DB DC)*" + at + " C0 00 42*15 C0", "C0*" + at + " / 42*15"},
            {"C0 00 (DB DD)*" + over + " C0 00 42*15 C0", "TOO_LONG@1 / 42*15"},
            {"C0 00 41*" + at, "41*" + at},
            {"C0 00 41*" + over, "TOO_LONG@1"},
        };
        for (const auto &c : cases) {
            const byte_string bytes = hex_bytes(c.input);
            EXPECT_EQ(read_all(bytes, setups[k]), c.expected) << c.input;
            // Behind filler that puts a block edge at a few places in the frame
            // (the skips, all at offset 1 above, move with it).
            for (std::size_t shift : {KISS_FILE_BLOCK - 3, KISS_FILE_BLOCK - 200, KISS_FILE_BLOCK - bytes.size() / 2}) {
                byte_string moved(shift, 0x55);
                moved.insert(moved.end(), bytes.begin(), bytes.end());
                std::string want = c.expected;
                const std::size_t a = want.find("@1");
                if (a != std::string::npos) want.replace(a, 2, "@" + std::to_string(shift + 1));
                EXPECT_EQ(read_blocks(moved, KISS_FILE_BLOCK, KISS_AT_END, setups[k]), want) << c.input << " behind " << shift;
            }
        }
    }
}

TEST(KissReader, CommandByteOfEachFrameIsKept) {
    // The command byte (its port in the high nibble) of each frame delivered,
    // on both of the reader's paths (a frame whole in its block, and one cut
    // by the block's edge).
    const byte_string bytes = hex_bytes("C0 00 41*15 C0 10 42*20 C0 C0 F0 43*15 C0 00 44*15 C0 70 (DB DC)*15 C0");
    const unsigned char commands[] = {0x00, 0x10, 0xF0, 0x00, 0x70};
    for (std::size_t block : {bytes.size(), std::size_t(1), std::size_t(7)}) {
        kiss_reader r;
        kiss_reader_init(&r);
        unsigned char buffer[KISS_MAX_FRAME];
        std::size_t fed = 0, seen = 0;
        for (int n; (n = kiss_reader_next(&r, buffer)) != KISS_END;) {
            if (n == KISS_NEED_MORE) {
                const std::size_t take = std::min(block, bytes.size() - fed);
                if (take == 0) kiss_reader_end(&r, KISS_AT_END);
                else kiss_reader_feed(&r, bytes.data() + fed, take);
                fed += take;
                continue;
            }
            ASSERT_GT(n, 0);
            ASSERT_LT(seen, sizeof commands);
            EXPECT_EQ(r.command, commands[seen]) << "frame " << seen << " in blocks of " << block;
            ++seen;
        }
        EXPECT_EQ(seen, sizeof commands);
    }
}

TEST(KissSkipText, EachSkipIsWordedAsTheProgramReportsIt) {
    const struct {
        int why;
        long long offset;
        unsigned char command;
        int limit;
        const char *text;
    } cases[] = {
        {KISS_BAD_ESCAPE, 3, 0x00, KISS_MAX_FRAME, "Bad escape at offset 3; frame skipped.\n"},
        {KISS_TOO_LONG, 1, 0x00, KISS_MAX_FRAME, "Frame at offset 1 is longer than 2121 bytes; frame skipped.\n"},
        {KISS_TOO_LONG, 77, 0x10, 300, "Frame at offset 77 is longer than 300 bytes; frame skipped.\n"},
        {KISS_TOO_SHORT, 4294967296LL, 0x0D, KISS_MAX_FRAME, "Frame at offset 4294967296 is too short for an AX.25 frame; frame skipped.\n"},
        {KISS_NOT_DATA, 9, 0x06, KISS_MAX_FRAME, "Frame at offset 9 is not a data frame (KISS command 06); frame skipped.\n"},
        {KISS_NOT_DATA, 9, 0xFC, KISS_MAX_FRAME, "Frame at offset 9 is not a data frame (KISS command FC); frame skipped.\n"},
    };
    for (const auto &c : cases) {
        char out[128];
        const int n = kiss_skip_text(out, sizeof out, c.why, c.offset, c.command, c.limit);
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), c.text);
        EXPECT_STREQ(out, c.text);
    }
}

TEST(KissReader, NeverStoresPastTheRoomOfItsBuffer) {
    // A heap area of exactly the limit, so that a stray store is caught by
    // the address sanitizer as well as by the comparisons below: frames just
    // too long through escapes and plain bytes, then one of the limit all
    // escaped, for the table limit, the program's and the highest.
    for (const int limit : {TABLE_LIMIT, KISS_MAX_FRAME, KISS_LIMIT_MOST}) {
        SCOPED_TRACE(limit);
        const std::string n = std::to_string(limit);
        const byte_string bytes = hex_bytes("C0 00 41*" + std::to_string(limit - 1) + " (DB DC)*3 C0 C0 00 42*" +
                                            std::to_string(limit + 200) + " C0 C0 00 (DB DD)*" + n + " C0");
        kiss_reader r;
        kiss_reader_init(&r);
        kiss_reader_limit(&r, limit);
        kiss_reader_feed(&r, bytes.data(), bytes.size());
        kiss_reader_end(&r, KISS_AT_END);
        unsigned char *buffer = new unsigned char[static_cast<std::size_t>(limit)];
        EXPECT_EQ(kiss_reader_next(&r, buffer), KISS_TOO_LONG);
        EXPECT_EQ(kiss_reader_next(&r, buffer), KISS_TOO_LONG);
        ASSERT_EQ(kiss_reader_next(&r, buffer), limit);
        EXPECT_EQ(hex_text(buffer, static_cast<std::size_t>(limit)), "DB*" + n);
        EXPECT_EQ(kiss_reader_next(&r, buffer), KISS_END);
        delete[] buffer;
    }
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
    for (std::size_t edge : {KISS_FILE_BLOCK, static_cast<std::size_t>(3) * KISS_FILE_BLOCK}) {
        for (std::size_t shift = edge - frames.size(); shift <= edge; ++shift) {
            const std::string expected = "41 C0 42 / BAD_ESCAPE@" + std::to_string(shift + 10) + " / 44";
            EXPECT_EQ(read_all(filler(shift) + frames), expected) << "frames start at " << shift;
        }
    }
}

TEST(KissReader, LongFramesAcrossBlockEdges) {
    const std::size_t edge = KISS_FILE_BLOCK;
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
    ASSERT_GT(stream.size(), static_cast<std::size_t>(3) * KISS_FILE_BLOCK);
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
        for (std::size_t size : {0, 1, 3}) {
            EXPECT_EQ(read_blocks(hex_bytes(c.input), size, KISS_READ_ERROR), c.expected) << c.input << " in blocks of " << size;
        }
        // The same through a stdio stream whose reads fail behind the bytes.
        failing_source source{hex_bytes(c.input), 0};
        cookie_io_functions_t io = {failing_read, nullptr, nullptr, nullptr};
        std::FILE *f = fopencookie(&source, "rb", io);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_file(f), c.expected) << c.input;
        EXPECT_TRUE(std::ferror(f)) << c.input;
        std::fclose(f);
    }
}

TEST(KissReader, DirectoryAsInputEndsAtOnce) {
    std::FILE *f = std::fopen("/", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_file(f), "");
    EXPECT_TRUE(std::ferror(f));
    std::fclose(f);
}

TEST(KissReader, ReadersKeepTheirOwnState) {
    // Two streams read in turns: each reader keeps its own frame in progress and its own offsets.
    const byte_string a = hex_bytes("C0 00 41 42 C0 C0 00 43 C0");
    const byte_string b = hex_bytes("C0 00 DB 41 C0 00 44 C0");
    kiss_reader ra, rb;
    framing_reader(&ra);
    framing_reader(&rb);
    unsigned char fa[KISS_MAX_FRAME], fb[KISS_MAX_FRAME];
    kiss_reader_feed(&ra, a.data(), 3);   // C0 00 41: the frame is in progress
    kiss_reader_feed(&rb, b.data(), b.size());
    kiss_reader_end(&rb, KISS_AT_END);
    EXPECT_EQ(kiss_reader_next(&ra, fa), KISS_NEED_MORE);
    ASSERT_EQ(kiss_reader_next(&rb, fb), KISS_BAD_ESCAPE);
    EXPECT_EQ(rb.skip_offset, 2);
    kiss_reader_feed(&ra, a.data() + 3, a.size() - 3);
    kiss_reader_end(&ra, KISS_AT_END);
    ASSERT_EQ(kiss_reader_next(&ra, fa), 2);
    EXPECT_EQ(hex_text(fa, 2), "41 42");
    ASSERT_EQ(kiss_reader_next(&rb, fb), 1);
    EXPECT_EQ(fb[0], 0x44);
    ASSERT_EQ(kiss_reader_next(&ra, fa), 1);
    EXPECT_EQ(fa[0], 0x43);
    EXPECT_EQ(kiss_reader_next(&ra, fa), KISS_END);
    EXPECT_EQ(kiss_reader_next(&rb, fb), KISS_END);
}

TEST(KissReader, RawFormOnlyForFramesAsTheWriterPutsThem) {
    // raw is set for C0 <command> <escaped> C0 lying in the block, and only then;
    // each case comes behind a first frame, as most frames of a log do.
    const struct {
        const char *input;
        const char *raw;  // the raw bytes of the first frame, or "" for none
    } cases[] = {
        {"C0 00 41 DB DC 42 C0", "C0 00 41 DB DC 42 C0"},
        {"C0 C0 00 41 C0", "C0 00 41 C0"},      // the frame's own FEND is the last of several
        {"C0 10 41 C0", "C0 10 41 C0"},         // another port: its command byte goes out with it
    };
    for (const auto &c : cases) {
        byte_string bytes = hex_bytes(std::string("C0 00 45 C0 ") + c.input);
        // Bytes behind the frame that are no part of it.
        const byte_string tail(1100, 0x55);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        kiss_reader r;
        framing_reader(&r);
        kiss_reader_feed(&r, bytes.data(), bytes.size());
        kiss_reader_end(&r, KISS_AT_END);
        unsigned char frame[KISS_MAX_FRAME];
        ASSERT_EQ(kiss_reader_next(&r, frame), 1) << c.input;
        const int n = kiss_reader_next(&r, frame);
        ASSERT_GT(n, 0) << c.input;
        EXPECT_EQ(r.raw == nullptr ? std::string() : hex_text(r.raw, r.raw_len), c.raw) << c.input;
    }
}

}  // namespace

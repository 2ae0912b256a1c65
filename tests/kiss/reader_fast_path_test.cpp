// The reader takes a frame that lies whole inside its block, with room behind
// it, by a shorter path than a frame near the block's end or the stream's end.
// The two must agree: a stretch of bytes read with plenty of frames behind it
// gives what it gives alone at the end of a stream (offsets shifted), followed
// by the frames behind it. Most pieces look at the framing alone (frames of 1
// byte on, a limit of 500 bytes); the rest at the program's reader (15 to
// 2121 bytes).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kiss/hex_bytes.h"
#include "kiss/kiss.h"

namespace {

// The reader's bounds for a piece.
struct bounds {
    int min_frame, max_frame;
};
constexpr bounds FRAMING = {1, 500};
constexpr bounds PROGRAM = {KISS_MIN_FRAME, KISS_MAX_FRAME};

// results: every result of reading bytes to their end, " / " between them;
// skip offsets are given relative to base.
std::string results(const byte_string &bytes, long long base, bounds b) {
    std::FILE *f = std::tmpfile();
    if (f == nullptr) return "NO STREAM";
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    static kiss_file_reader in;
    kiss_file_open(&in, f);
    in.reader.min_frame = b.min_frame;
    kiss_reader_limit(&in.reader, b.max_frame);
    unsigned char buffer[KISS_MAX_FRAME];
    std::string out;
    for (int calls = 0; calls < 100000; ++calls) {
        const int n = kiss_file_next(&in, buffer);
        if (n == KISS_END) break;
        if (!out.empty()) out += " / ";
        if (n == KISS_BAD_ESCAPE) out += "BAD_ESCAPE@" + std::to_string(in.reader.skip_offset - base);
        else if (n == KISS_TOO_LONG) out += "TOO_LONG@" + std::to_string(in.reader.skip_offset - base);
        else if (n == KISS_TOO_SHORT) out += "TOO_SHORT@" + std::to_string(in.reader.skip_offset - base);
        else if (n == KISS_NOT_DATA) out += "NOT_DATA@" + std::to_string(in.reader.skip_offset - base);
        else if (n > 0) out += hex_text(buffer, static_cast<std::size_t>(n)) + (in.reader.command != 0 ? " (" + hex_text(&in.reader.command, 1) + ")" : "");
        else out += "BAD RESULT " + std::to_string(n);
    }
    std::fclose(f);
    return out;
}

// good_frames: count frames of 90 to 139 bytes (no C0 or DB), their bytes and their results.
byte_string good_frames(int count, int seed, std::string *shown) {
    byte_string out;
    for (int i = 0; i < count; ++i) {
        byte_string f(static_cast<std::size_t>(90 + (seed * 7 + i * 13) % 50));
        for (std::size_t k = 0; k < f.size(); ++k) f[k] = static_cast<unsigned char>(0x20 + (seed + i + k) % 90);
        out.push_back(KISS_FEND);
        out.push_back(0x00);
        out.insert(out.end(), f.begin(), f.end());
        out.push_back(KISS_FEND);
        if (!shown->empty()) *shown += " / ";
        *shown += hex_text(f.data(), f.size());
    }
    return out;
}

// check: piece read alone, and inside a long stream, give the same results.
void check(const byte_string &piece, bounds b = FRAMING) {
    std::string before_shown, after_shown;
    const byte_string before = good_frames(3, 1, &before_shown);
    const byte_string after = good_frames(12, 2, &after_shown);
    byte_string whole = before;
    whole.insert(whole.end(), piece.begin(), piece.end());
    whole.insert(whole.end(), after.begin(), after.end());
    const std::string alone = results(piece, 0, b);
    std::string expected = before_shown;
    if (!alone.empty()) expected += " / " + alone;
    expected += " / " + after_shown;
    EXPECT_EQ(results(whole, static_cast<long long>(before.size()), b), expected) << "piece: " << hex_text(piece);
}

TEST(KissReaderFastPath, AgreesWithTheGeneralPath) {
    const char *pieces[] = {
        "C0 00 41 42 C0",
        "C0 C0 C0 05 41 C0",             // FENDs before the command byte
        "C0 DB 41 C0",                   // FESC as the command byte
        "C0 00 DB DC DB DD C0",          // both escapes
        "C0 00 DB DC C0",                // an escape alone
        "C0 00 41*499 DB DC C0",         // an escape makes it 500
        "C0 00 41*499 DB DC DB DC C0",   // and one more makes it too long
        "C0 00 41*500 C0",
        "C0 00 41*501 C0",
        "C0 00 (DB DC)*500 C0",
        "C0 00 (DB DD)*501 C0",
        "C0 00 41*15 C0", "C0 00 41*16 C0", "C0 00 41*17 C0", "C0 00 41*31 C0", "C0 00 41*32 C0", "C0 00 41*33 C0",
        "C0 00 C0",                      // an empty frame
        "C0 00 C0 C0 00 41 C0",
        "C0 00 41 DB 41 C0",             // bad escapes
        "C0 00 41 DB C0 00 42 C0",
        "C0 00 DB DB DC C0",
        "C0 00 41*300 DB 42 41*300 C0",
        "C0 00 41*600 DB 41 C0",
        "C0 00 41 42",                   // no closing FEND: the next frame's FEND closes it
        "C0 00 41 DB",                   // FESC, then the next frame's FEND
        "C0 00",                         // a command byte, then the next frame's FEND: an empty frame
        "C0 00 41*700",
        "C0 10 41 C0", "C0 F0 41 DB DC C0",  // data frames of other ports
    };
    for (const char *piece : pieces) check(hex_bytes(piece));
    const std::string most = std::to_string(KISS_MAX_FRAME), less = std::to_string(KISS_MAX_FRAME - 1);
    const std::string program[] = {
        "C0 00 41*14 C0", "C0 00 41*15 C0", "C0 00 41*13 DB DC C0", "C0 0D 0A 63 6D 64 3A C0",
        "C0 06 41*20 C0", "C0 06 41*3 C0", "C0 20 41*15 C0",
        "C0 00 41*" + most + " C0", "C0 00 41*" + most + " 42 C0", "C0 00 41*" + less + " DB DC C0",
        "C0 00 41*" + less + " DB DC DB DD C0", "C0 00 (DB DD)*" + most + " C0", "C0 00 41*" + most,
    };
    for (const std::string &piece : program) check(hex_bytes(piece), PROGRAM);
}

TEST(KissReaderFastPath, AgreesOnRandomPieces) {
    // Pieces biased to the special bytes, each opening with a FEND (so that
    // it starts a frame whether or not a frame came before it).
    unsigned state = 12345;
    const auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    const unsigned char common[] = {KISS_FEND, KISS_FESC, KISS_TFEND, KISS_TFESC, 0x00, 0x41};
    for (int round = 0; round < 1500; ++round) {
        byte_string piece(1 + next() % 900);
        piece[0] = KISS_FEND;
        const unsigned bias = 2 + next() % 40;  // one special-ish byte in this many
        for (std::size_t i = 1; i < piece.size(); ++i)
            piece[i] = next() % bias == 0 ? common[next() % 6] : static_cast<unsigned char>(0x41 + next() % 26);
        check(piece);
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace

// Fuzz target for the KISS reader and writer: arbitrary bytes read as a log.
//
// Input: a flags byte, a distance byte, then the log.
//   flags bit 0   the log starts KISS_READ_BLOCK - d bytes into the stream
//                 (behind zero bytes, which hold no FEND), so that the
//                 reader's block boundary falls d bytes into the log, where
//                 d is the distance byte plus 256 times flags bits 2-3;
//   flags bit 1   the stream ends with a read error instead of end of file;
//   flags bit 4   the frames are also written to a held stream
//                 (kiss_writer_hold), behind filler frames that leave room
//                 for d bytes in the writer's buffer (see check_held);
//   flags bit 5   the reader and writer use the 16-byte scan even where the
//                 processor has the 32-byte one.
//
// Every run checks:
//   - the frames are read into a buffer of exactly KISS_MAX_FRAME bytes, so a
//     store past it is an overrun that AddressSanitizer reports;
//   - frames, skips and skip offsets are those of the byte-at-a-time model
//     (tests/e2e/robust_kiss_model.h), and the end stays the end;
//   - the frames, written by the writer (every second one with another command
//     byte) and read back, give the same frames, bytes and count, and no skip;
//     the written bytes are exactly C0 cmd <escaped> C0 per frame, held or not;
//   - the frames written as they are read, from the reader's buffer, give
//     exactly C0 00 <escaped> C0 per frame (held when flags bit 4 is set).
#include "kiss/kiss.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/robust_kiss_model.h"
#include "fuzz_support.h"

namespace {

using fuzz::require;

// read_all: everything the reader gives for stream, as model events; each
// frame is also written to out (when not null) straight from the reader's
// buffer, as the program does.
std::vector<kiss_model::event> read_all(std::FILE *stream, std::size_t stream_size, std::FILE *out = nullptr) {
    std::vector<kiss_model::event> events;
    unsigned char *buffer = static_cast<unsigned char *>(std::malloc(KISS_MAX_FRAME));
    require(buffer != nullptr);
    kiss_reader_reset();
    for (;;) {
        int n = read_kiss_frame(buffer, stream);
        if (n == KISS_END) break;
        if (n == KISS_BAD_ESCAPE) {
            events.push_back({kiss_model::BAD_ESCAPE, "", kiss_skip_offset()});
        } else if (n == KISS_TOO_LONG) {
            events.push_back({kiss_model::TOO_LONG, "", kiss_skip_offset()});
        } else {
            require(n >= 1 && n <= KISS_MAX_FRAME);
            events.push_back({kiss_model::FRAME, std::string(reinterpret_cast<char *>(buffer), static_cast<std::size_t>(n)), 0});
            if (out != nullptr) write_kiss_frame(buffer, n, out);
        }
        // Every result but the end takes at least one byte of the stream.
        require(events.size() <= stream_size);
    }
    require(read_kiss_frame(buffer, stream) == KISS_END);
    std::free(buffer);
    return events;
}

bool same_events(const std::vector<kiss_model::event> &a, const std::vector<kiss_model::event> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].bytes != b[i].bytes) return false;
        if (a[i].kind != kiss_model::FRAME && a[i].offset != b[i].offset) return false;
    }
    return true;
}

// command_for: the command byte the i-th frame is written with.
unsigned char command_for(std::size_t i, const std::string &frame) {
    if (i % 2 == 0) return 0x00;
    unsigned char c = static_cast<unsigned char>(frame[0]);
    return c == KISS_FEND ? 0x10 : c;
}

// write_round: writes the frames to out (every second one with another
// command byte), each from a block of exactly its size, so that a read past
// the frame is caught; returns what must have been written.
std::string write_round(const std::vector<std::string> &frames, std::FILE *out) {
    std::string expected;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string &f = frames[i];
        unsigned char *bytes = fuzz::exact_copy(f.data(), f.size());
        unsigned char command = command_for(i, f);
        if (command == 0x00)
            write_kiss_frame(bytes, static_cast<int>(f.size()), out);
        else
            write_kiss_command_frame(bytes, static_cast<int>(f.size()), command, out);
        std::free(bytes);
        std::string framed = kiss_model::escaped(f);
        framed[1] = static_cast<char>(command);
        expected += framed;
    }
    return expected;
}

void check_round_trip(const std::vector<std::string> &frames) {
    char *written = nullptr;
    std::size_t written_size = 0;
    std::FILE *out = open_memstream(&written, &written_size);
    require(out != nullptr);
    const std::string expected = write_round(frames, out);
    require(std::fclose(out) == 0);
    require(std::string(written, written_size) == expected);

    std::FILE *back = fuzz::open_bytes(written, written_size);
    std::vector<kiss_model::event> again = read_all(back, written_size);
    std::fclose(back);
    std::free(written);
    require(again.size() == frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        require(again[i].kind == kiss_model::FRAME && again[i].bytes == frames[i]);
}

// check_held: the frames written to a held stream come out as written
// unheld. Plain 500-byte frames first fill the writer's buffer up to `room`
// bytes below its size (0 to 1023), then the frames follow round after round
// until the buffer has been handed over and filled again, so that the
// hand-over falls among them wherever `room` puts it.
void check_held(const std::vector<std::string> &frames, unsigned room) {
    if (frames.empty()) return;
    // Fixed areas, kept from run to run: large blocks made anew each run
    // would cost more than the writing itself.
    constexpr std::size_t AREA = 2 * static_cast<std::size_t>(KISS_HOLD_BUFFER) + 65536;
    static char *area = static_cast<char *>(std::malloc(AREA));
    static std::string expected;
    require(area != nullptr);
    expected.clear();
    std::FILE *out = fmemopen(area, AREA, "w");
    require(out != nullptr);
    kiss_writer_hold(out);
    static const std::string filler(KISS_MAX_FRAME, 'F');
    static const std::string filler_framed = kiss_model::escaped(filler);  // no byte to escape
    const unsigned char *filler_bytes = reinterpret_cast<const unsigned char *>(filler.data());
    const std::size_t fill_to = static_cast<std::size_t>(KISS_HOLD_BUFFER) - room;
    while (expected.size() + filler_framed.size() <= fill_to) {
        write_kiss_frame(filler_bytes, KISS_MAX_FRAME, out);
        expected += filler_framed;
    }
    if (expected.size() + 4 < fill_to) {
        const std::size_t n = fill_to - expected.size() - 4;
        write_kiss_frame(filler_bytes, static_cast<int>(n), out);
        expected += filler_framed.substr(0, n + 2) + filler_framed.substr(filler_framed.size() - 1);
    }
    // The first round from blocks of exactly the frames' sizes, the later
    // ones straight from the frames (the first has checked the reads).
    const std::string round = write_round(frames, out);
    expected += round;
    while (expected.size() <= static_cast<std::size_t>(KISS_HOLD_BUFFER) + 4096) {
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const unsigned char *bytes = reinterpret_cast<const unsigned char *>(frames[i].data());
            write_kiss_command_frame(bytes, static_cast<int>(frames[i].size()), command_for(i, frames[i]), out);
        }
        expected += round;
    }
    require(kiss_writer_flush(out) == KISS_PUSHED);
    kiss_writer_hold(nullptr);
    require(std::fflush(out) == 0);
    const long written = std::ftell(out);
    require(std::fclose(out) == 0);
    require(written >= 0 && static_cast<std::size_t>(written) == expected.size());
    require(std::memcmp(area, expected.data(), expected.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    unsigned flags = size > 0 ? data[0] : 0;
    unsigned distance = (size > 1 ? data[1] : 0) | ((flags >> 2) & 3u) << 8;
    std::size_t skip = size < 2 ? size : 2;
    std::string stream;
    if (flags & 1u) stream.assign(static_cast<std::size_t>(KISS_READ_BLOCK) - distance, '\0');
    stream.append(reinterpret_cast<const char *>(data + skip), size - skip);
    const bool fail_at_end = (flags & 2u) != 0;

    kiss_wide_scan_enabled = (flags & 32u) == 0;
    // The frames pass through to out as they are read (held when flags bit 4
    // is set), which may copy them as they stood in the input.
    char *passed = nullptr;
    std::size_t passed_size = 0;
    std::FILE *out = open_memstream(&passed, &passed_size);
    require(out != nullptr);
    if (flags & 16u) kiss_writer_hold(out);
    std::FILE *input = fuzz::open_bytes(stream.data(), stream.size(), fail_at_end);
    std::vector<kiss_model::event> events = read_all(input, stream.size(), out);
    require((std::ferror(input) != 0) == fail_at_end);
    kiss_writer_hold(nullptr);
    std::fclose(input);
    require(std::fclose(out) == 0);

    require(same_events(events, kiss_model::cut(stream, fail_at_end)));
    const std::vector<std::string> frames = kiss_model::frames_of(events);
    std::string expected_passed;
    for (const std::string &f : frames) expected_passed += kiss_model::escaped(f);
    require(std::string(passed, passed_size) == expected_passed);
    std::free(passed);
    check_round_trip(frames);
    if (flags & 16u) check_held(frames, distance);
    kiss_reader_reset();  // the reader holds no stale stream for the next run
    return 0;
}

// Fuzz target for the KISS reader and writer: arbitrary bytes read as a log.
//
// Input: a flags byte, a distance byte, then the log.
//   flags bit 0   the log starts KISS_FILE_BLOCK - d bytes into the stream
//                 (behind zero bytes, which hold no FEND), so that the file
//                 reader's block boundary falls d bytes into the log, where
//                 d is the distance byte plus 256 times flags bits 2-3;
//   flags bit 1   the stream ends with a read error instead of end of file;
//   flags bit 4   the stream is also fed to a reader directly in blocks of
//                 d + 1 bytes, which must give the same.
//
// Every run checks:
//   - the frames are read into a buffer of exactly KISS_MAX_FRAME bytes, so a
//     store past it is an overrun that AddressSanitizer reports;
//   - frames (with their command bytes), skips and skip offsets are those of
//     the byte-at-a-time model
//     (tests/e2e/robust_kiss_model.h), and the end stays the end, however
//     the stream is cut into blocks;
//   - the frames, written by the writer (every second one with another data
//     command byte) and read back, give the same frames, bytes and count, and no skip;
//     the written bytes are exactly C0 cmd <escaped> C0 per frame;
//   - the frames put out as the scan puts them (copied as they stood when the
//     reader says so, else escaped) give exactly C0 <its command byte>
//     <escaped> C0 per frame.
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

// event_of: the model event for a reader's result.
kiss_model::event event_of(int n, const unsigned char *buffer, const kiss_reader &r) {
    if (n == KISS_BAD_ESCAPE) return {kiss_model::BAD_ESCAPE, "", r.skip_offset, r.command};
    if (n == KISS_TOO_LONG) return {kiss_model::TOO_LONG, "", r.skip_offset, r.command};
    if (n == KISS_TOO_SHORT) return {kiss_model::TOO_SHORT, "", r.skip_offset, r.command};
    if (n == KISS_NOT_DATA) return {kiss_model::NOT_DATA, "", r.skip_offset, r.command};
    require(n >= KISS_MIN_FRAME && n <= KISS_MAX_FRAME);
    return {kiss_model::FRAME, std::string(reinterpret_cast<const char *>(buffer), static_cast<std::size_t>(n)), 0, r.command};
}

// put_out: the frame just read, as the scan puts it out: as it stood in the input when the reader says so, else escaped.
void put_out(const kiss_reader &r, const unsigned char *buffer, int n, std::string *out) {
    if (r.raw != nullptr) {
        out->append(reinterpret_cast<const char *>(r.raw), r.raw_len);
        return;
    }
    unsigned char framed[KISS_FRAME_OUT_MAX];
    const std::size_t len = kiss_escape_frame(framed, buffer, static_cast<std::size_t>(n), r.command);
    out->append(reinterpret_cast<const char *>(framed), len);
}

// read_all: everything the file reader gives for stream, as model events;
// each frame is also put out to *out (when not null) as the scan does.
std::vector<kiss_model::event> read_all(std::FILE *stream, std::size_t stream_size, std::string *out = nullptr) {
    std::vector<kiss_model::event> events;
    unsigned char *buffer = static_cast<unsigned char *>(std::malloc(KISS_MAX_FRAME));
    require(buffer != nullptr);
    static kiss_file_reader in;
    kiss_file_open(&in, stream);
    for (;;) {
        int n = kiss_file_next(&in, buffer);
        if (n == KISS_END) break;
        events.push_back(event_of(n, buffer, in.reader));
        if (n > 0 && out != nullptr) put_out(in.reader, buffer, n, out);
        // Every result but the end takes at least one byte of the stream.
        require(events.size() <= stream_size);
    }
    require(kiss_file_next(&in, buffer) == KISS_END);
    std::free(buffer);
    return events;
}

// read_in_blocks: the same, the stream fed to a reader in blocks of block bytes, each an exact copy.
std::vector<kiss_model::event> read_in_blocks(const std::string &stream, std::size_t block, bool fail_at_end, std::string *out) {
    std::vector<kiss_model::event> events;
    unsigned char *buffer = static_cast<unsigned char *>(std::malloc(KISS_MAX_FRAME));
    require(buffer != nullptr);
    kiss_reader r;
    kiss_reader_init(&r);
    unsigned char *piece = nullptr;
    std::size_t fed = 0;
    for (;;) {
        int n = kiss_reader_next(&r, buffer);
        if (n == KISS_END) break;
        if (n == KISS_NEED_MORE) {
            std::free(piece);
            piece = nullptr;
            if (fed == stream.size()) {
                require(r.ended == KISS_MORE);
                kiss_reader_end(&r, fail_at_end ? KISS_READ_ERROR : KISS_AT_END);
                continue;
            }
            const std::size_t take = stream.size() - fed < block ? stream.size() - fed : block;
            piece = fuzz::exact_copy(stream.data() + fed, take);
            kiss_reader_feed(&r, piece, take);
            fed += take;
            continue;
        }
        events.push_back(event_of(n, buffer, r));
        if (n > 0) put_out(r, buffer, n, out);
        require(events.size() <= stream.size());
    }
    std::free(piece);
    std::free(buffer);
    return events;
}

bool same_events(const std::vector<kiss_model::event> &a, const std::vector<kiss_model::event> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].bytes != b[i].bytes) return false;
        if (a[i].kind != kiss_model::FRAME && a[i].offset != b[i].offset) return false;
        if ((a[i].kind == kiss_model::FRAME || a[i].kind == kiss_model::NOT_DATA) && a[i].command != b[i].command) return false;
    }
    return true;
}

// command_for: the command byte (a data frame's, of some port) the i-th frame is written with.
unsigned char command_for(std::size_t i, const std::string &frame) {
    if (i % 2 == 0) return 0x00;
    unsigned char c = static_cast<unsigned char>(frame[0] & 0xF0);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    unsigned flags = size > 0 ? data[0] : 0;
    unsigned distance = (size > 1 ? data[1] : 0) | ((flags >> 2) & 3u) << 8;
    std::size_t skip = size < 2 ? size : 2;
    std::string stream;
    if (flags & 1u) stream.assign(KISS_FILE_BLOCK - distance, '\0');
    stream.append(reinterpret_cast<const char *>(data + skip), size - skip);
    const bool fail_at_end = (flags & 2u) != 0;

    // The frames pass through as the scan puts them out, which may copy them as they stood in the input.
    std::string passed;
    std::FILE *input = fuzz::open_bytes(stream.data(), stream.size(), fail_at_end);
    std::vector<kiss_model::event> events = read_all(input, stream.size(), &passed);
    require((std::ferror(input) != 0) == fail_at_end);
    std::fclose(input);

    require(same_events(events, kiss_model::cut(stream, fail_at_end)));
    const std::vector<std::string> frames = kiss_model::frames_of(events);
    const std::string expected_passed = kiss_model::written(events);
    require(passed == expected_passed);
    if (flags & 16u) {
        std::string passed_in_blocks;
        require(same_events(read_in_blocks(stream, distance + 1, fail_at_end, &passed_in_blocks), events));
        require(passed_in_blocks == expected_passed);
    }
    check_round_trip(frames);
    return 0;
}

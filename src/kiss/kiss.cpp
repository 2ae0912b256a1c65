// KISS frame reader and writer.
//
// The reader pulls the stream through a module-level block and scans it with
// memchr for FEND and FESC, copying the plain runs between them, so a large log
// costs a few passes of memchr/memcpy per byte rather than one stdio call each.
// Offsets count bytes from the start of the stream: block_base is the offset of
// block[0].
#include "kiss/kiss.h"

#include <cstring>

namespace {

// Where the reader stands between calls. A call always stops at one of these.
enum reader_state {
    SEEK_FEND = 0,   // pass bytes over up to the next FEND (stream start, after a skipped frame)
    OPENED = 1,      // a FEND was just taken: skip further FENDs, then drop the command byte
    FINISHED = 2,    // end of input or read error met: no more frames
};

unsigned char block[KISS_READ_BLOCK];
std::size_t block_pos = 0;        // next unread byte of block
std::size_t block_len = 0;        // valid bytes in block
long long block_base = 0;         // stream offset of block[0]
bool stream_drained = false;      // the last fread came back short: the stream has no more bytes
std::FILE *reader_stream = nullptr;
reader_state state = SEEK_FEND;
long long skip_offset = 0;

// refill: reads the next block once the current one is used up; false when the stream has no more bytes.
bool refill() {
    if (block_pos < block_len) return true;
    if (stream_drained) return false;
    block_base += static_cast<long long>(block_len);
    block_pos = 0;
    block_len = std::fread(block, 1, sizeof block, reader_stream);
    if (block_len < sizeof block) stream_drained = true;  // end of file or read error
    return block_len > 0;
}

// finish: the stream is at its end; a frame in progress is delivered unless a read error cut it short.
int finish(int count) {
    state = FINISHED;
    if (count > 0 && !std::ferror(reader_stream)) return count;
    return KISS_END;
}

// skip_frame: a damaged frame is given up; resume in the given state and report why.
int skip_frame(int why, long long offset, reader_state resume) {
    skip_offset = offset;
    state = resume;
    return why;
}

#if defined(__GLIBC__)
inline std::size_t put_bytes(const unsigned char *bytes, std::size_t n, std::FILE *out) {
    return fwrite_unlocked(bytes, 1, n, out);
}
#else
inline std::size_t put_bytes(const unsigned char *bytes, std::size_t n, std::FILE *out) {
    return std::fwrite(bytes, 1, n, out);
}
#endif

}  // namespace

void kiss_reader_reset() {
    block_pos = 0;
    block_len = 0;
    block_base = 0;
    stream_drained = false;
    reader_stream = nullptr;
    state = SEEK_FEND;
    skip_offset = 0;
}

int read_kiss_frame(unsigned char *buffer, std::FILE *input) {
    if (input != reader_stream) {
        kiss_reader_reset();
        reader_stream = input;
    }
    for (;;) {
        if (state == FINISHED) return KISS_END;
        if (state == SEEK_FEND) {
            if (!refill()) return finish(0);
            const void *fend = std::memchr(block + block_pos, KISS_FEND, block_len - block_pos);
            if (fend == nullptr) {
                block_pos = block_len;
                continue;
            }
            block_pos = static_cast<std::size_t>(static_cast<const unsigned char *>(fend) - block) + 1;
            state = OPENED;
        }

        // OPENED: further FENDs are passed over; the first other byte is the command byte.
        if (!refill()) return finish(0);
        if (block[block_pos] == KISS_FEND) {
            ++block_pos;
            continue;
        }
        const long long command_offset = block_base + static_cast<long long>(block_pos);
        ++block_pos;

        // Frame bytes up to the closing FEND.
        int count = 0;
        for (;;) {
            if (!refill()) return finish(count);
            const unsigned char *p = block + block_pos;
            const std::size_t room = static_cast<std::size_t>(KISS_MAX_FRAME - count);
            const std::size_t avail = block_len - block_pos;
            // Room + 1 plain bytes are enough to tell that a frame is too long,
            // so neither search looks further than that.
            const std::size_t window = avail < room + 1 ? avail : room + 1;
            const void *fend = std::memchr(p, KISS_FEND, window);
            const std::size_t limit = fend ? static_cast<std::size_t>(static_cast<const unsigned char *>(fend) - p) : window;
            const void *fesc = std::memchr(p, KISS_FESC, limit);
            const std::size_t run = fesc ? static_cast<std::size_t>(static_cast<const unsigned char *>(fesc) - p) : limit;
            if (run > room) {
                block_pos += run;  // the first byte beyond the room is taken; the rest is passed over
                return skip_frame(KISS_TOO_LONG, command_offset, SEEK_FEND);
            }
            std::memcpy(buffer + count, p, run);
            count += static_cast<int>(run);
            block_pos += run;
            if (fesc) {
                const long long fesc_offset = block_base + static_cast<long long>(block_pos);
                ++block_pos;
                if (!refill()) {
                    // C0 00 41 DB <end>: the escape has no second byte. When a
                    // read error cut it short there is nothing to report but the error.
                    if (std::ferror(reader_stream)) return finish(0);
                    state = FINISHED;
                    skip_offset = fesc_offset;
                    return KISS_BAD_ESCAPE;
                }
                const unsigned char code = block[block_pos++];
                if (code == KISS_TFEND || code == KISS_TFESC) {
                    if (count == KISS_MAX_FRAME) return skip_frame(KISS_TOO_LONG, command_offset, SEEK_FEND);
                    buffer[count++] = code == KISS_TFEND ? KISS_FEND : KISS_FESC;
                    continue;
                }
                // C0 00 41 DB C0 00 42 C0: the FEND after FESC opens frame 42.
                return skip_frame(KISS_BAD_ESCAPE, fesc_offset, code == KISS_FEND ? OPENED : SEEK_FEND);
            }
            if (fend) {
                ++block_pos;
                state = OPENED;
                if (count > 0) return count;
                break;  // C0 00 C0: an empty frame; its FEND opens the next one
            }
            // Neither found: the block ended inside the frame; go on with the next.
        }
    }
}

long long kiss_skip_offset() { return skip_offset; }

void write_kiss_command_frame(const unsigned char *bytes, int count, unsigned char command, std::FILE *output) {
    // Worst case every byte doubles; frames longer than the reader takes go out in pieces.
    constexpr std::size_t CHUNK = KISS_MAX_FRAME;
    unsigned char out[2 * CHUNK + 3];
    std::size_t n = 0;
    out[n++] = KISS_FEND;
    out[n++] = command;
    const std::size_t total = count > 0 ? static_cast<std::size_t>(count) : 0;
    std::size_t i = 0;
    for (;;) {
        const std::size_t end = total - i > CHUNK ? i + CHUNK : total;
        // Copy the plain runs between C0 and DB bytes whole, as the reader does.
        while (i < end) {
            const unsigned char *p = bytes + i;
            const std::size_t left = end - i;
            const void *fend = std::memchr(p, KISS_FEND, left);
            const std::size_t limit = fend ? static_cast<std::size_t>(static_cast<const unsigned char *>(fend) - p) : left;
            const void *fesc = std::memchr(p, KISS_FESC, limit);
            const std::size_t run = fesc ? static_cast<std::size_t>(static_cast<const unsigned char *>(fesc) - p) : limit;
            std::memcpy(out + n, p, run);
            n += run;
            i += run;
            if (i < end) {
                out[n++] = KISS_FESC;
                out[n++] = bytes[i++] == KISS_FEND ? KISS_TFEND : KISS_TFESC;
            }
        }
        if (i >= total) break;
        put_bytes(out, n, output);
        n = 0;
    }
    out[n++] = KISS_FEND;
    put_bytes(out, n, output);
}

void write_kiss_frame(const unsigned char *bytes, int count, std::FILE *output) {
    write_kiss_command_frame(bytes, count, 0x00, output);
}

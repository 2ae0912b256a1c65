// KISS reader: the state machine that takes frames out of the blocks it is
// fed. A frame that lies whole in the block goes the fast path
// (kiss_frame_in_block); the general path below takes everything else a run
// of plain bytes at a time, and stops wherever the block ends: its state
// (kiss_reader_state, the count stored so far) says where to go on.
#include "kiss/kiss.h"

#include <cstring>

#include "kiss/bytes.h"

namespace {

// skip: a damaged frame is given up; the reader resumes in the given state and reports why.
int skip(kiss_reader *r, int why, long long offset, int resume) {
    r->skip_offset = offset;
    r->state = resume;
    return why;
}

// judge: a frame of count >= 1 bytes has ended: its count when it is an
// AX.25 frame, else it is skipped (too short, not data) and the reader goes
// on in resume.
int judge(kiss_reader *r, int resume) {
    if (r->count < r->min_frame) return skip(r, KISS_TOO_SHORT, r->command_offset, resume);
    if (!kiss_is_data(r->command)) return skip(r, KISS_NOT_DATA, r->command_offset, resume);
    r->state = resume;
    return r->count;
}

// out_of_bytes: the block is used up: ask for the next one, or, when the
// stream has ended, finish what is in progress.
int out_of_bytes(kiss_reader *r) {
    if (r->ended == KISS_MORE) return KISS_NEED_MORE;
    const int state = r->state;
    r->state = KISS_FINISHED;
    if (r->ended == KISS_READ_ERROR) return KISS_END;  // whatever a read error cut short is dropped
    // C0 00 41 42 <end>: a last frame without its closing FEND is still a frame.
    if (state == KISS_IN_FRAME && r->count > 0) return judge(r, KISS_FINISHED);
    // C0 00 41 DB <end>: the escape has no second byte.
    if (state == KISS_IN_ESCAPE) return skip(r, KISS_BAD_ESCAPE, r->fesc_offset, KISS_FINISHED);
    return KISS_END;
}

}  // namespace

void kiss_reader_init(kiss_reader *reader) {
    std::memset(reader, 0, sizeof *reader);
    reader->min_frame = KISS_MIN_FRAME;
    reader->max_frame = KISS_MAX_FRAME;
}

void kiss_reader_limit(kiss_reader *reader, int max_frame) {
    if (max_frame < KISS_LIMIT_LEAST) max_frame = KISS_LIMIT_LEAST;
    if (max_frame > KISS_LIMIT_MOST) max_frame = KISS_LIMIT_MOST;
    reader->max_frame = max_frame;
}

void kiss_reader_resume(kiss_reader *reader, long long offset, int state) {
    kiss_reader_init(reader);
    reader->base = offset;
    reader->state = state == KISS_OPENED ? KISS_OPENED : KISS_SEEK_FEND;
}

void kiss_reader_feed(kiss_reader *reader, const unsigned char *block, std::size_t len) {
    reader->base += static_cast<long long>(reader->len);
    reader->block = block;
    reader->pos = 0;
    reader->len = len;
    reader->raw = nullptr;
}

void kiss_reader_end(kiss_reader *reader, int how) { reader->ended = how; }

int kiss_reader_next(kiss_reader *r, unsigned char *buffer) {
    r->raw = nullptr;
    if (r->state == KISS_OPENED) {
        const int count = kiss_frame_in_block(r, buffer);
        if (count > 0) return count;
    }
    const unsigned char *block = r->block;
    for (;;) {
        switch (r->state) {
        case KISS_FINISHED:
            return KISS_END;
        case KISS_SEEK_FEND: {
            if (r->pos >= r->len) return out_of_bytes(r);
            const void *fend = std::memchr(block + r->pos, KISS_FEND, r->len - r->pos);
            if (fend == nullptr) {
                r->pos = r->len;
                continue;
            }
            r->pos = static_cast<std::size_t>(static_cast<const unsigned char *>(fend) - block) + 1;
            r->state = KISS_OPENED;
            continue;
        }
        case KISS_OPENED:
            // Further FENDs are passed over; the first other byte is the command byte.
            while (r->pos < r->len && block[r->pos] == KISS_FEND) ++r->pos;
            if (r->pos >= r->len) return out_of_bytes(r);
            r->command_offset = r->base + static_cast<long long>(r->pos);
            r->command = block[r->pos++];
            r->count = 0;
            r->state = KISS_IN_FRAME;
            continue;
        case KISS_IN_FRAME: {
            if (r->pos >= r->len) return out_of_bytes(r);
            const unsigned char *p = block + r->pos;
            const std::size_t room = static_cast<std::size_t>(r->max_frame - r->count);
            const std::size_t avail = r->len - r->pos;
            // Room plain bytes and the one after them are enough to tell
            // that a frame is too long, so the search looks no further.
            const std::size_t window = avail < room ? avail : room;
            std::size_t run = kiss_copy_plain(buffer + r->count, room, p, window);
            if (run == window && window < avail && p[window] != KISS_FEND && p[window] != KISS_FESC) run = window + 1;
            if (run > room) {
                r->pos += run;  // the first byte beyond the room is taken; the rest is passed over
                return skip(r, KISS_TOO_LONG, r->command_offset, KISS_SEEK_FEND);
            }
            r->count += static_cast<int>(run);
            r->pos += run;
            if (r->pos >= r->len) continue;  // the block ended inside the frame
            if (block[r->pos] == KISS_FESC) {
                r->fesc_offset = r->base + static_cast<long long>(r->pos);
                ++r->pos;
                r->state = KISS_IN_ESCAPE;
                continue;
            }
            ++r->pos;  // the closing FEND, which opens the next frame too
            if (r->count > 0) return judge(r, KISS_OPENED);
            r->state = KISS_OPENED;
            continue;  // C0 00 C0: an empty frame
        }
        case KISS_IN_ESCAPE: {
            if (r->pos >= r->len) return out_of_bytes(r);
            const unsigned char code = block[r->pos++];
            if (code == KISS_TFEND || code == KISS_TFESC) {
                if (r->count == r->max_frame) return skip(r, KISS_TOO_LONG, r->command_offset, KISS_SEEK_FEND);
                buffer[r->count++] = code == KISS_TFEND ? KISS_FEND : KISS_FESC;
                r->state = KISS_IN_FRAME;
                continue;
            }
            // C0 00 41 DB C0 00 42 C0: the FEND after FESC opens frame 42.
            return skip(r, KISS_BAD_ESCAPE, r->fesc_offset, code == KISS_FEND ? KISS_OPENED : KISS_SEEK_FEND);
        }
        default:
            r->state = KISS_FINISHED;
            return KISS_END;
        }
    }
}

void kiss_file_open(kiss_file_reader *in, std::FILE *file) {
    in->file = file;
    kiss_reader_init(&in->reader);
}

int kiss_file_next(kiss_file_reader *in, unsigned char *buffer) {
    for (;;) {
        const int result = kiss_reader_next(&in->reader, buffer);
        if (result != KISS_NEED_MORE) return result;
        const std::size_t got = std::fread(in->block, 1, sizeof in->block, in->file);
        if (got > 0) kiss_reader_feed(&in->reader, in->block, got);
        if (got < sizeof in->block) {
            // A short read is the end of the stream or a read error; the bytes it brought are read first.
            kiss_reader_end(&in->reader, std::ferror(in->file) ? KISS_READ_ERROR : KISS_AT_END);
            if (got == 0) kiss_reader_feed(&in->reader, in->block, 0);
        }
    }
}

int kiss_skip_text(char *out, std::size_t room, int why, long long offset, unsigned char command, int max_frame) {
    int n;
    switch (why) {
    case KISS_BAD_ESCAPE:
        n = std::snprintf(out, room, "Bad escape at offset %lld; frame skipped.\n", offset);
        break;
    case KISS_TOO_LONG:
        n = std::snprintf(out, room, "Frame at offset %lld is longer than %d bytes; frame skipped.\n", offset, max_frame);
        break;
    case KISS_TOO_SHORT:
        n = std::snprintf(out, room, "Frame at offset %lld is too short for an AX.25 frame; frame skipped.\n", offset);
        break;
    default:
        n = std::snprintf(out, room, "Frame at offset %lld is not a data frame (KISS command %02X); frame skipped.\n", offset,
                          static_cast<unsigned>(command));
        break;
    }
    if (n < 0) n = 0;
    if (room > 0 && static_cast<std::size_t>(n) >= room) n = static_cast<int>(room - 1);
    return n;
}

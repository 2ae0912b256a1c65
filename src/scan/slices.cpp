// A slice's job: reads its stretch of the input at its own offsets (or takes
// it from the memory it is handed), cuts it into frames with a reader of its
// own, decides them with the decider it is given and writes the events
// (slices.h).
#include "scan/slices.h"

#include <cstdlib>
#include <cstring>

#include "ax25/ax25.h"
#include "capture/parts.h"
#include "dupes/dupes.h"
#include "platform/files.h"
#include "rules/rules.h"
#include "scan/kept_writer.h"

namespace {

// Benchmark builds leave the deciding to the scan, to measure what the lanes' deciders gain.
#if defined(CALLSIFT_OFF_LANE_DECIDERS)
constexpr bool lanes_decide = false;
#else
constexpr bool lanes_decide = true;
#endif

constexpr std::size_t NO_RUN = static_cast<std::size_t>(-1);

// put_event: copies an event's head into the events at offset at.
inline void put_event(slice_job *job, std::size_t at, const slice_event &e) { std::memcpy(job->events + at, &e, sizeof e); }

// close_run: ends the open run, if any, writing its kept frames' lengths and its head.
inline void close_run(slice_job *job) {
    if (job->run_at == NO_RUN) return;
    const std::size_t lengths = job->run.kept * KEPT_LENGTH_BYTES;
    std::memcpy(job->events + job->used, job->run_lengths, lengths);
    job->used += lengths;
    put_event(job, job->run_at, job->run);
    job->run_at = NO_RUN;
}

// open_run: the run the next decided frame goes to (opened when none is).
inline void open_run(slice_job *job) {
    if (job->run_at != NO_RUN) return;
    job->run_at = job->used;
    job->run = slice_event{SLICE_RUN, 0, 0, 0, 0, 0, 0, 0, 0, capture_stamp{0, 0, false}};
    job->used += sizeof(slice_event);
}

// The frame in hand as the reader gave it.
struct frame_in_hand {
    unsigned char command;      // its KISS command byte
    const unsigned char *raw;   // as it stood in a KISS input, or null
    std::size_t raw_len;
    capture_stamp stamp;
    long long behind;           // the stream offset behind it
};

// put_check: the check of the n-byte frame in job->frame, which the open run keeps or discards, behind the checks before it.
inline void put_check(slice_job *job, int n, const frame_in_hand &in, bool kept) {
    unsigned char *at = job->checks + job->checks_used;
    unsigned char *key = at + sizeof(slice_check);
    const std::size_t key_len = dupes_key(job->frame, n, key);
    const slice_check c{dupes_hash(key, key_len), in.stamp.present ? capture_stamp_us(in.stamp) : 0,
                        static_cast<std::uint16_t>(key_len), static_cast<std::uint8_t>(kept ? 1 : 0),
                        static_cast<std::uint8_t>(in.stamp.present ? 1 : 0)};
    std::memcpy(at, &c, sizeof c);
    job->checks_used += sizeof c + key_len;
    job->run.checks += static_cast<std::uint32_t>(sizeof c + key_len);
}

// outside: true when the frame is set aside for the time range.
inline bool outside(const slice_job *job, const frame_in_hand &in) {
    if (!job->ranged) return false;
    if (!in.stamp.present) return true;
    const std::int64_t us = capture_stamp_us(in.stamp);
    return us < job->since_us || us > job->until_us;
}

// take_frame: the n-byte frame in job->frame, set aside or decided, into the events (and its check).
void take_frame(slice_job *job, int n, const frame_in_hand &in) {
    if (outside(job, in)) {
        open_run(job);
        ++job->run.discarded;
        ++job->run.outside;
        return;
    }
    pair_texts texts;
    const verdict v = lanes_decide ? decide_frame(job->judge, job->frame, n, frame_info{in.command >> 4}, &texts)
                                   : verdict{ACTION_ASK, BY_ELSE, -1};
    // What the scan must see itself: a question, or a pair the rest answer decides that it notes.
    const int action = v.by == BY_REST_ANSWER && job->note_rest ? static_cast<int>(ACTION_ASK) : v.action;
    if (action == ACTION_KEEP) {
        open_run(job);
        const kept_frame frame{job->frame, n, in.raw, in.raw_len, in.stamp, in.command};
        const std::size_t bytes = kept_write(job->events + job->used, job->format, frame);
        job->used += bytes;
        job->run.bytes += static_cast<std::uint32_t>(bytes);
        kept_put_length(job->run_lengths + job->run.kept * KEPT_LENGTH_BYTES, bytes);
        if (job->checks) put_check(job, n, in, true);
        if (++job->run.kept == SLICE_RUN_KEPT_MOST) close_run(job);
    } else if (action == ACTION_DISCARD) {
        open_run(job);
        ++job->run.discarded;
        if (job->checks) put_check(job, n, in, false);
    } else {
        close_run(job);
        const slice_event e{SLICE_FRAME, 0, 0, 0, static_cast<std::uint32_t>(n), in.command, 0, 0, in.behind, in.stamp};
        put_event(job, job->used, e);
        std::memcpy(job->events + job->used + sizeof e, job->frame, static_cast<std::size_t>(n));
        job->used += sizeof e + static_cast<std::size_t>(n);
    }
}

// take: the frame or skip the reader gave, into the events.
void take(slice_job *job, int n) {
    if (n > 0) {
        const frame_in_hand in = {job->reader.command, job->reader.raw, job->reader.raw_len, capture_stamp{0, 0, false},
                                  kiss_reader_position(&job->reader)};
        take_frame(job, n, in);
        return;
    }
    close_run(job);
    const slice_event e{SLICE_SKIP, n, 0, 0, 0, job->reader.command, 0, 0, job->reader.skip_offset, capture_stamp{0, 0, false}};
    put_event(job, job->used, e);
    job->used += sizeof e;
}

// room_for_a_frame: true when the events (most bytes for one frame) and the checks have room for the next frame.
inline bool room_for_a_frame(const slice_job *job, std::size_t most) {
    return job->room - job->used >= most && (job->checks == nullptr || job->check_room - job->checks_used >= slice_check_most(job->max_frame));
}

// drain: takes every frame out of what the reader was fed; false when the
// events ran out of room first (the job then says where to take up).
bool drain(slice_job *job) {
    const std::size_t most = slice_event_most(job->format, job->max_frame);
    for (;;) {
        // Between frames the reader stands after a FEND or passes bytes over
        // up to one, and holds nothing else: a scan can take up there. Inside
        // a frame it cannot, but the room looked at before the frame began is
        // still there, as a frame is one event (and one check).
        const int state = job->reader.state;
        if ((state == KISS_OPENED || state == KISS_SEEK_FEND) && !room_for_a_frame(job, most)) {
            job->end = SLICE_STOPPED;
            job->resume_at = kiss_reader_position(&job->reader);
            job->resume_state = state;
            return false;
        }
        const int n = kiss_reader_next(&job->reader, job->frame);
        if (n == KISS_NEED_MORE || n == KISS_END) return true;
        take(job, n);
    }
}

// What handing the reader a block came to.
enum block_taken {
    BLOCK_MORE = 0,     // the slice goes on into the next block
    BLOCK_DONE = 1,     // the slice has ended
    BLOCK_STOPPED = 2,  // the events ran out of room
};

// take_block: hands the reader the len bytes at bytes, which stand at stream
// offset at, and takes the frames out of them. The slice ends with the first
// FEND at or after hi, which the reader then gets as its last byte; or at hi
// itself when the reader stands there passing bytes over up to the next FEND
// (that FEND is the first at or after hi: the next slice begins behind it,
// and nothing comes of the bytes before it).
int take_block(slice_job *job, const unsigned char *bytes, std::size_t len, long long at) {
    if (at < job->hi) {
        const std::size_t before_hi = job->hi - at < static_cast<long long>(len) ? static_cast<std::size_t>(job->hi - at) : len;
        kiss_reader_feed(&job->reader, bytes, before_hi);
        if (!drain(job)) return BLOCK_STOPPED;
        if (before_hi == len) return at + static_cast<long long>(len) == job->hi && job->reader.state == KISS_SEEK_FEND ? BLOCK_DONE : BLOCK_MORE;
        if (job->reader.state == KISS_SEEK_FEND) return BLOCK_DONE;
        bytes += before_hi;
        len -= before_hi;
    }
    const void *fend = std::memchr(bytes, KISS_FEND, len);
    kiss_reader_feed(&job->reader, bytes, fend == nullptr ? len : static_cast<std::size_t>(static_cast<const unsigned char *>(fend) - bytes) + 1);
    if (!drain(job)) return BLOCK_STOPPED;
    return fend != nullptr || job->reader.state == KISS_SEEK_FEND ? BLOCK_DONE : BLOCK_MORE;
}

// read_at: the bytes at stream offset at into *bytes: read into the block
// (up to the slice's end and SLICE_TAIL_BYTES past it), or all the memory
// holds from there on; their count, FILE_READ_END or FILE_READ_ERROR.
long long read_at(slice_job *job, long long at, const unsigned char **bytes) {
    if (job->memory != nullptr) {
        const long long held_to = job->memory_at + static_cast<long long>(job->memory_len);
        if (at < job->memory_at || at > held_to || (at == held_to && job->memory_end == SLICE_MEMORY_MORE)) {
            std::fprintf(stderr, "Internal error: a slice read outside its memory.\n");
            std::exit(1);
        }
        *bytes = job->memory + (at - job->memory_at);
        return at < held_to ? held_to - at : job->memory_end;
    }
    std::size_t want = SLICE_TAIL_BYTES;
    if (at < job->hi) {
        const long long to_end = job->hi - at;
        want += to_end < static_cast<long long>(SCAN_READ_BYTES) ? static_cast<std::size_t>(to_end) : SCAN_READ_BYTES;
        if (want > SLICE_BLOCK_BYTES) want = SLICE_BLOCK_BYTES;
    }
    *bytes = job->block;
    return file_read_at(job->input, job->origin + at, job->block, want);
}

// resume: the job's reader takes up the stream at offset in state, with the scan's limit.
void resume(slice_job *job, long long offset, int state) {
    kiss_reader_resume(&job->reader, offset, state);
    kiss_reader_limit(&job->reader, job->max_frame);
}

// finish: the job's last words: the open run closed, how far it read.
void finish(slice_job *job, int end) {
    close_run(job);
    if (job->end != SLICE_STOPPED) job->end = end;
    job->reached = kiss_reader_position(&job->reader);
}

// capture_problem: a record the capture reader passed over, or the problem that ended it, into the events.
void capture_problem(slice_job *job, int n) {
    close_run(job);
    const capture_reader *r = job->capture;
    int why = n, kind = SLICE_PROBLEM;
    // Frame problems are worded as the KISS reader's.
    if (n == CAPTURE_TOO_LONG) why = KISS_TOO_LONG, kind = SLICE_SKIP;
    if (n == CAPTURE_TOO_SHORT) why = KISS_TOO_SHORT, kind = SLICE_SKIP;
    if (n == CAPTURE_NOT_DATA) why = KISS_NOT_DATA, kind = SLICE_SKIP;
    const slice_event e{static_cast<std::uint32_t>(kind), why, 0, 0, 0, r->command, 0, 0, capture_reader_problem_offset(r), capture_stamp{0, 0, false}};
    put_event(job, job->used, e);
    job->used += sizeof e;
}

// capture_begin: where a slice of a pcap input that is not exact begins: the first chain of record heads from lo on within the first block read there, before hi; -1 when none (the slice's end said when the input ends at lo or fails there).
long long capture_begin(slice_job *job, long long *read) {
    const long long got = file_read_at(job->input, job->origin + job->lo, job->block, SLICE_BLOCK_BYTES);
    *read = got;
    if (got <= 0) {
        job->end = got == FILE_READ_END ? SLICE_INPUT_ENDED : SLICE_READ_ERROR;
        return -1;
    }
    const long long stretch = job->hi - job->lo;
    const std::size_t search = stretch < got ? static_cast<std::size_t>(stretch) : static_cast<std::size_t>(got);
    const long long i = capture_chain_start(INPUT_PCAP, job->layout, job->block, static_cast<std::size_t>(got), search,
                                            got < static_cast<long long>(SLICE_BLOCK_BYTES));
    return i < 0 ? -1 : job->lo + i;
}

// slice_run_capture: a slice of a pcap input: record by record from where it begins to the first record head at or past hi.
void slice_run_capture(slice_job *job) {
    job->used = 0;
    job->checks_used = 0;
    job->end = SLICE_GOES_ON;
    job->run_at = NO_RUN;
    long long read = 0;  // bytes read at lo to find the beginning
    job->began = job->exact ? job->lo : capture_begin(job, &read);
    if (job->began < 0) {  // nothing begins here: the slice before reads on over it
        job->reached = job->hi;
        return;
    }
    capture_reader *r = job->capture;
    capture_reader_take_state(r, job->layout);
    capture_reader_move_to_record(r, job->began);
    capture_reader_stop_at(r, job->hi);
    const std::size_t most = slice_event_most(job->format, job->max_frame);
    long long at = job->began;
    if (read > 0) {  // the block read already, from the beginning on
        const std::size_t skip = static_cast<std::size_t>(job->began - job->lo);
        capture_reader_feed(r, job->block + skip, static_cast<std::size_t>(read) - skip, false);
        at = job->lo + read;
    }
    for (;;) {
        const long long head = capture_reader_head(r);
        if (head >= 0 && !room_for_a_frame(job, most)) {
            close_run(job);
            job->end = SLICE_STOPPED;
            job->resume_at = head;
            job->resume_state = KISS_OPENED;
            job->reached = head;
            return;
        }
        capture_stamp stamp = {0, 0, false};
        const int n = capture_reader_next(r, job->frame, &stamp);
        if (n > 0) {
            const frame_in_hand in = {r->command, nullptr, 0, stamp, capture_reader_head(r)};
            take_frame(job, n, in);
        } else if (n == CAPTURE_NEED_MORE) {
            const std::size_t want = job->hi > at ? SLICE_BLOCK_BYTES : SLICE_TAIL_BYTES;
            const long long got = file_read_at(job->input, job->origin + at, job->block, want);
            if (got == FILE_READ_ERROR) {
                close_run(job);
                job->end = SLICE_READ_ERROR;
                job->reached = at;
                return;
            }
            const std::size_t len = got > 0 ? static_cast<std::size_t>(got) : 0;
            capture_reader_feed(r, job->block, len, len == 0);
            at += static_cast<long long>(len);
        } else if (n == CAPTURE_AT_STOP) {
            close_run(job);
            job->reached = r->item_offset;
            return;
        } else if (n == CAPTURE_END) {
            close_run(job);
            job->end = SLICE_INPUT_ENDED;
            job->reached = at;
            return;
        } else {
            capture_problem(job, n);
        }
    }
}

}  // namespace

std::size_t slice_event_most(int format, int max_frame) {
    // A frame to decide, or a kept frame's output and length; the lengths of the run it may close.
    const std::size_t frame_most = kept_larger(kept_frame_most(format, max_frame) + KEPT_LENGTH_BYTES, static_cast<std::size_t>(max_frame));
    return 2 * sizeof(slice_event) + frame_most + SLICE_RUN_KEPT_MOST * KEPT_LENGTH_BYTES;
}

std::size_t slice_check_most(int max_frame) { return sizeof(slice_check) + 2 * CALLSIGN_TEXT_SIZE + static_cast<std::size_t>(max_frame); }

void slice_run(slice_job *job) {
    if (job->layout != nullptr) return slice_run_capture(job);
    job->used = 0;
    job->checks_used = 0;
    job->end = SLICE_GOES_ON;
    job->run_at = NO_RUN;
    long long at = job->lo;  // stream offset of the next read
    if (job->exact) resume(job, job->lo, job->start_state);
    bool begun = job->exact;
    for (;;) {
        if (!begun && at >= job->hi) return finish(job, SLICE_GOES_ON);  // no FEND before hi: nothing begins here
        const unsigned char *bytes = nullptr;
        const long long got = read_at(job, at, &bytes);
        if (got <= 0) {
            const bool failed = got != FILE_READ_END;
            if (!begun) return finish(job, failed ? SLICE_READ_ERROR : SLICE_INPUT_ENDED);
            kiss_reader_end(&job->reader, failed ? KISS_READ_ERROR : KISS_AT_END);
            if (!drain(job)) return finish(job, SLICE_STOPPED);
            return finish(job, failed ? SLICE_READ_ERROR : SLICE_INPUT_ENDED);
        }
        std::size_t n = static_cast<std::size_t>(got);
        long long bytes_at = at;
        at += got;
        if (!begun) {
            // The slice begins behind the first FEND at or after lo, if that comes before hi.
            const std::size_t before_hi = job->hi - bytes_at < got ? static_cast<std::size_t>(job->hi - bytes_at) : n;
            const void *fend = std::memchr(bytes, KISS_FEND, before_hi);
            if (fend == nullptr) continue;
            const std::size_t past = static_cast<std::size_t>(static_cast<const unsigned char *>(fend) - bytes) + 1;
            bytes += past;
            n -= past;
            bytes_at += static_cast<long long>(past);
            resume(job, bytes_at, KISS_OPENED);
            begun = true;
        }
        const int taken = take_block(job, bytes, n, bytes_at);
        if (taken == BLOCK_STOPPED) return finish(job, SLICE_STOPPED);
        if (taken == BLOCK_DONE) return finish(job, SLICE_GOES_ON);
    }
}

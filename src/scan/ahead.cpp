// Read-ahead: the ring of blocks, how a block is filled and cut, and the
// slices handed from it (see ahead.h).
#include "scan/ahead.h"

#include <cstdlib>
#include <cstring>

#include "kiss/kiss.h"
#include "platform/files.h"
#include "platform/worker.h"
#include "scan/scan.h"

namespace {

// Blocks held at most: two rounds in flight, the next one read ahead, the one filling, and one spare.
constexpr int blocks_for(int lanes) { return 3 * lanes + 2; }
constexpr int BLOCKS_MOST = blocks_for(SCAN_SLICE_LANES_MOST);

struct block {
    unsigned char *bytes;  // the ring's capacity bytes
    long long at;          // stream offset of bytes[0]
    std::size_t len;       // bytes held
    long long last_fend;   // offset in bytes of the last FEND behind the first byte, or -1
    long long hi;          // once cut: the slice's hi
    bool cut;              // handed out as a slice: it changes no more
    int end;               // once cut: what comes behind its bytes (a slice_job's memory_end)
};

// take_in: the block holds len bytes now, of which those from from on are new (looked at for a FEND).
void take_in(block *b, std::size_t from, std::size_t len) {
    b->len = len;
    for (std::size_t i = len; i > from && i > 1; --i)
        if (b->bytes[i - 1] == KISS_FEND) {
            b->last_fend = static_cast<long long>(i - 1);
            return;
        }
}

}  // namespace

struct read_ahead {
    ahead_source source;
    std::size_t target;    // a block is read up to this many bytes before it is cut
    std::size_t capacity;  // a block's room
    long long far;         // bytes behind the last FEND after which no frame is open
    int lanes;             // slices in a round at most
    int count;             // blocks in the ring
    bool reading;          // the read lane reads ahead: nothing else touches the blocks until it is waited for
    long long read_from;   // where it reads from: the next round's first slice
    int first;             // the oldest held
    int held;              // blocks held; the last is filling unless the input has ended
    bool fend_seen;        // a FEND came before the filling block's bytes, at fend_before
    long long fend_before;
    int state;             // SLICE_MEMORY_MORE until the input ended (FILE_READ_END) or failed, or the scan stopped (FILE_READ_ERROR)
    bool failed;           // a read failed
    unsigned char *memory;
    block blocks[BLOCKS_MOST];
};

namespace {

block *slot(read_ahead *a, int i) { return &a->blocks[(a->first + i) % a->count]; }

// cuttable: true when the filling block can be cut now, at *hi.
bool cuttable(const read_ahead *a, const block *b, long long *hi) {
    if (a->state != SLICE_MEMORY_MORE) {
        *hi = b->at + static_cast<long long>(b->len) + 1;  // the slice reads on to the end
        return true;
    }
    if (b->last_fend >= 0) {
        *hi = b->at + b->last_fend;
        return true;
    }
    if (b->len == 0) return false;
    const bool fend_first = b->bytes[0] == KISS_FEND;
    if (!fend_first && !a->fend_seen) {
        *hi = b->at + static_cast<long long>(b->len);  // no FEND yet in the stream: nothing is open
        return true;
    }
    const long long last = fend_first ? b->at : a->fend_before;
    if (b->at + static_cast<long long>(b->len) - last < a->far) return false;
    *hi = b->at + static_cast<long long>(b->len);
    return true;
}

// How far fill may go for a cut.
enum fill_mode {
    FILL_WAITING = 0,  // wait for the input until a cut is possible
    FILL_AS_COME = 1,  // never wait: cut what has come when the input has nothing more yet
    FILL_WHOLE = 2,    // never wait: cut only a block that holds a slice's worth (or the input's end); read on the read lane
};

// fill: reads into the filling block until it holds a slice's worth that can
// be cut, is full, the input ends, or a read would wait (as mode allows);
// true when it is to be cut, at *hi.
bool fill(read_ahead *a, block *b, int mode, long long *hi) {
    for (;;) {
        const bool can = cuttable(a, b, hi);
        if (a->state != SLICE_MEMORY_MORE) return true;
        if ((can && b->len >= a->target) || b->len == a->capacity) return can;
        if ((can || mode != FILL_WAITING) && file_would_wait(a->source.input)) return can && mode != FILL_WHOLE;
        std::size_t want = b->len < a->target ? a->target - b->len : a->target;
        if (want > a->capacity - b->len) want = a->capacity - b->len;
        // On the read lane the input is read as it stands (the scan's reads push what it holds, on its own thread).
        const long long got = mode == FILL_WHOLE ? file_read(a->source.input, b->bytes + b->len, want)
                                                 : a->source.read(a->source.scan, b->bytes + b->len, want);
        if (got == FILE_READ_INTERRUPTED) continue;
        if (got > 0) {
            take_in(b, b->len, b->len + static_cast<std::size_t>(got));
        } else if (got == FILE_READ_END) {
            a->state = FILE_READ_END;
        } else {
            // A read error ends the input where it is; so does a stop, and
            // what it cut short is dropped in the same way.
            a->failed = got != AHEAD_STOP;
            a->state = FILE_READ_ERROR;
        }
    }
}

// cut: the filling block becomes a slice ending at hi; what follows its last
// FEND (that FEND too) opens the next block, unless the input ended in it.
void cut(read_ahead *a, block *b, long long hi) {
    b->cut = true;
    b->hi = hi;
    b->end = a->state;
    if (a->state != SLICE_MEMORY_MORE) return;
    if (a->held == a->count) {
        std::fprintf(stderr, "Internal error: the read-ahead has no block free.\n");
        std::exit(1);
    }
    block *next = slot(a, a->held++);
    const long long held_to = b->at + static_cast<long long>(b->len);
    if (b->len > 0 && b->bytes[0] == KISS_FEND) {
        a->fend_seen = true;
        a->fend_before = b->at;
    }
    next->cut = false;
    next->last_fend = -1;  // the carry holds no FEND behind the one it begins with
    if (hi < held_to) {  // at its last FEND
        const std::size_t keep = static_cast<std::size_t>(hi - b->at) + 1;
        next->at = hi;
        next->len = b->len - keep + 1;
        std::memcpy(next->bytes, b->bytes + keep - 1, next->len);
        b->len = keep;
    } else {
        next->at = held_to;
        next->len = 0;
    }
}

}  // namespace

read_ahead *ahead_new(const ahead_source &source, std::size_t slice_bytes, int max_frame, int lanes, const unsigned char *first,
                      std::size_t first_len, bool ended, bool failed) {
    if (first_len > SCAN_READ_BYTES) return nullptr;  // the scan's first bytes are one read block at most
    read_ahead *a = static_cast<read_ahead *>(std::calloc(1, sizeof(read_ahead)));
    if (a == nullptr) return nullptr;
    a->source = source;
    a->target = slice_bytes > 0 ? slice_bytes : 1;
    // A frame open behind a FEND has ended (too long) within two bytes a
    // frame byte (escaped) and its command byte, and a few more.
    a->far = 2 * static_cast<long long>(max_frame) + 64;
    a->capacity = (a->target > SCAN_READ_BYTES ? a->target : SCAN_READ_BYTES) + static_cast<std::size_t>(a->far);
    a->lanes = lanes < 1 ? 1 : lanes < SCAN_SLICE_LANES_MOST ? lanes : SCAN_SLICE_LANES_MOST;
    a->count = blocks_for(a->lanes);
    a->memory = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(a->count) * a->capacity));
    if (a->memory == nullptr) {
        std::free(a);
        return nullptr;
    }
    for (int i = 0; i < a->count; ++i) a->blocks[i].bytes = a->memory + static_cast<std::size_t>(i) * a->capacity;
    a->held = 1;
    block *b = slot(a, 0);
    b->at = 0;
    b->last_fend = -1;
    if (first_len > 0) std::memcpy(b->bytes, first, first_len);
    take_in(b, 0, first_len);
    a->state = !ended ? SLICE_MEMORY_MORE : failed ? FILE_READ_ERROR : FILE_READ_END;
    a->failed = ended && failed;
    return a;
}

namespace {

// release: lets go of the blocks before the one that holds keep_from.
void release(read_ahead *a, long long keep_from) {
    while (a->held >= 2 && slot(a, 1)->at <= keep_from) {
        a->first = (a->first + 1) % a->count;
        --a->held;
    }
}

// settle_reads: waits for the read lane's reading ahead, if any.
void settle_reads(read_ahead *a) {
    if (!a->reading) return;
    worker_wait_on(WORKER_READ_LANE);
    a->reading = false;
}

// holding: the block that holds stream offset from, cut when it is not yet
// and fill (in mode) allows; null when it cannot be cut yet.
block *holding(read_ahead *a, long long from, int mode) {
    // The last block that begins at or before from.
    int i = a->held - 1;
    while (i > 0 && slot(a, i)->at > from) --i;
    block *b = slot(a, i);
    if (b->at > from) {
        std::fprintf(stderr, "Internal error: the read-ahead no longer holds a slice asked for.\n");
        std::exit(1);
    }
    if (!b->cut) {
        long long hi = 0;
        if (!fill(a, b, mode, &hi)) return nullptr;
        cut(a, b, hi);
    }
    return b;
}

}  // namespace

namespace {

// read_on: the read lane's job: the next round's blocks, whole ones only, as
// far as the input has come and the ring has room (each cut takes a block).
void read_on(void *arg) {
    read_ahead *a = static_cast<read_ahead *>(arg);
    long long from = a->read_from;
    for (int k = 0; k < a->lanes && a->held < a->count; ++k) {
        const block *b = holding(a, from, FILL_WHOLE);
        if (b == nullptr || b->end != SLICE_MEMORY_MORE) return;
        from = b->hi;
    }
}

}  // namespace

int ahead_slices(read_ahead *a, slice_job *const *jobs, int count, long long from, bool exact, int state, long long keep_from,
                 bool may_wait, long long *next) {
    settle_reads(a);
    release(a, keep_from);
    int given = 0;
    while (given < count) {
        const block *b = holding(a, from, may_wait && given == 0 ? FILL_WAITING : FILL_AS_COME);
        if (b == nullptr) break;
        slice_job *job = jobs[given];
        job->memory = b->bytes;
        job->memory_at = b->at;
        job->memory_len = b->len;
        job->memory_end = b->end;
        job->lo = from;
        job->hi = b->hi;
        job->exact = exact && given == 0;
        job->start_state = state;
        ++given;
        from = b->hi;
        if (b->end != SLICE_MEMORY_MORE) break;
    }
    *next = from;
    // While the lanes decide these slices, the read lane reads the next round's.
    if (given > 0 && a->state == SLICE_MEMORY_MORE) {
        a->read_from = from;
        a->reading = worker_start_on(WORKER_READ_LANE, read_on, a) != 0;
    }
    return given;
}

bool ahead_failed(const read_ahead *a) { return a->failed; }

void ahead_free(read_ahead *a) {
    if (a == nullptr) return;
    settle_reads(a);
    std::free(a->memory);
    std::free(a);
}

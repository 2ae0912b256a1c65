// Read-ahead (private to src/scan and its tests): a KISS log that cannot be
// read at an offset (a pipe, a socket, a terminal) is read into memory
// blocks, and each block is handed to a lane as one slice (slices.h), so that
// lanes decide such a log as they decide a file.
//
// Cutting: a block is read until it holds some slice_bytes (or the input has
// nothing more for now), and is cut behind its last FEND: the slice takes the
// bytes up to and with that FEND (its hi), and the rest is carried over to the
// front of the next block, FEND included, which opens the next slice:
//   block 1:  C0 00 41 C0 00 42 C0 00 4|3        (| where the read stopped)
//   slice 1:  C0 00 41 C0 00 42 C0               hi at the last C0
//   block 2:  C0 00 43 ...                        the carry, then more reads
// A block without a FEND behind its first byte is cut where it ends once the
// last FEND lies so far back that no frame can be open there any more (one
// would have been too long, KISS_TOO_LONG): every reader stands there passing
// bytes over up to the next FEND, which is where the slice rule lets a slice
// end at its hi. A block holds that much and a slice's worth more, so every
// full block can be cut. The block that meets the input's end, or a read
// error, is handed as it is, and says so.
//
// Blocks are kept in stream order in a ring of a fixed number (three rounds'
// worth and two more). A slice is asked for by where it begins (a round's
// next slice, or where the scan takes up again after an answer: an offset in
// a block still held, since the scan releases only what lies before the
// rounds in flight). The lanes only read the blocks; only the scan reads the
// input, cuts and releases, while it holds no round in flight on the blocks
// it changes.
//
// Live input: only the first slice of a round may wait for the input (when
// nothing is in flight before it); a block that the input cannot fill yet is
// cut as it stands (behind its last FEND) and handed over, and a round's
// later slices are given only as far as the input has come, so kept frames
// reach the output while the input waits.
//
// Reading ahead: once a round's slices are handed, the read lane
// (platform/worker.h) reads the next round's blocks while the lanes decide
// and the scan takes the round before: whole blocks only, without waiting
// (a block the input cannot fill yet is left to the next round's start,
// which cuts what has come by then), as far as the ring has room: it holds
// two rounds in flight, the one read ahead and the one filling. Nothing else
// touches the blocks until the read lane is waited for, at the next hand-out.
#ifndef CALLSIFT_SCAN_AHEAD_H
#define CALLSIFT_SCAN_AHEAD_H

#include <cstddef>
#include <cstdio>

#include "scan/slices.h"

// A read result of the source beyond file_read's: the scan is to stop (a caught signal, a failed push).
constexpr long long AHEAD_STOP = -100;

// Where the read-ahead reads from.
struct ahead_source {
    std::FILE *input;  // looked at (file_would_wait) before a read that must not wait
    void *scan;
    // read: up to n bytes of the input into to, waiting for them; the count (>= 1), FILE_READ_END, FILE_READ_ERROR or AHEAD_STOP.
    long long (*read)(void *scan, unsigned char *to, std::size_t n);
};

struct read_ahead;

// ahead_new: a read-ahead of the input for rounds of up to lanes slices of
// about slice_bytes each, frames of up to max_frame bytes, its first
// first_len bytes read already (then the input ended there when ended is
// set, by a read error when failed is set too); null without memory.
read_ahead *ahead_new(const ahead_source &source, std::size_t slice_bytes, int max_frame, int lanes, const unsigned char *first,
                      std::size_t first_len, bool ended, bool failed);

// ahead_free: frees it.
void ahead_free(read_ahead *a);

// ahead_slices: hands jobs[0..] their slices from stream offset from on (the
// first exact in state when exact is set, the others each behind the one
// before), each job's lo, hi, exact, start_state and memory set, until count
// slices are given, the input ends in one, or the input has nothing more yet
// (the first may wait for it when may_wait is set). The blocks before the one
// that holds keep_from are released first. Returns the slices given; *next
// is where the next one would begin, and from where the read lane goes on.
int ahead_slices(read_ahead *a, slice_job *const *jobs, int count, long long from, bool exact, int state, long long keep_from,
                 bool may_wait, long long *next);

// ahead_failed: true once a read of the input failed.
bool ahead_failed(const read_ahead *a);

#endif

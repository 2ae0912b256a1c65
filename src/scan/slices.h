// Slices of the input (private to src/scan and its tests): with a regular
// KISS log the scan hands stretches of the input to lanes (rounds.h), which
// read them, take their frames out, decide every frame with a decider of
// their own and write the kept ones in the output format; a frame whose
// verdict is ask goes back to the scan whole (as does one the rest answer
// decides while its pairs are noted), in order, with the damaged-frame
// reports, as a list of events:
//   run      kept and discarded frames, then the kept ones' output as a run
//            of kept frames (kept_writer.h): their bytes, then their lengths
//   frame    a frame for the scan to decide (and ask about)
//   skip     a damaged frame passed over: why and where
//
// Where a slice begins and ends: a FEND closes one frame and opens the next,
// and a reader that has just taken a FEND holds nothing of what came before
// it (kiss_reader_resume). A slice [lo, hi) takes the frames that the first
// FEND at or after lo opens, up to and with the first FEND at or after hi,
// which opens the first frame of the slice after it:
//   ... 41 C0 | 00 42 C0 00 43 C0 | 00 44 ...      (| = lo and hi)
//   the slice takes C0 00 42 C0 00 43 C0: frames 42 and 43
// An "exact" slice begins at lo itself, in the reader state given: the
// stream's start (KISS_SEEK_FEND at 0), or where the scan takes up again
// after a slice stopped or an answer changed the shared verdicts.
//
// Set aside before the rules (scan_extras): with a time range, a lane
// discards a frame without a time or outside the range itself, before its
// decider sees it, and counts it in its run apart (outside). Whether a frame
// is a duplicate depends on every frame before it in file order, across
// slices, so only the scan can tell: a lane that writes checks decides each
// frame as if it were none and writes, for every frame of a run in order
// (kept and discarded, not those outside), a check: the frame's duplicate key
// (dupes.h), its hash and time, and whether the run keeps it. The checks
// stand in the job's check bytes, each run's behind those of the run before:
//   run: kept 2, discarded 1, checks 3   A (kept), B (discarded), C (kept)
// The scan looks them up in its window as it takes the run (rounds.h).
//
// A job reads its slice at offsets of the file, or takes it from memory that
// holds the stream's bytes around it (a log read ahead from a pipe, ahead.h):
// then every byte the slice needs is there, up to and with its last FEND, and
// what follows the memory is said (more of the stream, its end, a read error).
#ifndef CALLSIFT_SCAN_SLICES_H
#define CALLSIFT_SCAN_SLICES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "capture/capture.h"
#include "kiss/kiss.h"
#include "rules/rules.h"
#include "scan/scan.h"

constexpr std::size_t SLICE_TAIL_BYTES = 4096;  // read past a slice's end to find its last FEND
constexpr std::size_t SLICE_BLOCK_BYTES = SCAN_READ_BYTES + SLICE_TAIL_BYTES;  // the most read at once
constexpr std::uint32_t SLICE_RUN_KEPT_MOST = 256;  // kept frames in one run at most (their lengths wait in the job)

// Kinds of events.
enum slice_event_kind {
    SLICE_RUN = 1,    // frames decided by the worker; the kept ones' output bytes follow
    SLICE_FRAME = 2,  // a frame for the scan to decide; its bytes follow
    SLICE_SKIP = 3,   // a damaged frame passed over
    SLICE_PROBLEM = 4,  // a capture record passed over, or the scan ended, with a report of the capture's own (why: a capture_result)
};

// One event's head (copied in and out with memcpy: the events are bytes).
struct slice_event {
    std::uint32_t kind;       // a slice_event_kind
    std::int32_t why;         // SLICE_SKIP: a kiss_is_skip result
    std::uint32_t kept;       // SLICE_RUN: frames kept
    std::uint32_t discarded;  // SLICE_RUN: frames discarded
    std::uint32_t bytes;      // SLICE_RUN: output bytes that follow (then kept lengths); SLICE_FRAME: frame bytes that follow
    std::uint32_t command;    // SLICE_SKIP, SLICE_FRAME: the frame's KISS command byte (its port in the high nibble)
    std::uint32_t outside;    // SLICE_RUN: of the discarded, frames outside the time range
    std::uint32_t checks;     // SLICE_RUN: bytes of its frames' checks in the job's check bytes
    long long offset;         // SLICE_SKIP, SLICE_PROBLEM: where it went wrong; SLICE_FRAME: the stream offset behind the frame
    capture_stamp stamp;      // SLICE_FRAME: the frame's stamp (a capture's record time)
};

// A frame's check (copied in and out with memcpy), its key's key_len bytes behind it.
struct slice_check {
    std::uint64_t hash;     // dupes_hash of the key
    std::int64_t us;        // the frame's time (capture_stamp_us) when timed, else 0
    std::uint16_t key_len;
    std::uint8_t kept;      // 1: the run keeps the frame (its output is the run's next kept one); 0: discards it
    std::uint8_t timed;     // the frame has a time
};

// Behind a slice's memory the stream goes on; the slice ends before it needs any of it.
constexpr int SLICE_MEMORY_MORE = 1;

// How a slice ended.
enum slice_end {
    SLICE_GOES_ON = 0,      // it reached its last FEND: the next slice takes up there
    SLICE_INPUT_ENDED = 1,  // the input ended in it (or before it began)
    SLICE_READ_ERROR = 2,   // a read failed in it
    SLICE_STOPPED = 3,      // its events ran out of room: the scan takes up at resume_at
};

struct slice_job {
    // Set by the scan.
    std::FILE *input;
    long long origin;          // file offset of stream offset 0
    const unsigned char *memory;  // null: the slice is read from input; else its bytes, held from stream offset memory_at on
    long long memory_at;
    std::size_t memory_len;
    int memory_end;            // what comes behind the memory: SLICE_MEMORY_MORE, FILE_READ_END or FILE_READ_ERROR
    // A pcap input (read at offsets only): a slice that is not exact begins at the first
    // chain of record heads from lo on (capture/parts.h) and ends at the first record head
    // at or past hi, its offset in reached; the scan proves each join (rounds.h).
    const capture_reader *layout;  // the reader state a slice begins in; null for a KISS log
    capture_reader *capture;   // the job's own reader
    long long began;           // the record head the slice began at; -1: none from lo to hi
    long long lo, hi;          // the stretch of stream offsets
    bool exact;                // begins at lo in start_state
    int start_state;           // KISS_SEEK_FEND or KISS_OPENED
    int format;                // a scan_format
    int max_frame;             // the longest frame taken (KISS_LIMIT_LEAST to KISS_LIMIT_MOST)
    unsigned char *events;     // room bytes
    std::size_t room;
    std::size_t answers;       // the answers given before the job: its decider knows them all
    bool note_rest;            // the rest answer's pairs are noted: its verdicts go back to the scan
    bool ranged;               // frames without a time or outside since_us..until_us are set aside
    std::int64_t since_us, until_us;
    unsigned char *checks;     // null: no checks; else check_room bytes for them
    std::size_t check_room;
    // Set by whoever runs the job, for that run: its own.
    unsigned char *block;      // SLICE_BLOCK_BYTES to read into
    decider *judge;            // decides the slice's frames
    // Set by the job.
    std::size_t used;          // bytes of events
    std::size_t checks_used;   // bytes of checks
    int end;                   // a slice_end
    long long resume_at;       // SLICE_STOPPED: where to take up, in resume_state
    int resume_state;
    long long reached;         // the stream offset it read up to
    // The job's own.
    kiss_reader reader;
    std::size_t run_at;        // offset in events of the open run's head, or SIZE_MAX
    slice_event run;           // the open run
    unsigned char run_lengths[SLICE_RUN_KEPT_MOST * 2];  // its kept frames' output lengths, written behind its bytes as it closes
    unsigned char frame[KISS_LIMIT_MOST];
};

// slice_event_most: the most bytes one frame's event (with the head of a run after it) takes for format and frames of up to max_frame bytes.
std::size_t slice_event_most(int format, int max_frame);

// slice_check_most: the most bytes one frame's check takes, for frames of up to max_frame bytes.
std::size_t slice_check_most(int max_frame);

// slice_run: reads, cuts and decides the slice into events (job's block and judge set).
void slice_run(slice_job *job);

#endif

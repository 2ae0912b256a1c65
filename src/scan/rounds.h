// Rounds of slices (private to src/scan and its tests): how the scan has
// lanes decide a regular KISS log while it asks the questions.
//
// The input is cut into slices (slices.h); a round is one slice per lane, side
// by side. While the lanes cut and decide one round, the scan takes the events
// of the round before, in file order: it writes the runs, reports the damaged
// frames, and decides the frames that came back to it (asking, and learning
// the answers). Each round is handed the answers given until it starts; each
// lane's decider learns them before it decides a frame of the round.
//
// The one rule: the verdict a lane gives for a frame agrees with every answer
// given before that frame in file order. A lane knows every answer given
// before its round began; the answers given since came at frames before its
// slice. Of those, a pair answer or the rest answer changes only verdicts that
// were ask, and a frame whose verdict is ask comes back to the scan, which
// decides it knowing every answer (so does one that the rest answer decides
// while the rule set notes its pairs, so that the scan notes them in order).
// A source answer may change any verdict of its source, and while rules have
// conditions a pair answer may change any verdict of its pair (a rule with
// conditions may have decided other frames of the pair): when the scan learns
// one, it drops what the lanes decided behind that frame (the rest of the
// round, and the round begun) and takes up again with a new round exactly
// behind it. A slice whose events run out of room stops between two frames,
// and the scan takes up there in the same way.
//
// Duplicates: whether a frame is a duplicate depends on every frame before
// it in file order, which no lane sees; the scan's window does, as it takes
// the events in that order. A lane decides each frame as if it were no
// duplicate (deciding writes nothing but its own decider) and hands the scan
// a check per frame it decided (slices.h); the scan looks each up in its
// window before the frame's verdict counts and drops a duplicate's verdict
// and output. A frame that comes back to the scan is looked up before the
// scan decides it, so a duplicate is never asked about. The window so sees
// the frames the scan alone would, in the same order, each once: the events
// of a round dropped were never taken, and a round taken up again behind a
// frame begins behind every frame the window has seen.
//
// Who may touch what: a round's jobs are claimed one by one, each by exactly
// one of the lanes or the scan (an atomic state per job that also names the
// round, so that a lane that wakes late for a round gone by claims nothing).
// A job is handed its stretch, the number of answers of the answer log it may
// read (entries below that number never change) and, by whoever claimed it,
// that one's block and decider; it hands back its events. The scan reads a
// job's events only once the job is done: run by itself, or waited for on the
// lane that claimed it. The scan never waits for a lane that has claimed
// nothing: a job that no lane has started when the scan needs it, the scan
// runs itself.
//
// A pcap input is cut the same way, but a slice that is not exact begins at
// a candidate record head (capture/parts.h) and ends at the first record head
// at or past its end. The scan takes a slice's events only when it began
// exactly where the slice before it ended (the join is proven: a pcap reader
// at a record head reads on alike whatever came before); else it drops the
// round and takes up again exactly where the slice before ended.
//
// A log that cannot be read at an offset is read ahead into memory by the
// scan (ahead.h), which hands the slices from there: each round takes as many
// as have come (none while the input waits, when the round before holds some),
// and a round's slices end where the read-ahead cut them.
#ifndef CALLSIFT_SCAN_ROUNDS_H
#define CALLSIFT_SCAN_ROUNDS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "capture/capture.h"
#include "rules/rules.h"
#include "scan/slices.h"

// What the scan does with the events of a slice, in order.
struct slice_taker {
    void *scan;
    // run: frames the lane decided (counts in e), the run of the kept ones at bytes (their e.bytes output bytes, then their lengths, kept_writer.h), their checks at checks (e.checks bytes, slices.h); false when the scan is to stop.
    bool (*run)(void *scan, const slice_event &e, const unsigned char *bytes, const unsigned char *checks);
    // frame: a frame for the scan to decide (and ask about), with its KISS command byte and stamp; false when the scan is to stop.
    bool (*frame)(void *scan, const unsigned char *bytes, int count, unsigned char command, const capture_stamp &stamp);
    // skip: a damaged frame passed over (why: a kiss_is_skip result) whose command byte was command.
    void (*skip)(void *scan, int why, long long offset, unsigned char command);
    // problem: a capture record passed over, or the problem that ended the capture (why: a capture_result), at offset.
    void (*problem)(void *scan, int why, long long offset);
    // release: the events taken so far are to be reused or let go: what still refers to them is written now; false when the scan is to stop (a failed push).
    bool (*release)(void *scan);
    // reached: the events have come to stream offset offset (the progress line); false when the scan is to stop (a caught signal).
    bool (*reached)(void *scan, long long offset);
};

struct read_ahead;

struct rounds_setup {
    std::FILE *input;           // the log, a regular file (or read ahead)
    read_ahead *ahead;          // null: slices are read from input at offsets
    long long origin;           // its file offset of stream offset 0
    int format;                 // the output's scan_format
    std::size_t slice_bytes;    // a slice's stretch
    int lanes;                  // lanes that take slices (1 .. SCAN_SLICE_LANES_MOST); their jobs may all be run by the scan
    int max_frame;              // frames longer than this are skipped
    rule_set *rules;            // the answers the scan learns go here
    decider *scan_decider;      // the scan's own, which knows every answer of rules
    const capture_reader *layout;  // a pcap input: the reader state its slices begin in (slices.h); null for a KISS log
    long long start;            // a pcap input: the stream offset of its first record head
    bool ranged;                // the lanes set aside frames without a time or outside since_us..until_us
    std::int64_t since_us, until_us;
    bool checks;                // the lanes write checks for the scan's duplicate window
};

// How the scan in rounds ended.
enum rounds_end {
    ROUNDS_UNAVAILABLE = 0,  // no memory for them: nothing was read, the scan reads the input itself
    ROUNDS_DONE = 1,         // the input ended, or the scan stopped (a q, a failed push)
    ROUNDS_READ_FAILED = 2,  // a read failed
};

// rounds_scan: the whole scan of the input in rounds of slices, the events handed to taker; a rounds_end.
int rounds_scan(const rounds_setup &setup, const slice_taker &taker);

#endif

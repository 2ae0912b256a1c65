// Survey lanes: a regular KISS log read in parts side by side, for the runs
// whose counts can be added up afterwards (the heard list without a filter,
// duplicates or a time range). The log is cut into SURVEY_LANES_MOST parts
// at most; each part is read by a worker lane of its own, which hands every
// frame to its own sink and notes the damaged frames it passes over; the
// caller then adds the sinks up in order and prints the notes in order.
//
// Where a part begins and ends: a FEND closes one frame and opens the next,
// and a reader that has just taken a FEND holds nothing of what came before
// it, so after the first FEND at or after a part's start every reader is in
// the same state. Part k takes the frames whose command byte stands before
// the first FEND at or after the start of part k + 1; part k + 1 begins just
// behind that FEND. The first part starts at the log's start:
//   ... 41 C0 | 00 42 C0 00 43 C0 | 00 44 ...      (| = where parts start)
//   the middle part takes 42 and 43
// So the parts together give the frames and reports that one reader would.
//
// A regular pcap file is cut the same way, but a part other than the first
// begins at a candidate record head found by its chain of heads, and the
// part before it reads on until its own records land on that head exactly
// (capture/parts.h); where they pass it instead, the later part's work is
// not used and the part before reads on to the next candidate. Each part
// says which part's work follows its own (next), and the caller adds up the
// parts in that chain: 0, parts[0].next, and so on up to count.
#ifndef CALLSIFT_SURVEY_LANES_H
#define CALLSIFT_SURVEY_LANES_H

#include <atomic>
#include <cstddef>
#include <cstdio>

#include "survey/survey.h"

constexpr int SURVEY_LANES_MOST = 4;
constexpr long long SURVEY_LANES_LEAST_BYTES = 8LL << 20;  // smaller logs are read by one reader

// A damaged frame a lane passed over.
struct survey_skip {
    int why;                 // a kiss_is_skip result, or (capture set) a capture_result problem worded as the capture reader's own
    long long offset;        // where (as the reader tells it)
    unsigned char command;   // the frame's command byte
    bool capture;            // why is a capture problem
};

struct survey_part {
    // In: what to read and where frames go.
    std::FILE *file;
    int format;              // a capture_input: INPUT_KISS, INPUT_PCAP or INPUT_PCAPNG
    bool first;              // the first part: it starts at lo as a reader at the log's start does
    long long lo, hi;        // the part's stretch of the log (hi: the log's size for the last)
    int max_frame;
    void (*sink)(void *state, const survey_frame &frame);  // called for every frame, in order
    void *state;
    // Set by survey_run_parts for a pcap file: the file offset of the record head
    // the part begins at (the first part: its lo), -1 when it found none (then
    // the part is not read and the part before reads its stretch).
    long long start;
    // Out.
    int next;                // the part whose work follows this part's (count: none, the log ended in this one)
    unsigned long long frames;
    survey_skip *skips;      // malloc'ed, skip_count of them, in order
    std::size_t skip_count, skip_room;
    int read_failed;
    int out_of_memory;
    std::atomic<long long> reached;  // bytes of the part read so far, for the progress line
    int stopped;             // a caught signal stopped the part read by the calling thread
};

// survey_lanes_for: how many parts to cut file into when the log starts at offset from (0: read it with one reader): a regular file of SURVEY_LANES_LEAST_BYTES or more from there, and processors to spare; its size in *size (-1 when not found).
int survey_lanes_for(std::FILE *file, long long from, long long *size);

// survey_run_parts: reads the parts (count of them, lo/hi filled in by survey_cut) side by side and returns when all are done; each part's next tells which part's work follows its own. The calling thread reads the last part that is read itself and, with progress on, draws the progress line of the whole log as it goes; it stops its part at a caught signal (stopped set; the caller ends the run).
void survey_run_parts(survey_part *parts, int count, bool progress);

// survey_cut: fills in the parts' first, lo and hi: count stretches of about the same size from offset from to size.
void survey_cut(survey_part *parts, int count, long long from, long long size);

// survey_print_skips: the reports of a part's damaged frames, on standard error as the scan words them.
void survey_print_skips(const survey_part &part);

#endif

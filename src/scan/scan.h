// The scan: the one loop over the input's frames. It reads the input in
// blocks (a KISS log, or a pcap or pcapng capture: the first bytes tell),
// takes the frames out of them, has each decided, asks the user where
// the verdict is ask, writes what is kept, reports damaged frames, shows the
// progress line, and stops on a read or write failure, a q answer or a
// signal. What it met comes back in a scan_report; the caller prints the
// end-of-run lines and closes the output through scan_close.
//
// Slices: with a KISS log and processors to spare, the worker lanes take
// the input a slice of SCAN_SLICE_BYTES each (read at their own offsets of a
// regular file, or from the memory blocks that the scan reads a pipe ahead
// into, ahead.h), cut it into frames and decide them, each lane with a
// decider of its own (slices.h, rounds.h); the scan takes their events in
// order: the output bytes of the kept frames, the damaged-frame reports, and
// the frames they left to it (those to ask about), which it decides itself.
// An answer for a whole source makes the scan take up behind that frame with
// new slices. Elsewhere the scan reads the input itself, a block at a time.
//
// Threads: the scan may use the threads the settings allow: with one, the
// scan alone does everything (no thread is started); with two or more, the
// output is written from a worker thread, and lanes take slices from the
// third on; as many as the machine allows when the settings do not say.
//
// Output: kept frames are written as a KISS log, a pcap file (each record
// stamped as it was in the input capture, 0 for a KISS input) or monitor
// lines; they collect, whole, in a buffer of SCAN_OUTPUT_BYTES and go
// to the output file in large writes (a push), from the worker thread where
// the process has more than one processor, else from the scan itself. The
// lanes' runs of kept frames are not copied there: they are held where they
// stand in the lanes' events and written from there by the scan, with the
// held bytes around them, before those events are used again (small ones
// are copied in, so a small output stays held to the end). What is held is pushed, and the push waited for,
// before every question, so while the user decides the file holds every
// frame kept before the question. A push's failure is seen when it is waited
// for: the scan stops there, deciding no further frame and asking nothing
// more; a push that failed part way is cut back (on a regular file) to where
// it began, so the file ends with a whole frame. What is still held when the
// scan ends is written by scan_close. An input that is no regular file (a
// pipe, a socket) may be live: whenever it has nothing to read yet, what is
// held is pushed before the read waits, so kept frames come out as they
// arrive; while bytes keep coming, pushes stay large.
//
// Signals: a caught ending signal (platform/signals.h) while scanning ends
// the scan at the next block, once the push under way is done, the progress
// line wiped; the bytes held and not yet pushed are dropped, so the file is a
// sequence of whole kept frames. At a question the output has been pushed
// already, and the wait for the key ends. The report says SCAN_SIGNAL and
// names the signal: the caller puts the run in order (closes the output,
// writes the answers) and then ends the process by it. When no key can be
// read at a question any more, the scan ends with SCAN_ABORTED.
#ifndef CALLSIFT_SCAN_H
#define CALLSIFT_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/files.h"
#include "rules/rules.h"

struct dupes_window;

constexpr std::size_t SCAN_READ_BYTES = 65536;     // bytes read from the input at a time
constexpr std::size_t SCAN_OUTPUT_BYTES = 1048576;  // bytes held before a push
constexpr std::size_t SCAN_SLICE_BYTES = 524288;   // input taken by one lane at a time (read SCAN_READ_BYTES at a time)
constexpr std::size_t SCAN_AHEAD_SLICE_BYTES = 262144;  // the same for an input read ahead into memory (ahead.h), which holds rounds of them
constexpr int SCAN_SLICE_LANES_MOST = 4;           // lanes that take slices at most
constexpr std::size_t SCAN_OUTPUT_PIECES = 128;    // stretches held where they stand at most (scan_output)

// The longest frame the scan takes unless told otherwise: the longest AX.25
// frame (KISS_MAX_FRAME, 2121 bytes); a limit may be set from 15 to 8192.
constexpr int SCAN_MAX_FRAME = 2121;
constexpr int SCAN_MAX_FRAME_LEAST = 15;
constexpr int SCAN_MAX_FRAME_MOST = 8192;

// How a scan may use the machine, and the longest frame it takes.
struct scan_settings {
    int threads;              // threads at most, the scan's own included; 1: the scan alone; 0: as the processors allow
    std::size_t slice_bytes;  // input taken by one lane at a time (1 .. SCAN_SLICE_BYTES)
    int slice_lanes;          // lanes that take slices (tests make them many); 0: as the threads and processors allow
    int max_frame;            // frames longer than this are skipped (SCAN_MAX_FRAME_LEAST .. SCAN_MAX_FRAME_MOST)
};
constexpr scan_settings SCAN_DEFAULT_SETTINGS = {0, SCAN_SLICE_BYTES, 0, SCAN_MAX_FRAME};

// What the output file is written as.
enum scan_format {
    FORMAT_KISS = 0,   // a KISS log: C0 00 <escaped frame> C0 per frame
    FORMAT_PCAP = 1,   // a pcap file of link type 3 (AX.25), microsecond stamps
    FORMAT_TEXT = 2,   // monitor lines: SOURCE>DEST,DIGI*:information
};

// scan_format_of_name: the output format a file name asks for: .pcap pcap, .txt text (in any letter case), anything else KISS.
int scan_format_of_name(const char *name);

// How the scan ended.
enum scan_end {
    SCAN_DONE = 0,   // the input ended, or a read or write failure stopped it
    SCAN_QUIT = 1,   // the user answered q
    SCAN_ABORTED = 2,  // no key could be read at a question (end of input, read error)
    SCAN_SIGNAL = 3,   // a caught signal ended the scan (signal says which)
};

struct scan_report {
    int end;                        // a scan_end
    int signal;                     // SCAN_SIGNAL: the signal noted
    int kiss_log;                   // the input was read as a KISS log (no capture header)
    int empty;                      // the input had no byte at all
    int read_failed;                // a read error ended the input
    int write_failed;               // a push to the output failed
    unsigned long long frames;      // frames read and decided
    unsigned long long kept;        // of those, kept
    unsigned long long discarded;   // of those, discarded
    unsigned long long skipped;     // damaged frames passed over (reported)
    unsigned long long questions;   // questions asked
    unsigned long long duplicates;  // of the discarded, duplicates (scan_extras.dupes)
    unsigned long long out_of_range;  // of the discarded, outside the time range (scan_extras.ranged)
};

// What a run asks of the scan beyond the plain filter: the first bytes of the
// input read already (to tell its format), a time range, duplicate
// suppression, and a time and port in front of every monitor line. Each
// frame outside the range, or a duplicate, is discarded before the rules,
// without a question, and counted apart. The lanes that take slices set
// aside the frames outside the range themselves and leave the duplicates to
// the scan, which looks every frame up in file order (rounds.h); a time or
// port in front of monitor lines makes the scan read the input itself.
struct scan_extras {
    const unsigned char *prefix;   // the input's first prefix_len bytes, read already
    std::size_t prefix_len;
    bool ranged;                   // keep only frames with a time in since_us..until_us
    std::int64_t since_us, until_us;
    dupes_window *dupes;           // null: no duplicate suppression
    const char *time_format;       // monitor lines start with the time (timefmt) and a space; null: they do not
    bool ports;                    // monitor lines start with the KISS port in brackets, "[0] "
};
constexpr std::size_t SCAN_LINE_PREFIX_MOST = 128 + 8;  // the time (cut to its room) and "[15] "


// What a scan's output stands at; it lives from scan_run to scan_close.
struct scan_job {
    std::FILE *file;           // the output stream (written on its descriptor)
    unsigned char *bytes;      // the held bytes to push
    std::size_t len;
    long long at;              // file offset where they go
    bool ok;                   // the push wrote them all
};
struct scan_output {
    std::FILE *file;
    unsigned char *buffers[2];  // SCAN_OUTPUT_BYTES each: one fills while the other is pushed
    unsigned char *fill_buffer; // the one kept frames go into
    std::size_t fill;           // bytes held in it
    long long pushed;           // bytes handed to pushes so far (the file offset of the next push)
    bool behind;                // pushes go to the worker thread
    bool in_flight;             // a push is with the worker, not yet waited for
    bool failed;                // a push failed
    scan_job job;               // the push with the worker
    // Kept frames held where they stand (the lanes' runs): the next push
    // writes the pieces, then the held bytes from piece_from on.
    file_piece pieces[SCAN_OUTPUT_PIECES];
    std::size_t piece_count;
    std::size_t piece_from;     // held bytes before this offset are in the pieces already
};

// scan_run: scans input (a KISS log, or a pcap or pcapng capture, told by its first bytes) into output (in the scan_format given; both open, nothing read or written through them before), deciding by rules (the answers given are learned into it), as settings allow (frames of up to settings.max_frame bytes), and fills *report; the output is then left to scan_close.
void scan_run(std::FILE *input, std::FILE *output, int format, rule_set *rules, const scan_settings &settings,
              scan_output *out, scan_report *report);

// scan_run_extras: scan_run with what extras asks for (null: nothing).
void scan_run_extras(std::FILE *input, std::FILE *output, int format, rule_set *rules, const scan_settings &settings,
                     const scan_extras *extras, scan_output *out, scan_report *report);

// scan_close: writes what is still held and closes the output stream; 0 when both went well, else -1.
int scan_close(scan_output *out);

#endif

// Stations, times and duplicates, on the driver's side: reading and checking
// the values of their options, refusing the ones that make no sense together
// or for the input (before any output is opened), and the runs that write no
// output file: the heard list (--heard) and the dry run of the filter file
// (--explain), which print to standard output.
//
// Refusals, each one line on standard error and status 1, nothing written:
//   --heard and --explain together; --csv or --sort without --heard;
//   --explain without a filter file; --answers or --format with either;
//   --times or --ports with either, or for output other than monitor text;
//   a bad value of --sort, --time-format, --since, --until, --dupes,
//   --dupes-frames or --max-frame; --since later than --until;
//   --times, --since or --until for an input without record times (a KISS
//   log): told by its first bytes, read before the filter file.
#ifndef CALLSIFT_DRIVER_EXTRAS_H
#define CALLSIFT_DRIVER_EXTRAS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "capture/capture.h"
#include "driver/command_line.h"
#include "rules/rules.h"
#include "textlog/textlog.h"

constexpr std::int64_t EXTRAS_DUPES_SECONDS_MOST = 86400;  // the longest window of --dupes

// What the options come to, read and checked.
struct extras_plan {
    bool any;                     // an option of these is given (for a run with an output file)
    bool ranged;                  // --since or --until
    std::int64_t since_us, until_us;
    bool dupes;                   // --dupes or --dupes-frames
    std::int64_t dupes_us;        // the window of seconds (default 30 s)
    std::uint64_t dupes_frames;   // the window of frames (default DUPES_DEFAULT_FRAMES)
    const char *time_format;      // the format of the times shown (default TIMEFMT_DEFAULT)
    bool line_times;              // --times or --time-format on a run with monitor output
    bool ports;                   // --ports
    int sort;                     // a heard_sort
    bool csv;
    int max_frame;                // --max-frame: the longest frame taken (default SCAN_MAX_FRAME)
    unsigned char prefix[TEXTLOG_DETECT_BYTES];  // the input's first bytes, read to tell whether it has times (a capture, monitor text)
    std::size_t prefix_len;
    int input_format;             // a capture_input, when the prefix was read
    bool input_timed;             // the input has record times (a pcap or pcapng capture)
};

// extras_check_options: reads the option values of command into *plan (output_format: the run's scan_format, or -1 for --heard and --explain); prints the refusal and returns 1 when they make no sense, else 0.
int extras_check_options(const command_line &command, int output_format, extras_plan *plan);

// extras_check_input: when the options need to know whether input has times, reads its first bytes into plan (the scan or survey takes them first) and refuses a time option for an input without times (message, 1); else 0.
int extras_check_input(const command_line &command, std::FILE *input, extras_plan *plan);

// extras_survey: the heard list or the dry run over input (open, its first bytes in plan) by rules (the filter file read into it when named); returns the exit status.
int extras_survey(const command_line &command, std::FILE *input, const extras_plan &plan, const rule_set *rules);

// extras_summary_note: the part of the summary line the extras add, such as " (12 duplicates)", into out (room bytes); empty when none is on.
void extras_summary_note(const extras_plan &plan, unsigned long long duplicates, unsigned long long out_of_range, char *out,
                         std::size_t room);

#endif

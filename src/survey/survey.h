// Survey of an input: reads a KISS log or a pcap or pcapng capture (the first
// bytes tell) frame by frame for the runs that only look at the frames and
// write no output file: the heard list and the dry run. Damaged frames are
// reported on standard error as the scan reports them and counted; the
// progress line is drawn as for a scan; a caught signal (Ctrl-C) ends the
// process as it ends a scan.
//
//   survey_input *in = survey_open(file, prefix, n);   // null: out of memory
//   survey_frame f;
//   while (survey_next(in, &f)) ... f.bytes, f.length, f.timed, f.us ...
//   in->skipped, in->read_failed
//   survey_close(in);
//
// prefix holds the first n bytes of the file when the caller has read them
// already (to tell the format before anything is opened); the survey takes
// them first and reads the rest from the file.
#ifndef CALLSIFT_SURVEY_H
#define CALLSIFT_SURVEY_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One frame of the input.
struct survey_frame {
    const unsigned char *bytes;  // the AX.25 frame (valid until the next survey_next)
    int length;
    int port;                    // KISS port (high nibble of the command byte) where the input tells it, else 0
    bool timed;                  // it has a record time
    std::int64_t us;             // the time: microseconds since 1970 UTC
};

struct survey_input;  // the reader's state (large; on the heap)

// What the survey met, for the caller's end-of-run lines.
struct survey_counts {
    unsigned long long frames;   // frames delivered
    unsigned long long skipped;  // damaged frames passed over (reported)
    int read_failed;             // a read error ended the input
    int input_format;            // a capture_input
};

// survey_open: a survey of file (open for reading, nothing read from it but the n bytes at prefix), taking frames of up to max_frame bytes (15 to 8192) as the scan does; null when out of memory.
survey_input *survey_open(std::FILE *file, const unsigned char *prefix, std::size_t n, int max_frame = 2121);

// survey_next: the next frame into *frame; false at the end of the input (or a read error, or the end a damaged capture comes to).
bool survey_next(survey_input *in, survey_frame *frame);

// survey_counts_of: the counts so far.
survey_counts survey_counts_of(const survey_input *in);

// survey_close: ends the progress line and gives the state back (the file stays open).
void survey_close(survey_input *in);

// survey_stamp_us: a capture stamp (seconds, microseconds) as microseconds since 1970, held within +-2^62.
std::int64_t survey_stamp_us(std::int64_t seconds, std::uint32_t microseconds);

#endif

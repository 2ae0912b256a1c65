// Driver: one run of the program. Prints the banner, takes the command line,
// opens the input, settles the filter file (argument or question), has it read
// into rules, opens the output, and scans the input frame by frame.
#ifndef CALLSIFT_DRIVER_H
#define CALLSIFT_DRIVER_H

constexpr int FRAME_BUFFER_SIZE = 500;      // one de-escaped frame, or the typed filter file name
constexpr int STREAM_BUFFER_SIZE = 8096;    // full-buffering size asked for each stream

extern unsigned char frame_buffer[FRAME_BUFFER_SIZE];

// get_answer: flushes standard output, reads keys until one of allowed (lower-case letters; A-Z folded) and returns it; rings the bell for every other key; writes "Aborted." and ends with status 1 when no key can be read.
int get_answer(const char *allowed);

// callsift_main: the whole run for this command line; returns the exit status.
int callsift_main(int argc, char **argv);

#endif

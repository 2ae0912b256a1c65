// Driver: one run of the program. Prints the banner, takes the command line,
// opens the input, settles the filter file (argument or question), has it read
// into rules, opens the output, has the scan run over the input, and prints
// the end-of-run lines.
#ifndef CALLSIFT_DRIVER_H
#define CALLSIFT_DRIVER_H

constexpr int TYPED_NAME_SIZE = 500;        // room for the filter file name typed at the question
constexpr int STREAM_BUFFER_SIZE = 8096;    // full-buffering size asked for each stream

// callsift_main: the whole run for this command line; returns the exit status.
int callsift_main(int argc, char **argv);

#endif

// Files and the standard streams: opening a file that is to be read as a byte
// stream, and keeping the files a run opens apart from standard input, output
// and error.
//
// A directory opens for reading on POSIX, but every read of it fails; it is
// refused at the open, so that a run which could never read it stops before
// it has emptied its output. A standard descriptor that the program was
// started without (closed 0, 1 or 2) would be handed to the next file opened,
// and the messages meant for that stream would be written into the file; each
// such descriptor is opened on the null device first.
#ifndef CALLSIFT_FILES_H
#define CALLSIFT_FILES_H

#include <cstdio>

// open_readable: the file opened with mode (a reading mode of fopen); null when it cannot be opened or is a directory.
std::FILE *open_readable(const char *name, const char *mode);

// standard_streams_open: opens each of the descriptors 0, 1 and 2 that is closed on the null device (0 for reading, 1 and 2 for writing); call before any other file is opened.
void standard_streams_open();

// standard_stream_of: "standard output" or "standard error" when name designates the existing file that stream writes to, null otherwise; the null device is never named (writes to it cannot mix).
const char *standard_stream_of(const char *name);

#endif

// File services: opening a file that is to be read as a byte stream, keeping
// the files a run opens apart from standard input, output and error, and the
// scan's reads and writes: the input read in blocks and the output written in
// whole buffers, straight on the streams' descriptors (nothing goes through
// the stdio buffers of those streams).
//
// With "-" for the output the frames go to standard output and the messages
// must not: standard_output_for_data moves the data to a descriptor of its
// own and points standard output at standard error:
//   before:  1 -> kept.kiss (the shell's > kept.kiss)   2 -> terminal
//   after:   data -> kept.kiss   1 -> terminal   2 -> terminal
//
// A directory opens for reading on POSIX, but every read of it fails; it is
// refused at the open, so that a run which could never read it stops before
// it has emptied its output. A standard descriptor that the program was
// started without (closed 0, 1 or 2) would be handed to the next file opened,
// and the messages meant for that stream would be written into the file; each
// such descriptor is opened on the null device first.
#ifndef CALLSIFT_FILES_H
#define CALLSIFT_FILES_H

#include <cstddef>
#include <cstdio>

// Results of file_read other than a byte count.
enum file_read_result {
    FILE_READ_END = 0,            // the end of the file
    FILE_READ_ERROR = -1,         // a read error
    FILE_READ_INTERRUPTED = -2,   // a signal came before any byte did
};

// file_read: reads up to n bytes of stream into buf; the count read (>= 1), or a file_read_result.
long long file_read(std::FILE *stream, unsigned char *buf, std::size_t n);

// file_read_at: reads up to n bytes of a regular file at offset into buf, wherever the stream stands (and leaving that unchanged on POSIX); any number of threads may call it at once. The count read (>= 1), FILE_READ_END or FILE_READ_ERROR.
long long file_read_at(std::FILE *stream, long long offset, unsigned char *buf, std::size_t n);

// file_offset: where the next read of stream's descriptor begins, or -1 when it has no position (a pipe, a terminal).
long long file_offset(std::FILE *stream);

// file_write_all: writes the n bytes at buf to stream, going on after interruptions and short writes; true when all were written.
bool file_write_all(std::FILE *stream, const unsigned char *buf, std::size_t n);

// A stretch of bytes in memory, one of several written in turn.
struct file_piece {
    const unsigned char *bytes;
    std::size_t len;
};

// file_write_pieces: writes the count pieces to stream one after another, as file_write_all of each in turn would (in as few system calls as the system allows); true when all were written.
bool file_write_pieces(std::FILE *stream, const file_piece *pieces, std::size_t count);

// file_truncate: cuts a regular file to length bytes (nothing for other files); true on success.
bool file_truncate(std::FILE *stream, long long length);

// file_is_regular: true when stream is a regular file.
bool file_is_regular(std::FILE *stream);

// file_size: the size in bytes of the regular file stream reads, or -1 when it has none; the stream's position is left as it stands.
long long file_size(std::FILE *stream);

// open_readable: the file opened with mode (a reading mode of fopen); null when it cannot be opened or is a directory.
std::FILE *open_readable(const char *name, const char *mode);

// file_would_wait: true when a read of stream would wait for bytes that have not come yet (a pipe, socket or terminal with none ready); false for a regular file, and whenever a read would return at once (bytes ready, the end, an error).
bool file_would_wait(std::FILE *stream);

// file_widen_pipe: when stream reads a pipe, asks the system to hold up to FILE_PIPE_BYTES of it ahead of the reads (never less than it holds already), so that a fast writer runs ahead instead of being woken every few kilobytes; nothing for other files, or where the system sets no such room.
constexpr int FILE_PIPE_BYTES = 1 << 20;
void file_widen_pipe(std::FILE *stream);

// file_same_as: 1 when name designates the regular file that stream is open on, else 0.
int file_same_as(std::FILE *stream, const char *name);

// files_same: 1 when the streams a and b are open on one regular file, else 0.
int files_same(std::FILE *a, std::FILE *b);

// standard_output_for_data: a new stream on the file standard output was open on, for data alone; from then on standard output (its descriptor and stream) writes where standard error does, so every message goes there. Null when it cannot be done. Call before anything is written to standard output.
std::FILE *standard_output_for_data();

// standard_streams_open: opens each of the descriptors 0, 1 and 2 that is closed on the null device (0 for reading, 1 and 2 for writing); call before any other file is opened.
void standard_streams_open();

// standard_stream_of: "standard output" or "standard error" when name designates the existing file that stream writes to, null otherwise; the null device is never named (writes to it cannot mix).
const char *standard_stream_of(const char *name);

#endif

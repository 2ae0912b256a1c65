// File services of the scan: the input read in blocks and the output written
// in whole buffers, straight on the streams' descriptors (nothing goes
// through the stdio buffers of these streams), and what the scan needs to know
// of the files.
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

// file_write_all: writes the n bytes at buf to stream, going on after interruptions and short writes; true when all were written.
bool file_write_all(std::FILE *stream, const unsigned char *buf, std::size_t n);

// file_truncate: cuts a regular file to length bytes (nothing for other files); true on success.
bool file_truncate(std::FILE *stream, long long length);

// file_is_regular: true when stream is a regular file.
bool file_is_regular(std::FILE *stream);

#endif

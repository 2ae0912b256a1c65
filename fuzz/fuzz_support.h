// Helpers shared by the fuzz targets: input streams over fuzz bytes, memory
// of exactly a given size (so that AddressSanitizer sees the first byte past
// it), quiet diagnostics, and the one way a target reports a broken property.
#ifndef CALLSIFT_FUZZ_SUPPORT_H
#define CALLSIFT_FUZZ_SUPPORT_H

#include <fcntl.h>
#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

// require: a broken property is a crash, so that the fuzzer keeps the input.
inline void require(bool condition) {
    if (!condition) __builtin_trap();
}

// exact_copy: length bytes in a block of exactly that size (one byte for a
// length of 0, never read); free() it.
inline unsigned char *exact_copy(const void *bytes, std::size_t length) {
    unsigned char *copy = static_cast<unsigned char *>(std::malloc(length > 0 ? length : 1));
    require(copy != nullptr);
    if (length > 0) std::memcpy(copy, bytes, length);
    return copy;
}

// An input stream over a fixed block of bytes. At its end the stream reports
// either the end of file or, when fail_at_end is set, a read error.
struct memory_source {
    const unsigned char *bytes;
    std::size_t size;
    std::size_t at;
    bool fail_at_end;
};

inline ssize_t memory_read(void *cookie, char *buf, std::size_t size) {
    memory_source *source = static_cast<memory_source *>(cookie);
    std::size_t left = source->size - source->at;
    if (left == 0) return source->fail_at_end ? -1 : 0;
    std::size_t n = size < left ? size : left;
    std::memcpy(buf, source->bytes + source->at, n);
    source->at += n;
    return static_cast<ssize_t>(n);
}

inline int memory_close(void *cookie) {
    delete static_cast<memory_source *>(cookie);
    return 0;
}

// open_bytes: a read-only stream over size bytes (which must outlive it); fclose() it.
inline std::FILE *open_bytes(const void *bytes, std::size_t size, bool fail_at_end = false) {
    memory_source *source = new memory_source{static_cast<const unsigned char *>(bytes), size, 0, fail_at_end};
    cookie_io_functions_t io = {memory_read, nullptr, nullptr, memory_close};
    std::FILE *stream = fopencookie(source, "rb", io);
    require(stream != nullptr);
    return stream;
}

// quiet_diagnostics: the program's own messages on the stdio stream stderr go
// to /dev/null from now on. Only the stream variable is replaced: file
// descriptor 2, and the stream that libFuzzer took for its own output before
// main, still lead to the terminal, so crash and timeout reports stay visible.
// The standard input becomes /dev/null, so a question asked by mistake ends
// the run at once (which the fuzzer reports as a finding) instead of waiting.
inline void quiet_diagnostics() {
    std::FILE *null_stream = std::fopen("/dev/null", "w");
    require(null_stream != nullptr);
    stderr = null_stream;
    int fd = open("/dev/null", O_RDONLY);
    require(fd >= 0);
    dup2(fd, 0);
    close(fd);
}

}  // namespace fuzz

#endif

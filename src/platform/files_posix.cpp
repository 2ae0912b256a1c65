// File services over POSIX read(2), write(2) and ftruncate(2).
#include "platform/files.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

long long file_read(std::FILE *stream, unsigned char *buf, std::size_t n) {
    const ssize_t got = read(fileno(stream), buf, n);
    if (got > 0) return static_cast<long long>(got);
    if (got == 0) return FILE_READ_END;
    return errno == EINTR ? FILE_READ_INTERRUPTED : FILE_READ_ERROR;
}

bool file_write_all(std::FILE *stream, const unsigned char *buf, std::size_t n) {
    const int fd = fileno(stream);
    while (n > 0) {
        const ssize_t put = write(fd, buf, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) return false;
        buf += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

bool file_truncate(std::FILE *stream, long long length) {
    if (!file_is_regular(stream)) return true;
    return ftruncate(fileno(stream), static_cast<off_t>(length)) == 0;
}

bool file_is_regular(std::FILE *stream) {
    struct stat st;
    return fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode);
}

// File services over POSIX: read(2), pread(2), write(2), writev(2) and ftruncate(2) for the
// scan, poll(2) to see whether a read would wait, fstat for what a file is,
// fcntl to find a closed descriptor, stat to compare a name with a stream's
// file, dup(2) to give the data a descriptor of its own.
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

long long file_read(std::FILE *stream, unsigned char *buf, std::size_t n) {
    const ssize_t got = read(fileno(stream), buf, n);
    if (got > 0) return static_cast<long long>(got);
    if (got == 0) return FILE_READ_END;
    return errno == EINTR ? FILE_READ_INTERRUPTED : FILE_READ_ERROR;
}

long long file_read_at(std::FILE *stream, long long offset, unsigned char *buf, std::size_t n) {
    for (;;) {
        const ssize_t got = pread(fileno(stream), buf, n, static_cast<off_t>(offset));
        if (got > 0) return static_cast<long long>(got);
        if (got == 0) return FILE_READ_END;
        if (errno != EINTR) return FILE_READ_ERROR;
    }
}

long long file_offset(std::FILE *stream) {
    const off_t at = lseek(fileno(stream), 0, SEEK_CUR);
    return at < 0 ? -1 : static_cast<long long>(at);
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

bool file_write_pieces(std::FILE *stream, const file_piece *pieces, std::size_t count) {
    constexpr std::size_t AT_ONCE = 64;  // pieces handed to one writev (well under any system's IOV_MAX)
    const int fd = fileno(stream);
    std::size_t skip = 0;  // bytes of pieces[0] written already
    while (count > 0) {
        iovec v[AT_ONCE];
        int n = 0;
        for (std::size_t i = 0; i < count && n < static_cast<int>(AT_ONCE); ++i, ++n) {
            v[n].iov_base = const_cast<unsigned char *>(pieces[i].bytes + (i == 0 ? skip : 0));
            v[n].iov_len = pieces[i].len - (i == 0 ? skip : 0);
        }
        const ssize_t put = writev(fd, v, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) {
            std::size_t wanted = 0;
            for (int i = 0; i < n; ++i) wanted += v[i].iov_len;
            if (wanted > 0) return false;
        }
        // Past the pieces written whole, into the one written in part.
        std::size_t done = static_cast<std::size_t>(put) + skip;
        while (count > 0 && done >= pieces[0].len) {
            done -= pieces[0].len;
            ++pieces;
            --count;
        }
        skip = done;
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

long long file_size(std::FILE *stream) {
    struct stat st;
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

namespace {

constexpr char NULL_DEVICE[] = "/dev/null";

// is_null_device: 1 when st describes the null device.
int is_null_device(const struct stat &st) {
    struct stat null_st;
    if (stat(NULL_DEVICE, &null_st) != 0) return 0;
    return S_ISCHR(st.st_mode) && st.st_rdev == null_st.st_rdev;
}

}  // namespace

std::FILE *open_readable(const char *name, const char *mode) {
    std::FILE *file = std::fopen(name, mode);
    if (file == nullptr) return nullptr;
    struct stat st;
    if (fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

void standard_streams_open() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is fd itself, as the ones below it are open.
        int opened = open(NULL_DEVICE, fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

const char *standard_stream_of(const char *name) {
    struct stat named;
    if (stat(name, &named) != 0) return nullptr;
    const struct {
        int fd;
        const char *shown;
    } streams[] = {{1, "standard output"}, {2, "standard error"}};
    for (const auto &stream : streams) {
        struct stat st;
        if (fstat(stream.fd, &st) != 0) continue;
        if (st.st_dev == named.st_dev && st.st_ino == named.st_ino && !is_null_device(st)) return stream.shown;
    }
    return nullptr;
}

bool file_would_wait(std::FILE *stream) {
    pollfd p{fileno(stream), POLLIN, 0};
    int ready;
    do ready = poll(&p, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready == 0;  // an error leaves it to the read to report
}

void file_widen_pipe(std::FILE *stream) {
#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)
    const int fd = fileno(stream);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    const int held = fcntl(fd, F_GETPIPE_SZ);
    if (held >= 0 && held < FILE_PIPE_BYTES) fcntl(fd, F_SETPIPE_SZ, FILE_PIPE_BYTES);  // refused beyond the system's limit: left as it is
#else
    (void)stream;
#endif
}

namespace {

// regular_identity: the device and inode of the regular file on descriptor fd; false when it is no regular file.
bool regular_identity(int fd, struct stat *st) { return fstat(fd, st) == 0 && S_ISREG(st->st_mode); }

}  // namespace

int file_same_as(std::FILE *stream, const char *name) {
    struct stat open_st, named;
    if (!regular_identity(fileno(stream), &open_st) || stat(name, &named) != 0) return 0;
    return open_st.st_dev == named.st_dev && open_st.st_ino == named.st_ino;
}

int files_same(std::FILE *a, std::FILE *b) {
    struct stat sa, sb;
    if (!regular_identity(fileno(a), &sa) || !regular_identity(fileno(b), &sb)) return 0;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::FILE *standard_output_for_data() {
    const int data = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (data < 0) return nullptr;
    std::FILE *stream = fdopen(data, "wb");
    if (stream == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        if (stream) std::fclose(stream);
        else close(data);
        return nullptr;
    }
    // Standard output now shares standard error's file: unbuffered as that is, the two keep their order.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return stream;
}

// Files and the standard streams over POSIX: fstat for what a file is, fcntl
// to find a closed descriptor, stat to compare a name with a stream's file.
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// File services on Windows: ReadFile and WriteFile on the handle under a
// stream's descriptor for the scan, SetEndOfFile to cut a file back,
// GetFileType for what a file is, and the volume serial number with the
// file index to compare a name with a stream's file.
//
// A pipe whose writer has gone reads as the end of the input (ERROR_BROKEN_PIPE),
// as it does on POSIX. A read that a Ctrl-C cancelled (signals_windows.cpp
// cancels the scan's blocked read) comes back as FILE_READ_INTERRUPTED.
// Windows opens no directory with fopen, so open_readable has nothing more
// to refuse; its test stays for a C library that would.
#include "platform/files.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

namespace {

constexpr DWORD MOST_AT_ONCE = 1u << 30;  // one ReadFile or WriteFile takes a DWORD count

// handle_of: the system handle under stream, INVALID_HANDLE_VALUE when there is none.
HANDLE handle_of(std::FILE *stream) {
    const int fd = _fileno(stream);
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// identity: the volume serial number and file index of an open handle's file; false when it has none (a pipe, the console, NUL).
bool identity(HANDLE h, BY_HANDLE_FILE_INFORMATION *info) {
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetFileType(h) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(h, info) != 0;
}

}  // namespace

long long file_read(std::FILE *stream, unsigned char *buf, std::size_t n) {
    const HANDLE h = handle_of(stream);
    if (h == INVALID_HANDLE_VALUE) return FILE_READ_ERROR;
    DWORD got = 0;
    if (!ReadFile(h, buf, static_cast<DWORD>(n < MOST_AT_ONCE ? n : MOST_AT_ONCE), &got, nullptr)) {
        const DWORD e = GetLastError();
        if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return FILE_READ_END;
        if (e == ERROR_OPERATION_ABORTED) return FILE_READ_INTERRUPTED;
        return FILE_READ_ERROR;
    }
    if (got == 0) return FILE_READ_END;
    return static_cast<long long>(got);
}

long long file_read_at(std::FILE *stream, long long offset, unsigned char *buf, std::size_t n) {
    const HANDLE h = handle_of(stream);
    if (h == INVALID_HANDLE_VALUE) return FILE_READ_ERROR;
    // The offset goes with the call, so reads from several threads do not
    // meet at the handle's file pointer.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    DWORD got = 0;
    if (!ReadFile(h, buf, static_cast<DWORD>(n < MOST_AT_ONCE ? n : MOST_AT_ONCE), &got, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? FILE_READ_END : FILE_READ_ERROR;
    if (got == 0) return FILE_READ_END;
    return static_cast<long long>(got);
}

long long file_offset(std::FILE *stream) {
    const HANDLE h = handle_of(stream);
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) return -1;
    LARGE_INTEGER zero = {}, at = {};
    if (!SetFilePointerEx(h, zero, &at, FILE_CURRENT)) return -1;
    return static_cast<long long>(at.QuadPart);
}

bool file_write_all(std::FILE *stream, const unsigned char *buf, std::size_t n) {
    const HANDLE h = handle_of(stream);
    if (h == INVALID_HANDLE_VALUE) return false;
    while (n > 0) {
        DWORD put = 0;
        if (!WriteFile(h, buf, static_cast<DWORD>(n < MOST_AT_ONCE ? n : MOST_AT_ONCE), &put, nullptr)) return false;
        if (put == 0) return false;
        buf += put;
        n -= put;
    }
    return true;
}

bool file_write_pieces(std::FILE *stream, const file_piece *pieces, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!file_write_all(stream, pieces[i].bytes, pieces[i].len)) return false;
    return true;
}

bool file_truncate(std::FILE *stream, long long length) {
    if (!file_is_regular(stream)) return true;
    const HANDLE h = handle_of(stream);
    LARGE_INTEGER at;
    at.QuadPart = length;
    return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

bool file_is_regular(std::FILE *stream) {
    BY_HANDLE_FILE_INFORMATION info;
    return identity(handle_of(stream), &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

long long file_size(std::FILE *stream) {
    const HANDLE h = handle_of(stream);
    LARGE_INTEGER size = {};
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) return -1;
    return static_cast<long long>(size.QuadPart);
}

std::FILE *open_readable(const char *name, const char *mode) {
    std::FILE *file = std::fopen(name, mode);
    if (file == nullptr) return nullptr;
    struct _stat64 st;
    if (_fstat64(_fileno(file), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

void standard_streams_open() {
    // A program started without a standard handle (from a service, or with
    // the handle closed) gets the null device there, so that what it writes
    // to the stream goes nowhere instead of failing.
    for (int fd = 0; fd <= 2; ++fd) {
        const intptr_t h = _get_osfhandle(fd);
        if (h != -1 && h != -2) continue;
        const int opened = _open("NUL", (fd == 0 ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
        if (opened >= 0 && opened != fd) {
            _dup2(opened, fd);
            _close(opened);
        }
    }
}

const char *standard_stream_of(const char *name) {
    const HANDLE named = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION file;
    const bool known = identity(named, &file);
    CloseHandle(named);
    if (!known) return nullptr;
    const struct {
        DWORD which;
        const char *shown;
    } streams[] = {{STD_OUTPUT_HANDLE, "standard output"}, {STD_ERROR_HANDLE, "standard error"}};
    for (const auto &stream : streams) {
        BY_HANDLE_FILE_INFORMATION st;
        // Only a file on a disk can be compared; the console and NUL never mix with the frames.
        if (!identity(GetStdHandle(stream.which), &st)) continue;
        if (st.dwVolumeSerialNumber == file.dwVolumeSerialNumber && st.nFileIndexHigh == file.nFileIndexHigh &&
            st.nFileIndexLow == file.nFileIndexLow)
            return stream.shown;
    }
    return nullptr;
}

bool file_would_wait(std::FILE *stream) {
    const HANDLE h = handle_of(stream);
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_PIPE) return false;
    DWORD ready = 0;
    // A pipe whose writer has gone fails here: the read then reports the end.
    if (!PeekNamedPipe(h, nullptr, 0, nullptr, &ready, nullptr)) return false;
    return ready == 0;
}

// A pipe's room is set by whoever made it.
void file_widen_pipe(std::FILE *) {}

namespace {

// same_identity: 1 when both handles are open on one file on a disk.
int same_identity(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!identity(a, &ia) || !identity(b, &ib)) return 0;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace

int file_same_as(std::FILE *stream, const char *name) {
    const HANDLE named = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) return 0;
    const int same = same_identity(handle_of(stream), named);
    CloseHandle(named);
    return same;
}

int files_same(std::FILE *a, std::FILE *b) { return same_identity(handle_of(a), handle_of(b)); }

std::FILE *standard_output_for_data() {
    const int data = _dup(1);
    if (data < 0) return nullptr;
    std::FILE *stream = _fdopen(data, "wb");
    if (stream == nullptr || _dup2(2, 1) != 0) {
        if (stream) std::fclose(stream);
        else _close(data);
        return nullptr;
    }
    // The console calls look the handle up, not the descriptor.
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    // Standard output now shares standard error's file: unbuffered as that is, the two keep their order.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return stream;
}

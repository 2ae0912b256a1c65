// Progress line on the Windows console: GetConsoleMode on the standard error
// handle tells a console, GetFileType and GetFileSizeEx a regular input file,
// QueryPerformanceCounter paces the line. The line is drawn with CR and the
// text, then spaces over what is left of a longer line before it, so no
// escape sequence is needed; it is cut to the console's width less one, so
// it never wraps. A wipe is CR, spaces over the line, CR.
#include "platform/progress_system.h"

#include <windows.h>
#include <io.h>

#include <cstring>

namespace {

constexpr std::size_t LINE_MAX = 120;
std::size_t shown_len = 0;  // characters of the line on the console now

HANDLE error_handle() { return GetStdHandle(STD_ERROR_HANDLE); }

// console_width: the columns of the console window, LINE_MAX + 1 when unknown.
std::size_t console_width() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(error_handle(), &info)) return LINE_MAX + 1;
    const int cols = info.srWindow.Right - info.srWindow.Left + 1;
    return cols > 1 ? static_cast<std::size_t>(cols) : LINE_MAX + 1;
}

}  // namespace

int progress_system_terminal() {
    DWORD mode;
    return GetConsoleMode(error_handle(), &mode) ? 1 : 0;
}

long long progress_system_regular_size(std::FILE *input) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    LARGE_INTEGER size;
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) return -1;
    return static_cast<long long>(size.QuadPart);
}

long long progress_system_now_ns() {
    LARGE_INTEGER count, freq;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&freq);
    const long long f = freq.QuadPart > 0 ? freq.QuadPart : 1;
    return count.QuadPart / f * 1000000000LL + count.QuadPart % f * 1000000000LL / f;
}

void progress_system_show(const char *text, std::size_t n) {
    std::size_t width = console_width() - 1;
    if (width > LINE_MAX) width = LINE_MAX;
    if (n > width) n = width;
    char line[1 + 2 * LINE_MAX];
    line[0] = '\r';
    std::memcpy(line + 1, text, n);
    std::size_t len = 1 + n;
    for (std::size_t k = n; k < shown_len && k < width; k++) line[len++] = ' ';
    std::fwrite(line, 1, len, stderr);
    shown_len = n;
}

void progress_system_wipe() {
    char line[2 + LINE_MAX];
    std::size_t len = 0;
    line[len++] = '\r';
    for (std::size_t k = 0; k < shown_len && k < LINE_MAX; k++) line[len++] = ' ';
    line[len++] = '\r';
    std::fwrite(line, 1, len, stderr);
    shown_len = 0;
}

int progress_system_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

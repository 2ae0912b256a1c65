// Progress line over POSIX: isatty and fstat decide whether it is drawn,
// CLOCK_MONOTONIC paces it, and each draw or wipe is one write to the
// unbuffered standard error: CR, the text, ESC [ K (erase to the line's end).
//
// Standard output needs no flush before a draw: on a terminal it is line
// buffered, and the only partial line it ever holds during the scan is a
// question, which is flushed before its key is awaited (no draw comes then).
#include "platform/progress_system.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr char WIPE[] = "\r\033[K";  // back to the line's start, erase to its end
constexpr char ERASE_TO_END[] = "\033[K";

}  // namespace

int progress_system_terminal() { return isatty(STDERR_FILENO) ? 1 : 0; }

long long progress_system_regular_size(std::FILE *input) {
    struct stat st;
    if (fstat(fileno(input), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

long long progress_system_now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void progress_system_show(const char *text, std::size_t n) {
    char line[128];
    if (n > sizeof line - sizeof ERASE_TO_END) n = sizeof line - sizeof ERASE_TO_END;
    line[0] = '\r';
    std::memcpy(line + 1, text, n);
    std::memcpy(line + 1 + n, ERASE_TO_END, sizeof ERASE_TO_END - 1);
    std::fwrite(line, 1, 1 + n + sizeof ERASE_TO_END - 1, stderr);
}

void progress_system_wipe() { std::fwrite(WIPE, 1, sizeof WIPE - 1, stderr); }

int progress_system_columns() {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

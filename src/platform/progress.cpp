// Progress line over POSIX: isatty and fstat decide whether it is drawn,
// CLOCK_MONOTONIC paces it, and each draw or wipe is one write to the
// unbuffered standard error.
//
// Standard output needs no flush before a draw: on a terminal it is line
// buffered, and the only partial line it ever holds during the scan is a
// question, which is flushed before its key is awaited (no draw comes then).
#include "platform/progress.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr long long NS_PER_SECOND = 1000000000LL;
constexpr long long DRAW_GAP_NS = NS_PER_SECOND / PROGRESS_DRAWS_PER_SECOND;
constexpr char WIPE[] = "\r\033[K";  // back to the line's start, erase to its end

bool active = false;         // the line is on for this scan
bool shown = false;          // the line is on the terminal now
long long total_bytes = 0;   // size of the input
long long started_ns = 0;    // when the scan began
long long drawn_ns = 0;      // when the line was last drawn

// now_ns: the monotonic clock in nanoseconds.
long long now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * NS_PER_SECOND + ts.tv_nsec;
}

// size_text: bytes as "512 B", "12.3 KiB", "431.2 MiB", "1.0 GiB" into out.
void size_text(double bytes, char *out, std::size_t size) {
    static constexpr const char *units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) {
        std::snprintf(out, size, "%.0f B", bytes);
        return;
    }
    int unit = 0;
    bytes /= 1024;
    while (bytes >= 1024 && unit < 3) {
        bytes /= 1024;
        ++unit;
    }
    std::snprintf(out, size, "%.1f %s", bytes, units[unit]);
}

// draw: writes the line for done bytes at time now.
void draw(long long done, long long now) {
    char done_text[24];
    char total_text[24];
    char rate_text[32] = "";
    size_text(static_cast<double>(done), done_text, sizeof done_text);
    size_text(static_cast<double>(total_bytes), total_text, sizeof total_text);
    const long long elapsed = now - started_ns;
    if (elapsed > 0 && done > 0) {
        char rate[24];
        size_text(static_cast<double>(done) * NS_PER_SECOND / static_cast<double>(elapsed), rate, sizeof rate);
        std::snprintf(rate_text, sizeof rate_text, "  %s/s", rate);
    }
    long long percent = total_bytes > 0 ? done * 100 / total_bytes : 100;
    if (percent > 100) percent = 100;
    char line[128];
    const int n = std::snprintf(line, sizeof line, "\r%3lld%%  %s of %s%s\033[K", percent, done_text, total_text, rate_text);
    if (n > 0) std::fwrite(line, 1, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1, stderr);
    shown = true;
    drawn_ns = now;
}

}  // namespace

int progress_begin(std::FILE *input) {
    active = false;
    shown = false;
    if (input == nullptr || !isatty(STDERR_FILENO)) return 0;
    struct stat st;
    if (fstat(fileno(input), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < PROGRESS_MIN_BYTES) return 0;
    total_bytes = static_cast<long long>(st.st_size);
    active = true;
    started_ns = now_ns();
    draw(0, started_ns);
    return 1;
}

void progress_update(long long done) {
    if (!active) return;
    const long long now = now_ns();
    if (now - drawn_ns < DRAW_GAP_NS) return;
    draw(done, now);
}

void progress_clear() {
    if (!shown) return;
    std::fwrite(WIPE, 1, sizeof WIPE - 1, stderr);
    shown = false;
}

void progress_end() {
    progress_clear();
    active = false;
}

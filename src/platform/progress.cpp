// Progress line of the scan: when it is on, what it says, and how often it is
// drawn. Where it goes and how it is wiped is the system's part
// (progress_system.h, in progress_posix.cpp or progress_windows.cpp).
#include "platform/progress.h"

#include "platform/errors_held.h"
#include "platform/progress_system.h"

namespace {

constexpr long long NS_PER_SECOND = 1000000000LL;
constexpr long long DRAW_GAP_NS = NS_PER_SECOND / PROGRESS_DRAWS_PER_SECOND;

bool active = false;         // the line is on for this scan
bool shown = false;          // the line is on the terminal now
long long total_bytes = 0;   // size of the input
long long started_ns = 0;    // when the scan began
long long drawn_ns = 0;      // when the line was last drawn
long long paused_ns = 0;     // when the clock of the rate was stopped; 0 while it runs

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

// draw: shows the line for done bytes at time now, the reports held for standard error first.
void draw(long long done, long long now) {
    errors_push();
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
    // The widest form that leaves the terminal's last column free.
    const int columns = progress_system_columns();
    const int room = columns > 0 ? columns - 1 : 1 << 20;
    char line[96];
    int n = std::snprintf(line, sizeof line, "%3lld%%  %s of %s%s", percent, done_text, total_text, rate_text);
    if (n > room) n = std::snprintf(line, sizeof line, "%3lld%%  %s of %s", percent, done_text, total_text);
    if (n > room) n = std::snprintf(line, sizeof line, "%3lld%%  %s", percent, done_text);
    if (n > room) n = std::snprintf(line, sizeof line, "%3lld%%", percent);
    drawn_ns = now;
    if (n > room || (columns > 0 && columns < PROGRESS_MIN_COLUMNS)) {
        // Too narrow for any form: nothing is drawn, and what was shown goes.
        if (shown) progress_system_wipe();
        shown = false;
        return;
    }
    if (n > 0) progress_system_show(line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
    shown = true;
}

}  // namespace

int progress_begin(std::FILE *input) {
    active = false;
    shown = false;
    if (input == nullptr || !progress_system_terminal()) return 0;
    const long long size = progress_system_regular_size(input);
    if (size < PROGRESS_MIN_BYTES) return 0;
    total_bytes = size;
    active = true;
    paused_ns = 0;
    started_ns = progress_system_now_ns();
    draw(0, started_ns);
    return 1;
}

void progress_update(long long done) {
    if (!active) return;
    const long long now = progress_system_now_ns();
    if (now - drawn_ns < DRAW_GAP_NS) return;
    draw(done, now);
}

void progress_clear() {
    if (!shown) return;
    progress_system_wipe();
    shown = false;
}

void progress_pause() {
    progress_clear();
    if (active && paused_ns == 0) paused_ns = progress_system_now_ns();
}

void progress_resume() {
    if (!active || paused_ns == 0) return;
    started_ns += progress_system_now_ns() - paused_ns;  // the wait is no reading time
    paused_ns = 0;
}

void progress_end() {
    progress_clear();
    active = false;
}

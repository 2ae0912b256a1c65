// Held standard error: one buffer of the process's, filled by errors_hold
// and written by errors_push (see errors_held.h).
#include "platform/errors_held.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/progress.h"

namespace {

char held[ERRORS_HELD_BYTES];
std::size_t held_len = 0;
bool push_at_exit = false;  // errors_push is registered with atexit

void push_now() { errors_push(); }

}  // namespace

void errors_hold(const char *format, ...) {
    if (!push_at_exit) push_at_exit = std::atexit(push_now) == 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(held + held_len, sizeof held - held_len, format, args);
        va_end(args);
        if (n < 0) return;
        if (static_cast<std::size_t>(n) < sizeof held - held_len) {
            held_len += static_cast<std::size_t>(n);
            return;
        }
        errors_push();  // room for it once what is held is out
    }
    // Longer than the whole buffer: written as it stands, after what was held.
    std::va_list args;
    va_start(args, format);
    progress_clear();
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void errors_push() {
    if (held_len == 0) return;
    progress_clear();
    std::fwrite(held, 1, held_len, stderr);
    held_len = 0;
}

std::size_t errors_held() { return held_len; }

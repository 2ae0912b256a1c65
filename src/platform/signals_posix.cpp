// Ending signals over POSIX sigaction, without SA_RESTART so that a read
// blocked on a pipe or terminal returns when the signal comes.
#include "platform/signals.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int caught_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};
constexpr int caught_count = sizeof caught_signals / sizeof caught_signals[0];
constexpr int ignored_signals[] = {SIGPIPE, SIGXFSZ};  // their failures are seen as write errors
constexpr int ignored_count = sizeof ignored_signals / sizeof ignored_signals[0];

volatile sig_atomic_t noted = 0;
struct sigaction old_actions[caught_count];
bool installed[caught_count];
struct sigaction old_ignored[ignored_count];
bool ignored[ignored_count];
int depth = 0;  // catches begun and not yet ended

void note(int sig) {
    if (noted == 0) noted = sig;
}

}  // namespace

void signals_catch_begin() {
    if (depth++ > 0) return;
    noted = 0;
    for (int i = 0; i < caught_count; ++i) {
        installed[i] = false;
        if (sigaction(caught_signals[i], nullptr, &old_actions[i]) != 0) continue;
        if (old_actions[i].sa_handler == SIG_IGN) continue;  // ignored by whoever started us: stays so
        struct sigaction act;
        std::memset(&act, 0, sizeof act);
        act.sa_handler = note;
        sigemptyset(&act.sa_mask);
        installed[i] = sigaction(caught_signals[i], &act, nullptr) == 0;
    }
    for (int i = 0; i < ignored_count; ++i) {
        struct sigaction act;
        std::memset(&act, 0, sizeof act);
        act.sa_handler = SIG_IGN;
        sigemptyset(&act.sa_mask);
        ignored[i] = sigaction(ignored_signals[i], &act, &old_ignored[i]) == 0;
    }
}

int signals_caught() { return noted; }

void signals_catch_end() {
    if (depth == 0 || --depth > 0) return;
    for (int i = 0; i < caught_count; ++i)
        if (installed[i]) sigaction(caught_signals[i], &old_actions[i], nullptr);
    for (int i = 0; i < ignored_count; ++i)
        if (ignored[i]) sigaction(ignored_signals[i], &old_ignored[i], nullptr);
}

void signals_die(int sig) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    std::_Exit(128 + sig);  // a signal that does not end the process by default
}

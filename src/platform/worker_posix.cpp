// Background workers, the POSIX part: a mutex and a condition variable per
// lane (statically initialised, so nothing about them is torn down at exit
// while a thread still sleeps on them), detached threads, CLOCK_MONOTONIC.
#include <initializer_list>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "platform/worker.h"
#include "platform/worker_system.h"

namespace {

constexpr unsigned long WORKER_STACK = 256 * 1024;  // the jobs call into stdio and the kernel, no deep recursion

struct sleep_place {
    pthread_mutex_t lock;
    pthread_cond_t changed;
};

sleep_place places[WORKER_LANES] = {
    {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER}, {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER},
    {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER}, {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER},
    {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER}, {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER},
};
static_assert(WORKER_LANES == 6, "one initialiser per lane");

// What a new thread runs: the body, for its lane.
struct thread_start {
    void (*body)(int);
    int lane;
};
thread_start starts[WORKER_LANES];

void *thread_main(void *arg) {
    const thread_start *start = static_cast<const thread_start *>(arg);
    start->body(start->lane);
    return nullptr;
}

}  // namespace

void worker_system_lock(int lane) { pthread_mutex_lock(&places[lane].lock); }

void worker_system_unlock(int lane) { pthread_mutex_unlock(&places[lane].lock); }

void worker_system_sleep(int lane) { pthread_cond_wait(&places[lane].changed, &places[lane].lock); }

void worker_system_wake(int lane) { pthread_cond_broadcast(&places[lane].changed); }

// The thread has every signal blocked but the two a write raises in the
// thread that makes it (SIGPIPE on a pipe with no reader, SIGXFSZ past the
// file size limit), which keep the caller's state, so that they end the
// program, or not, as they would with the caller's own writes.
int worker_system_start(void (*body)(int), int lane) {
    starts[lane] = thread_start{body, lane};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return 0;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, WORKER_STACK);
    sigset_t all, old;
    pthread_sigmask(SIG_SETMASK, nullptr, &old);
    sigfillset(&all);
    for (int sig : {SIGPIPE, SIGXFSZ})
        if (!sigismember(&old, sig)) sigdelset(&all, sig);
    pthread_sigmask(SIG_SETMASK, &all, &old);  // the new thread inherits the mask
    pthread_t thread;
    const int failed = pthread_create(&thread, &attr, thread_main, &starts[lane]);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    return failed == 0;
}

void worker_system_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

long long worker_system_now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

long worker_system_processors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
    return sysconf(_SC_NPROCESSORS_ONLN);
}

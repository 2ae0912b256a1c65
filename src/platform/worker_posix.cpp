// Background worker over POSIX: a detached POSIX thread.
//
// A job is handed over and its end reported through two atomic flags. Jobs
// come often (one per input block, tens of microseconds apart) and a thread
// put to sleep takes long to wake, so each side first spins on the flag it
// waits for, for up to SPIN_NANOSECONDS, and only then sleeps on the
// condition variable. A side that changes a flag takes the mutex afterwards
// and wakes the other when that one said it sleeps; as both the sleeper's
// last look at the flag and the waker's look at "sleeps" are made under the
// mutex, no wake-up is lost. The mutex and condition variable are statically
// initialised, so nothing about them is torn down at exit while the thread
// still waits.
#include "platform/worker.h"

#include <atomic>
#include <initializer_list>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr unsigned long WORKER_STACK = 256 * 1024;  // the jobs call into stdio and the kernel, no deep recursion
constexpr long long SPIN_NANOSECONDS = 1000000;     // spin this long before sleeping (1 ms)

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
std::atomic<bool> posted{false};   // a job was handed over and not yet taken up
std::atomic<bool> running{false};  // a job was handed over and has not returned
bool worker_sleeps = false;        // under lock: the worker sleeps until posted
bool caller_sleeps = false;        // under lock: the caller sleeps until the job has returned
void (*pending_job)(void *) = nullptr;
void *pending_arg = nullptr;
int thread_state = 0;              // 0 none yet, 1 started, -1 could not be started

long long now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// spin_until: spins until flag has the value wanted or the spin time is up; true when it has it.
bool spin_until(const std::atomic<bool> &flag, bool wanted) {
    long long give_up = 0;
    for (unsigned n = 0;; ++n) {
        if (flag.load(std::memory_order_acquire) == wanted) return true;
        relax();
        if ((n & 63u) == 63u) {
            const long long t = now_ns();
            if (give_up == 0) give_up = t + SPIN_NANOSECONDS;
            else if (t >= give_up) return false;
        }
    }
}

// wait_for: waits until flag has the value wanted, spinning first, then sleeping with *sleeps set.
void wait_for(const std::atomic<bool> &flag, bool wanted, bool *sleeps) {
    if (spin_until(flag, wanted)) return;
    pthread_mutex_lock(&lock);
    *sleeps = true;
    while (flag.load(std::memory_order_acquire) != wanted) pthread_cond_wait(&changed, &lock);
    *sleeps = false;
    pthread_mutex_unlock(&lock);
}

// wake: after a flag changed, wakes the other side when it sleeps.
void wake(const bool *sleeps) {
    pthread_mutex_lock(&lock);
    if (*sleeps) pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

// worker_main: takes up each job handed over and runs it, forever.
void *worker_main(void *) {
    for (;;) {
        wait_for(posted, true, &worker_sleeps);
        void (*job)(void *) = pending_job;
        void *arg = pending_arg;
        posted.store(false, std::memory_order_relaxed);
        job(arg);
        running.store(false, std::memory_order_release);
        wake(&caller_sleeps);
    }
    return nullptr;
}

// usable_processors: the processors this process may run on (its affinity where the system tells it).
long usable_processors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
    return sysconf(_SC_NPROCESSORS_ONLN);
}

// start_thread: starts the detached worker with every signal blocked but the
// two a write raises in the thread that makes it (SIGPIPE on a pipe with no
// reader, SIGXFSZ past the file size limit), which keep the caller's state,
// so that they end the program, or not, as they would with the caller's own
// writes; 1 on success.
int start_thread() {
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
    const int failed = pthread_create(&thread, &attr, worker_main, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    return failed == 0;
}

}  // namespace

int worker_start(void (*job)(void *), void *arg) {
    // With one processor the two sides would only take turns, and a spinning side would hold up the other.
    if (thread_state == 0) thread_state = usable_processors() > 1 && start_thread() ? 1 : -1;
    if (thread_state < 0) return 0;
    pending_job = job;
    pending_arg = arg;
    running.store(true, std::memory_order_relaxed);
    posted.store(true, std::memory_order_release);
    wake(&worker_sleeps);
    return 1;
}

void worker_wait() {
    if (thread_state <= 0) return;
    wait_for(running, false, &caller_sleeps);
}

int worker_idle() { return running.load(std::memory_order_acquire) ? 0 : 1; }

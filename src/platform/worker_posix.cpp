// Background workers over POSIX: a detached POSIX thread per lane.
//
// On each lane a job is handed over and its end reported through two atomic flags. Jobs
// come often (one per input block, tens of microseconds apart) and a thread
// put to sleep takes long to wake, so each side first spins on the flag it
// waits for, for up to SPIN_NANOSECONDS, and only then sleeps on the
// condition variable. A side that changes a flag takes the mutex afterwards
// and wakes the other when that one said it sleeps; as both the sleeper's
// last look at the flag and the waker's look at "sleeps" are made under the
// mutex, no wake-up is lost. Each lane's mutex and condition variable are statically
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

// One lane: its thread, the job handed over and the two flags.
struct lane {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    std::atomic<bool> posted;   // a job was handed over and not yet taken up
    std::atomic<bool> running;  // a job was handed over and has not returned
    bool worker_sleeps;         // under lock: the worker sleeps until posted
    bool caller_sleeps;         // under lock: the caller sleeps until the job has returned
    void (*pending_job)(void *);
    void *pending_arg;
    int thread_state;           // 0 none yet, 1 started, -1 could not be started
};

lane lanes[WORKER_LANES] = {
    {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, {false}, {false}, false, false, nullptr, nullptr, 0},
    {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, {false}, {false}, false, false, nullptr, nullptr, 0},
    {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, {false}, {false}, false, false, nullptr, nullptr, 0},
    {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, {false}, {false}, false, false, nullptr, nullptr, 0},
    {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, {false}, {false}, false, false, nullptr, nullptr, 0},
};
static_assert(WORKER_LANES == 5, "one initialiser per lane");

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
void wait_for(lane *l, const std::atomic<bool> &flag, bool wanted, bool *sleeps) {
    if (spin_until(flag, wanted)) return;
    pthread_mutex_lock(&l->lock);
    *sleeps = true;
    while (flag.load(std::memory_order_acquire) != wanted) pthread_cond_wait(&l->changed, &l->lock);
    *sleeps = false;
    pthread_mutex_unlock(&l->lock);
}

// wake: after a flag changed, wakes the other side when it sleeps.
void wake(lane *l, const bool *sleeps) {
    pthread_mutex_lock(&l->lock);
    if (*sleeps) pthread_cond_broadcast(&l->changed);
    pthread_mutex_unlock(&l->lock);
}

// worker_main: takes up each job handed over to its lane and runs it, forever.
void *worker_main(void *arg) {
    lane *l = static_cast<lane *>(arg);
    for (;;) {
        wait_for(l, l->posted, true, &l->worker_sleeps);
        void (*job)(void *) = l->pending_job;
        void *job_arg = l->pending_arg;
        l->posted.store(false, std::memory_order_relaxed);
        job(job_arg);
        l->running.store(false, std::memory_order_release);
        wake(l, &l->caller_sleeps);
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
int start_thread(lane *l) {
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
    const int failed = pthread_create(&thread, &attr, worker_main, l);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    return failed == 0;
}

}  // namespace

int worker_start_on(int lane_number, void (*job)(void *), void *arg) {
    lane *l = &lanes[lane_number];
    // With one processor the two sides would only take turns, and a spinning side would hold up the other.
    if (l->thread_state == 0) l->thread_state = usable_processors() > 1 && start_thread(l) ? 1 : -1;
    if (l->thread_state < 0) return 0;
    l->pending_job = job;
    l->pending_arg = arg;
    l->running.store(true, std::memory_order_relaxed);
    l->posted.store(true, std::memory_order_release);
    wake(l, &l->worker_sleeps);
    return 1;
}

void worker_wait_on(int lane_number) {
    lane *l = &lanes[lane_number];
    if (l->thread_state <= 0) return;
    wait_for(l, l->running, false, &l->caller_sleeps);
}

int worker_idle_on(int lane_number) { return lanes[lane_number].running.load(std::memory_order_acquire) ? 0 : 1; }

int worker_processors() {
    const long n = usable_processors();
    return n < 1 ? 1 : static_cast<int>(n);
}

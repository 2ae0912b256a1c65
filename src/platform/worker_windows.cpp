// Background workers on Windows: a thread of CreateThread per lane, never joined.
//
// The hand-over is the one of the POSIX form: a job is handed over and its
// end reported through two atomic flags; each side first spins on the flag
// it waits for, for up to SPIN_NANOSECONDS, and only then sleeps on the
// condition variable, and a side that changes a flag takes the lock
// afterwards and wakes the other when that one said it sleeps. The slim
// reader/writer lock and the condition variable are statically initialised
// and need no teardown. Windows raises no signal for a failed write, so the
// thread needs no signal mask.
#include "platform/worker.h"

#include <windows.h>

#include <atomic>

namespace {

constexpr SIZE_T WORKER_STACK = 256 * 1024;      // the jobs call into stdio and the system, no deep recursion
constexpr long long SPIN_NANOSECONDS = 1000000;  // spin this long before sleeping (1 ms)

// One lane: its thread, the job handed over and the two flags.
struct lane {
    SRWLOCK lock;
    CONDITION_VARIABLE changed;
    std::atomic<bool> posted;   // a job was handed over and not yet taken up
    std::atomic<bool> running;  // a job was handed over and has not returned
    bool worker_sleeps;         // under lock: the worker sleeps until posted
    bool caller_sleeps;         // under lock: the caller sleeps until the job has returned
    void (*pending_job)(void *);
    void *pending_arg;
    int thread_state;           // 0 none yet, 1 started, -1 could not be started
};

lane lanes[WORKER_LANES] = {
    {SRWLOCK_INIT, CONDITION_VARIABLE_INIT, {false}, {false}, false, false, nullptr, nullptr, 0},
    {SRWLOCK_INIT, CONDITION_VARIABLE_INIT, {false}, {false}, false, false, nullptr, nullptr, 0},
    {SRWLOCK_INIT, CONDITION_VARIABLE_INIT, {false}, {false}, false, false, nullptr, nullptr, 0},
    {SRWLOCK_INIT, CONDITION_VARIABLE_INIT, {false}, {false}, false, false, nullptr, nullptr, 0},
    {SRWLOCK_INIT, CONDITION_VARIABLE_INIT, {false}, {false}, false, false, nullptr, nullptr, 0},
};
static_assert(WORKER_LANES == 5, "one initialiser per lane");

long long now_ns() {
    LARGE_INTEGER count, freq;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&freq);
    const long long f = freq.QuadPart > 0 ? freq.QuadPart : 1;
    return count.QuadPart / f * 1000000000LL + count.QuadPart % f * 1000000000LL / f;
}

// spin_until: spins until flag has the value wanted or the spin time is up; true when it has it.
bool spin_until(const std::atomic<bool> &flag, bool wanted) {
    long long give_up = 0;
    for (unsigned n = 0;; ++n) {
        if (flag.load(std::memory_order_acquire) == wanted) return true;
        YieldProcessor();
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
    AcquireSRWLockExclusive(&l->lock);
    *sleeps = true;
    while (flag.load(std::memory_order_acquire) != wanted) SleepConditionVariableSRW(&l->changed, &l->lock, INFINITE, 0);
    *sleeps = false;
    ReleaseSRWLockExclusive(&l->lock);
}

// wake: after a flag changed, wakes the other side when it sleeps.
void wake(lane *l, const bool *sleeps) {
    AcquireSRWLockExclusive(&l->lock);
    if (*sleeps) WakeAllConditionVariable(&l->changed);
    ReleaseSRWLockExclusive(&l->lock);
}

// worker_main: takes up each job handed over and runs it, forever.
DWORD WINAPI worker_main(void *arg) {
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
}

// usable_processors: the processors this process may run on (the bits of its affinity mask).
int usable_processors() {
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
    int count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
    return count;
}

// start_thread: starts the worker; 1 on success.
int start_thread(lane *l) {
    const HANDLE h = CreateThread(nullptr, WORKER_STACK, worker_main, l, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == nullptr) return 0;
    CloseHandle(h);  // the thread runs on; nothing waits for its end
    return 1;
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
    const int n = usable_processors();
    return n < 1 ? 1 : n;
}

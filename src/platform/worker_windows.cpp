// Background worker on Windows: a thread of CreateThread, never joined.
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

SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
std::atomic<bool> posted{false};   // a job was handed over and not yet taken up
std::atomic<bool> running{false};  // a job was handed over and has not returned
bool worker_sleeps = false;        // under lock: the worker sleeps until posted
bool caller_sleeps = false;        // under lock: the caller sleeps until the job has returned
void (*pending_job)(void *) = nullptr;
void *pending_arg = nullptr;
int thread_state = 0;              // 0 none yet, 1 started, -1 could not be started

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
void wait_for(const std::atomic<bool> &flag, bool wanted, bool *sleeps) {
    if (spin_until(flag, wanted)) return;
    AcquireSRWLockExclusive(&lock);
    *sleeps = true;
    while (flag.load(std::memory_order_acquire) != wanted) SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
    *sleeps = false;
    ReleaseSRWLockExclusive(&lock);
}

// wake: after a flag changed, wakes the other side when it sleeps.
void wake(const bool *sleeps) {
    AcquireSRWLockExclusive(&lock);
    if (*sleeps) WakeAllConditionVariable(&changed);
    ReleaseSRWLockExclusive(&lock);
}

// worker_main: takes up each job handed over and runs it, forever.
DWORD WINAPI worker_main(void *) {
    for (;;) {
        wait_for(posted, true, &worker_sleeps);
        void (*job)(void *) = pending_job;
        void *arg = pending_arg;
        posted.store(false, std::memory_order_relaxed);
        job(arg);
        running.store(false, std::memory_order_release);
        wake(&caller_sleeps);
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
int start_thread() {
    const HANDLE h = CreateThread(nullptr, WORKER_STACK, worker_main, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == nullptr) return 0;
    CloseHandle(h);  // the thread runs on; nothing waits for its end
    return 1;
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

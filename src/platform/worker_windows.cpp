// Background workers, the Windows part: a slim reader/writer lock and a
// condition variable per lane (statically initialised, no teardown), threads
// of CreateThread that are never joined, the performance counter. Windows
// raises no signal for a failed write, so a thread needs no signal mask.
#include <windows.h>

#include "platform/worker.h"
#include "platform/worker_system.h"

namespace {

constexpr SIZE_T WORKER_STACK = 256 * 1024;  // the jobs call into stdio and the system, no deep recursion

struct sleep_place {
    SRWLOCK lock;
    CONDITION_VARIABLE changed;
};

sleep_place places[WORKER_LANES] = {
    {SRWLOCK_INIT, CONDITION_VARIABLE_INIT}, {SRWLOCK_INIT, CONDITION_VARIABLE_INIT}, {SRWLOCK_INIT, CONDITION_VARIABLE_INIT},
    {SRWLOCK_INIT, CONDITION_VARIABLE_INIT}, {SRWLOCK_INIT, CONDITION_VARIABLE_INIT}, {SRWLOCK_INIT, CONDITION_VARIABLE_INIT},
};
static_assert(WORKER_LANES == 6, "one initialiser per lane");

// What a new thread runs: the body, for its lane.
struct thread_start {
    void (*body)(int);
    int lane;
};
thread_start starts[WORKER_LANES];

DWORD WINAPI thread_main(void *arg) {
    const thread_start *start = static_cast<const thread_start *>(arg);
    start->body(start->lane);
    return 0;
}

}  // namespace

void worker_system_lock(int lane) { AcquireSRWLockExclusive(&places[lane].lock); }

void worker_system_unlock(int lane) { ReleaseSRWLockExclusive(&places[lane].lock); }

void worker_system_sleep(int lane) { SleepConditionVariableSRW(&places[lane].changed, &places[lane].lock, INFINITE, 0); }

void worker_system_wake(int lane) { WakeAllConditionVariable(&places[lane].changed); }

int worker_system_start(void (*body)(int), int lane) {
    starts[lane] = thread_start{body, lane};
    const HANDLE h = CreateThread(nullptr, WORKER_STACK, thread_main, &starts[lane], STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == nullptr) return 0;
    CloseHandle(h);  // the thread runs on; nothing waits for its end
    return 1;
}

void worker_system_relax() { YieldProcessor(); }

long long worker_system_now_ns() {
    LARGE_INTEGER count, freq;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&freq);
    const long long f = freq.QuadPart > 0 ? freq.QuadPart : 1;
    return count.QuadPart / f * 1000000000LL + count.QuadPart % f * 1000000000LL / f;
}

long worker_system_processors() {
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
    long count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
    return count;
}

// Background workers: the hand-over of a job to a lane and of its end back to
// the caller, written once over the system's locks, conditions and threads
// (worker_system.h).
//
// On each lane a job is handed over and its end reported through two atomic
// flags, posted and running. The side that waits for a flag first spins on
// it for up to SPIN_NANOSECONDS: jobs come often, and a handover that is
// met while spinning costs no system call. Past that it sleeps on the lane's
// condition, having said so (worker_sleeps or caller_sleeps, under the lane's
// lock); the side that changes a flag then takes the lock and wakes it when
// it said it sleeps. As the sleeper's last look at the flag and the waker's
// look at "sleeps" are both made under the lock, and the flag changes before
// the waker takes the lock, no wake-up is lost. A side that waits longer than
// a few microseconds thus costs no processor time: on a busy machine, or
// where the other side is the slower one, the waiting side sleeps.
#include <atomic>

#include "platform/worker.h"
#include "platform/worker_system.h"

namespace {

constexpr long long SPIN_NANOSECONDS = 4000;  // spin this long before sleeping
constexpr unsigned SPINS_PER_LOOK = 16;       // pauses between looks at the clock

// One lane: the job handed over and the two flags.
struct lane {
    std::atomic<bool> posted;   // a job was handed over and not yet taken up
    std::atomic<bool> running;  // a job was handed over and has not returned
    bool worker_sleeps;         // under the lock: the worker sleeps until posted
    bool caller_sleeps;         // under the lock: the caller sleeps until the job has returned
    void (*pending_job)(void *);
    void *pending_arg;
    int thread_state;           // 0 none yet, 1 started, -1 could not be started
};

lane lanes[WORKER_LANES] = {};

// spin_until: spins until flag has the value wanted or the spin time is up; true when it has it.
bool spin_until(const std::atomic<bool> &flag, bool wanted) {
    long long give_up = 0;
    for (unsigned n = 1;; ++n) {
        if (flag.load(std::memory_order_acquire) == wanted) return true;
        worker_system_relax();
        if (n % SPINS_PER_LOOK == 0) {
            const long long t = worker_system_now_ns();
            if (give_up == 0)
                give_up = t + SPIN_NANOSECONDS;
            else if (t >= give_up)
                return false;
        }
    }
}

// wait_for: waits until the lane's flag has the value wanted, spinning first, then sleeping with *sleeps set.
void wait_for(int k, const std::atomic<bool> &flag, bool wanted, bool *sleeps) {
    if (spin_until(flag, wanted)) return;
    worker_system_lock(k);
    *sleeps = true;
    while (flag.load(std::memory_order_acquire) != wanted) worker_system_sleep(k);
    *sleeps = false;
    worker_system_unlock(k);
}

// wake: after one of the lane's flags changed, wakes the other side when it sleeps.
void wake(int k, const bool *sleeps) {
    worker_system_lock(k);
    if (*sleeps) worker_system_wake(k);
    worker_system_unlock(k);
}

// worker_main: takes up each job handed over to its lane and runs it, forever.
void worker_main(int k) {
    lane *l = &lanes[k];
    for (;;) {
        wait_for(k, l->posted, true, &l->worker_sleeps);
        void (*job)(void *) = l->pending_job;
        void *job_arg = l->pending_arg;
        l->posted.store(false, std::memory_order_relaxed);
        job(job_arg);
        l->running.store(false, std::memory_order_release);
        wake(k, &l->caller_sleeps);
    }
}

}  // namespace

int worker_start_on(int lane_number, void (*job)(void *), void *arg) {
    lane *l = &lanes[lane_number];
    // With one processor the two sides would only take turns.
    if (l->thread_state == 0) l->thread_state = worker_processors() > 1 && worker_system_start(worker_main, lane_number) ? 1 : -1;
    if (l->thread_state < 0) return 0;
    l->pending_job = job;
    l->pending_arg = arg;
    l->running.store(true, std::memory_order_relaxed);
    l->posted.store(true, std::memory_order_release);
    wake(lane_number, &l->worker_sleeps);
    return 1;
}

void worker_wait_on(int lane_number) {
    lane *l = &lanes[lane_number];
    if (l->thread_state <= 0) return;
    wait_for(lane_number, l->running, false, &l->caller_sleeps);
}

int worker_idle_on(int lane_number) { return lanes[lane_number].running.load(std::memory_order_acquire) ? 0 : 1; }

int worker_processors() {
    const long n = worker_system_processors();
    return n < 1 ? 1 : static_cast<int>(n);
}

// Background workers, the system's part: per lane a lock and a condition
// to sleep on, the lane's thread, a pause for spinning, a clock and the
// processor count. The hand-over itself (worker.cpp) is written once over
// these; each system's file (worker_posix.cpp, worker_windows.cpp) holds
// only these calls.
#ifndef CALLSIFT_WORKER_SYSTEM_H
#define CALLSIFT_WORKER_SYSTEM_H

// worker_system_lock: takes the lane's lock.
void worker_system_lock(int lane);

// worker_system_unlock: gives the lane's lock back.
void worker_system_unlock(int lane);

// worker_system_sleep: with the lane's lock held, gives it back and sleeps until woken (or, rarely, for no reason), then takes it again.
void worker_system_sleep(int lane);

// worker_system_wake: with the lane's lock held, wakes every thread asleep on the lane.
void worker_system_wake(int lane);

// worker_system_start: starts a thread that runs body(lane) and is never joined, with every signal blocked but those its own writes raise; 1 when it started, else 0.
int worker_system_start(void (*body)(int), int lane);

// worker_system_relax: tells the processor that this thread is spinning.
void worker_system_relax();

// worker_system_now_ns: a monotonic clock in nanoseconds.
long long worker_system_now_ns();

// worker_system_processors: the processors this process may run on (its affinity where the system tells it; may be less than 1 if unknown).
long worker_system_processors();

#endif

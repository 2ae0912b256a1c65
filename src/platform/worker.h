// Background workers: threads of the process's own that each run one job at
// a time while the caller goes on. Lane 0 takes the work that only waits on
// the system (the scan hands it the writes of its output), lanes 1 to 4 take
// the scan's slices of the input, all at once, and lane 5 reads a piped
// input ahead for them. For each lane the caller
// starts a job, may do other work, and waits for it before it touches what
// the job uses; the wait is where all the job did becomes visible to the
// caller. One caller drives all lanes. A side that waits (the caller in
// worker_wait_on, a lane for its next job) spins a few microseconds, then
// sleeps until the other side wakes it: waiting costs no processor time
// (worker.cpp; the system's calls are in worker_system.h).
//
// A lane's thread is started with its first job and lives until the process
// ends, with every signal blocked but those its own writes raise (SIGPIPE,
// SIGXFSZ), so signals reach the main thread as before. Where no thread can
// be started, or the process may run on one processor only, worker_start
// says so and the caller does the work itself.
#ifndef CALLSIFT_WORKER_H
#define CALLSIFT_WORKER_H

constexpr int WORKER_LANES = 6;  // lane 0, four lanes of slices, and the lane that reads ahead
constexpr int WORKER_READ_LANE = 5;

// worker_start_on: runs job(arg) on the lane's thread (0 <= lane < WORKER_LANES); 1 when it was handed over, 0 when no thread could be started (job not run). A job started before on that lane must have been waited for.
int worker_start_on(int lane, void (*job)(void *), void *arg);

// worker_wait_on: returns once the job started last on the lane has returned (at once when none was started since the last wait).
void worker_wait_on(int lane);

// worker_idle_on: 1 when the job started last on the lane has returned (worker_wait_on would return at once), else 0; it waits for nothing.
int worker_idle_on(int lane);

// worker_processors: the processors this process may run on (at least 1).
int worker_processors();

// worker_start, worker_wait, worker_idle: the same on lane 0.
inline int worker_start(void (*job)(void *), void *arg) { return worker_start_on(0, job, arg); }
inline void worker_wait() { worker_wait_on(0); }
inline int worker_idle() { return worker_idle_on(0); }

#endif

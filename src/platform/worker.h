// Background worker: one thread of the process's own that runs one job at a
// time while the caller goes on, for work that only waits on the system (the
// scan hands it the writes of its output). The caller starts a job, may do
// other work, and waits for it before it touches what the job uses; the
// wait is where all the job did becomes visible to the caller.
//
// The thread is started with the first job and lives until the process ends,
// with every signal blocked but those its own writes raise (SIGPIPE, SIGXFSZ),
// so signals reach the main thread as before. Where
// no thread can be started, or the process may run on one processor only, worker_start
// says so and the caller does the work itself.
#ifndef CALLSIFT_WORKER_H
#define CALLSIFT_WORKER_H

// worker_start: runs job(arg) on the worker thread; 1 when it was handed over, 0 when no thread could be started (job not run). A job started before must have been waited for.
int worker_start(void (*job)(void *), void *arg);

// worker_wait: returns once the job started last has returned (at once when none was started since the last wait).
void worker_wait();

// worker_idle: 1 when the job started last has returned (worker_wait would return at once), else 0; it waits for nothing.
int worker_idle();

#endif

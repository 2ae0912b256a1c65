// Ending signals during a run: Ctrl-C (SIGINT), SIGTERM, SIGHUP, Ctrl-Backslash
// (SIGQUIT), and the other signals whose default action ends the process and
// that can be caught (SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF), are
// caught and only noted while the catch lasts, so that the run can end at a
// point where the output file holds whole frames, the progress line is wiped
// and the answers are written, and then end the process by the same signal,
// as it would have ended without the catch. SIGPIPE and SIGXFSZ are ignored
// while the catch lasts: a write to a closed pipe or past the file size limit
// then fails as any write failure does, and the run reports it. A signal the
// program was started with ignored stays ignored. A blocking read is cut
// short by a caught signal (the catch does not restart it). On Windows the
// ending events are Ctrl-C and Ctrl-Break, noted as SIGINT and SIGBREAK, and
// the console closing, logging off and shutting down, noted as SIGTERM; the
// main thread's blocked read is cancelled, and the process ends as an
// unhandled Ctrl-C ends it (exit code STATUS_CONTROL_C_EXIT).
//
// Catches nest: only the outermost begin sets the catch up (and forgets a
// signal noted before), only the outermost end gives it up.
#ifndef CALLSIFT_SIGNALS_H
#define CALLSIFT_SIGNALS_H

// signals_catch_begin: from now on the ending signals are noted instead of ending the process.
void signals_catch_begin();

// signals_caught: the signal noted since the outermost signals_catch_begin, 0 when none was.
int signals_caught();

// signals_catch_end: the ending signals act as they did before the outermost signals_catch_begin.
void signals_catch_end();

// signals_die: ends the process by signal sig with its default action (the catch is given up first).
[[noreturn]] void signals_die(int sig);

#ifdef _WIN32
// signals_noted_event: a Windows event handle (manual reset) that is set when a signal is noted, for a wait on it
// beside an input handle; null while no catch is in force (a signal noted by an earlier catch is no key wait's).
void *signals_noted_event();
#endif

#endif

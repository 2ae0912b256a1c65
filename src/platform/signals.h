// Ending signals during the scan: Ctrl-C (SIGINT), SIGTERM, SIGHUP and
// Ctrl-\ (SIGQUIT) are caught and only noted while the scan runs, so that it
// can end at a point where the output file holds whole frames and the
// progress line is wiped, and then end the process by the same signal, as it
// would have ended without the catch. A signal the
// program was started with ignored stays ignored. A blocking read is cut
// short by a caught signal (the catch does not restart it). On Windows the
// ending events are Ctrl-C and Ctrl-Break, noted as SIGINT and SIGBREAK; the
// scan's blocked read is cancelled, and the process ends as an unhandled
// Ctrl-C ends it (exit code STATUS_CONTROL_C_EXIT).
#ifndef CALLSIFT_SIGNALS_H
#define CALLSIFT_SIGNALS_H

// signals_catch_begin: from now on the ending signals are noted instead of ending the process.
void signals_catch_begin();

// signals_caught: the signal noted since signals_catch_begin, 0 when none was.
int signals_caught();

// signals_catch_end: the ending signals act as they did before signals_catch_begin.
void signals_catch_end();

// signals_die: ends the process by signal sig with its default action (the catch is given up first).
[[noreturn]] void signals_die(int sig);

#endif

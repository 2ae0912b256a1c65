// Progress line of the scan: while a large log is read and standard error is
// a terminal, one line on standard error tells how far the scan has got:
//   CR " 42%  431.2 MiB of 1.0 GiB  612.4 MiB/s" ESC [ K
// Each draw starts with a carriage return and ends with "erase to end of
// line", so it overwrites the one before. Before anything else appears on the
// terminal (a question, a bell, a line on standard output or error) the line
// is wiped with CR ESC [ K, and the next draw that is due puts it back; at the
// end of the scan it is wiped for good. Draws come at most
// PROGRESS_DRAWS_PER_SECOND times a second, and the caller looks at the clock
// only now and then (progress_update), so the line costs the scan nothing.
// When standard error is no terminal, or the input is no regular file of at
// least PROGRESS_MIN_BYTES bytes, nothing of it is ever written.
//
// The line fits the terminal's width as it is at each draw (a line as wide as
// the terminal, or wider, would wrap, and the carriage return of the next draw
// would leave the first part behind): it keeps one column free, and where the
// whole line does not fit it leaves out the rate, then the total, then the
// bytes read, and it is not drawn at all on a terminal narrower than
// PROGRESS_MIN_COLUMNS columns:
//   80 columns: " 42%  431.2 MiB of 1.0 GiB  612.4 MiB/s"
//   30 columns: " 42%  431.2 MiB of 1.0 GiB"
//   12 columns: " 42%"
//
// The rate is the bytes read by the time spent reading them: the time the
// scan waits at a question (progress_pause to progress_resume) is left out.
#ifndef CALLSIFT_PROGRESS_H
#define CALLSIFT_PROGRESS_H

#include <cstdio>

constexpr long long PROGRESS_MIN_BYTES = 64LL << 20;  // smaller logs are read too fast to need a line
constexpr int PROGRESS_DRAWS_PER_SECOND = 5;
constexpr int PROGRESS_MIN_COLUMNS = 5;  // room for " 42%" and the free column

// progress_begin: turns the line on for a scan of input (see above) and draws it at 0%; returns 1 when it is on, else 0.
int progress_begin(std::FILE *input);

// progress_update: done bytes of the input have been read; redraws the line when it is on and a draw is due.
void progress_update(long long done);

// progress_clear: wipes the line from the terminal when it is shown; a later progress_update may draw it again.
void progress_clear();

// progress_pause: progress_clear, and the clock of the rate stops until progress_resume (a question waits for its key).
void progress_pause();

// progress_resume: the clock of the rate goes on (nothing when it was not paused).
void progress_resume();

// progress_end: wipes the line and turns it off.
void progress_end();

#endif

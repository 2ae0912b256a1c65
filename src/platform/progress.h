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
#ifndef CALLSIFT_PROGRESS_H
#define CALLSIFT_PROGRESS_H

#include <cstdio>

constexpr long long PROGRESS_MIN_BYTES = 64LL << 20;  // smaller logs are read too fast to need a line
constexpr int PROGRESS_DRAWS_PER_SECOND = 5;

// progress_begin: turns the line on for a scan of input (see above) and draws it at 0%; returns 1 when it is on, else 0.
int progress_begin(std::FILE *input);

// progress_update: done bytes of the input have been read; redraws the line when it is on and a draw is due.
void progress_update(long long done);

// progress_clear: wipes the line from the terminal when it is shown; a later progress_update may draw it again.
void progress_clear();

// progress_end: wipes the line and turns it off.
void progress_end();

#endif

// Held standard error: the scan's reports of damaged frames (one line each,
// maybe tens of thousands in a run) are gathered here and written to standard
// error in blocks of up to ERRORS_HELD_BYTES, not a write per line: a write
// can be dear (a pipe read a byte at a time, a console, a system call that
// goes through an emulator). Whoever holds a line pushes what is held before
// anything else can appear after it: before a line on standard output or a
// question, before another message on standard error, and at the end of the
// scan; the progress line's draws push too, so on a terminal a report shows
// no later than the next draw. So what the user sees, and in what order, is
// what writing each line at once would show. Held lines that a push has not
// yet taken when the process exits are written then.
//
//   errors_hold("Bad escape at offset %lld; frame skipped.\n", 120LL);
//   ...                                       (nothing written yet)
//   errors_push();                            one write: every line held
#ifndef CALLSIFT_ERRORS_HELD_H
#define CALLSIFT_ERRORS_HELD_H

#include <cstddef>

constexpr std::size_t ERRORS_HELD_BYTES = 65536;  // held at most; a line that does not fit pushes what is held first

// errors_hold: adds the text that format and what follows make (as printf makes it) to what is held for standard error.
void errors_hold(const char *format, ...);

// errors_push: writes what is held to standard error, the progress line wiped first; nothing when nothing is held.
void errors_push();

// errors_held: the bytes held now.
std::size_t errors_held();

#endif

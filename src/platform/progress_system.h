// Progress line, the system's part: whether standard error is a terminal,
// the size of a regular input file, a monotonic clock, and drawing and wiping
// the one line on standard error. The text of the line comes from progress.cpp.
#ifndef CALLSIFT_PROGRESS_SYSTEM_H
#define CALLSIFT_PROGRESS_SYSTEM_H

#include <cstddef>
#include <cstdio>

// progress_system_terminal: 1 when standard error is a terminal (a console), else 0.
int progress_system_terminal();

// progress_system_regular_size: the size in bytes of input when it is a regular file, else -1.
long long progress_system_regular_size(std::FILE *input);

// progress_system_now_ns: a monotonic clock in nanoseconds.
long long progress_system_now_ns();

// progress_system_show: puts text (n bytes, no line end) on standard error as the line, over the one shown before.
void progress_system_show(const char *text, std::size_t n);

// progress_system_wipe: removes the line shown, leaving the cursor at the start of the empty line.
void progress_system_wipe();

// progress_system_columns: the width of the terminal standard error goes to, in columns; 0 when it cannot be told.
int progress_system_columns();

#endif

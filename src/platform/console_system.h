// Console layer, the system's part of a typed line: the terminal (console)
// set for a line and back, the line's bytes, and what is done with the rest
// of a line too long for the caller's buffer. The line loop and the bell
// (console.cpp) are written once over these; single keys are each system's
// own (console_posix.cpp, console_windows.cpp).
#ifndef CALLSIFT_CONSOLE_SYSTEM_H
#define CALLSIFT_CONSOLE_SYSTEM_H

constexpr int CONSOLE_LINE_END = -1;    // console_system_line_byte: the input has ended
constexpr int CONSOLE_LINE_ERROR = -2;  // console_system_line_byte: a read failed

// console_system_line_begin: sets a terminal (console) on standard input for a typed line: canonical, with echo.
void console_system_line_begin();

// console_system_line_byte: the next byte of the line (on Windows a CR LF comes as LF), CONSOLE_LINE_END or CONSOLE_LINE_ERROR.
int console_system_line_byte();

// console_system_line_drop_rest: the line filled the caller's buffer without its newline: on a terminal (console) the rest of what was typed is dropped, so it reaches neither the next read nor the shell.
void console_system_line_drop_rest();

// console_system_line_end: gives the terminal (console) its settings back.
void console_system_line_end();

#endif

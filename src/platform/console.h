// Console layer: single keys without echo, the bell, and one typed line, all
// from standard input in the order the user gave them (or, when standard
// input carries the log, from the terminal: console_keys_from_terminal). Standard input is read
// one byte at a time by the system's own call (read(2), ReadFile), never
// through a stdio buffer, so keys and the line that follows them come from
// one stream: printf 'yname\n' | callsift.
//
// On a POSIX terminal a key is read in non-canonical mode without echo; an
// escape sequence (ESC "[" ... final byte, or ESC "O" x) is one extended key,
// a lone ESC an ordinary key. On a Windows console a key is read as the
// console's key event, without echo; a key _getch gives as 00 or E0 and a
// second code (cursor, function and Alt keys) is one extended key. Elsewhere
// (a pipe, a file) every byte is one key, and a 0 byte takes the byte after
// it along as one extended key:
//   00 48  -> one extended key;   1B 5B 41 on a terminal -> one extended key
//   1B 79  on a terminal, y arriving within the escape wait -> ESC, then y
// The terminal's settings (the console's mode) are restored on every way out:
// normal return, exit, and on POSIX SIGINT, SIGTERM, SIGHUP or SIGQUIT while
// a key is awaited (the process then dies of the same signal; but while the
// run's catch lasts (signals.h) the wait ends with CONSOLE_SIGNAL instead, and
// the run ends itself by the signal once it has put things in order), on Windows
// Ctrl-C, Ctrl-Break or the console closing (the process then ends as the
// system ends it for that event). On POSIX a stop (SIGTSTP, Ctrl-Z) gives the
// terminal back until the program is continued, then sets it for keys again
// and shows the prompt once more on a line of its own (the shell's lines
// stand between):
//   "...? [kdq] " ^Z  "[1]+ Stopped ..."  fg  "callsift ..."  CR ESC [ K "...? [kdq] "
// (when nothing came between, the CR ESC [ K writes it over the first one).
// A Windows console stops no program, so the prompt is never shown again there.
#ifndef CALLSIFT_CONSOLE_H
#define CALLSIFT_CONSOLE_H

#include <cstddef>

constexpr int CONSOLE_NO_KEY = -1;  // no key can be read any more (end of input, read error)
constexpr int CONSOLE_SIGNAL = -2;  // a signal caught by the run's catch (signals.h) ended the wait
constexpr int CONSOLE_ESCAPE_WAIT_MS = 80;  // how long the bytes of an escape sequence may lag behind ESC
constexpr int CONSOLE_PROMPT_MAX = 255;     // bytes of a prompt kept to be shown again

// console_binary_streams: standard input, output and error carry bytes as they are (Windows: binary mode, no CR LF or Ctrl-Z translation; POSIX: nothing to do). Called once, before anything is read or written.
void console_binary_streams();

// console_keys_from_terminal: from now on keys and typed lines come from the terminal the program runs on (POSIX: the controlling terminal, /dev/tty; Windows: the console, CONIN$), not from standard input, which carries the log; 1 when there is one, 0 (and nothing changes) when there is none.
int console_keys_from_terminal();

// console_keys_begin: sets the terminal (if standard input is one) for single keys, then flushes standard output, so a prompt appears only once keys are taken; pairs with console_keys_end.
void console_keys_begin();

// console_keys_prompt: the prompt (null for none) shown again, when standard output is a terminal, if the program is stopped and continued while a key is awaited; the text is copied (up to CONSOLE_PROMPT_MAX bytes).
void console_keys_prompt(const char *prompt);

// console_keys_end: gives the terminal back its settings as they were before console_keys_begin.
void console_keys_end();

// console_read_key: the next key (0..255), setting *extended (1 or 0) for an extended key; CONSOLE_NO_KEY when none can be read, CONSOLE_SIGNAL once a caught signal is noted. Outside begin/end it sets and restores the terminal itself.
int console_read_key(int *extended);

// console_error_is_terminal: 1 when standard error is a terminal, else 0.
int console_error_is_terminal();

// console_bell: writes BEL to standard output and flushes it at once.
void console_bell();

// console_read_line: like fgets on standard input: up to size-1 bytes of one line (through its newline) into buf, NUL-terminated; returns the bytes read, 0 when nothing could be read or on a read error. On Windows a CR LF comes out as LF, as a text-mode standard input gives it. On a POSIX terminal the line is edited by this layer (echo, the user's erase, kill and word-erase characters; Enter ends it), so that after a stop and fg the prompt set by console_keys_prompt comes back with what was typed; on a Windows console it is typed in line mode with echo. When it fills buf without its newline the rest of the typed input is discarded (it would otherwise reach the shell).
int console_read_line(char *buf, int size);

// console_read_line_prompted: console_read_line with prompt written to standard output (and flushed) once the terminal is set for the line; the prompt and what was typed are shown again after a stop and fg.
int console_read_line_prompted(const char *prompt, char *buf, int size);

#endif

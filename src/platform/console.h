// Console layer: single keys without echo, the bell, and one typed line, all
// from standard input in the order the user gave them.
//
// On a terminal a key is read in non-canonical mode without echo; an escape
// sequence (ESC "[" ... final byte, or ESC "O" x) is one extended key, a lone
// ESC an ordinary key. Elsewhere (a pipe, a file) every byte is one key, and a
// 0 byte takes the byte after it along as one extended key:
//   00 48  -> one extended key;   1B 5B 41 on a terminal -> one extended key
// The terminal's settings are restored on every way out, signals included.
#ifndef CALLSIFT_CONSOLE_H
#define CALLSIFT_CONSOLE_H

#include <cstddef>

constexpr int CONSOLE_NO_KEY = -1;  // no key can be read any more (end of input, read error)

// console_read_key: the next key (0..255), setting *extended for an extended key; CONSOLE_NO_KEY when none can be read.
int console_read_key(int *extended);

// console_bell: writes BEL to standard output and flushes it at once.
void console_bell();

// console_read_line: reads up to size-1 bytes of one line (through its newline) from standard input into buf, NUL-terminated; returns the bytes read, 0 when nothing could be read.
int console_read_line(char *buf, int size);

#endif

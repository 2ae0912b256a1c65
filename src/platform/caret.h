// Caret notation: bytes of a text made safe to show on a terminal, as cat -v
// shows them. Every control character becomes a caret and the character 64
// above it, DEL a caret and a question mark; every other byte stays:
//   41 1B 5B 32 4A   ->  "A^[[2J"       (the ESC never reaches the terminal)
//   00 07 7F 7E      ->  "^@^G^?~"
//   C3 A9            ->  C3 A9          (bytes from 80 up are left alone)
#ifndef CALLSIFT_CARET_H
#define CALLSIFT_CARET_H

// caret_size: the room caret_text needs for length bytes, NUL included.
constexpr int caret_size(int length) { return 2 * length + 1; }

// caret_text: length bytes of text (NUL bytes included) into out (size >= 1 bytes) in caret notation, NUL-terminated; a character whose form does not fit whole is left out with all after it; returns the bytes stored before the NUL.
int caret_text(const char *text, int length, char *out, int size);

#endif

// Text-mode reading of a file opened with text_fopen, as a DOS text stream
// reads it: a CR directly before an LF is dropped (a lone CR stays a character
// of the line), and a Ctrl-Z (1A) byte ends the file; nothing after it is read.
// A read error ends the file too; the stream's error indicator tells it apart.
// On POSIX the file is read as bytes and this layer folds them; on Windows the
// C library's text mode does it, and this layer takes its characters as they are.
//   41 0D 0A 42 1A 43  ->  "A\n", "B"      (the C after Ctrl-Z is never read)
//   41 0D 42 0A        ->  "A\rB\n"        (a CR not followed by LF stays)
//   41 00 42 0A 43     ->  "A\0B\n" (4 bytes, LF seen), "C" (1 byte, no LF)
// A UTF-8 byte-order mark that an editor wrote at the start of the file can be
// passed over (text_skip_bom); bytes that only begin like one are read as ever:
//   EF BB BF 6B 0A     ->  "k\n"
//   EF BB 6B 0A        ->  "\xEF\xBB" "k\n"
#ifndef CALLSIFT_TEXTFILE_H
#define CALLSIFT_TEXTFILE_H

#include <cstdio>

struct text_stream {
    std::FILE *file;          // the underlying byte stream
    int ended;                // non-zero after Ctrl-Z, end of file or a read error: nothing more is read
    unsigned char held[2];    // bytes read by text_skip_bom that were no mark, given out before the file's next byte
    int held_count;           // bytes in held
    int held_next;            // the next of held to give out
};

// text_fopen: opens the named file for reading in the way text_getc expects (bytes on POSIX, the C library's text mode on Windows); null when it cannot be opened or is a directory (open_readable).
std::FILE *text_fopen(const char *name);

// text_open: a text_stream over a stream from text_fopen, reading from its current position.
text_stream text_open(std::FILE *file);

// text_skip_bom: passes over the UTF-8 byte-order mark EF BB BF when the stream's next three bytes are it; otherwise every byte it looked at is still read as before. Call before the first text_getc.
void text_skip_bom(text_stream *ts);

// text_getc: the next character in text mode (CR LF comes out as LF), or EOF at the end of the file, at Ctrl-Z and on a read error.
int text_getc(text_stream *ts);

// text_read_line: up to size-1 characters of the next line, through its LF, into buf (NUL-terminated; size >= 2); returns the count (NUL bytes of the line included), 0 when the file has ended; *saw_lf is 1 when the LF was the last character stored, else 0.
int text_read_line(text_stream *ts, char *buf, int size, int *saw_lf);

#endif

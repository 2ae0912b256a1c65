// Text-mode reading of a file opened as bytes: a CR directly before LF is
// dropped, and a Ctrl-Z (1A) byte ends the file. Lines come out as they would
// from a DOS text stream:
//   41 0D 0A 42 1A 43  ->  "A\n", "B"   (the C after Ctrl-Z is never read)
#ifndef CALLSIFT_TEXTFILE_H
#define CALLSIFT_TEXTFILE_H

#include <cstdio>

struct text_stream {
    std::FILE *file;  // the underlying byte stream
    int ended;        // non-zero after Ctrl-Z or end of file: nothing more is read
};

// text_open: a text_stream over an open byte stream.
text_stream text_open(std::FILE *file);

// text_getc: the next character in text mode, or EOF (also after Ctrl-Z and on a read error).
int text_getc(text_stream *ts);

// text_read_line: up to size-1 characters of the next line, through its LF, into buf (NUL-terminated); returns the count (NUL bytes included), 0 at end; *saw_lf tells whether the LF was read.
int text_read_line(text_stream *ts, char *buf, int size, int *saw_lf);

#endif

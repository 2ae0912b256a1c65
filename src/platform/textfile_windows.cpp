// Text-mode reading on Windows: the file is opened in the C library's text
// mode, which already turns CR LF into LF and ends the file at a Ctrl-Z, so
// the characters are taken as it gives them (folding them here again would
// turn 0D 0D 0A into one LF).
#include "platform/textfile.h"

std::FILE *text_fopen(const char *name) { return std::fopen(name, "rt"); }

int text_getc(text_stream *ts) {
    if (ts->ended) return EOF;
    int c = std::fgetc(ts->file);
    if (c == EOF) ts->ended = 1;
    return c;
}

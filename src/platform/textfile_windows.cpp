// Text-mode reading on Windows: the file is opened in the C library's text
// mode, which already turns CR LF into LF and ends the file at a Ctrl-Z, so
// the characters are taken as it gives them (folding them here again would
// turn 0D 0D 0A into one LF).
#include "platform/textfile.h"

#include "platform/files.h"

std::FILE *text_fopen(const char *name) { return open_readable(name, "rt"); }

int text_getc(text_stream *ts) {
    if (ts->ended) return EOF;
    // Held bytes are EF or BB, never CR, LF or Ctrl-Z: none of the rules below applies.
    if (ts->held_next < ts->held_count) return ts->held[ts->held_next++];
    int c = std::fgetc(ts->file);
    if (c == EOF) ts->ended = 1;
    return c;
}

// Text-mode reading over POSIX, where the C library reads every file as
// bytes: the CR LF folding and the Ctrl-Z end mark are done here.
#include "platform/textfile.h"

#include "platform/files.h"

namespace {

constexpr int CTRL_Z = 0x1A;  // DOS end-of-file mark
constexpr int CR = '\r';
constexpr int LF = '\n';

}  // namespace

std::FILE *text_fopen(const char *name) { return open_readable(name, "rb"); }

int text_getc(text_stream *ts) {
    if (ts->ended) return EOF;
    // Held bytes are EF or BB, never CR, LF or Ctrl-Z: none of the rules below applies.
    if (ts->held_next < ts->held_count) return ts->held[ts->held_next++];
    int c = std::fgetc(ts->file);
    if (c == EOF || c == CTRL_Z) {
        ts->ended = 1;
        return EOF;
    }
    if (c != CR) return c;
    // A CR is dropped only when an LF follows: 0D 0A -> 0A, but 0D 41 -> 0D 41.
    int next = std::fgetc(ts->file);
    if (next == LF) return LF;
    if (next == EOF) ts->ended = 1;  // the CR is the file's last character
    else std::ungetc(next, ts->file);  // one byte of push-back; a Ctrl-Z is seen on the next call
    return CR;
}

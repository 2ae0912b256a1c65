// Text-mode reading over a byte stream: CR LF folding and the Ctrl-Z end mark.
#include "platform/textfile.h"

namespace {

constexpr int CTRL_Z = 0x1A;  // DOS end-of-file mark
constexpr int CR = '\r';
constexpr int LF = '\n';

}  // namespace

text_stream text_open(std::FILE *file) { return text_stream{file, 0, {0, 0}, 0, 0}; }

void text_skip_bom(text_stream *ts) {
    static constexpr unsigned char BOM[3] = {0xEF, 0xBB, 0xBF};
    for (int i = 0; i < 3; ++i) {
        int c = std::fgetc(ts->file);
        if (c == BOM[i]) {
            if (i < 2) ts->held[ts->held_count++] = BOM[i];
            continue;
        }
        // No mark: EF BB 41 gives EF and BB from held, then the 41 from the
        // file again (one byte of push-back is all a stream promises).
        if (c != EOF) std::ungetc(c, ts->file);
        return;
    }
    ts->held_count = 0;  // EF BB BF: the whole mark is dropped
}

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

int text_read_line(text_stream *ts, char *buf, int size, int *saw_lf) {
    int count = 0;
    *saw_lf = 0;
    while (count < size - 1) {
        int c = text_getc(ts);
        if (c == EOF) break;
        buf[count++] = static_cast<char>(c);
        if (c == LF) {
            *saw_lf = 1;
            break;
        }
    }
    buf[count] = '\0';
    return count;
}

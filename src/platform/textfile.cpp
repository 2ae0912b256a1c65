// Text-mode reading, the part every system shares: the stream and its lines.
#include "platform/textfile.h"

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

int text_read_line(text_stream *ts, char *buf, int size, int *saw_lf) {
    int count = 0;
    *saw_lf = 0;
    while (count < size - 1) {
        int c = text_getc(ts);
        if (c == EOF) break;
        buf[count++] = static_cast<char>(c);
        if (c == '\n') {
            *saw_lf = 1;
            break;
        }
    }
    buf[count] = '\0';
    return count;
}

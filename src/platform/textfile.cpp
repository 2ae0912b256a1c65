// Text-mode reading, the part every system shares: the stream and its lines.
#include "platform/textfile.h"

text_stream text_open(std::FILE *file) { return text_stream{file, 0}; }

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

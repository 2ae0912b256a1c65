// Placeholder until text-mode reading lands.
#include "platform/textfile.h"
text_stream text_open(std::FILE *f) { return text_stream{f, 0}; }
int text_getc(text_stream *) { return EOF; }
int text_read_line(text_stream *, char *, int, int *) { return 0; }

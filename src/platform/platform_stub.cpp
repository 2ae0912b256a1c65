// Placeholder until the console, path and text-file layer lands.
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/textfile.h"
// Each function gives a fixed answer or hands back its argument, touching no device or file: reads
// report no key or end of file at once.
int console_read_key(int *) { return CONSOLE_NO_KEY; }
void console_bell() {}
int console_read_line(char *, int) { return 0; }
std::string display_name(const char *name) { return name; }
int same_file(const char *, const char *) { return 0; }
text_stream text_open(std::FILE *f) { return text_stream{f, 0}; }
int text_getc(text_stream *) { return EOF; }
int text_read_line(text_stream *, char *, int, int *) { return 0; }

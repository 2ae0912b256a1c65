// Placeholder until the KISS reader and writer land.
#include "kiss/kiss.h"
void kiss_reader_reset() {}
int read_kiss_frame(unsigned char *, std::FILE *) { return KISS_END; }
long long kiss_skip_offset() { return 0; }
void write_kiss_frame(const unsigned char *, int, std::FILE *) {}

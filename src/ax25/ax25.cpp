// Placeholder until the header decoding lands.
#include "ax25/ax25.h"
char *decode_callsign(const unsigned char *, char *out) { out[0] = 0; return out; }
int frame_kind_of(const unsigned char *) { return UNK; }
const char *frame_kind_name(int) { return "UNK"; }
void decode_frame_header(const unsigned char *, int, char *to, char *from, int *kind) { to[0] = from[0] = 0; *kind = UNK; }

// Placeholder until the console layer lands.
#include "platform/console.h"
int console_read_key(int *) { return CONSOLE_NO_KEY; }
void console_bell() {}
int console_read_line(char *, int) { return 0; }

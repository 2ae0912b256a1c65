// Placeholder until the run sequence lands.
#include "driver/driver.h"
unsigned char frame_buffer[FRAME_BUFFER_SIZE];
int get_answer(const char *allowed) { return allowed[0]; }
int callsift_main(int, char **) { return 1; }

// Placeholder until the path layer lands.
#include "platform/paths.h"
std::string display_name(const char *name) { return name; }
int same_file(const char *, const char *) { return 0; }

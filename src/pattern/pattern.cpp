// Placeholder until the pattern engine lands.
#include "pattern/pattern.h"
const char *current_spec = nullptr;
long line_number = 0;
void pattern_error(const char *) {}
unsigned char *next_node(unsigned char *) { return nullptr; }
compiled_pattern *pattern_compile(const char *) { return nullptr; }
int pattern_exec(compiled_pattern *, const char *) { return 0; }
std::string pattern_dump(const compiled_pattern *) { return std::string(); }

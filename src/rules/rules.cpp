// Placeholder until the filter rules land: every frame is kept, and a named
// filter file is opened and announced but not read.
#include "rules/rules.h"
#include "kiss/kiss.h"
rule_list rules = {nullptr, &rules.head};
short else_action = ACTION_ASK;
long info_only = 0;
void read_filter_file(std::FILE *) {}
void add_rule(short, compiled_pattern *, compiled_pattern *, int) {}
void process_frame(const unsigned char *frame, int length, std::FILE *out) { write_kiss_frame(frame, length, out); }
int filter_packet(const char *, const char *, int) { return 1; }
int whole_match(const char *, compiled_pattern *) { return 0; }
int act_on(short, const char *, const char *) { return 1; }
void rules_reset() {}

// Filter rules: reads the filter file into an ordered list of rules, decides
// for every frame whether it is kept, and asks the user about a pair when the
// rule (or the else action) says ask, learning the answer as a new first rule.
//
// Filter file lines (keywords in any case, specs upper-cased before compiling;
// only the first 79 characters of a line are looked at):
//   keep|discard|ask FROM TO    a rule; FROM matches the source callsign text
//   else keep|discard|ask       action for frames that no rule matches
//   info_only                   drop frames without an information field
//   ; comment
// Rules are tried in file order, after the rules learned from answers, which
// are pushed at the head; the first rule whose two patterns match the whole
// source and destination texts decides.
#ifndef CALLSIFT_RULES_H
#define CALLSIFT_RULES_H

#include <cstdio>

#include "pattern/pattern.h"

// One numbering for actions and keywords.
enum action_code {
    ACTION_KEEP = 0,         // write the frame to the output
    ACTION_DISCARD = 1,      // drop the frame
    ACTION_ASK = 2,          // ask the user
    KEYWORD_ELSE = 3,        // keyword only: sets else_action
    KEYWORD_INFO_ONLY = 4,   // keyword only: turns info_only on
};

struct filter_rule {
    filter_rule *next;                 // following rule, null in the last
    compiled_pattern *from_pattern;    // must match the whole source callsign text
    compiled_pattern *to_pattern;      // must match the whole destination callsign text
    short action;                      // ACTION_KEEP, ACTION_DISCARD or ACTION_ASK
};

struct rule_list {
    filter_rule *head;          // first rule; null when empty
    filter_rule **tail_link;    // where the next appended rule goes
};

extern rule_list rules;
extern short else_action;   // action for frames no rule matches; starts as ask
extern long info_only;      // non-zero: drop frames that are not I, UI or FRMR

// read_filter_file: reads the whole open filter stream into rules, else_action and info_only; ends the process with status 1 on a read error.
void read_filter_file(std::FILE *stream);

// add_rule: appends a rule (at_head 0) or pushes it first (at_head non-zero); ends the process with status 1 when out of memory.
void add_rule(short action, compiled_pattern *from_pattern, compiled_pattern *to_pattern, int at_head);

// process_frame: decides about one frame and writes it to out when it is kept; may ask the user and may end the process.
void process_frame(const unsigned char *frame, int length, std::FILE *out);

// filter_packet: 1 to keep, 0 to discard, for a frame of this kind between these callsign texts.
int filter_packet(const char *from_text, const char *to_text, int kind);

// whole_match: 1 when pattern matches all of text, else 0.
int whole_match(const char *text, compiled_pattern *pattern);

// act_on: carries out action for the pair (asking and learning for ask); 1 to keep, 0 to discard.
int act_on(short action, const char *from_text, const char *to_text);

// rules_reset: frees every rule and its two patterns and restores the start state: empty list, else_action ask, info_only 0, line_number 0 (for tests).
void rules_reset();

#endif

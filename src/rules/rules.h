// Filter rules: reads the filter file into an ordered list of rules, and gives
// the verdict for every frame: keep, discard, or ask (with the two callsign
// texts); the caller asks and hands the answer back to be learned.
//
// Filter file lines (keywords in any case, specs upper-cased before compiling;
// only the first 79 characters of a line are looked at):
//   keep|discard|ask FROM TO    a rule; FROM matches the source callsign text
//   else keep|discard|ask       action for frames that no rule matches
//   info_only                   drop frames without an information field
//   ; comment
// Rules are tried in file order, after the answers learned from the user,
// the latest first; the first rule whose two patterns match the whole source
// and destination texts decides. An answer is learned for exactly one
// (source, destination) pair, or for exactly one source and any destination,
// so it is found by a look-up on the pair and one on the source. An answer
// for the rest of the run is no rule: from then on it takes the place of
// every verdict that would be ask, and the rules keep deciding what they
// decide.
#ifndef CALLSIFT_RULES_H
#define CALLSIFT_RULES_H

#include <cstdio>

#include "ax25/ax25.h"
#include "pattern/pattern.h"

// One numbering for actions and keywords.
enum action_code {
    ACTION_KEEP = 0,         // write the frame to the output
    ACTION_DISCARD = 1,      // drop the frame
    ACTION_ASK = 2,          // ask the user
    KEYWORD_ELSE = 3,        // keyword only: sets else_action
    KEYWORD_INFO_ONLY = 4,   // keyword only: turns info_only on
};

constexpr int RULE_LITERAL_SIZE = 16;  // room for a literal spec's text (15 characters and NUL)

struct filter_rule {
    filter_rule *next;                 // following rule, null in the last
    compiled_pattern *from_pattern;    // must match the whole source callsign text
    compiled_pattern *to_pattern;      // must match the whole destination callsign text
    short action;                      // ACTION_KEEP, ACTION_DISCARD or ACTION_ASK
    long line;                         // the filter file line it was read from (line_number when it was added)
    // The one text a spec matches whole when it is a plain literal (no
    // character with a meaning in pattern syntax, escapes undone): "N0CALL-7"
    // and "N0\.CALL" are, ".*" and "N0CALL(-7)?" are not; empty when not.
    char from_literal[RULE_LITERAL_SIZE];
    char to_literal[RULE_LITERAL_SIZE];
};

struct rule_list {
    filter_rule *head;          // first rule; null when empty
    filter_rule **tail_link;    // where the next appended rule goes
};

extern rule_list rules;
extern short else_action;   // action for frames no rule matches; starts as ask
extern long info_only;      // non-zero: drop frames that are not I, UI or FRMR

// read_filter_file: reads the whole open filter stream into rules, else_action and info_only; returns the number of problems it reported (lines ignored or partly ignored); ends the process with status 1 on a read error.
long read_filter_file(std::FILE *stream);

// add_rule: appends a rule (at_head 0) or pushes it first (at_head non-zero), with no literals; returns it; ends the process with status 1 when out of memory.
filter_rule *add_rule(short action, compiled_pattern *from_pattern, compiled_pattern *to_pattern, int at_head);

// spec_literal: copies into out (RULE_LITERAL_SIZE bytes) the one text spec matches whole when spec is a plain literal of at most 15 characters; else leaves out empty. Returns 1 when it is one.
int spec_literal(const char *spec, char *out);

// Callsign texts of one frame, as the question shows them and learning needs them.
struct pair_texts {
    char from_text[CALLSIGN_TEXT_SIZE];  // source callsign text
    char to_text[CALLSIGN_TEXT_SIZE];    // destination callsign text
};

// process_frame: the verdict for one frame: ACTION_KEEP, ACTION_DISCARD, or ACTION_ASK with the pair's texts in *texts (which are only set then). Does no input or output.
int process_frame(const unsigned char *frame, int length, pair_texts *texts);

// Verdicts for other threads: while a scan's slice workers take frames out
// of the input, each asks shared_verdict, which only reads what the last
// shared_publish made known (the verdicts process_frame gave, and what no
// frame needs a look-up for); a frame it cannot tell goes to the scan's own
// thread and process_frame. Between shared_begin and shared_end any number
// of threads may call shared_verdict at once while only that thread calls
// process_frame and the learning functions; shared_publish runs while no
// shared_verdict does.

// shared_verdict: ACTION_KEEP or ACTION_DISCARD for the frame as of the last shared_publish, or -1 when that does not tell it. Reads only.
int shared_verdict(const unsigned char *frame, int length);

// shared_begin: from now on the verdicts process_frame gives wait for the next shared_publish (made here first).
void shared_begin();

// shared_end: the slice workers are done: what waits is published, and verdicts count at once again.
void shared_end();

// shared_publish: makes the verdicts noted since the last publish known to shared_verdict, and forgets every one known before when a rule, the else action or an answer for a whole source could have changed it.
void shared_publish();

// shared_current: false when shared_verdict may have given, since the last shared_publish, a verdict that no longer holds (an answer for a whole source was learned); the frames so decided must be decided again.
bool shared_current();

// filter_packet: the verdict (ACTION_KEEP, ACTION_DISCARD or ACTION_ASK) for a frame of this kind between these callsign texts: info_only, then the answers learned, then the first matching rule, else else_action.
int filter_packet(const char *from_text, const char *to_text, int kind);

// whole_match: 1 when pattern matches all of text, else 0.
int whole_match(const char *text, compiled_pattern *pattern);

// learn_answer: records the answer action (keep or discard) for exactly the pair from_text, to_text; it comes before every rule of the filter file and every earlier answer. Ends the process with status 1 when a text does not compile as a pattern.
void learn_answer(short action, const char *from_text, const char *to_text);

// What an answer decides.
enum answer_scope {
    ANSWER_PAIR = 0,     // this source and destination pair
    ANSWER_SOURCE = 1,   // every frame from this source, whatever its destination
    ANSWER_REST = 2,     // this pair, and every frame whose verdict would be ask from now on
};

// learn_scoped_answer: records the answer action (keep or discard) for the pair, the source (a rule for exactly from_text and ".*", before every rule and earlier answer) or the rest of the run (the pair learned, then action in place of every ask verdict), as scope says. Ends the process with status 1 as learn_answer does.
void learn_scoped_answer(short action, int scope, const char *from_text, const char *to_text);

// rest_action: the action a rest answer gave, or -1 while there was none.
short rest_action();

// note_rest_pairs: when on, every pair that the rest answer decides is recorded as a pair answer, so that the answers written list it (off at the start).
void note_rest_pairs(bool on);

// write_answers: writes every answer learned to stream as filter file lines that read back to the same rules, the latest first; 0 when all were written, else -1.
int write_answers(std::FILE *stream);

// learned_count: the answers learned so far.
unsigned long learned_count();

// rules_reset: frees every rule and its two patterns, forgets every answer learned (the rest answer too, and turns note_rest_pairs off), ends shared verdicts (shared_end), and restores the start state: empty list, else_action ask, info_only 0, line_number 0 (for tests).
void rules_reset();

#endif

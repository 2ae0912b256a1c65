// Filter rules: the filter file read into a rule set, and deciders that give
// the verdict for every frame against it: keep, discard, or ask (with the two
// callsign texts); the caller asks and hands the answer back to be learned.
//
// Filter file lines (keywords in any case, specs upper-cased before compiling;
// only the first 79 characters of a line are looked at):
//   keep|discard|ask FROM TO    a rule; FROM matches the source callsign text
//   else keep|discard|ask       action for frames that no rule matches
//   info_only                   drop frames without an information field
//   keep_if|discard_if|ask_if FROM TO CONDITION...
//                               a rule that also needs every condition to hold
//   only_if CONDITION...        drop frames that do not meet every condition
//   ; comment
// The words of a CONDITION are those of conditions/conditions.h; on a line
// with conditions a word that begins with ";" ends them (a remark follows),
// and such a line may be CONDITION_LINE_MAX characters long.
// Rules are tried in file order, after the answers learned from the user,
// the latest first; the first rule whose two patterns match the whole source
// and destination texts decides. An answer is learned for exactly one
// (source, destination) pair, or for exactly one source and any destination,
// so it is found by a look-up on the pair and one on the source. An answer
// for the rest of the run is no rule: from then on it takes the place of
// every verdict that would be ask, and the rules keep deciding what they
// decide.
//
// Values, and who writes them:
//   rule_set   the rules in file order, the else action, info_only, and the
//              answers learned during the run, in the order given. The filter
//              file reader fills it; then only the one thread that asks the
//              user (the scan) adds answers (rule_set_learn). Its rules never
//              change once read, so a decider may read them from any thread.
//   decider    decides one frame at a time against a rule set, from tables of
//              its own (the verdict cache, verdict_cache.h) and its own copy of
//              the answers, which it learns when it is handed them
//              (decider_learn); it never writes the rule set. Each thread that
//              decides has its own decider; two deciders on one rule set are
//              independent.
//   verdict    what a decision gives: the action and what decided it (a rule
//              and its filter file line, the else action, info_only, or an
//              answer of one of the three scopes), so that a caller may count
//              per rule line.
//
// The input of a decision: a decider reads the frame's bytes and a
// frame_info (the KISS port). A rule set says in `reads` what parts of a
// frame its rules look at; the decider remembers verdicts by the frame's
// address bytes only while the rules read nothing beyond the two callsigns
// and the kind (RULES_READ_CALLSIGNS); rules with conditions on the path,
// port, kind or PID are remembered by those bytes (header_cache.h), their
// callsign and path patterns by the bits of each address field
// (verdict_cache.h), and rules with conditions on the information field are
// decided frame by frame. The only_if conditions are looked at for every
// frame, before all else.
#ifndef CALLSIFT_RULES_H
#define CALLSIFT_RULES_H

#include <cstddef>
#include <cstdio>

#include "ax25/ax25.h"
#include "conditions/conditions.h"
#include "pattern/pattern.h"
#include "rules/learned.h"

// One numbering for actions and keywords.
enum action_code {
    ACTION_KEEP = 0,         // write the frame to the output
    ACTION_DISCARD = 1,      // drop the frame
    ACTION_ASK = 2,          // ask the user
    KEYWORD_ELSE = 3,        // keyword only: sets else_action
    KEYWORD_INFO_ONLY = 4,   // keyword only: turns info_only on
    KEYWORD_KEEP_IF = 5,     // keyword only: a keep rule with conditions
    KEYWORD_DISCARD_IF = 6,  // keyword only: a discard rule with conditions
    KEYWORD_ASK_IF = 7,      // keyword only: an ask rule with conditions
    KEYWORD_ONLY_IF = 8,     // keyword only: conditions every frame must meet
};

constexpr int RULE_LITERAL_SIZE = 16;  // room for a literal spec's text (15 characters and NUL)

struct filter_rule {
    compiled_pattern *from_pattern;    // must match the whole source callsign text
    compiled_pattern *to_pattern;      // must match the whole destination callsign text
    short action;                      // ACTION_KEEP, ACTION_DISCARD or ACTION_ASK
    long line;                         // the filter file line it was read from; 0 for one made otherwise
    // The one text a spec matches whole when it is a plain literal (no
    // character with a meaning in pattern syntax, escapes undone): "N0CALL-7"
    // and "N0\.CALL" are, ".*" and "N0CALL(-7)?" are not; empty when not.
    char from_literal[RULE_LITERAL_SIZE];
    char to_literal[RULE_LITERAL_SIZE];
    condition_set conditions;          // must all hold too; empty for keep, discard and ask lines
};

// What an answer decides.
enum answer_scope {
    ANSWER_PAIR = 0,     // this source and destination pair
    ANSWER_SOURCE = 1,   // every frame from this source, whatever its destination
    ANSWER_REST = 2,     // this pair, and every frame whose verdict would be ask from now on
};

// One answer as it was given, as the scan hands it on to other deciders.
struct answer_record {
    short action;                        // ACTION_KEEP or ACTION_DISCARD
    short scope;                         // an answer_scope
    char from_text[CALLSIGN_TEXT_SIZE];  // the source text it was given for
    char to_text[CALLSIGN_TEXT_SIZE];    // the destination text it was given for
};

// What parts of a frame the rules of a set look at (bits).
enum rules_reads {
    RULES_READ_CALLSIGNS = 1,  // the source and destination texts, and the kind (info_only)
    RULES_READ_CONDITIONS = 2, // conditions of rules, which read what conditions_reads says
};

struct rule_set {
    filter_rule *rules;         // in file order; count of them
    std::size_t count;
    std::size_t room;
    short else_action;          // action for frames no rule matches; ask unless the file says otherwise
    long info_only;             // non-zero: drop frames that are not I, UI or FRMR
    unsigned reads;             // rules_reads bits
    unsigned condition_reads;   // the condition_reads bits of every rule's conditions (0 when none has one)
    condition_set only;         // the conditions of every only_if line: a frame that fails one is dropped
    long lines;                 // filter file lines read
    bool note_rest;             // pairs the rest answer decides are recorded as pair answers (for an answers file)
    answer_record *given;       // every answer learned, in the order given; given_count of them
    std::size_t given_count;
    std::size_t given_room;
    learned_answers learned;    // the same answers, as write_answers lists them
};

// rule_set_init: an empty set: no rules, else ask, info_only off, no answers.
void rule_set_init(rule_set *set);

// rule_set_free: gives back every rule, pattern and answer of the set; it is empty again (as rule_set_init leaves it).
void rule_set_free(rule_set *set);

// read_filter_file: reads the whole open filter stream into set (rules appended, else action and info_only as the lines say); returns the number of problems it reported (lines ignored or partly ignored); ends the process with status 1 on a read error.
long read_filter_file(std::FILE *stream, rule_set *set);

// rule_set_add: appends a rule with no literals, read from filter file line; returns it (valid until the next rule is added); ends the process with status 1 when out of memory.
filter_rule *rule_set_add(rule_set *set, short action, compiled_pattern *from_pattern, compiled_pattern *to_pattern, long line);

// spec_literal: copies into out (RULE_LITERAL_SIZE bytes) the one text spec matches whole when spec is a plain literal of at most 15 characters; else leaves out empty. Returns 1 when it is one.
int spec_literal(const char *spec, char *out);

// rule_set_learn: records the answer action (keep or discard) for the pair, the source or the rest of the run, as scope says, after every answer before it; deciders learn it when handed it (decider_learn). Ends the process with status 1 when a text does not compile as a pattern, or when out of memory.
void rule_set_learn(rule_set *set, short action, int scope, const char *from_text, const char *to_text);

// rest_action: the action a rest answer gave, or -1 while there was none.
short rest_action(const rule_set *set);

// learned_count: the pair and source answers recorded so far.
unsigned long learned_count(const rule_set *set);

// write_answers: writes every answer learned to stream as filter file lines that read back to the same rules, the latest first; 0 when all were written, else -1.
int write_answers(const rule_set *set, std::FILE *stream);

// Callsign texts of one frame, as the question shows them and learning needs them.
struct pair_texts {
    char from_text[CALLSIGN_TEXT_SIZE];  // source callsign text
    char to_text[CALLSIGN_TEXT_SIZE];    // destination callsign text
};

// What a decision knows of a frame besides its bytes.
struct frame_info {
    int port;  // the KISS port (0..15) of the frame's command byte; -1 when not known
};

// What decided a frame.
enum verdict_by {
    BY_RULE = 0,           // the rule set->rules[rule] (its line: set->rules[rule].line)
    BY_ELSE = 1,           // the else action
    BY_INFO_ONLY = 2,      // info_only: the frame carries no information field
    BY_PAIR_ANSWER = 3,    // an answer for the pair
    BY_SOURCE_ANSWER = 4,  // an answer for the source
    BY_REST_ANSWER = 5,    // the rest answer, in place of an ask of a rule or of the else action
    BY_ONLY_IF = 6,        // an only_if condition the frame does not meet
};

struct verdict {
    short action;  // ACTION_KEEP, ACTION_DISCARD or ACTION_ASK
    short by;      // a verdict_by
    long rule;     // BY_RULE: the rule's index in set->rules; else -1
};

struct decider;

// decider_new: a decider for set, knowing no answer yet; null when out of memory. set must outlive it.
decider *decider_new(const rule_set *set);

// decider_free: gives back a decider's tables (null is fine).
void decider_free(decider *d);

// decider_learn: the decider learns count answers, in order, as given after those it learned before.
void decider_learn(decider *d, const answer_record *answers, std::size_t count);

// decider_known: how many answers the decider has learned.
std::size_t decider_known(const decider *d);

// decider_catch_up: the decider learns the answers of its rule set it has not learned yet (only the thread that writes the set may call this).
void decider_catch_up(decider *d);

// decide_frame: the verdict for one frame of length bytes; the pair's texts in *texts when the frame was decided by its texts (always so for ask, and for the rest answer while set->note_rest). Does no input or output; writes nothing but the decider.
verdict decide_frame(decider *d, const unsigned char *frame, int length, const frame_info &info, pair_texts *texts);

// note_rest_verdict: when v is the rest answer's and set->note_rest is on, records it as the answer for the pair of texts (rule_set_learn) and has d learn it; the thread that writes the set calls it after each decision. Not while rules have conditions: a pair answer would decide frames of the pair that the rules decide otherwise.
void note_rest_verdict(rule_set *set, decider *d, const verdict &v, const pair_texts &texts);

// whole_match: 1 when pattern matches all of text, else 0; match holds the marks and the memo (null: a match of its own, without a memo).
int whole_match(const char *text, const compiled_pattern *pattern, pattern_match *match = nullptr);

#endif

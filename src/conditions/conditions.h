// Frame conditions: what a rule can ask of a frame besides its two
// callsigns: the digipeater path, the station it was heard from, the hops,
// the KISS port, the kind, the PID, the APRS data type, a text in the
// information field, and the inner header of a third-party frame. A
// condition is parsed from one word of a filter file line and evaluated
// against one frame; a condition set holds when every condition in it does.
//
// The word is NAME=VALUE (the condition must hold) or NAME!=VALUE (it must
// not); names are found in any letter case:
//   via=PAT         some digipeater field's callsign text matches PAT whole
//   via_used=PAT    ... a field whose has-been-repeated bit is set
//   via_unused=PAT  ... a field whose has-been-repeated bit is clear
//   heard=PAT       the station heard: the last digipeater that has repeated
//                   the frame, the source when none has
//   direct          no digipeater has repeated the frame (hops=0)
//   hops=LIST       how many digipeaters have repeated the frame (0 to 8)
//   port=LIST       the KISS port (0 to 15)
//   kind=KINDS      the frame kind: I UI RR RNR REJ SABM DISC DM UA FRMR UNK
//   pid=LIST        the PID of an I or UI frame, in hexadecimal (00 to FF)
//   type=LETTERS    the APRS data type of a UI frame (letters of aprs.h)
//   info=PAT        PAT matches somewhere in the information field
//   3rd_from=PAT    the source of a third-party header matches PAT whole
//   3rd_to=PAT      its destination
//   3rd_via=PAT     some element of its path
// A LIST is numbers and ranges joined by commas ("1", "0,2", "1-8"), a
// KINDS list kind names joined by commas (any letter case), LETTERS one or
// more type letters (any letter case: "pm" is position or message). PAT is a
// callsign pattern; via, via_used, via_unused and heard are upper-cased
// before they are compiled, as FROM and TO are; info and the 3rd_ patterns
// are compiled as written, since the information field is case-sensitive
// text. A frame that lacks what a condition looks at (a PID, a UI kind for
// type, a third-party header) does not meet NAME=VALUE and meets NAME!=VALUE.
//   "via=wide2-1"   ->  via, pattern WIDE2-1
//   "kind=ui,I"     ->  kind in {UI, I}
//   "hops!=0"       ->  not hops 0: heard through a digipeater
//   "port=16"       ->  CONDITION_BAD_VALUE
//   "vai=X"         ->  CONDITION_UNKNOWN
//
// What a condition reads tells the verdict cache what to key on
// (CONDITION_READS_*): the path, port, kind and PID conditions read bytes of
// the header and the command byte; type, info and 3rd_ read the information
// field, which is different in nearly every frame.
#ifndef CALLSIFT_CONDITIONS_H
#define CALLSIFT_CONDITIONS_H

#include <cstdint>
#include <cstdio>

#include "aprs/aprs.h"
#include "ax25/ax25.h"
#include "ax25/frame_view.h"
#include "conditions/field_table.h"
#include "pattern/pattern.h"

enum condition_subject {
    CONDITION_VIA = 0,
    CONDITION_VIA_USED = 1,
    CONDITION_VIA_UNUSED = 2,
    CONDITION_HEARD = 3,
    CONDITION_HOPS = 4,
    CONDITION_PORT = 5,
    CONDITION_KIND = 6,
    CONDITION_PID = 7,
    CONDITION_TYPE = 8,
    CONDITION_INFO = 9,
    CONDITION_3RD_FROM = 10,
    CONDITION_3RD_TO = 11,
    CONDITION_3RD_VIA = 12,
};

// What conditions read of a frame (bits).
enum condition_reads {
    CONDITION_READS_PATH = 1,     // the digipeater fields (the address field past byte 13)
    CONDITION_READS_PORT = 2,     // the KISS command byte
    CONDITION_READS_CONTROL = 4,  // the control byte and the PID behind it
    CONDITION_READS_INFO = 8,     // the information field
};

// Results of condition_parse.
enum condition_result {
    CONDITION_OK = 0,
    CONDITION_UNKNOWN = 1,      // no condition has this name (or the word has no "=")
    CONDITION_BAD_VALUE = 2,    // the value is not one the condition takes
    CONDITION_BAD_PATTERN = 3,  // the pattern did not compile (the compiler has reported it)
    CONDITION_NO_MEMORY = 4,    // no memory for the set
};

constexpr int CONDITION_LINE_MAX = 255;  // characters looked at of a filter file line that holds conditions

constexpr int CONDITION_LITERAL_SIZE = 16;  // room for a literal pattern's one text (15 bytes and NUL)
constexpr int CONDITION_ALTERNATIVES = 8;   // literal alternatives a pattern may have to be compared as texts

struct condition {
    short subject;              // a condition_subject
    bool negated;               // written NAME!=VALUE
    compiled_pattern *pattern;  // the pattern of via, heard, info and 3rd_ conditions; null for the others
    // The texts of a via, heard or 3rd_ pattern that is one plain literal or
    // a choice of them ("WIDE2-2", "TCPIP|qAR"), compared as texts the way
    // the matcher would take them: the first that begins the text decides,
    // and it must be all of it. None (0) when the pattern is more than that.
    int literal_count;
    char literal[CONDITION_ALTERNATIVES][CONDITION_LITERAL_SIZE];
    std::uint64_t set[4];       // hops, port, kind, pid: bit n for the value n; type: the type bits in set[0]
};

struct condition_set {
    int count;              // conditions in items
    condition *items;       // malloc'd; null when count is 0
    unsigned reads;         // condition_reads bits of all of them
};

// condition_parse: the condition written as word (NUL-terminated; upper-cased in place where its pattern is), in *out; CONDITION_OK, or another condition_result with *out holding nothing to free. A pattern that does not compile is reported by the compiler naming shown (the word as a diagnostic shows it) and line.
int condition_parse(char *word, const char *shown, condition *out, long line = 0);

// condition_value_hint: what the condition named in word takes, for a diagnostic ("port takes 0 to 15"); "" for a name that is no condition.
const char *condition_value_hint(const char *word);

// condition_reads_of: the condition_reads bits of one condition.
unsigned condition_reads_of(const condition &c);

// condition_set_add: appends c to set (set->reads grows with it); false when out of memory (c is then still the caller's).
bool condition_set_add(condition_set *set, const condition &c);

// condition_set_free: frees every pattern and the items of set, which is left empty.
void condition_set_free(condition_set *set);

// condition_words_parse: appends the conditions written as words[0..count) (NUL-terminated, changed in place) to set; CONDITION_OK, or the result for the first bad word with *bad its index, and then set is left empty. A pattern that does not compile is reported by the compiler, naming the word in caret notation.
int condition_words_parse(char *const *words, int count, condition_set *set, int *bad, long line = 0);

// condition_report: writes to stream the diagnostic for a word that condition_words_parse found bad with result CONDITION_UNKNOWN or CONDITION_BAD_VALUE, naming the word in caret notation and the line; nothing for other results.
//   "vai=X", line 3  ->  Unknown condition "vai=X", line 3 ignored.
//   "port=16", line 4 ->  Condition "port=16" is not valid (port takes numbers 0 to 15), line 4 ignored.
void condition_report(std::FILE *stream, int result, const char *word, long line);

// Path numbers: a decider's numbering of the via, via_used, via_unused and
// heard conditions it decides by, so that condition n is told by bit n of
// the frame's path truths instead of by the matcher. The truths come from
// the decider's field table (field_table.h, role FIELD_PATH): a field's
// entry has bit n set when condition n's pattern matches the field's text
// whole (worked out by the matcher the first time the field comes); the
// entries of the repeated digipeater fields, or-ed, answer via_used, those
// of the others via_unused, all of them via, the heard station's heard:
//   via_used=N0CALL (0)  heard!=N0CALL (1)  via=WIDE2-1 (2)
//   frame via N0CALL*,WIDE2-1: used {0, 1}, unused {2}, heard (N0CALL) {0, 1}
//   truths: 0 (N0CALL repeated), 1 clear (heard is N0CALL), 2 (WIDE2-1 there)
// conditions_hold numbers the path conditions of a set from a first number
// on, in order, and uses a number only when it is the one the condition was
// given here, so a set numbered otherwise, or not at all, is decided by the
// matcher, with the same result.
struct path_numbers {
    field_table *table;                     // the decider's field table
    int count;                              // conditions numbered, at most FIELD_BITS
    const condition *numbered[FIELD_BITS];  // the condition of each number
    std::uint64_t any, used, unused, heard; // the numbers of the via, via_used, via_unused and heard conditions
    std::uint64_t negated;                  // the numbers of those written NAME!=VALUE
};

// path_number: gives c (a condition for which condition_reads_fields holds) the next number of paths, which has one left; c must stay where it is while paths is used.
void path_number(path_numbers *paths, const condition *c);

// condition_reads_fields: whether c is a via, via_used, via_unused or heard condition (one that path_numbers number).
bool condition_reads_fields(const condition &c);

// What one frame offers the conditions, worked out as they ask for it.
struct frame_facts {
    const unsigned char *frame;  // the frame's bytes (length in view)
    pattern_match *match;        // what the patterns are matched with (the caller's, with its memo)
    path_numbers *paths;         // the decider's path numbers; null: every pattern through the matcher
    bool truths_known;           // truths worked out
    std::uint64_t truths;        // bit n: path condition n holds (path_truths)
    frame_view view;
    bool texts_known;            // digipeater and source texts decoded
    char source[CALLSIGN_TEXT_SIZE];
    char digipeater[AX25_MAX_DIGIPEATERS][CALLSIGN_TEXT_SIZE];
    bool types_known;            // types worked out
    unsigned types;              // APRS type bits of a UI frame's information field (0 for other kinds)
    int third_state;             // 0 not looked at yet, 1 no header, 2 header holds it
    third_party_header third;
};

// frame_facts_init: facts of a frame of length bytes (any length) that came in on KISS port port, its patterns matched through match, its fields looked up through paths (null: none); nothing is worked out yet.
void frame_facts_init(frame_facts *facts, const unsigned char *frame, int length, int port, pattern_match *match,
                      path_numbers *paths = nullptr);

// condition_holds: whether the frame meets c (negation applied).
bool condition_holds(const condition &c, frame_facts *facts);

// path_truths: bit n set when the frame meets path condition n of its facts' path numbers (negation applied), for every number given; worked out once per frame.
std::uint64_t path_truths(frame_facts *facts);

// conditions_hold: whether the frame meets every condition of set (true for an empty set); stops at the first that fails. Its path conditions are numbered from first on (-1: not numbered) for the facts' path numbers.
bool conditions_hold(const condition_set &set, frame_facts *facts, int first = -1);

#endif

// Learned answers (private to src/rules and its tests): the action the user
// gave for a (source text, destination text) pair, and for a source text
// whatever the destination, each found by a hash look-up on its texts. A pair
// answer matches exactly its own pair and a source answer exactly its own
// source, so two look-ups tell what the walk over every learned rule would:
// of the pair's answer and its source's answer, the later one. Every answer
// takes the next number of one sequence, which says which is the later.
// A callsign text has at most 9 characters, so texts are keyed by their
// bytes NUL-padded to 10 each; a source answer is keyed with an empty
// destination text:
//   "N0CALL-7", "APRS" -> 4E 30 43 41 4C 4C 2D 37 00 00 | 41 50 52 53 00 .. 00
//   source "W1AW"      -> 57 31 41 57 00 .. 00          | 00 .. 00
// Each table is open-addressed (linear probing, at most half full) and
// doubles when it fills; an entry takes LEARNED_ENTRY_BYTES, so a learned
// answer costs at most 4 * LEARNED_ENTRY_BYTES of memory right after a
// doubling.
#ifndef CALLSIFT_LEARNED_H
#define CALLSIFT_LEARNED_H

#include <cstddef>
#include <cstdint>

#include "ax25/ax25.h"

constexpr std::size_t LEARNED_TEXT_BYTES = 10;  // a callsign text with its NUL
struct learned_entry {
    unsigned char key[2 * LEARNED_TEXT_BYTES];  // the source text, then the destination text, NUL-padded
    std::uint32_t seq;                          // the answer's number in the sequence (later answers higher)
    short action;                               // ACTION_KEEP or ACTION_DISCARD; -1 for an empty entry
};
constexpr std::size_t LEARNED_ENTRY_BYTES = sizeof(learned_entry);
static_assert(LEARNED_ENTRY_BYTES <= 28, "an entry is the two texts, the number and the answer");

// Which table an answer is in.
enum learned_kind {
    LEARNED_PAIR = 0,     // one source and destination pair
    LEARNED_SOURCE = 1,   // one source, any destination
    LEARNED_REST = 2,     // every verdict that would be ask, from the answer on
};

// One answer as learned_all lists it.
struct learned_item {
    char from_text[16];         // the source text, NUL-terminated
    char to_text[16];           // the destination text; empty for a source answer (for the rest answer: the pair it was given at)
    int kind;                   // a learned_kind
    short action;               // ACTION_KEEP or ACTION_DISCARD
    unsigned long long seq;     // its number in the sequence
};

struct learned_table {
    learned_entry *entries;
    std::size_t size;   // entries (a power of two)
    std::size_t used;   // entries holding an answer
};

// The answers of one holder (the rule set, or a decider's own copy): the
// tables, the rest answer and the numbering. Zeroed with learned_init.
struct learned_answers {
    learned_table pairs;
    learned_table sources;
    std::uint32_t last_seq;  // the number of the latest answer
    learned_item rest;       // the rest answer; action -1 while there is none
};

// learned_init: empty tables, no rest answer, numbering from the start.
void learned_init(learned_answers *a);

// learned_find: the action of the later of the pair's answer and its source's answer, or -1 when neither was learned; *kind (when non-null) tells which, LEARNED_PAIR or LEARNED_SOURCE.
short learned_find(const learned_answers *a, const char *from_text, const char *to_text, int *kind = nullptr);

// learned_put: records action for the pair (replacing an earlier answer for it) with the next number; false when there is no memory for it.
bool learned_put(learned_answers *a, const char *from_text, const char *to_text, short action);

// learned_put_source: records action for every pair from the source (replacing an earlier source answer for it) with the next number; false when there is no memory for it.
bool learned_put_source(learned_answers *a, const char *from_text, short action);

// learned_set_rest: records action as the answer for the rest of the run, given at the pair from_text, to_text, with the next number.
void learned_set_rest(learned_answers *a, short action, const char *from_text, const char *to_text);

// learned_rest: the action of the rest answer, -1 while there is none; with its texts, kind and number in *item when item is non-null.
short learned_rest(const learned_answers *a, learned_item *item);

// learned_entries: the answers recorded, pairs and sources.
unsigned long learned_entries(const learned_answers *a);

// learned_all: every answer recorded, the latest first, in a malloc'ed array (count in *count); null when there is none or no memory.
learned_item *learned_all(const learned_answers *a, std::size_t *count);

// learned_clear: forgets every answer (the rest answer too), gives the tables' memory back and starts the sequence again.
void learned_clear(learned_answers *a);

// Room for a callsign text with a backslash before each character.
constexpr int ESCAPED_TEXT_SIZE = 2 * (CALLSIGN_TEXT_SIZE - 1) + 1;

// escape_specials: copies text into out (ESCAPED_TEXT_SIZE bytes) with a backslash before each character that has a meaning in pattern syntax: "N0.ALL-1" -> "N0\.ALL-1".
void escape_specials(const char *text, char *out);

#endif

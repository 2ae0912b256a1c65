// Verdict cache of a decider (private to src/rules and its tests).
//
// The walk of the rule list for a (source text, destination text) pair gives
// the same first matching rule for as long as the rules stay as they are (in
// a rule set they never change once read), so a decider remembers it instead
// of walking again, by three mechanisms of its own:
//   - the address table (address_table.h): a frame's address bytes -> its
//     verdict, keep or discard (never ask: a pair that is asked about is
//     learned at once, and its next frame finds the answer by its texts);
//   - the text tables (text_tables.h): per source text and per destination
//     text, bits per rule telling whether the rule's pattern matches it
//     whole, worked out when the text is first seen and kept once per
//     distinct set; a pair is resolved from its two sets a word of 64 rules
//     at a time, in rule order, so the result is that of the walk;
//   - the literal index (literal_index.h): for long lists mostly of literal
//     sources (an answers file), the rules of a source text found by a
//     binary search on it, merged in rule order with the rules whose FROM is
//     a pattern, so that the first match is the walk's.
// Rules with conditions go by the header table (header_cache.h) and, for a
// frame it does not hold, by the field table (conditions/field_table.h): per
// source field, bits telling which of the first 64 rules' FROM match its
// text, per destination field the same for TO, so that the rules that match
// the pair are one AND of two entries, found without decoding a text; per
// digipeater field (and the source, for heard), which via and heard
// conditions match it, numbered by the decider (path_numbers in
// conditions.h). A rule whose conditions are all via and heard conditions
// applies when the frame's path truths hold all of its numbers; the others
// try their conditions one by one, those with numbers by the same bits. The
// pair's texts are decoded only when an answer has been learned or the
// verdict is ask.
//   rules  keep_if .* AP.* via_unused=WIDE2-1 (0)   keep_if .* .* heard=N0CALL (1)
//   N0CALL>APRS,WIDE2-1: FROM {0, 1} & TO {0, 1}; truths {0, 1}: rule 0
// Texts of more than 15 characters go the plain walk. The address table is
// cleared when an answer for a whole source is learned (it may hold the
// rules' verdicts of other pairs from that source); pair and rest answers
// change only verdicts that were ask, which the table never holds (nor, while
// the rule set notes the rest answer's pairs, the rest answer's verdicts).
// Sizes are bounded: the text tables grow with the texts up to a bound, then
// start over; nothing else grows with the traffic.
//
// A code in the address table says what decided the frame: 1 + 2 * by +
// action for a verdict that no one rule gave (the else action, an answer),
// CODE_FIRST_RULE + i for rule i. Rules from VERDICT_CODED_RULES on are
// decided by their texts every time (the literal index finds them quickly).
#ifndef CALLSIFT_VERDICT_CACHE_H
#define CALLSIFT_VERDICT_CACHE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rules/address_table.h"
#include "rules/header_cache.h"
#include "rules/literal_index.h"
#include "rules/rules.h"
#include "rules/text_tables.h"

constexpr std::uint16_t CODE_FIRST_RULE = 16;                     // codes below are the verdicts of no one rule
constexpr std::size_t VERDICT_CODED_RULES = 65536 - CODE_FIRST_RULE;  // rules whose verdicts the address table holds

// Counts of one decider, for tests and measurements.
struct verdict_cache_counts {
    unsigned long lookups;         // calls of first_matching_rule
    unsigned long address_hits;    // frames decided from the address table
    unsigned long address_misses;  // frames that had to be decoded and resolved
    unsigned long text_misses;     // text entries worked out (either side)
    unsigned long pattern_tests;   // whole_match calls made for the text tables
    unsigned long plain_walks;     // lookups that walked the list itself
    unsigned long indexed_walks;   // lookups through the literal index
};

// How a decider finds the first matching rule of a pair.
enum rule_walk {
    WALK_NOT_LAID_OUT = 0,  // not chosen yet (on the first look-up)
    WALK_TEXT_TABLES = 1,
    WALK_LITERAL_INDEX = 2,
    WALK_PLAIN = 3,         // the cache is off, or there was no memory for the tables
};

struct decider {
    const rule_set *set;
    learned_answers learned;     // the answers handed to it, in order
    std::size_t known;           // how many
    pattern_memo *memo;          // the matcher's failure memo (null: none)
    pattern_match match;         // every match of this decider's (memo in it)
    bool use_address;            // the address table serves (the cache is on and the rules read only the callsigns)
    bool all_else;               // no rules: every frame the else action, without a look at it (until an answer)
    address_table address;
    int walk;                    // a rule_walk
    text_tables text;
    literal_index index;
    bool use_header;             // the header table serves (the cache is on and the rules' conditions read no information field)
    header_table header;
    // Rules with conditions: per source and destination field, which of the
    // first FIELD_BITS rules' FROM and TO match its text; per digipeater
    // field, which path conditions match it (field_table.h).
    bool use_fields;             // the field table serves (it is built and a rule has conditions)
    field_table fields;
    path_numbers paths;          // the path conditions numbered for the table (paths.table: &fields)
    int only_first;              // the number of the first path condition of the only_if set (-1: none)
    int *first_number;           // per rule, the number of its first path condition (-1: none); null without the table
    std::uint64_t by_truths;     // bit i: the conditions of rule i (of the first FIELD_BITS) are all numbered path conditions
    std::uint64_t rule_truths[FIELD_BITS];  // ... and these are their numbers: the rule applies when all of them are path truths
    bool any_pair;               // every rule's FROM and TO are ".*": rules with conditions need no texts
    verdict_cache_counts counts;
};

// text_key_of: the key of text, NUL-padded to 16 bytes; false when the text is longer than 15 characters.
inline bool text_key_of(const char *text, text_key *key) {
    const std::size_t length = strnlen(text, 16);
    if (length > 15) return false;
    unsigned char bytes[16] = {};
    std::memcpy(bytes, text, length);
    std::memcpy(&key->lo, bytes, 8);
    std::memcpy(&key->hi, bytes + 8, 8);
    return true;
}

// mix: a well-spread 64-bit hash of two words (every input bit reaches every hash bit).
inline std::uint64_t mix(std::uint64_t lo, std::uint64_t hi) {
    std::uint64_t h = lo ^ (hi * 0x9E3779B97F4A7C15ULL);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    return h ^ (h >> 33);
}

// open_first: the character every whole match of pattern begins with (the
// matcher tries a pattern with a first character, and not anchored, only
// where the text has it; a whole match starts at the text's start), or 0.
inline char open_first(const compiled_pattern *pattern) { return pattern->anchored ? '\0' : pattern->first_char; }

// first_matching_rule: the index of the first rule of d's set whose patterns match both texts whole, or -1 when none does; through the text tables or the literal index when they serve.
long first_matching_rule(decider *d, const char *from_text, const char *to_text);

// decide_pair: the verdict d gives a frame of this kind between these callsign texts (for tests: the frame's own bytes are not looked at): info_only, then the answers learned, then the first matching rule, else the else action.
verdict decide_pair(decider *d, const char *from_text, const char *to_text, int kind);

// plain_walk: the same by the list itself.
long plain_walk(decider *d, const char *from_text, const char *to_text);

#endif

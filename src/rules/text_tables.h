// Text tables of a decider (private to src/rules and its tests): for a source
// text, one bit per rule telling whether the rule's from_pattern matches it
// whole; for a destination text, the same for the to_pattern. Both are worked
// out for every rule when the text is first seen. A pair is resolved from its
// two sets of bits a word of 64 rules at a time, in rule order: the first bit
// set in both is the first rule of the list that matches the pair, as the walk
// finds it. Texts are keyed by their bytes, NUL-padded to 16:
//   "N0CALL-7"  ->  4E 30 43 41 4C 4C 2D 37 00 00 00 00 00 00 00 00
//
// Most texts of a log are matched by the same few rules (the ".*" ones), so
// their bits are alike: each side keeps every distinct set of bits once, in a
// pool, and a text names its set by number:
//   rules "discard N0CALL .*", "keep .* AP.*", "keep .* .*"
//   sources W1AW, DB0ABC, KB1XYZ -> set 0 = {1, 2}; N0CALL -> set 1 = {0, 1, 2}
// A side is an open-addressing index of the side's texts, each a key and its
// set's number, and one of the sets; both start small and double as texts
// arrive. The texts and sets are held in arrays laid out for the most a side
// takes (VERDICT_TEXT_SLOTS texts, VERDICT_SET_WORDS words of bits), whose
// pages the system gives as they are first written; a side that reaches
// either bound starts empty again (a new epoch: the indexes are cleared,
// nothing else). A set takes ceil(rules / 64) words. Rules whose patterns are
// alike (same program and hints) match the same texts, so each pattern is
// tried once per text; a literal pattern (one text alone matches it) is
// compared as text, and a pattern that cannot begin with the text's first
// character (pattern_may_begin) is not tried. Lists of more than
// VERDICT_MEMO_MAX_RULES rules are not laid out (a set would no longer leave
// room for enough of them).
#ifndef CALLSIFT_TEXT_TABLES_H
#define CALLSIFT_TEXT_TABLES_H

#include <cstddef>
#include <cstdint>

#include "pattern/pattern.h"

struct rule_set;
struct verdict_cache_counts;

constexpr std::size_t VERDICT_TEXT_SLOTS = std::size_t(1) << 13;   // texts per side at most
constexpr std::size_t VERDICT_SET_WORDS = std::size_t(1) << 17;    // 64-bit words of distinct sets per side at most
constexpr std::size_t VERDICT_MEMO_MAX_RULES = VERDICT_SET_WORDS;  // longer lists: the literal index
constexpr std::size_t VERDICT_INDEX_FIRST = 64;                    // entries of an index when it is first made

// A text as a key: its bytes, NUL-padded to 16.
struct text_key {
    std::uint64_t lo;  // text bytes 0..7
    std::uint64_t hi;  // text bytes 8..15
};

// An open-addressing index of numbers (linear probing, at most 3/4 full): an
// entry is 1 + n in its low VERDICT_INDEX_NUMBER_BITS bits (0: empty) and
// the high bits of the item's hash above them, so that a probe looks at an
// item only when those bits agree.
constexpr int VERDICT_INDEX_NUMBER_BITS = 14;
static_assert(VERDICT_TEXT_SLOTS < (std::size_t(1) << VERDICT_INDEX_NUMBER_BITS), "a text's number fits its entry");

struct number_index {
    std::uint32_t *at;
    std::size_t size;  // entries, a power of two
};

struct text_side {
    number_index texts_by_key;    // -> texts
    number_index sets_by_bits;    // -> sets in the pool
    text_key *keys;               // per text, VERDICT_TEXT_SLOTS room; used in order
    std::uint32_t *set_of;        // per text: the number of its bits in the pool
    std::uint64_t *pool;          // VERDICT_SET_WORDS words room; sets of stride words, in order
    std::size_t text_count;       // texts held in this epoch
    std::size_t set_count;        // sets held in this epoch
    std::size_t set_room;         // sets that fit in the pool
    unsigned long epochs;         // times the side started empty again
};

struct text_tables {
    text_side from_side;
    text_side to_side;
    std::size_t rule_count;      // rules laid out
    std::size_t stride;          // words of one set of bits
    std::uint64_t *scratch;      // a text's bits while they are worked out
    std::uint32_t *from_like;    // per rule: the first rule whose from_pattern is alike
    std::uint32_t *to_like;      // the same for to_pattern
    char *from_first;            // per rule: open_first of its from_pattern
    char *to_first;              // the same for to_pattern
};

// text_tables_lay_out: the tables for every rule of set; false when the list is too long for them or out of memory (nothing is held then).
bool text_tables_lay_out(text_tables *t, const rule_set *set);

// text_tables_free: gives the tables' memory back (also after a failed lay-out).
void text_tables_free(text_tables *t);

// text_tables_resolve: the index of the first rule of set matching both texts whole, or -1; the keys are the texts' (text_key_of); matches go through match, counted in counts.
long text_tables_resolve(text_tables *t, const rule_set *set, const char *from_text, const text_key &from_key,
                         const char *to_text, const text_key &to_key, pattern_match *match, verdict_cache_counts *counts);

#endif

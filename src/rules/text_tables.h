// Text tables of a decider (private to src/rules and its tests): for a source
// text, one bit per rule telling whether the rule's from_pattern matches it
// whole (all rules, worked out when the text is first seen); for a
// destination text, two bits per rule (known, matches) for the to_pattern,
// worked out only when the walk would test it, i.e. for rules whose
// from_pattern matched. A pair is resolved from its two entries a word of 64
// rules at a time, in rule order, so the result is that of the walk. Texts
// are keyed by their bytes, NUL-padded to 16:
//   "N0CALL-7"  ->  4E 30 43 41 4C 4C 2D 37 00 00 00 00 00 00 00 00
//
// A side is an open-addressing table of keys (linear probing, at most half
// full) whose entries name a slot in the side's area of rule bits. Slots are
// handed out in order; a side that runs out of room for bits starts empty
// again: entries carry the stamp of the side's epoch, which moves on then, so
// nothing is cleared entry by entry. The layout, made once for the rule set,
// gives each rule its bit number (list order) and sets the slot size:
// ceil(rules / 64) words for a source text, twice that for a destination text
// (known bits, then match bits). Rules whose patterns are alike (same program
// and hints) match the same texts, so each side's result is worked out once
// per pattern. Lists of more than VERDICT_MEMO_MAX_RULES rules are not laid
// out (a text's bits would no longer leave room for enough texts).
#ifndef CALLSIFT_TEXT_TABLES_H
#define CALLSIFT_TEXT_TABLES_H

#include <cstddef>
#include <cstdint>

#include "pattern/pattern.h"

struct rule_set;
struct verdict_cache_counts;

constexpr std::size_t VERDICT_TEXT_ENTRIES = std::size_t(1) << 14;  // text table per side (open addressing)
constexpr std::size_t VERDICT_TEXT_SLOTS = VERDICT_TEXT_ENTRIES / 2; // texts per side at most (half load)
constexpr std::size_t VERDICT_FROM_WORDS = std::size_t(1) << 17;    // 64-bit words of rule bits for source texts
constexpr std::size_t VERDICT_TO_WORDS = std::size_t(1) << 18;      // the same for destination texts (two per rule)
constexpr std::size_t VERDICT_MEMO_MAX_RULES = VERDICT_FROM_WORDS;  // longer lists: the literal index

// A text as a key: its bytes, NUL-padded to 16.
struct text_key {
    std::uint64_t lo;  // text bytes 0..7
    std::uint64_t hi;  // text bytes 8..15
};

struct text_entry {
    text_key key;
    std::uint32_t stamp;  // epoch of the side in which the entry was made; 0 = never used
    std::uint32_t slot;   // the entry's bits: area + slot * stride
};

struct text_side {
    text_entry *table;      // VERDICT_TEXT_ENTRIES entries
    std::uint64_t *area;    // the rule bits
    std::size_t words;      // words in area
    std::size_t stride;     // words per slot in this layout
    std::size_t slots;      // slots that fit in this layout
    std::size_t used;       // slots handed out in this epoch
    std::uint32_t epoch;    // stamp of the entries that count
};

struct text_tables {
    text_side from_side;
    text_side to_side;
    std::uint32_t last_epoch;
    std::size_t rule_count;      // rules laid out
    std::size_t rule_words;      // words of one source text's bits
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

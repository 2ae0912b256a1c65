// Literal index of a decider (private to src/rules and its tests): for lists
// of VERDICT_INDEX_MIN_RULES or more of which at least half have a literal
// FROM (filter_rule.from_literal), and for lists too long for the text tables,
// the first matching rule is found without trying every rule: every rule with
// a literal FROM is found by a binary search on that text (sorted by text,
// then by number); the numbers of the others are kept in order, grouped by
// the first character every match of their FROM begins with (group 0: any
// character), so that a text is tried against the rules of its first
// character and of group 0 only. The three streams are merged in rule order,
// so the first match is the walk's; a literal TO is compared as text. An
// answers file of 100,000 lines is then decided at a pair's first sight by
// looking at the few rules of its source.
#ifndef CALLSIFT_LITERAL_INDEX_H
#define CALLSIFT_LITERAL_INDEX_H

#include <cstddef>
#include <cstdint>

#include "pattern/pattern.h"

struct rule_set;
struct verdict_cache_counts;

constexpr std::size_t VERDICT_INDEX_MIN_RULES = 8192;  // from this many rules on, the index when half have a literal FROM

struct literal_entry {
    std::uint64_t lo;      // the literal's bytes 0..7
    std::uint64_t hi;      // bytes 8..15, NUL-padded
    std::uint32_t number;  // the rule's place in the list
};

struct literal_index {
    literal_entry *literals;         // the rules with a literal FROM, sorted
    std::size_t literal_count;
    std::uint32_t *open;             // numbers of the rules whose FROM is no literal, by group, in order in each
    std::size_t group_start[257];    // group c is open[group_start[c] .. group_start[c + 1])
};

// literal_index_wanted: true when a list like set's is best found through the index (a long one, mostly of literal sources).
bool literal_index_wanted(const rule_set *set);

// literal_index_build: the index of every rule of set; false when out of memory (nothing is held then).
bool literal_index_build(literal_index *x, const rule_set *set);

// literal_index_free: gives the index's memory back.
void literal_index_free(literal_index *x);

// literal_index_walk: the index of the first rule of set matching both texts whole, or -1; from_text at most 15 characters. Matches go through match.
long literal_index_walk(const literal_index *x, const rule_set *set, const char *from_text, const char *to_text,
                        pattern_match *match);

#endif

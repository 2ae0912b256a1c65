// Verdict cache of the packet decision (private to src/rules and its tests).
//
// The walk of the rule list for a (source text, destination text) pair gives
// the same first matching rule for as long as the list stays as it is, so the
// decision remembers it in fixed tables instead of walking again:
//   - address tables: a frame's first 14 bytes (destination and source
//     address fields, raw) -> its verdict, keep or discard (never ask: a
//     pair that is asked about is learned at once, and its next frame finds
//     the answer by its texts). Equal address bytes always decode to equal
//     texts, so a frame found here needs no decoding at all, whatever the
//     number of rules. A near table of 128 KiB holds the
//     busiest pairs, in sets of 4 entries kept in the order last used; the
//     shared table of 1 MiB behind it many more (see below);
//   - a text table per side: for a source text, one bit per rule telling
//     whether the rule's from_pattern matches it whole (all rules, worked out
//     when the text is first seen); for a destination text, two bits per rule
//     (known, matches) for the to_pattern, worked out only when the walk
//     would test it, i.e. for rules whose from_pattern matched. A side that
//     runs out of room for bits starts empty again.
// A pair is resolved from its two text entries a word of 64 rules at a time,
// in rule order, so the result is that of the walk. Texts are keyed by their
// bytes, NUL-padded to 16:
//   "N0CALL-7"  ->  4E 30 43 41 4C 4C 2D 37 00 00 00 00 00 00 00 00
// Texts of more than 15 characters go the plain walk. For lists of more than
// VERDICT_MEMO_MAX_RULES rules (a text's bits would no longer leave room for
// enough texts), and for lists of VERDICT_INDEX_MIN_RULES or more of which at least
// half have a literal FROM, a literal index takes the text tables' place: rules whose FROM spec
// is a plain literal (filter_rule.from_literal) are found by a binary search
// on that text, the others are tried as the walk tries them, and the two
// are merged in rule order, so the first match is the walk's; a literal TO is
// compared as text. An answers file of 100,000 lines is then decided at a
// pair's first sight by looking at the few rules of its source, and after
// that from the address tables like any other list.
//
// Everything is forgotten at once (a generation number moves on) when a rule
// is added or the rules are reset (verdict_cache_clear, which the decision
// also calls when else_action or info_only could have changed, and when an
// answer for a whole source is learned), and the text
// tables also when the list's head or tail is found changed behind the
// cache's back. Sizes are fixed: nothing grows with the traffic.
#ifndef CALLSIFT_VERDICT_CACHE_H
#define CALLSIFT_VERDICT_CACHE_H

#include <cstddef>
#include <cstdint>

#include "rules/rules.h"

constexpr int VERDICT_ADDRESS_BYTES = 14;                            // destination and source address fields
constexpr std::size_t VERDICT_NEAR_ENTRIES = 8192;                  // near address table: sets of 4
constexpr std::size_t VERDICT_TEXT_ENTRIES = std::size_t(1) << 14;  // text table per side (open addressing)
constexpr std::size_t VERDICT_TEXT_SLOTS = VERDICT_TEXT_ENTRIES / 2; // texts per side at most (half load)
constexpr std::size_t VERDICT_FROM_WORDS = std::size_t(1) << 17;    // 64-bit words of rule bits for source texts
constexpr std::size_t VERDICT_TO_WORDS = std::size_t(1) << 18;      // the same for destination texts (two per rule)
constexpr std::size_t VERDICT_MEMO_MAX_RULES = VERDICT_FROM_WORDS;  // longer lists: the literal index (a text's bits would take 1/64 of the area)
constexpr std::size_t VERDICT_INDEX_MIN_RULES = 8192;               // from this many rules on, the literal index when half have a literal FROM

constexpr std::size_t VERDICT_SHARED_ENTRIES = 65536;              // shared table: sets of 4, 1 MiB
constexpr std::size_t VERDICT_SHARED_NOTES = 4096;                 // verdicts noted between two publishes at most (more are let go)

extern bool verdict_cache_enabled;  // on by default; tests turn it off to compare with the plain walk

// Counts since the process started, for tests and measurements.
struct verdict_cache_counts {
    unsigned long lookups;         // calls of first_matching_rule
    unsigned long address_hits;    // frames decided from an address table
    unsigned long near_hits;       // of those, from the near table
    unsigned long address_misses;  // frames that had to be decoded and resolved
    unsigned long text_misses;     // text entries worked out (either side)
    unsigned long pattern_tests;   // whole_match calls made for the text tables
    unsigned long plain_walks;     // lookups that walked the list itself
    unsigned long indexed_walks;   // lookups through the literal index
};

// The first VERDICT_ADDRESS_BYTES bytes of a frame, as a table key.
struct address_key {
    std::uint64_t lo;  // bytes 0..7
    std::uint64_t hi;  // bytes 8..13, in the low 48 bits
};

// first_matching_rule: the first rule whose patterns match both texts whole, or null when none does; through the text tables when they can hold the texts.
const filter_rule *first_matching_rule(const char *from_text, const char *to_text);

// address_key_of: the key of a frame's address bytes; false for a frame shorter than VERDICT_ADDRESS_BYTES (its missing bytes decode as zeros, which the key cannot tell).
bool address_key_of(const unsigned char *frame, int length, address_key *key);

// address_lookup: true with *action (ACTION_KEEP or ACTION_DISCARD) when the address tables hold the verdict for key.
bool address_lookup(const address_key &key, short *action);

// address_remember: notes action as the verdict for key; an action other than keep or discard is not noted.
void address_remember(const address_key &key, short action);

// The shared table: address bytes -> keep or discard, the second address
// table, behind the near one. A verdict remembered goes into it at once;
// but while notes are held (shared_table_hold), only shared_table_publish
// changes it, so that the scan's slice workers may look in it all at once
// (shared_table_lookup only reads) while this thread decides what they could
// not, and the verdicts remembered meanwhile wait for the next publish. It
// belongs to a generation like the rest of the cache: a clear makes it and
// the notes taken before the clear count no more (while notes are held, it
// is emptied at the next publish; until then this thread does not use it).

// shared_table_lookup: true with *action when the shared table holds the verdict for key; reads only.
bool shared_table_lookup(const address_key &key, short *action);

// shared_table_note: puts action (keep or discard; anything else is let go) in as key's verdict, or, while notes are held, notes it for the next publish (at most VERDICT_SHARED_NOTES of them).
void shared_table_note(const address_key &key, short action);

// shared_table_publish: empties the shared table when the cache was cleared since it was last published, then puts in the notes taken since. No lookup may run meanwhile.
void shared_table_publish();

// shared_table_hold: on, notes wait for the publish; off (the start state), what is held is published and notes go in at once.
void shared_table_hold(bool on);

// shared_table_current: false when the cache was cleared since the last publish.
bool shared_table_current();

// verdict_cache_clear: forgets every remembered verdict and text result; called whenever the rule list changes.
void verdict_cache_clear();

// verdict_cache_stats: the counts so far.
verdict_cache_counts verdict_cache_stats();

#endif

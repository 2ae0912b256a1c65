// Dry run of a filter file: every frame decided as a run would decide it,
// with nothing asked and nothing written, and counted by what decided it:
// info_only, the rule (by its filter file line), or the else line. The
// report lists each rule line with its frames and what became of them, the
// else action's share, the rules that never matched, and the source and
// destination pairs that would be asked about, most frames first, as filter
// file lines to edit (ask to keep or discard) and put in front of the file:
//
//   Line     Frames       Kept  Discarded      Asked  Rule
//      2       8120       8120          0          0  keep .* AP.*
//      3          0          0          0          0  discard N0CALL .*    never matched
//   else       1880          0          0       1880  else ask  (18.8% of 10000 frames)
//
//   ask W1AW APRS ; 1203 frames
//
// The counts add up: info_only + only_if + every rule + else (+ duplicates and frames
// outside the time range, when those options are on) = the frames read;
// damaged frames, passed over by the reader, are counted apart.
//
// Every frame is decided by a decider of the rule set, as a run decides it,
// whose verdict says what decided it (decide_frame); the pairs asked about
// are counted under their texts, found again by their 14 address bytes.
// Memory: the decider's, and EXPLAIN_BYTES_PER_PAIR bytes for each pair asked about.
#ifndef CALLSIFT_EXPLAIN_H
#define CALLSIFT_EXPLAIN_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ax25/ax25.h"
#include "rules/rules.h"

constexpr std::size_t EXPLAIN_CACHE_ENTRIES = 1 << 15;  // address bytes seen lately, direct-mapped
constexpr int EXPLAIN_LINE_TEXT = 80;                   // a rule line's text as the reader looked at it, NUL included


struct explain_rule {
    const filter_rule *rule;
    long line;
    short action;
    std::uint64_t frames;
    char text[EXPLAIN_LINE_TEXT * 2];  // the line, control characters in caret notation
};

struct explain_pair {  // a pair asked about
    char from[CALLSIGN_TEXT_SIZE];
    char to[CALLSIGN_TEXT_SIZE];
    std::uint64_t frames;
};

struct explain_cache_entry {
    unsigned char key[14];
    std::uint16_t used;
    std::uint32_t pair;
};

struct explain_tally {
    explain_rule *rules;           // in file order
    std::size_t rule_count;
    explain_pair *pairs;
    std::size_t pair_count, pair_room;
    std::uint32_t *slots;          // pair index + 1 by text hash
    std::size_t slot_mask;
    explain_cache_entry *cache;
    std::uint64_t frames;          // frames read (decided or set aside)
    std::uint64_t info_only;       // dropped by info_only
    std::uint64_t only_if;         // dropped by an only_if condition
    std::uint64_t else_frames;     // decided by the else line
    std::uint64_t duplicates;      // set aside as duplicates
    std::uint64_t out_of_range;    // set aside outside the time range
    std::uint64_t damaged;         // passed over by the reader
    short else_action;
    bool info_only_on;
    bool only_if_on;               // the set has only_if conditions
    decider *judge;                // finds each pair's first matching rule
};

constexpr std::size_t EXPLAIN_BYTES_PER_PAIR = sizeof(explain_pair) * 2 + sizeof(std::uint32_t) * 4;

// explain_init: a tally for the rules of set (its rules, else action and info_only); 0 when out of memory.
int explain_init(explain_tally *t, const rule_set *set);

// explain_free: gives back what the tally holds.
void explain_free(explain_tally *t);

// explain_read_texts: the text of every rule's line, read from the filter file (open at its start, as read_filter_file read it).
void explain_read_texts(explain_tally *t, std::FILE *filter);

// explain_note: decides the frame (of KISS port port, -1 when not known) as a run would, and counts it by what decided it; 0 when out of memory.
int explain_note(explain_tally *t, const unsigned char *frame, int length, int port);

// explain_merge: adds the counts of part (a tally of the same rule set, over frames that follow those of t) to t; 0 when out of memory.
int explain_merge(explain_tally *t, const explain_tally *part);

// explain_write: the report to out; 0 when all was written, else -1.
int explain_write(const explain_tally *t, std::FILE *out);

#endif

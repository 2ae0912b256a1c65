// Internal declarations shared by the parts of the pattern engine (format,
// compiler, matcher, dump) and by its tests. Nothing outside src/pattern and
// tests/pattern includes this header.
//
// Sizes that matter here: a node is at least 3 bytes (kind, link high, link
// low), so node offset / 3 is distinct for distinct nodes of one program; the
// matcher's failure memo relies on that to give each node its own column.
#ifndef CALLSIFT_PATTERN_INTERNAL_H
#define CALLSIFT_PATTERN_INTERNAL_H

#include <cstddef>

// The location that stands for every node during the compiler's sizing pass.
// Only its address is used: it holds a node header whose link would lead on,
// so that only next_node's own check makes the placeholder lead nowhere.
extern const unsigned char sizing_dummy[3];

// Specs of this many characters or more are cut in error lines: the first
// PATTERN_SPEC_COPY - 4 characters and "...".
constexpr std::size_t PATTERN_SPEC_COPY = 1024;

// Failure memo of the matcher. A (node, text position) pair whose match_here
// failed without a report is remembered for the rest of one pattern_exec call
// and not run again; a call uses it only after its first 64 steps (entries of
// match_here), which ordinary matches never reach. The table has
// PATTERN_MEMO_SLOTS entries (4 bytes each, 1 MiB) laid out position by
// position, each position holding one entry per possible node,
// program_size / 3 + 1 of them. Positions from
// PATTERN_MEMO_SLOTS / (program_size / 3 + 1) on are not memoized: for the
// largest program (32766 bytes) the memo covers positions 0 to 22, more than
// the 0 to 9 of a callsign text; for a program of 60 bytes it covers 0 to
// 12482.
constexpr std::size_t PATTERN_MEMO_SLOTS = std::size_t(1) << 18;

// pattern_note_first_chars: pattern->first_chars from its finished program: every character a match can take first, found by following the program from its start through every node that takes no character (more characters than can be taken, never fewer; every character when the program cannot be followed).
struct compiled_pattern;
void pattern_note_first_chars(compiled_pattern *pattern);

// pattern_memo_positions: how many text positions the memo covers for a program of program_size bytes.
std::size_t pattern_memo_positions(long program_size);

#endif

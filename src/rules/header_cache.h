// Header table of a decider (private to src/rules and its tests): the
// verdicts of rule sets whose conditions read the frame beyond its two
// callsigns but not its information field, keyed by exactly the bytes those
// conditions read. The key is the frame from its first byte up to the end
// of what is read: the address field with the path (conditions on via,
// heard, hops), and the control byte and PID behind it (kind, pid), cut at
// the frame's end; then the KISS port when a condition reads it:
//   reads path:          bytes 0 .. control_offset - 1
//   reads path, control: bytes 0 .. control_offset + 1
//   reads port:          ... and the port as one more byte
// Frames with equal keys have equal callsign texts, paths, kinds, PIDs and
// ports, so they get equal verdicts from the same rules and answers; the key
// holds its own length, so a frame cut short never shares one with a whole
// frame. Only keep and discard are held. Everything is forgotten at once
// (header_table_clear) when an answer is learned: a pair's frames with other
// paths may be held with a rule's verdict. The table is fixed: 1024 sets of
// 4 entries (some 400 KiB), the one used longest ago replaced.
#ifndef CALLSIFT_HEADER_CACHE_H
#define CALLSIFT_HEADER_CACHE_H

#include <cstdint>

#include "conditions/conditions.h"

constexpr int HEADER_KEY_MAX = 72 + 1;  // the longest address field, control and PID, then the port
constexpr int HEADER_KEY_PADDED = 80;   // the key's bytes padded to whole 8-byte words
constexpr std::size_t HEADER_SETS = 1024;
constexpr int HEADER_WAYS = 4;

struct header_key {
    std::uint64_t hash;
    int length;                            // bytes in bytes
    unsigned char bytes[HEADER_KEY_PADDED];  // zeros behind them
};

struct header_entry {
    std::uint32_t generation;  // valid when equal to the table's
    std::uint32_t used;        // the table's clock when last used, for the replacement
    std::uint64_t hash;
    short action;              // the verdict held: its action,
    short by;                  // what decided it (a verdict_by),
    int rule;                  // and the rule's index, -1 for none
    unsigned char length;
    unsigned char bytes[HEADER_KEY_MAX];
};

struct header_table {
    header_entry *entries;     // HEADER_SETS * HEADER_WAYS of them; null when not made
    std::uint32_t generation;
    std::uint32_t clock;
};

// header_table_init: an empty table; false when out of memory.
bool header_table_init(header_table *t);

// header_table_free: gives the table's memory back (a table never made is fine).
void header_table_free(header_table *t);

// header_key_of: the key of the frame in facts for conditions that read reads (condition_reads bits); false when they read the information field, which no key covers.
bool header_key_of(const frame_facts &facts, unsigned reads, header_key *key);

// header_find: the entry that holds the verdict for key (its action ACTION_KEEP or ACTION_DISCARD), or null.
const header_entry *header_find(header_table *t, const header_key &key);

// header_put: notes the verdict (action, by, rule) as key's; one whose action is not keep or discard is not noted.
void header_put(header_table *t, const header_key &key, short action, short by, int rule);

// header_table_clear: forgets every verdict held.
void header_table_clear(header_table *t);

#endif

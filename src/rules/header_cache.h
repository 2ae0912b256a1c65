// Header cache of the packet decision (private to src/rules and its tests):
// the verdicts of rule lists whose conditions read the frame beyond its two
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
// (header_cache_clear) when the rules or answers change, with the rest of
// the verdict cache. The table is fixed: 2048 sets of 4 entries, the one
// used longest ago replaced.
#ifndef CALLSIFT_HEADER_CACHE_H
#define CALLSIFT_HEADER_CACHE_H

#include <cstdint>

#include "conditions/conditions.h"

constexpr int HEADER_KEY_MAX = 72 + 1;  // the longest address field, control and PID, then the port

struct header_key {
    std::uint64_t hash;
    int length;                            // bytes in bytes
    unsigned char bytes[HEADER_KEY_MAX];
};

// header_key_of: the key of the frame in facts for conditions that read reads (condition_reads bits); false when they read the information field, which no key covers.
bool header_key_of(const frame_facts &facts, unsigned reads, header_key *key);

// header_lookup: true with *action (ACTION_KEEP or ACTION_DISCARD) when the table holds the verdict for key.
bool header_lookup(const header_key &key, short *action);

// header_remember: notes action as key's verdict; an action other than keep or discard is not noted.
void header_remember(const header_key &key, short action);

// header_cache_clear: forgets every verdict held.
void header_cache_clear();

#endif

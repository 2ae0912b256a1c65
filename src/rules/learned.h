// Learned answers (private to src/rules and its tests): the action the user
// gave for a (source text, destination text) pair, found by a hash look-up on
// the two texts. Each answer matches exactly its own pair, so one look-up
// tells what the walk over every learned rule would: the latest answer for
// the pair, if any. A callsign text has at most 9 characters, so an entry is
// the two texts NUL-padded to 10 bytes each, then the answer, in 24 bytes:
//   "N0CALL-7", "APRS" -> 4E 30 43 41 4C 4C 2D 37 00 00 | 41 50 52 53 00 .. 00 | answer
// The table is open-addressed (linear probing, at most half full) and doubles
// when it fills; an entry takes LEARNED_ENTRY_BYTES, so a learned answer costs
// at most 4 * LEARNED_ENTRY_BYTES (96 bytes) of memory right after a doubling.
#ifndef CALLSIFT_LEARNED_H
#define CALLSIFT_LEARNED_H

#include <cstddef>
#include <cstdint>

struct learned_entry {
    unsigned char texts[20];  // the source text at 0..9, the destination text at 10..19, NUL-padded
    std::int32_t answer;      // ACTION_KEEP or ACTION_DISCARD; -1 for an empty entry
};
constexpr std::size_t LEARNED_ENTRY_BYTES = sizeof(learned_entry);
static_assert(LEARNED_ENTRY_BYTES == 24, "an entry is the two texts and the answer");

// learned_find: the action learned for the pair, or -1 when none was.
short learned_find(const char *from_text, const char *to_text);

// learned_put: records action for the pair (replacing an earlier one); false when there is no memory for it.
bool learned_put(const char *from_text, const char *to_text, short action);

// learned_entries: the pairs recorded.
unsigned long learned_entries();

// learned_clear: forgets every pair and gives the table's memory back.
void learned_clear();

#endif

// Address table of a decider (private to src/rules and its tests): a frame's
// first 14 bytes (destination and source address fields, raw) -> the code of
// its verdict. Equal address bytes always decode to equal texts, so a frame
// found here needs no decoding at all, whatever the number of rules.
//
// 8192 entries of 16 bytes (128 KiB, small enough to stay in the processor's
// first caches while the log streams through memory), in sets of 4 of one
// cache line, each set kept in the order last used, newest first; a new entry
// pushes out the one used longest ago. An entry is the key's 14 bytes and a
// 16-bit code, 0 for an empty entry (what the code means is the decider's,
// verdict_cache.h). The table is cleared as a whole, and only when something
// was put in it since the last clear.
#ifndef CALLSIFT_ADDRESS_TABLE_H
#define CALLSIFT_ADDRESS_TABLE_H

#include <cstddef>
#include <cstdint>

constexpr int VERDICT_ADDRESS_BYTES = 14;            // destination and source address fields
constexpr std::size_t VERDICT_NEAR_ENTRIES = 8192;   // entries of the table: sets of 4

// The first VERDICT_ADDRESS_BYTES bytes of a frame, as a table key.
struct address_key {
    std::uint64_t lo;  // bytes 0..7
    std::uint64_t hi;  // bytes 8..13, in the low 48 bits
};

struct address_entry {
    std::uint64_t lo;    // address bytes 0..7
    std::uint64_t rest;  // address bytes 8..13, then the code in the top 16 bits
};

struct address_table {
    address_entry *entries;  // VERDICT_NEAR_ENTRIES, 64-byte aligned, in memory
    void *memory;            // the allocation
    bool dirty;              // something was put in since the last clear
};

// address_table_init: an empty table; false when out of memory.
bool address_table_init(address_table *t);

// address_table_free: gives the table's memory back.
void address_table_free(address_table *t);

// address_key_of: the key of a frame's address bytes; false for a frame shorter than VERDICT_ADDRESS_BYTES (its missing bytes decode as zeros, which the key cannot tell).
bool address_key_of(const unsigned char *frame, int length, address_key *key);

// address_find: the code held for key (moved first in its set), or 0 when the table does not hold key.
std::uint16_t address_find(address_table *t, const address_key &key);

// address_put: holds code (not 0) for key, first in its set.
void address_put(address_table *t, const address_key &key, std::uint16_t code);

// address_table_clear: forgets every entry.
void address_table_clear(address_table *t);

#endif

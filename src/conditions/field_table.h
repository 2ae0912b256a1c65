// Field table: for one 7-byte AX.25 address field, bits that tell which of
// up to 64 callsign patterns match the field's callsign text whole, worked
// out by the caller the first time the field comes and held for the next
// frames that carry it. A decider keeps one, so that a frame is tested a bit
// per field and condition instead of by decoding its fields and running the
// matcher on every one of them.
//
// The key is what the text is made of: the six callsign bytes as they are
// and the four SSID bits; the has-been-repeated bit, the two reserved bits
// and the extension bit of the seventh byte are left out, since the text
// does not show them. A role (which list of patterns the bits are for: the
// path conditions, the rules' FROM or their TO) is part of the key, and the
// top bit is set, so that no key is 0, which marks an empty entry:
//   "WIDE2-1*" AE 92 88 8A 64 40 E3 and "WIDE2-1" AE 92 88 8A 64 40 63
//   -> one key; "WIDE2-2" AE 92 88 8A 64 40 65 -> another
// Bits are never wrong for a key while the patterns stay as they are (a
// decider's rules never change), so nothing is ever cleared; an entry may be
// pushed out, and is then worked out again when its field comes back.
//
// 16384 entries of 16 bytes (256 KiB), in sets of 4 of one cache line, the
// newest first in its set; a new entry pushes out the oldest of its set.
#ifndef CALLSIFT_FIELD_TABLE_H
#define CALLSIFT_FIELD_TABLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr int FIELD_BITS = 64;                // patterns an entry has a bit for
constexpr std::size_t FIELD_WAYS = 4;         // entries of a set
constexpr int FIELD_SET_BITS = 12;            // sets: 2^12
constexpr std::size_t FIELD_ENTRIES = FIELD_WAYS << FIELD_SET_BITS;

// What list of patterns a field's bits are for.
enum field_role {
    FIELD_PATH = 0,  // via and heard conditions (digipeater fields, and the source for heard)
    FIELD_FROM = 1,  // the rules' FROM patterns (the source field)
    FIELD_TO = 2,    // the rules' TO patterns (the destination field)
};

struct field_entry {
    std::uint64_t key;   // 0 when empty
    std::uint64_t bits;  // bit i: pattern i matches the field's text whole
};

struct field_table {
    field_entry *entries;  // FIELD_ENTRIES, 64-byte aligned; null when not made
    void *memory;          // the allocation
};

// field_table_init: an empty table; false when out of memory.
bool field_table_init(field_table *t);

// field_table_free: gives the table's memory back (a table never made is fine).
void field_table_free(field_table *t);

// field_key: the key of the 7-byte address field at field in role (a field_role); never 0.
inline std::uint64_t field_key(const unsigned char *field, int role) {
    // Bytes 0..5 as two words (their order in the key matters only for
    // equality), then the SSID bits (0x1E of byte 6), the role and the top bit.
    std::uint32_t head;
    std::uint16_t tail;
    std::memcpy(&head, field, 4);
    std::memcpy(&tail, field + 4, 2);
    return std::uint64_t(head) | std::uint64_t(tail) << 32 | std::uint64_t(field[6] & 0x1E) << 48 |
           std::uint64_t(role & 3) << 56 | std::uint64_t(1) << 63;
}

// field_set_at: the index of the first entry of key's set (the top bits of a multiplicative hash).
inline std::size_t field_set_at(std::uint64_t key) {
    return FIELD_WAYS * static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - FIELD_SET_BITS));
}

// field_find: true with *bits the bits held for key, false when the table does not hold key.
inline bool field_find(const field_table *t, std::uint64_t key, std::uint64_t *bits) {
    const field_entry *set = t->entries + field_set_at(key);
    for (std::size_t w = 0; w < FIELD_WAYS; ++w) {
        if (set[w].key == key) {
            *bits = set[w].bits;
            return true;
        }
    }
    return false;
}

// field_put: holds bits for key (not held yet), first in its set, the oldest entry of the set pushed out when it is full.
void field_put(field_table *t, std::uint64_t key, std::uint64_t bits);

#endif

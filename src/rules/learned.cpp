// Learned answers: an open-addressed table of pairs (see learned.h).
#include "rules/learned.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t FIRST_SIZE = 1024;  // entries of the table when the first answer comes

learned_entry *table = nullptr;
std::size_t size = 0;   // entries (a power of two)
std::size_t used = 0;   // entries holding a pair

// key_of: the two texts, NUL-padded to 16 bytes each (texts are at most 9 characters).
void key_of(const char *from_text, const char *to_text, std::uint64_t key[4]) {
    unsigned char bytes[32] = {};
    std::memcpy(bytes, from_text, strnlen(from_text, 16));
    std::memcpy(bytes + 16, to_text, strnlen(to_text, 16));
    std::memcpy(key, bytes, sizeof bytes);
}

// hash: a well-spread hash of the four words.
std::size_t hash(const std::uint64_t key[4]) {
    std::uint64_t h = key[0] ^ (key[1] * 0x9E3779B97F4A7C15ULL) ^ (key[2] * 0xC2B2AE3D27D4EB4FULL) ^
                      (key[3] * 0x165667B19E3779F9ULL);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

// slot_of: the entry holding key, or the empty one where it would go.
learned_entry *slot_of(learned_entry *in, std::size_t entries, const std::uint64_t key[4]) {
    for (std::size_t at = hash(key) & (entries - 1);; at = (at + 1) & (entries - 1)) {
        learned_entry *e = in + at;
        if (e->action < 0 || std::memcmp(e->key, key, sizeof e->key) == 0) return e;
    }
}

// grow: a table twice the size (FIRST_SIZE at first) with every pair moved over; false without memory.
bool grow() {
    const std::size_t bigger = size == 0 ? FIRST_SIZE : 2 * size;
    learned_entry *fresh = static_cast<learned_entry *>(std::malloc(bigger * sizeof(learned_entry)));
    if (fresh == nullptr) return false;
    for (std::size_t i = 0; i < bigger; ++i) fresh[i].action = -1;
    for (std::size_t i = 0; i < size; ++i)
        if (table[i].action >= 0) *slot_of(fresh, bigger, table[i].key) = table[i];
    std::free(table);
    table = fresh;
    size = bigger;
    return true;
}

}  // namespace

short learned_find(const char *from_text, const char *to_text) {
    if (used == 0) return -1;
    std::uint64_t key[4];
    key_of(from_text, to_text, key);
    return slot_of(table, size, key)->action;
}

bool learned_put(const char *from_text, const char *to_text, short action) {
    if (2 * (used + 1) > size && !grow()) return false;
    std::uint64_t key[4];
    key_of(from_text, to_text, key);
    learned_entry *e = slot_of(table, size, key);
    if (e->action < 0) ++used;
    std::memcpy(e->key, key, sizeof e->key);
    e->action = action;
    return true;
}

unsigned long learned_entries() { return static_cast<unsigned long>(used); }

void learned_clear() {
    std::free(table);
    table = nullptr;
    size = used = 0;
}

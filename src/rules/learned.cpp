// Learned answers: an open-addressed table of pairs (see learned.h).
#include "rules/learned.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t FIRST_SIZE = 1024;  // entries of the table when the first answer comes
constexpr std::size_t TEXT_BYTES = 10;    // a callsign text with its NUL

learned_entry *table = nullptr;
std::size_t size = 0;   // entries (a power of two)
std::size_t used = 0;   // entries holding a pair

// key_of: the entry for the two texts, with no answer yet.
learned_entry key_of(const char *from_text, const char *to_text) {
    learned_entry key;
    std::memset(&key, 0, sizeof key);
    std::memcpy(key.texts, from_text, strnlen(from_text, TEXT_BYTES - 1));
    std::memcpy(key.texts + TEXT_BYTES, to_text, strnlen(to_text, TEXT_BYTES - 1));
    key.answer = -1;
    return key;
}

// hash: a well-spread hash of the texts.
std::size_t hash(const learned_entry &key) {
    std::uint64_t w[3] = {0, 0, 0};
    std::memcpy(w, key.texts, sizeof key.texts);
    std::uint64_t h = w[0] ^ (w[1] * 0x9E3779B97F4A7C15ULL) ^ (w[2] * 0xC2B2AE3D27D4EB4FULL);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

// slot_of: the entry holding key's pair, or the empty one where it would go.
learned_entry *slot_of(learned_entry *in, std::size_t entries, const learned_entry &key) {
    for (std::size_t at = hash(key) & (entries - 1);; at = (at + 1) & (entries - 1)) {
        learned_entry *e = in + at;
        if (e->answer < 0 || std::memcmp(e->texts, key.texts, sizeof key.texts) == 0) return e;
    }
}

// grow: a table twice the size (FIRST_SIZE at first) with every pair moved over; false without memory.
bool grow() {
    const std::size_t bigger = size == 0 ? FIRST_SIZE : 2 * size;
    learned_entry *fresh = static_cast<learned_entry *>(std::malloc(bigger * sizeof(learned_entry)));
    if (fresh == nullptr) return false;
    for (std::size_t i = 0; i < bigger; ++i) fresh[i].answer = -1;
    for (std::size_t i = 0; i < size; ++i)
        if (table[i].answer >= 0) *slot_of(fresh, bigger, table[i]) = table[i];
    std::free(table);
    table = fresh;
    size = bigger;
    return true;
}

}  // namespace

short learned_find(const char *from_text, const char *to_text) {
    if (used == 0) return -1;
    return static_cast<short>(slot_of(table, size, key_of(from_text, to_text))->answer);
}

bool learned_put(const char *from_text, const char *to_text, short action) {
    if (2 * (used + 1) > size && !grow()) return false;
    learned_entry key = key_of(from_text, to_text);
    learned_entry *e = slot_of(table, size, key);
    if (e->answer < 0) ++used;
    key.answer = action;
    *e = key;
    return true;
}

unsigned long learned_entries() { return static_cast<unsigned long>(used); }

void learned_clear() {
    std::free(table);
    table = nullptr;
    size = used = 0;
}

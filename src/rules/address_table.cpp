// Address table: sets of 4 entries in the order last used (address_table.h).
#include "rules/address_table.h"

#include <cstdlib>
#include <cstring>

#include "rules/verdict_cache.h"

namespace {

constexpr std::uint64_t LOW48 = (std::uint64_t(1) << 48) - 1;
constexpr std::size_t ADDRESS_WAYS = 4;

// set_of: the first entry of key's set.
inline address_entry *set_of(address_table *t, const address_key &key) {
    return t->entries + ADDRESS_WAYS * (mix(key.lo, key.hi) & (VERDICT_NEAR_ENTRIES / ADDRESS_WAYS - 1));
}

}  // namespace

bool address_table_init(address_table *t) {
    // Zeroed (every entry empty), and a set to a cache line: 63 bytes more to align it.
    t->memory = std::calloc(1, VERDICT_NEAR_ENTRIES * sizeof(address_entry) + 63);
    t->dirty = false;
    if (t->memory == nullptr) {
        t->entries = nullptr;
        return false;
    }
    const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(t->memory) + 63) & ~std::uintptr_t(63);
    t->entries = reinterpret_cast<address_entry *>(at);
    return true;
}

void address_table_free(address_table *t) {
    std::free(t->memory);
    t->memory = nullptr;
    t->entries = nullptr;
}

bool address_key_of(const unsigned char *frame, int length, address_key *key) {
    if (length < VERDICT_ADDRESS_BYTES) return false;
    std::uint64_t tail;
    std::memcpy(&key->lo, frame, 8);
    std::memcpy(&tail, frame + VERDICT_ADDRESS_BYTES - 8, 8);
    // Bytes 6..13 as read; the two that lo holds already are shifted out.
    // (Byte order matters only for equality here, which either order keeps.)
    key->hi = tail >> 16;
    return true;
}

std::uint16_t address_find(address_table *t, const address_key &key) {
    address_entry *set = set_of(t, key);
    for (std::size_t w = 0; w < ADDRESS_WAYS; ++w) {
        const std::uint16_t code = static_cast<std::uint16_t>(set[w].rest >> 48);
        if (code != 0 && set[w].lo == key.lo && (set[w].rest & LOW48) == key.hi) {
            if (w > 0) {
                const address_entry found = set[w];
                std::memmove(set + 1, set, w * sizeof *set);
                set[0] = found;
            }
            return code;
        }
    }
    return 0;
}

void address_put(address_table *t, const address_key &key, std::uint16_t code) {
    address_entry *set = set_of(t, key);
    std::memmove(set + 1, set, (ADDRESS_WAYS - 1) * sizeof *set);
    set[0].lo = key.lo;
    set[0].rest = key.hi | static_cast<std::uint64_t>(code) << 48;
    t->dirty = true;
}

void address_table_clear(address_table *t) {
    if (!t->dirty) return;
    std::memset(t->entries, 0, VERDICT_NEAR_ENTRIES * sizeof(address_entry));
    t->dirty = false;
}

// Header cache: verdicts by the header bytes that the rules' conditions read.
#include "rules/header_cache.h"

#include <cstring>

#include "rules/rules.h"

namespace {

constexpr std::size_t SETS = 2048;
constexpr int WAYS = 4;

struct header_entry {
    std::uint32_t generation;  // valid when equal to the table's
    std::uint32_t used;        // the lookup count when last used, for the replacement
    std::uint64_t hash;
    short action;
    unsigned char length;
    unsigned char bytes[HEADER_KEY_MAX];
};

header_entry table[SETS][WAYS];
std::uint32_t generation = 1;
std::uint32_t use_clock = 0;

// same: whether entry holds key now.
bool same(const header_entry &e, const header_key &key) {
    return e.generation == generation && e.hash == key.hash && e.length == key.length &&
           std::memcmp(e.bytes, key.bytes, static_cast<std::size_t>(key.length)) == 0;
}

}  // namespace

bool header_key_of(const frame_facts &facts, unsigned reads, header_key *key) {
    if (reads & CONDITION_READS_INFO) return false;
    const frame_view &view = facts.view;
    int end = 14;
    if (reads & CONDITION_READS_PATH) end = view.control_offset;
    if (reads & CONDITION_READS_CONTROL) end = view.control_offset + 2;
    if (end > view.length) end = view.length;
    std::memcpy(key->bytes, facts.frame, static_cast<std::size_t>(end));
    key->length = end;
    if (reads & CONDITION_READS_PORT) key->bytes[key->length++] = static_cast<unsigned char>(view.port);
    // FNV-1a over the key's bytes, its length folded in.
    std::uint64_t h = 1469598103934665603ULL ^ static_cast<std::uint64_t>(key->length);
    for (int i = 0; i < key->length; ++i) h = (h ^ key->bytes[i]) * 1099511628211ULL;
    key->hash = h ^ (h >> 29);
    return true;
}

bool header_lookup(const header_key &key, short *action) {
    header_entry *set = table[key.hash % SETS];
    for (int w = 0; w < WAYS; ++w) {
        if (same(set[w], key)) {
            set[w].used = ++use_clock;
            *action = set[w].action;
            return true;
        }
    }
    return false;
}

void header_remember(const header_key &key, short action) {
    if (action != ACTION_KEEP && action != ACTION_DISCARD) return;
    header_entry *set = table[key.hash % SETS];
    header_entry *victim = &set[0];
    for (int w = 0; w < WAYS; ++w) {
        if (set[w].generation != generation) {
            victim = &set[w];
            break;
        }
        if (set[w].used < victim->used) victim = &set[w];
    }
    victim->generation = generation;
    victim->used = ++use_clock;
    victim->hash = key.hash;
    victim->action = action;
    victim->length = static_cast<unsigned char>(key.length);
    std::memcpy(victim->bytes, key.bytes, static_cast<std::size_t>(key.length));
}

void header_cache_clear() {
    if (++generation == 0) {  // after 2^32 clears: start again on a clean table
        std::memset(table, 0, sizeof table);
        generation = 1;
    }
}

// Header table: verdicts by the header bytes that the rules' conditions read.
#include "rules/header_cache.h"

#include <cstdlib>
#include <cstring>

#include "rules/rules.h"

namespace {

// same: whether entry holds key now.
bool same(const header_table *t, const header_entry &e, const header_key &key) {
    // The cheap fields are compared first, so the bytes are read only when generation, hash and
    // length agree; equal hashes alone prove nothing.
    return e.generation == t->generation && e.hash == key.hash && e.length == key.length &&
           std::memcmp(e.bytes, key.bytes, static_cast<std::size_t>(key.length)) == 0;
}

}  // namespace

bool header_table_init(header_table *t) {
    t->entries = static_cast<header_entry *>(std::calloc(HEADER_SETS * HEADER_WAYS, sizeof(header_entry)));
    // Entries from calloc carry generation 0, so starting at 1 makes each of them count as empty.
    t->generation = 1;
    t->clock = 0;
    return t->entries != nullptr;
}

void header_table_free(header_table *t) {
    std::free(t->entries);
    t->entries = nullptr;
}

bool header_key_of(const frame_facts &facts, unsigned reads, header_key *key) {
    if (reads & CONDITION_READS_INFO) return false;
    const frame_view &view = facts.view;
    int end = 14;
    if (reads & CONDITION_READS_PATH) end = view.control_offset;
    // Tested after the path because it reaches further: with control_offset 21 the path alone ends
    // at 21, with control and PID at 23, and a 22-byte frame cuts that to 22.
    if (reads & CONDITION_READS_CONTROL) end = view.control_offset + 2;
    if (end > view.length) end = view.length;
    std::memcpy(key->bytes, facts.frame, static_cast<std::size_t>(end));
    key->length = end;
    if (reads & CONDITION_READS_PORT) key->bytes[key->length++] = static_cast<unsigned char>(view.port);
    // Eight bytes at a time (the rest padded with zeros), the length folded in.
    std::memset(key->bytes + key->length, 0, static_cast<std::size_t>(HEADER_KEY_PADDED - key->length));
    std::uint64_t h = static_cast<std::uint64_t>(key->length) * 0x9E3779B97F4A7C15ULL;
    // The last word may run past length into the zeroed padding: 17 bytes take words at 0, 8 and
    // 16, the last with seven zeros.
    for (int i = 0; i < key->length; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, key->bytes + i, 8);
        h = (h ^ w) * 0xBF58476D1CE4E5B9ULL;
        h ^= h >> 29;
    }
    key->hash = h;
    return true;
}

const header_entry *header_find(header_table *t, const header_key &key) {
    // Hash 1030 gives set 6, entries 24 to 27.
    header_entry *set = t->entries + (key.hash % HEADER_SETS) * HEADER_WAYS;
    for (int w = 0; w < HEADER_WAYS; ++w) {
        if (same(t, set[w], key)) {
            set[w].used = ++t->clock;
            return &set[w];
        }
    }
    return nullptr;
}

// Does not look for key among the held entries, so call it after header_find has returned null.
void header_put(header_table *t, const header_key &key, short action, short by, int rule) {
    if (action != ACTION_KEEP && action != ACTION_DISCARD) return;
    header_entry *set = t->entries + (key.hash % HEADER_SETS) * HEADER_WAYS;
    header_entry *victim = &set[0];
    for (int w = 0; w < HEADER_WAYS; ++w) {
        // A stale entry is taken at once, whatever its used says; only a full set gives up its
        // least recently used: with 9, 4, 7, 6 that is way 1.
        if (set[w].generation != t->generation) {
            victim = &set[w];
            break;
        }
        if (set[w].used < victim->used) victim = &set[w];
    }
    victim->generation = t->generation;
    victim->used = ++t->clock;
    victim->hash = key.hash;
    victim->action = action;
    victim->by = by;
    victim->rule = rule;
    victim->length = static_cast<unsigned char>(key.length);
    // Bytes of a longer former key may stay behind these; same compares only length bytes.
    std::memcpy(victim->bytes, key.bytes, static_cast<std::size_t>(key.length));
}

void header_table_clear(header_table *t) {
    // Raising the generation makes every entry stale without touching it.
    if (++t->generation == 0) {  // after 2^32 clears: start again on a clean table
        std::memset(t->entries, 0, HEADER_SETS * HEADER_WAYS * sizeof(header_entry));
        t->generation = 1;
    }
}

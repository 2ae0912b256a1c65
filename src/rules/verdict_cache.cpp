// Verdict cache: the address tables over the per-text rule bits over the
// plain walk of the rule list. See verdict_cache.h for what is kept and when
// it is forgotten; here is how.
//
// Every entry carries a stamp; an entry counts only while its stamp is the
// current one, so forgetting moves a number on and clears nothing (a run that
// learns a rule per question would otherwise wipe the tables once per
// question). The address tables are stamped with the generation, which moves
// on when the rule list changes. Each text side has an epoch of its own, taken
// anew with each generation and whenever its room for bits is used up.
//
// A text side: an open-addressing table of keys (linear probing, at most half
// full) whose entries name a slot in the side's area of rule bits. Slots are
// handed out in order; when none is left the side starts a new epoch. The
// layout, made anew for each generation, gives each rule its bit number in
// rule_at (list order) and sets the slot size: ceil(rules / 64) words for a
// source text, twice that for a destination text (known bits, then match
// bits).
#include "rules/verdict_cache.h"

#include <cstring>

bool verdict_cache_enabled = true;

namespace {

struct text_key {
    std::uint64_t lo;  // text bytes 0..7
    std::uint64_t hi;  // text bytes 8..15 (NUL-padded)
};

struct text_entry {
    text_key key;
    std::uint32_t stamp;  // epoch of the side in which the entry was made; 0 = never used
    std::uint32_t slot;   // the entry's bits: area + slot * stride
};

struct text_side {
    text_entry *table;      // VERDICT_TEXT_ENTRIES entries
    std::uint64_t *area;    // the rule bits
    std::size_t words;      // words in area
    std::size_t stride;     // words per slot in this layout
    std::size_t slots;      // slots that fit in this layout
    std::size_t used;       // slots handed out in this epoch
    std::uint32_t epoch;    // stamp of the entries that count
};

struct alignas(32) address_entry {
    address_key key;
    const filter_rule *rule;  // first matching rule, null for none
    std::uint32_t stamp;      // generation of the entry; 0 = never used
    std::uint16_t code;       // the rule as a front code (FRONT_NONE, number + 1), or 0 when it has none
    std::uint8_t recent;      // in way 0 of a set: the way used last (0 or 1)
};

// A front table entry: 16 bytes, so that the table stays small enough to be
// at hand in the processor's caches. The key's 14 bytes and a 16-bit code:
// 0 for an empty entry, FRONT_NONE for no matching rule, else the rule's
// number (its place in rule_at) + 1. The table has no stamps: it is wiped
// when the generation has moved on.
struct front_entry {
    std::uint64_t lo;    // address bytes 0..7
    std::uint64_t rest;  // address bytes 8..13, then the code in the top 16 bits
};

constexpr std::uint16_t FRONT_NONE = 0xFFFF;                 // code for "no rule matches"
constexpr std::size_t FRONT_MAX_RULES = FRONT_NONE - 2;      // longer lists do without the front table
constexpr std::uint64_t LOW48 = (std::uint64_t(1) << 48) - 1;

constexpr std::size_t TEXT_KEY_MAX = 15;  // longest text the text tables hold

alignas(64) front_entry front_table[VERDICT_FRONT_ENTRIES];
alignas(64) address_entry address_table[2 * VERDICT_ADDRESS_SETS];
text_entry from_entries[VERDICT_TEXT_ENTRIES];
text_entry to_entries[VERDICT_TEXT_ENTRIES];
std::uint64_t from_area[VERDICT_FROM_WORDS];
std::uint64_t to_area[VERDICT_TO_WORDS];
const filter_rule *rule_at[VERDICT_MEMO_MAX_RULES];

text_side from_side = {from_entries, from_area, VERDICT_FROM_WORDS, 1, 1, 0, 0};
text_side to_side = {to_entries, to_area, VERDICT_TO_WORDS, 1, 1, 0, 0};

std::uint32_t generation = 1;
std::uint32_t front_generation = 0;  // the generation front_table belongs to
bool front_usable = false;           // rule numbers fit in a front code
std::uint16_t last_code = 0;         // front code of the rule first_matching_rule returned last, 0 when unknown
std::uint32_t last_epoch = 0;
bool layout_ready = false;
bool memo_usable = false;            // the text tables cover the list
std::size_t rule_count = 0;          // rules numbered in rule_at
std::size_t rule_words = 0;          // words of one source text's bits
const filter_rule *seen_head = nullptr;
filter_rule **seen_tail = nullptr;
verdict_cache_counts counts = {};

// plain_walk: the first rule whose patterns match both texts whole, by the list itself.
const filter_rule *plain_walk(const char *from_text, const char *to_text) {
    ++counts.plain_walks;
    for (const filter_rule *rule = rules.head; rule != nullptr; rule = rule->next)
        if (whole_match(from_text, rule->from_pattern) && whole_match(to_text, rule->to_pattern)) return rule;
    return nullptr;
}

// pack: the key of text; false when the text is longer than TEXT_KEY_MAX.
bool pack(const char *text, text_key *key) {
    const std::size_t length = strnlen(text, TEXT_KEY_MAX + 1);
    if (length > TEXT_KEY_MAX) return false;
    unsigned char bytes[16] = {};
    std::memcpy(bytes, text, length);
    std::memcpy(&key->lo, bytes, 8);
    std::memcpy(&key->hi, bytes + 8, 8);
    return true;
}

// mix: a well-spread 64-bit hash of two words (every input bit reaches every hash bit).
std::uint64_t mix(std::uint64_t lo, std::uint64_t hi) {
    std::uint64_t h = lo ^ (hi * 0x9E3779B97F4A7C15ULL);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    return h ^ (h >> 33);
}

// new_epoch: the side forgets its texts: a stamp never used before (after 2^32 of them both sides start on clean tables).
void new_epoch(text_side *side) {
    if (last_epoch == UINT32_MAX) {
        std::memset(from_entries, 0, sizeof from_entries);
        std::memset(to_entries, 0, sizeof to_entries);
        last_epoch = 0;
        from_side.epoch = ++last_epoch;
        to_side.epoch = ++last_epoch;
        from_side.used = to_side.used = 0;
        return;
    }
    side->epoch = ++last_epoch;
    side->used = 0;
}

// lay_out_side: slot size and count of a side for stride words per text.
void lay_out_side(text_side *side, std::size_t stride) {
    side->stride = stride;
    side->slots = side->words / stride;
    if (side->slots > VERDICT_TEXT_SLOTS) side->slots = VERDICT_TEXT_SLOTS;
    new_epoch(side);
}

// lay_out: numbers the rules of the current list and sizes the text sides for them.
void lay_out() {
    std::size_t count = 0;
    for (const filter_rule *rule = rules.head; rule != nullptr && count <= VERDICT_MEMO_MAX_RULES; rule = rule->next) {
        if (count < VERDICT_MEMO_MAX_RULES) rule_at[count] = rule;
        ++count;
    }
    memo_usable = count <= VERDICT_MEMO_MAX_RULES;
    front_usable = count <= FRONT_MAX_RULES;
    rule_count = memo_usable ? count : 0;
    rule_words = (rule_count + 63) / 64;
    const std::size_t stride = rule_words > 0 ? rule_words : 1;
    lay_out_side(&from_side, stride);
    lay_out_side(&to_side, 2 * stride);
    seen_head = rules.head;
    seen_tail = rules.tail_link;
    layout_ready = true;
}

// current: makes sure the layout belongs to the rule list as it is now.
inline void current() {
    if (layout_ready && (rules.head != seen_head || rules.tail_link != seen_tail)) verdict_cache_clear();
    if (!layout_ready) lay_out();
}

// text_bits: the bits of key on a side; a missing key gets a slot (a new epoch first when none is left) and *fresh tells it.
std::uint64_t *text_bits(text_side *side, const text_key &key, bool *fresh) {
    constexpr std::size_t mask = VERDICT_TEXT_ENTRIES - 1;
    std::size_t at = static_cast<std::size_t>(mix(key.lo, key.hi)) & mask;
    for (;; at = (at + 1) & mask) {
        text_entry &entry = side->table[at];
        if (entry.stamp != side->epoch) break;
        if (entry.key.lo == key.lo && entry.key.hi == key.hi) {
            *fresh = false;
            return side->area + static_cast<std::size_t>(entry.slot) * side->stride;
        }
    }
    ++counts.text_misses;
    *fresh = true;
    if (side->used == side->slots) {
        // Out of room: start over with this key alone.
        new_epoch(side);
        at = static_cast<std::size_t>(mix(key.lo, key.hi)) & mask;
    }
    text_entry &entry = side->table[at];
    entry.key = key;
    entry.stamp = side->epoch;
    entry.slot = static_cast<std::uint32_t>(side->used++);
    return side->area + static_cast<std::size_t>(entry.slot) * side->stride;
}

// test_rule: whole_match of text against a pattern, counted.
bool test_rule(const char *text, compiled_pattern *pattern) {
    ++counts.pattern_tests;
    return whole_match(text, pattern) != 0;
}

// resolve: the first matching rule through the text sides: the source text's
// bits for every rule, then, word by word in rule order, each candidate rule's
// to_pattern, worked out the first time the walk would test it.
const filter_rule *resolve(const char *from_text, const text_key &from_key, const char *to_text, const text_key &to_key) {
    last_code = FRONT_NONE;
    if (rule_words == 0) return nullptr;
    bool fresh = false;
    std::uint64_t *from = text_bits(&from_side, from_key, &fresh);
    if (fresh) {
        std::memset(from, 0, rule_words * sizeof(std::uint64_t));
        for (std::size_t i = 0; i < rule_count; ++i)
            if (test_rule(from_text, rule_at[i]->from_pattern)) from[i / 64] |= std::uint64_t(1) << (i % 64);
    }
    std::uint64_t *to_known = text_bits(&to_side, to_key, &fresh);
    std::uint64_t *to_match = to_known + rule_words;
    if (fresh) std::memset(to_known, 0, 2 * rule_words * sizeof(std::uint64_t));
    for (std::size_t w = 0; w < rule_words; ++w) {
        // Rules of this word worth a look: their from_pattern matched, and
        // their to_pattern is known to match or not tested yet.
        std::uint64_t open = from[w] & (to_match[w] | ~to_known[w]);
        while (open != 0) {
            const int b = __builtin_ctzll(open);
            const std::uint64_t bit = std::uint64_t(1) << b;
            const filter_rule *rule = rule_at[w * 64 + static_cast<std::size_t>(b)];
            if (!(to_known[w] & bit)) {
                to_known[w] |= bit;
                if (test_rule(to_text, rule->to_pattern)) to_match[w] |= bit;
            }
            if (to_match[w] & bit) {
                last_code = static_cast<std::uint16_t>(w * 64 + static_cast<std::size_t>(b) + 1);
                return rule;
            }
            open &= open - 1;
        }
    }
    return nullptr;
}

inline bool same_address(const address_key &a, const address_key &b) { return a.lo == b.lo && a.hi == b.hi; }

inline std::uint64_t address_hash(const address_key &key) { return mix(key.lo, key.hi); }

// front_of: the front table entry for a hash.
inline front_entry *front_of(std::uint64_t h) { return front_table + ((h >> 40) & (VERDICT_FRONT_ENTRIES - 1)); }

// set_of: the first way of the address table set for a hash.
inline address_entry *set_of(std::uint64_t h) { return address_table + 2 * (h & (VERDICT_ADDRESS_SETS - 1)); }

// put_front: makes the front entry for key hold code (nothing for code 0).
inline void put_front(front_entry *front, const address_key &key, std::uint16_t code) {
    if (code == 0) return;
    front->lo = key.lo;
    front->rest = key.hi | static_cast<std::uint64_t>(code) << 48;
}

// front_rule: the rule of a front code other than 0.
inline const filter_rule *front_rule(std::uint16_t code) { return code == FRONT_NONE ? nullptr : rule_at[code - 1]; }

}  // namespace

const filter_rule *first_matching_rule(const char *from_text, const char *to_text) {
    ++counts.lookups;
    last_code = 0;
    if (!verdict_cache_enabled) return plain_walk(from_text, to_text);
    current();
    if (rules.head == nullptr) {
        last_code = FRONT_NONE;
        return nullptr;
    }
    text_key from_key, to_key;
    if (!memo_usable || !pack(from_text, &from_key) || !pack(to_text, &to_key)) return plain_walk(from_text, to_text);
    return resolve(from_text, from_key, to_text, to_key);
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

bool address_lookup(const address_key &key, const filter_rule **rule) {
    if (!verdict_cache_enabled) return false;
    current();
    const std::uint64_t h = address_hash(key);
    front_entry *front = nullptr;
    if (front_usable) {
        if (front_generation != generation) {
            std::memset(front_table, 0, sizeof front_table);
            front_generation = generation;
        }
        front = front_of(h);
        const std::uint16_t code = static_cast<std::uint16_t>(front->rest >> 48);
        if (code != 0 && front->lo == key.lo && (front->rest & LOW48) == key.hi) {
            ++counts.address_hits;
            *rule = front_rule(code);
            return true;
        }
    }
    address_entry *way = set_of(h);
    for (std::size_t w = 0; w < 2; ++w) {
        if (way[w].stamp == generation && same_address(way[w].key, key)) {
            way[0].recent = static_cast<std::uint8_t>(w);
            if (front != nullptr) put_front(front, key, way[w].code);
            ++counts.address_hits;
            *rule = way[w].rule;
            return true;
        }
    }
    ++counts.address_misses;
    return false;
}

void address_remember(const address_key &key, const filter_rule *rule) {
    if (!verdict_cache_enabled) return;
    current();
    const std::uint64_t h = address_hash(key);
    address_entry *way = set_of(h);
    // A way of an earlier generation is free; otherwise the one not used last goes.
    const std::size_t victim = way[0].stamp != generation ? 0 : way[1].stamp != generation ? 1 : 1u - way[0].recent;
    // The front code is known when rule came from first_matching_rule just
    // before (the plain walk leaves it 0: no front entry then).
    const bool code_fits = front_usable && last_code != 0 && front_rule(last_code) == rule;
    const std::uint16_t code = code_fits ? last_code : 0;
    way[victim].key = key;
    way[victim].rule = rule;
    way[victim].stamp = generation;
    way[victim].code = code;
    way[0].recent = static_cast<std::uint8_t>(victim);
    if (front_usable && front_generation == generation) put_front(front_of(h), key, code);
}

void verdict_cache_clear() {
    if (++generation == 0) {  // after 2^32 clears: start again on clean tables
        std::memset(address_table, 0, sizeof address_table);
        generation = 1;
        front_generation = 0;
    }
    layout_ready = false;
}

verdict_cache_counts verdict_cache_stats() { return counts; }

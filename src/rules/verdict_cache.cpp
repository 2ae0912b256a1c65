// Verdict cache: the address tables over the per-text rule bits over the
// plain walk of the rule list. See verdict_cache.h for what is kept and when
// it is forgotten; here is how.
//
// Forgetting moves the generation on. The address tables belong to one
// generation and are wiped (1.1 MiB) at their next use after it has moved
// on, if anything was put in them; a run that learns a rule per question pays
// that once per answer. Text entries carry a stamp instead, an epoch of their
// side, taken anew with each generation and whenever the side's room for bits
// is used up, so that nothing is cleared entry by entry.
//
// A text side: an open-addressing table of keys (linear probing, at most half
// full) whose entries name a slot in the side's area of rule bits. Slots are
// handed out in order; when none is left the side starts a new epoch. The
// layout, made anew for each generation, gives each rule its bit number in
// rule_at (list order) and sets the slot size: ceil(rules / 64) words for a
// source text, twice that for a destination text (known bits, then match
// bits).
#include "rules/verdict_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(CALLSIFT_OFF_VERDICT_CACHE)
bool verdict_cache_enabled = false;  // benchmark build with the cache off
#else
bool verdict_cache_enabled = true;
#endif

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

// An address table entry: 16 bytes, four to a set of one cache line. The
// key's 14 bytes and a 16-bit code: 0 for an empty entry, else the verdict
// (ACTION_KEEP or ACTION_DISCARD) + 1. A set
// keeps its entries in the order last used, newest first; a new entry pushes
// out the one used longest ago. The tables have no stamps: they are wiped
// when the generation has moved on and something was put in them since.
struct address_entry {
    std::uint64_t lo;    // address bytes 0..7
    std::uint64_t rest;  // address bytes 8..13, then the code in the top 16 bits
};

constexpr std::uint64_t LOW48 = (std::uint64_t(1) << 48) - 1;
constexpr std::size_t ADDRESS_WAYS = 4;

constexpr std::size_t TEXT_KEY_MAX = 15;  // longest text the text tables hold

// The near table is small enough to stay in the processor's first caches
// while the log streams through memory (a larger one would be pushed out, and
// every frame would wait for it); the shared one behind it holds many more
// pairs, for this thread and the scan's slice workers.
alignas(64) address_entry near_table[VERDICT_NEAR_ENTRIES];
alignas(64) address_entry shared_table[VERDICT_SHARED_ENTRIES];
text_entry from_entries[VERDICT_TEXT_ENTRIES];
text_entry to_entries[VERDICT_TEXT_ENTRIES];
std::uint64_t from_area[VERDICT_FROM_WORDS];
std::uint64_t to_area[VERDICT_TO_WORDS];
// Per-rule arrays of the text tables, as long as the longest list laid out
// (taken from the heap, kept for the next layout).
std::size_t per_rule_room = 0;
const filter_rule **rule_at = nullptr;
// Rules whose patterns are alike (same program and hints) match the same
// texts, so each side's result is worked out once per pattern: from_like[i]
// and to_like[i] are the numbers of the first rules with rule i's patterns.
std::uint32_t *from_like = nullptr;
std::uint32_t *to_like = nullptr;
std::uint32_t *like_table = nullptr;  // 2 * per_rule_room: open addressing while numbering: rule number + 1, 0 = free
// The first character every match of rule i's pattern begins with, when the
// matcher tries the pattern only where the text has it (see test_rule); 0
// when any text must be tried. Kept apart so that a text's pass over the
// rules reads these few bytes and not every pattern record.
char *from_first = nullptr;
char *to_first = nullptr;

// per_rule_make_room: the per-rule arrays hold count rules; false without memory.
bool per_rule_make_room(std::size_t count) {
    if (count <= per_rule_room && per_rule_room > 0) return true;
    std::size_t room = per_rule_room == 0 ? 1024 : per_rule_room;
    while (room < count) room *= 2;
    std::free(rule_at);
    std::free(from_like);
    std::free(to_like);
    std::free(like_table);
    std::free(from_first);
    std::free(to_first);
    rule_at = static_cast<const filter_rule **>(std::malloc(room * sizeof *rule_at));
    from_like = static_cast<std::uint32_t *>(std::malloc(room * sizeof *from_like));
    to_like = static_cast<std::uint32_t *>(std::malloc(room * sizeof *to_like));
    like_table = static_cast<std::uint32_t *>(std::malloc(2 * room * sizeof *like_table));
    from_first = static_cast<char *>(std::malloc(room));
    to_first = static_cast<char *>(std::malloc(room));
    per_rule_room = rule_at && from_like && to_like && like_table && from_first && to_first ? room : 0;
    return per_rule_room != 0;
}

text_side from_side = {from_entries, from_area, VERDICT_FROM_WORDS, 1, 1, 0, 0};
text_side to_side = {to_entries, to_area, VERDICT_TO_WORDS, 1, 1, 0, 0};

std::uint32_t generation = 1;
std::uint32_t address_generation = 1;  // the generation the address tables belong to
bool address_dirty = false;            // something was put in the address tables in that generation
std::uint32_t last_epoch = 0;
bool layout_ready = false;
bool memo_usable = false;            // the text tables cover the list
std::size_t rule_count = 0;          // rules numbered in rule_at
std::size_t rule_words = 0;          // words of one source text's bits
const filter_rule *seen_head = nullptr;
filter_rule **seen_tail = nullptr;
verdict_cache_counts counts = {};

// The shared table's generation (0 before the first publish) and the notes for the next publish.
struct shared_note_entry {
    address_key key;
    std::uint16_t code;
};
std::uint32_t shared_generation = 0;
bool shared_dirty = false;             // something was put in the shared table in its generation
bool shared_held = false;              // notes wait for the publish (slice workers may be looking)
shared_note_entry shared_notes[VERDICT_SHARED_NOTES];
std::size_t shared_note_count = 0;
std::uint32_t shared_note_generation = 0;  // the generation the notes belong to

// The literal index of a long list (see verdict_cache.h): every rule in
// order; the rules with a literal FROM, sorted by that text, then by number;
// and the numbers of the others, in order, grouped by the first character
// every match of their FROM begins with (group 0: any character), so that a
// text is tried against the rules of its first character and of group 0 only.
struct literal_entry {
    std::uint64_t lo;      // the literal's bytes 0..7
    std::uint64_t hi;      // bytes 8..15, NUL-padded
    std::uint32_t number;  // the rule's place in the list
};
const filter_rule **index_rules = nullptr;
literal_entry *index_literals = nullptr;
std::size_t index_literal_count = 0;
std::uint32_t *index_open = nullptr;  // numbers of the rules whose FROM is no literal, by group, in order in each
std::size_t index_open_count = 0;
std::size_t index_group_start[257];   // group c is index_open[index_group_start[c] .. index_group_start[c + 1])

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

// open_first: the character every whole match of pattern begins with (the
// matcher tries a pattern with a first character, and not anchored, only
// where the text has it; a whole match starts at the text's start), or 0.
char open_first(const compiled_pattern *pattern) { return pattern->anchored ? '\0' : pattern->first_char; }

// index_drop: gives the literal index's memory back.
void index_drop() {
    std::free(index_rules);
    std::free(index_literals);
    std::free(index_open);
    index_rules = nullptr;
    index_literals = nullptr;
    index_open = nullptr;
    index_literal_count = index_open_count = 0;
}

bool literal_less(const literal_entry &a, const literal_entry &b) {
    if (a.lo != b.lo) return a.lo < b.lo;
    if (a.hi != b.hi) return a.hi < b.hi;
    return a.number < b.number;
}

// index_build: the literal index of a list of count rules; false without memory (the plain walk serves then).
bool index_build(std::size_t count) {
    index_drop();
    index_rules = static_cast<const filter_rule **>(std::malloc(count * sizeof *index_rules));
    index_literals = static_cast<literal_entry *>(std::malloc(count * sizeof *index_literals));
    index_open = static_cast<std::uint32_t *>(std::malloc(count * sizeof *index_open));
    if (index_rules == nullptr || index_literals == nullptr || index_open == nullptr) {
        index_drop();
        return false;
    }
    // Counted first, then placed group by group, each group in rule order.
    std::memset(index_group_start, 0, sizeof index_group_start);
    std::size_t i = 0;
    for (const filter_rule *rule = rules.head; rule != nullptr && i < count; rule = rule->next, ++i) {
        index_rules[i] = rule;
        text_key key;
        if (rule->from_literal[0] != '\0' && pack(rule->from_literal, &key))
            index_literals[index_literal_count++] = literal_entry{key.lo, key.hi, static_cast<std::uint32_t>(i)};
        else
            ++index_group_start[static_cast<unsigned char>(open_first(rule->from_pattern)) + 1];
    }
    for (int c = 0; c < 256; ++c) index_group_start[c + 1] += index_group_start[c];
    std::size_t fill[256];
    std::memcpy(fill, index_group_start, sizeof fill);
    for (std::size_t k = 0; k < i; ++k) {
        const filter_rule *rule = index_rules[k];
        text_key key;
        if (rule->from_literal[0] != '\0' && pack(rule->from_literal, &key)) continue;
        index_open[fill[static_cast<unsigned char>(open_first(rule->from_pattern))]++] = static_cast<std::uint32_t>(k);
    }
    index_open_count = index_group_start[256];
    std::sort(index_literals, index_literals + index_literal_count, literal_less);
    return true;
}

// indexed_walk: the first rule whose patterns match both texts whole, through the literal index.
const filter_rule *indexed_walk(const char *from_text, const char *to_text) {
    ++counts.indexed_walks;
    text_key key;
    if (index_rules == nullptr || !pack(from_text, &key)) return plain_walk(from_text, to_text);
    // The rules whose literal FROM is this text, in order of number.
    const literal_entry probe = {key.lo, key.hi, 0};
    std::size_t a = static_cast<std::size_t>(std::lower_bound(index_literals, index_literals + index_literal_count, probe, literal_less) - index_literals);
    // Three streams in rule order, merged: the literals of this text, the
    // group of its first character, and group 0.
    const unsigned char first = static_cast<unsigned char>(from_text[0]);
    std::size_t g = index_group_start[first], g_end = index_group_start[first + 1];
    std::size_t z = index_group_start[0], z_end = index_group_start[1];
    if (first == 0) g = g_end;  // the empty text: group 0 alone
    for (;;) {
        const bool literal_left = a < index_literal_count && index_literals[a].lo == key.lo && index_literals[a].hi == key.hi;
        const std::uint32_t literal_number = literal_left ? index_literals[a].number : UINT32_MAX;
        const std::uint32_t group_number = g < g_end ? index_open[g] : UINT32_MAX;
        const std::uint32_t any_number = z < z_end ? index_open[z] : UINT32_MAX;
        const filter_rule *rule;
        if (literal_number < group_number && literal_number < any_number) {
            rule = index_rules[literal_number];  // its FROM is this text: it matches whole
            ++a;
        } else if (group_number < any_number) {
            rule = index_rules[group_number];
            ++g;
            if (!whole_match(from_text, rule->from_pattern)) continue;
        } else if (any_number != UINT32_MAX) {
            rule = index_rules[any_number];
            ++z;
            if (!whole_match(from_text, rule->from_pattern)) continue;
        } else {
            return nullptr;
        }
        const bool to_matches = rule->to_literal[0] != '\0' ? std::strcmp(to_text, rule->to_literal) == 0
                                                               : whole_match(to_text, rule->to_pattern) != 0;
        if (to_matches) return rule;
    }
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
// first_of: the pattern's first character as test_rule may use it: a whole
// match starts at the text's first character, and the matcher tries a
// pattern with a first character (and not anchored) only where the text has
// that character, so a text that starts otherwise does not match; 0 when
// that cannot be told.
char first_of(const compiled_pattern *pattern) { return pattern->anchored ? '\0' : pattern->first_char; }

// same_pattern: true when a and b match exactly the same texts, as far as can
// be told from their records: the same program bytes and the same hints.
bool same_pattern(const compiled_pattern *a, const compiled_pattern *b) {
    if (a == b) return true;
    if (a->program_size != b->program_size || a->first_char != b->first_char || a->anchored != b->anchored ||
        a->must_length != b->must_length)
        return false;
    if ((a->must_text == nullptr) != (b->must_text == nullptr)) return false;
    if (a->must_text != nullptr &&
        a->must_text - reinterpret_cast<const char *>(a->program) != b->must_text - reinterpret_cast<const char *>(b->program))
        return false;
    return std::memcmp(a->program, b->program, static_cast<std::size_t>(a->program_size)) == 0;
}

// number_alike: like[i] = the first rule number whose pattern (from or to, as pattern_of picks) is like rule i's.
template <typename PatternOf>
void number_alike(std::size_t count, std::uint32_t *like, PatternOf pattern_of) {
    // No rules numbered (a list the literal index serves): the table may never have been made.
    if (count == 0) return;
    std::size_t size = 1;
    while (size < 2 * count) size <<= 1;
    std::memset(like_table, 0, size * sizeof like_table[0]);
    for (std::size_t i = 0; i < count; ++i) {
        const compiled_pattern *p = pattern_of(rule_at[i]);
        const std::size_t bytes = p->program_size > 0 ? static_cast<std::size_t>(p->program_size) : 0;
        std::uint64_t h = static_cast<std::uint64_t>(bytes);
        for (std::size_t k = 0; k < bytes; ++k) h = (h ^ p->program[k]) * 0x100000001B3ULL;
        std::size_t at = static_cast<std::size_t>(mix(h, 0)) & (size - 1);
        for (;; at = (at + 1) & (size - 1)) {
            if (like_table[at] == 0) {
                like_table[at] = static_cast<std::uint32_t>(i + 1);
                like[i] = static_cast<std::uint32_t>(i);
                break;
            }
            const std::uint32_t other = like_table[at] - 1;
            if (same_pattern(pattern_of(rule_at[other]), p)) {
                like[i] = other;
                break;
            }
        }
    }
}

void lay_out() {
    std::size_t count = 0;
    for (const filter_rule *rule = rules.head; rule != nullptr; rule = rule->next) ++count;
    memo_usable = count <= VERDICT_MEMO_MAX_RULES && per_rule_make_room(count);
    if (memo_usable) {
        std::size_t i = 0;
        for (const filter_rule *rule = rules.head; rule != nullptr; rule = rule->next) rule_at[i++] = rule;
    }
    if (memo_usable && count >= VERDICT_INDEX_MIN_RULES) {
        // A long list of literal sources (an answers file) is best found by its texts.
        std::size_t literals = 0;
        for (std::size_t i = 0; i < count; ++i) literals += rule_at[i]->from_literal[0] != '\0';
        if (2 * literals >= count) memo_usable = false;
    }
    if (memo_usable)
        index_drop();
    else
        index_build(count);
    rule_count = memo_usable ? count : 0;
    rule_words = (rule_count + 63) / 64;
    number_alike(rule_count, from_like, [](const filter_rule *r) { return r->from_pattern; });
    number_alike(rule_count, to_like, [](const filter_rule *r) { return r->to_pattern; });
    for (std::size_t i = 0; i < rule_count; ++i) {
        from_first[i] = first_of(rule_at[i]->from_pattern);
        to_first[i] = first_of(rule_at[i]->to_pattern);
    }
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

// test_rule: whole_match of text against a pattern, counted; first is first_of(pattern).
bool test_rule(const char *text, compiled_pattern *pattern, char first) {
    if (first != '\0' && text[0] != first) return false;
    ++counts.pattern_tests;
    return whole_match(text, pattern) != 0;
}

// resolve: the first matching rule through the text sides: the source text's
// bits for every rule, then, word by word in rule order, each candidate rule's
// to_pattern, worked out the first time the walk would test it.
const filter_rule *resolve(const char *from_text, const text_key &from_key, const char *to_text, const text_key &to_key) {
    if (rule_words == 0) return nullptr;
    bool fresh = false;
    std::uint64_t *from = text_bits(&from_side, from_key, &fresh);
    if (fresh) {
        std::memset(from, 0, rule_words * sizeof(std::uint64_t));
        const char first = from_text[0];
        for (std::size_t i = 0; i < rule_count; ++i) {
            if (from_first[i] != '\0' && from_first[i] != first) continue;  // no match, without a look at the pattern
            const std::size_t like = from_like[i];  // at most i: its bit is set already
            const bool match = like != i ? (from[like / 64] >> (like % 64)) & 1
                                         : test_rule(from_text, rule_at[i]->from_pattern, from_first[i]);
            if (match) from[i / 64] |= std::uint64_t(1) << (i % 64);
        }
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
                // Worked out for the first rule of this pattern, and noted for both.
                const std::size_t like = to_like[w * 64 + static_cast<std::size_t>(b)];
                const std::size_t lw = like / 64;
                const std::uint64_t lbit = std::uint64_t(1) << (like % 64);
                if (!(to_known[lw] & lbit)) {
                    to_known[lw] |= lbit;
                    if (test_rule(to_text, rule->to_pattern, to_first[like])) to_match[lw] |= lbit;
                }
                to_known[w] |= bit;
                if (to_match[lw] & lbit) to_match[w] |= bit;
            }
            if (to_match[w] & bit) return rule;
            open &= open - 1;
        }
    }
    return nullptr;
}

inline std::uint64_t address_hash(const address_key &key) { return mix(key.lo, key.hi); }

// set_in: the first entry of the set for hash h in a table of entries entries.
inline address_entry *set_in(address_entry *table, std::size_t entries, std::uint64_t h) {
    return table + ADDRESS_WAYS * (h & (entries / ADDRESS_WAYS - 1));
}

// put_first: puts key with code first in its set; the entry used longest ago goes.
inline void put_first(address_entry *set, const address_key &key, std::uint16_t code) {
    std::memmove(set + 1, set, (ADDRESS_WAYS - 1) * sizeof *set);
    set[0].lo = key.lo;
    set[0].rest = key.hi | static_cast<std::uint64_t>(code) << 48;
}

// find_in: the code for key in its set, moving it first; 0 when the set does not hold it.
inline std::uint16_t find_in(address_entry *set, const address_key &key) {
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

// address_current: the address tables hold nothing of an earlier generation.
inline void address_current() {
    if (address_generation == generation) return;
    if (address_dirty) {
        std::memset(near_table, 0, sizeof near_table);
        address_dirty = false;
    }
    address_generation = generation;
}

}  // namespace

const filter_rule *first_matching_rule(const char *from_text, const char *to_text) {
    ++counts.lookups;
    if (!verdict_cache_enabled) return plain_walk(from_text, to_text);
    current();
    if (rules.head == nullptr) return nullptr;
    text_key from_key, to_key;
    if (!memo_usable) return indexed_walk(from_text, to_text);
    if (!pack(from_text, &from_key) || !pack(to_text, &to_key)) return plain_walk(from_text, to_text);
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

bool address_lookup(const address_key &key, short *action) {
    if (!verdict_cache_enabled) return false;
    current();
    address_current();
    const std::uint64_t h = address_hash(key);
    address_entry *near = set_in(near_table, VERDICT_NEAR_ENTRIES, h);
    std::uint16_t code = find_in(near, key);
    if (code != 0) {
        ++counts.near_hits;
    } else {
        // While notes are held, the frames that come here are those the slice
        // workers did not find in the shared table, so it is not looked in
        // again; else what it holds counts once it is of this generation.
        short shared;
        if (shared_held || shared_generation != generation || !shared_table_lookup(key, &shared)) {
            ++counts.address_misses;
            return false;
        }
        code = static_cast<std::uint16_t>(shared + 1);
        put_first(near, key, code);
    }
    ++counts.address_hits;
    *action = static_cast<short>(code - 1);
    return true;
}

void address_remember(const address_key &key, short action) {
    if (!verdict_cache_enabled || (action != ACTION_KEEP && action != ACTION_DISCARD)) return;
    current();
    address_current();
    const std::uint16_t code = static_cast<std::uint16_t>(action + 1);
    put_first(set_in(near_table, VERDICT_NEAR_ENTRIES, address_hash(key)), key, code);
    address_dirty = true;
    shared_table_note(key, action);
}

bool shared_table_lookup(const address_key &key, short *action) {
    if (!verdict_cache_enabled) return false;
    const address_entry *set = set_in(shared_table, VERDICT_SHARED_ENTRIES, address_hash(key) >> 32);
    for (std::size_t w = 0; w < ADDRESS_WAYS; ++w) {
        const std::uint16_t code = static_cast<std::uint16_t>(set[w].rest >> 48);
        if (code != 0 && set[w].lo == key.lo && (set[w].rest & LOW48) == key.hi) {
            *action = static_cast<short>(code - 1);
            return true;
        }
    }
    return false;
}

namespace {

// shared_put: puts key with code in the shared table, unless it holds key already.
void shared_put(const address_key &key, std::uint16_t code) {
    address_entry *set = set_in(shared_table, VERDICT_SHARED_ENTRIES, address_hash(key) >> 32);
    if (find_in(set, key) == 0) put_first(set, key, code);
    shared_dirty = true;
}

// shared_to_generation: empties the shared table when it belongs to an earlier generation.
void shared_to_generation() {
    if (shared_generation == generation) return;
    if (shared_dirty) std::memset(shared_table, 0, sizeof shared_table);
    shared_dirty = false;
    shared_generation = generation;
}

}  // namespace

void shared_table_note(const address_key &key, short action) {
    if (!verdict_cache_enabled || (action != ACTION_KEEP && action != ACTION_DISCARD)) return;
    if (!shared_held) {
        shared_to_generation();
        shared_put(key, static_cast<std::uint16_t>(action + 1));
        return;
    }
    if (shared_note_generation != generation) {
        shared_note_count = 0;
        shared_note_generation = generation;
    }
    if (shared_note_count < VERDICT_SHARED_NOTES)
        shared_notes[shared_note_count++] = shared_note_entry{key, static_cast<std::uint16_t>(action + 1)};
}

void shared_table_publish() {
    current();
    shared_to_generation();
    if (shared_note_generation == generation)
        for (std::size_t i = 0; i < shared_note_count; ++i) shared_put(shared_notes[i].key, shared_notes[i].code);
    shared_note_count = 0;
}

void shared_table_hold(bool on) {
    if (!on) shared_table_publish();
    shared_held = on;
}

bool shared_table_current() { return shared_generation == generation; }

void verdict_cache_clear() {
    if (++generation == 0) {  // after 2^32 clears: the address tables are wiped all the same
        generation = 1;
        address_generation = 0;
        address_dirty = true;
        shared_generation = 0;
        shared_dirty = true;
    }
    layout_ready = false;
}

verdict_cache_counts verdict_cache_stats() { return counts; }

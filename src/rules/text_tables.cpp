// Text tables: the per-text rule bits, kept once per distinct set, and the
// pair's resolution from them (text_tables.h).
#include "rules/text_tables.h"

#include <cstdlib>
#include <cstring>

#include "rules/rules.h"
#include "rules/verdict_cache.h"

namespace {

constexpr std::uint32_t NUMBER_MASK = (std::uint32_t(1) << VERDICT_INDEX_NUMBER_BITS) - 1;

// tag_of: the part of an index entry that comes from the item's hash h (bits the probe's start does not use).
inline std::uint32_t tag_of(std::uint64_t h) { return static_cast<std::uint32_t>(h >> (32 + VERDICT_INDEX_NUMBER_BITS)) << VERDICT_INDEX_NUMBER_BITS; }

// index_full: whether x would be more than 3/4 full with one item more than count.
inline bool index_full(const number_index *x, std::size_t count) { return 4 * (count + 1) > 3 * x->size; }

// index_make: an empty index of size entries; false without memory.
bool index_make(number_index *x, std::size_t size) {
    x->at = static_cast<std::uint32_t *>(std::calloc(size, sizeof(std::uint32_t)));
    x->size = x->at != nullptr ? size : 0;
    return x->at != nullptr;
}

// index_free_at: the first empty entry of x on the probe of hash h.
inline std::size_t index_free_at(const number_index *x, std::uint64_t h) {
    std::size_t at = static_cast<std::size_t>(h) & (x->size - 1);
    while (x->at[at] != 0) at = (at + 1) & (x->size - 1);
    return at;
}

// index_grow: x at twice its size, holding numbers 0..count-1 again (hash_of(n) their hashes); false without memory (x is as it was then).
template <typename HashOf>
bool index_grow(number_index *x, std::size_t count, HashOf hash_of) {
    number_index bigger;
    if (!index_make(&bigger, 2 * x->size)) return false;
    for (std::size_t n = 0; n < count; ++n) {
        const std::uint64_t h = hash_of(n);
        bigger.at[index_free_at(&bigger, h)] = tag_of(h) | static_cast<std::uint32_t>(n + 1);
    }
    std::free(x->at);
    *x = bigger;
    return true;
}

// new_epoch: the side forgets its texts and sets.
void new_epoch(text_side *side) {
    std::memset(side->texts_by_key.at, 0, side->texts_by_key.size * sizeof(std::uint32_t));
    std::memset(side->sets_by_bits.at, 0, side->sets_by_bits.size * sizeof(std::uint32_t));
    side->text_count = 0;
    side->set_count = 0;
    ++side->epochs;
}

// side_make: an empty side for sets of stride words; false without memory (what was taken stays for text_tables_free).
bool side_make(text_side *side, std::size_t stride) {
    // The arrays are laid out for the most they take; their pages come from
    // the system as texts and sets reach them. The indexes are written all
    // over, so they grow instead.
    side->keys = static_cast<text_key *>(std::malloc(VERDICT_TEXT_SLOTS * sizeof(text_key)));
    side->set_of = static_cast<std::uint32_t *>(std::malloc(VERDICT_TEXT_SLOTS * sizeof(std::uint32_t)));
    side->set_room = VERDICT_SET_WORDS / stride;
    if (side->set_room > VERDICT_TEXT_SLOTS) side->set_room = VERDICT_TEXT_SLOTS;  // a text adds one set at most
    side->pool = static_cast<std::uint64_t *>(std::malloc(side->set_room * stride * sizeof(std::uint64_t)));
    return side->keys != nullptr && side->set_of != nullptr && side->pool != nullptr &&
           index_make(&side->texts_by_key, VERDICT_INDEX_FIRST) && index_make(&side->sets_by_bits, VERDICT_INDEX_FIRST);
}

// side_free: gives a side's memory back.
void side_free(text_side *side) {
    std::free(side->texts_by_key.at);
    std::free(side->sets_by_bits.at);
    std::free(side->keys);
    std::free(side->set_of);
    std::free(side->pool);
}

// bits_hash: a hash of a set of stride words.
std::uint64_t bits_hash(const std::uint64_t *bits, std::size_t stride) {
    std::uint64_t h = stride;
    for (std::size_t w = 0; w < stride; ++w) h = mix(h, bits[w]);
    return h;
}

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

// number_alike: like[i] = the first rule number whose pattern (from or to, as pattern_of picks) is like rule i's; table has room for 2 * count numbers.
template <typename PatternOf>
void number_alike(const rule_set *set, std::uint32_t *like, std::uint32_t *table, PatternOf pattern_of) {
    const std::size_t count = set->count;
    if (count == 0) return;
    std::size_t size = 1;
    while (size < 2 * count) size <<= 1;
    std::memset(table, 0, size * sizeof table[0]);
    for (std::size_t i = 0; i < count; ++i) {
        const compiled_pattern *p = pattern_of(set->rules[i]);
        const std::size_t bytes = p->program_size > 0 ? static_cast<std::size_t>(p->program_size) : 0;
        std::uint64_t h = static_cast<std::uint64_t>(bytes);
        for (std::size_t k = 0; k < bytes; ++k) h = (h ^ p->program[k]) * 0x100000001B3ULL;
        std::size_t at = static_cast<std::size_t>(mix(h, 0)) & (size - 1);
        for (;; at = (at + 1) & (size - 1)) {
            if (table[at] == 0) {
                table[at] = static_cast<std::uint32_t>(i + 1);
                like[i] = static_cast<std::uint32_t>(i);
                break;
            }
            const std::uint32_t other = table[at] - 1;
            if (same_pattern(pattern_of(set->rules[other]), p)) {
                like[i] = other;
                break;
            }
        }
    }
}

// work_out: bits = for every rule of set, whether its pattern on this side (source when from) matches text whole.
void work_out(const text_tables *t, const rule_set *set, bool from, const char *text, pattern_match *match,
              verdict_cache_counts *counts, std::uint64_t *bits) {
    const std::uint32_t *like = from ? t->from_like : t->to_like;
    const char *firsts = from ? t->from_first : t->to_first;
    const char first = text[0];
    std::memset(bits, 0, t->stride * sizeof(std::uint64_t));
    for (std::size_t i = 0; i < t->rule_count; ++i) {
        if (firsts[i] != '\0' && firsts[i] != first) continue;  // no match, without a look at the pattern
        const std::size_t alike = like[i];  // at most i: its bit is set already
        bool matches;
        if (alike != i) {
            matches = (bits[alike / 64] >> (alike % 64)) & 1;
        } else {
            const filter_rule &rule = set->rules[i];
            const char *literal = from ? rule.from_literal : rule.to_literal;
            const compiled_pattern *pattern = from ? rule.from_pattern : rule.to_pattern;
            if (literal[0] != '\0') {
                matches = std::strcmp(literal, text) == 0;
            } else if (!pattern_may_begin(pattern, first)) {
                matches = false;  // a whole match of a text takes its first character first
            } else {
                ++counts->pattern_tests;
                matches = whole_match(text, pattern, match) != 0;
            }
        }
        if (matches) bits[i / 64] |= std::uint64_t(1) << (i % 64);
    }
}

// add_set: the number of the set equal to bits on side, put in the pool when it is new; the side has room for one more.
std::uint32_t add_set(text_side *side, const std::uint64_t *bits, std::size_t stride) {
    const std::uint64_t h = bits_hash(bits, stride);
    const std::uint32_t tag = tag_of(h);
    number_index *x = &side->sets_by_bits;
    for (std::size_t at = static_cast<std::size_t>(h) & (x->size - 1); x->at[at] != 0; at = (at + 1) & (x->size - 1)) {
        if ((x->at[at] & ~NUMBER_MASK) != tag) continue;
        const std::uint32_t n = (x->at[at] & NUMBER_MASK) - 1;
        if (std::memcmp(side->pool + n * stride, bits, stride * sizeof(std::uint64_t)) == 0) return n;
    }
    if (index_full(x, side->set_count) &&
        !index_grow(x, side->set_count, [side, stride](std::size_t n) { return bits_hash(side->pool + n * stride, stride); }))
        new_epoch(side);  // the first index's room is enough for one text and one set
    const std::size_t n = side->set_count++;
    std::memcpy(side->pool + n * stride, bits, stride * sizeof(std::uint64_t));
    x->at[index_free_at(x, h)] = tag | static_cast<std::uint32_t>(n + 1);
    return static_cast<std::uint32_t>(n);
}

// text_bits: the bits of text (its key key) on a side (source when from), worked out and held when the side does not hold them yet.
const std::uint64_t *text_bits(text_tables *t, const rule_set *set, bool from, const char *text, const text_key &key,
                               pattern_match *match, verdict_cache_counts *counts) {
    text_side *side = from ? &t->from_side : &t->to_side;
    const std::uint64_t h = mix(key.lo, key.hi);
    const std::uint32_t tag = tag_of(h);
    number_index *x = &side->texts_by_key;
    for (std::size_t at = static_cast<std::size_t>(h) & (x->size - 1); x->at[at] != 0; at = (at + 1) & (x->size - 1)) {
        if ((x->at[at] & ~NUMBER_MASK) != tag) continue;
        const std::size_t n = (x->at[at] & NUMBER_MASK) - 1;
        if (side->keys[n].lo == key.lo && side->keys[n].hi == key.hi) return side->pool + std::size_t(side->set_of[n]) * t->stride;
    }
    ++counts->text_misses;
    work_out(t, set, from, text, match, counts, t->scratch);
    // Out of room for the text or a new set: start over with this text alone.
    if (side->text_count == VERDICT_TEXT_SLOTS || side->set_count == side->set_room) new_epoch(side);
    std::uint32_t number = add_set(side, t->scratch, t->stride);
    if (index_full(x, side->text_count) &&
        !index_grow(x, side->text_count, [side](std::size_t n) { return mix(side->keys[n].lo, side->keys[n].hi); })) {
        new_epoch(side);  // the first index's room is enough for one text and one set
        number = add_set(side, t->scratch, t->stride);
    }
    const std::size_t n = side->text_count++;
    side->keys[n] = key;
    side->set_of[n] = number;
    x->at[index_free_at(x, h)] = tag | static_cast<std::uint32_t>(n + 1);
    return side->pool + std::size_t(number) * t->stride;
}

}  // namespace

bool text_tables_lay_out(text_tables *t, const rule_set *set) {
    std::memset(t, 0, sizeof *t);
    const std::size_t count = set->count;
    if (count > VERDICT_MEMO_MAX_RULES) return false;
    const std::size_t room = count > 0 ? count : 1;
    t->rule_count = count;
    t->stride = (room + 63) / 64;
    t->scratch = static_cast<std::uint64_t *>(std::malloc(t->stride * sizeof(std::uint64_t)));
    t->from_like = static_cast<std::uint32_t *>(std::malloc(room * sizeof(std::uint32_t)));
    t->to_like = static_cast<std::uint32_t *>(std::malloc(room * sizeof(std::uint32_t)));
    t->from_first = static_cast<char *>(std::malloc(room));
    t->to_first = static_cast<char *>(std::malloc(room));
    std::uint32_t *like_table = static_cast<std::uint32_t *>(std::malloc(4 * room * sizeof(std::uint32_t)));
    const bool sides = side_make(&t->from_side, t->stride) && side_make(&t->to_side, t->stride);
    if (!sides || !t->scratch || !t->from_like || !t->to_like || !t->from_first || !t->to_first || !like_table) {
        std::free(like_table);
        text_tables_free(t);
        return false;
    }
    number_alike(set, t->from_like, like_table, [](const filter_rule &r) { return r.from_pattern; });
    number_alike(set, t->to_like, like_table, [](const filter_rule &r) { return r.to_pattern; });
    std::free(like_table);
    for (std::size_t i = 0; i < count; ++i) {
        t->from_first[i] = open_first(set->rules[i].from_pattern);
        t->to_first[i] = open_first(set->rules[i].to_pattern);
    }
    return true;
}

void text_tables_free(text_tables *t) {
    side_free(&t->from_side);
    side_free(&t->to_side);
    std::free(t->scratch);
    std::free(t->from_like);
    std::free(t->to_like);
    std::free(t->from_first);
    std::free(t->to_first);
    std::memset(t, 0, sizeof *t);
}

long text_tables_resolve(text_tables *t, const rule_set *set, const char *from_text, const text_key &from_key,
                         const char *to_text, const text_key &to_key, pattern_match *match, verdict_cache_counts *counts) {
    if (t->rule_count == 0) return -1;
    const std::uint64_t *from = text_bits(t, set, true, from_text, from_key, match, counts);
    const std::uint64_t *to = text_bits(t, set, false, to_text, to_key, match, counts);
    for (std::size_t w = 0; w < t->stride; ++w) {
        const std::uint64_t both = from[w] & to[w];
        if (both != 0) return static_cast<long>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(both)));
    }
    return -1;
}

// Text tables: the per-text rule bits and the pair's resolution from them
// (text_tables.h).
#include "rules/text_tables.h"

#include <cstdlib>
#include <cstring>

#include "rules/rules.h"
#include "rules/verdict_cache.h"

namespace {

// new_epoch: the side forgets its texts: a stamp never used before (after 2^32 of them both sides start on clean tables).
void new_epoch(text_tables *t, text_side *side) {
    if (t->last_epoch == UINT32_MAX) {
        std::memset(t->from_side.table, 0, VERDICT_TEXT_ENTRIES * sizeof(text_entry));
        std::memset(t->to_side.table, 0, VERDICT_TEXT_ENTRIES * sizeof(text_entry));
        t->last_epoch = 0;
        t->from_side.epoch = ++t->last_epoch;
        t->to_side.epoch = ++t->last_epoch;
        t->from_side.used = t->to_side.used = 0;
        return;
    }
    side->epoch = ++t->last_epoch;
    side->used = 0;
}

// lay_out_side: slot size and count of a side for stride words per text.
void lay_out_side(text_tables *t, text_side *side, std::size_t stride) {
    side->stride = stride;
    side->slots = side->words / stride;
    if (side->slots > VERDICT_TEXT_SLOTS) side->slots = VERDICT_TEXT_SLOTS;
    new_epoch(t, side);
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

// text_bits: the bits of key on a side; a missing key gets a slot (a new epoch first when none is left) and *fresh tells it.
std::uint64_t *text_bits(text_tables *t, text_side *side, const text_key &key, bool *fresh, verdict_cache_counts *counts) {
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
    ++counts->text_misses;
    *fresh = true;
    if (side->used == side->slots) {
        // Out of room: start over with this key alone.
        new_epoch(t, side);
        at = static_cast<std::size_t>(mix(key.lo, key.hi)) & mask;
    }
    text_entry &entry = side->table[at];
    entry.key = key;
    entry.stamp = side->epoch;
    entry.slot = static_cast<std::uint32_t>(side->used++);
    return side->area + static_cast<std::size_t>(entry.slot) * side->stride;
}

// test_rule: whole_match of text against a pattern, counted; first is open_first(pattern).
bool test_rule(const char *text, const compiled_pattern *pattern, char first, pattern_match *match, verdict_cache_counts *counts) {
    if (first != '\0' && text[0] != first) return false;
    ++counts->pattern_tests;
    return whole_match(text, pattern, match) != 0;
}

}  // namespace

bool text_tables_lay_out(text_tables *t, const rule_set *set) {
    std::memset(t, 0, sizeof *t);
    const std::size_t count = set->count;
    if (count > VERDICT_MEMO_MAX_RULES) return false;
    const std::size_t room = count > 0 ? count : 1;
    // The tables are taken zeroed: their pages come from the system as texts reach them.
    t->from_side.table = static_cast<text_entry *>(std::calloc(VERDICT_TEXT_ENTRIES, sizeof(text_entry)));
    t->to_side.table = static_cast<text_entry *>(std::calloc(VERDICT_TEXT_ENTRIES, sizeof(text_entry)));
    t->from_side.area = static_cast<std::uint64_t *>(std::calloc(VERDICT_FROM_WORDS, sizeof(std::uint64_t)));
    t->to_side.area = static_cast<std::uint64_t *>(std::calloc(VERDICT_TO_WORDS, sizeof(std::uint64_t)));
    t->from_like = static_cast<std::uint32_t *>(std::malloc(room * sizeof(std::uint32_t)));
    t->to_like = static_cast<std::uint32_t *>(std::malloc(room * sizeof(std::uint32_t)));
    t->from_first = static_cast<char *>(std::malloc(room));
    t->to_first = static_cast<char *>(std::malloc(room));
    std::uint32_t *like_table = static_cast<std::uint32_t *>(std::malloc(4 * room * sizeof(std::uint32_t)));
    if (!t->from_side.table || !t->to_side.table || !t->from_side.area || !t->to_side.area || !t->from_like ||
        !t->to_like || !t->from_first || !t->to_first || !like_table) {
        std::free(like_table);
        text_tables_free(t);
        return false;
    }
    t->from_side.words = VERDICT_FROM_WORDS;
    t->to_side.words = VERDICT_TO_WORDS;
    t->rule_count = count;
    t->rule_words = (count + 63) / 64;
    number_alike(set, t->from_like, like_table, [](const filter_rule &r) { return r.from_pattern; });
    number_alike(set, t->to_like, like_table, [](const filter_rule &r) { return r.to_pattern; });
    std::free(like_table);
    for (std::size_t i = 0; i < count; ++i) {
        t->from_first[i] = open_first(set->rules[i].from_pattern);
        t->to_first[i] = open_first(set->rules[i].to_pattern);
    }
    const std::size_t stride = t->rule_words > 0 ? t->rule_words : 1;
    lay_out_side(t, &t->from_side, stride);
    lay_out_side(t, &t->to_side, 2 * stride);
    return true;
}

void text_tables_free(text_tables *t) {
    std::free(t->from_side.table);
    std::free(t->to_side.table);
    std::free(t->from_side.area);
    std::free(t->to_side.area);
    std::free(t->from_like);
    std::free(t->to_like);
    std::free(t->from_first);
    std::free(t->to_first);
    std::memset(t, 0, sizeof *t);
}

long text_tables_resolve(text_tables *t, const rule_set *set, const char *from_text, const text_key &from_key,
                         const char *to_text, const text_key &to_key, pattern_match *match, verdict_cache_counts *counts) {
    const std::size_t rule_words = t->rule_words;
    if (rule_words == 0) return -1;
    // The source text's bits for every rule, then, word by word in rule
    // order, each candidate rule's to_pattern, worked out the first time the
    // walk would test it.
    bool fresh = false;
    std::uint64_t *from = text_bits(t, &t->from_side, from_key, &fresh, counts);
    if (fresh) {
        std::memset(from, 0, rule_words * sizeof(std::uint64_t));
        const char first = from_text[0];
        for (std::size_t i = 0; i < t->rule_count; ++i) {
            if (t->from_first[i] != '\0' && t->from_first[i] != first) continue;  // no match, without a look at the pattern
            const std::size_t like = t->from_like[i];  // at most i: its bit is set already
            const bool matches = like != i ? (from[like / 64] >> (like % 64)) & 1
                                           : test_rule(from_text, set->rules[i].from_pattern, t->from_first[i], match, counts);
            if (matches) from[i / 64] |= std::uint64_t(1) << (i % 64);
        }
    }
    std::uint64_t *to_known = text_bits(t, &t->to_side, to_key, &fresh, counts);
    std::uint64_t *to_match = to_known + rule_words;
    if (fresh) std::memset(to_known, 0, 2 * rule_words * sizeof(std::uint64_t));
    for (std::size_t w = 0; w < rule_words; ++w) {
        // Rules of this word worth a look: their from_pattern matched, and
        // their to_pattern is known to match or not tested yet.
        std::uint64_t open = from[w] & (to_match[w] | ~to_known[w]);
        while (open != 0) {
            const int b = __builtin_ctzll(open);
            const std::uint64_t bit = std::uint64_t(1) << b;
            const std::size_t i = w * 64 + static_cast<std::size_t>(b);
            if (!(to_known[w] & bit)) {
                // Worked out for the first rule of this pattern, and noted for both.
                const std::size_t like = t->to_like[i];
                const std::size_t lw = like / 64;
                const std::uint64_t lbit = std::uint64_t(1) << (like % 64);
                if (!(to_known[lw] & lbit)) {
                    to_known[lw] |= lbit;
                    if (test_rule(to_text, set->rules[i].to_pattern, t->to_first[like], match, counts)) to_match[lw] |= lbit;
                }
                to_known[w] |= bit;
                if (to_match[lw] & lbit) to_match[w] |= bit;
            }
            if (to_match[w] & bit) return static_cast<long>(i);
            open &= open - 1;
        }
    }
    return -1;
}

// Literal index: the sorted literals and the groups of the other rules, and
// the walk that merges them in rule order (literal_index.h).
#include "rules/literal_index.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "rules/rules.h"
#include "rules/verdict_cache.h"

namespace {

bool literal_less(const literal_entry &a, const literal_entry &b) {
    if (a.lo != b.lo) return a.lo < b.lo;
    if (a.hi != b.hi) return a.hi < b.hi;
    return a.number < b.number;
}

// literal_key: the key of rule's literal FROM; false when it has none.
bool literal_key(const filter_rule &rule, text_key *key) {
    return rule.from_literal[0] != '\0' && text_key_of(rule.from_literal, key);
}

}  // namespace

bool literal_index_wanted(const rule_set *set) {
    if (set->count > VERDICT_MEMO_MAX_RULES) return true;
    if (set->count < VERDICT_INDEX_MIN_RULES) return false;
    std::size_t literals = 0;
    for (std::size_t i = 0; i < set->count; ++i) literals += set->rules[i].from_literal[0] != '\0';
    return 2 * literals >= set->count;
}

bool literal_index_build(literal_index *x, const rule_set *set) {
    std::memset(x, 0, sizeof *x);
    const std::size_t count = set->count > 0 ? set->count : 1;
    x->literals = static_cast<literal_entry *>(std::malloc(count * sizeof *x->literals));
    x->open = static_cast<std::uint32_t *>(std::malloc(count * sizeof *x->open));
    if (x->literals == nullptr || x->open == nullptr) {
        literal_index_free(x);
        return false;
    }
    // Counted first, then placed group by group, each group in rule order.
    for (std::size_t i = 0; i < set->count; ++i) {
        const filter_rule &rule = set->rules[i];
        text_key key = {0, 0};
        if (literal_key(rule, &key))
            x->literals[x->literal_count++] = literal_entry{key.lo, key.hi, static_cast<std::uint32_t>(i)};
        else
            ++x->group_start[static_cast<unsigned char>(open_first(rule.from_pattern)) + 1];
    }
    for (int c = 0; c < 256; ++c) x->group_start[c + 1] += x->group_start[c];
    std::size_t fill[256];
    std::memcpy(fill, x->group_start, sizeof fill);
    for (std::size_t k = 0; k < set->count; ++k) {
        const filter_rule &rule = set->rules[k];
        text_key key = {0, 0};
        if (literal_key(rule, &key)) continue;
        x->open[fill[static_cast<unsigned char>(open_first(rule.from_pattern))]++] = static_cast<std::uint32_t>(k);
    }
    std::sort(x->literals, x->literals + x->literal_count, literal_less);
    return true;
}

void literal_index_free(literal_index *x) {
    std::free(x->literals);
    std::free(x->open);
    std::memset(x, 0, sizeof *x);
}

long literal_index_walk(const literal_index *x, const rule_set *set, const char *from_text, const char *to_text,
                        pattern_match *match) {
    text_key key = {0, 0};
    text_key_of(from_text, &key);
    // The rules whose literal FROM is this text, in order of number.
    const literal_entry probe = {key.lo, key.hi, 0};
    std::size_t a = static_cast<std::size_t>(
        std::lower_bound(x->literals, x->literals + x->literal_count, probe, literal_less) - x->literals);
    // Three streams in rule order, merged: the literals of this text, the
    // group of its first character, and group 0.
    const unsigned char first = static_cast<unsigned char>(from_text[0]);
    std::size_t g = x->group_start[first], g_end = x->group_start[first + 1];
    std::size_t z = x->group_start[0], z_end = x->group_start[1];
    if (first == 0) g = g_end;  // the empty text: group 0 alone
    for (;;) {
        const bool literal_left = a < x->literal_count && x->literals[a].lo == key.lo && x->literals[a].hi == key.hi;
        const std::uint32_t literal_number = literal_left ? x->literals[a].number : UINT32_MAX;
        const std::uint32_t group_number = g < g_end ? x->open[g] : UINT32_MAX;
        const std::uint32_t any_number = z < z_end ? x->open[z] : UINT32_MAX;
        std::uint32_t number;
        if (literal_number < group_number && literal_number < any_number) {
            number = literal_number;  // its FROM is this text: it matches whole
            ++a;
        } else if (group_number < any_number) {
            number = group_number;
            ++g;
            if (!whole_match(from_text, set->rules[number].from_pattern, match)) continue;
        } else if (any_number != UINT32_MAX) {
            number = any_number;
            ++z;
            if (!whole_match(from_text, set->rules[number].from_pattern, match)) continue;
        } else {
            return -1;
        }
        const filter_rule &rule = set->rules[number];
        const bool to_matches = rule.to_literal[0] != '\0' ? std::strcmp(to_text, rule.to_literal) == 0
                                                            : whole_match(to_text, rule.to_pattern, match) != 0;
        if (to_matches) return static_cast<long>(number);
    }
}

// Learned answers: two open-addressed tables, pairs and sources (see learned.h).
#include "rules/learned.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t FIRST_SIZE = 1024;  // entries of a table when its first answer comes

// Characters with a meaning in pattern syntax outside a bracket expression.
constexpr char pattern_specials[] = "^$.[()|?+*\\";


constexpr std::size_t KEY_BYTES = 2 * LEARNED_TEXT_BYTES;

// key_of: the two texts, NUL-padded to LEARNED_TEXT_BYTES each (texts are at most 9 characters).
void key_of(const char *from_text, const char *to_text, unsigned char key[KEY_BYTES]) {
    std::memset(key, 0, KEY_BYTES);
    std::memcpy(key, from_text, strnlen(from_text, LEARNED_TEXT_BYTES - 1));
    std::memcpy(key + LEARNED_TEXT_BYTES, to_text, strnlen(to_text, LEARNED_TEXT_BYTES - 1));
}

// hash: a well-spread hash of the key's bytes.
std::size_t hash(const unsigned char key[KEY_BYTES]) {
    std::uint64_t w[3] = {0, 0, 0};
    std::memcpy(w, key, KEY_BYTES);
    std::uint64_t h = w[0] ^ (w[1] * 0x9E3779B97F4A7C15ULL) ^ (w[2] * 0xC2B2AE3D27D4EB4FULL);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

// slot_of: the entry holding key, or the empty one where it would go.
learned_entry *slot_of(learned_entry *in, std::size_t entries, const unsigned char key[KEY_BYTES]) {
    for (std::size_t at = hash(key) & (entries - 1);; at = (at + 1) & (entries - 1)) {
        learned_entry *e = in + at;
        if (e->action < 0 || std::memcmp(e->key, key, KEY_BYTES) == 0) return e;
    }
}

// grow: the table twice the size (FIRST_SIZE at first) with every answer moved over; false without memory.
bool grow(learned_table *t) {
    const std::size_t bigger = t->size == 0 ? FIRST_SIZE : 2 * t->size;
    learned_entry *fresh = static_cast<learned_entry *>(std::malloc(bigger * sizeof(learned_entry)));
    if (fresh == nullptr) return false;
    for (std::size_t i = 0; i < bigger; ++i) fresh[i].action = -1;
    for (std::size_t i = 0; i < t->size; ++i)
        if (t->entries[i].action >= 0) *slot_of(fresh, bigger, t->entries[i].key) = t->entries[i];
    std::free(t->entries);
    t->entries = fresh;
    t->size = bigger;
    return true;
}

// find: the entry of t for the texts, or null when t holds none.
const learned_entry *find(const learned_table *t, const char *from_text, const char *to_text) {
    if (t->used == 0) return nullptr;
    unsigned char key[KEY_BYTES];
    key_of(from_text, to_text, key);
    const learned_entry *e = slot_of(t->entries, t->size, key);
    return e->action >= 0 ? e : nullptr;
}

// put: records action for the texts in t with the next number of a; false without memory.
bool put(learned_answers *a, learned_table *t, const char *from_text, const char *to_text, short action) {
    if (2 * (t->used + 1) > t->size && !grow(t)) return false;
    unsigned char key[KEY_BYTES];
    key_of(from_text, to_text, key);
    learned_entry *e = slot_of(t->entries, t->size, key);
    if (e->action < 0) ++t->used;
    std::memcpy(e->key, key, KEY_BYTES);
    e->action = action;
    e->seq = ++a->last_seq;
    return true;
}

// later_first: qsort order of learned_item, the highest number first.
int later_first(const void *a, const void *b) {
    const unsigned long long x = static_cast<const learned_item *>(a)->seq;
    const unsigned long long y = static_cast<const learned_item *>(b)->seq;
    return x > y ? -1 : x < y ? 1 : 0;
}

// list_into: appends every answer of t, of kind, to items at *count.
void list_into(const learned_table *t, int kind, learned_item *items, std::size_t *count) {
    for (std::size_t i = 0; i < t->size; ++i) {
        const learned_entry &e = t->entries[i];
        if (e.action < 0) continue;
        learned_item *item = items + (*count)++;
        std::memset(item->from_text, 0, sizeof item->from_text);
        std::memset(item->to_text, 0, sizeof item->to_text);
        std::memcpy(item->from_text, e.key, LEARNED_TEXT_BYTES - 1);
        std::memcpy(item->to_text, e.key + LEARNED_TEXT_BYTES, LEARNED_TEXT_BYTES - 1);
        item->kind = kind;
        item->action = e.action;
        item->seq = e.seq;
    }
}

}  // namespace

void learned_init(learned_answers *a) {
    a->pairs = learned_table{nullptr, 0, 0};
    a->sources = learned_table{nullptr, 0, 0};
    a->last_seq = 0;
    a->rest = learned_item{{0}, {0}, LEARNED_REST, -1, 0};
}

short learned_find(const learned_answers *a, const char *from_text, const char *to_text, int *kind) {
    const learned_entry *pair = find(&a->pairs, from_text, to_text);
    const learned_entry *source = find(&a->sources, from_text, "");
    const bool by_source = source != nullptr && (pair == nullptr || source->seq > pair->seq);
    if (kind != nullptr) *kind = by_source ? LEARNED_SOURCE : LEARNED_PAIR;
    if (by_source) return source->action;
    return pair != nullptr ? pair->action : -1;
}

bool learned_put(learned_answers *a, const char *from_text, const char *to_text, short action) {
    return put(a, &a->pairs, from_text, to_text, action);
}

bool learned_put_source(learned_answers *a, const char *from_text, short action) {
    return put(a, &a->sources, from_text, "", action);
}

void learned_set_rest(learned_answers *a, short action, const char *from_text, const char *to_text) {
    learned_item &rest = a->rest;
    std::memset(&rest, 0, sizeof rest);
    std::memcpy(rest.from_text, from_text, strnlen(from_text, 15));
    std::memcpy(rest.to_text, to_text, strnlen(to_text, 15));
    rest.kind = LEARNED_REST;
    rest.action = action;
    rest.seq = ++a->last_seq;
}

short learned_rest(const learned_answers *a, learned_item *item) {
    if (item != nullptr) *item = a->rest;
    return a->rest.action;
}

unsigned long learned_entries(const learned_answers *a) { return static_cast<unsigned long>(a->pairs.used + a->sources.used); }

learned_item *learned_all(const learned_answers *a, std::size_t *count) {
    *count = 0;
    const std::size_t total = a->pairs.used + a->sources.used;
    if (total == 0) return nullptr;
    learned_item *items = static_cast<learned_item *>(std::malloc(total * sizeof(learned_item)));
    if (items == nullptr) return nullptr;
    list_into(&a->pairs, LEARNED_PAIR, items, count);
    list_into(&a->sources, LEARNED_SOURCE, items, count);
    std::qsort(items, *count, sizeof(learned_item), later_first);
    return items;
}

void learned_clear(learned_answers *a) {
    std::free(a->pairs.entries);
    std::free(a->sources.entries);
    learned_init(a);
}

void escape_specials(const char *text, char *out) {
    char *end = out + ESCAPED_TEXT_SIZE - 1;
    for (; *text != '\0' && out + 2 <= end; ++text) {
        if (std::strchr(pattern_specials, *text) != nullptr) *out++ = '\\';
        *out++ = *text;
    }
    *out = '\0';
}

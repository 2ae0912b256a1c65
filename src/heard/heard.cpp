// Heard list: the station table, its sort orders and the list's two forms.
#include "heard/heard.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "rules/rules.h"
#include "timefmt/timefmt.h"

namespace {

constexpr std::int64_t HOUR_US = 3600 * TIMEFMT_US;
constexpr std::int64_t DAY_US = 24 * HOUR_US;
constexpr std::size_t BUCKET_SLOTS = HEARD_CHART_BUCKETS_MOST;  // the chart's table; at most half of it used

// text_hash: FNV-1a of a callsign text.
std::uint32_t text_hash(const char *text) {
    std::uint32_t h = 2166136261u;
    for (; *text; ++text) h = (h ^ static_cast<unsigned char>(*text)) * 16777619u;
    return h;
}

// pair_hash: a mix of the 64-bit pair key.
std::size_t pair_hash(std::uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<std::size_t>(key);
}

// grow_slots: a slot array of twice the size with every index placed again by the hash of its text.
template <typename Text>
bool grow_slots(std::uint32_t **slots, std::size_t *mask, const Text &texts, std::size_t count) {
    const std::size_t size = (*mask + 1) * 2;
    std::uint32_t *fresh = static_cast<std::uint32_t *>(std::calloc(size, sizeof(std::uint32_t)));
    if (fresh == nullptr) return false;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t at = text_hash(texts(i)) & (size - 1);
        while (fresh[at] != 0) at = (at + 1) & (size - 1);
        fresh[at] = static_cast<std::uint32_t>(i + 1);
    }
    std::free(*slots);
    *slots = fresh;
    *mask = size - 1;
    return true;
}

// station_of: the index of the station with text call, made when it is new; -1 when out of memory.
long station_of(heard_table *t, const char *call) {
    std::size_t at = text_hash(call) & t->slot_mask;
    for (; t->slots[at] != 0; at = (at + 1) & t->slot_mask) {
        const std::uint32_t i = t->slots[at] - 1;
        if (std::strcmp(t->stations[i].call, call) == 0) return static_cast<long>(i);
    }
    if (t->count == t->room) {
        const std::size_t room = t->room + t->room / 2;  // the rows are most of a station's bytes: half again, not twice
        void *more = std::realloc(t->stations, room * sizeof(heard_station));
        if (more == nullptr) return -1;
        t->stations = static_cast<heard_station *>(more);
        t->room = room;
    }
    heard_station *s = &t->stations[t->count];
    *s = heard_station{};
    s->last_dest = HEARD_NO_DEST;
    std::memcpy(s->call, call, CALLSIGN_TEXT_SIZE);
    t->slots[at] = static_cast<std::uint32_t>(++t->count);
    if (t->count * 2 > t->slot_mask + 1) {
        const heard_station *stations = t->stations;
        if (!grow_slots(&t->slots, &t->slot_mask, [stations](std::size_t i) { return stations[i].call; }, t->count))
            return -1;
    }
    return static_cast<long>(t->count - 1);
}

// destination_of: the id of destination text call, made when it is new; -1 when out of memory.
long destination_of(heard_table *t, const char *call) {
    std::size_t at = text_hash(call) & t->dest_mask;
    for (; t->dest_slots[at] != 0; at = (at + 1) & t->dest_mask) {
        const std::uint32_t i = t->dest_slots[at] - 1;
        if (std::strcmp(t->dest_texts[i], call) == 0) return static_cast<long>(i);
    }
    if (t->dest_count == t->dest_room) {
        const std::size_t room = t->dest_room * 2;
        void *more = std::realloc(t->dest_texts, room * CALLSIGN_TEXT_SIZE);
        if (more == nullptr) return -1;
        t->dest_texts = static_cast<char (*)[CALLSIGN_TEXT_SIZE]>(more);
        t->dest_room = room;
    }
    std::memcpy(t->dest_texts[t->dest_count], call, CALLSIGN_TEXT_SIZE);
    t->dest_slots[at] = static_cast<std::uint32_t>(++t->dest_count);
    if (t->dest_count * 2 > t->dest_mask + 1) {
        char(*texts)[CALLSIGN_TEXT_SIZE] = t->dest_texts;
        if (!grow_slots(&t->dest_slots, &t->dest_mask, [texts](std::size_t i) { return texts[i]; }, t->dest_count))
            return -1;
    }
    return static_cast<long>(t->dest_count - 1);
}

// Pair keys: (station index + 1) << 16 | destination id in 4 bytes while every
// index + 1 and id fits 16 bits (most logs), then (index + 1) << 32 | id in 8.
constexpr std::uint32_t NARROW_MOST = 0xFFFF;

// insert_key: 1 when key is new in the table of *slots (now put there), 0 when it was there, -1 when out of memory.
template <typename Key>
int insert_key(Key **slots, std::size_t *mask, std::size_t *count, Key key) {
    Key *at_slots = *slots;
    std::size_t at = pair_hash(key) & *mask;
    for (; at_slots[at] != 0; at = (at + 1) & *mask)
        if (at_slots[at] == key) return 0;
    at_slots[at] = key;
    // Up to three slots in four taken: the keys are small, so a search stays within a line or two.
    if (++*count * 4 > (*mask + 1) * 3) {
        const std::size_t size = (*mask + 1) * 2;
        Key *fresh = static_cast<Key *>(std::calloc(size, sizeof(Key)));
        if (fresh == nullptr) return -1;
        for (std::size_t i = 0; i <= *mask; ++i) {
            if (at_slots[i] == 0) continue;
            std::size_t to = pair_hash(at_slots[i]) & (size - 1);
            while (fresh[to] != 0) to = (to + 1) & (size - 1);
            fresh[to] = at_slots[i];
        }
        std::free(at_slots);
        *slots = fresh;
        *mask = size - 1;
    }
    return 1;
}

// widen_pairs: the 4-byte pair keys made 8-byte ones, in a table of as many slots; false when out of memory.
bool widen_pairs(heard_table *t) {
    std::uint64_t *wide = static_cast<std::uint64_t *>(std::calloc(t->pair_mask + 1, sizeof(std::uint64_t)));
    if (wide == nullptr) return false;
    for (std::size_t i = 0; i <= t->pair_mask; ++i) {
        const std::uint32_t k = t->narrow_pairs[i];
        if (k == 0) continue;
        const std::uint64_t key = static_cast<std::uint64_t>(k >> 16) << 32 | (k & NARROW_MOST);
        std::size_t to = pair_hash(key) & t->pair_mask;
        while (wide[to] != 0) to = (to + 1) & t->pair_mask;
        wide[to] = key;
    }
    std::free(t->narrow_pairs);
    t->narrow_pairs = nullptr;
    t->pairs = wide;
    return true;
}

// note_pair: 1 when the pair of station i and destination d is new (now noted), 0 when it was known, -1 when out of memory.
int note_pair(heard_table *t, std::size_t i, std::size_t d) {
    if (t->narrow_pairs != nullptr) {
        if (i + 1 <= NARROW_MOST && d <= NARROW_MOST)
            return insert_key(&t->narrow_pairs, &t->pair_mask, &t->pair_count, static_cast<std::uint32_t>((i + 1) << 16 | d));
        if (!widen_pairs(t)) return -1;
    }
    return insert_key(&t->pairs, &t->pair_mask, &t->pair_count, static_cast<std::uint64_t>(i + 1) << 32 | d);
}

// pair_in: the station index and destination id of the pair in slot at; false when the slot is empty.
bool pair_in(const heard_table *t, std::size_t at, std::size_t *i, std::size_t *d) {
    if (t->narrow_pairs != nullptr) {
        const std::uint32_t k = t->narrow_pairs[at];
        *i = (k >> 16) - 1;
        *d = k & NARROW_MOST;
        return k != 0;
    }
    const std::uint64_t k = t->pairs[at];
    *i = static_cast<std::size_t>(k >> 32) - 1;
    *d = static_cast<std::size_t>(k & 0xFFFFFFFFu);
    return k != 0;
}

// field_key: the number of the 7-byte address field at f that its callsign text is made of (see heard_keys).
inline std::uint64_t field_key(const unsigned char *f) {
    return 1ULL << 63 | static_cast<std::uint64_t>(f[6] & 0x1E) << 48 | static_cast<std::uint64_t>(f[5]) << 40 |
           static_cast<std::uint64_t>(f[4]) << 32 | static_cast<std::uint64_t>(f[3]) << 24 | static_cast<std::uint64_t>(f[2]) << 16 |
           static_cast<std::uint64_t>(f[1]) << 8 | static_cast<std::uint64_t>(f[0]);
}

// keys_init: an empty key map; false when out of memory.
bool keys_init(heard_keys *k) {
    *k = heard_keys{};
    k->mask = 63;
    k->keys = static_cast<std::uint64_t *>(std::calloc(k->mask + 1, sizeof(std::uint64_t)));
    k->ids = static_cast<std::uint32_t *>(std::malloc((k->mask + 1) * sizeof(std::uint32_t)));
    return k->keys && k->ids;
}

void keys_free(heard_keys *k) {
    std::free(k->keys);
    std::free(k->ids);
    *k = heard_keys{};
}

// keys_find: the slot of key: where it is, or the empty slot where it goes.
inline std::size_t keys_find(const heard_keys *k, std::uint64_t key) {
    std::size_t at = pair_hash(key) & k->mask;
    while (k->keys[at] != 0 && k->keys[at] != key) at = (at + 1) & k->mask;
    return at;
}

// keys_add: puts key with id in its empty slot at; false when out of memory.
bool keys_add(heard_keys *k, std::size_t at, std::uint64_t key, std::uint32_t id) {
    k->keys[at] = key;
    k->ids[at] = id;
    if (++k->count * 4 <= (k->mask + 1) * 3) return true;  // up to three slots in four, as the pairs
    const std::size_t size = (k->mask + 1) * 2;
    std::uint64_t *keys = static_cast<std::uint64_t *>(std::calloc(size, sizeof(std::uint64_t)));
    std::uint32_t *ids = static_cast<std::uint32_t *>(std::malloc(size * sizeof(std::uint32_t)));
    if (keys == nullptr || ids == nullptr) {
        std::free(keys);
        std::free(ids);
        return false;
    }
    for (std::size_t i = 0; i <= k->mask; ++i) {
        if (k->keys[i] == 0) continue;
        std::size_t to = pair_hash(k->keys[i]) & (size - 1);
        while (keys[to] != 0) to = (to + 1) & (size - 1);
        keys[to] = k->keys[i];
        ids[to] = k->ids[i];
    }
    std::free(k->keys);
    std::free(k->ids);
    k->keys = keys;
    k->ids = ids;
    k->mask = size - 1;
    return true;
}

// bucket_slot: the chart slot of bucket key (its count 0 when it is new).
std::size_t bucket_slot(const heard_table *t, std::int64_t key) {
    std::size_t at = pair_hash(static_cast<std::uint64_t>(key)) & (BUCKET_SLOTS - 1);
    while (t->bucket_counts[at] != 0 && t->bucket_keys[at] != key) at = (at + 1) & (BUCKET_SLOTS - 1);
    return at;
}

// floor_div: a / b rounded towards minus infinity (b > 0).
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// rekey: the chart's buckets made width wide (a width of the sequence an hour, a day, twice as many days, at least the present one).
void rekey(heard_table *t, std::int64_t width) {
    if (width == t->bucket_us) return;
    const std::int64_t old_width = t->bucket_us;
    std::int64_t keys[BUCKET_SLOTS / 2 + 1];
    std::uint64_t counts[BUCKET_SLOTS / 2 + 1];
    std::size_t n = 0;
    for (std::size_t i = 0; i < BUCKET_SLOTS; ++i) {
        if (t->bucket_counts[i] == 0) continue;
        keys[n] = floor_div(t->bucket_keys[i] * old_width, width);
        counts[n++] = t->bucket_counts[i];
    }
    std::memset(t->bucket_counts, 0, sizeof t->bucket_counts);
    t->bucket_used = 0;
    t->bucket_us = width;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = bucket_slot(t, keys[i]);
        if (t->bucket_counts[at] == 0) {
            t->bucket_keys[at] = keys[i];
            ++t->bucket_used;
        }
        t->bucket_counts[at] += counts[i];
    }
}

// widen_buckets: the chart's buckets made wider (an hour, a day, then twice as many days) until they take half the slots at most.
// The width this comes to depends only on the times counted, not on their order: the least width at which they fall in half the slots at most.
void widen_buckets(heard_table *t) {
    while (t->bucket_used * 2 > BUCKET_SLOTS) rekey(t, t->bucket_us < DAY_US ? DAY_US : t->bucket_us * 2);
}

// note_time: counts a frame at us in the chart.
void note_time(heard_table *t, std::int64_t us) {
    const std::int64_t key = floor_div(us, t->bucket_us);
    const std::size_t last = t->last_bucket_slot;
    if (t->bucket_counts[last] != 0 && t->bucket_keys[last] == key) {
        ++t->bucket_counts[last];
        return;
    }
    const std::size_t at = bucket_slot(t, key);
    t->last_bucket_slot = at;
    if (t->bucket_counts[at] == 0) {
        t->bucket_keys[at] = key;
        ++t->bucket_used;
    }
    ++t->bucket_counts[at];
    if (t->bucket_used * 2 > BUCKET_SLOTS) widen_buckets(t);
}

// frames_in: the chart's count for the bucket of width width that starts at start (a multiple of the table's width).
std::uint64_t frames_in(const heard_table *t, std::int64_t start, std::int64_t width) {
    std::uint64_t n = 0;
    for (std::int64_t b = start; b < start + width; b += t->bucket_us) {
        const std::size_t at = bucket_slot(t, floor_div(b, t->bucket_us));
        n += t->bucket_counts[at];
    }
    return n;
}

// ports_text: the ports of bit set ports, separated by sep ("0,2").
void ports_text(std::uint16_t ports, char sep, char *out) {
    std::size_t n = 0;
    for (int p = 0; p < 16; ++p) {
        if (!(ports & (1u << p))) continue;
        if (n > 0) out[n++] = sep;
        if (p >= 10) out[n++] = '1';
        out[n++] = static_cast<char>('0' + p % 10);
    }
    out[n] = '\0';
}

// csv_field: text as a CSV field (quoted when it holds a comma, quote or line end).
void csv_field(std::FILE *out, const char *text) {
    if (std::strpbrk(text, ",\"\r\n") == nullptr) {
        std::fputs(text, out);
        return;
    }
    std::fputc('"', out);
    for (; *text; ++text) {
        if (*text == '"') std::fputc('"', out);
        std::fputc(*text, out);
    }
    std::fputc('"', out);
}

// heard_text: the first or last heard of station s: its time, "-" for a station without one in a timed list, else its frame number.
void heard_text(const heard_table *t, const heard_station &s, bool last, const char *format, char *out) {
    if (t->timed_frames > 0) {
        if (!s.timed)
            std::strcpy(out, "-");
        else
            timefmt_format(out, TIMEFMT_TEXT_MAX, format, last ? s.last_us : s.first_us);
    } else {
        std::snprintf(out, TIMEFMT_TEXT_MAX, "%llu", static_cast<unsigned long long>(last ? s.last_number : s.first_number));
    }
}

// digits_of: the decimal digits of n.
int digits_of(std::uint64_t n) {
    int d = 1;
    while (n >= 10) n /= 10, ++d;
    return d;
}

// write_span_and_chart: the time span and the chart of frames per hour or day.
void write_span_and_chart(const heard_table *t, const char *format, std::FILE *out) {
    char from[TIMEFMT_TEXT_MAX], to[TIMEFMT_TEXT_MAX];
    timefmt_format(from, sizeof from, format, t->first_us);
    timefmt_format(to, sizeof to, format, t->last_us);
    const std::int64_t span_s = (t->last_us - t->first_us) / TIMEFMT_US;
    std::fprintf(out, "\nTime span: %s to %s (%lldd %02lldh %02lldm %02llds)", from, to,
                 static_cast<long long>(span_s / 86400), static_cast<long long>(span_s / 3600 % 24),
                 static_cast<long long>(span_s / 60 % 60), static_cast<long long>(span_s % 60));
    if (t->timed_frames != t->frames)
        std::fprintf(out, "; %llu frame%s without a time", static_cast<unsigned long long>(t->frames - t->timed_frames),
                     t->frames - t->timed_frames == 1 ? "" : "s");
    std::fputs("\n", out);

    // Hours for a short span, else days, else as many days a row as keep the rows few.
    std::int64_t width = HOUR_US;
    if (t->bucket_us > HOUR_US || t->last_us - t->first_us >= HEARD_HOURLY_SPAN_HOURS * HOUR_US) {
        width = t->bucket_us > DAY_US ? t->bucket_us : DAY_US;
        while ((floor_div(t->last_us, width) - floor_div(t->first_us, width)) >= HEARD_CHART_ROWS_MOST) width *= 2;
    }
    const std::int64_t first = floor_div(t->first_us, width) * width;
    const std::int64_t last = floor_div(t->last_us, width) * width;
    std::uint64_t most = 0;
    for (std::int64_t b = first; b <= last; b += width) most = std::max(most, frames_in(t, b, width));
    const int days = static_cast<int>(width / DAY_US);
    if (width == HOUR_US)
        std::fputs("\nFrames per hour (UTC):\n", out);
    else if (days == 1)
        std::fputs("\nFrames per day (UTC):\n", out);
    else
        std::fprintf(out, "\nFrames per %d days (UTC):\n", days);
    const int count_width = digits_of(most);
    char bar[HEARD_CHART_BAR + 1];
    for (std::int64_t b = first; b <= last; b += width) {
        const std::uint64_t n = frames_in(t, b, width);
        // Any frame at all shows as one mark at least.
        const int marks = n == 0 ? 0 : static_cast<int>((n * HEARD_CHART_BAR + most - 1) / most);
        std::memset(bar, '#', static_cast<std::size_t>(marks));
        bar[marks] = '\0';
        char label[TIMEFMT_TEXT_MAX];
        timefmt_format(label, sizeof label, width == HOUR_US ? "%Y-%m-%d %H:00" : "%Y-%m-%d", b);
        std::fprintf(out, "%s  %*llu%s%s\n", label, count_width, static_cast<unsigned long long>(n), marks ? " " : "", bar);
    }
}

}  // namespace

int heard_sort_named(const char *name) {
    if (std::strcmp(name, "last") == 0) return HEARD_BY_LAST;
    if (std::strcmp(name, "callsign") == 0) return HEARD_BY_CALLSIGN;
    if (std::strcmp(name, "frames") == 0) return HEARD_BY_FRAMES;
    if (std::strcmp(name, "port") == 0) return HEARD_BY_PORT;
    return -1;
}

int heard_init(heard_table *t) {
    *t = heard_table{};
    t->room = 64;
    t->stations = static_cast<heard_station *>(std::malloc(t->room * sizeof(heard_station)));
    t->slot_mask = 127;
    t->slots = static_cast<std::uint32_t *>(std::calloc(t->slot_mask + 1, sizeof(std::uint32_t)));
    t->dest_room = 64;
    t->dest_texts = static_cast<char (*)[CALLSIGN_TEXT_SIZE]>(std::malloc(t->dest_room * CALLSIGN_TEXT_SIZE));
    t->dest_mask = 127;
    t->dest_slots = static_cast<std::uint32_t *>(std::calloc(t->dest_mask + 1, sizeof(std::uint32_t)));
    t->pair_mask = 255;
    t->narrow_pairs = static_cast<std::uint32_t *>(std::calloc(t->pair_mask + 1, sizeof(std::uint32_t)));
    t->bucket_us = HOUR_US;
    // Both are made, whatever the first gives, so that heard_free has both to give back.
    const bool source_keys = keys_init(&t->source_keys);
    const bool dest_keys = keys_init(&t->dest_keys);
    const bool keys = source_keys && dest_keys;
    return t->stations && t->slots && t->dest_texts && t->dest_slots && t->narrow_pairs && keys;
}

void heard_free(heard_table *t) {
    std::free(t->stations);
    std::free(t->slots);
    std::free(t->dest_texts);
    std::free(t->dest_slots);
    std::free(t->pairs);
    std::free(t->narrow_pairs);
    keys_free(&t->source_keys);
    keys_free(&t->dest_keys);
    *t = heard_table{};
}

void heard_via(const unsigned char *frame, int length, unsigned char *out) {
    std::memset(out, 0, 7);
    if (length < 14 || (frame[13] & 0x01)) return;  // no digipeater fields
    int last = -1;  // the last field with the has-been-repeated bit
    for (int at = 14; at < 14 + 7 * 8 && at < length; at += 7) {
        // A field cut short by the frame's end reads as zeros past it.
        const unsigned char ssid = at + 6 < length ? frame[at + 6] : 0;
        if (ssid & 0x80) last = at;
        if (ssid & 0x01) break;
    }
    if (last >= 0) std::memcpy(out, frame + last, static_cast<std::size_t>(std::min(7, length - last)));
}

int heard_merge(heard_table *t, const heard_table *part, std::uint64_t frames_before) {
    std::uint32_t *index = static_cast<std::uint32_t *>(std::malloc((part->count + 1) * sizeof(std::uint32_t)));
    if (index == nullptr) return 0;
    for (std::size_t i = 0; i < part->count; ++i) {
        const heard_station &p = part->stations[i];
        const long g = station_of(t, p.call);
        if (g < 0) {
            std::free(index);
            return 0;
        }
        index[i] = static_cast<std::uint32_t>(g);
        heard_station *s = &t->stations[g];
        if (s->frames == 0) s->first_number = p.first_number + frames_before;
        s->frames += p.frames;
        s->last_number = p.last_number + frames_before;
        s->kept += p.kept;
        s->ask += p.ask;
        s->ports = static_cast<std::uint16_t>(s->ports | p.ports);
        // The part is later in the log: its frame heard last is the station's, but
        // where times decide, the latest time (the later frame on a tie) does.
        if (!p.timed) {
            if (!s->timed) std::memcpy(s->via_field, p.via_field, sizeof s->via_field);
        } else if (!s->timed) {
            s->timed = true;
            s->first_us = p.first_us;
            s->last_us = p.last_us;
            std::memcpy(s->via_field, p.via_field, sizeof s->via_field);
        } else {
            s->first_us = std::min(s->first_us, p.first_us);
            if (p.last_us >= s->last_us) {
                s->last_us = p.last_us;
                std::memcpy(s->via_field, p.via_field, sizeof s->via_field);
            }
        }
    }
    if (part->timed_frames > 0) {
        if (t->timed_frames == 0) {
            t->first_us = part->first_us;
            t->last_us = part->last_us;
        } else {
            t->first_us = std::min(t->first_us, part->first_us);
            t->last_us = std::max(t->last_us, part->last_us);
        }
        t->timed_frames += part->timed_frames;
        // The chart: the part's buckets added at the wider of the two widths, then widened as counting them one by one would.
        rekey(t, std::max(t->bucket_us, part->bucket_us));
        for (std::size_t i = 0; i < BUCKET_SLOTS; ++i) {
            if (part->bucket_counts[i] == 0) continue;
            const std::int64_t key = floor_div(part->bucket_keys[i] * part->bucket_us, t->bucket_us);
            const std::size_t at = bucket_slot(t, key);
            if (t->bucket_counts[at] == 0) {
                t->bucket_keys[at] = key;
                ++t->bucket_used;
            }
            t->bucket_counts[at] += part->bucket_counts[i];
            if (t->bucket_used * 2 > BUCKET_SLOTS) widen_buckets(t);
        }
    }
    for (std::size_t at = 0; at <= part->pair_mask; ++at) {
        std::size_t pi, pd;
        if (!pair_in(part, at, &pi, &pd)) continue;
        const long d = destination_of(t, part->dest_texts[pd]);
        if (d < 0) {
            std::free(index);
            return 0;
        }
        const std::uint32_t g = index[pi];
        const int fresh = note_pair(t, g, static_cast<std::size_t>(d));
        if (fresh < 0) {
            std::free(index);
            return 0;
        }
        t->stations[g].destinations += static_cast<std::uint32_t>(fresh);
    }
    t->frames += part->frames;
    t->filtered = t->filtered || part->filtered;
    std::free(index);
    return 1;
}

void heard_finish(heard_table *t) {
    static constexpr unsigned char direct[7] = {};
    for (std::size_t i = 0; i < t->count; ++i) {
        heard_station *s = &t->stations[i];
        if (std::memcmp(s->via_field, direct, 7) == 0)
            s->via[0] = '\0';
        else
            decode_callsign(s->via_field, s->via);
    }
}

int heard_note(heard_table *t, const heard_frame &f) {
    long i, d;
    if (f.length >= 14) {
        // Address fields seen before give their station and destination at once.
        const std::uint64_t from_key = field_key(f.bytes + 7), to_key = field_key(f.bytes);
        const std::size_t from_at = keys_find(&t->source_keys, from_key);
        if (t->source_keys.keys[from_at] != 0) {
            i = static_cast<long>(t->source_keys.ids[from_at]);
        } else {
            char from[CALLSIGN_TEXT_SIZE];
            i = station_of(t, decode_callsign(f.bytes + 7, from));
            if (i < 0 || !keys_add(&t->source_keys, from_at, from_key, static_cast<std::uint32_t>(i))) return 0;
        }
        const std::size_t to_at = keys_find(&t->dest_keys, to_key);
        if (t->dest_keys.keys[to_at] != 0) {
            d = static_cast<long>(t->dest_keys.ids[to_at]);
        } else {
            char to[CALLSIGN_TEXT_SIZE];
            d = destination_of(t, decode_callsign(f.bytes, to));
            if (d < 0 || !keys_add(&t->dest_keys, to_at, to_key, static_cast<std::uint32_t>(d))) return 0;
        }
    } else {
        // A frame too short for both fields: its texts as the decoder reads them (zeros past its end).
        char to[CALLSIGN_TEXT_SIZE], from[CALLSIGN_TEXT_SIZE];
        int kind = 0;
        decode_frame_header(f.bytes, f.length, to, from, &kind);
        i = station_of(t, from);
        d = i < 0 ? -1 : destination_of(t, to);
        if (d < 0) return 0;
    }
    heard_station *s = &t->stations[i];
    // Most frames of a station go to the destination of its frame before: that pair is counted already.
    if (s->last_dest != static_cast<std::uint32_t>(d)) {
        const int fresh = note_pair(t, static_cast<std::size_t>(i), static_cast<std::size_t>(d));
        if (fresh < 0) return 0;
        s->destinations += static_cast<std::uint32_t>(fresh);
        s->last_dest = static_cast<std::uint32_t>(d);
    }
    const std::uint64_t number = ++t->frames;
    if (s->frames++ == 0) s->first_number = number;
    s->last_number = number;
    s->ports = static_cast<std::uint16_t>(s->ports | 1u << (f.port & 15));
    if (f.verdict >= 0) {
        t->filtered = true;
        if (f.verdict == ACTION_KEEP) ++s->kept;
        if (f.verdict == ACTION_ASK) ++s->ask;
    }
    bool latest;  // this frame is the one the station was last heard in, so far
    if (f.timed) {
        if (t->timed_frames++ == 0) {
            t->first_us = t->last_us = f.us;
        } else {
            t->first_us = std::min(t->first_us, f.us);
            t->last_us = std::max(t->last_us, f.us);
        }
        note_time(t, f.us);
        if (!s->timed) {
            s->timed = true;
            s->first_us = s->last_us = f.us;
            latest = true;
        } else {
            s->first_us = std::min(s->first_us, f.us);
            latest = f.us >= s->last_us;
            s->last_us = std::max(s->last_us, f.us);
        }
    } else {
        latest = !s->timed;  // where the station has times, they decide which frame was heard last
    }
    if (latest) heard_via(f.bytes, f.length, s->via_field);
    return 1;
}

std::uint32_t *heard_sorted(const heard_table *t, int sort) {
    std::uint32_t *order = static_cast<std::uint32_t *>(std::malloc((t->count + 1) * sizeof(std::uint32_t)));
    if (order == nullptr) return nullptr;
    for (std::size_t i = 0; i < t->count; ++i) order[i] = static_cast<std::uint32_t>(i);
    const heard_station *st = t->stations;
    const bool timed = t->timed_frames > 0;
    std::stable_sort(order, order + t->count, [st, sort, timed](std::uint32_t a, std::uint32_t b) {
        const heard_station &x = st[a], &y = st[b];
        switch (sort) {
        case HEARD_BY_FRAMES:
            if (x.frames != y.frames) return x.frames > y.frames;
            break;
        case HEARD_BY_PORT: {
            const unsigned px = x.ports & (~x.ports + 1u), py = y.ports & (~y.ports + 1u);  // the lowest port
            if (px != py) return px < py;
            break;
        }
        case HEARD_BY_LAST:
            if (timed && x.timed != y.timed) return x.timed;
            if (timed && x.timed && x.last_us != y.last_us) return x.last_us > y.last_us;
            if (x.last_number != y.last_number) return x.last_number > y.last_number;
            break;
        default:
            break;
        }
        return std::strcmp(x.call, y.call) < 0;
    });
    return order;
}

int heard_write(heard_table *t, const heard_options &options, std::FILE *out) {
    heard_finish(t);
    const char *format = options.time_format ? options.time_format : TIMEFMT_DEFAULT;
    std::uint32_t *order = heard_sorted(t, options.sort);
    if (order == nullptr) return -1;
    const bool timed = t->timed_frames > 0;
    const char *first_title = timed ? "First heard" : "First frame";
    const char *last_title = timed ? "Last heard" : "Last frame";
    char ports[48], first[TIMEFMT_TEXT_MAX], last[TIMEFMT_TEXT_MAX];
    if (options.csv) {
        std::fprintf(out, "callsign,ports,frames,%sfirst_%s,last_%s,via,destinations\n", t->filtered ? "kept,ask," : "",
                     timed ? "heard" : "frame", timed ? "heard" : "frame");
        for (std::size_t k = 0; k < t->count; ++k) {
            const heard_station &s = t->stations[order[k]];
            ports_text(s.ports, ';', ports);
            heard_text(t, s, false, format, first);
            heard_text(t, s, true, format, last);
            csv_field(out, s.call);
            std::fprintf(out, ",%s,%llu,", ports, static_cast<unsigned long long>(s.frames));
            if (t->filtered)
                std::fprintf(out, "%llu,%llu,", static_cast<unsigned long long>(s.kept), static_cast<unsigned long long>(s.ask));
            csv_field(out, first);
            std::fputc(',', out);
            csv_field(out, last);
            std::fputc(',', out);
            csv_field(out, s.via[0] ? s.via : "direct");
            std::fprintf(out, ",%lu\n", static_cast<unsigned long>(s.destinations));
        }
    } else {
        // Column widths from what the rows hold.
        int w_call = 9, w_port = 4, w_frames = 6, w_kept = 4, w_ask = 3, w_via = 7, w_dests = 5;
        int w_first = static_cast<int>(std::strlen(first_title)), w_last = static_cast<int>(std::strlen(last_title));
        for (std::size_t k = 0; k < t->count; ++k) {
            const heard_station &s = t->stations[k];
            ports_text(s.ports, ',', ports);
            heard_text(t, s, false, format, first);
            heard_text(t, s, true, format, last);
            w_call = std::max(w_call, static_cast<int>(std::strlen(s.call)));
            w_port = std::max(w_port, static_cast<int>(std::strlen(ports)));
            w_frames = std::max(w_frames, digits_of(s.frames));
            w_kept = std::max(w_kept, digits_of(s.kept));
            w_ask = std::max(w_ask, digits_of(s.ask));
            w_first = std::max(w_first, static_cast<int>(std::strlen(first)));
            w_last = std::max(w_last, static_cast<int>(std::strlen(last)));
            w_via = std::max(w_via, static_cast<int>(std::strlen(s.via)));
            w_dests = std::max(w_dests, digits_of(s.destinations));
        }
        std::fprintf(out, "%-*s  %-*s  %*s", w_call, "Callsign", w_port, "Port", w_frames, "Frames");
        if (t->filtered) std::fprintf(out, "  %*s  %*s", w_kept, "Kept", w_ask, "Ask");
        std::fprintf(out, "  %-*s  %-*s  %-*s  %*s\n", w_first, first_title, w_last, last_title, w_via, "Via", w_dests, "Dests");
        for (std::size_t k = 0; k < t->count; ++k) {
            const heard_station &s = t->stations[order[k]];
            ports_text(s.ports, ',', ports);
            heard_text(t, s, false, format, first);
            heard_text(t, s, true, format, last);
            std::fprintf(out, "%-*s  %-*s  %*llu", w_call, s.call, w_port, ports, w_frames, static_cast<unsigned long long>(s.frames));
            if (t->filtered)
                std::fprintf(out, "  %*llu  %*llu", w_kept, static_cast<unsigned long long>(s.kept), w_ask,
                             static_cast<unsigned long long>(s.ask));
            std::fprintf(out, "  %-*s  %-*s  %-*s  %*lu\n", w_first, first, w_last, last, w_via, s.via[0] ? s.via : "direct",
                         w_dests, static_cast<unsigned long>(s.destinations));
        }
        std::fprintf(out, "%llu station%s, %llu frame%s\n", static_cast<unsigned long long>(t->count), t->count == 1 ? "" : "s",
                     static_cast<unsigned long long>(t->frames), t->frames == 1 ? "" : "s");
        if (timed) write_span_and_chart(t, format, out);
    }
    std::free(order);
    return std::ferror(out) ? -1 : 0;
}

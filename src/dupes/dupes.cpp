// Duplicate frames: a ring of the frames held, oldest to newest by sequence
// number, and hash chains through it, newest first. Frames leave the ring in
// order, so the entries of a chain that have left are always its tail: a walk
// stops at the first link to an entry older than the oldest held. The keys
// stand one after another in a ring of bytes in the same order, each whole
// (a key that would cross the ring's end starts at its beginning), so the
// bytes in use run from the oldest entry's key to the end of the newest.
#include "dupes/dupes.h"

#include <cstdlib>
#include <cstring>

#include "ax25/ax25.h"

namespace {

constexpr std::size_t FIRST_ROOM = 64;
constexpr std::size_t FIRST_KEY_ROOM = std::size_t{1} << 16;

constexpr std::size_t HASHED_MOST = 48;  // key bytes hashed: the texts and the start of the rest; equal keys still compare whole

// key_hash: a 64-bit hash of the key's length and its first HASHED_MOST bytes, eight at a time.
std::uint64_t key_hash(const unsigned char *key, std::size_t length) {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ length;
    const std::size_t n = length < HASHED_MOST ? length : HASHED_MOST;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, key + i, 8);
        h = (h ^ v) * 0xff51afd7ed558ccdULL;
        h ^= h >> 29;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, key + i, n - i);
    h = (h ^ tail) * 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 32);
}

dupes_entry *entry_of(const dupes_window *w, std::uint64_t seq) { return &w->ring[seq & (w->room - 1)]; }

const unsigned char *key_of(const dupes_window *w, const dupes_entry *e) { return w->keys + (e->key_at & (w->key_room - 1)); }

// link: puts the entry of sequence number seq at the head of its chain.
void link(dupes_window *w, std::uint64_t seq) {
    dupes_entry *e = entry_of(w, seq);
    std::uint64_t *head = &w->heads[e->hash & w->head_mask];
    e->next = *head;
    *head = seq + 1;
}

// grow: twice the room for entries (those held keep their sequence numbers); false when out of memory.
bool grow(dupes_window *w) {
    const std::size_t room = w->room * 2;
    dupes_entry *ring = static_cast<dupes_entry *>(std::malloc(room * sizeof(dupes_entry)));
    std::uint64_t *heads = static_cast<std::uint64_t *>(std::calloc(room * 2, sizeof(std::uint64_t)));
    if (ring == nullptr || heads == nullptr) {
        std::free(ring);
        std::free(heads);
        return false;
    }
    for (std::uint64_t s = w->oldest; s < w->next_seq; ++s) ring[s & (room - 1)] = *entry_of(w, s);
    std::free(w->ring);
    std::free(w->heads);
    w->ring = ring;
    w->room = room;
    w->heads = heads;
    w->head_mask = room * 2 - 1;
    for (std::uint64_t s = w->oldest; s < w->next_seq; ++s) link(w, s);  // oldest first: chains newest first
    return true;
}

// place: where a key of n bytes would go behind the newest: key_end, or the ring's next start when it would cross the end.
std::uint64_t place(std::uint64_t end, std::size_t room, std::size_t n) {
    const std::uint64_t in_ring = end & (room - 1);
    return in_ring + n > room ? end + (room - in_ring) : end;
}

// keys_in_use_from: the running offset of the oldest held key (key_end when none is held).
std::uint64_t keys_in_use_from(const dupes_window *w) {
    return w->oldest < w->next_seq ? entry_of(w, w->oldest)->key_at : w->key_end;
}

// grow_keys: twice the room for keys, the held ones laid out again in order; false when out of memory.
bool grow_keys(dupes_window *w) {
    const std::size_t room = w->key_room * 2;
    unsigned char *keys = static_cast<unsigned char *>(std::malloc(room));
    if (keys == nullptr) return false;
    std::uint64_t end = 0;
    for (std::uint64_t s = w->oldest; s < w->next_seq; ++s) {
        dupes_entry *e = entry_of(w, s);
        const std::uint64_t at = place(end, room, e->key_len);
        std::memcpy(keys + (at & (room - 1)), key_of(w, e), e->key_len);
        e->key_at = at;
        end = at + e->key_len;
    }
    std::free(w->keys);
    w->keys = keys;
    w->key_room = room;
    w->key_end = end;
    return true;
}

// in_window: true when the held entry e may still match a frame at us, number.
bool in_window(const dupes_window *w, const dupes_entry *e, std::int64_t us, std::uint64_t number) {
    if (w->by_time) {
        const std::int64_t d = us > e->us ? us - e->us : e->us - us;
        return d <= w->window_us;
    }
    return number - e->number <= w->window_frames;
}

// hold: the key of n bytes held as the newest entry; false when out of memory.
bool hold(dupes_window *w, const unsigned char *key, std::size_t n, std::uint64_t hash, std::int64_t us, std::uint64_t number) {
    if (w->next_seq - w->oldest == w->room) {
        if (w->room < DUPES_HELD_MOST) {
            if (!grow(w)) return false;
        } else {
            ++w->oldest;  // full: the oldest goes
        }
    }
    // Room for the key: more room while there may be, else the oldest go.
    for (;;) {
        if (w->oldest == w->next_seq) {
            w->key_end = 0;  // nothing held: the ring starts afresh
            break;
        }
        const std::uint64_t at = place(w->key_end, w->key_room, n);
        if (at + n - keys_in_use_from(w) <= w->key_room) break;
        if (w->key_room < DUPES_KEY_BYTES_MOST) {
            if (!grow_keys(w)) return false;
        } else {
            ++w->oldest;
        }
    }
    const std::uint64_t at = place(w->key_end, w->key_room, n);
    std::memcpy(w->keys + (at & (w->key_room - 1)), key, n);
    w->key_end = at + n;
    const std::uint64_t seq = w->next_seq++;
    dupes_entry *e = entry_of(w, seq);
    e->hash = hash;
    e->us = us;
    e->number = number;
    e->key_at = at;
    e->key_len = static_cast<std::uint32_t>(n);
    link(w, seq);
    return true;
}

}  // namespace

std::size_t dupes_key(const unsigned char *frame, int length, unsigned char *key) {
    char to[CALLSIGN_TEXT_SIZE], from[CALLSIGN_TEXT_SIZE];
    if (length >= 14) {
        decode_callsign(frame, to);
        decode_callsign(frame + 7, from);
    } else {
        int kind = 0;
        decode_frame_header(frame, length, to, from, &kind);  // the missing bytes read as 0
    }
    std::size_t n = 0;
    for (const char *p = from;; ++p) {
        key[n++] = static_cast<unsigned char>(*p);
        if (*p == '\0') break;
    }
    for (const char *p = to;; ++p) {
        key[n++] = static_cast<unsigned char>(*p);
        if (*p == '\0') break;
    }
    // The control byte stands behind the address fields, as the frame kind is read.
    int control_at = 14;
    if (length > 13 && !(frame[13] & 0x01)) {
        for (int digis = 0; digis < 8; ++digis) {
            control_at += 7;
            if (control_at - 1 >= length || (frame[control_at - 1] & 0x01)) break;
        }
    }
    if (control_at < length) {
        const std::size_t rest = static_cast<std::size_t>(length - control_at);
        const std::size_t fits = rest < DUPES_KEY_MAX - n ? rest : DUPES_KEY_MAX - n;
        std::memcpy(key + n, frame + control_at, fits);
        n += fits;
    }
    return n;
}

int dupes_init(dupes_window *w, bool by_time, std::int64_t window_us, std::uint64_t window_frames) {
    *w = dupes_window{};
    w->by_time = by_time;
    w->window_us = window_us;
    w->window_frames = window_frames;
    w->room = FIRST_ROOM;
    w->ring = static_cast<dupes_entry *>(std::malloc(w->room * sizeof(dupes_entry)));
    w->heads = static_cast<std::uint64_t *>(std::calloc(w->room * 2, sizeof(std::uint64_t)));
    w->head_mask = w->room * 2 - 1;
    w->key_room = FIRST_KEY_ROOM;
    w->keys = static_cast<unsigned char *>(std::malloc(w->key_room));
    return w->ring != nullptr && w->heads != nullptr && w->keys != nullptr;
}

void dupes_free(dupes_window *w) {
    std::free(w->ring);
    std::free(w->heads);
    std::free(w->keys);
    *w = dupes_window{};
}

std::uint64_t dupes_hash(const unsigned char *key, std::size_t n) { return key_hash(key, n); }

int dupes_check(dupes_window *w, const unsigned char *frame, int length, bool timed, std::int64_t us) {
    if (w->by_time && !timed) {
        ++w->frames;
        return 0;
    }
    unsigned char key[DUPES_KEY_MAX];
    const std::size_t n = dupes_key(frame, length, key);
    return dupes_check_key(w, key, n, key_hash(key, n), timed, us);
}

int dupes_check_key(dupes_window *w, const unsigned char *key, std::size_t n, std::uint64_t hash, bool timed, std::int64_t us) {
    const std::uint64_t number = ++w->frames;
    if (w->by_time && !timed) return 0;
    // The oldest frames out of the window leave it.
    while (w->oldest < w->next_seq && !in_window(w, entry_of(w, w->oldest), us, number)) ++w->oldest;

    int duplicate = 0;
    for (std::uint64_t link_to = w->heads[hash & w->head_mask]; link_to != 0;) {
        const std::uint64_t seq = link_to - 1;
        if (seq < w->oldest) break;  // it and the rest of the chain have left
        const dupes_entry *e = entry_of(w, seq);
        if (e->hash == hash && e->key_len == n && std::memcmp(key_of(w, e), key, n) == 0 && in_window(w, e, us, number)) {
            duplicate = 1;
            break;
        }
        link_to = e->next;
    }
    w->duplicates += static_cast<std::uint64_t>(duplicate);
    // A duplicate is held too: a later copy within the window of this one is a
    // duplicate even when the first has left the window.
    if (!hold(w, key, n, hash, us, number)) return -1;
    return duplicate;
}

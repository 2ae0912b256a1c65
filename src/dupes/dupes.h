// Duplicate frames: the same packet heard more than once (direct, and again
// through one or two digipeaters) within a window. A frame is a duplicate
// when an earlier frame of the window has the same source and destination
// callsign texts and the same bytes from the control byte to the end (the
// control and PID bytes and the information field): only the digipeater path
// may differ, so the copies a digipeater sends count, and equal content
// from another source does not. The bytes themselves are compared, not a
// short checksum of them, so two different packets are never taken for one.
//
//   N0CALL>APRS:!4903.50N/07201.75W-Test          first, kept
//   N0CALL>APRS,WIDE1-1*:!4903.50N/07201.75W-Test  a duplicate
//   W1AW>APRS:!4903.50N/07201.75W-Test            not one (another source)
//
// The window is either seconds of record time (for an input with times:
// an earlier frame at most that far from this one, either way, since the
// times of a capture may step back) or a count of frames (for an input
// without: one of the that many frames read before it). A frame without a
// time in a window of seconds is never a duplicate and is not held. Every
// frame is an earlier frame to those after it, duplicates too: a beacon
// repeated every 20 seconds with a window of 30 is one frame and duplicates.
//
// Memory: the window holds each frame it may still match, DUPES_BYTES_PER_HELD
// bytes a frame and its compared bytes (the frame less its address fields,
// plus the two texts), never more than DUPES_HELD_MOST frames and
// DUPES_KEY_BYTES_MOST compared bytes (the oldest goes first). Frames leave it, oldest first, as soon as
// they are out of the window of the frame being looked at.
#ifndef CALLSIFT_DUPES_H
#define CALLSIFT_DUPES_H

#include <cstddef>
#include <cstdint>

#include "kiss/kiss.h"

constexpr std::size_t DUPES_KEY_MAX = 2 * 10 + KISS_LIMIT_MOST;  // two texts with their NULs and the bytes from the control byte
constexpr std::size_t DUPES_HELD_MOST = 16384;                  // frames held at most
constexpr std::size_t DUPES_KEY_BYTES_MOST = std::size_t{16} << 20;  // their compared bytes at most
constexpr unsigned long DUPES_DEFAULT_FRAMES = 100;             // the frame window when none is given

struct dupes_entry {
    std::uint64_t hash;       // of the key
    std::uint64_t next;       // sequence number + 1 of the next older entry in the same chain; 0 ends it
    std::int64_t us;          // its time, for a window of seconds
    std::uint64_t number;     // its frame number, for a window of frames
    std::uint64_t key_at;     // where its key stands in the key bytes (a running offset: modulo their room)
    std::uint32_t key_len;
};

// Per held frame: its entry, its two chain heads, and its key.
constexpr std::size_t DUPES_BYTES_PER_HELD = sizeof(dupes_entry) + 2 * sizeof(std::uint64_t);

struct dupes_window {
    bool by_time;              // the window is seconds (else frames)
    std::int64_t window_us;    // seconds window, in microseconds
    std::uint64_t window_frames;
    dupes_entry *ring;         // entries by sequence number modulo room
    std::size_t room;          // a power of two, at most DUPES_HELD_MOST
    std::uint64_t *heads;      // per chain: sequence number + 1 of its newest entry; 0 none
    std::size_t head_mask;
    std::uint64_t oldest;      // sequence number of the oldest entry held
    std::uint64_t next_seq;    // sequence number of the next entry
    unsigned char *keys;       // the held frames' keys, one after another in a ring of key_room bytes
    std::size_t key_room;      // a power of two, at most DUPES_KEY_BYTES_MOST
    std::uint64_t key_end;     // running offset behind the newest key
    std::uint64_t frames;      // frames looked at
    std::uint64_t duplicates;  // of those, duplicates
};

// dupes_init: an empty window of seconds (by_time) or of frames; 0 when out of memory.
int dupes_init(dupes_window *w, bool by_time, std::int64_t window_us, std::uint64_t window_frames);

// dupes_free: gives back what the window holds.
void dupes_free(dupes_window *w);

// dupes_check: 1 when the frame (length bytes; timed and us its time) is a duplicate of one in the window, else 0; either way it is held (a duplicate too, so that a copy of a copy is one); -1 when out of memory.
int dupes_check(dupes_window *w, const unsigned char *frame, int length, bool timed, std::int64_t us);

// dupes_check_key: dupes_check of a frame whose key (n bytes, as dupes_key writes it) and its dupes_hash are had already: the same result, the same window after it.
int dupes_check_key(dupes_window *w, const unsigned char *key, std::size_t n, std::uint64_t hash, bool timed, std::int64_t us);

// dupes_hash: the hash of a key of n bytes that dupes_check_key is handed with it.
std::uint64_t dupes_hash(const unsigned char *key, std::size_t n);

// dupes_key: the bytes compared (source text, NUL, destination text, NUL, the frame from its control byte) into key (DUPES_KEY_MAX bytes); returns their count.
std::size_t dupes_key(const unsigned char *frame, int length, unsigned char *key);

#endif

// Byte scan of the KISS codec: finds the C0 and DB bytes of a stretch of
// bytes, copying the plain runs between them as it looks, 16 bytes a vector,
// and takes a whole frame that lies in one block in a single pass.
#include "kiss/bytes.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define KISS_VECTOR_SCAN 1
typedef unsigned char byte_vector __attribute__((vector_size(16)));

// hits_of: FF in each byte of v that is C0 or DB, 00 elsewhere.
inline byte_vector hits_of(const byte_vector &v) {
    return reinterpret_cast<byte_vector>((v == KISS_FEND) | (v == KISS_FESC));
}

#if defined(__SSE2__)
// any_hit: true when some byte of hits is FF.
inline bool any_hit(const byte_vector &hits) { return _mm_movemask_epi8(reinterpret_cast<__m128i>(hits)) != 0; }

// hit_bits: the FF/00 bytes of hits as 16 bits, bit j for byte j.
inline std::uint64_t hit_bits(const byte_vector &hits) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(hits))));
}
#else
// any_hit: true when some byte of hits is FF.
inline bool any_hit(const byte_vector &hits) {
    std::uint64_t low, high;
    std::memcpy(&low, &hits, 8);
    std::memcpy(&high, reinterpret_cast<const unsigned char *>(&hits) + 8, 8);
    return (low | high) != 0;
}

// hit_bits: the FF/00 bytes of hits as 16 bits, bit j for byte j. One
// multiplication folds each half's top bits together (bit 7 of byte j lands
// on bit 56 + j), so finding the first hit takes no branches.
inline std::uint64_t hit_bits(const byte_vector &hits) {
    constexpr std::uint64_t tops = 0x8080808080808080ULL;
    constexpr std::uint64_t gather = 0x0002040810204081ULL;
    std::uint64_t low, high;
    std::memcpy(&low, &hits, 8);
    std::memcpy(&high, reinterpret_cast<const unsigned char *>(&hits) + 8, 8);
    return (((low & tops) * gather) >> 56) | ((((high & tops) * gather) >> 56) << 8);
}
#endif

// step: looks at the 16 * WIDE bytes at src (copying them to dst when COPY)
// and returns the index of the first C0 or DB among them, or 16 * WIDE. The
// loop branch is the only branch for a step without a hit.
template <bool COPY, int WIDE>
inline std::size_t step(unsigned char *dst, const unsigned char *src) {
    byte_vector v[WIDE];
    byte_vector hits[WIDE];
    byte_vector any = {};
    for (int k = 0; k < WIDE; ++k) {
        std::memcpy(&v[k], src + 16 * k, 16);
        if (COPY) std::memcpy(dst + 16 * k, &v[k], 16);
        hits[k] = hits_of(v[k]);
        any |= hits[k];
    }
    if (!any_hit(any)) return 16 * WIDE;
    // Up to 4 vectors' bits fit one word; a wider step takes the first word
    // that has a hit, without a branch (the top bit keeps ctz defined).
    std::uint64_t low = 0, high = 0;
    for (int k = 0; k < WIDE && k < 4; ++k) low |= hit_bits(hits[k]) << (16 * k);
    for (int k = 4; k < WIDE; ++k) high |= hit_bits(hits[k]) << (16 * (k - 4));
    constexpr std::uint64_t top = std::uint64_t(1) << 63;
    const std::size_t in_low = static_cast<std::size_t>(__builtin_ctzll(low | top));
    const std::size_t in_high = 64 + static_cast<std::size_t>(__builtin_ctzll(high | top));
    return low != 0 ? in_low : in_high;
}

// scan: the index of the first C0 or DB among the n >= 16 * WIDE bytes at src,
// or n, copying them to dst when COPY (dst has room for n). Whole steps first,
// then a last one that ends at n and overlaps bytes already looked at (they
// are plain, and copied already), so nothing outside the n bytes is touched.
template <bool COPY, int WIDE>
inline std::size_t scan(unsigned char *dst, const unsigned char *src, std::size_t n) {
    constexpr std::size_t W = 16 * WIDE;
    std::size_t i = 0;
    for (; i + W <= n; i += W) {
        const std::size_t at = step<COPY, WIDE>(dst + i, src + i);
        if (at < W) return i + at;
    }
    if (i == n) return n;
    const std::size_t at = step<COPY, WIDE>(dst + n - W, src + n - W);
    return at < W ? n - W + at : n;
}
#endif

// first_special: index of the first C0 or DB among the n bytes at src, or n; nothing outside them is read.
inline std::size_t first_special(const unsigned char *src, std::size_t n) {
#ifdef KISS_VECTOR_SCAN
    if (n >= 32) return scan<false, 2>(nullptr, src, n);
    if (n >= 16) return scan<false, 1>(nullptr, src, n);
#endif
    for (std::size_t i = 0; i < n; ++i)
        if (src[i] == KISS_FEND || src[i] == KISS_FESC) return i;
    return n;
}

// copy_plain: the number of bytes before the first C0 or DB among the n at
// src (n when there is none); when that number is at most room, those bytes
// are copied to dst. dst[0..room) may be written beyond them; nothing past it.
inline std::size_t copy_plain(unsigned char *dst, std::size_t room, const unsigned char *src, std::size_t n) {
#ifdef KISS_VECTOR_SCAN
    // Copy and look at once while dst has room for all n. Long stretches (the
    // reader's, which runs up to the room of a whole frame) go 128 bytes a
    // step: most frames end within the first step, so its branch is easy to
    // foresee, where a loop of short steps would end at a different step for
    // every frame.
    if (n >= 128 && n <= room) return scan<true, 8>(dst, src, n);
    if (n >= 32 && n <= room) return scan<true, 2>(dst, src, n);
    if (n >= 16 && n <= room) return scan<true, 1>(dst, src, n);
#endif
    const std::size_t run = first_special(src, n);
    if (run <= room) std::memcpy(dst, src, run);
    return run;
}

}  // namespace


std::size_t kiss_copy_plain(unsigned char *dst, std::size_t room, const unsigned char *src, std::size_t n) {
    return copy_plain(dst, room, src, n);
}

// kiss_escape_run: each plain run is copied into room it is sure to have: a run of r bytes
// starting at input i lands at output n <= 2 * i, and n + r <= 2 * count.)
std::size_t kiss_escape_run(unsigned char *out, const unsigned char *bytes, std::size_t count) {
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < count) {
        // Plain runs between C0 and DB bytes are copied whole, as the reader does.
        const std::size_t run = copy_plain(out + n, count - i, bytes + i, count - i);
        n += run;
        i += run;
        if (i < count) {
            out[n++] = KISS_FESC;
            out[n++] = bytes[i++] == KISS_FEND ? KISS_TFEND : KISS_TFESC;
        }
    }
    return n;
}

namespace {

// frame_in_block: the common case, a frame that lies whole in the block
// behind the FEND the reader stands after: a data frame of min_frame to
// max_frame bytes, well escaped. Its bytes are stored and its count
// returned, and the reader stands after its closing FEND. Anything else (a
// frame that is empty, too short or too long, not data or badly escaped, or
// one the block ends in) returns 0 with the reader where it was, for the
// general path to take from there; buffer may have been written.
inline int frame_in_block(kiss_reader *r, unsigned char *buffer) {
    const unsigned char *block = r->block;
    const unsigned char *end = block + r->len;
    std::size_t pos = r->pos;
    while (pos < r->len && block[pos] == KISS_FEND) ++pos;
    if (r->len - pos < 2 || !kiss_is_data(block[pos])) return 0;
    const unsigned char *p = block + pos + 1;  // behind the command byte
    const std::size_t limit = static_cast<std::size_t>(r->max_frame);
    std::size_t count = 0;
    for (;;) {
        // The plain run is looked for no further than the room left and the block's end.
        const std::size_t room = limit - count;
        const std::size_t left = static_cast<std::size_t>(end - p);
        const std::size_t window = left < room ? left : room;
        const std::size_t run = copy_plain(buffer + count, room, p, window);
        if (run == window) return 0;  // the block ends in the frame, or it reaches the limit: the general path sees to it
        count += run;
        p += run;
        if (*p == KISS_FEND) break;
        // FESC: TFEND or TFESC behind it, else a bad escape for the general path.
        if (end - p < 2 || (p[1] != KISS_TFEND && p[1] != KISS_TFESC)) return 0;
        buffer[count++] = p[1] == KISS_TFEND ? KISS_FEND : KISS_FESC;
        p += 2;
    }
    if (count < static_cast<std::size_t>(r->min_frame)) return 0;
    r->command = block[pos];
    r->command_offset = r->base + static_cast<long long>(pos);
    r->pos = static_cast<std::size_t>(p - block) + 1;
    // C0 <command> <frame> C0 is how the writer puts this frame too; with more
    // FENDs in front (C0 C0 00 ...) the frame's own FEND is the last of them.
    if (pos > 0 && block[pos - 1] == KISS_FEND) {
        r->raw = block + pos - 1;
        r->raw_len = r->pos - (pos - 1);
    }
    return static_cast<int>(count);
}

}  // namespace

int kiss_frame_in_block(kiss_reader *r, unsigned char *buffer) {
    return frame_in_block(r, buffer);
}

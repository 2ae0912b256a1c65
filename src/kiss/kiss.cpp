// KISS frame reader and writer.
//
// The reader pulls the stream through module-level blocks (two of them, used
// in turn). It looks for the FEND that opens a frame with memchr, and through
// a frame for C0 and DB together, 16 or 32 bytes a vector (scan below; the
// 32-byte form where the processor has AVX2, looked up at run time), copying
// the plain runs between them as it looks. A frame that lies whole in the
// block with room behind it is taken by whole_frame_in_block, without the
// general path's checks for the block's end; everything else (the last bytes
// of a block, damaged frames) goes the general path. Offsets count bytes from
// the start of the stream: block_base is the offset of block[0].
//
// The writer escapes a frame in one such pass as well, unless the frame is
// the one just read and stood in the block exactly as the writer would put
// it (raw_form): then those bytes are taken as they are. A held stream
// (kiss_writer_hold) gets its frames as pieces of a held set, which goes out
// before every block the reader takes (so the output error indicator at each
// read and each report is what per-frame stdio writes would leave there; see
// push_set) and when the driver flushes it; with write-behind the set goes
// out from the worker thread while the next block is read and scanned.
#include "kiss/kiss.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "platform/worker.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

bool kiss_wide_scan_enabled = true;

namespace {

// Where the reader stands between calls. A call always stops at one of these.
enum reader_state {
    SEEK_FEND = 0,   // pass bytes over up to the next FEND (stream start, after a skipped frame)
    OPENED = 1,      // a FEND was just taken: skip further FENDs, then drop the command byte
    FINISHED = 2,    // end of input or read error met: no more frames
};

// Two blocks: the reader fills one while the frames of the other may still be
// on their way out (write-behind, below).
unsigned char blocks[2][KISS_READ_BLOCK];
unsigned char *block = blocks[0];
std::size_t block_pos = 0;        // next unread byte of block
std::size_t block_len = 0;        // valid bytes in block
long long block_base = 0;         // stream offset of block[0]
bool stream_drained = false;      // the last fread came back short: the stream has no more bytes
std::FILE *reader_stream = nullptr;
reader_state state = SEEK_FEND;
long long skip_offset = 0;
unsigned long long frames_delivered = 0;  // frames the reader has returned since the process started
unsigned long long events_delivered = 0;  // frames and skips it has returned
int reader_regular = -1;                  // 1 when the stream is a regular file; -1 not yet looked at
bool stopped_for_output = false;          // a held push showed a write failure before the last frame: read no further

// The frame the fast path delivered last, as it stood in block: from its
// FEND to its closing FEND, exactly what the writer makes of it (one FEND,
// command byte 00). Null when the last call delivered no such frame.
const unsigned char *raw_bytes = nullptr;
std::size_t raw_len = 0;
const unsigned char *raw_buffer = nullptr;  // where that frame's bytes were stored
int raw_count = 0;                          // and how many

// Writer side: the held stream and its bytes not yet handed to it. Held
// output is a list of pieces, in order: escaped frames in the set's bytes,
// and frames copied as they stood in block (runs of them that lie end to end
// in block make one piece). Every piece goes out before the reader takes the
// next block but one, so a piece in a block never outlives what it points at.
struct held_piece {
    const unsigned char *bytes;  // in the set's bytes or in a block
    std::size_t len;
    bool in_block;               // bytes points into a block
};
constexpr std::size_t FRAME_OUT_MAX = 2 * static_cast<std::size_t>(KISS_MAX_FRAME) + 3;  // C0 00, every byte escaped, C0
constexpr std::size_t HELD_PIECES = 4096;
struct held_set {
    unsigned char bytes[KISS_HOLD_BUFFER];
    std::size_t fill;                  // bytes used in bytes[]
    held_piece pieces[HELD_PIECES];
    std::size_t count;                 // pieces in use
    std::size_t len;                   // bytes held in all pieces
    std::size_t last;                  // where the last frame written begins among them
    unsigned long long last_frame;     // frames_delivered when that frame was written
};
held_set held_sets[2];
held_set *held = &held_sets[0];  // the set frames are written into
std::FILE *held_stream = nullptr;
bool exit_hook_set = false;

// Write-behind (kiss_writer_behind): at a block read the held set goes to the
// worker thread to be pushed while the reader reads and scans the next block
// into the other block and set. Until that push is waited for, the reader
// has read one block further than a scan that pushed first would have: when
// the push shows the scan would have stopped before that read, the read is
// taken back (the stream goes back to where it was, its error indicator is
// cleared) and the frames scanned since are as good as never delivered.
struct behind_push {
    held_set *set;
    unsigned long long delivered;  // frames_delivered when the push was handed over
    std::FILE *stream;
    int result;                    // push_set's result, once the job has run
};
bool behind_wanted = false;          // kiss_writer_behind(1)
bool behind_running = false;         // a push is with the worker and not yet waited for
behind_push behind_job;
std::FILE *ahead_stream = nullptr;   // the stream read after that push was handed over
long long ahead_from = 0;            // where it stood before that read
bool ahead_error = false;            // that read set its error indicator
unsigned long long ahead_events = 0; // events_delivered at that read
int late_failure = KISS_PUSHED;      // the result of a push waited for that failed, for the rest of the held run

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

#if defined(__GNUC__) && defined(__x86_64__)
#define KISS_WIDE_SCAN 1
// The same scan and copy with 32-byte AVX2 vectors, 128 bytes a step, for
// processors that have them (looked up once, at the first frame).
__attribute__((target("avx2,bmi"))) inline unsigned hits32(__m256i v) {
    const __m256i hit = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(KISS_FEND))),
                                        _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(KISS_FESC))));
    return static_cast<unsigned>(_mm256_movemask_epi8(hit));
}

// wide_step: copies the 32 * V bytes at src to dst and returns the index of the first C0 or DB among them, or 32 * V.
template <int V>
__attribute__((target("avx2,bmi"), always_inline)) inline std::size_t wide_step(unsigned char *dst, const unsigned char *src) {
    __m256i hit[V];
    __m256i any = _mm256_setzero_si256();
    for (int k = 0; k < V; ++k) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 32 * k));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 32 * k), v);
        hit[k] = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(KISS_FEND))),
                                 _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(KISS_FESC))));
        any = _mm256_or_si256(any, hit[k]);
    }
    if (_mm256_testz_si256(any, any)) return 32 * V;
    // The first word with a hit, without a branch: tzcnt gives 64 for a word
    // without bits, and once a word had a hit the words after it add nothing.
    std::uint64_t at = 0;
    std::uint64_t before_hit = ~std::uint64_t(0);
    for (int k = 0; k + 1 < V; k += 2) {
        const std::uint64_t word = static_cast<unsigned>(_mm256_movemask_epi8(hit[k])) |
                                   static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(hit[k + 1]))) << 32;
        at += _tzcnt_u64(word) & before_hit;
        before_hit &= 0 - static_cast<std::uint64_t>(word == 0);
    }
    return static_cast<std::size_t>(at);
}

// wide_copy_run: copy_plain for 32 <= n <= room.
__attribute__((target("avx2,bmi"), always_inline)) inline std::size_t wide_copy_run(unsigned char *dst, const unsigned char *src, std::size_t n) {
    // A frame's run mostly ends within the first 256 bytes, so one step
    // takes them all: the loop's exit is then easy to foresee.
    std::size_t i = 0;
    for (; i + 256 <= n; i += 256) {
        const std::size_t at = wide_step<8>(dst + i, src + i);
        if (at < 256) return i + at;
    }
    for (; i + 128 <= n; i += 128) {
        const std::size_t at = wide_step<4>(dst + i, src + i);
        if (at < 128) return i + at;
    }
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i), v);
        if (const unsigned m = hits32(v)) return i + static_cast<std::size_t>(__builtin_ctz(m));
    }
    if (i == n) return n;
    // The last step ends at n and overlaps bytes already looked at (plain, and copied).
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + n - 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + n - 32), v);
    const unsigned m = hits32(v);
    return m != 0 ? n - 32 + static_cast<std::size_t>(__builtin_ctz(m)) : n;
}

// wide_copy_plain: wide_copy_run, called from code built for any processor.
__attribute__((target("avx2,bmi"), noinline)) std::size_t wide_copy_plain(unsigned char *dst, const unsigned char *src, std::size_t n) {
    return wide_copy_run(dst, src, n);
}

int wide_scan = -1;  // 1 when the processor has AVX2 (and BMI); -1 before it was looked up

inline bool use_wide_scan() {
    if (wide_scan < 0) {
        __builtin_cpu_init();
        wide_scan = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") ? 1 : 0;
    }
    return wide_scan == 1 && kiss_wide_scan_enabled;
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
#ifdef KISS_WIDE_SCAN
    if (n >= 32 && n <= room && use_wide_scan()) return wide_copy_plain(dst, src, n);
#endif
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

#if defined(__GLIBC__)
inline std::size_t put_bytes(const unsigned char *bytes, std::size_t n, std::FILE *out) {
    return fwrite_unlocked(bytes, 1, n, out);
}
#else
inline std::size_t put_bytes(const unsigned char *bytes, std::size_t n, std::FILE *out) {
    return std::fwrite(bytes, 1, n, out);
}
#endif

// output_failed: the stream's error indicator.
inline bool output_failed(std::FILE *out) {
#if defined(__GLIBC__)
    return ferror_unlocked(out) != 0;
#else
    return std::ferror(out) != 0;
#endif
}

// drop_set: forgets every piece of a set.
void drop_set(held_set *set) {
    set->fill = set->count = set->len = set->last = 0;
}

// put_set_range: hands the held bytes [from, to) of set to stream, a piece
// at a time, stopping at the first failure as one write of them all would.
void put_set_range(const held_set *set, std::size_t from, std::size_t to, std::FILE *stream) {
    std::size_t at = 0;  // where piece k begins among the held bytes
    for (std::size_t k = 0; k < set->count && at < to; at += set->pieces[k].len, ++k) {
        const std::size_t end = at + set->pieces[k].len;
        if (end <= from) continue;
        const std::size_t lo = from > at ? from - at : 0;
        const std::size_t hi = (to < end ? to : end) - at;
        if (at > from && output_failed(stream)) return;
        put_bytes(set->pieces[k].bytes + lo, hi - lo, stream);
    }
}

// push_set: hands a set to stream, delivered being the frames the reader had
// delivered then; a kiss_push_result. With a fully buffered stream (the
// program asks for 8096 bytes) a write() goes out whenever a frame finds the
// buffer full, and its failure shows after that frame: so where the file
// fails tells after which frame a scan writing frame by frame would have
// stopped. The set goes out in two parts to keep that: the frames before the
// last one, then the last one. The first part is handed over less its last
// byte and then that byte, so that a buffer filled exactly to its end stays
// in the stream (as after a frame-by-frame write) instead of going out with
// the frames before: its write belongs to the frame that comes after.
// The last frame counts as its own part only when it is the frame the reader
// delivered last; a later frame that was not written means the scan went on
// past it, and a failure anywhere in the set lies before the current frame.
int push_set(held_set *set, unsigned long long delivered, std::FILE *stream) {
    if (set->len == 0 || stream == nullptr) return KISS_PUSHED;
    if (output_failed(stream)) {
        // It failed at an earlier push: a frame-by-frame run would have written nothing since.
        drop_set(set);
        return KISS_PUSH_FAILED_BEFORE;
    }
    const bool last_is_current = set->last_frame == delivered;
    const std::size_t first = last_is_current ? set->last : set->len;
    if (first > 1) put_set_range(set, 0, first - 1, stream);
    // Nothing more goes to a stream that failed: a frame-by-frame run would have stopped writing there.
    if (first > 0 && !output_failed(stream)) put_set_range(set, first - 1, first, stream);
    if (first > 0 && output_failed(stream)) {
        drop_set(set);
        return KISS_PUSH_FAILED_BEFORE;
    }
    if (first < set->len) put_set_range(set, first, set->len, stream);
    drop_set(set);
    return output_failed(stream) ? KISS_PUSH_FAILED_LAST : KISS_PUSHED;
}

// run_behind: the worker's job: push_set under the stream's lock, so that
// whoever looks at the stream meanwhile waits for the push to end.
void run_behind(void *arg) {
    behind_push *job = static_cast<behind_push *>(arg);
    worker_lock_stream(job->stream);
    job->result = push_set(job->set, job->delivered, job->stream);
    worker_unlock_stream(job->stream);
}

// finish_behind: waits for the push with the worker, if any. When it failed
// before its last frame, a scan pushing first would have stopped before the
// read that followed it: that read is taken back and the reader ends.
void finish_behind() {
    if (!behind_running) return;
    worker_wait();
    behind_running = false;
    if (behind_job.result == KISS_PUSHED) return;
    late_failure = behind_job.result;
    if (late_failure == KISS_PUSH_FAILED_BEFORE && ahead_stream != nullptr) {
        if (ahead_error) std::clearerr(ahead_stream);
        std::fseek(ahead_stream, ahead_from, SEEK_SET);
        if (ahead_stream == reader_stream) {
            state = FINISHED;
            stopped_for_output = true;
        }
    }
}

// stopped_by_late_failure: whether a scan pushing first would have stopped
// before the point reached, where events is how many events it may have seen
// since the read that followed the failed push: none when that push failed
// before its last frame; when it failed in its last frame, a scan sees the
// failure (and stops) at the first event after the read.
bool stopped_by_late_failure(unsigned long long events) {
    if (late_failure == KISS_PUSH_FAILED_BEFORE) return true;
    return late_failure == KISS_PUSH_FAILED_LAST && events_delivered - ahead_events > events;
}

// push_held: hands what is held to the held stream, after the push with the
// worker; a kiss_push_result. A failure found there that a scan pushing first
// would have stopped at counts as a failure before the current frame.
int push_held() {
    finish_behind();
    if (held_stream != nullptr && stopped_by_late_failure(1)) {
        drop_set(held);
        return KISS_PUSH_FAILED_BEFORE;
    }
    return push_set(held, frames_delivered, held_stream);
}

// push_at_exit: exit hook: what is held goes to its stream, which stdio then flushes.
void push_at_exit() { push_held(); }

// hold_piece: adds len bytes at bytes (in a block or in the set's bytes) to
// the held output as a new frame, joining the last piece when they follow it
// directly in the same array.
inline void hold_piece(const unsigned char *bytes, std::size_t len, bool in_block) {
    held->last = held->len;
    held->last_frame = frames_delivered;
    held->len += len;
    if (held->count > 0) {
        held_piece &last = held->pieces[held->count - 1];
        if (last.in_block == in_block && last.bytes + last.len == bytes) {
            last.len += len;
            return;
        }
    }
    held->pieces[held->count++] = held_piece{bytes, len, in_block};
}

// raw_form: the frame as it stood in the input (raw_bytes, raw_len) when
// bytes/count with command 00 is the frame the reader delivered last, into
// that same buffer; null otherwise.
inline const unsigned char *raw_form(const unsigned char *bytes, std::size_t count, unsigned char command) {
    if (raw_bytes == nullptr || bytes != raw_buffer || count != static_cast<std::size_t>(raw_count) || command != 0x00)
        return nullptr;
    return raw_bytes;
}

// escape_run: writes the count bytes at bytes escaped at out (room for 2 * count); returns the bytes written.
// (Each plain run is copied into room it is sure to have: a run of r bytes
// starting at input i lands at output n <= 2 * i, and n + r <= 2 * count.)
std::size_t escape_run(unsigned char *out, const unsigned char *bytes, std::size_t count) {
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

// escape_into: writes C0, command, the count bytes escaped, C0 at out (room for 2 * count + 3); returns the bytes written.
std::size_t escape_into(unsigned char *out, const unsigned char *bytes, std::size_t count, unsigned char command) {
    out[0] = KISS_FEND;
    out[1] = command;
    std::size_t n = 2 + escape_run(out + 2, bytes, count);
    out[n++] = KISS_FEND;
    return n;
}

// write_through: writes one frame to the stream itself: one write for a frame
// of up to KISS_MAX_FRAME bytes, longer ones in pieces of that many bytes
// (escaped, each piece takes at most 2 * KISS_MAX_FRAME + 3 bytes).
__attribute__((noinline)) void write_through(const unsigned char *bytes, std::size_t total, unsigned char command, std::FILE *output) {
    if (const unsigned char *raw = raw_form(bytes, total, command)) {
        put_bytes(raw, raw_len, output);
        return;
    }
    constexpr std::size_t CHUNK = KISS_MAX_FRAME;
    unsigned char out[FRAME_OUT_MAX];
    std::size_t n = 0;
    out[n++] = KISS_FEND;
    out[n++] = command;
    std::size_t i = 0;
    for (;;) {
        const std::size_t piece = total - i > CHUNK ? CHUNK : total - i;
        n += escape_run(out + n, bytes + i, piece);
        i += piece;
        if (i >= total) break;
        put_bytes(out, n, output);
        n = 0;
    }
    out[n++] = KISS_FEND;
    put_bytes(out, n, output);
}

// regular_input: whether the reader's stream is a regular file (looked at once per stream).
bool regular_input() {
    if (reader_regular < 0) {
        struct stat st;
        const int fd = fileno(reader_stream);
        reader_regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
    }
    return reader_regular == 1;
}

// push_behind: hands the held set to the worker and takes the other one;
// false when the push is better done here (nothing to push, no write-behind
// for this run or this stream, or no worker).
bool push_behind() {
    if (!behind_wanted || held_stream == nullptr || held->len == 0 || late_failure != KISS_PUSHED || !regular_input())
        return false;
    // The read after it may have to be taken back: only from a known place.
    const long long from = std::ftell(reader_stream);
    if (from < 0) return false;
    behind_job = behind_push{held, frames_delivered, held_stream, KISS_PUSHED};
    if (!worker_start(run_behind, &behind_job)) return false;
    behind_running = true;
    held = held == &held_sets[0] ? &held_sets[1] : &held_sets[0];
    ahead_stream = reader_stream;
    ahead_from = from;
    ahead_events = events_delivered;
    return true;
}

// refill: reads the next block once the current one is used up; false when the stream has no more bytes.
bool refill() {
    if (block_pos < block_len) return true;
    if (stream_drained || stopped_for_output) return false;
    // The frames written so far go out before more input is read, as they
    // would have with frame-by-frame writes; a failure among the frames before
    // the last one means such a scan would have stopped before this read.
    // With write-behind they go out while the next block is read and
    // scanned, and the push before them is waited for here.
    finish_behind();
    if (stopped_for_output || (held_stream != nullptr && stopped_by_late_failure(0))) {
        stopped_for_output = true;
        return false;
    }
    const bool behind = push_behind();
    if (!behind && push_set(held, frames_delivered, held_stream) == KISS_PUSH_FAILED_BEFORE) {
        stopped_for_output = true;
        return false;
    }
    // The block just scanned may still be on its way out: read into the other one.
    block = block == blocks[0] ? blocks[1] : blocks[0];
    block_base += static_cast<long long>(block_len);
    block_pos = 0;
    block_len = std::fread(block, 1, KISS_READ_BLOCK, reader_stream);
    if (block_len < static_cast<std::size_t>(KISS_READ_BLOCK)) stream_drained = true;  // end of file or read error
    if (behind) ahead_error = std::ferror(reader_stream) != 0;
    return block_len > 0;
}

// have_byte: true when block[block_pos] is a byte of input, reading the next block if need be.
inline bool have_byte() { return block_pos < block_len || refill(); }

// whole_frame_in_block: the common case, taken when the reader stands after a
// FEND with room in the block for any frame it can deliver (FENDs, command
// byte, up to 2 * KISS_MAX_FRAME escaped bytes, closing FEND): the frame's
// bytes are stored and its count returned, and the reader stands after its
// closing FEND. Anything else (a frame that is empty, too long or badly
// escaped, or the end of the block near) returns 0 with the reader where it
// was, for the general path to take from there; buffer may have been written.
template <typename Runs>
inline int frame_in_block(unsigned char *buffer) {
    // The most a frame that is delivered takes behind its FENDs: the command
    // byte, 2 * KISS_MAX_FRAME escaped bytes and the closing FEND; and the
    // byte behind an escape's FESC is looked at before the frame is judged.
    constexpr std::size_t NEED = 1 + 2 * static_cast<std::size_t>(KISS_MAX_FRAME) + 1 + 1;
    std::size_t pos = block_pos;
    while (pos < block_len && block[pos] == KISS_FEND) ++pos;
    if (block_len - pos < NEED) return 0;
    const unsigned char *p = block + pos + 1;  // behind the command byte
    std::size_t count = 0;
    for (;;) {
        const std::size_t room = static_cast<std::size_t>(KISS_MAX_FRAME) - count;
        const std::size_t run = Runs::copy(buffer + count, room, p, room);
        if (run == room) return 0;  // a frame of KISS_MAX_FRAME bytes or more: the general path sees to it
        count += run;
        p += run;
        if (*p == KISS_FEND) break;
        // FESC: TFEND or TFESC behind it, else a bad escape for the general path.
        if (p[1] != KISS_TFEND && p[1] != KISS_TFESC) return 0;
        buffer[count++] = p[1] == KISS_TFEND ? KISS_FEND : KISS_FESC;
        p += 2;
    }
    if (count == 0) return 0;
    block_pos = static_cast<std::size_t>(p - block) + 1;
    // C0 00 <frame> C0 is how the writer puts this frame too; with more
    // FENDs in front (C0 C0 00 ...) the frame's own FEND is the last of them.
    if (pos > 0 && block[pos - 1] == KISS_FEND && block[pos] == 0x00) {
        raw_bytes = block + pos - 1;
        raw_len = block_pos - (pos - 1);
        raw_buffer = buffer;
        raw_count = static_cast<int>(count);
    }
    return static_cast<int>(count);
}

// The reader's fast path with the runs copied as copy_plain does.
struct any_runs {
    static std::size_t copy(unsigned char *dst, std::size_t room, const unsigned char *src, std::size_t n) {
        return copy_plain(dst, room, src, n);
    }
};

#ifdef KISS_WIDE_SCAN
// And with the 32-byte vectors, the whole frame in one function.
struct wide_runs {
    __attribute__((target("avx2,bmi"))) static inline std::size_t copy(unsigned char *dst, std::size_t room,
                                                                                      const unsigned char *src, std::size_t n) {
        return n >= 32 && n <= room ? wide_copy_run(dst, src, n) : copy_plain(dst, room, src, n);
    }
};

// (flatten: every call in it is inlined, so the runs are copied in place.)
__attribute__((target("avx2,bmi"), noinline, flatten)) int wide_frame_in_block(unsigned char *buffer) {
    return frame_in_block<wide_runs>(buffer);
}
#endif

inline int whole_frame_in_block(unsigned char *buffer) {
#ifdef KISS_WIDE_SCAN
    if (use_wide_scan()) return wide_frame_in_block(buffer);
#endif
    return frame_in_block<any_runs>(buffer);
}

// deliver: a frame of count bytes is handed to the caller.
int deliver(int count) {
    ++frames_delivered;
    ++events_delivered;
    return count;
}

// finish: the stream is at its end (or the output stopped the scan); a frame in progress is delivered unless a read error cut it short.
int finish(int count) {
    state = FINISHED;
    if (count > 0 && !std::ferror(reader_stream) && !stopped_for_output) return deliver(count);
    return KISS_END;
}

// skip_frame: a damaged frame is given up; resume in the given state and report why.
int skip_frame(int why, long long offset, reader_state resume) {
    skip_offset = offset;
    state = resume;
    ++events_delivered;
    return why;
}

}  // namespace

void kiss_reader_reset() {
    finish_behind();  // a read to take back is taken back on the stream it was made on
    block_pos = 0;
    block_len = 0;
    block_base = 0;
    stream_drained = false;
    reader_stream = nullptr;
    state = SEEK_FEND;
    skip_offset = 0;
    stopped_for_output = false;
    raw_bytes = nullptr;
    reader_regular = -1;
    ahead_stream = nullptr;
}

int read_kiss_frame(unsigned char *buffer, std::FILE *input) {
    if (input != reader_stream) {
        kiss_reader_reset();
        reader_stream = input;
    }
    raw_bytes = nullptr;
    if (state == OPENED) {
        const int count = whole_frame_in_block(buffer);
        if (count > 0) return deliver(count);
    }
    for (;;) {
        if (state == FINISHED) return KISS_END;
        if (state == SEEK_FEND) {
            if (!have_byte()) return finish(0);
            const void *fend = std::memchr(block + block_pos, KISS_FEND, block_len - block_pos);
            if (fend == nullptr) {
                block_pos = block_len;
                continue;
            }
            block_pos = static_cast<std::size_t>(static_cast<const unsigned char *>(fend) - block) + 1;
            state = OPENED;
        }

        // OPENED: further FENDs are passed over; the first other byte is the command byte.
        if (!have_byte()) return finish(0);
        if (block[block_pos] == KISS_FEND) {
            ++block_pos;
            continue;
        }
        const long long command_offset = block_base + static_cast<long long>(block_pos);
        ++block_pos;

        // Frame bytes up to the closing FEND.
        int count = 0;
        for (;;) {
            if (!have_byte()) return finish(count);
            const unsigned char *p = block + block_pos;
            const std::size_t room = static_cast<std::size_t>(KISS_MAX_FRAME - count);
            const std::size_t avail = block_len - block_pos;
            // Room plain bytes and the one after them are enough to tell
            // that a frame is too long, so the search looks no further.
            const std::size_t window = avail < room ? avail : room;
            std::size_t run = copy_plain(buffer + count, room, p, window);
            if (run == window && window < avail && p[window] != KISS_FEND && p[window] != KISS_FESC) run = window + 1;
            const bool fesc = run < avail && p[run] == KISS_FESC;
            const bool fend = run < avail && p[run] == KISS_FEND;
            if (run > room) {
                block_pos += run;  // the first byte beyond the room is taken; the rest is passed over
                return skip_frame(KISS_TOO_LONG, command_offset, SEEK_FEND);
            }
            count += static_cast<int>(run);
            block_pos += run;
            if (fesc) {
                const long long fesc_offset = block_base + static_cast<long long>(block_pos);
                ++block_pos;
                if (!have_byte()) {
                    // C0 00 41 DB <end>: the escape has no second byte. When a
                    // read error cut it short there is nothing to report but the error.
                    if (std::ferror(reader_stream)) return finish(0);
                    return skip_frame(KISS_BAD_ESCAPE, fesc_offset, FINISHED);
                }
                const unsigned char code = block[block_pos++];
                if (code == KISS_TFEND || code == KISS_TFESC) {
                    if (count == KISS_MAX_FRAME) return skip_frame(KISS_TOO_LONG, command_offset, SEEK_FEND);
                    buffer[count++] = code == KISS_TFEND ? KISS_FEND : KISS_FESC;
                    continue;
                }
                // C0 00 41 DB C0 00 42 C0: the FEND after FESC opens frame 42.
                return skip_frame(KISS_BAD_ESCAPE, fesc_offset, code == KISS_FEND ? OPENED : SEEK_FEND);
            }
            if (fend) {
                ++block_pos;
                state = OPENED;
                if (count > 0) return deliver(count);
                break;  // C0 00 C0: an empty frame; its FEND opens the next one
            }
            // Neither found: the block ended inside the frame; go on with the next.
        }
    }
}

long long kiss_skip_offset() { return skip_offset; }

long long kiss_reader_position() { return block_base + static_cast<long long>(block_pos); }

const unsigned char *kiss_reader_peek(int count) {
    if (state != OPENED || count < 0) return nullptr;
    std::size_t pos = block_pos;
    if (pos < block_len && block[pos] == KISS_FEND) ++pos;  // the next frame's own FEND, as the program writes them
    ++pos;                                                  // the command byte
    if (pos > block_len || block_len - pos < static_cast<std::size_t>(count)) return nullptr;
    return block + pos;
}

void write_kiss_command_frame(const unsigned char *bytes, int count, unsigned char command, std::FILE *output) {
    const std::size_t total = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (output == held_stream && total <= static_cast<std::size_t>(KISS_MAX_FRAME)) {
        if (held->count == HELD_PIECES) push_held();
        if (const unsigned char *raw = raw_form(bytes, total, command)) {
            hold_piece(raw, raw_len, true);
            return;
        }
        if (sizeof held->bytes - held->fill < FRAME_OUT_MAX) push_held();
        const std::size_t n = escape_into(held->bytes + held->fill, bytes, total, command);
        hold_piece(held->bytes + held->fill, n, false);
        held->fill += n;
        return;
    }
    if (output == held_stream) push_held();  // a longer frame goes out itself, behind what is held
    write_through(bytes, total, command, output);
}

void write_kiss_frame(const unsigned char *bytes, int count, std::FILE *output) {
    write_kiss_command_frame(bytes, count, 0x00, output);
}

void kiss_writer_hold(std::FILE *output) {
    push_held();
    held_stream = output;
    late_failure = KISS_PUSHED;
    ahead_stream = nullptr;
    if (output == nullptr) behind_wanted = false;
    if (output != nullptr && !exit_hook_set) exit_hook_set = std::atexit(push_at_exit) == 0;
}

void kiss_writer_behind(int on) { behind_wanted = on != 0 && held_stream != nullptr; }

int kiss_output_failed(std::FILE *output) {
    // While the worker pushes to it the stream is not looked at: a failure
    // there counts from the wait on (see finish_behind).
    if (output == held_stream && behind_running) return 0;
    return output_failed(output) ? 1 : 0;
}

int kiss_writer_flush(std::FILE *output) {
    if (output != held_stream) return KISS_PUSHED;
    return push_held();
}

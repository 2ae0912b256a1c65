// The pattern matcher: a backtracking interpreter of the node program. It
// tries the program at one text position after another from the left, and at
// each walks the nodes depth first: alternatives in pattern order, repeat
// counts from the largest down. The first success is the match. Group marks
// are written while the recursion unwinds from NODE_END, so only the path of
// the match writes them.
//
// Failure memo: the language has no back-references, so whether match_here
// succeeds from a node at a text position depends on those two alone (the
// text and its start are fixed for one pattern_exec call), and a failing call
// writes no marks. A failure is stamped into the caller's table (a
// pattern_memo, one per thread that matches) with the generation number of
// the call, so later visits of the same pair return at
// once and nothing is cleared between calls. Failures during which a report
// was made are not stamped, so damaged programs report as often as without
// the memo. A stamp per (node, position) covers PATTERN_MEMO_SLOTS / nodes
// positions; a subject longer than that (an information field of thousands
// of bytes) has the same table taken as one bit per pair instead, 32 times
// the pairs, cleared for the call when the memo comes into use and zeroed
// again when the call ends, so that no bit is ever read as a stamp.
//
// The subject ends at its end pointer: a NUL terminates a callsign text, and
// pattern_exec_bytes matches a text whose NUL bytes are bytes like any other
// ("." and "[^...]" match them, nothing else does). No byte at or past the
// end pointer is read, so a text of bytes needs no NUL behind it.
//
// Search short cuts, each giving the same match as trying every start: a
// pattern anchored at "^" is tried at the start alone; one that must contain
// a literal (must_text) is not tried at all in a text without it; one whose
// every match begins with a known byte (first_char) is tried only where
// memchr finds that byte; any other that never matches the empty string
// (never_empty) only where the text's byte is one of those a match can take
// first (first_chars), and not at the text's end.
//   "[QK]RP.5W" in "DE QRP 5W"  ->  tried at Q alone; "(TEST|QRP)" at Q
//   "A*" in any text            ->  tried at every start (it matches empty)
#include "pattern/pattern.h"
#include "pattern/pattern_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Benchmark builds leave the memo out to measure what it gains.
#if defined(CALLSIFT_OFF_MEMO)
constexpr bool memo_built = false;
#else
constexpr bool memo_built = true;
#endif

// Benchmark builds try every start of a pattern without a first character.
#if defined(CALLSIFT_OFF_FIRST_CHARS)
constexpr bool first_chars_built = false;
#else
constexpr bool first_chars_built = true;
#endif

struct pattern_memo {
    std::uint32_t stamp[PATTERN_MEMO_SLOTS];  // generation of the call in which a slot failed
    std::uint32_t generation;                 // the current call's generation
};

namespace {

// The memo is taken into use only once a call has entered match_here
// MEMO_AFTER times: an ordinary callsign match is over long before (so it
// pays nothing for the memo), and a blow-up gets it after a few steps.
constexpr std::size_t MEMO_AFTER = 64;

// One call's state, on the caller's stack.
struct match_run {
    const char *cursor;                 // next text character to match
    const char *text_start;             // first character of the subject text
    const char *text_end;               // just behind its last character (a NUL is there)
    pattern_match *match;               // the marks and the reports go here
    const compiled_pattern *pattern;    // the pattern of this call
    pattern_memo *memo;                 // the caller's memo, or null
    bool memo_active;                   // the memo is in use for this call
    std::uintptr_t memo_program;        // address of program byte 0
    std::uintptr_t memo_program_size;   // program bytes; nodes beyond are not memoized
    std::size_t memo_nodes;             // entries per text position
    std::size_t memo_positions;         // text positions covered
    std::size_t memo_visits;            // match_here entries in this call
    std::size_t memo_threshold;         // entries after which the memo is used (never without one)
    bool memo_bits;                     // the table is taken as bits for this call
    std::size_t memo_bit_bytes;         // bytes of it in use as bits (zeroed at the end of the call)
};

// member: whether c is one of the NUL-terminated set (a NUL subject byte never is).
bool member(const char *set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

// report: pattern_error, counted so that failures with a report stay out of the memo.
void report(match_run &r, const char *message) {
    ++r.match->reports;
    pattern_error(r.match->where, "", message);
}

// run_begin: one call over pattern starts without the memo.
match_run run_begin(const compiled_pattern *pattern, const char *text, const char *end, pattern_match *match) {
    match_run r{};
    r.text_start = text;
    r.text_end = end;
    r.match = match;
    r.pattern = pattern;
    r.memo = memo_built ? match->memo : nullptr;
    r.memo_threshold = r.memo != nullptr ? MEMO_AFTER : SIZE_MAX;
    return r;
}

// memo_activate: the memo comes into use for the rest of the call, with a new generation.
void memo_activate(match_run &r) {
    pattern_memo *memo = r.memo;
    r.memo_active = true;
    if (++memo->generation == 0) {  // after 2^32 calls: start again on a clean table
        std::memset(memo->stamp, 0, sizeof memo->stamp);
        memo->generation = 1;
    }
    long size = r.pattern->program_size > 0 ? r.pattern->program_size : 0;
    r.memo_program = reinterpret_cast<std::uintptr_t>(r.pattern->program);
    r.memo_program_size = static_cast<std::uintptr_t>(size);
    r.memo_nodes = static_cast<std::size_t>(size) / 3 + 1;
    r.memo_positions = PATTERN_MEMO_SLOTS / r.memo_nodes;
    const std::size_t positions = static_cast<std::size_t>(r.text_end - r.text_start) + 1;
    if (positions > r.memo_positions && positions <= PATTERN_MEMO_SLOTS * 32 / r.memo_nodes) {
        // As bits, the table covers the whole subject: cleared for this call.
        r.memo_bits = true;
        r.memo_positions = positions;
        r.memo_bit_bytes = (positions * r.memo_nodes + 7) / 8;
        std::memset(memo->stamp, 0, r.memo_bit_bytes);
    }
}

// run_end: a call's result, after the part of the table it took as bits is zeroed again (a stamp of 0 is no generation's).
int run_end(match_run &r, int result) {
    if (r.memo_bits) std::memset(r.memo->stamp, 0, r.memo_bit_bytes);
    return result;
}

// memo_failed: whether the pair of slot is noted as failed in this call.
bool memo_failed(const match_run &r, std::ptrdiff_t slot) {
    if (r.memo_bits) {
        const unsigned char *bits = reinterpret_cast<const unsigned char *>(r.memo->stamp);
        return (bits[slot >> 3] >> (slot & 7)) & 1;
    }
    return r.memo->stamp[slot] == r.memo->generation;
}

// memo_note: notes the pair of slot as failed in this call.
void memo_note(match_run &r, std::ptrdiff_t slot) {
    if (r.memo_bits) {
        unsigned char *bits = reinterpret_cast<unsigned char *>(r.memo->stamp);
        bits[slot >> 3] = static_cast<unsigned char>(bits[slot >> 3] | 1u << (slot & 7));
        return;
    }
    r.memo->stamp[slot] = r.memo->generation;
}

// memo_slot: the table entry of (node, cursor), or -1 when that pair is not covered.
std::ptrdiff_t memo_slot(const match_run &r, const unsigned char *node) {
    if (!r.memo_active) return -1;
    std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(node) - r.memo_program;
    if (offset >= r.memo_program_size) return -1;  // outside the program (damaged links)
    std::size_t position = static_cast<std::size_t>(r.cursor - r.text_start);
    if (position >= r.memo_positions) return -1;
    return static_cast<std::ptrdiff_t>(position * r.memo_nodes + offset / 3);
}

// count_repeats: how many characters from r.cursor on the single-character
// node operand matches; moves r.cursor behind them.
long count_repeats(match_run &r, const unsigned char *operand) {
    const char *start = r.cursor;
    const char *p = start;
    const char *set = reinterpret_cast<const char *>(operand + 3);
    switch (operand[0]) {
    case NODE_ANY:
        p = r.text_end;
        break;
    case NODE_ANY_OF:
        while (p != r.text_end && member(set, *p)) ++p;
        break;
    case NODE_NONE_OF:
        while (p != r.text_end && !member(set, *p)) ++p;
        break;
    case NODE_LITERAL:
        while (p != r.text_end && *p == set[0]) ++p;
        break;
    default:
        report(r, "internal foulup");
        return 0;
    }
    r.cursor = p;
    return static_cast<long>(p - start);
}

int match_here(match_run &r, unsigned char *node);

// match_repeat: a NODE_ZERO_OR_MORE or NODE_ONE_OR_MORE, its counts tried from
// the largest down, skipping counts where a following literal cannot start.
int match_repeat(match_run &r, unsigned char *node, unsigned char *next) {
    if (next == nullptr) {
        // Never compiled: a repeat always has a follower. Its operand is not read.
        report(r, "corrupted pointers");
        return 0;
    }
    long minimum = node[0] == NODE_ONE_OR_MORE ? 1 : 0;
    char follow = next[0] == NODE_LITERAL ? static_cast<char>(next[3]) : '\0';
    const char *base = r.cursor;
    long n = count_repeats(r, node + 3);
    if (n < minimum) return 0;
    for (;;) {
        if (follow == '\0' || (r.cursor != r.text_end && *r.cursor == follow)) {
            if (match_here(r, next)) return 1;
        }
        if (n == minimum) return 0;
        --n;
        r.cursor = base + n;
    }
}

// match_chain: runs the chain from node at r.cursor; 1 when it reaches NODE_END.
int match_chain(match_run &r, unsigned char *node) {
    for (;;) {
        unsigned char *next = next_node(node);
        int kind = node[0];
        switch (kind) {
        case NODE_END:
            return 1;
        case NODE_LINE_START:
            if (r.cursor != r.text_start) return 0;
            break;
        case NODE_LINE_END:
            if (r.cursor != r.text_end) return 0;
            break;
        case NODE_ANY:
            if (r.cursor == r.text_end) return 0;
            ++r.cursor;
            break;
        case NODE_ANY_OF:
        case NODE_NONE_OF: {
            if (r.cursor == r.text_end) return 0;
            const bool in_set = member(reinterpret_cast<const char *>(node + 3), *r.cursor);
            if (in_set != (kind == NODE_ANY_OF)) return 0;
            ++r.cursor;
            break;
        }
        case NODE_LITERAL: {
            // The operand's bytes one by one up to its NUL, none read past the text's end.
            const char *text = reinterpret_cast<const char *>(node + 3);
            const char *p = r.cursor;
            for (; *text != '\0'; ++text, ++p)
                if (p == r.text_end || *p != *text) return 0;
            r.cursor = p;
            break;
        }
        case NODE_ALTERNATIVE:
            if (next == nullptr) {
                // Never compiled: a choice always leads on to its follower. Its operand is not read.
                report(r, "corrupted pointers");
                return 0;
            }
            if (next[0] != NODE_ALTERNATIVE) {
                next = node + 3;  // a choice of one: go on inside, without recursion
                break;
            }
            for (unsigned char *alt = node;;) {
                const char *saved = r.cursor;
                if (match_here(r, alt + 3)) return 1;
                r.cursor = saved;
                alt = next_node(alt);
                if (alt == nullptr || alt[0] != NODE_ALTERNATIVE) return 0;
            }
        case NODE_LOOP_BACK:
        case NODE_EMPTY:
            break;
        case NODE_ZERO_OR_MORE:
        case NODE_ONE_OR_MORE:
            return match_repeat(r, node, next);
        default:
            if (kind > NODE_GROUP_OPEN && kind < NODE_GROUP_OPEN + 10) {
                const char *noted = r.cursor;
                if (!match_here(r, next)) return 0;
                int n = kind - NODE_GROUP_OPEN;
                if (r.match->group_start[n] == nullptr) r.match->group_start[n] = noted;
                return 1;
            }
            if (kind > NODE_GROUP_CLOSE && kind < NODE_GROUP_CLOSE + 10) {
                const char *noted = r.cursor;
                if (!match_here(r, next)) return 0;
                int n = kind - NODE_GROUP_CLOSE;
                if (r.match->group_end[n] == nullptr) r.match->group_end[n] = noted;
                return 1;
            }
            report(r, "memory corruption");
            return 0;
        }
        if (next == nullptr) {
            report(r, "corrupted pointers");
            return 0;
        }
        node = next;
    }
}

// match_here: match_chain from node, through the failure memo.
int match_here(match_run &r, unsigned char *node) {
    if (node == nullptr) {
        report(r, "corrupted pointers");
        return 0;
    }
    if (!r.memo_active) {
        if (++r.memo_visits <= r.memo_threshold) return match_chain(r, node);
        memo_activate(r);
    }
    std::ptrdiff_t slot = memo_slot(r, node);
    if (slot >= 0 && memo_failed(r, slot)) return 0;
    unsigned long reports = r.match->reports;
    int result = match_chain(r, node);
    if (result == 0 && slot >= 0 && reports == r.match->reports) memo_note(r, slot);
    return result;
}

// try_at: one attempt at position, with all marks cleared first.
int try_at(match_run &r, const char *position) {
    r.cursor = position;
    for (int i = 0; i < PATTERN_GROUPS; ++i) {
        r.match->group_start[i] = nullptr;
        r.match->group_end[i] = nullptr;
    }
    if (!match_here(r, r.pattern->program + 1)) return 0;
    r.match->group_start[0] = position;
    r.match->group_end[0] = r.cursor;
    return 1;
}

// exec_checks: the checks that come before any attempt; 0 when pattern cannot match the text from text to end (reported when the call is wrong).
int exec_checks(match_run &r, const compiled_pattern *pattern, const char *text, const char *end) {
    if (pattern == nullptr || text == nullptr) {
        report(r, "NULL parameter");
        return 0;
    }
    if (pattern->program[0] != PATTERN_MAGIC) {
        report(r, "corrupted program");
        return 0;
    }
    if (pattern->must_text != nullptr) {
        const char *must = pattern->must_text;
        std::size_t length = pattern->must_length > 0 ? static_cast<std::size_t>(pattern->must_length) : 0;
        for (const char *s = text;; ++s) {
            s = static_cast<const char *>(std::memchr(s, must[0], static_cast<std::size_t>(end - s)));
            if (s == nullptr) return 0;  // every match contains must_text: no attempt can succeed
            if (static_cast<std::size_t>(end - s) >= length && std::memcmp(s, must, length) == 0) break;
        }
    }
    return 1;
}

}  // namespace

std::size_t pattern_memo_positions(long program_size) {
    std::size_t size = program_size > 0 ? static_cast<std::size_t>(program_size) : 0;
    return PATTERN_MEMO_SLOTS / (size / 3 + 1);
}

pattern_memo *pattern_memo_new() {
    if (!memo_built) return nullptr;
    // Zeroed pages are taken from the system as the memo touches them: a thread whose matches never blow up pays nothing.
    return static_cast<pattern_memo *>(std::calloc(1, sizeof(pattern_memo)));
}

void pattern_memo_free(pattern_memo *memo) { std::free(memo); }

namespace {

// exec_over: pattern_exec over the text from text to end (a NUL at end).
int exec_over(const compiled_pattern *pattern, const char *text, const char *end, pattern_match *match) {
    match_run r = run_begin(pattern, text, end, match);
    if (!exec_checks(r, pattern, text, end)) return 0;
    if (pattern->anchored) return run_end(r, try_at(r, text));
    if (pattern->first_char != '\0') {
        for (const char *s = text;; ++s) {
            s = static_cast<const char *>(std::memchr(s, pattern->first_char, static_cast<std::size_t>(end - s)));
            if (s == nullptr) return run_end(r, 0);
            if (try_at(r, s)) return run_end(r, 1);
        }
    }
    if (first_chars_built && pattern->never_empty) {
        // A match takes a character first, one of first_chars: no other start, and not the end, can begin one.
        for (const char *s = text; s != end; ++s)
            if (pattern_may_begin(pattern, *s) && try_at(r, s)) return run_end(r, 1);
        return run_end(r, 0);
    }
    for (const char *s = text;; ++s) {
        if (try_at(r, s)) return run_end(r, 1);
        if (s == end) return run_end(r, 0);
    }
}

}  // namespace

int pattern_exec(const compiled_pattern *pattern, const char *text, pattern_match *match) {
    return exec_over(pattern, text, text == nullptr ? nullptr : text + std::strlen(text), match);
}

int pattern_exec_bytes(const compiled_pattern *pattern, const char *text, std::size_t length, pattern_match *match) {
    return exec_over(pattern, text, text == nullptr ? nullptr : text + length, match);
}

int pattern_exec_start(const compiled_pattern *pattern, const char *text, pattern_match *match) {
    const char *end = text == nullptr ? nullptr : text + std::strlen(text);
    match_run r = run_begin(pattern, text, end, match);
    if (!exec_checks(r, pattern, text, end)) return 0;
    // A first character the match must begin with rules out every other text at once.
    if (!pattern->anchored && pattern->first_char != '\0' && text[0] != pattern->first_char) return 0;
    return run_end(r, try_at(r, text));
}

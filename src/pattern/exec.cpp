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
// writes no marks. A failure is stamped into a fixed table with the
// generation number of the call, so later visits of the same pair return at
// once and nothing is cleared between calls. Failures during which a report
// was made are not stamped, so damaged programs report as often as without
// the memo.
#include "pattern/pattern.h"
#include "pattern/pattern_internal.h"

#include <cstdint>
#include <cstring>

#if defined(CALLSIFT_OFF_MEMO)
bool pattern_memo_enabled = false;  // benchmark build with the memo off
#else
bool pattern_memo_enabled = true;
#endif

namespace {

const char *match_cursor;      // next text character to match
const char *match_text_start;  // first character of the subject text
const char **match_starts;     // group_start of the pattern being matched
const char **match_ends;       // group_end of the pattern being matched
unsigned long match_reports;   // reports made so far, to keep failures with reports out of the memo

std::uint32_t memo_stamp[PATTERN_MEMO_SLOTS];  // generation of the call in which a slot failed
std::uint32_t memo_generation;                 // the current call's generation
bool memo_active;                              // the memo is in use for this call
std::uintptr_t memo_program;                   // address of program byte 0
std::uintptr_t memo_program_size;              // program bytes; nodes beyond are not memoized
std::size_t memo_nodes;                        // entries per text position
std::size_t memo_positions;                    // text positions covered

// report: pattern_error, counted so that failures with a report stay out of the memo.
void report(const char *message) {
    ++match_reports;
    pattern_error(message);
}

// The memo is taken into use only once a call has entered match_here
// MEMO_AFTER times: an ordinary callsign match is over long before (so it
// pays nothing for the memo), and a blow-up gets it after a few steps.
constexpr std::size_t MEMO_AFTER = 64;
std::size_t memo_visits;                       // match_here entries in this call
std::size_t memo_threshold;                    // entries after which the memo is used (never when it is off)
const compiled_pattern *memo_pattern;          // the pattern of this call

// memo_begin: one pattern_exec call over pattern starts without the memo.
void memo_begin(const compiled_pattern *pattern) {
    memo_active = false;
    memo_visits = 0;
    memo_threshold = pattern_memo_enabled ? MEMO_AFTER : SIZE_MAX;
    memo_pattern = pattern;
}

// memo_activate: the memo comes into use for the rest of the call, with a new generation.
void memo_activate() {
    const compiled_pattern *pattern = memo_pattern;
    memo_active = true;
    if (++memo_generation == 0) {  // after 2^32 calls: start again on a clean table
        std::memset(memo_stamp, 0, sizeof memo_stamp);
        memo_generation = 1;
    }
    long size = pattern->program_size > 0 ? pattern->program_size : 0;
    memo_program = reinterpret_cast<std::uintptr_t>(pattern->program);
    memo_program_size = static_cast<std::uintptr_t>(size);
    memo_nodes = static_cast<std::size_t>(size) / 3 + 1;
    memo_positions = PATTERN_MEMO_SLOTS / memo_nodes;
}

// memo_slot: the table entry of (node, match_cursor), or -1 when that pair is not covered.
std::ptrdiff_t memo_slot(const unsigned char *node) {
    if (!memo_active) return -1;
    std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(node) - memo_program;
    if (offset >= memo_program_size) return -1;  // outside the program (damaged links)
    std::size_t position = static_cast<std::size_t>(match_cursor - match_text_start);
    if (position >= memo_positions) return -1;
    return static_cast<std::ptrdiff_t>(position * memo_nodes + offset / 3);
}

// count_repeats: how many characters from match_cursor on the single-character
// node operand matches; moves match_cursor behind them.
long count_repeats(const unsigned char *operand) {
    const char *start = match_cursor;
    const char *p = start;
    const char *set = reinterpret_cast<const char *>(operand + 3);
    switch (operand[0]) {
    case NODE_ANY:
        while (*p != '\0') ++p;
        break;
    case NODE_ANY_OF:
        while (*p != '\0' && std::strchr(set, *p) != nullptr) ++p;
        break;
    case NODE_NONE_OF:
        while (*p != '\0' && std::strchr(set, *p) == nullptr) ++p;
        break;
    case NODE_LITERAL:
        while (*p != '\0' && *p == set[0]) ++p;
        break;
    default:
        report("internal foulup");
        return 0;
    }
    match_cursor = p;
    return static_cast<long>(p - start);
}

int match_here(unsigned char *node);

// match_repeat: a NODE_ZERO_OR_MORE or NODE_ONE_OR_MORE, its counts tried from
// the largest down, skipping counts where a following literal cannot start.
int match_repeat(unsigned char *node, unsigned char *next) {
    if (next == nullptr) {
        // Never compiled: a repeat always has a follower. Its operand is not read.
        report("corrupted pointers");
        return 0;
    }
    long minimum = node[0] == NODE_ONE_OR_MORE ? 1 : 0;
    char follow = next[0] == NODE_LITERAL ? static_cast<char>(next[3]) : '\0';
    const char *base = match_cursor;
    long n = count_repeats(node + 3);
    if (n < minimum) return 0;
    for (;;) {
        if (follow == '\0' || *match_cursor == follow) {
            if (match_here(next)) return 1;
        }
        if (n == minimum) return 0;
        --n;
        match_cursor = base + n;
    }
}

// match_chain: runs the chain from node at match_cursor; 1 when it reaches NODE_END.
int match_chain(unsigned char *node) {
    for (;;) {
        unsigned char *next = next_node(node);
        int kind = node[0];
        switch (kind) {
        case NODE_END:
            return 1;
        case NODE_LINE_START:
            if (match_cursor != match_text_start) return 0;
            break;
        case NODE_LINE_END:
            if (*match_cursor != '\0') return 0;
            break;
        case NODE_ANY:
            if (*match_cursor == '\0') return 0;
            ++match_cursor;
            break;
        case NODE_ANY_OF:
        case NODE_NONE_OF: {
            if (*match_cursor == '\0') return 0;
            bool member = std::strchr(reinterpret_cast<const char *>(node + 3), *match_cursor) != nullptr;
            if (member != (kind == NODE_ANY_OF)) return 0;
            ++match_cursor;
            break;
        }
        case NODE_LITERAL: {
            const char *text = reinterpret_cast<const char *>(node + 3);
            if (*match_cursor != text[0]) return 0;
            if (text[1] != '\0') {
                std::size_t length = std::strlen(text);
                if (std::strncmp(match_cursor, text, length) != 0) return 0;
                match_cursor += length;
            } else {
                ++match_cursor;
            }
            break;
        }
        case NODE_ALTERNATIVE:
            if (next == nullptr) {
                // Never compiled: a choice always leads on to its follower. Its operand is not read.
                report("corrupted pointers");
                return 0;
            }
            if (next[0] != NODE_ALTERNATIVE) {
                next = node + 3;  // a choice of one: go on inside, without recursion
                break;
            }
            for (unsigned char *alt = node;;) {
                const char *saved = match_cursor;
                if (match_here(alt + 3)) return 1;
                match_cursor = saved;
                alt = next_node(alt);
                if (alt == nullptr || alt[0] != NODE_ALTERNATIVE) return 0;
            }
        case NODE_LOOP_BACK:
        case NODE_EMPTY:
            break;
        case NODE_ZERO_OR_MORE:
        case NODE_ONE_OR_MORE:
            return match_repeat(node, next);
        default:
            if (kind > NODE_GROUP_OPEN && kind < NODE_GROUP_OPEN + 10) {
                const char *noted = match_cursor;
                if (!match_here(next)) return 0;
                int n = kind - NODE_GROUP_OPEN;
                if (match_starts[n] == nullptr) match_starts[n] = noted;
                return 1;
            }
            if (kind > NODE_GROUP_CLOSE && kind < NODE_GROUP_CLOSE + 10) {
                const char *noted = match_cursor;
                if (!match_here(next)) return 0;
                int n = kind - NODE_GROUP_CLOSE;
                if (match_ends[n] == nullptr) match_ends[n] = noted;
                return 1;
            }
            report("memory corruption");
            return 0;
        }
        if (next == nullptr) {
            report("corrupted pointers");
            return 0;
        }
        node = next;
    }
}

// match_here: match_chain from node, through the failure memo.
int match_here(unsigned char *node) {
    if (node == nullptr) {
        report("corrupted pointers");
        return 0;
    }
    if (!memo_active) {
        if (++memo_visits <= memo_threshold) return match_chain(node);
        memo_activate();
    }
    std::ptrdiff_t slot = memo_slot(node);
    if (slot >= 0 && memo_stamp[slot] == memo_generation) return 0;
    unsigned long reports = match_reports;
    int result = match_chain(node);
    if (result == 0 && slot >= 0 && reports == match_reports) memo_stamp[slot] = memo_generation;
    return result;
}

// try_at: one attempt at position, with all marks cleared first.
int try_at(compiled_pattern *pattern, const char *position) {
    match_cursor = position;
    match_starts = pattern->group_start;
    match_ends = pattern->group_end;
    for (int i = 0; i < PATTERN_GROUPS; ++i) {
        match_starts[i] = nullptr;
        match_ends[i] = nullptr;
    }
    if (!match_here(pattern->program + 1)) return 0;
    pattern->group_start[0] = position;
    pattern->group_end[0] = match_cursor;
    return 1;
}

}  // namespace

unsigned long pattern_match_reports() { return match_reports; }

std::size_t pattern_memo_positions(long program_size) {
    std::size_t size = program_size > 0 ? static_cast<std::size_t>(program_size) : 0;
    return PATTERN_MEMO_SLOTS / (size / 3 + 1);
}

namespace {

// exec_checks: the checks that come before any attempt; 0 when pattern cannot match text (reported when the call is wrong).
int exec_checks(compiled_pattern *pattern, const char *text) {
    if (pattern == nullptr || text == nullptr) {
        report("NULL parameter");
        return 0;
    }
    if (pattern->program[0] != PATTERN_MAGIC) {
        report("corrupted program");
        return 0;
    }
    if (pattern->must_text != nullptr) {
        const char *must = pattern->must_text;
        std::size_t length = pattern->must_length > 0 ? static_cast<std::size_t>(pattern->must_length) : 0;
        const char *s = text;
        for (;; ++s) {
            s = std::strchr(s, must[0]);
            if (s == nullptr) return 0;  // every match contains must_text: no attempt can succeed
            if (std::strncmp(s, must, length) == 0) break;
            if (*s == '\0') return 0;
        }
    }
    return 1;
}

}  // namespace

int pattern_exec(compiled_pattern *pattern, const char *text) {
    if (!exec_checks(pattern, text)) return 0;
    match_text_start = text;
    memo_begin(pattern);
    if (pattern->anchored) return try_at(pattern, text);
    if (pattern->first_char != '\0') {
        for (const char *s = std::strchr(text, pattern->first_char); s != nullptr;
             s = std::strchr(s + 1, pattern->first_char)) {
            if (try_at(pattern, s)) return 1;
        }
        return 0;
    }
    for (const char *s = text;; ++s) {
        if (try_at(pattern, s)) return 1;
        if (*s == '\0') return 0;
    }
}

int pattern_exec_start(compiled_pattern *pattern, const char *text) {
    if (!exec_checks(pattern, text)) return 0;
    // A first character the match must begin with rules out every other text at once.
    if (!pattern->anchored && pattern->first_char != '\0' && text[0] != pattern->first_char) return 0;
    match_text_start = text;
    memo_begin(pattern);
    return try_at(pattern, text);
}

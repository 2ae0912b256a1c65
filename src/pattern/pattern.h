// Callsign patterns: a small regular-expression engine. pattern_compile turns a
// pattern text into a compiled_pattern, a record of search hints and match
// marks followed by a node program; pattern_exec runs that program against a
// NUL-terminated subject text by backtracking.
//
// Node program bytes: program[0] is PATTERN_MAGIC (9C), the nodes follow from
// program[1]. A node is kind (1 byte), link (2 bytes, big-endian, unsigned
// distance to the next node; 0 = none; backwards for NODE_LOOP_BACK), operand.
//   AB*  ->  9C | 06 00 10 | 08 00 05 41 00 | 0A 00 08 | 08 00 00 42 00 | 00 00 00
#ifndef CALLSIFT_PATTERN_H
#define CALLSIFT_PATTERN_H

#include <cstddef>
#include <string>

constexpr unsigned char PATTERN_MAGIC = 0x9C;  // first byte of every node program
constexpr int PATTERN_GROUPS = 10;             // mark 0 is the whole match, 1..9 the groups
constexpr long PATTERN_MAX_PROGRAM = 32766;    // the largest program that compiles, in bytes

enum node_kind {
    NODE_END = 0,            // end of the program: a match
    NODE_LINE_START = 1,     // "^": the start of the subject text
    NODE_LINE_END = 2,       // "$": the end of the subject text
    NODE_ANY = 3,            // ".": any one character
    NODE_ANY_OF = 4,         // "[...]": one character of the NUL-terminated set in the operand
    NODE_NONE_OF = 5,        // "[^...]": one character not in the set
    NODE_ALTERNATIVE = 6,    // one arm of a choice; its own chain is the operand
    NODE_LOOP_BACK = 7,      // backward step of a general repetition; link points backwards
    NODE_LITERAL = 8,        // NUL-terminated text in the operand
    NODE_EMPTY = 9,          // matches the empty string
    NODE_ZERO_OR_MORE = 10,  // "*" over the single-character node in the operand
    NODE_ONE_OR_MORE = 11,   // "+" over the single-character node in the operand
    NODE_GROUP_OPEN = 20,    // 20 + n: "(" of group n (1..9)
    NODE_GROUP_CLOSE = 30,   // 30 + n: ")" of group n (1..9)
};

// Parse-step properties, reported by each step of the compiler to its caller.
enum compile_flag {
    FLAG_HAS_WIDTH = 1,           // never matches the empty string
    FLAG_SIMPLE = 2,              // one node matching exactly one character
    FLAG_STARTS_WITH_REPEAT = 4,  // begins with a piece under "*" or "?"
};

struct compiled_pattern {
    char first_char;                          // when not 0, every match begins with it
    unsigned char anchored;                   // 1 when every match begins at the text's start
    const char *must_text;                    // a literal operand inside program every match contains, or null
    short must_length;                        // length of must_text; 0 when null
    long program_size;                        // bytes in program
    unsigned char *program;                   // node program, in the same allocation behind the record
    unsigned char first_chars[32];            // bit c (byte c / 8, bit c % 8): a match may begin by taking character c; bit 0 always set
    unsigned char never_empty;                // 1 when no match is empty (every match takes a character)
};

// pattern_may_begin: false when no match of pattern begins by taking character c (then a non-empty text beginning with c has no match that starts at its start and covers it).
inline bool pattern_may_begin(const compiled_pattern *pattern, char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (pattern->first_chars[u / 8] >> (u % 8)) & 1;
}

// What an error line names: the spec as the user wrote it and its filter file
// line. The caller keeps both for as long as the compile or match that may
// report runs.
struct pattern_where {
    const char *spec;  // the spec's text as shown; null: the text being compiled (or "" in a match)
    long line;         // filter file line number; 0 when none
};

// The matcher's failure memo (see exec.cpp): a table of 1 MiB that one caller
// (one thread) keeps across its matches; never used by two matches at once.
struct pattern_memo;

// One match: the marks it leaves, the memo it may use and what its reports
// name. A compiled pattern is only read by a match, so any number of threads
// may match the same patterns at once, each with a pattern_match of its own.
struct pattern_match {
    const char *group_start[PATTERN_GROUPS];  // start marks of the last match; null when unset
    const char *group_end[PATTERN_GROUPS];    // end marks (just behind the last character)
    pattern_memo *memo;                       // the caller's memo, or null to match without one
    const pattern_where *where;               // what a report of a damaged program names; may be null
    unsigned long reports;                    // reports made through this value so far
};

// pattern_error: writes "Callsign spec \"<spec>\" in line <n> is bad: <message>" to standard error; the spec is where->spec (else fallback, else ""), a spec of 1024 characters or more cut to its first 1020 and "...".
void pattern_error(const pattern_where *where, const char *fallback, const char *message);

// next_node: the node that node's link designates, or null for a link of 0 or for the sizing placeholder.
unsigned char *next_node(unsigned char *node);

// pattern_compile: a new compiled_pattern for text (one malloc'd block, freed with free()), or null after one report through pattern_error naming where (null: the text itself, line 0).
compiled_pattern *pattern_compile(const char *text, const pattern_where *where = nullptr);

// pattern_memo_new: a failure memo for one thread's matches (free with pattern_memo_free); null when there is no memory for it or the memo is built out; matches then run without.
pattern_memo *pattern_memo_new();

// pattern_memo_free: gives a memo's memory back (null is fine).
void pattern_memo_free(pattern_memo *memo);

// pattern_exec: 1 when pattern matches somewhere in text (marks left in *match), else 0.
int pattern_exec(const compiled_pattern *pattern, const char *text, pattern_match *match);

// pattern_exec_bytes: as pattern_exec over the length bytes at text, NUL bytes among them matched as bytes; nothing at or past text[length] is read.
int pattern_exec_bytes(const compiled_pattern *pattern, const char *text, std::size_t length, pattern_match *match);

// pattern_exec_start: as pattern_exec, trying only the match that starts at text[0]: 1 exactly when pattern_exec would find a match starting there (the same match, marks left in *match), else 0.
int pattern_exec_start(const compiled_pattern *pattern, const char *text, pattern_match *match);

// pattern_matches_all: 1 when pattern is ".*", which matches every text whole (a rule side of it needs no text), else 0.
int pattern_matches_all(const compiled_pattern *pattern);

// pattern_dump: a readable listing of a compiled program (offsets, kinds, links, operands) and its hints.
std::string pattern_dump(const compiled_pattern *pattern);

#endif

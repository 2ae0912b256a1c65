// Fuzz target for the pattern engine: arbitrary bytes compiled as a pattern,
// the result matched against a few subject texts.
//
// Input: the pattern bytes up to the first NUL; behind it, up to four subject
// texts separated by NUL bytes, each cut to 20 characters; all of it, NULs
// included and cut to 64 bytes, is also searched as one field of bytes. A few
// callsign texts are matched as well. Pattern and texts are copied into buffers of exactly
// their size, so that a read past a terminating NUL is caught.
//
// Beyond not crashing, every run checks: the program begins with
// PATTERN_MAGIC and fits the size limit, must_text lies on a literal operand
// inside it, the dump walks it node by node to its NODE_END, the matcher makes no
// report on a compiled program, the marks of a match lie in the text in order,
// the same result and marks come from a copy of the record with its search
// hints (anchored, first_char, never_empty, must_text) cleared, which tries every start,
// and for small programs the result and marks are the same with the failure
// memo left out. Compile errors are silenced.
#include "pattern/pattern.h"
#include "pattern/pattern_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"

namespace {

constexpr std::size_t MAX_TEXT = 20;
constexpr int MAX_TEXTS = 4;
constexpr std::size_t MAX_FIELD = 64;  // bytes behind the pattern searched as one field
const char *const fixed_texts[] = {"", "N0CALL", "N0CALL-7", "DL1ABC-15", "AAAAAAAAA"};

using fuzz::require;

char *copy_exact(const std::uint8_t *bytes, std::size_t length) {
    char *copy = static_cast<char *>(std::malloc(length + 1));
    require(copy != nullptr);
    if (length > 0) std::memcpy(copy, bytes, length);
    copy[length] = '\0';
    return copy;
}

void check_program(const compiled_pattern *pattern) {
    require(pattern->program[0] == PATTERN_MAGIC);
    require(pattern->program_size >= 10 && pattern->program_size <= PATTERN_MAX_PROGRAM);
    require(pattern->program == reinterpret_cast<const unsigned char *>(pattern + 1));
    if (pattern->must_text != nullptr) {
        const unsigned char *must = reinterpret_cast<const unsigned char *>(pattern->must_text);
        require(must >= pattern->program + 4 && must < pattern->program + pattern->program_size);
        require(must[-3] == NODE_LITERAL);
        require(std::strlen(pattern->must_text) == static_cast<std::size_t>(pattern->must_length));
    } else {
        require(pattern->must_length == 0);
    }
    // Walked node by node, the program ends in its only NODE_END; a damaged
    // program's dump ends in a note about the damage instead.
    std::string dump = pattern_dump(pattern);
    std::string last = "\n" + std::to_string(pattern->program_size - 3) + " END -> -\n";
    require(dump.size() > last.size() && dump.compare(dump.size() - last.size(), last.size(), last) == 0);
}

struct marks {
    int result;
    const char *start[PATTERN_GROUPS];
    const char *end[PATTERN_GROUPS];
};

// match: the pattern over text with a match value of its own, with or without the failure memo given.
marks match(compiled_pattern *pattern, const char *text, pattern_memo *memo) {
    pattern_match run = {};
    run.memo = memo;
    marks m;
    m.result = pattern_exec(pattern, text, &run);
    require(run.reports == 0);
    for (int i = 0; i < PATTERN_GROUPS; ++i) {
        m.start[i] = m.result ? run.group_start[i] : nullptr;
        m.end[i] = m.result ? run.group_end[i] : nullptr;
    }
    return m;
}

// same_marks: the same result and the same marks.
bool same_marks(const marks &a, const marks &b) {
    if (a.result != b.result) return false;
    for (int i = 0; i < PATTERN_GROUPS; ++i)
        if (a.start[i] != b.start[i] || a.end[i] != b.end[i]) return false;
    return true;
}

// without_hints: a copy of the record and its program with the search hints
// cleared, so that the matcher tries the program at every start; free() it.
compiled_pattern *without_hints(const compiled_pattern *pattern) {
    std::size_t size = sizeof(compiled_pattern) + static_cast<std::size_t>(pattern->program_size);
    compiled_pattern *copy = static_cast<compiled_pattern *>(std::malloc(size));
    require(copy != nullptr);
    std::memcpy(copy, pattern, size);
    copy->program = reinterpret_cast<unsigned char *>(copy + 1);
    copy->first_char = '\0';
    copy->never_empty = 0;
    copy->anchored = 0;
    copy->must_text = nullptr;
    copy->must_length = 0;
    std::memset(copy->first_chars, 0xFF, sizeof copy->first_chars);
    return copy;
}

void check_match(compiled_pattern *pattern, const char *text, pattern_memo *memo) {
    marks m = match(pattern, text, memo);
    // Hints only save work: without them the same match is found.
    compiled_pattern *plain_search = without_hints(pattern);
    require(same_marks(match(plain_search, text, memo), m));
    std::free(plain_search);
    if (m.result) {
        const char *limit = text + std::strlen(text);
        require(m.start[0] != nullptr && m.end[0] != nullptr);
        for (int i = 0; i < PATTERN_GROUPS; ++i) {
            require((m.start[i] == nullptr) == (m.end[i] == nullptr));
            if (m.start[i] == nullptr) continue;
            require(text <= m.start[i] && m.start[i] <= m.end[i] && m.end[i] <= limit);
        }
    }
    // Small programs only: without the memo a bigger one may backtrack for ages.
    if (pattern->program_size > 48) return;
    require(same_marks(match(pattern, text, nullptr), m));
}

// check_field: the search of a field of bytes (NULs among them, nothing behind it) finds what the search of every start finds.
void check_field(compiled_pattern *pattern, const std::uint8_t *bytes, std::size_t length, pattern_memo *memo) {
    char *field = static_cast<char *>(std::malloc(length > 0 ? length : 1));
    require(field != nullptr);
    if (length > 0) std::memcpy(field, bytes, length);
    compiled_pattern *plain_search = without_hints(pattern);
    pattern_match a = {}, b = {};
    a.memo = memo;
    b.memo = memo;
    const int found = pattern_exec_bytes(pattern, field, length, &a);
    require(found == pattern_exec_bytes(plain_search, field, length, &b));
    require(!found || (a.group_start[0] == b.group_start[0] && a.group_end[0] == b.group_end[0]));
    require(a.reports == 0 && b.reports == 0);
    std::free(plain_search);
    std::free(field);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_diagnostics();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const void *nul = std::memchr(data, 0, size);
    std::size_t pattern_length = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(nul) - data) : size;
    char *pattern_text = copy_exact(data, pattern_length);
    const pattern_where where = {pattern_text, 0};
    compiled_pattern *pattern = pattern_compile(pattern_text, &where);
    std::free(pattern_text);  // the record keeps no pointer into the text
    if (pattern == nullptr) return 0;
    check_program(pattern);

    // One memo for the whole input, as a decider keeps one across its matches.
    pattern_memo *memo = pattern_memo_new();
    for (const char *text : fixed_texts) check_match(pattern, text, memo);
    std::size_t at = nul ? pattern_length + 1 : size;
    // Everything behind the pattern, as an information field is searched.
    check_field(pattern, data + at, size - at < MAX_FIELD ? size - at : MAX_FIELD, memo);
    for (int n = 0; n < MAX_TEXTS && at < size; ++n) {
        const void *end = std::memchr(data + at, 0, size - at);
        std::size_t length = end ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(end) - data) - at
                                 : size - at;
        char *text = copy_exact(data + at, length < MAX_TEXT ? length : MAX_TEXT);
        check_match(pattern, text, memo);
        std::free(text);
        at += length + 1;
    }
    pattern_memo_free(memo);
    std::free(pattern);
    return 0;
}

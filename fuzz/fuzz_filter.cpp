// Fuzz target for the filter file reader: arbitrary bytes read as a filter
// file (lines of any length, NUL bytes, CR, Ctrl-Z, any tokens).
//
// Beside the reader, the target cuts the same bytes into lines and tokens by
// itself, the plain way: the bytes after a leading UTF-8 byte-order mark
// (EF BB BF) up to the first Ctrl-Z, with each CR LF
// folded to LF, split after each LF; of a line the first 79 characters are
// looked at, up to a NUL; tokens are runs of bytes other than space, tab and
// LF. From that it works out what the reader must leave behind, and checks:
//   - line_number is the number of lines;
//   - info_only counts the info_only lines, else_action is the action of the
//     last else line with a valid word (ask when there is none);
//   - the rule list holds, in file order, one rule for every keep, discard
//     and ask line whose two upper-cased specs compile, with that action and
//     exactly the programs and hints that the specs compile to, and the tail
//     link designates the last rule's next;
//   - matching a few callsign texts against each rule's patterns makes no
//     report (a compiled program is never damaged).
// Diagnostics are silenced; rules_reset() gives every run the start state.
#include "rules/rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pattern/pattern_internal.h"

namespace {

using fuzz::require;

constexpr std::size_t LOOKED_AT = 79;  // characters of a line the reader looks at
const char *const probe_texts[] = {"", "N0CALL", "N0CALL-7", "DL1ABC-15", "A.B*", "\x01\x7F"};

struct expected_rule {
    short action;
    compiled_pattern *from;
    compiled_pattern *to;
};

struct expectation {
    long lines = 0;
    long info_only = 0;
    short else_action = ACTION_ASK;
    std::vector<expected_rule> rules;
};

// lines_of: the file's lines as the reader sees them: a leading byte-order mark dropped, cut at Ctrl-Z, CR LF folded.
std::vector<std::string> lines_of(const std::uint8_t *data, std::size_t size) {
    std::string text;
    const std::size_t first = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
    for (std::size_t i = first; i < size && data[i] != 0x1A; ++i) {
        if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') continue;
        text += static_cast<char>(data[i]);
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::vector<std::string> tokens_of(const std::string &line) {
    std::string seen = line.substr(0, LOOKED_AT);
    seen = seen.substr(0, seen.find('\0'));
    std::vector<std::string> tokens;
    std::size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    while (i < seen.size()) {
        while (i < seen.size() && blank(seen[i])) ++i;
        std::size_t start = i;
        while (i < seen.size() && !blank(seen[i])) ++i;
        if (i > start) tokens.push_back(seen.substr(start, i - start));
    }
    return tokens;
}

// keyword: the code of token among the five keywords (A-Z folded), -1 for none.
int keyword(const std::string &token) {
    static const char *const words[] = {"keep", "discard", "ask", "else", "info_only"};
    std::string lower = token;
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    for (int code = 0; code < 5; ++code)
        if (lower == words[code]) return code;
    return -1;
}

compiled_pattern *compile_upper(std::string spec) {
    for (char &c : spec)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    current_spec = spec.c_str();
    return pattern_compile(spec.c_str());
}

expectation expect(const std::uint8_t *data, std::size_t size) {
    expectation e;
    for (const std::string &line : lines_of(data, size)) {
        ++e.lines;
        std::vector<std::string> t = tokens_of(line);
        if (t.empty() || t[0][0] == ';') continue;
        int code = keyword(t[0]);
        if (code == KEYWORD_INFO_ONLY) {
            ++e.info_only;
        } else if (code == KEYWORD_ELSE) {
            int action = t.size() > 1 ? keyword(t[1]) : -1;
            if (action >= ACTION_KEEP && action <= ACTION_ASK) e.else_action = static_cast<short>(action);
        } else if (code >= 0 && t.size() > 1) {
            compiled_pattern *from = compile_upper(t[1]);
            if (from == nullptr) continue;
            compiled_pattern *to = t.size() > 2 ? compile_upper(t[2]) : nullptr;
            if (to == nullptr) {
                std::free(from);
                continue;
            }
            e.rules.push_back({static_cast<short>(code), from, to});
        }
    }
    return e;
}

// same_pattern: the same program and hints (must_text compared by its place in the program).
bool same_pattern(const compiled_pattern *a, const compiled_pattern *b) {
    if (a->program_size != b->program_size || a->first_char != b->first_char || a->anchored != b->anchored ||
        a->must_length != b->must_length || (a->must_text == nullptr) != (b->must_text == nullptr))
        return false;
    if (a->must_text != nullptr &&
        a->must_text - reinterpret_cast<const char *>(a->program) != b->must_text - reinterpret_cast<const char *>(b->program))
        return false;
    return std::memcmp(a->program, b->program, static_cast<std::size_t>(a->program_size)) == 0;
}

// last_link: the link an appended rule would go to: head, or the last rule's next.
filter_rule **last_link() {
    filter_rule **link = &rules.head;
    while (*link != nullptr) link = &(*link)->next;
    return link;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_diagnostics();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    rules_reset();
    unsigned char *bytes = fuzz::exact_copy(data, size);
    std::FILE *stream = fuzz::open_bytes(bytes, size);
    read_filter_file(stream);
    std::fclose(stream);
    std::free(bytes);

    expectation e = expect(data, size);
    require(line_number == e.lines);
    require(info_only == e.info_only);
    require(else_action == e.else_action);
    std::size_t i = 0;
    unsigned long reports = pattern_match_reports();
    for (const filter_rule *rule = rules.head; rule != nullptr; rule = rule->next, ++i) {
        require(i < e.rules.size());
        require(rule->action == e.rules[i].action);
        require(same_pattern(rule->from_pattern, e.rules[i].from));
        require(same_pattern(rule->to_pattern, e.rules[i].to));
        for (const char *text : probe_texts) {
            whole_match(text, rule->from_pattern);
            whole_match(text, rule->to_pattern);
        }
    }
    require(i == e.rules.size());
    require(pattern_match_reports() == reports);
    require(rules.tail_link == last_link());
    for (const expected_rule &r : e.rules) {
        std::free(r.from);
        std::free(r.to);
    }
    rules_reset();
    return 0;
}

// Fuzz target for the filter file reader: arbitrary bytes read as a filter
// file (lines of any length, NUL bytes, CR, Ctrl-Z, any tokens).
//
// Beside the reader, the target cuts the same bytes into lines and tokens by
// itself, the plain way: the bytes after a leading UTF-8 byte-order mark
// (EF BB BF) up to the first Ctrl-Z, with each CR LF
// folded to LF, split after each LF; of a line the first 79 characters are
// looked at, up to a NUL; tokens are runs of bytes other than space, tab and
// LF. A line whose first token is keep_if, discard_if, ask_if or only_if
// and ends within those 79 characters is looked at to 255 characters
// instead, and has no effect at all when it is longer; its tokens after
// FROM and TO (after the keyword for only_if), up to one that begins with
// ";", are conditions, and one that does not parse makes the line have no
// effect. From that it works out what the reader must leave behind, and checks:
//   - the set's line count is the number of lines;
//   - info_only counts the info_only lines, else_action is the action of the
//     last else line with a valid word (ask when there is none);
//   - the rule list holds, in file order, one rule for every keep, discard
//     and ask line whose two upper-cased specs compile, with that action and
//     exactly the programs and hints that the specs compile to;
//   - each rule holds the conditions of its line, in order, and
//     only_conditions those of every only_if line;
//   - matching a few callsign texts against each rule's patterns makes no
//     report (a compiled program is never damaged).
// Diagnostics are silenced; every run reads into a rule set of its own.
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
constexpr std::size_t LOOKED_AT_LONG = 255;  // ... of a line with conditions
const char *const probe_texts[] = {"", "N0CALL", "N0CALL-7", "DL1ABC-15", "A.B*", "\x01\x7F"};

struct expected_rule {
    short action;
    compiled_pattern *from;
    compiled_pattern *to;
    std::vector<short> conditions;  // subject, plus 100 when negated
};

struct expectation {
    long lines = 0;
    long info_only = 0;
    short else_action = ACTION_ASK;
    std::vector<expected_rule> rules;
    std::vector<short> only;  // the conditions of the only_if lines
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

std::vector<std::string> tokens_of(const std::string &line, std::size_t looked_at = LOOKED_AT) {
    std::string seen = line.substr(0, looked_at);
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

// keyword: the code of token among the nine keywords (A-Z folded), -1 for none.
int keyword(const std::string &token) {
    static const char *const words[] = {"keep", "discard", "ask", "else", "info_only",
                                        "keep_if", "discard_if", "ask_if", "only_if"};
    std::string lower = token;
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    for (int code = 0; code < 9; ++code)
        if (lower == words[code]) return code;
    return -1;
}

// conditional: whether the line's first token (of the line up to a NUL) is a keyword of a line with conditions and ends within the 79 characters.
bool conditional(const std::string &line) {
    const std::string seen = line.substr(0, line.find('\0'));
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    std::size_t i = 0;
    while (i < seen.size() && blank(seen[i])) ++i;
    std::size_t end = i;
    while (end < seen.size() && !blank(seen[end])) ++end;
    if (end == i || end > LOOKED_AT) return false;
    const int code = keyword(seen.substr(i, end - i));
    return code >= KEYWORD_KEEP_IF && code <= KEYWORD_ONLY_IF;
}

// conditions_of: the conditions written as tokens from first on, up to one that begins with ";"; false when one does not parse.
bool conditions_of(const std::vector<std::string> &t, std::size_t first, std::vector<short> *out) {
    for (std::size_t k = first; k < t.size() && t[k][0] != ';'; ++k) {
        std::vector<char> word(t[k].begin(), t[k].end());
        word.push_back('\0');
        condition c;
        if (condition_parse(word.data(), "", &c) != CONDITION_OK) return false;
        std::free(c.pattern);
        out->push_back(static_cast<short>(c.subject + (c.negated ? 100 : 0)));
    }
    return true;
}

// subjects_of: the conditions of a set as expected_rule holds them.
std::vector<short> subjects_of(const condition_set &set) {
    std::vector<short> out;
    for (int k = 0; k < set.count; ++k) out.push_back(static_cast<short>(set.items[k].subject + (set.items[k].negated ? 100 : 0)));
    return out;
}

compiled_pattern *compile_upper(std::string spec) {
    for (char &c : spec)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return pattern_compile(spec.c_str());
}

expectation expect(const std::uint8_t *data, std::size_t size) {
    expectation e;
    for (const std::string &line : lines_of(data, size)) {
        ++e.lines;
        const bool with_conditions = conditional(line);
        const std::size_t length = line.size() - (line.back() == '\n' ? 1 : 0);
        if (with_conditions && length > LOOKED_AT_LONG) continue;
        std::vector<std::string> t = tokens_of(line, with_conditions ? LOOKED_AT_LONG : LOOKED_AT);
        if (t.empty() || t[0][0] == ';') continue;
        int code = keyword(t[0]);
        if (code == KEYWORD_ONLY_IF) {
            std::vector<short> conditions;
            if (conditions_of(t, 1, &conditions)) e.only.insert(e.only.end(), conditions.begin(), conditions.end());
        } else if (code == KEYWORD_INFO_ONLY) {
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
            std::vector<short> conditions;
            if (code >= KEYWORD_KEEP_IF && !conditions_of(t, 3, &conditions)) {
                std::free(from);
                std::free(to);
                continue;
            }
            const short action = static_cast<short>(code >= KEYWORD_KEEP_IF ? code - KEYWORD_KEEP_IF : code);
            e.rules.push_back({action, from, to, conditions});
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


}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_diagnostics();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    rule_set rules;
    rule_set_init(&rules);
    unsigned char *bytes = fuzz::exact_copy(data, size);
    std::FILE *stream = fuzz::open_bytes(bytes, size);
    read_filter_file(stream, &rules);
    std::fclose(stream);
    std::free(bytes);

    expectation e = expect(data, size);
    require(rules.lines == e.lines);
    require(rules.info_only == e.info_only);
    require(rules.else_action == e.else_action);
    require(rules.count == e.rules.size());
    pattern_match match = {};
    bool conditions = false;
    for (std::size_t i = 0; i < rules.count; ++i) {
        const filter_rule &rule = rules.rules[i];
        require(rule.action == e.rules[i].action);
        require(same_pattern(rule.from_pattern, e.rules[i].from));
        require(same_pattern(rule.to_pattern, e.rules[i].to));
        require(subjects_of(rule.conditions) == e.rules[i].conditions);
        conditions = conditions || rule.conditions.count != 0;
        for (const char *text : probe_texts) {
            whole_match(text, rule.from_pattern, &match);
            whole_match(text, rule.to_pattern, &match);
        }
    }
    require(subjects_of(rules.only) == e.only);
    require(((rules.reads & RULES_READ_CONDITIONS) != 0) == conditions);
    require(match.reports == 0);
    for (const expected_rule &r : e.rules) {
        std::free(r.from);
        std::free(r.to);
    }
    rule_set_free(&rules);
    return 0;
}

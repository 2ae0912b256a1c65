// Filter file reader and rule storage: the rule set's rules, else action and
// info_only, and the line-by-line reading of the filter file into them.
//
// A line is at most 79 characters long as far as the reader looks; the rest,
// up to its LF, is read and thrown away. It is cut into tokens at spaces, tabs
// and LFs, and at a NUL byte the looked-at part ends:
//   "Keep n0call-7 .*\n"  ->  rule keep, FROM "N0CALL-7", TO ".*"
//   "  ; remark\n"        ->  skipped (first token begins with ";")
// A UTF-8 byte-order mark at the very start of the file is passed over. The
// diagnostics show the line's words with control characters in caret
// notation, so a filter line cannot send its bytes to the terminal:
//   "k\x1B[2Jeep A B\n"   ->  Unknown keyword "k^[[2Jeep", line 1 ignored.
// A line whose first word is keep_if, discard_if, ask_if or only_if (and
// ends within the 79 characters) is read on to CONDITION_LINE_MAX
// characters; one longer still is reported and has no effect, as cutting it
// could drop a condition and so widen its rule:
//   "keep_if .* .* via=WIDE1-1 port=1\n"  ->  rule keep, FROM ".*", TO ".*", two conditions
#include <cstdlib>
#include <cstring>

#include "platform/caret.h"
#include "platform/textfile.h"
#include "rules/rules.h"
#include "rules/learned.h"

namespace {

constexpr int LINE_BUFFER_SIZE = 80;  // 79 characters looked at, then NUL
constexpr int LONG_LINE_SIZE = CONDITION_LINE_MAX + 1;  // a line with conditions, then NUL

struct keyword_row {
    short code;     // action or keyword code
    char word[12];  // the keyword; empty in the end row (held in the row, so that the table is all constant bytes)
};

constexpr keyword_row keyword_table[] = {
    {ACTION_KEEP, "keep"},
    {ACTION_DISCARD, "discard"},
    {ACTION_ASK, "ask"},
    {KEYWORD_ELSE, "else"},
    {KEYWORD_INFO_ONLY, "info_only"},
    {KEYWORD_KEEP_IF, "keep_if"},
    {KEYWORD_DISCARD_IF, "discard_if"},
    {KEYWORD_ASK_IF, "ask_if"},
    {KEYWORD_ONLY_IF, "only_if"},
    {-1, ""},
};

// One reading of a filter file: the set it fills, the current line and the
// tokenizer's place in it, on the reader's stack.
struct filter_reader {
    rule_set *set;
    long line_number;                                // the line being read, counted from 1
    char line_buffer[LONG_LINE_SIZE + 1];            // room for the LF of the longest line too
    char *token_cursor;
    char shown_word[caret_size(LONG_LINE_SIZE - 1)];  // a word of the line as a diagnostic shows it
};

// shown: token in caret notation, in the reader's shown_word (valid until the next call).
const char *shown(filter_reader &r, const char *token) {
    int length = 0;
    while (token[length] != '\0') ++length;
    caret_text(token, length, r.shown_word, sizeof r.shown_word);
    return r.shown_word;
}

// fold: a letter A-Z or a-z as lower case; every other byte unchanged.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// is_blank: 1 for the token separators space, tab and LF.
int is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// next_token: the next token of the current line, NUL-terminated in place; null when none is left.
char *next_token(filter_reader &r) {
    char *p = r.token_cursor;
    while (is_blank(*p)) ++p;
    if (*p == '\0') {
        r.token_cursor = p;
        return nullptr;
    }
    char *token = p;
    while (*p != '\0' && !is_blank(*p)) ++p;
    if (*p != '\0') *p++ = '\0';
    r.token_cursor = p;
    return token;
}

// find_keyword: the code of the keyword_table row whose word equals token without regard to A-Z case; -1 when none does.
short find_keyword(const char *token) {
    for (const keyword_row *row = keyword_table; row->word[0] != '\0'; ++row) {
        const char *a = row->word;
        const char *b = token;
        while (*a != '\0' && fold(*a) == fold(*b)) {
            ++a;
            ++b;
        }
        if (*a == '\0' && *b == '\0') return row->code;
    }
    return -1;
}

// upper_case: turns a-z of text into A-Z in place; no other byte changes.
void upper_case(char *text) {
    for (; *text != '\0'; ++text)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 32);
}

// compile_spec: upper-cases the spec in place and compiles it; null after the compiler has reported.
compiled_pattern *compile_spec(filter_reader &r, char *spec) {
    upper_case(spec);
    const pattern_where where = {shown(r, spec), r.line_number};  // the error line names the spec as shown, the compiler reads spec itself
    return pattern_compile(spec, &where);
}

// read_callsign_pair: takes FROM and TO from the current line, compiles both and adds a rule with action; 1 when it reported a problem instead, else 0.
int read_callsign_pair(filter_reader &r, short action) {
    char *from_spec = next_token(r);
    if (from_spec == nullptr) {
        std::fprintf(stderr, "Callsigns missing in line %ld.\n", r.line_number);
        return 1;
    }
    compiled_pattern *from_pattern = compile_spec(r, from_spec);
    if (from_pattern == nullptr) return 1;  // reported; TO is not looked at
    char *to_spec = next_token(r);
    if (to_spec == nullptr) {
        std::fprintf(stderr, "Second callsign missing in line %ld.\n", r.line_number);
        std::free(from_pattern);
        return 1;
    }
    compiled_pattern *to_pattern = compile_spec(r, to_spec);
    if (to_pattern == nullptr) {
        std::free(from_pattern);
        return 1;
    }
    filter_rule *rule = rule_set_add(r.set, action, from_pattern, to_pattern, r.line_number);
    // The specs, upper-cased by now, as the texts they alone match when they are literals.
    spec_literal(from_spec, rule->from_literal);
    spec_literal(to_spec, rule->to_literal);
    return 0;
}

// has_conditions: 1 for the keywords of lines that hold conditions.
int has_conditions(short code) { return code >= KEYWORD_KEEP_IF && code <= KEYWORD_ONLY_IF; }

// read_conditions: the rest of the current line, up to a word that begins with ";", as conditions into set; false after the line's diagnostic (set is then empty). Ends the process with status 1 when out of memory.
bool read_conditions(filter_reader &r, condition_set *set) {
    char *words[LONG_LINE_SIZE / 2];
    int count = 0;
    for (char *word; (word = next_token(r)) != nullptr && word[0] != ';';) words[count++] = word;
    int bad = 0;
    const int result = condition_words_parse(words, count, set, &bad, r.line_number);
    if (result == CONDITION_NO_MEMORY) {
        std::fprintf(stderr, "Out of memory for filter specs in line %ld.\n", r.line_number);
        std::exit(1);
    }
    if (result == CONDITION_OK) return true;
    condition_report(stderr, result, words[bad], r.line_number);  // a pattern's own message came from the compiler
    return false;
}

// read_conditional_rule: FROM, TO and the conditions of a keep_if, discard_if or ask_if line; a rule with action when all are good. 1 when it reported a problem instead, else 0.
int read_conditional_rule(filter_reader &r, short action) {
    char *from_spec = next_token(r);
    if (from_spec == nullptr) {
        std::fprintf(stderr, "Callsigns missing in line %ld.\n", r.line_number);
        return 1;
    }
    compiled_pattern *from_pattern = compile_spec(r, from_spec);
    if (from_pattern == nullptr) return 1;
    char *to_spec = next_token(r);
    if (to_spec == nullptr) {
        std::fprintf(stderr, "Second callsign missing in line %ld.\n", r.line_number);
        std::free(from_pattern);
        return 1;
    }
    compiled_pattern *to_pattern = compile_spec(r, to_spec);
    condition_set conditions = {0, nullptr, 0};
    if (to_pattern == nullptr || !read_conditions(r, &conditions)) {
        std::free(from_pattern);
        std::free(to_pattern);
        return 1;
    }
    filter_rule *rule = rule_set_add(r.set, action, from_pattern, to_pattern, r.line_number);
    spec_literal(from_spec, rule->from_literal);
    spec_literal(to_spec, rule->to_literal);
    rule->conditions = conditions;
    if (conditions.count != 0) {
        r.set->reads |= RULES_READ_CONDITIONS;
        r.set->condition_reads |= conditions.reads;
    }
    return 0;
}

// read_only_conditions: the conditions of an only_if line, added to the set's when all are good; 1 when it reported a problem instead, else 0.
int read_only_conditions(filter_reader &r) {
    condition_set conditions = {0, nullptr, 0};
    if (!read_conditions(r, &conditions)) return 1;
    if (conditions.count == 0) {
        std::fprintf(stderr, "Conditions missing in line %ld.\n", r.line_number);
        return 1;
    }
    for (int i = 0; i < conditions.count; ++i) {
        if (!condition_set_add(&r.set->only, conditions.items[i])) {
            std::fprintf(stderr, "Out of memory for filter specs in line %ld.\n", r.line_number);
            std::exit(1);
        }
    }
    std::free(conditions.items);  // the patterns now belong to the set's
    return 0;
}

// do_keyword: handles the rest of the current line after the keyword with this code; 1 when it reported a problem, else 0.
int do_keyword(filter_reader &r, short code) {
    if (code == KEYWORD_ONLY_IF) return read_only_conditions(r);
    if (has_conditions(code)) return read_conditional_rule(r, static_cast<short>(code - KEYWORD_KEEP_IF));
    if (code == KEYWORD_ELSE) {
        char *word = next_token(r);
        if (word == nullptr) {
            std::fprintf(stderr, "Else action missing in line %ld.\n", r.line_number);
            return 1;
        }
        short action = find_keyword(word);
        if (action != ACTION_KEEP && action != ACTION_DISCARD && action != ACTION_ASK) {
            std::fprintf(stderr, "Else action \"%s\" is not valid in line %ld.\n", shown(r, word), r.line_number);
            return 1;
        }
        r.set->else_action = action;
        return 0;
    }
    if (code == KEYWORD_INFO_ONLY) {
        ++r.set->info_only;  // any number of lines keeps it on; it never wraps back to 0
        return 0;
    }
    return read_callsign_pair(r, code);
}

// conditions_follow: whether the line in the line buffer begins with the keyword of a line with conditions that ends within its first 79 characters (so that the 79 alone begin with it as well).
bool conditions_follow(const filter_reader &r) {
    const char *p = r.line_buffer;
    while (is_blank(*p)) ++p;
    const char *start = p;
    while (*p != '\0' && !is_blank(*p)) ++p;
    if (p - r.line_buffer > LINE_BUFFER_SIZE - 1) return false;
    char word[LINE_BUFFER_SIZE];
    const std::size_t n = static_cast<std::size_t>(p - start);
    std::memcpy(word, start, n);
    word[n] = '\0';
    return has_conditions(find_keyword(word)) != 0;
}

}  // namespace

long read_filter_file(std::FILE *stream, rule_set *set) {
    long problems = 0;
    filter_reader r;
    r.set = set;
    r.line_number = set->lines;
    text_stream ts = text_open(stream);
    text_skip_bom(&ts);  // an editor's EF BB BF would make the first keyword unknown
    for (;;) {
        int saw_lf = 0;
        int count = text_read_line(&ts, r.line_buffer, LINE_BUFFER_SIZE, &saw_lf);
        // A line cut short by a read error is not handled: only what was whole counts.
        if (count == 0 || std::ferror(stream)) break;
        set->lines = ++r.line_number;
        bool too_long = false;
        if (!saw_lf && count == LINE_BUFFER_SIZE - 1) {
            // Read on, in case it is a line with conditions, which may be longer.
            int more_lf = 0;
            const int room = LONG_LINE_SIZE - count + 1;  // the rest, its LF, then NUL
            const int more = text_read_line(&ts, r.line_buffer + count, room, &more_lf);
            const bool rest_left = !more_lf && more == room - 1;
            if (conditions_follow(r)) {
                if (std::ferror(stream)) break;  // cut short: not handled
                too_long = rest_left;
            } else {
                r.line_buffer[count] = '\0';  // the 79 characters, as for every other line
            }
            saw_lf = rest_left ? 0 : 1;
        }
        if (!saw_lf) {
            // Longer than the buffer (or the last line): the rest is thrown away.
            int c;
            do c = text_getc(&ts);
            while (c != EOF && c != '\n');
        }
        if (too_long) {
            std::fprintf(stderr, "Line %ld is longer than %d characters, line ignored.\n", r.line_number, CONDITION_LINE_MAX);
            ++problems;
            continue;
        }
        r.token_cursor = r.line_buffer;
        char *first = next_token(r);
        if (first == nullptr || first[0] == ';') continue;
        short code = find_keyword(first);
        if (code >= 0) {
            problems += do_keyword(r, code);
        } else {
            std::fprintf(stderr, "Unknown keyword \"%s\", line %ld ignored.\n", shown(r, first), r.line_number);
            ++problems;
        }
    }
    if (std::ferror(stream)) {
        std::fprintf(stderr, "Error reading filter file.\n");
        std::exit(1);
    }
    return problems;
}

int spec_literal(const char *spec, char *out) {
    // Outside a bracket expression these have a meaning; a backslash makes the next character itself.
    static constexpr char specials[] = "^$.[()|?+*";
    int n = 0;
    out[0] = '\0';
    for (const char *c = spec; *c != '\0'; ++c) {
        if (std::strchr(specials, *c) != nullptr) return (out[0] = '\0', 0);
        if (*c == '\\' && *++c == '\0') return (out[0] = '\0', 0);  // a backslash at the end: no literal
        if (n == RULE_LITERAL_SIZE - 1) return (out[0] = '\0', 0);
        out[n++] = *c;
    }
    out[n] = '\0';
    return n > 0 ? 1 : 0;
}

void rule_set_init(rule_set *set) {
    set->rules = nullptr;
    set->count = set->room = 0;
    set->else_action = ACTION_ASK;
    set->info_only = 0;
    set->reads = RULES_READ_CALLSIGNS;
    set->condition_reads = 0;
    set->only = condition_set{0, nullptr, 0};
    set->lines = 0;
    set->note_rest = false;
    set->given = nullptr;
    set->given_count = set->given_room = 0;
    learned_init(&set->learned);
}

void rule_set_free(rule_set *set) {
    for (std::size_t i = 0; i < set->count; ++i) {
        std::free(set->rules[i].from_pattern);
        std::free(set->rules[i].to_pattern);
        condition_set_free(&set->rules[i].conditions);
    }
    condition_set_free(&set->only);
    std::free(set->rules);
    std::free(set->given);
    learned_clear(&set->learned);
    rule_set_init(set);
}

filter_rule *rule_set_add(rule_set *set, short action, compiled_pattern *from_pattern, compiled_pattern *to_pattern, long line) {
    if (set->count == set->room) {
        const std::size_t room = set->room == 0 ? 64 : 2 * set->room;
        filter_rule *more = static_cast<filter_rule *>(std::realloc(set->rules, room * sizeof(filter_rule)));
        if (more == nullptr) {
            std::fprintf(stderr, "Out of memory for filter specs in line %ld.\n", line);
            std::exit(1);
        }
        set->rules = more;
        set->room = room;
    }
    filter_rule *rule = set->rules + set->count++;
    rule->from_pattern = from_pattern;
    rule->to_pattern = to_pattern;
    rule->action = action;
    rule->line = line;
    rule->from_literal[0] = '\0';
    rule->to_literal[0] = '\0';
    rule->conditions = condition_set{0, nullptr, 0};
    return rule;
}

// Filter file reader and rule storage: the rule list, else_action, info_only,
// and the line-by-line reading of the filter file into them.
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
#include <cstdlib>
#include <cstring>

#include "platform/caret.h"
#include "platform/textfile.h"
#include "rules/rules.h"
#include "rules/learned.h"
#include "rules/verdict_cache.h"

rule_list rules = {nullptr, &rules.head};
short else_action = ACTION_ASK;
long info_only = 0;

namespace {

constexpr int LINE_BUFFER_SIZE = 80;  // 79 characters looked at, then NUL

struct keyword_row {
    short code;        // action or keyword code
    const char *word;  // the keyword; null in the end row
};

constexpr keyword_row keyword_table[] = {
    {ACTION_KEEP, "keep"},
    {ACTION_DISCARD, "discard"},
    {ACTION_ASK, "ask"},
    {KEYWORD_ELSE, "else"},
    {KEYWORD_INFO_ONLY, "info_only"},
    {-1, nullptr},
};

// The current line and the tokenizer's place in it.
char line_buffer[LINE_BUFFER_SIZE];
char *token_cursor = nullptr;

// A word of the line as a diagnostic shows it; current_spec points here while a spec compiles.
char shown_word[caret_size(LINE_BUFFER_SIZE - 1)];

// shown: token in caret notation, in shown_word (valid until the next call).
const char *shown(const char *token) {
    int length = 0;
    while (token[length] != '\0') ++length;
    caret_text(token, length, shown_word, sizeof shown_word);
    return shown_word;
}

// fold: a letter A-Z or a-z as lower case; every other byte unchanged.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// is_blank: 1 for the token separators space, tab and LF.
int is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// start_tokens: the tokenizer begins at the start of the line buffer.
void start_tokens() { token_cursor = line_buffer; }

// next_token: the next token of the current line, NUL-terminated in place; null when none is left.
char *next_token() {
    if (token_cursor == nullptr) return nullptr;
    char *p = token_cursor;
    while (is_blank(*p)) ++p;
    if (*p == '\0') {
        token_cursor = p;
        return nullptr;
    }
    char *token = p;
    while (*p != '\0' && !is_blank(*p)) ++p;
    if (*p != '\0') *p++ = '\0';
    token_cursor = p;
    return token;
}

// find_keyword: the code of the keyword_table row whose word equals token without regard to A-Z case; -1 when none does.
short find_keyword(const char *token) {
    for (const keyword_row *row = keyword_table; row->word != nullptr; ++row) {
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
compiled_pattern *compile_spec(char *spec) {
    upper_case(spec);
    current_spec = shown(spec);  // the error line names the spec as shown, the compiler reads spec itself
    return pattern_compile(spec);
}

// read_callsign_pair: takes FROM and TO from the current line, compiles both and adds a rule with action; 1 when it reported a problem instead, else 0.
int read_callsign_pair(short action, int at_head) {
    char *from_spec = next_token();
    if (from_spec == nullptr) {
        std::fprintf(stderr, "Callsigns missing in line %ld.\n", line_number);
        return 1;
    }
    compiled_pattern *from_pattern = compile_spec(from_spec);
    if (from_pattern == nullptr) return 1;  // reported; TO is not looked at
    char *to_spec = next_token();
    if (to_spec == nullptr) {
        std::fprintf(stderr, "Second callsign missing in line %ld.\n", line_number);
        std::free(from_pattern);
        return 1;
    }
    compiled_pattern *to_pattern = compile_spec(to_spec);
    if (to_pattern == nullptr) {
        std::free(from_pattern);
        return 1;
    }
    filter_rule *rule = add_rule(action, from_pattern, to_pattern, at_head);
    // The specs, upper-cased by now, as the texts they alone match when they are literals.
    spec_literal(from_spec, rule->from_literal);
    spec_literal(to_spec, rule->to_literal);
    return 0;
}

// do_keyword: handles the rest of the current line after the keyword with this code; 1 when it reported a problem, else 0.
int do_keyword(short code) {
    if (code == KEYWORD_ELSE) {
        char *word = next_token();
        if (word == nullptr) {
            std::fprintf(stderr, "Else action missing in line %ld.\n", line_number);
            return 1;
        }
        short action = find_keyword(word);
        if (action != ACTION_KEEP && action != ACTION_DISCARD && action != ACTION_ASK) {
            std::fprintf(stderr, "Else action \"%s\" is not valid in line %ld.\n", shown(word), line_number);
            return 1;
        }
        else_action = action;
        return 0;
    }
    if (code == KEYWORD_INFO_ONLY) {
        ++info_only;  // any number of lines keeps it on; it never wraps back to 0
        return 0;
    }
    return read_callsign_pair(code, 0);
}

}  // namespace

long read_filter_file(std::FILE *stream) {
    long problems = 0;
    text_stream ts = text_open(stream);
    text_skip_bom(&ts);  // an editor's EF BB BF would make the first keyword unknown
    for (;;) {
        int saw_lf = 0;
        int count = text_read_line(&ts, line_buffer, LINE_BUFFER_SIZE, &saw_lf);
        // A line cut short by a read error is not handled: only what was whole counts.
        if (count == 0 || std::ferror(stream)) break;
        ++line_number;
        if (!saw_lf) {
            // Longer than the buffer (or the last line): the rest is thrown away.
            int c;
            do c = text_getc(&ts);
            while (c != EOF && c != '\n');
        }
        start_tokens();
        char *first = next_token();
        if (first == nullptr || first[0] == ';') continue;
        short code = find_keyword(first);
        if (code >= 0) {
            problems += do_keyword(code);
        } else {
            std::fprintf(stderr, "Unknown keyword \"%s\", line %ld ignored.\n", shown(first), line_number);
            ++problems;
        }
    }
    token_cursor = nullptr;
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

filter_rule *add_rule(short action, compiled_pattern *from_pattern, compiled_pattern *to_pattern, int at_head) {
    filter_rule *rule = static_cast<filter_rule *>(std::malloc(sizeof(filter_rule)));
    if (rule == nullptr) {
        std::fprintf(stderr, "Out of memory for filter specs in line %ld.\n", line_number);
        std::exit(1);
    }
    rule->from_pattern = from_pattern;
    rule->to_pattern = to_pattern;
    rule->action = action;
    rule->line = line_number;
    rule->from_literal[0] = '\0';
    rule->to_literal[0] = '\0';
    if (at_head == 0) {
        rule->next = nullptr;
        *rules.tail_link = rule;
        rules.tail_link = &rule->next;
    } else {
        rule->next = rules.head;
        rules.head = rule;
    }
    verdict_cache_clear();  // first matches change with the list
    return rule;
}

void rules_reset() {
    filter_rule *rule = rules.head;
    while (rule != nullptr) {
        filter_rule *next = rule->next;
        std::free(rule->from_pattern);
        std::free(rule->to_pattern);
        std::free(rule);
        rule = next;
    }
    rules.head = nullptr;
    rules.tail_link = &rules.head;
    else_action = ACTION_ASK;
    info_only = 0;
    line_number = 0;
    token_cursor = nullptr;
    learned_clear();
    note_rest_pairs(false);
    shared_end();
    verdict_cache_clear();
}

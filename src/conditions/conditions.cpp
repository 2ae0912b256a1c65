// Frame conditions: parsing one condition word, and evaluating conditions
// against the facts of one frame, which are worked out only as far as the
// conditions ask (the digipeater texts at the first callsign condition, the
// APRS type at the first type condition, the third-party header at the
// first 3rd_ condition).
#include "conditions/conditions.h"

#include <cstdlib>
#include <cstring>

#include "kiss/kiss.h"
#include "platform/caret.h"

namespace {

constexpr int INFO_MOST = KISS_LIMIT_MOST;  // bytes of an information field searched: all of the longest frame taken
constexpr int FIRST_FIELD = 2 * AX25_FIELD_BYTES;   // offset of the first digipeater field

// How a condition's value is written.
enum value_form {
    VALUE_CALLSIGN = 0,   // a pattern, upper-cased: via, heard
    VALUE_TEXT = 1,       // a pattern as written: info, 3rd_
    VALUE_NUMBERS = 2,    // decimal numbers and ranges up to the row's limit
    VALUE_HEX = 3,        // hexadecimal bytes and ranges: pid
    VALUE_KINDS = 4,      // frame kind names
    VALUE_LETTERS = 5,    // APRS type letters
    VALUE_NONE = 6,       // a word without a value: direct
};

struct condition_row {
    const char *name;   // as written, compared without regard to case
    short subject;      // condition_subject
    short form;         // value_form
    int limit;          // the largest number for VALUE_NUMBERS
    const char *hint;   // what the value may be
};

constexpr condition_row condition_table[] = {
    {"via", CONDITION_VIA, VALUE_CALLSIGN, 0, "via takes a callsign pattern"},
    {"via_used", CONDITION_VIA_USED, VALUE_CALLSIGN, 0, "via_used takes a callsign pattern"},
    {"via_unused", CONDITION_VIA_UNUSED, VALUE_CALLSIGN, 0, "via_unused takes a callsign pattern"},
    {"heard", CONDITION_HEARD, VALUE_CALLSIGN, 0, "heard takes a callsign pattern"},
    {"direct", CONDITION_HOPS, VALUE_NONE, 0, "direct takes no value"},
    {"hops", CONDITION_HOPS, VALUE_NUMBERS, AX25_MAX_DIGIPEATERS, "hops takes numbers 0 to 8"},
    {"port", CONDITION_PORT, VALUE_NUMBERS, 15, "port takes numbers 0 to 15"},
    {"kind", CONDITION_KIND, VALUE_KINDS, 0, "kind takes I UI RR RNR REJ SABM DISC DM UA FRMR UNK"},
    {"pid", CONDITION_PID, VALUE_HEX, 255, "pid takes hexadecimal bytes 00 to FF"},
    {"type", CONDITION_TYPE, VALUE_LETTERS, 0, "type takes letters of poimqstuwnh"},
    {"info", CONDITION_INFO, VALUE_TEXT, 0, "info takes a pattern"},
    {"3rd_from", CONDITION_3RD_FROM, VALUE_TEXT, 0, "3rd_from takes a pattern"},
    {"3rd_to", CONDITION_3RD_TO, VALUE_TEXT, 0, "3rd_to takes a pattern"},
    {"3rd_via", CONDITION_3RD_VIA, VALUE_TEXT, 0, "3rd_via takes a pattern"},
};

// fold: A-Z as a-z; every other byte unchanged.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// find_row: the row whose name is the n bytes at name (without regard to case), or null.
const condition_row *find_row(const char *name, std::size_t n) {
    for (const condition_row &row : condition_table) {
        if (std::strlen(row.name) != n) continue;
        std::size_t i = 0;
        while (i < n && fold(name[i]) == row.name[i]) ++i;
        if (i == n) return &row;
    }
    return nullptr;
}

// set_bit: adds value n to the set.
void set_bit(std::uint64_t *set, int n) { set[n >> 6] |= std::uint64_t(1) << (n & 63); }

// has_bit: whether value n (0-255) is in the set.
bool has_bit(const std::uint64_t *set, int n) { return (set[n >> 6] >> (n & 63)) & 1; }

// digit_value: the value of a digit in base (10 or 16), -1 for any other byte.
int digit_value(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && fold(c) >= 'a' && fold(c) <= 'f') return fold(c) - 'a' + 10;
    return -1;
}

// parse_number: a number of base at *p (moved behind it), at most limit; -1 when there is none or it is larger.
int parse_number(const char **p, int base, int limit) {
    int n = 0;
    int digits = 0;
    for (; digit_value(**p, base) >= 0; ++*p) {
        n = n * base + digit_value(**p, base);
        if (n > limit) return -1;
        ++digits;
    }
    return digits == 0 ? -1 : n;
}

// parse_numbers: a comma list of numbers and ranges "A-B" (A <= B) into set; false when malformed.
bool parse_numbers(const char *value, int base, int limit, std::uint64_t *set) {
    const char *p = value;
    for (;;) {
        const int low = parse_number(&p, base, limit);
        if (low < 0) return false;
        int high = low;
        if (*p == '-') {
            ++p;
            high = parse_number(&p, base, limit);
            if (high < low) return false;
        }
        for (int n = low; n <= high; ++n) set_bit(set, n);
        if (*p == '\0') return true;
        if (*p != ',') return false;
        ++p;
    }
}

// parse_kinds: a comma list of frame kind names into set; false when a name is no kind.
bool parse_kinds(const char *value, std::uint64_t *set) {
    const char *p = value;
    for (;;) {
        const char *end = std::strchr(p, ',');
        const std::size_t n = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
        int kind = -1;
        for (int k = I; k <= UNK && kind < 0; ++k) {
            const char *name = frame_kind_name(k);
            if (std::strlen(name) != n) continue;
            std::size_t i = 0;
            while (i < n && fold(p[i]) == fold(name[i])) ++i;
            if (i == n) kind = k;
        }
        if (kind < 0) return false;
        set_bit(set, kind);
        if (end == nullptr) return true;
        p = end + 1;
    }
}

// parse_letters: one or more type letters into the type bits of set[0]; false when a byte is no letter.
bool parse_letters(const char *value, std::uint64_t *set) {
    if (*value == '\0') return false;
    for (const char *p = value; *p != '\0'; ++p) {
        const unsigned bit = aprs_type_bit(fold(*p));
        if (bit == 0) return false;
        set[0] |= bit;
    }
    return true;
}

// upper_case: a-z of text as A-Z, in place.
void upper_case(char *text) {
    for (; *text != '\0'; ++text)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 32);
}

// whole: whether the condition's pattern matches all of text (compared as texts when it is a choice of literals).
bool whole(const condition &c, const char *text, pattern_match *match) {
    if (c.literal_count > 0) {
        // The matcher tries the alternatives in order at the text's start and takes the first that matches there.
        for (int i = 0; i < c.literal_count; ++i) {
            const char *a = c.literal[i];
            const std::size_t n = std::strlen(a);
            if (std::strncmp(a, text, n) == 0) return text[n] == '\0';
        }
        return false;
    }
    if (!pattern_exec_start(c.pattern, text, match)) return false;
    return match->group_end[0] - match->group_start[0] == static_cast<long>(std::strlen(text));
}

// literals_of: the alternatives of value into c when each is a plain literal of at most 15 bytes (escapes undone) and there are at most CONDITION_ALTERNATIVES; else none.
void literals_of(const char *value, condition *c) {
    // Outside a bracket expression these have a meaning; a backslash makes the next byte itself.
    static constexpr char specials[] = "^$.[()?+*";
    c->literal_count = 1;
    int n = 0;
    for (const char *p = value;; ++p) {
        if (*p == '\0' || *p == '|') {
            c->literal[c->literal_count - 1][n] = '\0';
            if (*p == '\0') return;
            if (c->literal_count == CONDITION_ALTERNATIVES) break;
            ++c->literal_count;
            n = 0;
            continue;
        }
        if (std::strchr(specials, *p) != nullptr || (*p == '\\' && *++p == '\0') || n == CONDITION_LITERAL_SIZE - 1) break;
        c->literal[c->literal_count - 1][n++] = *p;
    }
    c->literal_count = 0;
}

// know_texts: decodes the source and digipeater texts once.
void know_texts(frame_facts *facts) {
    if (facts->texts_known) return;
    facts->texts_known = true;
    unsigned char source[AX25_FIELD_BYTES] = {};
    const int length = facts->view.length;
    for (int i = 0; i < AX25_FIELD_BYTES && 7 + i < length; ++i) source[i] = facts->frame[7 + i];
    decode_callsign(source, facts->source);
    for (int i = 0; i < facts->view.digipeaters; ++i) frame_digipeater_text(facts->frame, i, facts->digipeater[i]);
}

// know_third: parses the third-party header once; true when there is one.
bool know_third(frame_facts *facts) {
    if (facts->third_state == 0) {
        const bool found = facts->view.kind == UI &&
                           aprs_third_party(facts->frame + facts->view.info_offset, facts->view.info_length, &facts->third);
        facts->third_state = found ? 2 : 1;
    }
    return facts->third_state == 2;
}

// field_bits: the field table's bits of the address field at field, worked out and put in the table when it does not hold them.
std::uint64_t field_bits(const frame_facts *facts, const unsigned char *field) {
    const path_numbers *paths = facts->paths;
    const std::uint64_t key = field_key(field, FIELD_PATH);
    std::uint64_t bits;
    if (field_find(paths->table, key, &bits)) return bits;
    char text[CALLSIGN_TEXT_SIZE];
    decode_callsign(field, text);
    bits = 0;
    for (int n = 0; n < paths->count; ++n)
        if (whole(*paths->numbered[n], text, facts->match)) bits |= std::uint64_t(1) << n;
    field_put(paths->table, key, bits);
    return bits;
}

// heard_field: the address field of the station heard: the last repeated digipeater field, else the source field (in source, its missing bytes 0 when the frame ends inside it, as know_texts reads them).
const unsigned char *heard_field(const frame_facts *facts, unsigned char *source) {
    const int heard = frame_heard_index(facts->view);
    if (heard >= 0) return facts->frame + FIRST_FIELD + AX25_FIELD_BYTES * heard;
    for (int k = 0; k < AX25_FIELD_BYTES; ++k)
        source[k] = AX25_FIELD_BYTES + k < facts->view.length ? facts->frame[AX25_FIELD_BYTES + k] : 0;
    return source;
}

// via_match: whether some digipeater field, of those whose repeated bit is in want (1 clear, 2 set), matches.
bool via_match(const condition &c, frame_facts *facts, int want) {
    know_texts(facts);
    for (int i = 0; i < facts->view.digipeaters; ++i) {
        const int state = (facts->view.repeated >> i) & 1 ? 2 : 1;
        if ((state & want) != 0 && whole(c, facts->digipeater[i], facts->match)) return true;
    }
    return false;
}

// info_found: whether pattern matches somewhere in the information field.
bool info_found(compiled_pattern *pattern, const frame_facts *facts) {
    // The field in place: the matcher reads nothing behind it, and its NULs are bytes to it.
    const char *text = reinterpret_cast<const char *>(facts->frame + facts->view.info_offset);
    const int n = facts->view.info_length < INFO_MOST ? facts->view.info_length : INFO_MOST;
    return pattern_exec_bytes(pattern, text, static_cast<std::size_t>(n), facts->match) != 0;
}

// plain_holds: whether the frame meets c, negation not applied.
bool plain_holds(const condition &c, frame_facts *facts) {
    const frame_view &view = facts->view;
    switch (c.subject) {
    case CONDITION_VIA: return via_match(c, facts, 3);
    case CONDITION_VIA_USED: return via_match(c, facts, 2);
    case CONDITION_VIA_UNUSED: return via_match(c, facts, 1);
    case CONDITION_HEARD: {
        const int heard = frame_heard_index(view);
        know_texts(facts);
        return whole(c, heard < 0 ? facts->source : facts->digipeater[heard], facts->match);
    }
    case CONDITION_HOPS: return has_bit(c.set, frame_hops(view));
    case CONDITION_PORT: return has_bit(c.set, view.port);
    case CONDITION_KIND: return has_bit(c.set, view.kind);
    case CONDITION_PID: return view.pid >= 0 && has_bit(c.set, view.pid);
    case CONDITION_TYPE:
        if (!facts->types_known) {
            facts->types_known = true;
            facts->types = view.kind == UI ? aprs_types(facts->frame + view.info_offset, view.info_length) : 0;
        }
        return (facts->types & c.set[0]) != 0;
    case CONDITION_INFO: return info_found(c.pattern, facts);
    case CONDITION_3RD_FROM: return know_third(facts) && whole(c, facts->third.from, facts->match);
    case CONDITION_3RD_TO: return know_third(facts) && whole(c, facts->third.to, facts->match);
    case CONDITION_3RD_VIA:
        if (!know_third(facts)) return false;
        for (int i = 0; i < facts->third.path_count; ++i)
            if (whole(c, facts->third.path[i], facts->match)) return true;
        return false;
    default: return false;
    }
}

}  // namespace

int condition_parse(char *word, const char *shown, condition *out, long line) {
    out->subject = 0;
    out->negated = false;
    out->pattern = nullptr;
    out->literal_count = 0;
    std::memset(out->set, 0, sizeof out->set);
    char *equals = std::strchr(word, '=');
    std::size_t name_length = equals != nullptr ? static_cast<std::size_t>(equals - word) : std::strlen(word);
    if (equals != nullptr && name_length > 0 && word[name_length - 1] == '!') {
        out->negated = true;
        --name_length;
    }
    const condition_row *row = find_row(word, name_length);
    if (row == nullptr) return CONDITION_UNKNOWN;
    out->subject = row->subject;
    if (row->form == VALUE_NONE) {
        if (equals != nullptr) return CONDITION_BAD_VALUE;
        set_bit(out->set, 0);  // direct: hops 0
        return CONDITION_OK;
    }
    if (equals == nullptr) return CONDITION_UNKNOWN;  // a bare name: no condition, as a misspelling would be
    char *value = equals + 1;
    if (*value == '\0') return CONDITION_BAD_VALUE;
    switch (row->form) {
    case VALUE_CALLSIGN:
    case VALUE_TEXT: {
        if (row->form == VALUE_CALLSIGN) upper_case(value);
        const pattern_where where = {shown, line};
        out->pattern = pattern_compile(value, &where);
        if (out->pattern != nullptr && out->subject != CONDITION_INFO) literals_of(value, out);
        return out->pattern != nullptr ? CONDITION_OK : CONDITION_BAD_PATTERN;
    }
    case VALUE_NUMBERS: return parse_numbers(value, 10, row->limit, out->set) ? CONDITION_OK : CONDITION_BAD_VALUE;
    case VALUE_HEX: return parse_numbers(value, 16, row->limit, out->set) ? CONDITION_OK : CONDITION_BAD_VALUE;
    case VALUE_KINDS: return parse_kinds(value, out->set) ? CONDITION_OK : CONDITION_BAD_VALUE;
    case VALUE_LETTERS: return parse_letters(value, out->set) ? CONDITION_OK : CONDITION_BAD_VALUE;
    default: return CONDITION_BAD_VALUE;
    }
}

const char *condition_value_hint(const char *word) {
    const char *equals = std::strchr(word, '=');
    std::size_t n = equals != nullptr ? static_cast<std::size_t>(equals - word) : std::strlen(word);
    if (equals != nullptr && n > 0 && word[n - 1] == '!') --n;
    const condition_row *row = find_row(word, n);
    return row != nullptr ? row->hint : "";
}

unsigned condition_reads_of(const condition &c) {
    switch (c.subject) {
    case CONDITION_VIA:
    case CONDITION_VIA_USED:
    case CONDITION_VIA_UNUSED:
    case CONDITION_HEARD:
    case CONDITION_HOPS:
        return CONDITION_READS_PATH;
    case CONDITION_PORT: return CONDITION_READS_PORT;
    case CONDITION_KIND:
    case CONDITION_PID:
        return CONDITION_READS_PATH | CONDITION_READS_CONTROL;  // where the control byte is depends on the path
    default: return CONDITION_READS_PATH | CONDITION_READS_CONTROL | CONDITION_READS_INFO;
    }
}

bool condition_set_add(condition_set *set, const condition &c) {
    void *grown = std::realloc(set->items, sizeof(condition) * static_cast<std::size_t>(set->count + 1));
    if (grown == nullptr) return false;
    set->items = static_cast<condition *>(grown);
    set->items[set->count++] = c;
    set->reads |= condition_reads_of(c);
    return true;
}

void condition_set_free(condition_set *set) {
    for (int i = 0; i < set->count; ++i) std::free(set->items[i].pattern);
    std::free(set->items);
    set->items = nullptr;
    set->count = 0;
    set->reads = 0;
}

int condition_words_parse(char *const *words, int count, condition_set *set, int *bad, long line) {
    char shown[caret_size(CONDITION_LINE_MAX)];
    for (int i = 0; i < count; ++i) {
        caret_text(words[i], static_cast<int>(std::strlen(words[i])), shown, sizeof shown);
        condition c;
        int result = condition_parse(words[i], shown, &c, line);
        if (result == CONDITION_OK && !condition_set_add(set, c)) {
            std::free(c.pattern);
            result = CONDITION_NO_MEMORY;
        }
        if (result != CONDITION_OK) {
            *bad = i;
            condition_set_free(set);
            return result;
        }
    }
    return CONDITION_OK;
}

void condition_report(std::FILE *stream, int result, const char *word, long line) {
    char shown[caret_size(CONDITION_LINE_MAX)];
    caret_text(word, static_cast<int>(std::strlen(word)), shown, sizeof shown);
    if (result == CONDITION_UNKNOWN)
        std::fprintf(stream, "Unknown condition \"%s\", line %ld ignored.\n", shown, line);
    else if (result == CONDITION_BAD_VALUE)
        std::fprintf(stream, "Condition \"%s\" is not valid (%s), line %ld ignored.\n", shown, condition_value_hint(word), line);
}

void frame_facts_init(frame_facts *facts, const unsigned char *frame, int length, int port, pattern_match *match,
                      path_numbers *paths) {
    facts->frame = frame;
    facts->match = match;
    facts->paths = paths;
    facts->truths_known = false;
    frame_view_of(frame, length, port, &facts->view);
    facts->texts_known = false;
    facts->types_known = false;
    facts->types = 0;
    facts->third_state = 0;
}

bool condition_reads_fields(const condition &c) {
    return c.subject == CONDITION_VIA || c.subject == CONDITION_VIA_USED || c.subject == CONDITION_VIA_UNUSED ||
           c.subject == CONDITION_HEARD;
}

bool condition_holds(const condition &c, frame_facts *facts) { return plain_holds(c, facts) != c.negated; }

void path_number(path_numbers *paths, const condition *c) {
    const std::uint64_t bit = std::uint64_t(1) << paths->count;
    paths->numbered[paths->count++] = c;
    switch (c->subject) {
    case CONDITION_VIA: paths->any |= bit; break;
    case CONDITION_VIA_USED: paths->used |= bit; break;
    case CONDITION_VIA_UNUSED: paths->unused |= bit; break;
    default: paths->heard |= bit; break;
    }
    if (c->negated) paths->negated |= bit;
}

std::uint64_t path_truths(frame_facts *facts) {
    if (facts->truths_known) return facts->truths;
    const path_numbers *paths = facts->paths;
    const frame_view &view = facts->view;
    std::uint64_t used = 0, unused = 0;
    for (int i = 0; i < view.digipeaters; ++i) {
        const std::uint64_t bits = field_bits(facts, facts->frame + FIRST_FIELD + AX25_FIELD_BYTES * i);
        if ((view.repeated >> i) & 1) used |= bits;
        else unused |= bits;
    }
    std::uint64_t met = (used & paths->used) | (unused & paths->unused) | ((used | unused) & paths->any);
    if (paths->heard != 0) {
        unsigned char source[AX25_FIELD_BYTES];
        met |= field_bits(facts, heard_field(facts, source)) & paths->heard;
    }
    facts->truths = met ^ paths->negated;
    facts->truths_known = true;
    return facts->truths;
}

bool conditions_hold(const condition_set &set, frame_facts *facts, int first) {
    const path_numbers *paths = facts->paths;
    int next = paths != nullptr ? first : -1;
    for (int i = 0; i < set.count; ++i) {
        const condition &c = set.items[i];
        if (next >= 0 && condition_reads_fields(c)) {
            const int number = next++;
            if (number < paths->count && paths->numbered[number] == &c) {
                if (((path_truths(facts) >> number) & 1) == 0) return false;
                continue;
            }
        }
        if (plain_holds(c, facts) == c.negated) return false;
    }
    return true;
}

// The pattern compiler: two passes of one recursive-descent parser over the
// same text. The sizing pass only counts program bytes (every node is then
// the placeholder sizing_dummy and links are not written); the emitting pass writes the
// program into the one block sized by the first pass. Afterwards the search
// hints are read off the finished program.
//
// Grammar: alternation = branch ("|" branch)*; branch = piece*;
// piece = atom ["*" | "+" | "?"]; atom = literal run | "." | "^" | "$" |
// "[" set "]" | "(" alternation ")" | "\" any character.
#include "pattern/pattern.h"
#include "pattern/pattern_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Characters that end a literal run outside a bracket expression.
constexpr char pattern_specials[] = "^$.[()|?+*\\";

// Programs of this many bytes or more are refused, so every link fits in 16 bits.
constexpr std::int32_t PROGRAM_LIMIT = 32767;

// One compile's state, made on the caller's stack: the compiler keeps nothing between calls.
struct compiler {
    const char *parse_cursor;     // next pattern character to read
    short next_group;             // number of the next group; 1 at the start of each pass
    std::int32_t program_size;    // bytes counted by the sizing pass
    unsigned char *emit_cursor;   // where the next byte goes; the placeholder while sizing
    const char *text;             // the text being compiled
    const pattern_where *where;   // what an error line names
};

// placeholder: the sizing pass's stand-in for every node.
unsigned char *placeholder() { return const_cast<unsigned char *>(sizing_dummy); }

// error: the one report of a failed compile.
void error(const compiler &c, const char *message) { pattern_error(c.where, c.text, message); }

// is_operator: 1 for "*", "+" and "?".
bool is_operator(char c) { return c == '*' || c == '+' || c == '?'; }

// sizing: 1 during the sizing pass.
bool sizing(const compiler &c) { return c.emit_cursor == sizing_dummy; }

// count: adds n bytes to the sizing total. The total stops at INT32_MAX, which
// only a text of tens of megabytes of bracket ranges could reach; it is far
// past the limit either way.
void count(compiler &c, std::int32_t n) {
    c.program_size = c.program_size > INT32_MAX - n ? INT32_MAX : c.program_size + n;
}

// emit_byte: writes b at c.emit_cursor (or counts it while sizing).
void emit_byte(compiler &c, unsigned char b) {
    if (sizing(c)) {
        count(c, 1);
        return;
    }
    *c.emit_cursor++ = b;
}

// emit_node: writes a node header of kind with a link of 0; gives the node (sizing_dummy while sizing).
unsigned char *emit_node(compiler &c, int kind) {
    if (sizing(c)) {
        count(c, 3);
        return placeholder();
    }
    unsigned char *node = c.emit_cursor;
    node[0] = static_cast<unsigned char>(kind);
    node[1] = 0;
    node[2] = 0;
    c.emit_cursor += 3;
    return node;
}

// insert_node: moves everything from operand to c.emit_cursor three bytes on and
// writes a node header of kind where operand began. Links are relative and
// nothing outside the moved bytes points into them yet, so no link changes.
void insert_node(compiler &c, int kind, unsigned char *operand) {
    if (sizing(c)) {
        count(c, 3);
        return;
    }
    std::memmove(operand + 3, operand, static_cast<std::size_t>(c.emit_cursor - operand));
    c.emit_cursor += 3;
    operand[0] = static_cast<unsigned char>(kind);
    operand[1] = 0;
    operand[2] = 0;
}

// set_tail: links the last node of node's chain (the first with link 0) to target.
void set_tail(unsigned char *node, unsigned char *target) {
    if (node == sizing_dummy) return;
    unsigned char *last = node;
    for (unsigned char *next = next_node(last); next != nullptr; next = next_node(last)) last = next;
    std::ptrdiff_t distance = last[0] == NODE_LOOP_BACK ? last - target : target - last;
    last[1] = static_cast<unsigned char>(distance >> 8 & 0xFF);
    last[2] = static_cast<unsigned char>(distance & 0xFF);
}

// set_operand_tail: set_tail on the chain behind a NODE_ALTERNATIVE; nothing for any other node.
void set_operand_tail(unsigned char *node, unsigned char *target) {
    if (node == nullptr || node == sizing_dummy || node[0] != NODE_ALTERNATIVE) return;
    set_tail(node + 3, target);
}

unsigned char *parse_alternation(compiler &c, bool group, int *flags);

// parse_bracket: the set after "[" up to its "]"; gives the NODE_ANY_OF or NODE_NONE_OF.
unsigned char *parse_bracket(compiler &c) {
    unsigned char *node;
    if (*c.parse_cursor == '^') {
        ++c.parse_cursor;
        node = emit_node(c, NODE_NONE_OF);
    } else {
        node = emit_node(c, NODE_ANY_OF);
    }
    // A "]" or "-" right after "[" or "[^" is a member: "[]A]" is the set ]A.
    if (*c.parse_cursor == ']' || *c.parse_cursor == '-') emit_byte(c, static_cast<unsigned char>(*c.parse_cursor++));
    while (*c.parse_cursor != '\0' && *c.parse_cursor != ']') {
        if (*c.parse_cursor != '-') {
            emit_byte(c, static_cast<unsigned char>(*c.parse_cursor++));
            continue;
        }
        ++c.parse_cursor;
        if (*c.parse_cursor == ']' || *c.parse_cursor == '\0') {
            emit_byte(c, '-');  // "[A-]": a "-" before the closing "]" is a member
            continue;
        }
        // A range: its first end is the character before the "-", already a
        // member; "A-C-E" chains, the second range starting at C.
        unsigned first = static_cast<unsigned char>(c.parse_cursor[-2]);
        unsigned last = static_cast<unsigned char>(*c.parse_cursor);
        if (first > last) {
            error(c, "invalid [] range");
            return nullptr;
        }
        for (unsigned ch = first + 1; ch <= last; ++ch) emit_byte(c, static_cast<unsigned char>(ch));
        ++c.parse_cursor;
    }
    emit_byte(c, '\0');
    if (*c.parse_cursor != ']') {
        error(c, "unmatched []");
        return nullptr;
    }
    ++c.parse_cursor;
    return node;
}

// parse_atom: one atom; gives its first node and its flags.
unsigned char *parse_atom(compiler &c, int *flags) {
    *flags = 0;
    const char ch = *c.parse_cursor;
    if (ch == '\0' || ch == '|' || ch == ')') {
        error(c, "internal urp");
        return nullptr;
    }
    ++c.parse_cursor;
    switch (ch) {
    case '^':
        return emit_node(c, NODE_LINE_START);
    case '$':
        return emit_node(c, NODE_LINE_END);
    case '.':
        *flags = FLAG_HAS_WIDTH | FLAG_SIMPLE;
        return emit_node(c, NODE_ANY);
    case '[':
        *flags = FLAG_HAS_WIDTH | FLAG_SIMPLE;
        return parse_bracket(c);
    case '(': {
        int body = 0;
        unsigned char *node = parse_alternation(c, true, &body);
        if (node == nullptr) return nullptr;
        *flags = body & (FLAG_HAS_WIDTH | FLAG_STARTS_WITH_REPEAT);
        return node;
    }
    case '*':
    case '+':
    case '?':
        error(c, "?+* follows nothing");
        return nullptr;
    case '\\': {
        if (*c.parse_cursor == '\0') {
            error(c, "trailing \\");
            return nullptr;
        }
        unsigned char *node = emit_node(c, NODE_LITERAL);
        emit_byte(c, static_cast<unsigned char>(*c.parse_cursor++));
        emit_byte(c, '\0');
        *flags = FLAG_HAS_WIDTH | FLAG_SIMPLE;
        return node;
    }
    default:
        break;
    }
    // A literal run, up to the next special character or the end of the text.
    --c.parse_cursor;
    std::size_t length = 0;
    while (c.parse_cursor[length] != '\0' && std::strchr(pattern_specials, c.parse_cursor[length]) == nullptr)
        ++length;
    if (length == 0) {
        error(c, "internal disaster");
        return nullptr;
    }
    // "AB*" is A followed by B*: an operator takes only the run's last character.
    if (length > 1 && is_operator(c.parse_cursor[length])) --length;
    *flags = length == 1 ? FLAG_HAS_WIDTH | FLAG_SIMPLE : FLAG_HAS_WIDTH;
    unsigned char *node = emit_node(c, NODE_LITERAL);
    for (std::size_t i = 0; i < length; ++i) emit_byte(c, static_cast<unsigned char>(*c.parse_cursor++));
    emit_byte(c, '\0');
    return node;
}

// parse_piece: an atom and its operator, if any; gives the piece's first node and its flags.
unsigned char *parse_piece(compiler &c, int *flags) {
    int atom_flags = 0;
    unsigned char *x = parse_atom(c, &atom_flags);
    if (x == nullptr) return nullptr;
    char op = *c.parse_cursor;
    if (!is_operator(op)) {
        *flags = atom_flags;
        return x;
    }
    if (!(atom_flags & FLAG_HAS_WIDTH) && op != '?') {
        error(c, "*+ operand could be empty");
        return nullptr;
    }
    *flags = op == '+' ? FLAG_HAS_WIDTH : FLAG_STARTS_WITH_REPEAT;
    if (op == '*' && (atom_flags & FLAG_SIMPLE)) {
        insert_node(c, NODE_ZERO_OR_MORE, x);
    } else if (op == '+' && (atom_flags & FLAG_SIMPLE)) {
        insert_node(c, NODE_ONE_OR_MORE, x);
    } else if (op == '*') {
        // P: ALTERNATIVE (x, LOOP_BACK to P) | Q: ALTERNATIVE (E: EMPTY)
        insert_node(c, NODE_ALTERNATIVE, x);
        set_operand_tail(x, emit_node(c, NODE_LOOP_BACK));
        set_operand_tail(x, x);
        set_tail(x, emit_node(c, NODE_ALTERNATIVE));
        set_tail(x, emit_node(c, NODE_EMPTY));
    } else if (op == '+') {
        // x, then P: ALTERNATIVE (LOOP_BACK to x) | Q: ALTERNATIVE (E: EMPTY)
        unsigned char *p = emit_node(c, NODE_ALTERNATIVE);
        set_tail(x, p);
        set_tail(emit_node(c, NODE_LOOP_BACK), x);
        set_tail(p, emit_node(c, NODE_ALTERNATIVE));
        set_tail(x, emit_node(c, NODE_EMPTY));
    } else {
        // P: ALTERNATIVE (x, then E) | Q: ALTERNATIVE (E: EMPTY)
        insert_node(c, NODE_ALTERNATIVE, x);
        set_tail(x, emit_node(c, NODE_ALTERNATIVE));
        unsigned char *e = emit_node(c, NODE_EMPTY);
        set_tail(x, e);
        set_operand_tail(x, e);
    }
    ++c.parse_cursor;
    if (is_operator(*c.parse_cursor)) {
        error(c, "nested *?+");
        return nullptr;
    }
    return x;
}

// parse_branch: one alternative; gives its NODE_ALTERNATIVE, with the pieces behind it as its operand.
unsigned char *parse_branch(compiler &c, int *flags) {
    *flags = 0;
    unsigned char *alt = emit_node(c, NODE_ALTERNATIVE);
    unsigned char *previous = nullptr;
    while (*c.parse_cursor != '\0' && *c.parse_cursor != '|' && *c.parse_cursor != ')') {
        int piece_flags = 0;
        unsigned char *piece = parse_piece(c, &piece_flags);
        if (piece == nullptr) return nullptr;
        *flags |= piece_flags & FLAG_HAS_WIDTH;
        if (previous == nullptr)
            *flags |= piece_flags & FLAG_STARTS_WITH_REPEAT;
        else
            set_tail(previous, piece);
        previous = piece;
    }
    if (previous == nullptr) emit_node(c, NODE_EMPTY);
    return alt;
}

// parse_alternation: the alternatives of the whole pattern or of a group body
// (with the group's open and close nodes); gives the first node and the flags.
unsigned char *parse_alternation(compiler &c, bool group, int *flags) {
    *flags = FLAG_HAS_WIDTH;
    unsigned char *first = nullptr;
    int n = 0;
    if (group) {
        if (c.next_group >= 10) {
            error(c, "too many ()");
            return nullptr;
        }
        n = c.next_group++;
        first = emit_node(c, NODE_GROUP_OPEN + n);
    }
    for (;;) {
        int branch_flags = 0;
        unsigned char *alt = parse_branch(c, &branch_flags);
        if (alt == nullptr) return nullptr;
        if (first != nullptr)
            set_tail(first, alt);
        else
            first = alt;
        if (!(branch_flags & FLAG_HAS_WIDTH)) *flags &= ~FLAG_HAS_WIDTH;
        *flags |= branch_flags & FLAG_STARTS_WITH_REPEAT;
        if (*c.parse_cursor != '|') break;
        ++c.parse_cursor;
    }
    unsigned char *end = emit_node(c, group ? NODE_GROUP_CLOSE + n : NODE_END);
    set_tail(first, end);
    // Link the last node of every alternative to end.
    for (unsigned char *node = first; node != nullptr; node = next_node(node)) set_operand_tail(node, end);
    if (group) {
        if (*c.parse_cursor != ')') {
            error(c, "unmatched ()");
            return nullptr;
        }
        ++c.parse_cursor;
    } else if (*c.parse_cursor != '\0') {
        error(c, *c.parse_cursor == ')' ? "unmatched ()" : "junk on end");
        return nullptr;
    }
    return first;
}

// set_hints: first_char, never_empty, anchored, must_text and must_length from the finished program.
void set_hints(compiled_pattern *pattern, int flags) {
    pattern->first_char = 0;
    pattern->never_empty = (flags & FLAG_HAS_WIDTH) != 0;
    pattern->anchored = 0;
    pattern->must_text = nullptr;
    pattern->must_length = 0;
    unsigned char *a = pattern->program + 1;
    unsigned char *after = next_node(a);
    if (after == nullptr || after[0] != NODE_END) return;  // two or more top-level alternatives
    unsigned char *s = a + 3;
    if (s[0] == NODE_LITERAL)
        pattern->first_char = static_cast<char>(s[3]);
    else if (s[0] == NODE_LINE_START)
        pattern->anchored = 1;
    if (!(flags & FLAG_STARTS_WITH_REPEAT)) return;
    // The longest literal on the alternative's own chain; the later of equals.
    std::size_t best = 0;
    for (unsigned char *node = s; node != nullptr; node = next_node(node)) {
        if (node[0] != NODE_LITERAL) continue;
        const char *text = reinterpret_cast<const char *>(node + 3);
        std::size_t length = std::strlen(text);
        if (length >= best) {
            pattern->must_text = text;
            pattern->must_length = static_cast<short>(length);
            best = length;
        }
    }
}

}  // namespace

compiled_pattern *pattern_compile(const char *text, const pattern_where *where) {
    compiler c = {text, 1, 0, placeholder(), text, where};
    if (text == nullptr) {
        error(c, "NULL argument");
        return nullptr;
    }
    int flags = 0;

    c.parse_cursor = text;
    c.next_group = 1;
    c.program_size = 0;
    c.emit_cursor = placeholder();
    emit_byte(c, PATTERN_MAGIC);
    if (parse_alternation(c, false, &flags) == nullptr) return nullptr;
    if (c.program_size >= PROGRAM_LIMIT) {
        error(c, "regexp too big");
        return nullptr;
    }

    void *block = std::malloc(sizeof(compiled_pattern) + static_cast<std::size_t>(c.program_size));
    if (block == nullptr) {
        error(c, "out of space");
        return nullptr;
    }
    compiled_pattern *pattern = static_cast<compiled_pattern *>(block);
    pattern->program_size = c.program_size;
    pattern->program = reinterpret_cast<unsigned char *>(pattern + 1);

    c.parse_cursor = text;
    c.next_group = 1;
    c.emit_cursor = pattern->program;
    emit_byte(c, PATTERN_MAGIC);
    if (parse_alternation(c, false, &flags) == nullptr) {
        std::free(block);
        return nullptr;
    }
    set_hints(pattern, flags);
    pattern_note_first_chars(pattern);
    return pattern;
}

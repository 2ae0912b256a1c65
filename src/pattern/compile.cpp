// The pattern compiler: two passes of one recursive-descent parser over the
// same text. The sizing pass only counts program bytes (every node is then
// sizing_dummy and links are not written); the emitting pass writes the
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

const char *parse_cursor;     // next pattern character to read
short next_group;             // number of the next group; 1 at the start of each pass
std::int32_t program_size;    // bytes counted by the sizing pass
unsigned char *emit_cursor;   // where the next byte goes; sizing_dummy while sizing

// is_operator: 1 for "*", "+" and "?".
bool is_operator(char c) { return c == '*' || c == '+' || c == '?'; }

// sizing: 1 during the sizing pass.
bool sizing() { return emit_cursor == sizing_dummy; }

// count: adds n bytes to the sizing total. The total stops at INT32_MAX, which
// only a text of tens of megabytes of bracket ranges could reach; it is far
// past the limit either way.
void count(std::int32_t n) {
    program_size = program_size > INT32_MAX - n ? INT32_MAX : program_size + n;
}

// emit_byte: writes b at emit_cursor (or counts it while sizing).
void emit_byte(unsigned char b) {
    if (sizing()) {
        count(1);
        return;
    }
    *emit_cursor++ = b;
}

// emit_node: writes a node header of kind with a link of 0; gives the node (sizing_dummy while sizing).
unsigned char *emit_node(int kind) {
    if (sizing()) {
        count(3);
        return sizing_dummy;
    }
    unsigned char *node = emit_cursor;
    node[0] = static_cast<unsigned char>(kind);
    node[1] = 0;
    node[2] = 0;
    emit_cursor += 3;
    return node;
}

// insert_node: moves everything from operand to emit_cursor three bytes on and
// writes a node header of kind where operand began. Links are relative and
// nothing outside the moved bytes points into them yet, so no link changes.
void insert_node(int kind, unsigned char *operand) {
    if (sizing()) {
        count(3);
        return;
    }
    std::memmove(operand + 3, operand, static_cast<std::size_t>(emit_cursor - operand));
    emit_cursor += 3;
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

unsigned char *parse_alternation(bool group, int *flags);

// parse_bracket: the set after "[" up to its "]"; gives the NODE_ANY_OF or NODE_NONE_OF.
unsigned char *parse_bracket() {
    unsigned char *node;
    if (*parse_cursor == '^') {
        ++parse_cursor;
        node = emit_node(NODE_NONE_OF);
    } else {
        node = emit_node(NODE_ANY_OF);
    }
    // A "]" or "-" right after "[" or "[^" is a member: "[]A]" is the set ]A.
    if (*parse_cursor == ']' || *parse_cursor == '-') emit_byte(static_cast<unsigned char>(*parse_cursor++));
    while (*parse_cursor != '\0' && *parse_cursor != ']') {
        if (*parse_cursor != '-') {
            emit_byte(static_cast<unsigned char>(*parse_cursor++));
            continue;
        }
        ++parse_cursor;
        if (*parse_cursor == ']' || *parse_cursor == '\0') {
            emit_byte('-');  // "[A-]": a "-" before the closing "]" is a member
            continue;
        }
        // A range: its first end is the character before the "-", already a
        // member; "A-C-E" chains, the second range starting at C.
        unsigned first = static_cast<unsigned char>(parse_cursor[-2]);
        unsigned last = static_cast<unsigned char>(*parse_cursor);
        if (first > last) {
            pattern_error("invalid [] range");
            return nullptr;
        }
        for (unsigned c = first + 1; c <= last; ++c) emit_byte(static_cast<unsigned char>(c));
        ++parse_cursor;
    }
    emit_byte('\0');
    if (*parse_cursor != ']') {
        pattern_error("unmatched []");
        return nullptr;
    }
    ++parse_cursor;
    return node;
}

// parse_atom: one atom; gives its first node and its flags.
unsigned char *parse_atom(int *flags) {
    *flags = 0;
    char c = *parse_cursor;
    if (c == '\0' || c == '|' || c == ')') {
        pattern_error("internal urp");
        return nullptr;
    }
    ++parse_cursor;
    switch (c) {
    case '^':
        return emit_node(NODE_LINE_START);
    case '$':
        return emit_node(NODE_LINE_END);
    case '.':
        *flags = FLAG_HAS_WIDTH | FLAG_SIMPLE;
        return emit_node(NODE_ANY);
    case '[':
        *flags = FLAG_HAS_WIDTH | FLAG_SIMPLE;
        return parse_bracket();
    case '(': {
        int body = 0;
        unsigned char *node = parse_alternation(true, &body);
        if (node == nullptr) return nullptr;
        *flags = body & (FLAG_HAS_WIDTH | FLAG_STARTS_WITH_REPEAT);
        return node;
    }
    case '*':
    case '+':
    case '?':
        pattern_error("?+* follows nothing");
        return nullptr;
    case '\\': {
        if (*parse_cursor == '\0') {
            pattern_error("trailing \\");
            return nullptr;
        }
        unsigned char *node = emit_node(NODE_LITERAL);
        emit_byte(static_cast<unsigned char>(*parse_cursor++));
        emit_byte('\0');
        *flags = FLAG_HAS_WIDTH | FLAG_SIMPLE;
        return node;
    }
    default:
        break;
    }
    // A literal run, up to the next special character or the end of the text.
    --parse_cursor;
    std::size_t length = 0;
    while (parse_cursor[length] != '\0' && std::strchr(pattern_specials, parse_cursor[length]) == nullptr)
        ++length;
    if (length == 0) {
        pattern_error("internal disaster");
        return nullptr;
    }
    // "AB*" is A followed by B*: an operator takes only the run's last character.
    if (length > 1 && is_operator(parse_cursor[length])) --length;
    *flags = length == 1 ? FLAG_HAS_WIDTH | FLAG_SIMPLE : FLAG_HAS_WIDTH;
    unsigned char *node = emit_node(NODE_LITERAL);
    for (std::size_t i = 0; i < length; ++i) emit_byte(static_cast<unsigned char>(*parse_cursor++));
    emit_byte('\0');
    return node;
}

// parse_piece: an atom and its operator, if any; gives the piece's first node and its flags.
unsigned char *parse_piece(int *flags) {
    int atom_flags = 0;
    unsigned char *x = parse_atom(&atom_flags);
    if (x == nullptr) return nullptr;
    char op = *parse_cursor;
    if (!is_operator(op)) {
        *flags = atom_flags;
        return x;
    }
    if (!(atom_flags & FLAG_HAS_WIDTH) && op != '?') {
        pattern_error("*+ operand could be empty");
        return nullptr;
    }
    *flags = op == '+' ? FLAG_HAS_WIDTH : FLAG_STARTS_WITH_REPEAT;
    if (op == '*' && (atom_flags & FLAG_SIMPLE)) {
        insert_node(NODE_ZERO_OR_MORE, x);
    } else if (op == '+' && (atom_flags & FLAG_SIMPLE)) {
        insert_node(NODE_ONE_OR_MORE, x);
    } else if (op == '*') {
        // P: ALTERNATIVE (x, LOOP_BACK to P) | Q: ALTERNATIVE (E: EMPTY)
        insert_node(NODE_ALTERNATIVE, x);
        set_operand_tail(x, emit_node(NODE_LOOP_BACK));
        set_operand_tail(x, x);
        set_tail(x, emit_node(NODE_ALTERNATIVE));
        set_tail(x, emit_node(NODE_EMPTY));
    } else if (op == '+') {
        // x, then P: ALTERNATIVE (LOOP_BACK to x) | Q: ALTERNATIVE (E: EMPTY)
        unsigned char *p = emit_node(NODE_ALTERNATIVE);
        set_tail(x, p);
        set_tail(emit_node(NODE_LOOP_BACK), x);
        set_tail(p, emit_node(NODE_ALTERNATIVE));
        set_tail(x, emit_node(NODE_EMPTY));
    } else {
        // P: ALTERNATIVE (x, then E) | Q: ALTERNATIVE (E: EMPTY)
        insert_node(NODE_ALTERNATIVE, x);
        set_tail(x, emit_node(NODE_ALTERNATIVE));
        unsigned char *e = emit_node(NODE_EMPTY);
        set_tail(x, e);
        set_operand_tail(x, e);
    }
    ++parse_cursor;
    if (is_operator(*parse_cursor)) {
        pattern_error("nested *?+");
        return nullptr;
    }
    return x;
}

// parse_branch: one alternative; gives its NODE_ALTERNATIVE, with the pieces behind it as its operand.
unsigned char *parse_branch(int *flags) {
    *flags = 0;
    unsigned char *alt = emit_node(NODE_ALTERNATIVE);
    unsigned char *previous = nullptr;
    while (*parse_cursor != '\0' && *parse_cursor != '|' && *parse_cursor != ')') {
        int piece_flags = 0;
        unsigned char *piece = parse_piece(&piece_flags);
        if (piece == nullptr) return nullptr;
        *flags |= piece_flags & FLAG_HAS_WIDTH;
        if (previous == nullptr)
            *flags |= piece_flags & FLAG_STARTS_WITH_REPEAT;
        else
            set_tail(previous, piece);
        previous = piece;
    }
    if (previous == nullptr) emit_node(NODE_EMPTY);
    return alt;
}

// parse_alternation: the alternatives of the whole pattern or of a group body
// (with the group's open and close nodes); gives the first node and the flags.
unsigned char *parse_alternation(bool group, int *flags) {
    *flags = FLAG_HAS_WIDTH;
    unsigned char *first = nullptr;
    int n = 0;
    if (group) {
        if (next_group >= 10) {
            pattern_error("too many ()");
            return nullptr;
        }
        n = next_group++;
        first = emit_node(NODE_GROUP_OPEN + n);
    }
    for (;;) {
        int branch_flags = 0;
        unsigned char *alt = parse_branch(&branch_flags);
        if (alt == nullptr) return nullptr;
        if (first != nullptr)
            set_tail(first, alt);
        else
            first = alt;
        if (!(branch_flags & FLAG_HAS_WIDTH)) *flags &= ~FLAG_HAS_WIDTH;
        *flags |= branch_flags & FLAG_STARTS_WITH_REPEAT;
        if (*parse_cursor != '|') break;
        ++parse_cursor;
    }
    unsigned char *end = emit_node(group ? NODE_GROUP_CLOSE + n : NODE_END);
    set_tail(first, end);
    // Link the last node of every alternative to end.
    for (unsigned char *node = first; node != nullptr; node = next_node(node)) set_operand_tail(node, end);
    if (group) {
        if (*parse_cursor != ')') {
            pattern_error("unmatched ()");
            return nullptr;
        }
        ++parse_cursor;
    } else if (*parse_cursor != '\0') {
        pattern_error(*parse_cursor == ')' ? "unmatched ()" : "junk on end");
        return nullptr;
    }
    return first;
}

// set_hints: first_char, anchored, must_text and must_length from the finished program.
void set_hints(compiled_pattern *pattern, int flags) {
    pattern->first_char = 0;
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

compiled_pattern *pattern_compile(const char *text) {
    pattern_save_spec(current_spec != nullptr ? current_spec : text);
    if (text == nullptr) {
        pattern_error("NULL argument");
        return nullptr;
    }
    int flags = 0;

    parse_cursor = text;
    next_group = 1;
    program_size = 0;
    emit_cursor = sizing_dummy;
    emit_byte(PATTERN_MAGIC);
    if (parse_alternation(false, &flags) == nullptr) return nullptr;
    if (program_size >= PROGRAM_LIMIT) {
        pattern_error("regexp too big");
        return nullptr;
    }

    void *block = std::malloc(sizeof(compiled_pattern) + static_cast<std::size_t>(program_size));
    if (block == nullptr) {
        pattern_error("out of space");
        return nullptr;
    }
    compiled_pattern *pattern = static_cast<compiled_pattern *>(block);
    for (int i = 0; i < PATTERN_GROUPS; ++i) {
        pattern->group_start[i] = nullptr;
        pattern->group_end[i] = nullptr;
    }
    pattern->program_size = program_size;
    pattern->program = reinterpret_cast<unsigned char *>(pattern + 1);

    parse_cursor = text;
    next_group = 1;
    emit_cursor = pattern->program;
    emit_byte(PATTERN_MAGIC);
    if (parse_alternation(false, &flags) == nullptr) {
        std::free(block);
        return nullptr;
    }
    set_hints(pattern, flags);
    return pattern;
}

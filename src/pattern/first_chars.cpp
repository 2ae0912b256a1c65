// The first characters of a pattern's matches (pattern_note_first_chars in
// pattern_internal.h): the nodes a match can reach from the program's start
// before it takes a character are followed as the matcher would follow them
// (groups, "^", "$", empty nodes and backward steps lead on; every arm of a
// choice is taken; a "*" may be passed by), and the characters the first
// taking node can take are noted:
//   "N0CALL|W1AW"  ->  N W        "[KX]G1OCD"  ->  K X
//   "(-[0-9])?AB"  ->  - A        ".*"         ->  every character
// Bit 0 is always set: an empty match begins with nothing, and the matcher
// over bytes takes NUL bytes.
#include "pattern/pattern.h"
#include "pattern/pattern_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

// note: c is one of the characters.
void note(unsigned char *chars, unsigned char c) { chars[c / 8] |= static_cast<unsigned char>(1u << (c % 8)); }

// note_taken: the characters the single-character node at node can take.
void note_taken(unsigned char *chars, const unsigned char *node) {
    const unsigned char *operand = node + 3;
    switch (node[0]) {
    case NODE_LITERAL:
        note(chars, operand[0]);
        break;
    case NODE_ANY_OF:
        for (const unsigned char *c = operand; *c != '\0'; ++c) note(chars, *c);
        break;
    case NODE_NONE_OF:
        for (int c = 1; c < 256; ++c)
            if (std::strchr(reinterpret_cast<const char *>(operand), c) == nullptr) note(chars, static_cast<unsigned char>(c));
        break;
    default:  // NODE_ANY, or a node no compile makes here
        std::memset(chars, 0xFF, 32);
        break;
    }
}

}  // namespace

void pattern_note_first_chars(compiled_pattern *pattern) {
    unsigned char *chars = pattern->first_chars;
    std::memset(chars, 0, 32);
    note(chars, 0);
    const std::size_t size = pattern->program_size > 0 ? static_cast<std::size_t>(pattern->program_size) : 0;
    unsigned char *program = pattern->program;
    // A node is at least 3 bytes and each is put in the list once: room for size / 3 + 1.
    const std::size_t room = size / 3 + 2;
    unsigned char *seen = static_cast<unsigned char *>(std::calloc(size / 8 + 1, 1));
    unsigned char **waiting = static_cast<unsigned char **>(std::malloc(room * sizeof(unsigned char *)));
    std::size_t count = 0;
    bool every = seen == nullptr || waiting == nullptr;
    // inside: the node is one of the program's (its header and a link within it).
    const auto inside = [&](const unsigned char *node) { return node >= program + 1 && static_cast<std::size_t>(node - program) + 3 <= size; };
    const auto is_seen = [&](const unsigned char *node) {
        const std::size_t at = static_cast<std::size_t>(node - program);
        return ((seen[at / 8] >> (at % 8)) & 1) != 0;
    };
    const auto mark = [&](const unsigned char *node) {
        const std::size_t at = static_cast<std::size_t>(node - program);
        seen[at / 8] |= static_cast<unsigned char>(1u << (at % 8));
    };
    const auto wait = [&](unsigned char *node) {
        if (node == nullptr) return;  // a link that leads nowhere: the matcher fails there
        if (!inside(node) || count == room) every = true;  // cannot be followed
        else waiting[count++] = node;
    };
    if (!every) wait(program + 1);
    while (!every && count > 0) {
        unsigned char *node = waiting[--count];
        if (is_seen(node)) continue;
        mark(node);
        const int kind = node[0];
        unsigned char *next = next_node(node);
        switch (kind) {
        case NODE_END:
            break;
        case NODE_ANY:
        case NODE_ANY_OF:
        case NODE_NONE_OF:
        case NODE_LITERAL:
            note_taken(chars, node);
            break;
        case NODE_ONE_OR_MORE:
            note_taken(chars, node + 3);
            break;
        case NODE_ZERO_OR_MORE:
            note_taken(chars, node + 3);
            wait(next);
            break;
        case NODE_ALTERNATIVE: {
            if (next == nullptr || next[0] != NODE_ALTERNATIVE) {
                wait(node + 3);  // a choice of one (the matcher fails at a missing follower)
                break;
            }
            // Every arm, each arm's node marked so that it is put in once.
            wait(node + 3);
            std::size_t arms = 0;
            for (unsigned char *arm = next; !every && arm != nullptr && arm[0] == NODE_ALTERNATIVE; arm = next_node(arm)) {
                if (!inside(arm) || ++arms == room) {
                    every = true;
                } else if (!is_seen(arm)) {
                    mark(arm);
                    wait(arm + 3);
                }
            }
            break;
        }
        case NODE_LINE_START:
        case NODE_LINE_END:
        case NODE_EMPTY:
        case NODE_LOOP_BACK:
            wait(next);
            break;
        default:
            if ((kind > NODE_GROUP_OPEN && kind < NODE_GROUP_OPEN + 10) || (kind > NODE_GROUP_CLOSE && kind < NODE_GROUP_CLOSE + 10))
                wait(next);
            else
                every = true;  // a kind no compile makes
            break;
        }
    }
    if (every) std::memset(chars, 0xFF, 32);
    std::free(seen);
    std::free(waiting);
}

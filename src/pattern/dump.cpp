// A readable listing of a compiled program, for tests and debugging: one line
// of hints, then one line per node in memory order with its program offset,
// kind, absolute link target ("-" for none) and operand. Nodes are walked by
// size, not by link, so every node shows up, also those that no link reaches.
//
//   size 20, first_char 'A', anchored 0, must_text none
//   1 ALTERNATIVE -> 17
//   4 LITERAL "A" -> 9
//   9 ZERO_OR_MORE -> 17
//   12 LITERAL "B" -> -
//   17 END -> -
#include "pattern/pattern.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kind_names[][13] = {  // the names held in the table, so that it is all constant bytes
    "END", "LINE_START", "LINE_END", "ANY", "ANY_OF", "NONE_OF",
    "ALTERNATIVE", "LOOP_BACK", "LITERAL", "EMPTY", "ZERO_OR_MORE", "ONE_OR_MORE",
};

// quote: text in double quotes; '"', '\\' and bytes outside 0x20..0x7E as escapes.
std::string quote(const unsigned char *text, std::size_t length) {
    std::string out = "\"";
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = text[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7E) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

std::string pattern_dump(const compiled_pattern *pattern) {
    if (pattern == nullptr) return "null pattern\n";
    const unsigned char *program = pattern->program;
    long size = pattern->program_size;
    std::string out = "size " + std::to_string(size) + ", first_char ";
    if (pattern->first_char == '\0') {
        out += "none";
    } else {
        unsigned char c = static_cast<unsigned char>(pattern->first_char);
        std::string q = quote(&c, 1);
        out += "'" + q.substr(1, q.size() - 2) + "'";
    }
    out += ", anchored " + std::to_string(pattern->anchored) + ", must_text ";
    if (pattern->must_text == nullptr) {
        out += "none";
    } else {
        const unsigned char *must = reinterpret_cast<const unsigned char *>(pattern->must_text);
        out += quote(must, static_cast<std::size_t>(pattern->must_length > 0 ? pattern->must_length : 0));
        out += " at " + std::to_string(must - program);
    }
    out += "\n";
    if (size < 1 || program == nullptr) return out + "no program\n";
    if (program[0] != PATTERN_MAGIC) return out + "bad magic " + std::to_string(program[0]) + "\n";

    long at = 1;
    while (at < size) {
        if (size - at < 3) return out + std::to_string(at) + " truncated node\n";
        const unsigned char *node = program + at;
        int kind = node[0];
        unsigned link = unsigned(node[1]) << 8 | node[2];
        std::string line = std::to_string(at) + " ";
        long length = 3;
        bool text_operand = false;
        if (kind <= NODE_ONE_OR_MORE) {
            line += kind_names[kind];
            text_operand = kind == NODE_ANY_OF || kind == NODE_NONE_OF || kind == NODE_LITERAL;
        } else if (kind > NODE_GROUP_OPEN && kind < NODE_GROUP_OPEN + 10) {
            line += "GROUP_OPEN " + std::to_string(kind - NODE_GROUP_OPEN);
        } else if (kind > NODE_GROUP_CLOSE && kind < NODE_GROUP_CLOSE + 10) {
            line += "GROUP_CLOSE " + std::to_string(kind - NODE_GROUP_CLOSE);
        } else {
            return out + line + "bad kind " + std::to_string(kind) + "\n";
        }
        if (text_operand) {
            const unsigned char *text = node + 3;
            std::size_t room = static_cast<std::size_t>(size - at - 3);
            const void *nul = std::memchr(text, 0, room);
            if (nul == nullptr) return out + line + " unterminated operand\n";
            std::size_t text_length = static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - text);
            line += " " + quote(text, text_length);
            length += static_cast<long>(text_length) + 1;
        }
        line += " -> ";
        if (link == 0)
            line += "-";
        else
            line += std::to_string(kind == NODE_LOOP_BACK ? at - long(link) : at + long(link));
        out += line + "\n";
        at += length;
    }
    return out;
}

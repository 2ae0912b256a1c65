// The node program format shared by compiler and matcher: following links and
// the error line that names the spec and its filter file line.
#include "pattern/pattern.h"
#include "pattern/pattern_internal.h"

#include <cstdio>
#include <cstring>

// A node header whose link (5) would lead on; next_node refuses it by its address.
const unsigned char sizing_dummy[3] = {NODE_ALTERNATIVE, 0, 5};

void pattern_error(const pattern_where *where, const char *fallback, const char *message) {
    const char *spec = where != nullptr && where->spec != nullptr ? where->spec : fallback;
    if (spec == nullptr) spec = "";
    const long line = where != nullptr ? where->line : 0;
    const std::size_t length = strnlen(spec, PATTERN_SPEC_COPY);
    const bool cut = length == PATTERN_SPEC_COPY;
    std::fprintf(stderr, "Callsign spec \"%.*s%s\" in line %ld is bad: %s\n",
                 static_cast<int>(cut ? PATTERN_SPEC_COPY - 4 : length), spec, cut ? "..." : "", line, message);
}

unsigned char *next_node(unsigned char *node) {
    if (node == sizing_dummy) return nullptr;  // sizing pass: no node is real
    unsigned link = unsigned(node[1]) << 8 | node[2];
    if (link == 0) return nullptr;
    if (node[0] == NODE_LOOP_BACK) return node - link;
    return node + link;
}

int pattern_matches_all(const compiled_pattern *pattern) {
    // The program of ".*": one alternative, a "*" over "." and the end.
    static constexpr unsigned char dot_star[] = {PATTERN_MAGIC, NODE_ALTERNATIVE, 0, 9, NODE_ZERO_OR_MORE, 0, 6,
                                                 NODE_ANY, 0, 0, NODE_END, 0, 0};
    return pattern != nullptr && pattern->program_size == static_cast<long>(sizeof dot_star) &&
           std::memcmp(pattern->program, dot_star, sizeof dot_star) == 0;
}

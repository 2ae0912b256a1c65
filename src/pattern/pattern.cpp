// The node program format shared by compiler and matcher: following links and
// the error hook that names the spec being compiled and its filter file line.
#include "pattern/pattern.h"
#include "pattern/pattern_internal.h"

#include <cstdio>
#include <cstring>

const char *current_spec = nullptr;
long line_number = 0;
unsigned char sizing_dummy[3];

namespace {

// The text of the last compile. The caller's spec text may be gone by the time
// a match reports damage, so the error line prints this copy instead.
char spec_copy[PATTERN_SPEC_COPY];

}  // namespace

void pattern_save_spec(const char *spec) {
    if (spec == nullptr) {
        spec_copy[0] = '\0';
        return;
    }
    std::size_t length = strnlen(spec, PATTERN_SPEC_COPY);
    if (length < PATTERN_SPEC_COPY) {
        std::memcpy(spec_copy, spec, length + 1);
        return;
    }
    std::memcpy(spec_copy, spec, PATTERN_SPEC_COPY - 4);
    std::memcpy(spec_copy + PATTERN_SPEC_COPY - 4, "...", 4);
}

void pattern_error(const char *message) {
    std::fprintf(stderr, "Callsign spec \"%s\" in line %ld is bad: %s\n", spec_copy, line_number,
                 message);
}

unsigned char *next_node(unsigned char *node) {
    if (node == sizing_dummy) return nullptr;  // sizing pass: no node is real
    unsigned link = unsigned(node[1]) << 8 | node[2];
    if (link == 0) return nullptr;
    if (node[0] == NODE_LOOP_BACK) return node - link;
    return node + link;
}

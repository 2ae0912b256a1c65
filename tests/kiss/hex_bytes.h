// Byte strings written as hex for test tables.
//
//   "C0 00 41*500 C0"      C0, 00, five hundred 41s, C0
//   "C0 00 (DB DC)*3 C0"   a group repeated: C0 00 DB DC DB DC DB DC C0
//
// hex_text renders bytes the same way, folding a run of four or more equal
// bytes into "XX*N", so expected values in tables stay short.
#ifndef CALLSIFT_TESTS_HEX_BYTES_H
#define CALLSIFT_TESTS_HEX_BYTES_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using byte_string = std::vector<unsigned char>;

namespace hex_detail {

inline void skip_spaces(const std::string &text, std::size_t &i) {
    while (i < text.size() && text[i] == ' ') ++i;
}

inline std::size_t repeat_count(const std::string &text, std::size_t &i) {
    if (i >= text.size() || text[i] != '*') return 1;
    ++i;
    std::size_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') n = n * 10 + static_cast<std::size_t>(text[i++] - '0');
    return n;
}

inline byte_string parse(const std::string &text, std::size_t &i) {
    byte_string out;
    for (;;) {
        skip_spaces(text, i);
        if (i >= text.size() || text[i] == ')') return out;
        byte_string item;
        if (text[i] == '(') {
            ++i;
            item = parse(text, i);
            if (i < text.size()) ++i;  // the ')'
        } else {
            item.push_back(static_cast<unsigned char>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
            i += 2;
        }
        const std::size_t n = repeat_count(text, i);
        for (std::size_t k = 0; k < n; ++k) out.insert(out.end(), item.begin(), item.end());
    }
}

}  // namespace hex_detail

inline byte_string hex_bytes(const std::string &text) {
    std::size_t i = 0;
    return hex_detail::parse(text, i);
}

inline std::string hex_text(const unsigned char *bytes, std::size_t n) {
    std::string out;
    char item[32];
    for (std::size_t i = 0; i < n;) {
        std::size_t run = 1;
        while (i + run < n && bytes[i + run] == bytes[i]) ++run;
        if (!out.empty()) out += ' ';
        if (run >= 4) {
            std::snprintf(item, sizeof item, "%02X*%zu", bytes[i], run);
            i += run;
        } else {
            std::snprintf(item, sizeof item, "%02X", bytes[i]);
            ++i;
        }
        out += item;
    }
    return out;
}

inline std::string hex_text(const byte_string &bytes) { return hex_text(bytes.data(), bytes.size()); }

#endif

// Texts and frames the rules dialogue tests share.
#ifndef CALLSIFT_E2E_RULES_DIALOGUE_H
#define CALLSIFT_E2E_RULES_DIALOGUE_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "e2e/harness.h"

namespace e2e {

// question: the keep-or-discard question for a pair as the program shows it.
inline std::string question(const std::string &from, const std::string &to) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Keep or discard packets from %-9s to %-9s? [kdq] ", from.c_str(), to.c_str());
    return buf;
}

// frames_from: one UI frame for each (from, to) pair.
inline std::vector<std::string> frames_from(const std::vector<std::pair<std::string, std::string>> &pairs) {
    std::vector<std::string> frames;
    for (const auto &p : pairs) frames.push_back(ax25_ui(p.second, p.first, {}, "x"));
    return frames;
}

}  // namespace e2e

#endif

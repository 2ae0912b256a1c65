// Helpers for the pattern tests: compiling with the error line captured, and
// building compiled_pattern records around hand-made programs.
#ifndef CALLSIFT_TESTS_PATTERN_HELPERS_H
#define CALLSIFT_TESTS_PATTERN_HELPERS_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pattern/pattern.h"
#include "pattern/pattern_internal.h"

// A compile whose standard error output is kept for the test to compare, and
// the match value the test's matches of it use (its reports name the spec).
struct compile_outcome {
    compiled_pattern *pattern;  // null after an error; freed by the destructor
    std::string errors;         // everything written to standard error
    std::string spec;           // the text compiled
    pattern_where where;        // names spec
    pattern_match match;        // marks of the last match through it; no memo
    compile_outcome() : pattern(nullptr), where{nullptr, 0}, match() {}
    compile_outcome(const compile_outcome &) = delete;
    compile_outcome &operator=(const compile_outcome &) = delete;
    ~compile_outcome() { std::free(pattern); }
};

// compile_captured: compiles text, errors naming it at line, capturing standard error into out.
inline void compile_captured(const std::string &text, compile_outcome *out, long line = 0) {
    out->spec = text;
    out->where = pattern_where{out->spec.c_str(), line};
    out->match = pattern_match();
    out->match.where = &out->where;
    testing::internal::CaptureStderr();
    out->pattern = pattern_compile(text.c_str(), &out->where);
    out->errors = testing::internal::GetCapturedStderr();
}

// error_line: the line pattern_error writes for spec and message at line.
inline std::string error_line(const std::string &spec, const std::string &message, long line = 0) {
    return "Callsign spec \"" + spec + "\" in line " + std::to_string(line) + " is bad: " + message + "\n";
}

// program_bytes: the program of a compiled pattern as a byte vector.
inline std::vector<unsigned char> program_bytes(const compiled_pattern *pattern) {
    return std::vector<unsigned char>(pattern->program, pattern->program + pattern->program_size);
}

// hand_pattern: a record with no hints around a program that a test writes by hand.
struct hand_pattern {
    std::vector<unsigned char> bytes;
    compiled_pattern record;
    explicit hand_pattern(std::vector<unsigned char> program) : bytes(std::move(program)), record() {
        record.program = bytes.data();
        record.program_size = static_cast<long>(bytes.size());
    }
    hand_pattern(const hand_pattern &) = delete;
    hand_pattern &operator=(const hand_pattern &) = delete;
};

// exec_captured: pattern_exec through match with standard error captured into errors.
inline int exec_captured(const compiled_pattern *pattern, const char *text, std::string *errors, pattern_match *match) {
    testing::internal::CaptureStderr();
    int result = pattern_exec(pattern, text, match);
    *errors = testing::internal::GetCapturedStderr();
    return result;
}

#endif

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

// A compile whose standard error output is kept for the test to compare.
struct compile_outcome {
    compiled_pattern *pattern;  // null after an error; freed by the destructor
    std::string errors;         // everything written to standard error
    compile_outcome() : pattern(nullptr) {}
    compile_outcome(const compile_outcome &) = delete;
    compile_outcome &operator=(const compile_outcome &) = delete;
    ~compile_outcome() { std::free(pattern); }
};

// compile_captured: compiles text with current_spec set to it, capturing standard error into out.
inline void compile_captured(const std::string &text, compile_outcome *out) {
    current_spec = text.c_str();
    testing::internal::CaptureStderr();
    out->pattern = pattern_compile(text.c_str());
    out->errors = testing::internal::GetCapturedStderr();
}

// error_line: the line pattern_error writes for spec and message at line_number.
inline std::string error_line(const std::string &spec, const std::string &message) {
    return "Callsign spec \"" + spec + "\" in line " + std::to_string(line_number) + " is bad: " +
           message + "\n";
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

// exec_captured: pattern_exec with standard error captured into errors.
inline int exec_captured(compiled_pattern *pattern, const char *text, std::string *errors) {
    testing::internal::CaptureStderr();
    int result = pattern_exec(pattern, text);
    *errors = testing::internal::GetCapturedStderr();
    return result;
}

#endif

// get_answer with standard input on a pipe, in a forked child: the answer,
// the bells it rang, what it left unread, and its end when keys run out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ask/ask.h"
#include "platform/console.h"

namespace {

struct outcome {
    std::string shown;  // standard output: bells, "Aborted."
    int answer = -1;    // what get_answer returned, -1 when it did not return
    std::string rest;   // the line read after the answer
    int status = -1;    // the child's exit status
};

std::string drain(int fd) {
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

outcome ask(const std::string &keys, const char *allowed) {
    int in[2], out[2], res[2];
    outcome o;
    if (pipe(in) || pipe(out) || pipe(res)) return o;
    if (write(in[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return o;
    close(in[1]);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(out[0]);
        close(res[0]);
        int answer = get_answer(allowed);
        char line[64];
        int n = console_read_line(line, sizeof line);
        std::string report = std::string(1, static_cast<char>(answer)) + std::string(line, static_cast<size_t>(n));
        fflush(stdout);
        if (write(res[1], report.data(), report.size()) < 0) _exit(3);
        _exit(0);
    }
    close(in[0]);
    close(out[1]);
    close(res[1]);
    o.shown = drain(out[0]);
    std::string report = drain(res[0]);
    close(out[0]);
    close(res[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (!report.empty()) {
        o.answer = static_cast<unsigned char>(report[0]);
        o.rest = report.substr(1);
    }
    return o;
}

TEST(GetAnswer, ReturnsTheFirstAllowedKeyInLowerCase) {
    struct {
        std::string keys;
        const char *allowed;
        int answer;
        int bells;
        std::string rest;
    } cases[] = {
        {"k", "kdq", 'k', 0, ""},
        {"Drest\n", "kdq", 'd', 0, "rest\n"},              // nothing read past the answer
        {"yQ", "kdq", 'q', 1, ""},                          // y is no answer to this question
        {"ny", "ynq", 'n', 0, "y"},
        {std::string("\0kd", 3), "kdq", 'd', 1, ""},        // 00 k is one extended key
        {std::string("\0\0\0\0q", 5), "kdq", 'q', 2, ""},
        {"\t \r\n\x7f\xff" "1Z@[k", "kdq", 'k', 10, ""},
        {"z", "z", 'z', 0, ""},
        {"Z", "z", 'z', 0, ""},
        {"@[`", "`{", '`', 2, ""},                          // @ and [ are not folded to ` and {
    };
    for (const auto &c : cases) {
        outcome o = ask(c.keys, c.allowed);
        SCOPED_TRACE(testing::PrintToString(c.keys));
        EXPECT_EQ(o.answer, c.answer);
        EXPECT_EQ(o.shown, std::string(static_cast<size_t>(c.bells), '\a'));
        EXPECT_EQ(o.rest, c.rest);
        EXPECT_EQ(o.status, 0);
    }
}

TEST(GetAnswer, NoKeyLeftEndsTheRunWithAborted) {
    for (const std::string &keys : {std::string(), std::string("xyz"), std::string("\0", 1), std::string("K")}) {
        outcome o = ask(keys, "dq");
        SCOPED_TRACE(testing::PrintToString(keys));
        EXPECT_EQ(o.answer, -1);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.shown, std::string(keys.size(), '\a') + "Aborted.\n");
    }
}

}  // namespace

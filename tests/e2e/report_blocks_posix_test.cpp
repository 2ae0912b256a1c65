// Reports of damaged frames go to standard error in blocks, not a write a
// line, and still show where they would if each were written at once: every
// report of a frame before a question shows before the question, every report
// of a frame after it shows after the answer, and the last ones before the
// end-of-run lines; on standard output and standard error sharing one pipe
// and on a terminal, with the reports of runs of thousands of damaged frames
// between the questions.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver_support.h"
#include "rules_dialogue.h"

namespace e2e {
namespace {

// A log of frames for pairs that are asked about once each (answer k), with
// runs of damaged frames of every length between them; *seen gets what the
// user must see in order: a report line or a question each.
struct report_log {
    std::string bytes;
    std::vector<std::string> seen;
    std::string answers;
};

report_log make_log(const std::vector<int> &damaged_runs) {
    report_log log;
    for (std::size_t k = 0; k < damaged_runs.size(); ++k) {
        const std::string from = "S" + std::to_string(k);
        for (int i = 0; i < damaged_runs[k]; ++i) {
            log.bytes += std::string("\xC0\x00", 2) + std::string(i % 7, 'b');
            log.seen.push_back("Bad escape at offset " + std::to_string(log.bytes.size()) + "; frame skipped.");
            log.bytes += "\xDB\x41";
        }
        log.bytes += kiss_frame(ax25_ui("APRS", from, {}, "x"));
        log.seen.push_back(question(from, "APRS"));
        log.answers += "k";
    }
    log.bytes += std::string("\xC0\x00", 2) + "\xDB\x41";  // one more after the last question
    log.seen.push_back("Bad escape at offset " + std::to_string(log.bytes.size() - 2) + "; frame skipped.");
    log.bytes += kiss_frame(ax25_ui("APRS", "S0", {}, "again"));  // asked already: no question
    return log;
}

// in_order: the report lines and questions in what was shown, in the order they show.
std::vector<std::string> in_order(const std::string &shown) {
    std::vector<std::string> got;
    for (std::size_t at = 0; at < shown.size();) {
        const std::size_t report = shown.find("Bad escape at offset ", at);
        const std::size_t asked = shown.find("Keep or discard packets from ", at);
        if (report == std::string::npos && asked == std::string::npos) break;
        if (report < asked) {
            const std::size_t end = shown.find("skipped.", report);
            if (end == std::string::npos) break;
            got.push_back(shown.substr(report, end + 8 - report));
            at = end;
        } else {
            const std::size_t end = shown.find("[kdq] ", asked);
            if (end == std::string::npos) break;
            got.push_back(shown.substr(asked, end + 6 - asked));
            at = end;
        }
    }
    return got;
}

// run_shared_pipe: the program with standard output and standard error on
// one pipe, the answers on a pipe as standard input; what the pipe got.
std::string run_shared_pipe(const std::vector<std::string> &args, const std::string &answers, const std::string &cwd,
                            int *status) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return "<no pipe>";
    std::vector<std::string> store;
    std::vector<char *> argv = make_argv(args, &store);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        reset_child_signals();
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execv(CALLSIFT_BINARY, argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    // The answers are few: the pipe takes them all at once.
    const bool fed = ::write(in[1], answers.data(), answers.size()) == static_cast<ssize_t>(answers.size());
    close(in[1]);
    std::string shown = fed ? "" : "<answers not written>";
    const long long deadline = now_ms() + limit_ms(20000);
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        const long long left = deadline - now_ms();
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            kill(pid, SIGKILL);
            shown += "<the program hung>";
            break;
        }
        char buf[4096];
        const ssize_t k = ::read(out[0], buf, sizeof buf);
        if (k > 0) shown.append(buf, static_cast<std::size_t>(k));
        else if (k == 0 || errno != EINTR) break;
    }
    close(out[0]);
    waitpid(pid, status, 0);
    return shown;
}

class ReportBlocksTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        ASSERT_TRUE(write_file(path("ask.flt"), "else ask\n"));
    }
};

// Runs of damaged frames: none, one, a few, and thousands (more than a block holds).
const std::vector<int> RUNS = {0, 1, 3, 2500, 0, 40, 6000, 1};

TEST_F(ReportBlocksTest, ReportsAndQuestionsShowInFileOrderOnOnePipe) {
    const report_log log = make_log(RUNS);
    ASSERT_TRUE(write_file(path("in.kiss"), log.bytes));
    int status = -1;
    const std::string shown = run_shared_pipe({"in.kiss", "out.kiss", "ask.flt"}, log.answers, dir.path, &status);
    ASSERT_TRUE(WIFEXITED(status)) << shown.substr(shown.size() > 300 ? shown.size() - 300 : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::vector<std::string> got = in_order(shown);
    ASSERT_EQ(got.size(), log.seen.size());
    for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], log.seen[k]) << "item " << k;
    // The same lines as with standard error on a pipe of its own.
    const run_result apart = run_here({"in.kiss", "out.kiss", "ask.flt"}, log.answers);
    std::string reports;
    for (const std::string &line : log.seen)
        if (line.compare(0, 4, "Bad ") == 0) reports += line + "\n";
    EXPECT_EQ(apart.err.substr(apart.err.find('\n', apart.err.find("Scanning")) + 1).substr(0, reports.size()), reports);
}

TEST_F(ReportBlocksTest, ReportsAndQuestionsShowInFileOrderOnATerminal) {
    const report_log log = make_log(RUNS);
    ASSERT_TRUE(write_file(path("in.kiss"), log.bytes));
    pty_session s;
    ASSERT_TRUE(s.start({"in.kiss", "out.kiss", "ask.flt"}, dir.path));
    std::size_t asked = 0;
    for (std::size_t k = 0; k < log.seen.size(); ++k) {
        if (log.seen[k].compare(0, 4, "Keep") != 0) continue;
        // Every report before the question is on the screen by the time it is asked.
        ASSERT_TRUE(s.wait_for(log.seen[k], 20000)) << s.screen().substr(s.screen().size() > 300 ? s.screen().size() - 300 : 0);
        const std::vector<std::string> so_far = in_order(s.screen());
        ASSERT_EQ(so_far.size(), k + 1) << "question " << asked;
        for (std::size_t i = 0; i <= k; ++i) ASSERT_EQ(so_far[i], log.seen[i]) << "item " << i;
        ASSERT_TRUE(s.send("k"));
        ++asked;
    }
    const run_result r = s.finish(20000);
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<std::string> got = in_order(r.out);
    ASSERT_EQ(got.size(), log.seen.size());
    for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], log.seen[k]) << "item " << k;
    // The summary line comes after the last report.
    const std::size_t last_report = r.out.rfind("frame skipped.");
    EXPECT_NE(r.out.find(" frames: ", last_report), std::string::npos) << r.out.substr(last_report);
}

}  // namespace
}  // namespace e2e

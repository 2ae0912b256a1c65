// End-to-end test harness, POSIX part: the program run through pipes
// (fork, execv, poll), scratch directories (mkdtemp), and the program on a
// pseudo-terminal (forkpty). See harness.h.
#ifndef CALLSIFT_E2E_HARNESS_POSIX_H
#define CALLSIFT_E2E_HARNESS_POSIX_H

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {




inline long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// limit_ms: a time limit of ms on an idle machine, stretched for how busy the
// machine is now (by 1 + the load average per processor, at most 8 times)
// and by the factor in CALLSIFT_TEST_TIME_SCALE when that is set: a limit
// is there to catch a hang, never to time the program.
inline int limit_ms(int ms) {
    double factor = 1;
    double load = 0;
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    if (getloadavg(&load, 1) == 1 && processors > 0) factor += load / static_cast<double>(processors);
    if (factor > 8) factor = 8;
    if (const char *scale = std::getenv("CALLSIFT_TEST_TIME_SCALE"))
        if (std::atof(scale) > 0) factor *= std::atof(scale);
    const double limit = ms * factor;
    return limit > 2e9 ? 2000000000 : static_cast<int>(limit);
}

inline void decode_status(int status, run_result *r) {
    if (WIFEXITED(status)) r->exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r->signal = WTERMSIG(status);
}

// The child starts with default signal actions and an empty mask, whatever the
// test process uses (an ignored SIGPIPE would otherwise survive exec).
inline void reset_child_signals() {
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTTOU, SIGTTIN, SIGCHLD})
        ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

inline std::vector<char *> make_argv(const std::vector<std::string> &args, std::vector<std::string> *store) {
    store->assign(1, "callsift");
    store->insert(store->end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &s : *store) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    return argv;
}

inline bool wait_child(pid_t pid, long long deadline, run_result *r) {
    for (;;) {
        int status = 0;
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) { decode_status(status, r); return true; }
        if (got < 0 && errno != EINTR) return false;
        if (now_ms() >= deadline) return false;
        usleep(2000);
    }
}

// run: the program with args, input on a pipe as standard input, in cwd if given.
inline run_result run(const std::vector<std::string> &args, const std::string &input = "",
                      const std::string &cwd = "", int timeout_ms = 20000) {
    run_result r;
    static const bool no_sigpipe = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;  // a closed input shows as EPIPE
    (void)no_sigpipe;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
        r.err = "harness: pipe failed";
        return r;
    }
    std::vector<std::string> store;
    std::vector<char *> argv = make_argv(args, &store);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        reset_child_signals();
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execv(CALLSIFT_BINARY, argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    int in_fd = in[1];
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
    size_t written = 0;
    if (input.empty()) { close(in_fd); in_fd = -1; }
    int out_fd = out[0], err_fd = err[0];
    long long deadline = now_ms() + limit_ms(timeout_ms);
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd p[3];
        int n = 0;
        int idx_in = -1, idx_out = -1, idx_err = -1;
        if (in_fd >= 0) { idx_in = n; p[n++] = {in_fd, POLLOUT, 0}; }
        if (out_fd >= 0) { idx_out = n; p[n++] = {out_fd, POLLIN, 0}; }
        if (err_fd >= 0) { idx_err = n; p[n++] = {err_fd, POLLIN, 0}; }
        long long left = deadline - now_ms();
        if (left <= 0) { r.timed_out = true; break; }
        int got = poll(p, n, static_cast<int>(left));
        if (got < 0 && errno != EINTR) break;
        if (got <= 0) continue;
        if (idx_in >= 0 && p[idx_in].revents) {
            // The program may stop reading early: a broken pipe just ends the input.
            ssize_t w = (p[idx_in].revents & POLLOUT)
                            ? ::write(in_fd, input.data() + written, input.size() - written) : -1;
            if (w > 0) written += static_cast<size_t>(w);
            if (w < 0 && errno != EAGAIN) written = input.size();
            if (written >= input.size()) { close(in_fd); in_fd = -1; }
        }
        for (int *fd : {&out_fd, &err_fd}) {
            int idx = fd == &out_fd ? idx_out : idx_err;
            if (idx < 0 || !p[idx].revents) continue;
            char buf[4096];
            ssize_t k = ::read(*fd, buf, sizeof buf);
            if (k > 0) (fd == &out_fd ? r.out : r.err).append(buf, static_cast<size_t>(k));
            else if (k == 0 || errno != EINTR) { close(*fd); *fd = -1; }
        }
    }
    for (int fd : {in_fd, out_fd, err_fd})
        if (fd >= 0) close(fd);
    if (r.timed_out || !wait_child(pid, deadline + 2000, &r)) {
        r.timed_out = true;
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return r;
}

inline bool file_exists(const std::string &path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

// make_dir: a new directory (mode 0700); true when it was made.
inline bool make_dir(const std::string &path) { return mkdir(path.c_str(), 0700) == 0; }

// hard_link: a second name for an existing file; true when it was made.
inline bool hard_link(const std::string &existing, const std::string &name) {
    return link(existing.c_str(), name.c_str()) == 0;
}

// sym_link: a symbolic link name -> target (a relative target is seen from name's directory); true when it was made.
inline bool sym_link(const std::string &target, const std::string &name) {
    return symlink(target.c_str(), name.c_str()) == 0;
}

// temp_dir: a fresh directory under $TMPDIR (or /tmp), removed with all it holds.
class temp_dir {
public:
    temp_dir() {
        const char *base = getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/callsift-e2e-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path = buf.data();
    }
    ~temp_dir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
    std::string path;
};

inline bool same_attrs(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// pty_session: the program on a pseudo-terminal that is its standard input,
// output and error and its controlling terminal, with default (sane) settings.
class pty_session {
public:
    pty_session() = default;
    pty_session(const pty_session &) = delete;
    pty_session &operator=(const pty_session &) = delete;
    ~pty_session() {
        if (pid_ > 0) { kill(pid_, SIGKILL); int st; waitpid(pid_, &st, 0); }
        if (master_ >= 0) close(master_);
    }

    // set_columns: the terminal's width for the next start (80 unless set).
    void set_columns(int columns) { columns_ = columns; }

    bool start(const std::vector<std::string> &args, const std::string &cwd = "") {
        std::vector<std::string> store;
        std::vector<char *> argv = make_argv(args, &store);
        return launch(CALLSIFT_BINARY, argv, cwd, false);
    }

    // start_shell: an interactive bash on the terminal in place of the
    // program, with job control (Ctrl-Z, fg), the prompt "$ ", no start-up
    // files and no line editing; the test types the commands.
    bool start_shell(const std::string &cwd = "") {
        std::vector<std::string> store = {"bash", "--norc", "--noprofile", "--noediting", "-i"};
        std::vector<char *> argv;
        for (auto &w : store) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        return launch("/bin/bash", argv, cwd, true);
    }

private:
    bool launch(const char *path, std::vector<char *> &argv, const std::string &cwd, bool shell) {
        winsize ws{};
        ws.ws_row = 24;
        ws.ws_col = static_cast<unsigned short>(columns_);
        int go[2];  // the child waits on this until the terminal's first settings are taken
        if (pipe2(go, O_CLOEXEC) != 0) return false;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ < 0) {
            close(go[0]);
            close(go[1]);
            return false;
        }
        if (pid_ == 0) {
            char c;
            close(go[1]);
            if (::read(go[0], &c, 1) != 1) _exit(125);
            reset_child_signals();
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
            if (shell) {
                setenv("PS1", "$ ", 1);
                setenv("TERM", "dumb", 1);
                unsetenv("PROMPT_COMMAND");
            }
            execv(path, argv.data());
            _exit(127);
        }
        close(go[0]);
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        tcgetattr(master_, &initial_);
        bool ok = ::write(go[1], "g", 1) == 1;
        close(go[1]);
        return ok;
    }

public:

    // initial_attrs: the terminal's settings before the program started.
    const termios &initial_attrs() const { return initial_; }

    bool send(const std::string &bytes) {
        return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // pump: reads what the program shows for up to timeout_ms; false once the terminal is closed.
    bool pump(int timeout_ms) {
        if (closed_) return false;
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return true;
        char buf[4096];
        ssize_t k = ::read(master_, buf, sizeof buf);
        if (k > 0) { shown_.append(buf, static_cast<size_t>(k)); return true; }
        if (k < 0 && errno == EINTR) return true;
        closed_ = true;  // EIO: every slave descriptor is closed, the program has ended
        return false;
    }

    // wait_for: true as soon as text appears in what was shown at or after position from.
    bool wait_for(const std::string &text, int timeout_ms = 5000, size_t from = 0) {
        long long deadline = now_ms() + limit_ms(timeout_ms);
        for (;;) {
            if (shown_.size() >= from && shown_.find(text, from) != std::string::npos) return true;
            long long left = deadline - now_ms();
            if (left <= 0 || !pump(static_cast<int>(left))) return shown_.find(text, from) != std::string::npos;
        }
    }

    // quiet: reads for ms and returns what appeared meanwhile (to check that nothing more comes).
    std::string quiet(int ms) {
        size_t from = shown_.size();
        long long deadline = now_ms() + ms;
        while (now_ms() < deadline && pump(static_cast<int>(deadline - now_ms()))) {}
        return shown_.substr(from);
    }

    const std::string &screen() const { return shown_; }
    size_t mark() const { return shown_.size(); }
    pid_t pid() const { return pid_; }

    termios attrs() const {
        termios t{};
        tcgetattr(master_, &t);
        return t;
    }

    bool signal(int sig) { return pid_ > 0 && kill(pid_, sig) == 0; }

    // finish: reads until the program ends (killing it after timeout_ms) and collects its status.
    run_result finish(int timeout_ms = 5000) {
        run_result r;
        long long deadline = now_ms() + limit_ms(timeout_ms);
        while (now_ms() < deadline && pump(static_cast<int>(deadline - now_ms()))) {}
        if (pid_ > 0 && !wait_child(pid_, deadline + 1000, &r)) {
            r.timed_out = true;
            kill(pid_, SIGKILL);
            int st;
            waitpid(pid_, &st, 0);
        }
        pid_ = -1;
        r.out = shown_;
        return r;
    }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    int columns_ = 80;
    bool closed_ = false;
    std::string shown_;
    termios initial_{};
};

}  // namespace e2e

#endif

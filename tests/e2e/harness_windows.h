// End-to-end test harness, Windows part: the program run with its standard
// streams on anonymous pipes (CreateProcess), fed and drained by threads of
// the test, and scratch directories under the system's temporary directory.
// There is no pseudo-terminal here; exit_code is the process's exit code
// (0xC000013A after a Ctrl-C), signal is always 0. See harness.h.
#ifndef CALLSIFT_E2E_HARNESS_WINDOWS_H
#define CALLSIFT_E2E_HARNESS_WINDOWS_H

#include <windows.h>
// The old pointer qualifiers are no words the tests may not use.
#undef near
#undef far

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace e2e {

inline long long now_ms() { return static_cast<long long>(GetTickCount64()); }

// limit_ms: a time limit of ms on an idle machine, made generous enough for a
// run under an emulator on a machine with every processor busy (four times
// as long), and stretched by the factor in CALLSIFT_TEST_TIME_SCALE when that
// is set: a limit is there to catch a hang, never to time the program.
inline int limit_ms(int ms) {
    double factor = 4;
    if (const char *scale = std::getenv("CALLSIFT_TEST_TIME_SCALE"))
        if (std::atof(scale) > 0) factor *= std::atof(scale);
    const double limit = ms * factor;
    return limit > 2e9 ? 2000000000 : static_cast<int>(limit);
}

// full_path: name made absolute against the current directory (a program
// path given by the build may lack the drive: "/work/x" -> "Z:\work\x").
inline std::string full_path(const std::string &name) {
    char buf[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(name.c_str(), sizeof buf, buf, nullptr);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : name;
}

// The program's path, taken once before any test changes the current directory.
inline const std::string &program_path() {
    static const std::string path = full_path(CALLSIFT_BINARY);
    return path;
}

// quote_arg: one argument as the C library's command-line parser gives it back.
inline std::string quote_arg(const std::string &arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string q = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and the quote escaped; elsewhere they are as they are.
        q.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    q.append(backslashes * 2, '\\');
    return q + "\"";
}

// drain: reads pipe until it is closed, into *to.
inline void drain(HANDLE pipe, std::string *to) {
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) to->append(buf, got);
}

// run: the program with args, input on a pipe as standard input, in cwd if given.
inline run_result run(const std::vector<std::string> &args, const std::string &input = "",
                      const std::string &cwd = "", int timeout_ms = 20000) {
    run_result r;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
    if (!CreatePipe(&in_read, &in_write, &inherit, 0)) return r;
    CreatePipe(&out_read, &out_write, &inherit, 0);
    CreatePipe(&err_read, &err_write, &inherit, 0);
    for (HANDLE own : {in_write, out_read, err_read}) SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
    std::string command = "callsift";
    for (const auto &a : args) command += " " + quote_arg(a);
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read;
    si.hStdOutput = out_write;
    si.hStdError = err_write;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessA(program_path().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    for (HANDLE theirs : {in_read, out_write, err_write}) CloseHandle(theirs);
    if (!started) {
        for (HANDLE own : {in_write, out_read, err_read}) CloseHandle(own);
        r.err = "harness: CreateProcess failed";
        return r;
    }
    CloseHandle(pi.hThread);
    // The program may stop reading early: a broken pipe just ends the input.
    std::thread feeder([&] {
        size_t written = 0;
        while (written < input.size()) {
            DWORD w = 0;
            const DWORD chunk = static_cast<DWORD>(input.size() - written > 65536 ? 65536 : input.size() - written);
            if (!WriteFile(in_write, input.data() + written, chunk, &w, nullptr)) break;
            written += w;
        }
        CloseHandle(in_write);
    });
    std::thread out_reader(drain, out_read, &r.out);
    std::thread err_reader(drain, err_read, &r.err);
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(limit_ms(timeout_ms))) != WAIT_OBJECT_0) {
        r.timed_out = true;
        TerminateProcess(pi.hProcess, 255);
        WaitForSingleObject(pi.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    if (!r.timed_out) r.exit_code = static_cast<int>(code);
    CloseHandle(pi.hProcess);
    feeder.join();
    out_reader.join();
    err_reader.join();
    CloseHandle(out_read);
    CloseHandle(err_read);
    return r;
}

inline bool file_exists(const std::string &path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// make_dir: a new directory; true when it was made.
inline bool make_dir(const std::string &path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

// hard_link: a second name for an existing file; true when it was made.
inline bool hard_link(const std::string &existing, const std::string &name) {
    return CreateHardLinkA(name.c_str(), existing.c_str(), nullptr) != 0;
}

// sym_link: a symbolic link name -> target (a relative target is seen from
// name's directory); true when it was made. Without the privilege to make
// links this fails, unless the system lets anyone make them (developer mode).
inline bool sym_link(const std::string &target, const std::string &name) {
    constexpr DWORD UNPRIVILEGED = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    const size_t slash = name.find_last_of("\\/");
    const std::string seen = slash == std::string::npos ? target : name.substr(0, slash + 1) + target;
    const DWORD attrs = GetFileAttributesA(seen.c_str());
    const DWORD kind = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    // Wine may report success without making the link: only a link that is there counts.
    return CreateSymbolicLinkA(name.c_str(), target.c_str(), kind | UNPRIVILEGED) != 0 &&
           GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// temp_dir: a fresh directory under the system's temporary directory, removed with all it holds.
class temp_dir {
public:
    temp_dir() {
        static std::atomic<unsigned> made{0};
        char base[MAX_PATH + 1];
        const DWORD n = GetTempPathA(sizeof base, base);
        if (n == 0 || n > MAX_PATH) return;
        for (int attempt = 0; attempt < 100; attempt++) {
            const std::string name = std::string(base) + "callsift-e2e-" + std::to_string(GetCurrentProcessId()) + "-" +
                                     std::to_string(made++) + "-" + std::to_string(GetTickCount64() % 100000);
            if (CreateDirectoryA(name.c_str(), nullptr)) {
                path = full_path(name);
                return;
            }
        }
    }
    ~temp_dir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    std::string file(const std::string &name) const { return path + "\\" + name; }
    std::string path;
};

}  // namespace e2e

#endif

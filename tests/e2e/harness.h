// End-to-end test harness: runs the built program and makes its fixtures in code.
//
//   e2e::run_result r = e2e::run({"in.kiss", "out.kiss"}, "y" "f.txt\n", dir.path);
//       runs CALLSIFT_BINARY with those arguments (argv[0] is "callsift"), the
//       given bytes on standard input (a pipe, closed once they are written),
//       optionally in a working directory; r.out / r.err hold standard output
//       and standard error, r.exit_code the status (-1 when killed), r.signal
//       the signal that ended it (0 if none), r.timed_out when it had to be
//       killed after the timeout (a hang is a failure, never a stuck test).
//       Every time limit (this one, and the pseudo-terminal's below) is what
//       an idle machine needs, stretched by limit_ms for a busy one.
//   e2e::temp_dir dir;             a fresh directory, removed with its contents
//   dir.file("a.kiss")             path of a file in it
//   e2e::write_file(p, bytes)      / e2e::read_file(p) / e2e::file_exists(p)
//   e2e::make_dir(p), e2e::hard_link(existing, p), e2e::sym_link(target, p)
//   e2e::pty_session s;            (POSIX only) the program on a pseudo-terminal (forkpty):
//       s.start(args, cwd); s.send("n"); s.wait_for("[ynq] ", ms);
//       s.initial_attrs() (the termios before the program ran),
//       s.screen() (all bytes shown so far), s.mark() + wait_for(text, ms, mark)
//       to wait for text that appears after a point, s.attrs() (the terminal's
//       termios, read on the master: Linux reports the slave's settings),
//       s.signal(SIGINT), s.finish(ms) -> run_result (out = everything shown);
//       s.start_shell(cwd) runs an interactive bash there instead, for job
//       control (the test types the command line, Ctrl-Z, fg).
//   e2e::same_attrs(a, b)          (POSIX only) termios equality (flags, control chars, speeds)
//   Frames: e2e::ax25_address("N0CALL-7", last), e2e::ax25_ui(to, from, path,
//       info), e2e::ax25_frame(to, from, path, control, rest), e2e::kiss_frame
//       (frame, command) = C0 cmd <escaped> C0, e2e::kiss_stream(frames) = the
//       normalized framing the program writes; e2e::hex(bytes) for messages,
//       e2e::unhex("C0 00 41") for byte strings written as hex.
#ifndef CALLSIFT_E2E_HARNESS_H
#define CALLSIFT_E2E_HARNESS_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

struct run_result {
    std::string out;       // standard output (for a pty session: all that was shown)
    std::string err;       // standard error (empty for a pty session)
    int exit_code = -1;    // exit status, -1 when the program did not exit normally
    int signal = 0;        // signal that ended the program, 0 if none
    bool timed_out = false;  // the program had to be killed
};

}  // namespace e2e

// How a program is started, waited for and killed, and where scratch files
// go, is the system's: harness_posix.h (also pseudo-terminals), harness_windows.h.
#ifdef _WIN32
#include "harness_windows.h"
#else
#include "harness_posix.h"
#endif

namespace e2e {

inline bool write_file(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

inline std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// --- frames -----------------------------------------------------------------

// ax25_address: the 7-byte address field of "CALL" or "CALL-n"; last sets the extension bit.
inline std::string ax25_address(const std::string &station, bool last, unsigned char flags = 0x60) {
    std::string call = station;
    int ssid = 0;
    size_t dash = station.find('-');
    if (dash != std::string::npos) {
        call = station.substr(0, dash);
        ssid = std::atoi(station.c_str() + dash + 1);
    }
    std::string field;
    for (size_t i = 0; i < 6; i++)
        field += static_cast<char>(i < call.size() ? static_cast<unsigned char>(call[i]) << 1 : 0x40);
    field += static_cast<char>(flags | ((ssid & 0x0F) << 1) | (last ? 1 : 0));
    return field;
}

// ax25_frame: destination, source, digipeater path, control byte, then rest (PID, info...).
inline std::string ax25_frame(const std::string &to, const std::string &from,
                              const std::vector<std::string> &path, unsigned char control,
                              const std::string &rest = "") {
    std::string f = ax25_address(to, false) + ax25_address(from, path.empty());
    for (size_t i = 0; i < path.size(); i++) f += ax25_address(path[i], i + 1 == path.size());
    f += static_cast<char>(control);
    return f + rest;
}

// ax25_ui: a UI frame (control 03, PID F0) carrying info.
inline std::string ax25_ui(const std::string &to, const std::string &from,
                           const std::vector<std::string> &path, const std::string &info) {
    return ax25_frame(to, from, path, 0x03, std::string("\xF0", 1) + info);
}

inline std::string kiss_escape(const std::string &frame) {
    std::string e;
    for (unsigned char c : frame) {
        if (c == 0xC0) e += "\xDB\xDC";
        else if (c == 0xDB) e += "\xDB\xDD";
        else e += static_cast<char>(c);
    }
    return e;
}

// kiss_frame: C0, command byte, escaped frame, C0.
inline std::string kiss_frame(const std::string &frame, unsigned char command = 0x00) {
    return std::string("\xC0", 1) + static_cast<char>(command) + kiss_escape(frame) + std::string("\xC0", 1);
}

// kiss_stream: frames one after the other as the program writes them (C0 00 ... C0 each).
inline std::string kiss_stream(const std::vector<std::string> &frames) {
    std::string s;
    for (const auto &f : frames) s += kiss_frame(f);
    return s;
}

inline std::string hex(const std::string &bytes) {
    std::string h;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", c);
        h += b;
    }
    if (!h.empty()) h.pop_back();
    return h;
}

inline std::string unhex(const std::string &text) {
    std::string bytes;
    std::istringstream in(text);
    std::string tok;
    while (in >> tok) bytes += static_cast<char>(std::stoi(tok, nullptr, 16));
    return bytes;
}

}  // namespace e2e

#endif

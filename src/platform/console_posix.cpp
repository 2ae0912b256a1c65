// Console layer over POSIX: termios for single keys and typed lines, read(2)
// on descriptor 0 (or on the controlling terminal, /dev/tty, when standard
// input carries the log) for every byte, and signal handlers that put the
// terminal back before the process dies or stops.
#include "platform/console.h"
#include "platform/console_system.h"
#include "platform/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int BYTE_END = -1;    // end of input
constexpr int BYTE_ERROR = -2;  // read error
constexpr int BYTE_LATE = -3;   // nothing arrived within the wait
constexpr int BYTE_SIGNAL = -4; // a caught signal was noted (signals.h)
constexpr unsigned char ESC = 0x1B;

constexpr int guarded_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int guarded_count = sizeof guarded_signals / sizeof guarded_signals[0];

termios saved_attrs;                   // the terminal as the user had it
termios changed_attrs;                 // what this layer set in its place
volatile sig_atomic_t attrs_changed;   // non-zero while the terminal holds changed_attrs
struct sigaction old_actions[guarded_count];
struct sigaction old_stop_action;
int keys_active;                       // inside console_keys_begin/end
int pushed_back = -1;                  // a byte read after ESC that was no part of a sequence
int exit_hook_set;
int key_fd = 0;                        // where keys and typed lines come from: standard input, or the terminal
char prompt_text[CONSOLE_PROMPT_MAX];  // the prompt shown again after a stop
volatile sig_atomic_t prompt_length;   // its bytes; 0 for none

// A line typed at a terminal is edited here, the terminal set as for keys
// (the kernel's own line editing would drop what was typed at a stop, and
// could not show it again after it): the bytes go to line_typed as they come,
// echoed as the terminal would (a control character as ^X), the user's erase,
// kill and word-erase characters take back what they would, Enter or the
// end-of-file character at the line's start ends it; then the caller takes
// the bytes one by one. After a stop and fg the prompt and the typed part are
// shown again.
constexpr int LINE_ROOM = 4096;         // bytes of a typed line at most (the kernel's own room)
char line_typed[LINE_ROOM];
int line_length;                        // bytes typed and kept
int line_handed;                        // of those, given to the caller
int line_done;                          // the line has ended (Enter, end of input, or full)
int line_failed;                        // a read failed
int line_editing;                       // a line is typed at a terminal now
cc_t line_erase, line_kill, line_werase, line_eof;  // the user's editing characters
char line_echo[2 * LINE_ROOM];          // what the typed part shows, for the redraw after a stop
volatile sig_atomic_t line_echo_length;

// echo: bytes to the terminal the keys come from (standard output when it takes no writes).
void echo(const char *bytes, size_t n) {
    if (n == 0) return;
    if (write(key_fd, bytes, n) < 0 && write(STDOUT_FILENO, bytes, n) < 0) return;
}

// show_prompt_again: after a continue: the prompt on a wiped line, and what was typed of a line (async-signal-safe: write(2) only).
void show_prompt_again() {
    static const char wipe[] = "\r\033[K";
    if (prompt_length <= 0) return;
    if (write(STDOUT_FILENO, wipe, sizeof wipe - 1) < 0) return;
    if (write(STDOUT_FILENO, prompt_text, static_cast<size_t>(prompt_length)) < 0) return;
    if (line_editing) echo(line_echo, static_cast<size_t>(line_echo_length));
}

// restore_and_die: signal handler: gives the terminal back, then lets the signal kill the process with its default action.
void restore_and_die(int sig) {
    if (attrs_changed) tcsetattr(key_fd, TCSANOW, &saved_attrs);
    attrs_changed = 0;
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

// restore_and_stop: SIGTSTP handler: gives the terminal back while stopped, takes it again on SIGCONT.
void restore_and_stop(int) {
    int saved_errno = errno;
    if (attrs_changed) tcsetattr(key_fd, TCSANOW, &saved_attrs);
    struct sigaction dfl, mine;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &mine);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);  // the process stops here until SIGCONT
    sigprocmask(SIG_BLOCK, &set, nullptr);
    sigaction(SIGTSTP, &mine, nullptr);
    if (attrs_changed) {
        tcsetattr(key_fd, TCSANOW, &changed_attrs);
        show_prompt_again();
    }
    errno = saved_errno;
}

// install: handler for sig with the guarded signals blocked inside it; the old action goes to *old.
void install(int sig, void (*handler)(int), struct sigaction *old) {
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    sigaction(sig, nullptr, old);
    if (old->sa_handler == SIG_IGN) return;  // a signal the user's shell ignores for us stays ignored
    if (old->sa_handler != SIG_DFL) return;  // caught (the run's catch): the wait ends and the run ends it
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    for (int s : guarded_signals) sigaddset(&act.sa_mask, s);
    sigaddset(&act.sa_mask, SIGTSTP);
    act.sa_flags = SA_RESTART;
    sigaction(sig, &act, nullptr);
}

// restore_terminal: the user's settings and signal actions back, when this layer changed them.
void restore_terminal() {
    if (!attrs_changed) return;
    tcsetattr(key_fd, TCSANOW, &saved_attrs);
    attrs_changed = 0;
    for (int i = 0; i < guarded_count; i++) sigaction(guarded_signals[i], &old_actions[i], nullptr);
    sigaction(SIGTSTP, &old_stop_action, nullptr);
}

// restore_at_exit: exit hook, for a run that ends while the terminal is changed.
void restore_at_exit() { restore_terminal(); }

// change_terminal: for keys (want_keys 1) non-canonical without echo, one byte
// at a time; for a line (0) canonical with echo. Signals keep their keys
// (ISIG stays), so Ctrl-C still interrupts. Nothing changes when the terminal
// already is so, or when standard input is no terminal.
void change_terminal(int want_keys) {
    if (attrs_changed || !isatty(key_fd)) return;
    termios t;
    if (tcgetattr(key_fd, &t) != 0) return;
    termios want = t;
    if (want_keys) {
        want.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        want.c_cc[VMIN] = 1;
        want.c_cc[VTIME] = 0;
    } else {
        want.c_lflag |= ICANON | ECHO;
    }
    if (std::memcmp(&want, &t, sizeof t) == 0) return;
    if (!exit_hook_set) exit_hook_set = std::atexit(restore_at_exit) == 0;
    saved_attrs = t;
    changed_attrs = want;
    for (int i = 0; i < guarded_count; i++) install(guarded_signals[i], restore_and_die, &old_actions[i]);
    install(SIGTSTP, restore_and_stop, &old_stop_action);
    attrs_changed = 1;
    tcsetattr(key_fd, TCSANOW, &changed_attrs);
}

// read_byte: the next byte of standard input (a pushed-back one first), BYTE_END, BYTE_ERROR, or BYTE_SIGNAL once a caught signal is noted.
int read_byte() {
    if (pushed_back >= 0) {
        int b = pushed_back;
        pushed_back = -1;
        return b;
    }
    for (;;) {
        if (signals_caught() != 0) return BYTE_SIGNAL;
        unsigned char c;
        ssize_t got = read(key_fd, &c, 1);
        if (got == 1) return c;
        if (got == 0) return BYTE_END;
        if (errno == EINTR) continue;  // a caught signal is seen above
        if (errno == EAGAIN || errno == EWOULDBLOCK) {  // a non-blocking descriptor handed down to us
            pollfd p{key_fd, POLLIN, 0};
            poll(&p, 1, -1);
            continue;
        }
        return BYTE_ERROR;
    }
}

// byte_within: the next byte if one arrives within ms, else BYTE_LATE (or BYTE_END / BYTE_ERROR).
int byte_within(int ms) {
    if (pushed_back >= 0) return read_byte();
    pollfd p{key_fd, POLLIN, 0};
    int ready;
    do ready = poll(&p, 1, ms);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) return BYTE_LATE;
    return read_byte();
}

// terminal_key: one key from a terminal; escape sequences fold into one extended key.
//   1B 5B 31 3B 35 41 (Ctrl+Up) -> extended;  1B 4F 50 (F1) -> extended;  1B alone -> ESC
int terminal_key(int *extended) {
    int b = read_byte();
    if (b == BYTE_SIGNAL) return CONSOLE_SIGNAL;
    if (b < 0) return CONSOLE_NO_KEY;
    if (b != ESC) return b;
    int c = byte_within(CONSOLE_ESCAPE_WAIT_MS);
    if (c == '[') {
        // Control sequence: parameter and intermediate bytes 20..3F, then a final byte 40..7E.
        for (;;) {
            int d = byte_within(CONSOLE_ESCAPE_WAIT_MS);
            if (d < 0 || (d >= 0x40 && d <= 0x7E)) break;
            if (d < 0x20 || d > 0x3F) {  // not part of the sequence: it is the next key
                pushed_back = d;
                break;
            }
        }
        *extended = 1;
        return c;
    }
    if (c == 'O') {
        int d = byte_within(CONSOLE_ESCAPE_WAIT_MS);
        if (d >= 0 && (d < 0x20 || d > 0x7E)) pushed_back = d;
        *extended = 1;
        return c;
    }
    if (c >= 0) pushed_back = c;  // ESC then an ordinary key (Alt+key, or typed quickly)
    return ESC;
}

// stream_key: one key from a pipe or file; a 0 byte takes the next byte along.
int stream_key(int *extended) {
    int b = read_byte();
    if (b == BYTE_SIGNAL) return CONSOLE_SIGNAL;
    if (b < 0) return CONSOLE_NO_KEY;
    if (b != 0) return b;
    int c = read_byte();
    if (c == BYTE_SIGNAL) return CONSOLE_SIGNAL;
    *extended = 1;
    return c < 0 ? 0 : c;
}

}  // namespace

void console_binary_streams() {}

int console_keys_from_terminal() {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0;
    if (!isatty(fd)) {
        close(fd);
        return 0;
    }
    key_fd = fd;
    return 1;
}

void console_keys_begin() {
    change_terminal(1);
    keys_active = 1;
    std::fflush(stdout);
}

void console_keys_prompt(const char *prompt) {
    prompt_length = 0;
    if (prompt == nullptr || !isatty(STDOUT_FILENO)) return;
    const size_t n = strnlen(prompt, sizeof prompt_text);
    std::memcpy(prompt_text, prompt, n);
    prompt_length = static_cast<sig_atomic_t>(n);
}

void console_keys_end() {
    keys_active = 0;
    restore_terminal();
}

int console_read_key(int *extended) {
    *extended = 0;
    int own = !keys_active;
    if (own) console_keys_begin();
    int key = isatty(key_fd) ? terminal_key(extended) : stream_key(extended);
    if (own) console_keys_end();
    return key;
}

int console_error_is_terminal() { return isatty(STDERR_FILENO) ? 1 : 0; }

namespace {

// shown_width: the columns byte c takes when echoed: 2 for a control character (^X), 0 for a UTF-8 continuation byte, else 1.
int shown_width(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return 2;
    return (c & 0xC0) == 0x80 ? 0 : 1;
}

// shown_form: c as echoed, into out (2 bytes of room); its length.
int shown_form(unsigned char c, char *out) {
    if (c < 0x20 || c == 0x7F) {
        out[0] = '^';
        out[1] = static_cast<char>(c ^ 0x40);
        return 2;
    }
    out[0] = static_cast<char>(c);
    return 1;
}

// note_echo: line_echo made again from line_typed (the redraw after a stop reads it).
void note_echo() {
    line_echo_length = 0;
    int n = 0;
    for (int i = 0; i < line_length; ++i) n += shown_form(static_cast<unsigned char>(line_typed[i]), line_echo + n);
    line_echo_length = n;
}

// take_back: removes the last character typed (a UTF-8 character whole) from the line and from the screen.
void take_back() {
    int columns = 0;
    while (line_length > 0) {
        const unsigned char c = static_cast<unsigned char>(line_typed[--line_length]);
        columns += shown_width(c);
        if ((c & 0xC0) != 0x80) break;  // the character's first byte
    }
    for (int i = 0; i < columns; ++i) echo("\b \b", 3);
}

// edit_line: reads and edits the typed line until it ends.
void edit_line() {
    while (!line_done) {
        const int b = read_byte();
        if (b < 0) {
            line_failed = b == BYTE_ERROR;
            line_done = 1;
        } else if (b == '\n' || b == '\r') {
            line_typed[line_length++] = '\n';
            echo("\n", 1);  // the terminal makes it CR LF, as it does for its own echo
            line_done = 1;
        } else if (b == line_eof && line_eof != 0) {
            if (line_length == 0) line_done = 1;  // as the kernel does: at the start it ends the input
        } else if ((b == line_erase && line_erase != 0) || b == 0x08 || b == 0x7F) {
            take_back();
        } else if (b == line_kill && line_kill != 0) {
            while (line_length > 0) take_back();
        } else if (b == line_werase && line_werase != 0) {
            while (line_length > 0 && (line_typed[line_length - 1] == ' ' || line_typed[line_length - 1] == '\t')) take_back();
            while (line_length > 0 && line_typed[line_length - 1] != ' ' && line_typed[line_length - 1] != '\t') take_back();
        } else {
            line_typed[line_length++] = static_cast<char>(b);
            char form[2];
            echo(form, static_cast<size_t>(shown_form(static_cast<unsigned char>(b), form)));
            if (line_length == LINE_ROOM - 1) line_done = 1;  // full: handed out without its newline
        }
        note_echo();
    }
}

}  // namespace

void console_system_line_begin() {
    line_editing = 0;
    termios t;
    if (!isatty(key_fd) || tcgetattr(key_fd, &t) != 0) {
        change_terminal(0);
        return;
    }
    line_erase = t.c_cc[VERASE];
    line_kill = t.c_cc[VKILL];
    line_werase = t.c_cc[VWERASE];
    line_eof = t.c_cc[VEOF];
    line_length = line_handed = line_done = line_failed = 0;
    line_echo_length = 0;
    change_terminal(1);
    line_editing = 1;
}

int console_system_line_byte() {
    if (!line_editing) {
        const int b = read_byte();
        if (b == BYTE_ERROR) return CONSOLE_LINE_ERROR;
        return b < 0 ? CONSOLE_LINE_END : b;
    }
    edit_line();
    if (line_handed < line_length) return static_cast<unsigned char>(line_typed[line_handed++]);
    return line_failed ? CONSOLE_LINE_ERROR : CONSOLE_LINE_END;
}

void console_system_line_drop_rest() {
    if (isatty(key_fd)) tcflush(key_fd, TCIFLUSH);
}

void console_system_line_end() {
    line_editing = 0;
    line_echo_length = 0;
    restore_terminal();
}

// Console layer over the Windows console: the input mode changed for single
// keys (no line editing, no echo) and key events read as records, ReadFile
// on the standard input handle for every byte of a pipe or file, and a
// console control handler that puts the mode back when a Ctrl-C or
// Ctrl-Break comes. While the run's catch lasts (signals.h) the key wait
// then ends with CONSOLE_SIGNAL, as it does for keys from a pipe.
//
// A key event is turned into what _getch would give for it: a character is
// one code; a cursor, function or Alt key is a prefix (E0 for the keys of
// the enhanced keyboard, else 00) and then its scan code, and the two make one
// extended key:
//   'k' down                       -> 6B
//   F1 down (scan 3B)              -> 00 3B, one extended key
//   Up down, ENHANCED_KEY (scan 48) -> E0 48, one extended key
//   Shift, Ctrl, Alt alone, key releases, mouse and window events -> nothing
// Ctrl-C and Ctrl-Break never reach the input: with processed input left on,
// the console raises them as control events.
#include "platform/console.h"
#include "platform/console_system.h"
#include "platform/signals.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int BYTE_END = -1;    // end of input
constexpr int BYTE_ERROR = -2;  // read error
constexpr int CR = '\r';
constexpr int LF = '\n';
constexpr int PREFIX_PLAIN = 0x00;     // _getch's lead code of a function key
constexpr int PREFIX_ENHANCED = 0xE0;  // _getch's lead code of a key of the enhanced keyboard

constexpr DWORD KEY_MODE_OFF = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT;
constexpr DWORD LINE_MODE_ON = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;

HANDLE changed_handle;                // the console input whose mode was changed
DWORD saved_mode;                     // its mode as the user had it
volatile LONG mode_changed;           // non-zero while it holds this layer's mode
int keys_active;                      // inside console_keys_begin/end
int handler_set;
int exit_hook_set;
int repeat_code = -1;                 // a key held down: its code comes repeat_left more times
int repeat_extended;
int repeat_left;
int pushed_back = -1;                 // a byte read after a CR that was no LF

HANDLE key_handle;                    // the console opened for keys when standard input carries the log; null until then

// input: where keys and typed lines come from: the standard input handle, or the console opened for them.
HANDLE input() { return key_handle != nullptr ? key_handle : GetStdHandle(STD_INPUT_HANDLE); }

// console_input: 1 when standard input is a console, with its mode in *mode.
int console_input(DWORD *mode) {
    DWORD m = 0;
    const HANDLE h = input();
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &m)) return 0;
    if (mode) *mode = m;
    return 1;
}

// restore_console: the user's mode back, when this layer changed it.
void restore_console() {
    if (InterlockedExchange(&mode_changed, 0)) SetConsoleMode(changed_handle, saved_mode);
}

// restore_on_break: console control handler: gives the mode back, and the
// event goes on to the next handler: the run's catch notes it (and the key
// wait ends), or without one the system ends the process.
BOOL WINAPI restore_on_break(DWORD) {
    restore_console();
    return FALSE;
}

// restore_at_exit: exit hook, for a run that ends while the mode is changed.
void restore_at_exit() { restore_console(); }

// change_console: for keys (want_keys 1) no line input, no echo, no mouse or
// window events; for a line (0) line input with echo. Processed input stays
// on, so Ctrl-C still interrupts. Nothing changes when the console already is
// so, or when standard input is no console.
void change_console(int want_keys) {
    DWORD mode = 0;
    if (mode_changed || !console_input(&mode)) return;
    const DWORD want = want_keys ? (mode & ~KEY_MODE_OFF) | ENABLE_PROCESSED_INPUT : mode | LINE_MODE_ON;
    if (want == mode) return;
    if (!exit_hook_set) exit_hook_set = std::atexit(restore_at_exit) == 0;
    // The handler goes on top each time: the last one added is asked first, and
    // one the scan added since (which only notes a Ctrl-C) must not come before it.
    if (handler_set) SetConsoleCtrlHandler(restore_on_break, FALSE);
    handler_set = SetConsoleCtrlHandler(restore_on_break, TRUE) != 0;
    changed_handle = input();
    saved_mode = mode;
    if (SetConsoleMode(changed_handle, want)) InterlockedExchange(&mode_changed, 1);
}

// modifier_only: a key that makes no key of its own when pressed (Shift, Ctrl, Alt, the lock and Windows keys).
bool modifier_only(WORD vk) {
    switch (vk) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL:
    case VK_LSHIFT: case VK_RSHIFT: case VK_LCONTROL: case VK_RCONTROL: case VK_LMENU: case VK_RMENU:
    case VK_LWIN: case VK_RWIN:
        return true;
    default:
        return false;
    }
}

// record_codes: the _getch codes of one input record into codes (0, 1 or 2 of them); the count.
int record_codes(const INPUT_RECORD &rec, int codes[2]) {
    if (rec.EventType != KEY_EVENT) return 0;
    const KEY_EVENT_RECORD &k = rec.Event.KeyEvent;
    if (!k.bKeyDown || modifier_only(k.wVirtualKeyCode)) return 0;
    const DWORD state = k.dwControlKeyState;
    const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
    const bool ctrl = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
    const unsigned char ch = static_cast<unsigned char>(k.uChar.AsciiChar);
    // AltGr comes as Ctrl+Alt with the character it makes: that is a character.
    if (ch != 0 && (!alt || ctrl)) {
        codes[0] = ch;
        return 1;
    }
    codes[0] = (state & ENHANCED_KEY) ? PREFIX_ENHANCED : PREFIX_PLAIN;
    codes[1] = k.wVirtualScanCode & 0xFF;
    return 2;
}

// noted_in_catch: the signal noted while a catch is in force, else 0 (what an earlier catch noted ends no key wait).
int noted_in_catch() { return signals_noted_event() != nullptr ? signals_caught() : 0; }

// key_or_signal: waits until the console has input (1) or a caught signal is noted (0); -1 when the wait fails.
int key_or_signal(HANDLE h) {
    if (noted_in_catch() != 0) return 0;
    const HANDLE noted = static_cast<HANDLE>(signals_noted_event());
    const HANDLE both[2] = {h, noted};
    const DWORD r = WaitForMultipleObjects(noted != nullptr ? 2 : 1, both, FALSE, INFINITE);
    if (noted_in_catch() != 0) return 0;
    return r == WAIT_OBJECT_0 ? 1 : r == WAIT_OBJECT_0 + 1 ? 0 : -1;
}

// console_key: one key from the console, as _getch gives it: a prefix and its code fold into one extended key;
// CONSOLE_SIGNAL once a caught signal is noted.
int console_key(int *extended) {
    if (repeat_left > 0) {
        --repeat_left;
        *extended = repeat_extended;
        return repeat_code;
    }
    const HANDLE h = input();
    for (;;) {
        INPUT_RECORD rec;
        DWORD got = 0;
        const int ready = key_or_signal(h);
        if (ready == 0) return CONSOLE_SIGNAL;
        if (ready < 0) return CONSOLE_NO_KEY;
        if (!ReadConsoleInputA(h, &rec, 1, &got)) return CONSOLE_NO_KEY;
        if (got == 0) continue;
        int codes[2];
        const int n = record_codes(rec, codes);
        if (n == 0) continue;
        *extended = n == 2;
        const int key = codes[n - 1];
        const WORD repeats = rec.Event.KeyEvent.wRepeatCount;
        if (repeats > 1) {
            repeat_code = key;
            repeat_extended = *extended;
            repeat_left = repeats - 1;
        }
        return key;
    }
}

// read_byte: the next byte of standard input (a pushed-back one first), BYTE_END or BYTE_ERROR.
int read_byte() {
    if (pushed_back >= 0) {
        const int b = pushed_back;
        pushed_back = -1;
        return b;
    }
    const HANDLE h = input();
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return BYTE_END;
    unsigned char c;
    DWORD got = 0;
    if (!ReadFile(h, &c, 1, &got, nullptr)) {
        const DWORD e = GetLastError();
        return e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF ? BYTE_END : BYTE_ERROR;
    }
    return got == 1 ? c : BYTE_END;
}

// line_byte: the next byte of a typed or piped line; CR LF comes out as LF, as in a text-mode stream.
int line_byte() {
    const int b = read_byte();
    if (b != CR) return b;
    const int next = read_byte();
    if (next == LF) return LF;
    if (next >= 0) pushed_back = next;
    return CR;
}

// stream_key: one key from a pipe or file; a 0 byte takes the next byte along.
// A caught signal (signals.h) cancels the blocked read: the wait ends with CONSOLE_SIGNAL.
int stream_key(int *extended) {
    if (noted_in_catch() != 0) return CONSOLE_SIGNAL;
    const int b = read_byte();
    if (noted_in_catch() != 0) return CONSOLE_SIGNAL;
    if (b < 0) return CONSOLE_NO_KEY;
    if (b != 0) return b;
    const int c = read_byte();
    if (noted_in_catch() != 0) return CONSOLE_SIGNAL;
    *extended = 1;
    return c < 0 ? 0 : c;
}

}  // namespace

int console_keys_from_terminal() {
    const HANDLE h = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    DWORD mode = 0;
    if (!GetConsoleMode(h, &mode)) {
        CloseHandle(h);
        return 0;
    }
    key_handle = h;
    return 1;
}

void console_binary_streams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

void console_keys_begin() {
    change_console(1);
    keys_active = 1;
    std::fflush(stdout);
}

void console_keys_prompt(const char *) {
    // Nothing to keep: a Windows console stops no program, so no prompt is ever shown again.
}

void console_keys_end() {
    keys_active = 0;
    restore_console();
}

int console_read_key(int *extended) {
    *extended = 0;
    const int own = !keys_active;
    if (own) console_keys_begin();
    const int key = console_input(nullptr) ? console_key(extended) : stream_key(extended);
    if (own) console_keys_end();
    return key;
}

int console_error_is_terminal() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) ? 1 : 0;
}

void console_system_line_begin() { change_console(0); }

int console_system_line_byte() {
    const int b = line_byte();
    if (b == BYTE_ERROR) return CONSOLE_LINE_ERROR;
    return b < 0 ? CONSOLE_LINE_END : b;
}

// The typed line is whole in the console once Enter was pressed: what did not fit is read and dropped.
void console_system_line_drop_rest() {
    if (!console_input(nullptr)) return;
    int b;
    do b = line_byte();
    while (b >= 0 && b != LF);
}

void console_system_line_end() { restore_console(); }

// Ending events on Windows: a console control handler notes Ctrl-C (as
// SIGINT) and Ctrl-Break (as SIGBREAK) while the scan runs and cancels the
// main thread's blocked read, so that the scan sees the event at once also
// when its input is a pipe that gives nothing, and sets an event that a wait
// for a key on the console watches beside the console input. Closing the console, logging
// off and shutting down are left to the system's own handling. The process
// is then ended as an unhandled Ctrl-C ends it: by ExitProcess with
// STATUS_CONTROL_C_EXIT.
#include "platform/signals.h"

#include <windows.h>

#include <csignal>
#include <cstdlib>

namespace {

volatile LONG noted = 0;
HANDLE scan_thread = nullptr;  // the thread whose blocked read a Ctrl-C cancels
HANDLE noted_event = nullptr;  // set while a signal is noted
bool installed = false;
int depth = 0;  // catches begun and not yet ended
constexpr DWORD CLOSE_WAIT_MS = 4000;  // within the time the system gives a handler of a closing console

BOOL WINAPI note(DWORD event) {
    const bool closing = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !closing) return FALSE;
    const LONG sig = event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM;
    InterlockedCompareExchange(&noted, sig, 0);
    if (noted_event != nullptr) SetEvent(noted_event);
    if (scan_thread != nullptr) CancelSynchronousIo(scan_thread);
    if (closing) Sleep(CLOSE_WAIT_MS);  // the main thread ends the process meanwhile
    return TRUE;
}

}  // namespace

void signals_catch_begin() {
    if (depth++ > 0) return;
    InterlockedExchange(&noted, 0);
    if (noted_event == nullptr) noted_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (noted_event != nullptr) ResetEvent(noted_event);
    if (scan_thread == nullptr)
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &scan_thread, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    // A process started with Ctrl-C ignored (start /b, a parent's choice) keeps it so: the system then sends none.
    installed = SetConsoleCtrlHandler(note, TRUE) != 0;
}

int signals_caught() { return static_cast<int>(noted); }

void *signals_noted_event() { return depth > 0 ? noted_event : nullptr; }

void signals_catch_end() {
    if (depth == 0 || --depth > 0) return;
    if (installed) SetConsoleCtrlHandler(note, FALSE);
    installed = false;
}

void signals_die(int sig) {
    depth = depth > 0 ? 1 : 0;
    signals_catch_end();
    if (sig == SIGINT || sig == SIGBREAK) ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    std::_Exit(3);  // what the C library's default action for the other signals does
}

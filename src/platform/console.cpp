// Console layer, the parts every system shares: the bell and the loop that
// reads one typed line (console.h), over the system's calls of
// console_system.h.
#include <cstdio>

#include "platform/console.h"
#include "platform/console_system.h"
#include "platform/progress.h"

void console_bell() {
    progress_clear();
    std::fputc(7, stdout);
    std::fflush(stdout);
}

int console_read_line(char *buf, int size) { return console_read_line_prompted(nullptr, buf, size); }

int console_read_line_prompted(const char *prompt, char *buf, int size) {
    if (size <= 0) return 0;
    console_system_line_begin();
    if (prompt != nullptr) {
        // Once the terminal is set for the line: a key typed when the prompt shows is the line's.
        std::fputs(prompt, stdout);
        std::fflush(stdout);
        console_keys_prompt(prompt);
    }
    int count = 0;
    int failed = 0;
    while (count < size - 1) {
        const int b = console_system_line_byte();
        if (b == CONSOLE_LINE_ERROR) failed = 1;
        if (b < 0) break;
        buf[count++] = static_cast<char>(b);
        if (b == '\n') break;
    }
    buf[count] = '\0';
    if (count > 0 && count == size - 1 && buf[count - 1] != '\n') console_system_line_drop_rest();
    console_system_line_end();
    if (prompt != nullptr) console_keys_prompt(nullptr);
    return failed ? 0 : count;
}

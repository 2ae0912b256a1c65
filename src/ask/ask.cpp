// Asking the user: the key loop of get_answer over the console layer, and the
// keep-or-discard question.
#include "ask/ask.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/progress.h"

namespace {

constexpr int SHOWN_TEXT_SIZE = 2 * 9 + 1;  // a callsign text of 9 characters, each perhaps as two

// show_text: copies text into out (SHOWN_TEXT_SIZE bytes) with control characters in caret notation: 01 -> ^A, 1B -> ^[, 7F -> ^?.
void show_text(const char *text, char *out) {
    char *end = out + SHOWN_TEXT_SIZE - 1;
    for (; *text != '\0' && out + 2 <= end; ++text) {
        unsigned char c = static_cast<unsigned char>(*text);
        if (c < 0x20 || c == 0x7F) {
            *out++ = '^';
            *out++ = static_cast<char>(c ^ 0x40);
        } else {
            *out++ = static_cast<char>(c);
        }
    }
    *out = '\0';
}

}  // namespace

int get_answer(const char *allowed) {
    console_keys_begin();
    for (;;) {
        int extended = 0;
        int key = console_read_key(&extended);
        if (key == CONSOLE_NO_KEY) {
            console_keys_end();
            std::fputs("Aborted.\n", stdout);
            std::exit(1);
        }
        if (extended) {  // a function or cursor key: its codes are never an answer
            console_bell();
            continue;
        }
        if (key >= 'A' && key <= 'Z') key += 'a' - 'A';
        if (key != 0 && std::strchr(allowed, key)) {
            console_keys_end();
            return key;
        }
        console_bell();
    }
}

int ask_pair(const char *from_text, const char *to_text) {
    progress_clear();  // the question takes the terminal
    char shown_from[SHOWN_TEXT_SIZE];
    char shown_to[SHOWN_TEXT_SIZE];
    show_text(from_text, shown_from);
    show_text(to_text, shown_to);
    std::printf("Keep or discard packets from %-9s to %-9s? [kdq] ", shown_from, shown_to);
    const int answer = get_answer("kdq");
    std::fputs(answer == 'q' ? "Quit\n" : answer == 'd' ? "Discard\n" : "Keep\n", stdout);
    return answer;
}

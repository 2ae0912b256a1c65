// Asking the user: the key loop of get_answer over the console layer, and the
// keep-or-discard question.
#include "ask/ask.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/progress.h"
#include "platform/signals.h"

namespace {

constexpr int SHOWN_TEXT_SIZE = 2 * 9 + 1;  // a callsign text of 9 characters, each perhaps as two

// One key of the pair question.
struct answer_row {
    char key;           // the key (lower case); 0 in the end row
    const char *echo;   // the word shown for it
    short action;       // ACTION_KEEP or ACTION_DISCARD; -1 for q
    int scope;          // an answer_scope
};

// The keys beyond k, d and q stay away from them on the keyboard (p and b
// from the letters around k, d and q; + and - off the letters), so a slip of
// the finger never widens an answer.
constexpr answer_row answer_table[] = {
    {'k', "Keep", ACTION_KEEP, ANSWER_PAIR},
    {'d', "Discard", ACTION_DISCARD, ANSWER_PAIR},
    {'p', "Keep source", ACTION_KEEP, ANSWER_SOURCE},
    {'b', "Discard source", ACTION_DISCARD, ANSWER_SOURCE},
    {'+', "Keep the rest", ACTION_KEEP, ANSWER_REST},
    {'-', "Discard the rest", ACTION_DISCARD, ANSWER_REST},
    {'q', "Quit", -1, ANSWER_PAIR},
    {0, nullptr, -1, ANSWER_PAIR},
};

constexpr char PAIR_KEYS[] = "kdpb+-q?";
constexpr char KEYS_LINE[] =
    "k/d keep/discard this pair, p/b all from this source, +/- all the rest, q quit\n";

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

int read_answer(const char *allowed) {
    console_keys_begin();
    for (;;) {
        int extended = 0;
        int key = console_read_key(&extended);
        if (key == CONSOLE_NO_KEY || key == CONSOLE_SIGNAL) {
            console_keys_end();
            return key == CONSOLE_NO_KEY ? ASK_NO_KEY : ASK_SIGNAL;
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

namespace {

// end_without_answer: the run's end when no answer came: by the caught signal, or "Aborted." and status 1.
[[noreturn]] void end_without_answer(int why) {
    if (why == ASK_SIGNAL) signals_die(signals_caught());
    std::fputs("Aborted.\n", stdout);
    std::exit(1);
}

// prompted_answer: writes prompt and returns read_answer(allowed); after a stop (Ctrl-Z) and fg the prompt is shown again.
int prompted_answer(const char *prompt, const char *allowed) {
    std::fputs(prompt, stdout);
    console_keys_prompt(prompt);
    const int key = read_answer(allowed);
    console_keys_prompt(nullptr);
    return key;
}

}  // namespace

int get_answer(const char *allowed) {
    const int key = read_answer(allowed);
    if (key < 0) end_without_answer(key);
    return key;
}

int ask_key(const char *prompt, const char *allowed) {
    const int key = prompted_answer(prompt, allowed);
    if (key < 0) end_without_answer(key);
    return key;
}

pair_answer ask_pair(const char *from_text, const char *to_text) {
    progress_pause();  // the question takes the terminal; its wait is no scanning time
    char shown_from[SHOWN_TEXT_SIZE];
    char shown_to[SHOWN_TEXT_SIZE];
    show_text(from_text, shown_from);
    show_text(to_text, shown_to);
    char question[80];
    std::snprintf(question, sizeof question, "Keep or discard packets from %-9s to %-9s? [kdq] ", shown_from, shown_to);
    int key;
    while ((key = prompted_answer(question, PAIR_KEYS)) == '?') {
        std::fputs("?\n", stdout);
        std::fputs(KEYS_LINE, stdout);
    }
    progress_resume();
    if (key < 0) return pair_answer{0, key, -1, ANSWER_PAIR};
    const answer_row *row = answer_table;
    while (row->key != key) ++row;
    std::printf("%s\n", row->echo);
    return pair_answer{row->action < 0 ? 1 : 0, 0, row->action, row->scope};
}

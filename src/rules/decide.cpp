// Packet decision: the verdict for each frame from info_only, the rule list and
// else_action, and the question to the user for the action ask, whose answer
// is learned as a rule for exactly that pair, tried before every other rule.
//
// A learned rule is compiled from the callsign texts with every pattern special
// character escaped, so it matches its own pair and nothing else:
//   from "N0.ALL-1"  ->  spec "N0\.ALL-1"     (does not match "N0CALL-1")
// In the question, control characters of a text are shown in caret notation:
//   "AB" 1B "C"  ->  shown "AB^[C", padded to 9 shown characters
#include <cstdlib>
#include <cstring>

#include "ax25/ax25.h"
#include "driver/driver.h"
#include "kiss/kiss.h"
#include "rules/rules.h"

namespace {

// Characters with a meaning in pattern syntax outside a bracket expression.
constexpr char pattern_specials[] = "^$.[()|?+*\\";

// Room for a callsign text with a backslash or a caret before each character.
constexpr int DOUBLED_TEXT_SIZE = 2 * (CALLSIGN_TEXT_SIZE - 1) + 1;

// The specs of the last learned rule; current_spec points here, so the
// pattern error hook never reads storage that is gone.
char learned_from_spec[DOUBLED_TEXT_SIZE];
char learned_to_spec[DOUBLED_TEXT_SIZE];

// escape_specials: copies text into out (DOUBLED_TEXT_SIZE bytes) with a backslash before each pattern special character.
void escape_specials(const char *text, char *out) {
    char *end = out + DOUBLED_TEXT_SIZE - 1;
    for (; *text != '\0' && out + 2 <= end; ++text) {
        if (std::strchr(pattern_specials, *text) != nullptr) *out++ = '\\';
        *out++ = *text;
    }
    *out = '\0';
}

// show_text: copies text into out (DOUBLED_TEXT_SIZE bytes) with control characters in caret notation: 01 -> ^A, 1B -> ^[, 7F -> ^?.
void show_text(const char *text, char *out) {
    char *end = out + DOUBLED_TEXT_SIZE - 1;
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

// compile_learned: compiles spec for a learned rule; ends the process with status 1 when it does not compile.
compiled_pattern *compile_learned(const char *spec, const char *text) {
    current_spec = spec;
    compiled_pattern *pattern = pattern_compile(spec);
    if (pattern == nullptr) {
        std::fprintf(stderr, "Internal error: callsign %s didn't compile.\n", text);
        std::exit(1);
    }
    return pattern;
}

// first_matching_action: the action of the first rule whose patterns match both texts whole, else else_action.
short first_matching_action(const char *from_text, const char *to_text) {
    for (const filter_rule *rule = rules.head; rule != nullptr; rule = rule->next)
        if (whole_match(from_text, rule->from_pattern) && whole_match(to_text, rule->to_pattern))
            return rule->action;
    return else_action;
}

}  // namespace

void process_frame(const unsigned char *frame, int length, std::FILE *out) {
    char to_text[CALLSIGN_TEXT_SIZE];
    char from_text[CALLSIGN_TEXT_SIZE];
    int kind = UNK;
    decode_frame_header(frame, length, to_text, from_text, &kind);
    if (filter_packet(from_text, to_text, kind)) write_kiss_frame(frame, length, out);
}

int filter_packet(const char *from_text, const char *to_text, int kind) {
    // Only I, UI and FRMR frames carry an information field.
    if (info_only != 0 && kind != I && kind != UI && kind != FRMR) return 0;
    return act_on(first_matching_action(from_text, to_text), from_text, to_text);
}

int whole_match(const char *text, compiled_pattern *pattern) {
    if (!pattern_exec(pattern, text)) return 0;
    // The one match found must cover the text: AB|ABC finds AB in ABC, which is not whole.
    return pattern->group_end[0] - pattern->group_start[0] == static_cast<long>(std::strlen(text));
}

int act_on(short action, const char *from_text, const char *to_text) {
    if (action == ACTION_KEEP) return 1;
    if (action == ACTION_DISCARD) return 0;
    if (action != ACTION_ASK) {
        std::fprintf(stderr, "Internal error: bogus action in act_on.\n");
        std::exit(1);
    }
    char shown_from[DOUBLED_TEXT_SIZE];
    char shown_to[DOUBLED_TEXT_SIZE];
    show_text(from_text, shown_from);
    show_text(to_text, shown_to);
    std::printf("Keep or discard packets from %-9s to %-9s? [kdq] ", shown_from, shown_to);
    int answer = get_answer("kdq");
    if (answer == 'q') {
        std::printf("Quit\n");
        std::exit(0);  // stdio flushes the output: the frames written so far stay
    }
    short learned = ACTION_KEEP;
    if (answer == 'd') {
        std::printf("Discard\n");
        learned = ACTION_DISCARD;
    } else {
        std::printf("Keep\n");
    }
    escape_specials(from_text, learned_from_spec);
    compiled_pattern *from_pattern = compile_learned(learned_from_spec, from_text);
    escape_specials(to_text, learned_to_spec);
    compiled_pattern *to_pattern = compile_learned(learned_to_spec, to_text);
    add_rule(learned, from_pattern, to_pattern, 1);
    return learned == ACTION_KEEP ? 1 : 0;
}

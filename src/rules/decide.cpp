// Packet decision: the verdict for each frame from info_only, the rule list and
// else_action, and the question to the user for the action ask, whose answer
// is learned as a rule for exactly that pair, tried before every other rule.
// The first matching rule comes through the verdict cache (verdict_cache.h):
// a frame whose address bytes were seen before is decided without decoding,
// unless its action is ask, whose question shows the texts.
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
#include "platform/progress.h"
#include "rules/rules.h"
#include "rules/verdict_cache.h"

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

// carries_info: 1 for the kinds that carry an information field: I, UI and FRMR.
int carries_info(int kind) { return kind == I || kind == UI || kind == FRMR; }

// kind_of: the frame's kind, its header bytes at and past length read as 0 (as the texts are decoded).
int kind_of(const unsigned char *frame, int length) {
    if (length >= AX25_HEADER_BYTES) return frame_kind_of(frame);
    unsigned char header[AX25_HEADER_BYTES] = {};
    if (length > 0) std::memcpy(header, frame, static_cast<std::size_t>(length));
    return frame_kind_of(header);
}

// The key passed to decide_by_texts for a frame that has none.
const address_key no_key = {0, 0};

// decide_by_texts: process_frame for a frame that needs its texts: to find its
// rule (key non-null; no_key when the frame's address bytes make no key), or
// to ask about it (key null, rule the rule found). The frame kind was tested.
__attribute__((noinline)) void decide_by_texts(const unsigned char *frame, int length, std::FILE *out, const address_key *key,
                                               const filter_rule *rule) {
    char to_text[CALLSIGN_TEXT_SIZE];
    char from_text[CALLSIGN_TEXT_SIZE];
    int kind = UNK;
    decode_frame_header(frame, length, to_text, from_text, &kind);
    if (key != nullptr) {
        rule = first_matching_rule(from_text, to_text);
        if (key != &no_key) address_remember(*key, rule);
    }
    if (act_on(rule != nullptr ? rule->action : else_action, from_text, to_text)) write_kiss_frame(frame, length, out);
}

}  // namespace

void process_frame(const unsigned char *frame, int length, std::FILE *out) {
    if (info_only != 0 && !carries_info(kind_of(frame, length))) return;
    // The rule for these address bytes, when the table has it, spares decoding
    // the texts; they are needed only to ask.
    address_key key;
    bool keyed = false;
    const filter_rule *rule = nullptr;
    if (rules.head != nullptr) {
        // The tables' memory for the next frame is fetched while this one is
        // looked up and written (asked for first, so that the two fetches overlap).
        address_key next;
        if (const unsigned char *ahead = kiss_reader_peek(VERDICT_ADDRESS_BYTES))
            if (address_key_of(ahead, VERDICT_ADDRESS_BYTES, &next)) address_prefetch(next);
    }
    const bool known = rules.head == nullptr || ((keyed = address_key_of(frame, length, &key)) && address_lookup(key, &rule));
    const short action = rule != nullptr ? rule->action : else_action;
    if (known && action == ACTION_KEEP) {
        write_kiss_frame(frame, length, out);
        return;
    }
    if (known && action == ACTION_DISCARD) return;
    decide_by_texts(frame, length, out, known ? nullptr : keyed ? &key : &no_key, rule);
}

int filter_packet(const char *from_text, const char *to_text, int kind) {
    if (info_only != 0 && !carries_info(kind)) return 0;
    const filter_rule *rule = first_matching_rule(from_text, to_text);
    return act_on(rule != nullptr ? rule->action : else_action, from_text, to_text);
}

int whole_match(const char *text, compiled_pattern *pattern) {
    // The one match found must cover the text: AB|ABC finds AB in ABC, which
    // is not whole. The match found is the leftmost, so only one that starts
    // at the text's first character can cover it: when there is none there,
    // the search needs to go no further.
    if (!pattern_exec_start(pattern, text)) return 0;
    return pattern->group_end[0] - pattern->group_start[0] == static_cast<long>(std::strlen(text));
}

int act_on(short action, const char *from_text, const char *to_text) {
    if (action == ACTION_KEEP) return 1;
    if (action == ACTION_DISCARD) return 0;
    progress_clear();  // the question, or the error line, takes the terminal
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

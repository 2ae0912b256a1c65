// The answers learned, written as filter file lines, the latest first, so
// that a filter file made of them in front of the rules reads back to the
// rules the run had learned:
//   pair answer k at N0.ALL-1 to APRS   ->  keep N0\.ALL-1 APRS
//   source answer (discard) at W1AW     ->  discard W1AW .*
//   a text that is empty                ->  ^$
// The filter file reader upper-cases its specs and cuts its words at spaces
// and tabs, so a text with a lower-case letter, a space or a control
// character would not read back as itself: such an answer is written as a
// comment line, the texts in caret notation. The rest answer has no filter
// line of its own (a rule would decide frames that the file's rules decide,
// and an else line is overruled by the file's own): a comment line stands
// where it was given, and the pairs it decided are written above it, one by
// one, when they were noted (note_rest_pairs).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/caret.h"
#include "rules/learned.h"
#include "rules/rules.h"

namespace {

constexpr int SPEC_SIZE = ESCAPED_TEXT_SIZE + 2;  // an escaped text, or "^$"

// reads_back: true when the filter file reader takes text as it stands: printable, no a-z, no space.
bool reads_back(const char *text) {
    for (; *text != '\0'; ++text) {
        const unsigned char c = static_cast<unsigned char>(*text);
        if (c <= 0x20 || c >= 0x7F || (c >= 'a' && c <= 'z')) return false;
    }
    return true;
}

// spec_of: the spec that matches exactly text, into out (SPEC_SIZE bytes): the text escaped, "^$" for the empty text.
void spec_of(const char *text, char *out) {
    if (*text == '\0')
        std::strcpy(out, "^$");
    else
        escape_specials(text, out);
}

// shown: text in caret notation in out (caret_size(15) bytes).
const char *shown(const char *text, char *out) {
    caret_text(text, static_cast<int>(strnlen(text, 15)), out, caret_size(15));
    return out;
}

// write_item: the line of one answer.
void write_item(std::FILE *stream, const learned_item &item) {
    const char *word = item.action == ACTION_KEEP ? "keep" : "discard";
    char a[caret_size(15)], b[caret_size(15)];
    if (item.kind == LEARNED_REST) {
        std::fprintf(stream, "; %s at %s to %s: the rest of the log %s; the pairs it decided are above\n",
                     item.action == ACTION_KEEP ? "+" : "-", shown(item.from_text, a), shown(item.to_text, b),
                     item.action == ACTION_KEEP ? "kept" : "discarded");
        return;
    }
    const bool source = item.kind == LEARNED_SOURCE;
    if (!reads_back(item.from_text) || (!source && !reads_back(item.to_text))) {
        std::fprintf(stream, "; not written, its texts would not read back the same: %s %s %s\n", word,
                     shown(item.from_text, a), source ? ".*" : shown(item.to_text, b));
        return;
    }
    char from_spec[SPEC_SIZE], to_spec[SPEC_SIZE];
    spec_of(item.from_text, from_spec);
    if (source)
        std::strcpy(to_spec, ".*");
    else
        spec_of(item.to_text, to_spec);
    std::fprintf(stream, "%s %s %s\n", word, from_spec, to_spec);
}

}  // namespace

int write_answers(const rule_set *set, std::FILE *stream) {
    std::fputs("; Answers given to callsift, the latest first: put them in front of the\n"
               "; filter file for the next run.\n",
               stream);
    std::size_t count = 0;
    learned_item *items = learned_all(&set->learned, &count);
    if (items == nullptr && learned_entries(&set->learned) > 0) return -1;  // no memory for the list
    learned_item rest;
    bool rest_due = learned_rest(&set->learned, &rest) >= 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (rest_due && rest.seq > items[i].seq) {
            write_item(stream, rest);
            rest_due = false;
        }
        write_item(stream, items[i]);
    }
    if (rest_due) write_item(stream, rest);
    std::free(items);
    return std::fflush(stream) == 0 && !std::ferror(stream) ? 0 : -1;
}

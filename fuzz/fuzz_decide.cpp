// Fuzz target for the whole decision path: a fuzzed filter file and a fuzzed
// KISS log, every frame decided by the rules and kept ones written out.
//
// Input: the filter file, a Ctrl-Z (1A) byte, the KISS log. The filter reader
// stops at a Ctrl-Z anyway, so the first one is where the log begins; an input
// without one is a filter file alone.
//
// A verdict of ask is answered here, as a user might: keep when the two
// texts' lengths add up to an even number, else discard; the answer is
// handed back to be learned.
//
// The frames are decided twice over, so that the second pass meets only pairs
// decided before. Every frame is handed to process_frame in a block of
// exactly its length, so a read past the frame is caught. Each run checks:
//   - the header texts and kind are those of the frame padded with zero bytes
//     to the full header, and no text is longer than 9 characters;
//   - the verdict is info_only first, then the answer given for the pair,
//     then the first rule whose patterns both match whole, else the else
//     action, worked out here from the rule list and the answers given;
//     an ask comes back with the frame's own texts;
//   - deciding adds no rule and the matcher makes no report.
#include "rules/rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ax25/ax25.h"
#include "e2e/robust_kiss_model.h"
#include "fuzz_support.h"
#include "kiss/kiss.h"
#include "pattern/pattern_internal.h"

namespace {

using fuzz::require;

std::size_t rule_count() {
    std::size_t count = 0;
    for (const filter_rule *rule = rules.head; rule != nullptr; rule = rule->next) ++count;
    return count;
}

// The answers given so far, by pair.
std::map<std::pair<std::string, std::string>, short> answers;

// expected_verdict: the verdict for the frame, worked out from the answers and the rule list; *from_text and *to_text get its texts.
int expected_verdict(const unsigned char *frame, int length, std::string *from_text, std::string *to_text) {
    unsigned char header[AX25_HEADER_BYTES] = {};
    std::memcpy(header, frame, static_cast<std::size_t>(length < AX25_HEADER_BYTES ? length : AX25_HEADER_BYTES));
    char to[CALLSIGN_TEXT_SIZE], from[CALLSIGN_TEXT_SIZE];
    decode_callsign(header, to);
    decode_callsign(header + 7, from);
    int kind = frame_kind_of(header);

    char seen_to[CALLSIGN_TEXT_SIZE], seen_from[CALLSIGN_TEXT_SIZE];
    int seen_kind = -1;
    decode_frame_header(frame, length, seen_to, seen_from, &seen_kind);
    require(std::strcmp(to, seen_to) == 0 && std::strcmp(from, seen_from) == 0 && kind == seen_kind);
    require(std::strlen(to) < CALLSIGN_TEXT_SIZE && std::strlen(from) < CALLSIGN_TEXT_SIZE);

    *from_text = from;
    *to_text = to;
    if (info_only != 0 && kind != I && kind != UI && kind != FRMR) return ACTION_DISCARD;
    const auto answer = answers.find({from, to});
    if (answer != answers.end()) return answer->second;
    for (const filter_rule *rule = rules.head; rule != nullptr; rule = rule->next)
        if (whole_match(from, rule->from_pattern) && whole_match(to, rule->to_pattern)) return rule->action;
    return else_action;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_diagnostics();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const void *ctrl_z = std::memchr(data, 0x1A, size);
    std::size_t filter_size = ctrl_z ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(ctrl_z) - data) : size;
    std::size_t log_at = ctrl_z ? filter_size + 1 : size;

    rules_reset();
    std::FILE *filter = fuzz::open_bytes(data, filter_size);
    read_filter_file(filter);
    std::fclose(filter);
    const std::size_t rules_read = rule_count();
    answers.clear();
    const unsigned long reports = pattern_match_reports();

    unsigned char *buffer = static_cast<unsigned char *>(std::malloc(KISS_MAX_FRAME));
    require(buffer != nullptr);
    std::vector<std::string> frames;
    kiss_reader reader;
    kiss_reader_init(&reader);
    kiss_reader_feed(&reader, data + log_at, size - log_at);
    kiss_reader_end(&reader, KISS_AT_END);
    for (;;) {
        int n = kiss_reader_next(&reader, buffer);
        if (n == KISS_END) break;
        if (n > 0) frames.emplace_back(reinterpret_cast<char *>(buffer), static_cast<std::size_t>(n));
    }
    std::free(buffer);

    // Two passes: in the second every pair has been decided before.
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::string &f : frames) {
            const int n = static_cast<int>(f.size());
            unsigned char *frame = fuzz::exact_copy(f.data(), f.size());
            std::string from, to;
            const int expected = expected_verdict(frame, n, &from, &to);
            pair_texts texts;
            const int verdict = process_frame(frame, n, &texts);
            require(verdict == expected);
            if (verdict == ACTION_ASK) {
                require(from == texts.from_text && to == texts.to_text);
                const short answer = (from.size() + to.size()) % 2 == 0 ? ACTION_KEEP : ACTION_DISCARD;
                learn_answer(answer, texts.from_text, texts.to_text);
                answers[{from, to}] = answer;
                require(process_frame(frame, n, &texts) == answer);
            }
            std::free(frame);
        }
    }
    require(rule_count() == rules_read);
    require(learned_count() == answers.size());
    require(pattern_match_reports() == reports);
    rules_reset();
    return 0;
}

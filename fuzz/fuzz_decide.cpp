// Fuzz target for the whole decision path: a fuzzed filter file and a fuzzed
// KISS log, every frame decided by the rules and kept ones written out.
//
// Input: the filter file, a Ctrl-Z (1A) byte, the KISS log. The filter reader
// stops at a Ctrl-Z anyway, so the first one is where the log begins; an input
// without one is a filter file alone.
//
// A verdict of ask is answered here, as a user might, by the texts'
// lengths: keep when they add up to an even number, else discard; for this
// pair alone mostly, for every frame from the source when the sum is a
// multiple of 5, for the rest of the run when it is 17. The answer is handed
// back to be learned.
//
// The frames are decided twice over, so that the second pass meets only pairs
// decided before. Every frame is handed to decide_frame in a block of
// exactly its length, so a read past the frame is caught. Each run checks:
//   - the header texts and kind are those of the frame padded with zero bytes
//     to the full header, and no text is longer than 9 characters;
//   - the verdict is info_only and the only_if conditions first, then the later of the answers given
//     for the pair and for its source, then the first rule whose patterns
//     both match whole and whose conditions hold (the frame taken as one of
//     port 0), else the else action, an ask replaced by the rest
//     answer once there is one, worked out here from the rule list and the
//     answers given; an ask comes back with the frame's own texts;
//   - deciding adds no rule and the matcher makes no report;
//   - the answers written (write_answers) read back in front of the filter
//     file give every frame the verdict it had at the end, but for pairs
//     whose texts a filter line cannot hold (those are asked again), and
//     for frames the rest answer decided while rules have conditions.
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
#include "rules/verdict_cache.h"

namespace {

using fuzz::require;

// The rule set of the run and the decider on it.
rule_set rules;
decider *judge = nullptr;

// The answers given so far: by pair and by source, each with its number in the order given.
struct given {
    short action;
    int seq;
};
std::map<std::pair<std::string, std::string>, given> answers;
std::map<std::string, given> source_answers;
short rest = -1;
int given_count = 0;

// writable: a text that a filter file line holds as itself (no a-z, space or control character).
bool writable(const std::string &text) {
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7F || (c >= 'a' && c <= 'z')) return false;
    return true;
}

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
    if (rules.info_only != 0 && kind != I && kind != UI && kind != FRMR) return ACTION_DISCARD;
    frame_facts facts;
    pattern_match match = {};
    frame_facts_init(&facts, frame, length, 0, &match);
    if (!conditions_hold(rules.only, &facts)) return ACTION_DISCARD;
    const auto answer = answers.find({from, to});
    const auto source = source_answers.find(from);
    if (source != source_answers.end() && (answer == answers.end() || source->second.seq > answer->second.seq))
        return source->second.action;
    if (answer != answers.end()) return answer->second.action;
    short action = rules.else_action;
    for (std::size_t i = 0; i < rules.count; ++i) {
        const filter_rule &rule = rules.rules[i];
        if (whole_match(from, rule.from_pattern) && whole_match(to, rule.to_pattern) && conditions_hold(rule.conditions, &facts)) {
            action = rule.action;
            break;
        }
    }
    return action == ACTION_ASK && rest >= 0 ? rest : action;
}

// decided: decide_frame's verdict for a frame (of port 0), the rest answer's pairs noted as the scan notes them.
int decided(const unsigned char *frame, int length, pair_texts *texts) {
    const verdict v = decide_frame(judge, frame, length, frame_info{0}, texts);
    note_rest_verdict(&rules, judge, v, *texts);
    return v.action;
}

// verdicts: the verdict for each frame (nothing is answered).
std::vector<int> verdicts(const std::vector<std::string> &frames) {
    std::vector<int> out;
    for (const std::string &f : frames) {
        unsigned char *frame = fuzz::exact_copy(f.data(), f.size());
        pair_texts texts;
        out.push_back(decided(frame, static_cast<int>(f.size()), &texts));
        std::free(frame);
    }
    return out;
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

    rule_set_init(&rules);
    std::FILE *filter = fuzz::open_bytes(data, filter_size);
    read_filter_file(filter, &rules);
    std::fclose(filter);
    const std::size_t rules_read = rules.count;
    answers.clear();
    source_answers.clear();
    rest = -1;
    given_count = 0;
    rules.note_rest = true;
    judge = decider_new(&rules);
    require(judge != nullptr);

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
            const int verdict = decided(frame, n, &texts);
            require(verdict == expected);
            if (verdict == ACTION_ASK) {
                require(from == texts.from_text && to == texts.to_text);
                const std::size_t sum = from.size() + to.size();
                const short answer = sum % 2 == 0 ? ACTION_KEEP : ACTION_DISCARD;
                const int scope = sum == 17 ? ANSWER_REST : sum % 5 == 0 ? ANSWER_SOURCE : ANSWER_PAIR;
                rule_set_learn(&rules, answer, scope, texts.from_text, texts.to_text);
                decider_catch_up(judge);
                if (scope == ANSWER_SOURCE) {
                    source_answers[from] = {answer, ++given_count};
                } else {
                    if (scope == ANSWER_REST) rest = answer;
                    answers[{from, to}] = {answer, ++given_count};
                }
                require(decided(frame, n, &texts) == answer);
            }
            std::free(frame);
        }
    }
    require(rules.count == rules_read);
    require(learned_count(&rules) >= answers.size() + source_answers.size());  // and the pairs the rest answer decided
    require(judge->match.reports == 0);

    // The answers read back in front of the filter file decide as the run ended.
    const std::vector<int> at_end = verdicts(frames);
    std::FILE *written = std::tmpfile();
    require(written != nullptr);
    require(write_answers(&rules, written) == 0);
    std::string lines;
    std::rewind(written);
    for (int c; (c = std::fgetc(written)) != EOF;) lines += static_cast<char>(c);
    std::fclose(written);
    std::vector<std::string> frame_from, frame_to;
    for (const std::string &f : frames) {
        unsigned char *frame = fuzz::exact_copy(f.data(), f.size());
        std::string from, to;
        expected_verdict(frame, static_cast<int>(f.size()), &from, &to);
        frame_from.push_back(from);
        frame_to.push_back(to);
        std::free(frame);
    }
    decider_free(judge);
    rule_set_free(&rules);
    // The byte-order mark is passed over only at the start of a file: behind the answers it goes.
    std::size_t filter_from = filter_size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    const std::string again =
        lines + std::string(reinterpret_cast<const char *>(data) + filter_from, filter_size - filter_from);
    std::FILE *next = fuzz::open_bytes(again.data(), again.size());
    read_filter_file(next, &rules);
    std::fclose(next);
    rules.note_rest = true;
    judge = decider_new(&rules);
    require(judge != nullptr);
    const std::vector<int> read_back = verdicts(frames);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!writable(frame_from[i]) || !writable(frame_to[i])) continue;
        // The pairs a rest answer decided are not written one by one while rules have conditions.
        if (read_back[i] == ACTION_ASK && rest >= 0 && (rules.reads & RULES_READ_CONDITIONS)) continue;
        require(read_back[i] == at_end[i]);
    }
    decider_free(judge);
    judge = nullptr;
    rule_set_free(&rules);
    return 0;
}

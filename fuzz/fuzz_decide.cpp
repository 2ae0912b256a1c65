// Fuzz target for the whole decision path: a fuzzed filter file and a fuzzed
// KISS log, every frame decided by the rules and kept ones written out.
//
// Input: the filter file, a Ctrl-Z (1A) byte, the KISS log. The filter reader
// stops at a Ctrl-Z anyway, so the first one is where the log begins; an input
// without one is a filter file alone.
//
// Nothing may ask: after the filter file is read, every ask rule becomes keep
// (even places in the list) or discard (odd places), and an ask else action
// keeps. The standard input is /dev/null, so a question asked all the same
// ends the run, which the fuzzer reports.
//
// The frames are decided twice over, so that the second pass meets only pairs
// decided before. Every frame is handed to process_frame in a block of
// exactly its length, so a read past the frame is caught. Each run checks:
//   - the header texts and kind are those of the frame padded with zero bytes
//     to the full header, and no text is longer than 9 characters;
//   - the decision is info_only first, then the first rule whose patterns
//     both match whole, else the else action, worked out here from the rule
//     list; a kept frame adds exactly C0 00 <escaped frame> C0 to the output,
//     a discarded one adds nothing;
//   - deciding adds no rule and the matcher makes no report.
#include "rules/rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ax25/ax25.h"
#include "e2e/robust_kiss_model.h"
#include "fuzz_support.h"
#include "kiss/kiss.h"
#include "pattern/pattern_internal.h"

namespace {

using fuzz::require;

// no_asking: turns every ask into keep or discard, as described above; returns the number of rules.
std::size_t no_asking() {
    std::size_t count = 0;
    for (filter_rule *rule = rules.head; rule != nullptr; rule = rule->next, ++count)
        if (rule->action == ACTION_ASK) rule->action = count % 2 == 0 ? ACTION_KEEP : ACTION_DISCARD;
    if (else_action == ACTION_ASK) else_action = ACTION_KEEP;
    return count;
}

std::size_t rule_count() {
    std::size_t count = 0;
    for (const filter_rule *rule = rules.head; rule != nullptr; rule = rule->next) ++count;
    return count;
}

// expected_keep: the decision for the frame, worked out from the rule list.
bool expected_keep(const unsigned char *frame, int length) {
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

    if (info_only != 0 && kind != I && kind != UI && kind != FRMR) return false;
    for (const filter_rule *rule = rules.head; rule != nullptr; rule = rule->next)
        if (whole_match(from, rule->from_pattern) && whole_match(to, rule->to_pattern))
            return rule->action == ACTION_KEEP;
    return else_action == ACTION_KEEP;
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
    const std::size_t rules_read = no_asking();
    const unsigned long reports = pattern_match_reports();

    char *written = nullptr;
    std::size_t written_size = 0;
    std::FILE *out = open_memstream(&written, &written_size);
    require(out != nullptr);
    std::FILE *log = fuzz::open_bytes(data + log_at, size - log_at);
    unsigned char *buffer = static_cast<unsigned char *>(std::malloc(KISS_MAX_FRAME));
    require(buffer != nullptr);
    std::vector<std::string> frames;
    kiss_reader_reset();
    for (;;) {
        int n = read_kiss_frame(buffer, log);
        if (n == KISS_END) break;
        if (n > 0) frames.emplace_back(reinterpret_cast<char *>(buffer), static_cast<std::size_t>(n));
    }
    std::free(buffer);
    std::fclose(log);

    // Two passes: in the second every pair has been decided before.
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::string &f : frames) {
            const int n = static_cast<int>(f.size());
            unsigned char *frame = fuzz::exact_copy(f.data(), f.size());
            bool keep = expected_keep(frame, n);
            require(std::fflush(out) == 0);
            const std::size_t before = written_size;
            process_frame(frame, n, out);
            require(std::fflush(out) == 0);
            require(std::string(written + before, written_size - before) == (keep ? kiss_model::escaped(f) : ""));
            std::free(frame);
        }
    }
    std::fclose(out);
    std::free(written);

    require(rule_count() == rules_read);
    require(pattern_match_reports() == reports);
    kiss_reader_reset();
    rules_reset();
    return 0;
}

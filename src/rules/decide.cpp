// Packet decision: the verdict for each frame from info_only, the answers
// learned, the rule list and else_action. It does no input or output: a
// verdict of ask comes back to the caller with the two callsign texts, and the
// caller hands the answer back (learn_answer).
//
// The verdict comes through the verdict cache (verdict_cache.h): a frame
// whose address bytes were seen before is decided from a table without
// decoding. Only keep and discard are noted there; a pair that is asked
// about has its answer learned before its next frame, which then finds it.
//
// An answer is checked as the rule it stands for: the callsign texts with
// every pattern special character escaped, compiled, so that a text that
// cannot stand as its own pattern is an internal error as it would be in the
// rule list:
//   from "N0.ALL-1"  ->  spec "N0\.ALL-1"     (matches "N0.ALL-1" alone)
// Such a rule matches its own pair and nothing else, so it is kept as that
// pair in the learned table, where one look-up finds it. A source answer is
// the rule of the escaped source text and ".*"; it matches every pair from
// that source, whose verdicts the address tables may hold, so they are
// cleared. The rest answer replaces the verdict ask, wherever it comes from
// (an ask rule or else ask), and no other: frames that the filter file keeps
// or discards stay so.
//   rules "discard .* BEACON", "else ask"; answer + at N0CALL to APRS:
//   W1AW to BEACON discarded, W1AW to APRS kept without a question
#include <cstdlib>
#include <cstring>

#include "ax25/ax25.h"
#include "rules/header_cache.h"
#include "rules/learned.h"
#include "rules/rules.h"
#include "rules/verdict_cache.h"

namespace {

// The spec being checked; current_spec points here, so the pattern error
// hook never reads storage that is gone.
char learned_spec[ESCAPED_TEXT_SIZE];

// The else action the cached verdicts were worked out with.
short cached_else = ACTION_ASK;

// Pairs decided by the rest answer are recorded as pair answers.
bool noting_rest = false;

// At the last shared_publish: the verdict of every frame when no look-up is needed for any (no rules, no answers, else not ask), else -1.
short shared_all = -1;

// out_of_memory: the message for an answer that cannot be recorded, and status 1.
[[noreturn]] void out_of_memory() {
    std::fprintf(stderr, "Out of memory for filter specs in line %ld.\n", line_number);
    std::exit(1);
}

// check_learned: compiles text escaped as the pattern of a learned rule; ends the process with status 1 when it does not compile.
void check_learned(const char *text) {
    escape_specials(text, learned_spec);
    current_spec = learned_spec;
    compiled_pattern *pattern = pattern_compile(learned_spec);
    if (pattern == nullptr) {
        std::fprintf(stderr, "Internal error: callsign %s didn't compile.\n", text);
        std::exit(1);
    }
    std::free(pattern);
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

// rest_verdict: the verdict for a pair whose verdict would be ask: the rest answer's action (noted as the pair's answer when noting_rest), or ask while there is none.
short rest_verdict(const char *from_text, const char *to_text) {
    const short rest = learned_rest(nullptr);
    if (rest < 0) return ACTION_ASK;
    // Noted as a pair answer it would decide every later frame of the pair,
    // which rules with conditions may decide otherwise: those are not noted.
    if (noting_rest && rule_condition_reads() == 0 && !learned_put(from_text, to_text, rest)) out_of_memory();
    return rest;
}

// pair_verdict: the verdict for a pair by its texts: its answer, else its first matching rule, else else_action; an ask replaced by the rest answer.
short pair_verdict(const char *from_text, const char *to_text) {
    const short answer = learned_find(from_text, to_text);
    if (answer >= 0) return answer;
    const filter_rule *rule = first_matching_rule(from_text, to_text);
    const short action = rule != nullptr ? rule->action : else_action;
    return action == ACTION_ASK ? rest_verdict(from_text, to_text) : action;
}

// rule_side_matches: whether the rule's pattern (with its literal, when it has one) matches text whole.
bool rule_side_matches(const char *literal, compiled_pattern *pattern, const char *text) {
    if (literal[0] != '\0') return std::strcmp(literal, text) == 0;
    return whole_match(text, pattern) != 0;
}

// conditional_rule: the first rule whose FROM and TO match the texts whole and whose conditions the frame meets; null when none does.
const filter_rule *conditional_rule(const char *from_text, const char *to_text, frame_facts *facts) {
    for (const filter_rule *rule = rules.head; rule != nullptr; rule = rule->next) {
        if (rule_side_matches(rule->from_literal, rule->from_pattern, from_text) &&
            rule_side_matches(rule->to_literal, rule->to_pattern, to_text) && conditions_hold(rule->conditions, facts))
            return rule;
    }
    return nullptr;
}

// decide_by_conditions: process_frame for rules with conditions: the answers, then the first rule that applies with its conditions, else else_action; held by the header bytes the conditions read when they read no more.
__attribute__((noinline)) int decide_by_conditions(const unsigned char *frame, int length, frame_facts *facts,
                                                   unsigned reads, pair_texts *texts) {
    header_key key;
    const bool keyed = verdict_cache_enabled && header_key_of(*facts, reads, &key);
    short action;
    if (keyed && header_lookup(key, &action)) return action;
    int kind = UNK;
    decode_frame_header(frame, length, texts->to_text, texts->from_text, &kind);
    action = learned_find(texts->from_text, texts->to_text);
    if (action < 0) {
        const filter_rule *rule = conditional_rule(texts->from_text, texts->to_text, facts);
        action = rule != nullptr ? rule->action : else_action;
        if (action == ACTION_ASK) action = rest_verdict(texts->from_text, texts->to_text);
    }
    if (keyed) header_remember(key, action);
    return action;
}

// decide_by_texts: process_frame for a frame the address tables do not hold: decodes its texts, finds its verdict and notes it under key (when non-null).
__attribute__((noinline)) int decide_by_texts(const unsigned char *frame, int length, pair_texts *texts,
                                              const address_key *key) {
    int kind = UNK;
    decode_frame_header(frame, length, texts->to_text, texts->from_text, &kind);
    const short action = pair_verdict(texts->from_text, texts->to_text);
    if (key != nullptr) address_remember(*key, action);
    return action;
}

}  // namespace

int process_frame(const unsigned char *frame, int length, pair_texts *texts) {
    return process_port_frame(frame, length, 0, texts);
}

int process_port_frame(const unsigned char *frame, int length, int port, pair_texts *texts) {
    if (info_only != 0 && !carries_info(kind_of(frame, length))) return ACTION_DISCARD;
    const unsigned reads = rule_condition_reads();
    frame_facts facts;
    if (only_conditions.count != 0 || reads != 0) {
        frame_facts_init(&facts, frame, length, port);
        if (!conditions_hold(only_conditions, &facts)) return ACTION_DISCARD;
    }
    if (else_action != cached_else) {
        cached_else = else_action;
        verdict_cache_clear();
    }
    // Without rules or answers every frame gets the else action; only asking needs the texts.
    if (rules.head == nullptr && learned_entries() == 0 && else_action != ACTION_ASK) return else_action;
    if (reads != 0) return decide_by_conditions(frame, length, &facts, reads, texts);
    address_key key;
    const bool keyed = address_key_of(frame, length, &key);
    short action;
    if (keyed && address_lookup(key, &action)) return action;
    return decide_by_texts(frame, length, texts, keyed ? &key : nullptr);
}

int shared_verdict(const unsigned char *frame, int length) {
    if (info_only != 0 && !carries_info(kind_of(frame, length))) return ACTION_DISCARD;
    // Conditions are decided by this thread alone (the matcher is its own).
    if (only_conditions.count != 0 || rule_condition_reads() != 0) return -1;
    if (shared_all >= 0) return shared_all;
    address_key key;
    short action;
    if (address_key_of(frame, length, &key) && shared_table_lookup(key, &action)) return action;
    return -1;
}

void shared_begin() {
    shared_publish();
    shared_table_hold(true);
}

void shared_end() { shared_table_hold(false); }

void shared_publish() {
    if (else_action != cached_else) {
        cached_else = else_action;
        verdict_cache_clear();
    }
    shared_all = rules.head == nullptr && learned_entries() == 0 && else_action != ACTION_ASK ? else_action : -1;
    shared_table_publish();
}

bool shared_current() { return shared_table_current(); }

int filter_packet(const char *from_text, const char *to_text, int kind) {
    if (info_only != 0 && !carries_info(kind)) return ACTION_DISCARD;
    return pair_verdict(from_text, to_text);
}

int whole_match(const char *text, compiled_pattern *pattern) {
    // The one match found must cover the text: AB|ABC finds AB in ABC, which
    // is not whole. The match found is the leftmost, so only one that starts
    // at the text's first character can cover it: when there is none there,
    // the search needs to go no further.
    if (!pattern_exec_start(pattern, text)) return 0;
    return pattern->group_end[0] - pattern->group_start[0] == static_cast<long>(std::strlen(text));
}

void learn_answer(short action, const char *from_text, const char *to_text) {
    check_learned(from_text);
    check_learned(to_text);
    if (!learned_put(from_text, to_text, action)) out_of_memory();
    // With conditions, other frames of the pair may be held with a rule's verdict.
    header_cache_clear();
}

void learn_scoped_answer(short action, int scope, const char *from_text, const char *to_text) {
    if (scope == ANSWER_SOURCE) {
        check_learned(from_text);
        if (!learned_put_source(from_text, action)) out_of_memory();
        verdict_cache_clear();  // other pairs from the source may be held with the rules' verdicts
        return;
    }
    // The rest answer first, so that the pair comes after it in the sequence
    // with the pairs it decides later.
    if (scope == ANSWER_REST) learned_set_rest(action, from_text, to_text);
    learn_answer(action, from_text, to_text);
}

short rest_action() { return learned_rest(nullptr); }

void note_rest_pairs(bool on) { noting_rest = on; }

unsigned long learned_count() { return learned_entries(); }

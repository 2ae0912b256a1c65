// Packet decision: the verdict for each frame from info_only, the answers
// learned, the rules and the else action, by a decider of the caller's. It
// does no input or output: a verdict of ask comes back to the caller with the
// two callsign texts, and the caller hands the answer back (rule_set_learn,
// then decider_learn or decider_catch_up).
//
// The verdict comes through the decider's verdict cache (verdict_cache.h): a
// frame whose address bytes were seen before is decided from a table without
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
// that source, whose verdicts the address table may hold, so it is cleared.
// The rest answer replaces the verdict ask, wherever it comes from (an ask
// rule or else ask), and no other: frames that the filter file keeps or
// discards stay so.
//   rules "discard .* BEACON", "else ask"; answer + at N0CALL to APRS:
//   W1AW to BEACON discarded, W1AW to APRS kept without a question
//
// Rules with conditions whose FROM and TO are all ".*" (any_pair), while no
// answer is known, are decided by their conditions alone: the pair's texts
// would decide nothing, so they are decoded only for a question, and the
// field table is not asked which rules match the pair.
//   "discard_if .* .* info=QRP.5W", "else keep": per frame the view and one
//   search of its information field, no callsign decoded
#include <cstdlib>
#include <cstring>

#include "ax25/ax25.h"
#include "rules/learned.h"
#include "rules/rules.h"
#include "rules/verdict_cache.h"

namespace {

// Benchmark builds turn the verdict cache or the field table off to measure what they gain.
#if defined(CALLSIFT_OFF_VERDICT_CACHE)
constexpr bool cache_built = false;
#else
constexpr bool cache_built = true;
#endif
#if defined(CALLSIFT_OFF_FIELD_TABLE)
constexpr bool fields_built = false;
#else
constexpr bool fields_built = true;
#endif

// Benchmark builds decode the texts of every frame with conditions, even when no rule reads them.
#if defined(CALLSIFT_OFF_ANY_PAIR)
constexpr bool any_pair_built = false;
#else
constexpr bool any_pair_built = true;
#endif

// out_of_memory: the message for an answer that cannot be recorded, and status 1.
[[noreturn]] void out_of_memory(long line) {
    std::fprintf(stderr, "Out of memory for filter specs in line %ld.\n", line);
    std::exit(1);
}

// check_learned: compiles text escaped as the pattern of a learned rule; ends the process with status 1 when it does not compile.
void check_learned(const char *text, long line) {
    char spec[ESCAPED_TEXT_SIZE];
    escape_specials(text, spec);
    const pattern_where where = {spec, line};
    compiled_pattern *pattern = pattern_compile(spec, &where);
    if (pattern == nullptr) {
        std::fprintf(stderr, "Internal error: callsign %s didn't compile.\n", text);
        std::exit(1);
    }
    std::free(pattern);
}

// apply: records one answer in a; false without memory.
bool apply(learned_answers *a, const answer_record &r) {
    if (r.scope == ANSWER_SOURCE) return learned_put_source(a, r.from_text, r.action);
    // The rest answer first, so that the pair comes after it in the sequence
    // with the pairs it decides later.
    if (r.scope == ANSWER_REST) learned_set_rest(a, r.action, r.from_text, r.to_text);
    return learned_put(a, r.from_text, r.to_text, r.action);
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

// lay_out: chooses how d finds first matching rules, and makes what that needs.
void lay_out(decider *d) {
    const rule_set *set = d->set;
    d->walk = WALK_PLAIN;
    if (!cache_built) return;
    if (literal_index_wanted(set)) {
        if (literal_index_build(&d->index, set)) d->walk = WALK_LITERAL_INDEX;
        return;
    }
    if (text_tables_lay_out(&d->text, set))
        d->walk = WALK_TEXT_TABLES;
    else if (literal_index_build(&d->index, set))
        d->walk = WALK_LITERAL_INDEX;
}

// pair_verdict: the verdict for a pair by its texts: its answer, else its first matching rule, else the else action; an ask replaced by the rest answer.
verdict pair_verdict(decider *d, const char *from_text, const char *to_text) {
    int kind = LEARNED_PAIR;
    const short answer = learned_find(&d->learned, from_text, to_text, &kind);
    if (answer >= 0) return verdict{answer, static_cast<short>(kind == LEARNED_SOURCE ? BY_SOURCE_ANSWER : BY_PAIR_ANSWER), -1};
    const long rule = first_matching_rule(d, from_text, to_text);
    const short action = rule >= 0 ? d->set->rules[rule].action : d->set->else_action;
    if (action == ACTION_ASK) {
        const short rest = learned_rest(&d->learned, nullptr);
        if (rest >= 0) return verdict{rest, BY_REST_ANSWER, -1};
    }
    return rule >= 0 ? verdict{action, BY_RULE, rule} : verdict{action, BY_ELSE, -1};
}

// code_of: the address table's code for v, or 0 when the table is not to hold it.
std::uint16_t code_of(const decider *d, const verdict &v) {
    if (v.action != ACTION_KEEP && v.action != ACTION_DISCARD) return 0;
    if (v.by == BY_RULE)
        return v.rule < static_cast<long>(VERDICT_CODED_RULES) ? static_cast<std::uint16_t>(CODE_FIRST_RULE + v.rule) : 0;
    // The rest answer's pairs are noted one by one when the set asks for it: each must come by its texts.
    if (v.by == BY_REST_ANSWER && d->set->note_rest) return 0;
    return static_cast<std::uint16_t>(1 + 2 * v.by + v.action);
}

// verdict_of: the verdict a code stands for.
verdict verdict_of(const decider *d, std::uint16_t code) {
    if (code >= CODE_FIRST_RULE) {
        const long rule = code - CODE_FIRST_RULE;
        return verdict{d->set->rules[rule].action, BY_RULE, rule};
    }
    return verdict{static_cast<short>((code - 1) % 2), static_cast<short>((code - 1) / 2), -1};
}

// rule_side_matches: whether the rule's pattern (with its literal, when it has one) matches text whole.
bool rule_side_matches(decider *d, const char *literal, const compiled_pattern *pattern, const char *text) {
    if (literal[0] != '\0') return std::strcmp(literal, text) == 0;
    return whole_match(text, pattern, &d->match) != 0;
}

// know_pair: decodes the pair's texts into *texts, once (*decoded tells).
void know_pair(const unsigned char *frame, int length, pair_texts *texts, bool *decoded) {
    if (*decoded) return;
    int kind = UNK;
    decode_frame_header(frame, length, texts->to_text, texts->from_text, &kind);
    *decoded = true;
}

// first_of: the number of rule i's first path condition, -1 without the field table.
int first_of(const decider *d, std::size_t i) { return d->first_number != nullptr ? d->first_number[i] : -1; }

// rule_applies: whether the frame meets the conditions of rule i: by its path truths alone when they are all it has, else one by one.
bool rule_applies(const decider *d, std::size_t i, frame_facts *facts) {
    if (i < std::size_t(FIELD_BITS) && ((d->by_truths >> i) & 1) != 0) {
        const std::uint64_t need = d->rule_truths[i];
        return need == 0 || (path_truths(facts) & need) == need;
    }
    return conditions_hold(d->set->rules[i].conditions, facts, first_of(d, i));
}

// conditional_rule: the first rule from first on whose FROM and TO match the texts whole and whose conditions the frame meets; -1 when none does.
long conditional_rule(decider *d, const char *from_text, const char *to_text, frame_facts *facts, std::size_t first) {
    const rule_set *set = d->set;
    for (std::size_t i = first; i < set->count; ++i) {
        const filter_rule &rule = set->rules[i];
        if (rule_side_matches(d, rule.from_literal, rule.from_pattern, from_text) &&
            rule_side_matches(d, rule.to_literal, rule.to_pattern, to_text) && rule_applies(d, i, facts))
            return static_cast<long>(i);
    }
    return -1;
}

// side_bits: the field table's bits of the frame's source field (role FIELD_FROM) or destination field (FIELD_TO): bit i when the FROM (TO) of rule i, of the first FIELD_BITS, matches the field's text whole.
std::uint64_t side_bits(decider *d, const unsigned char *frame, int role) {
    const unsigned char *field = role == FIELD_FROM ? frame + AX25_FIELD_BYTES : frame;
    const std::uint64_t key = field_key(field, role);
    std::uint64_t bits;
    if (field_find(&d->fields, key, &bits)) return bits;
    char text[CALLSIGN_TEXT_SIZE];
    decode_callsign(field, text);
    bits = 0;
    const rule_set *set = d->set;
    const std::size_t covered = set->count < std::size_t(FIELD_BITS) ? set->count : std::size_t(FIELD_BITS);
    for (std::size_t i = 0; i < covered; ++i) {
        const filter_rule &rule = set->rules[i];
        const bool matches = role == FIELD_FROM ? rule_side_matches(d, rule.from_literal, rule.from_pattern, text)
                                                : rule_side_matches(d, rule.to_literal, rule.to_pattern, text);
        if (matches) bits |= std::uint64_t(1) << i;
    }
    field_put(&d->fields, key, bits);
    return bits;
}

// masked_rule: conditional_rule over the rules whose FROM and TO the field table says match the pair (of the first FIELD_BITS), then the rules behind them as conditional_rule tries them; the texts decoded only when they are needed.
long masked_rule(decider *d, const unsigned char *frame, int length, pair_texts *texts, bool *decoded, frame_facts *facts) {
    const rule_set *set = d->set;
    if (!d->use_fields || length < 2 * AX25_FIELD_BYTES) {
        know_pair(frame, length, texts, decoded);
        return conditional_rule(d, texts->from_text, texts->to_text, facts, 0);
    }
    for (std::uint64_t bits = side_bits(d, frame, FIELD_FROM) & side_bits(d, frame, FIELD_TO); bits != 0; bits &= bits - 1) {
        const int i = __builtin_ctzll(bits);
        if (rule_applies(d, static_cast<std::size_t>(i), facts)) return i;
    }
    if (set->count <= std::size_t(FIELD_BITS)) return -1;
    know_pair(frame, length, texts, decoded);
    return conditional_rule(d, texts->from_text, texts->to_text, facts, FIELD_BITS);
}

// decide_by_conditions: decide_frame for rules with conditions: the answers, then the first rule that applies with its conditions, else the else action; held by the header bytes the conditions read when they read no more.
__attribute__((noinline)) verdict decide_by_conditions(decider *d, const unsigned char *frame, int length,
                                                       frame_facts *facts, pair_texts *texts) {
    const rule_set *set = d->set;
    header_key key;
    const bool keyed = d->use_header && header_key_of(*facts, set->condition_reads, &key);
    if (keyed) {
        const header_entry *held = header_find(&d->header, key);
        if (held != nullptr) {
            ++d->counts.address_hits;
            return verdict{held->action, held->by, held->rule};
        }
        ++d->counts.address_misses;
    }
    bool decoded = false;
    verdict v;
    if (d->any_pair && d->known == 0) {
        // No answer to look up and every rule takes every pair: the texts decide nothing, and are decoded for a question only.
        v = verdict{set->else_action, BY_ELSE, -1};
        for (std::size_t i = 0; i < set->count; ++i) {
            if (rule_applies(d, i, facts)) {
                v = verdict{set->rules[i].action, BY_RULE, static_cast<long>(i)};
                break;
            }
        }
        if (v.action == ACTION_ASK) know_pair(frame, length, texts, &decoded);
        if (keyed) header_put(&d->header, key, v.action, v.by, static_cast<int>(v.rule));
        return v;
    }
    int answer_kind = LEARNED_PAIR;
    short answer = -1;
    // Without answers learned there is none to find, and the texts may not be needed at all.
    if (d->known != 0) {
        know_pair(frame, length, texts, &decoded);
        answer = learned_find(&d->learned, texts->from_text, texts->to_text, &answer_kind);
    }
    if (answer >= 0) {
        v = verdict{answer, static_cast<short>(answer_kind == LEARNED_SOURCE ? BY_SOURCE_ANSWER : BY_PAIR_ANSWER), -1};
    } else {
        const long rule = masked_rule(d, frame, length, texts, &decoded, facts);
        const short action = rule >= 0 ? set->rules[rule].action : set->else_action;
        const short rest = action == ACTION_ASK ? learned_rest(&d->learned, nullptr) : -1;
        if (rest >= 0) v = verdict{rest, BY_REST_ANSWER, -1};
        else v = rule >= 0 ? verdict{action, BY_RULE, rule} : verdict{action, BY_ELSE, -1};
    }
    // A question shows the texts.
    if (v.action == ACTION_ASK) know_pair(frame, length, texts, &decoded);
    if (keyed) header_put(&d->header, key, v.action, v.by, static_cast<int>(v.rule));
    return v;
}

// decide_by_texts: decide_frame for a frame the address table does not hold: decodes its texts, finds its verdict and notes it under key (when non-null).
__attribute__((noinline)) verdict decide_by_texts(decider *d, const unsigned char *frame, int length, pair_texts *texts,
                                                  const address_key *key) {
    int kind = UNK;
    decode_frame_header(frame, length, texts->to_text, texts->from_text, &kind);
    const verdict v = pair_verdict(d, texts->from_text, texts->to_text);
    if (key != nullptr) {
        const std::uint16_t code = code_of(d, v);
        if (code != 0) address_put(&d->address, *key, code);
    }
    return v;
}

// number_set: numbers the path conditions of s in d's path numbers while there are numbers left; the first one's number, -1 when none was numbered.
int number_set(decider *d, const condition_set &s) {
    path_numbers *p = &d->paths;
    const int first = p->count;
    for (int i = 0; i < s.count && p->count < FIELD_BITS; ++i)
        if (condition_reads_fields(s.items[i])) path_number(p, &s.items[i]);
    return p->count > first ? first : -1;
}

// number_paths: makes d's field table and numbers the path conditions of the only_if set and of the rules, in order; the table stays unused without memory.
void number_paths(decider *d) {
    const rule_set *set = d->set;
    if (!field_table_init(&d->fields)) return;
    d->first_number = static_cast<int *>(std::malloc((set->count != 0 ? set->count : 1) * sizeof(int)));
    if (d->first_number == nullptr) {
        field_table_free(&d->fields);
        return;
    }
    d->paths = path_numbers{};
    d->paths.table = &d->fields;
    d->only_first = number_set(d, set->only);
    for (std::size_t i = 0; i < set->count; ++i) {
        const condition_set &conditions = set->rules[i].conditions;
        const int first = number_set(d, conditions);
        d->first_number[i] = first;
        if (i >= std::size_t(FIELD_BITS)) continue;
        // Decided by the truths alone when every condition got a number.
        const int numbered = first < 0 ? 0 : d->paths.count - first;
        if (numbered != conditions.count) continue;
        d->by_truths |= std::uint64_t(1) << i;
        for (int n = 0; n < numbered; ++n) d->rule_truths[i] |= std::uint64_t(1) << (first + n);
    }
    d->use_fields = true;
}

// update_all_else: whether every frame gets the else action without a look at it: no rules, no answers, else not ask.
void update_all_else(decider *d) {
    const rule_set *set = d->set;
    d->all_else = set->count == 0 && d->known == 0 && set->else_action != ACTION_ASK;
}

}  // namespace

decider *decider_new(const rule_set *set) {
    decider *d = static_cast<decider *>(std::calloc(1, sizeof(decider)));
    if (d == nullptr) return nullptr;
    d->set = set;
    learned_init(&d->learned);
    d->memo = pattern_memo_new();
    d->match.memo = d->memo;
    d->use_address = cache_built && set->reads == RULES_READ_CALLSIGNS && address_table_init(&d->address);
    d->use_header = cache_built && (set->reads & RULES_READ_CONDITIONS) && !(set->condition_reads & CONDITION_READS_INFO) &&
                    header_table_init(&d->header);
    if (fields_built && (set->reads & RULES_READ_CONDITIONS)) number_paths(d);
    d->only_first = -1;
    d->any_pair = any_pair_built;
    for (std::size_t i = 0; d->any_pair && i < set->count; ++i)
        d->any_pair = pattern_matches_all(set->rules[i].from_pattern) && pattern_matches_all(set->rules[i].to_pattern);
    d->walk = WALK_NOT_LAID_OUT;
    update_all_else(d);
    return d;
}

void decider_free(decider *d) {
    if (d == nullptr) return;
    learned_clear(&d->learned);
    pattern_memo_free(d->memo);
    address_table_free(&d->address);
    header_table_free(&d->header);
    field_table_free(&d->fields);
    std::free(d->first_number);
    text_tables_free(&d->text);
    literal_index_free(&d->index);
    std::free(d);
}

void decider_learn(decider *d, const answer_record *answers, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!apply(&d->learned, answers[i])) out_of_memory(d->set->lines);
        // Other pairs from the source may be held with the rules' verdicts.
        if (answers[i].scope == ANSWER_SOURCE && d->use_address) address_table_clear(&d->address);
    }
    // With conditions, frames of the pair with other paths may be held with a rule's verdict.
    if (count != 0 && d->use_header) header_table_clear(&d->header);
    d->known += count;
    update_all_else(d);
}

std::size_t decider_known(const decider *d) { return d->known; }

void decider_catch_up(decider *d) {
    const rule_set *set = d->set;
    if (d->known < set->given_count) decider_learn(d, set->given + d->known, set->given_count - d->known);
}

verdict decide_frame(decider *d, const unsigned char *frame, int length, const frame_info &info, pair_texts *texts) {
    const rule_set *set = d->set;
    if (set->info_only != 0 && !carries_info(kind_of(frame, length))) return verdict{ACTION_DISCARD, BY_INFO_ONLY, -1};
    frame_facts facts;
    const bool conditions = (set->reads & RULES_READ_CONDITIONS) != 0;
    if (set->only.count != 0 || conditions) {
        frame_facts_init(&facts, frame, length, info.port < 0 ? 0 : info.port, &d->match, d->use_fields ? &d->paths : nullptr);
        if (!conditions_hold(set->only, &facts, d->only_first)) return verdict{ACTION_DISCARD, BY_ONLY_IF, -1};
    }
    // Without rules or answers every frame gets the else action; only asking needs the texts.
    if (d->all_else) return verdict{set->else_action, BY_ELSE, -1};
    if (conditions) return decide_by_conditions(d, frame, length, &facts, texts);
    address_key key;
    const bool keyed = d->use_address && address_key_of(frame, length, &key);
    if (keyed) {
        const std::uint16_t code = address_find(&d->address, key);
        if (code != 0) {
            ++d->counts.address_hits;
            return verdict_of(d, code);
        }
        ++d->counts.address_misses;
    }
    return decide_by_texts(d, frame, length, texts, keyed ? &key : nullptr);
}

verdict decide_pair(decider *d, const char *from_text, const char *to_text, int kind) {
    if (d->set->info_only != 0 && !carries_info(kind)) return verdict{ACTION_DISCARD, BY_INFO_ONLY, -1};
    return pair_verdict(d, from_text, to_text);
}

void note_rest_verdict(rule_set *set, decider *d, const verdict &v, const pair_texts &texts) {
    if (v.by != BY_REST_ANSWER || !set->note_rest) return;
    // As a pair answer it would decide every later frame of the pair, which rules with conditions may decide otherwise.
    if (set->reads & RULES_READ_CONDITIONS) return;
    rule_set_learn(set, v.action, ANSWER_PAIR, texts.from_text, texts.to_text);
    decider_catch_up(d);
}

long plain_walk(decider *d, const char *from_text, const char *to_text) {
    ++d->counts.plain_walks;
    const rule_set *set = d->set;
    for (std::size_t i = 0; i < set->count; ++i)
        if (whole_match(from_text, set->rules[i].from_pattern, &d->match) &&
            whole_match(to_text, set->rules[i].to_pattern, &d->match))
            return static_cast<long>(i);
    return -1;
}

long first_matching_rule(decider *d, const char *from_text, const char *to_text) {
    ++d->counts.lookups;
    if (d->walk == WALK_NOT_LAID_OUT) lay_out(d);
    if (d->set->count == 0) return -1;
    text_key from_key, to_key;
    switch (d->walk) {
    case WALK_LITERAL_INDEX:
        if (!text_key_of(from_text, &from_key)) return plain_walk(d, from_text, to_text);
        ++d->counts.indexed_walks;
        return literal_index_walk(&d->index, d->set, from_text, to_text, &d->match);
    case WALK_TEXT_TABLES:
        if (!text_key_of(from_text, &from_key) || !text_key_of(to_text, &to_key)) return plain_walk(d, from_text, to_text);
        return text_tables_resolve(&d->text, d->set, from_text, from_key, to_text, to_key, &d->match, &d->counts);
    default:
        return plain_walk(d, from_text, to_text);
    }
}

int whole_match(const char *text, const compiled_pattern *pattern, pattern_match *match) {
    pattern_match own = {};
    if (match == nullptr) match = &own;
    // The one match found must cover the text: AB|ABC finds AB in ABC, which
    // is not whole. The match found is the leftmost, so only one that starts
    // at the text's first character can cover it: when there is none there,
    // the search needs to go no further.
    if (!pattern_exec_start(pattern, text, match)) return 0;
    return match->group_end[0] - match->group_start[0] == static_cast<long>(std::strlen(text));
}

void rule_set_learn(rule_set *set, short action, int scope, const char *from_text, const char *to_text) {
    check_learned(from_text, set->lines);
    if (scope != ANSWER_SOURCE) check_learned(to_text, set->lines);
    answer_record r = {action, static_cast<short>(scope), {0}, {0}};
    std::memcpy(r.from_text, from_text, strnlen(from_text, CALLSIGN_TEXT_SIZE - 1));
    std::memcpy(r.to_text, to_text, strnlen(to_text, CALLSIGN_TEXT_SIZE - 1));
    if (set->given_count == set->given_room) {
        const std::size_t room = set->given_room == 0 ? 64 : 2 * set->given_room;
        answer_record *more = static_cast<answer_record *>(std::realloc(set->given, room * sizeof(answer_record)));
        if (more == nullptr) out_of_memory(set->lines);
        set->given = more;
        set->given_room = room;
    }
    set->given[set->given_count++] = r;
    if (!apply(&set->learned, r)) out_of_memory(set->lines);
}

short rest_action(const rule_set *set) { return learned_rest(&set->learned, nullptr); }

unsigned long learned_count(const rule_set *set) { return learned_entries(&set->learned); }

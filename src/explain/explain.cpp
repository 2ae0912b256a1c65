// Dry run of a filter file: the tally of what decided each frame, and the report.
#include "explain/explain.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/caret.h"
#include "platform/textfile.h"
#include "rules/learned.h"
#include "rules/verdict_cache.h"

namespace {

// FNV-1a over both texts with one 0xFF byte mixed in between, so that where the first text ends
// counts too: without it "AB","C" and "A","BC" would hash alike. Equal hashes do no harm beyond a
// longer search, since pair_of compares the texts themselves.
std::uint32_t text_hash(const char *a, const char *b) {
    std::uint32_t h = 2166136261u;
    for (; *a; ++a) h = (h ^ static_cast<unsigned char>(*a)) * 16777619u;
    h = (h ^ 0xFFu) * 16777619u;
    for (; *b; ++b) h = (h ^ static_cast<unsigned char>(*b)) * 16777619u;
    return h;
}

// explain_note uses only the low 15 bits of the result as a cache index. The multiplication
// carries low bits upward and the shifts bring high bits down, so a difference anywhere in the key
// can reach those bits.
std::size_t mix(std::uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<std::size_t>(key);
}

// pair_of: the index of the pair of these texts, made when new; -1 when out of memory.
long pair_of(explain_tally *t, const char *from, const char *to) {
    // Open addressing with linear steps: the search ends at the pair or at the first empty slot,
    // which is then where a new pair goes. It ends because the slots are doubled once more than
    // half are taken.
    std::size_t at = text_hash(from, to) & t->slot_mask;
    for (; t->slots[at] != 0; at = (at + 1) & t->slot_mask) {
        const explain_pair &p = t->pairs[t->slots[at] - 1];
        if (std::strcmp(p.from, from) == 0 && std::strcmp(p.to, to) == 0) return static_cast<long>(t->slots[at] - 1);
    }
    // Room is made before a slot is written, so a failure here leaves the table as it was. The
    // array may move: pointers into pairs do not outlive a call of pair_of, but indexes do, and
    // slots and cache hold indexes.
    if (t->pair_count == t->pair_room) {
        const std::size_t room = t->pair_room * 2;
        void *more = std::realloc(t->pairs, room * sizeof(explain_pair));
        if (more == nullptr) return -1;
        t->pairs = static_cast<explain_pair *>(more);
        t->pair_room = room;
    }
    explain_pair *p = &t->pairs[t->pair_count];
    // Copies the whole field whatever the text's length, so from and to must be buffers of
    // CALLSIGN_TEXT_SIZE bytes, not just short strings.
    std::memcpy(p->from, from, CALLSIGN_TEXT_SIZE);
    std::memcpy(p->to, to, CALLSIGN_TEXT_SIZE);
    p->frames = 0;
    // Index + 1 is stored because 0 marks an empty slot: pair 0 is held as 1.
    t->slots[at] = static_cast<std::uint32_t>(++t->pair_count);
    // With the starting sizes, pair 257 makes 514 > 512, so the slots go to 1024; the same pair
    // has just taken pairs from 256 to 512 entries.
    if (t->pair_count * 2 > t->slot_mask + 1) {
        const std::size_t size = (t->slot_mask + 1) * 2;
        std::uint32_t *fresh = static_cast<std::uint32_t *>(std::calloc(size, sizeof(std::uint32_t)));
        if (fresh == nullptr) return -1;
        // A slot's place depends on the mask, so every pair, the new one included, is placed again
        // by the hash of its texts. The old slots are given back only when the fresh ones are
        // complete.
        for (std::size_t i = 0; i < t->pair_count; ++i) {
            std::size_t to_at = text_hash(t->pairs[i].from, t->pairs[i].to) & (size - 1);
            while (fresh[to_at] != 0) to_at = (to_at + 1) & (size - 1);
            fresh[to_at] = static_cast<std::uint32_t>(i + 1);
        }
        std::free(t->slots);
        t->slots = fresh;
        t->slot_mask = size - 1;
    }
    return static_cast<long>(t->pair_count - 1);
}

const char *action_name(short action) {
    return action == ACTION_KEEP ? "keep" : action == ACTION_DISCARD ? "discard" : "ask";
}

// write_counts: the frames column and what became of them by the action.
void write_counts(std::FILE *out, std::uint64_t frames, short action) {
    const unsigned long long n = frames;
    std::fprintf(out, "%10llu %10llu %10llu %10llu", n, action == ACTION_KEEP ? n : 0ull, action == ACTION_DISCARD ? n : 0ull,
                 action == ACTION_ASK ? n : 0ull);
}

// share: frames as a percentage of all, one decimal.
double share(std::uint64_t part, std::uint64_t all) { return all == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(all); }

}  // namespace

// Every allocation is tried and the results are checked together at the end. The tally keeps
// pointers to the rules of set, so set must stay in place as long as those are used.
int explain_init(explain_tally *t, const rule_set *set) {
    *t = explain_tally{};
    t->rule_count = set->count;
    // The extra entry keeps the size above zero: calloc of nothing may return null, which for a
    // filter without rules would read as out of memory.
    t->rules = static_cast<explain_rule *>(std::calloc(t->rule_count + 1, sizeof(explain_rule)));
    for (std::size_t i = 0; i < set->count && t->rules; ++i) {
        const filter_rule *r = &set->rules[i];
        t->rules[i].rule = r;
        t->rules[i].line = r->line;
        t->rules[i].action = r->action;
    }
    t->judge = decider_new(set);
    t->pair_room = 256;
    t->pairs = static_cast<explain_pair *>(std::malloc(t->pair_room * sizeof(explain_pair)));
    // 512 slots, twice the pairs there is room for; the size must be a power of two, since the
    // mask stands in for a modulo.
    t->slot_mask = 511;
    t->slots = static_cast<std::uint32_t *>(std::calloc(t->slot_mask + 1, sizeof(std::uint32_t)));
    t->cache = static_cast<explain_cache_entry *>(std::calloc(EXPLAIN_CACHE_ENTRIES, sizeof(explain_cache_entry)));
    t->else_action = set->else_action;
    t->info_only_on = set->info_only != 0;
    t->only_if = 0;
    t->only_if_on = set->only.count != 0;
    return t->rules && t->pairs && t->slots && t->cache && t->judge;
}

// The counts go with the memory, so the report has to be written first.
void explain_free(explain_tally *t) {
    decider_free(t->judge);
    std::free(t->rules);
    std::free(t->pairs);
    std::free(t->slots);
    std::free(t->cache);
    *t = explain_tally{};
}

// One pass over the file, with next moving along the rules as the line number rises. A rule whose
// line is not reached keeps the empty text explain_init gave it.
void explain_read_texts(explain_tally *t, std::FILE *filter) {
    text_stream ts = text_open(filter);
    text_skip_bom(&ts);
    char line[EXPLAIN_LINE_TEXT];
    std::size_t next = 0;  // rules are in line order
    for (long number = 1; next < t->rule_count; ++number) {
        int saw_lf = 0;
        int count = text_read_line(&ts, line, sizeof line, &saw_lf);
        if (count == 0) break;
        // Without an LF the line was longer than the buffer or is the last of the file. The rest
        // is read away, or the remainder would count as a line of its own and shift the number of
        // every rule after it.
        if (!saw_lf) {
            int c;
            do c = text_getc(&ts);
            while (c != EOF && c != '\n');
        } else {
            --count;  // the LF
        }
        while (next < t->rule_count && t->rules[next].line < number) ++next;
        // Rules with the same line number all get its text; next itself moves on only when a later
        // line is read.
        for (std::size_t i = next; i < t->rule_count && t->rules[i].line == number; ++i)
            caret_text(line, count, t->rules[i].text, sizeof t->rules[i].text);
    }
}

int explain_note(explain_tally *t, const unsigned char *frame, int length, int port) {
    ++t->frames;
    pair_texts texts;
    const verdict v = decide_frame(t->judge, frame, length, frame_info{port}, &texts);
    switch (v.by) {
    case BY_INFO_ONLY:
        ++t->info_only;
        break;
    case BY_ONLY_IF:
        ++t->only_if;
        break;
    case BY_RULE:
        // The verdict's rule number indexes this array directly, so it must stay in the order of
        // the set's rules.
        ++t->rules[v.rule].frames;
        break;
    default:  // the else action (a dry run learns no answer)
        ++t->else_frames;
        break;
    }
    if (v.action != ACTION_ASK) return 1;
    // A pair asked about: counted under its texts, which an ask verdict always comes with.
    long p = -1;
    // Stays null for a frame shorter than its two address fields; such a frame is looked up by its
    // texts each time.
    explain_cache_entry *cached = nullptr;
    if (length >= 14) {
        std::uint64_t a, b;
        // Two reads of 8 bytes overlapping at bytes 6 and 7 cover exactly the 14 address bytes,
        // without reading past them.
        std::memcpy(&a, frame, 8);
        std::memcpy(&b, frame + 6, 8);
        cached = &t->cache[mix(a ^ (b * 0x9E3779B97F4A7C15ULL)) & (EXPLAIN_CACHE_ENTRIES - 1)];
        // Different addresses can share an entry, so all 14 bytes are compared. A miss costs only
        // a lookup by text, and its result then replaces the entry. The index kept stays good
        // because pairs are only ever appended.
        if (cached->used && std::memcmp(cached->key, frame, 14) == 0) p = static_cast<long>(cached->pair);
    }
    if (p < 0) {
        p = pair_of(t, texts.from_text, texts.to_text);
        if (p < 0) return 0;
        if (cached) {
            std::memcpy(cached->key, frame, 14);
            cached->used = 1;
            cached->pair = static_cast<std::uint32_t>(p);
        }
    }
    ++t->pairs[p].frames;
    return 1;
}

// Rule counts are added index by index, which is why both tallies must come from the same rule
// set. On a result of 0 some counts are already added, so t is then no use for a report.
int explain_merge(explain_tally *t, const explain_tally *part) {
    for (std::size_t i = 0; i < t->rule_count && i < part->rule_count; ++i) t->rules[i].frames += part->rules[i].frames;
    t->frames += part->frames;
    t->info_only += part->info_only;
    t->else_frames += part->else_frames;
    t->duplicates += part->duplicates;
    t->out_of_range += part->out_of_range;
    t->damaged += part->damaged;
    for (std::size_t i = 0; i < part->pair_count; ++i) {
        const explain_pair &p = part->pairs[i];
        // Matched by texts, since each tally numbers its pairs in the order it met them: pair 0 of
        // part may be pair 5 of t.
        const long at = pair_of(t, p.from, p.to);
        if (at < 0) return 0;
        t->pairs[at].frames += p.frames;
    }
    return 1;
}

// The Rule column shows what explain_read_texts stored, so that call comes before this one.
int explain_write(const explain_tally *t, std::FILE *out) {
    std::fprintf(out, "%llu frame%s read", static_cast<unsigned long long>(t->frames), t->frames == 1 ? "" : "s");
    if (t->damaged > 0)
        std::fprintf(out, "; %llu damaged frame%s passed over, not counted", static_cast<unsigned long long>(t->damaged),
                     t->damaged == 1 ? "" : "s");
    std::fputs("\n\n", out);
    std::fprintf(out, "%-8s%10s %10s %10s %10s  %s\n", "Line", "Frames", "Kept", "Discarded", "Asked", "Rule");
    std::uint64_t never = 0;
    for (std::size_t i = 0; i < t->rule_count; ++i) {
        const explain_rule &r = t->rules[i];
        std::fprintf(out, "%-8ld", r.line);
        write_counts(out, r.frames, r.action);
        std::fprintf(out, "  %s%s\n", r.text, r.frames == 0 ? "    never matched" : "");
        never += r.frames == 0;
    }
    std::fputs("else    ", out);
    write_counts(out, t->else_frames, t->else_action);
    // With no frames read the share is 0.0 rather than a division by zero.
    std::fprintf(out, "  else %s  (%.1f%% of the frames)\n", action_name(t->else_action), share(t->else_frames, t->frames));
    // This row and the only_if row show whenever the filter has the setting, even at 0; the dupes
    // and range rows show only when they have frames.
    if (t->info_only_on) {
        std::fprintf(out, "%-8s%10llu %10llu %10llu %10llu  info_only: frames without an information field\n", "info",
                     static_cast<unsigned long long>(t->info_only), 0ull, static_cast<unsigned long long>(t->info_only), 0ull);
    }
    if (t->only_if_on) {
        std::fprintf(out, "%-8s%10llu %10llu %10llu %10llu  only_if: frames that do not meet its conditions\n", "only",
                     static_cast<unsigned long long>(t->only_if), 0ull, static_cast<unsigned long long>(t->only_if), 0ull);
    }
    if (t->duplicates > 0 || t->out_of_range > 0) {
        if (t->duplicates > 0)
            std::fprintf(out, "dupes   %10llu %10llu %10llu %10llu  duplicates, set aside before the rules\n",
                         static_cast<unsigned long long>(t->duplicates), 0ull, static_cast<unsigned long long>(t->duplicates), 0ull);
        if (t->out_of_range > 0)
            std::fprintf(out, "range   %10llu %10llu %10llu %10llu  outside --since/--until, set aside before the rules\n",
                         static_cast<unsigned long long>(t->out_of_range), 0ull,
                         static_cast<unsigned long long>(t->out_of_range), 0ull);
    }
    // The totals: every frame read is in one row above.
    std::uint64_t kept = 0, discarded = t->info_only + t->only_if + t->duplicates + t->out_of_range, asked = 0;
    // Frames set aside or dropped before the rules start off in discarded; the rule and else rows
    // are spread by their action, with anything but keep and discard counted as asked, as
    // action_name names it.
    const auto add = [&](std::uint64_t n, short action) {
        (action == ACTION_KEEP ? kept : action == ACTION_DISCARD ? discarded : asked) += n;
    };
    for (std::size_t i = 0; i < t->rule_count; ++i) add(t->rules[i].frames, t->rules[i].action);
    add(t->else_frames, t->else_action);
    std::fputs("total   ", out);
    std::fprintf(out, "%10llu %10llu %10llu %10llu\n", static_cast<unsigned long long>(t->frames),
                 static_cast<unsigned long long>(kept), static_cast<unsigned long long>(discarded),
                 static_cast<unsigned long long>(asked));

    if (t->rule_count > 0) {
        if (never == 0) {
            std::fputs("\nEvery rule matched some frame.\n", out);
        } else {
            std::fprintf(out, "\nRule%s that never matched: line%s", never == 1 ? "" : "s", never == 1 ? "" : "s");
            const char *sep = " ";
            for (std::size_t i = 0; i < t->rule_count; ++i)
                if (t->rules[i].frames == 0) std::fprintf(out, "%s%ld", sep, t->rules[i].line), sep = ", ";
            std::fputs(".\n", out);
        }
    }

    // The pairs asked about, most frames first (then by their texts), as filter lines.
    std::uint32_t *order = static_cast<std::uint32_t *>(std::malloc((t->pair_count + 1) * sizeof(std::uint32_t)));
    // The table above is already written by now. The + 1 in the size keeps an empty pair list from
    // looking like a failed allocation.
    if (order == nullptr) return -1;
    std::size_t n = 0;
    for (std::size_t i = 0; i < t->pair_count; ++i)
        if (t->pairs[i].frames > 0) order[n++] = static_cast<std::uint32_t>(i);
    const explain_pair *pairs = t->pairs;
    // Indexes are sorted, so the tally stays unchanged. As no two pairs have the same two texts,
    // ties are fully settled: with 5 frames each, N0CALL comes before W1AW, whichever was met
    // first.
    std::sort(order, order + n, [pairs](std::uint32_t a, std::uint32_t b) {
        if (pairs[a].frames != pairs[b].frames) return pairs[a].frames > pairs[b].frames;
        const int c = std::strcmp(pairs[a].from, pairs[b].from);
        return c != 0 ? c < 0 : std::strcmp(pairs[a].to, pairs[b].to) < 0;
    });
    if (n == 0) {
        std::fputs("\nNo pair would be asked about.\n", out);
    } else {
        std::fprintf(out, "\n%llu pair%s would be asked about; as filter lines to put in front of the file, ask changed to keep or discard:\n",
                     static_cast<unsigned long long>(n), n == 1 ? "" : "s");
        for (std::size_t k = 0; k < n; ++k) {
            const explain_pair &p = pairs[order[k]];
            // The fields of a filter line are patterns, such as AP.*, so characters special to
            // them are escaped for the line to stand for this pair's own texts.
            char from[ESCAPED_TEXT_SIZE], to[ESCAPED_TEXT_SIZE];
            escape_specials(p.from, from);
            escape_specials(p.to, to);
            std::fprintf(out, "ask %-9s %-9s ; %llu frame%s\n", from, to, static_cast<unsigned long long>(p.frames),
                         p.frames == 1 ? "" : "s");
        }
    }
    std::free(order);
    // The stream's error flag stays set once a write fails, so one check here covers all the
    // writes above.
    return std::ferror(out) ? -1 : 0;
}

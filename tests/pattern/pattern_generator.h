// Random valid patterns for the differential tests, each with its equivalent
// in ECMAScript regular-expression syntax, and random subject texts.
//
// The translation: "{", "}" and "]" are ordinary here and escaped there; a
// bracket set is written there member by member, "]", "-", "^" and "\" escaped;
// "\x" here is the literal x. "^" and "$" never carry an operator (ECMAScript
// cannot repeat an assertion), and "*" or "+" never follow an operand that can
// match the empty string (refused here).
#ifndef CALLSIFT_TESTS_PATTERN_GENERATOR_H
#define CALLSIFT_TESTS_PATTERN_GENERATOR_H

#include <random>
#include <string>

struct generated_pattern {
    std::string ours;  // this engine's syntax
    std::string ecma;  // ECMAScript syntax
    bool width;        // never matches the empty string
};

class pattern_generator {
public:
    explicit pattern_generator(unsigned seed) : random_(seed), groups_(0) {}

    // pattern: a new random pattern of at most nine groups.
    generated_pattern pattern() {
        groups_ = 0;
        return alternation(0);
    }

    // text: a random subject text of 0 to max_length characters, mostly A, B and C.
    std::string text(int max_length) {
        static const char alphabet[] = "AAABBBCCC-]{.*^";
        std::string t;
        int length = below(max_length + 1);
        for (int i = 0; i < length; ++i) t += alphabet[below(sizeof alphabet - 1)];
        return t;
    }

    int below(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

private:
    generated_pattern alternation(int depth) {
        generated_pattern all = branch(depth);
        while (below(4) == 0) {
            generated_pattern next = branch(depth);
            all.ours += "|" + next.ours;
            all.ecma += "|" + next.ecma;
            all.width = all.width && next.width;
        }
        return all;
    }

    generated_pattern branch(int depth) {
        generated_pattern b{"", "", false};
        int pieces = below(4);
        for (int i = 0; i < pieces; ++i) {
            generated_pattern p = piece(depth);
            b.ours += p.ours;
            b.ecma += p.ecma;
            b.width = b.width || p.width;
        }
        return b;
    }

    generated_pattern piece(int depth) {
        bool assertion = false;
        generated_pattern a = atom(depth, &assertion);
        if (assertion || below(3) != 0) return a;
        int op = below(3);
        if (!a.width) op = 2;  // only "?" may follow an operand that can be empty
        const char *ops = "*+?";
        a.ours += ops[op];
        a.ecma += ops[op];
        a.width = a.width && op == 1;
        return a;
    }

    generated_pattern atom(int depth, bool *assertion) {
        int kind = below(20);
        if (kind < 8) {
            std::string c(1, "ABC"[below(3)]);
            return {c, c, true};
        }
        if (kind == 8) {
            char c = "-{}]"[below(4)];
            std::string ecma = c == '-' ? std::string(1, c) : std::string("\\") + c;
            return {std::string(1, c), ecma, true};
        }
        if (kind < 11) return {".", ".", true};
        if (kind < 14) return bracket();
        if (kind < 17 && groups_ < 9 && depth < 3) {
            ++groups_;
            generated_pattern body = alternation(depth + 1);
            return {"(" + body.ours + ")", "(" + body.ecma + ")", body.width};
        }
        if (kind == 17) {
            *assertion = true;
            return below(2) ? generated_pattern{"^", "^", false} : generated_pattern{"$", "$", false};
        }
        char c = ".*+?()[]|^$\\{A"[below(14)];
        std::string ecma = c == 'A' ? "A" : std::string("\\") + c;
        return {std::string("\\") + c, ecma, true};
    }

    // bracket: a set over A, B, C, "-", "]" and "^", negated or not, written so
    // that its members are exactly the chosen ones.
    generated_pattern bracket() {
        bool negated = below(3) == 0;
        bool a = below(2), b = below(2), c = below(2);
        bool dash = below(4) == 0, close = below(4) == 0, caret = below(5) == 0;
        if (!a && !b && !c && !close && (!dash || (caret && !negated))) {
            a = true;  // "[]" and "[^]" do not close, and a leading "^" would negate
        }
        std::string ours = negated ? "[^" : "[";
        std::string ecma = ours;
        if (close) {
            ours += "]";  // first, where it is a member
            ecma += "\\]";
        }
        if (a && b && c && below(2)) {
            ours += "A-C";
            ecma += "A-C";
        } else {
            if (a) ours += "A", ecma += "A";
            if (b) ours += "B", ecma += "B";
            if (c) ours += "C", ecma += "C";
        }
        if (caret) {
            ours += "^";  // never first, so a member
            ecma += "\\^";
        }
        if (dash) {
            ours += "-";  // last, where it is a member
            ecma += "\\-";
        }
        return {ours + "]", ecma + "]", true};
    }

    std::mt19937 random_;
    int groups_;
};

#endif

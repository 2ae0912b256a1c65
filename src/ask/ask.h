// Asking the user: single-key answers from the console, and the question
// about a source and destination pair. Control characters of a callsign
// text are shown in caret notation, never sent to the terminal as they are:
//   "AB" 1B "C"  ->  shown "AB^[C", padded to 9 shown characters
// The keys of the pair question (upper-case letters answer as lower-case):
//   k / d   keep / discard this pair          -> echoed "Keep" / "Discard"
//   p / b   keep ("pass") / discard ("block") every frame from this source
//                                              -> "Keep source" / "Discard source"
//   + / -   keep / discard every pair not yet decided, for the rest of the run
//                                              -> "Keep the rest" / "Discard the rest"
//   q       quit                               -> "Quit"
//   ?       one line of the keys, then the question again
#ifndef CALLSIFT_ASK_H
#define CALLSIFT_ASK_H

#include "rules/rules.h"  // the action and answer scope codes only

constexpr int ASK_NO_KEY = -1;  // no key can be read any more (end of input, read error)
constexpr int ASK_SIGNAL = -2;  // a signal caught by the run's catch (platform/signals.h) ended the wait

// read_answer: flushes standard output, reads keys until one of allowed (lower-case letters and punctuation; A-Z folded) and returns it; rings the bell for every other key; ASK_NO_KEY when no key can be read, ASK_SIGNAL once a caught signal is noted.
int read_answer(const char *allowed);

// get_answer: read_answer, but writes "Aborted." and ends with status 1 when no key can be read, and ends the process by a caught signal.
int get_answer(const char *allowed);

// ask_key: writes prompt to standard output and returns get_answer(allowed); after a stop (Ctrl-Z) and fg the prompt is shown again.
int ask_key(const char *prompt, const char *allowed);

// What an answer at the pair question says.
struct pair_answer {
    int quit;       // 1 for q: the run stops (action and scope are then not set)
    int stopped;    // ASK_NO_KEY or ASK_SIGNAL when no answer came (action and scope are then not set); else 0
    short action;   // ACTION_KEEP or ACTION_DISCARD
    int scope;      // an answer_scope: this pair, every pair from its source, or the rest
};

// ask_pair: asks "Keep or discard packets from FROM to TO? [kdq] ", shows the keys and asks again for ?, and echoes the answer as a word; returns what it says (or that no answer came: the caller ends the run).
pair_answer ask_pair(const char *from_text, const char *to_text);

#endif

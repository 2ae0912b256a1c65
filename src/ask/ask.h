// Asking the user: single-key answers from the console, and the question
// about a source and destination pair. Control characters of a callsign
// text are shown in caret notation, never sent to the terminal as they are:
//   "AB" 1B "C"  ->  shown "AB^[C", padded to 9 shown characters
#ifndef CALLSIFT_ASK_H
#define CALLSIFT_ASK_H

// get_answer: flushes standard output, reads keys until one of allowed (lower-case letters; A-Z folded) and returns it; rings the bell for every other key; writes "Aborted." and ends with status 1 when no key can be read.
int get_answer(const char *allowed);

// ask_pair: asks "Keep or discard packets from FROM to TO? [kdq] " and echoes the answer ("Keep", "Discard" or "Quit"); returns 'k', 'd' or 'q'.
int ask_pair(const char *from_text, const char *to_text);

#endif

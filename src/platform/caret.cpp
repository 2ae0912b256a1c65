// Caret notation for texts shown on the terminal.
#include "platform/caret.h"

int caret_text(const char *text, int length, char *out, int size) {
    int stored = 0;
    for (int i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int control = c < 0x20 || c == 0x7F;
        // Keeps one byte for the NUL: with size 3 and stored 1, a control character ends the loop,
        // while a plain one still fits.
        if (stored + (control ? 2 : 1) > size - 1) break;
        if (control) {
            out[stored++] = '^';
            out[stored++] = static_cast<char>(c ^ 0x40);  // 1B -> '[', 7F -> '?'
        } else {
            out[stored++] = static_cast<char>(c);
        }
    }
    // stored is at most size - 1 here, so size 1 gives just the NUL.
    out[stored] = '\0';
    return stored;
}

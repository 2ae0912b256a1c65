// ask_floor COUNT OUTPUT: the system calls that COUNT questions with the
// answers from a pipe cost the program, and nothing else: per question the
// kept frames held so far written to OUTPUT (one write), the three looks at
// whether standard input and output are terminals, the question on standard
// output (one write, with the echo of the answer before it) and the one-byte
// read of the answer. bench/run times it next to the asking row: the floor
// under that row's time.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ask_floor COUNT OUTPUT\n");
        return 2;
    }
    const long count = std::atol(argv[1]);
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        std::perror(argv[2]);
        return 1;
    }
    unsigned char frames[100];
    std::memset(frames, 'x', sizeof frames);
    const char question[] = "Keep\nKeep or discard packets from N0CALL-7  to APRS     ? [kdq] ";
    for (long k = 0; k < count; ++k) {
        if (write(out, frames, sizeof frames) != static_cast<ssize_t>(sizeof frames)) return 1;
        (void)isatty(1);
        (void)isatty(0);
        (void)isatty(0);
        if (write(1, question, sizeof question - 1) < 0) return 1;
        char key;
        if (read(0, &key, 1) != 1) break;
    }
    close(out);
    return 0;
}

// Driver: the run sequence and the single-key answer reader.
//
// Stages, each only when the ones before did not end the run: banner, argument
// check, input open, filter file chosen (argument 3 or the question), filter
// file read, answers file open (--answers), output open, full buffering,
// scan, summary, end of run, answers written. Every early ending returns (or
// exits) at once with its status; the input and filter streams are closed at
// program end.
//
// The answers file is opened before the output without being emptied, so a
// run that never gets to its end (refused, killed) leaves an earlier answers
// file as it was; it is cut and written when the scan has ended, also after
// a q answer and after a read or write failure.
#include "driver/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ask/ask.h"
#include "driver/command_line.h"
#include "platform/caret.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/textfile.h"
#include "rules/rules.h"
#include "scan/scan.h"

unsigned char frame_buffer[FRAME_BUFFER_SIZE];

namespace {

constexpr char BANNER[] =
    "CALLSIFT - Filter a KISS log file by callsigns\n"
    " Version 1.0   4/21/91   Free software for packet-radio operators, without warranty.\n"
    "\n";

constexpr char USAGE[] =
    "Usage:\n"
    "    callsift infile outfile [filterfile]\n";

char *stream_buffers[3];  // the full-buffering areas; they live as long as their streams

// full_buffering: asks for an 8096-byte full buffer on stream; 0 when refused.
int full_buffering(std::FILE *stream, int slot) {
    char *area = static_cast<char *>(std::malloc(STREAM_BUFFER_SIZE));
    if (!area) return 0;
    if (std::setvbuf(stream, area, _IOFBF, STREAM_BUFFER_SIZE) != 0) {
        std::free(area);
        return 0;
    }
    stream_buffers[slot] = area;
    return 1;
}

// ask_filter_name: the filter file question; the typed name (in frame_buffer) with its length in *length (NUL bytes included), or null for none. Ends the run on q or a failed line.
const char *ask_filter_name(int *length) {
    switch (ask_key("Would you like to use a filter file? [ynq] ", "ynq")) {
    case 'y': {
        std::fputs("Yes\nFilename: ", stdout);
        std::fflush(stdout);
        char *line = reinterpret_cast<char *>(frame_buffer);
        int count = console_read_line(line, FRAME_BUFFER_SIZE);
        if (count == 0) {
            std::fputs("Aborted.\n", stdout);
            std::exit(1);
        }
        char *newline = static_cast<char *>(std::memchr(line, '\n', static_cast<size_t>(count)));
        if (!newline) {
            std::fputs("Input too long.\n", stdout);
            std::exit(1);
        }
        *newline = '\0';
        *length = static_cast<int>(newline - line);
        return line;
    }
    case 'n':
        std::fputs("No\n", stdout);
        return nullptr;
    default:
        std::fputs("Quit\n", stdout);
        std::exit(0);
    }
}

// cant_open_typed: the message for a typed filter file name that cannot be opened, the name (length bytes) in caret notation: a NUL typed in it shows as ^@.
void cant_open_typed(const char *name, int length) {
    static char shown[caret_size(FRAME_BUFFER_SIZE)];
    caret_text(name, length, shown, sizeof shown);
    std::fprintf(stderr, "Can't open file %s.\n", shown);
}

// same_name: 1 when the two names designate one file, existing (links followed) or still to be made (the same absolute name).
int same_name(const char *a, const char *b) {
    if (same_file(a, b)) return 1;
    const std::string here = current_directory();
    return absolute_lexical(a, here) == absolute_lexical(b, here);
}

// answers_clash: what the answers file must not be (the input, the filter, the output, the file a standard stream goes to) that it is; null when none.
const char *answers_clash(const char *answers, const char *input, const char *filter, const char *output) {
    if (same_name(answers, input)) return input;
    if (filter != nullptr && same_name(answers, filter)) return filter;
    if (same_name(answers, output)) return output;
    return standard_stream_of(answers);
}

// plural: "s" unless n is 1.
const char *plural(unsigned long long n) { return n == 1 ? "" : "s"; }

// print_summary: the one line on standard error that says what the scan did, when standard error is a terminal.
void print_summary(const scan_report &report) {
    if (!console_error_is_terminal()) return;
    std::fflush(stdout);  // the echo of the last answer comes first
    std::fprintf(stderr, "%llu frame%s: %llu kept, %llu discarded, %llu skipped, %llu question%s\n", report.frames,
                 plural(report.frames), report.kept, report.discarded, report.skipped, report.questions,
                 plural(report.questions));
}

// finish_answers: cuts the answers file, writes the answers learned into it and closes it; 0 when all went well, else -1.
int finish_answers(const rule_set *rules, std::FILE *answers) {
    int ok = std::fflush(answers) == 0 && file_truncate(answers, 0);
    if (ok) ok = write_answers(rules, answers) == 0;
    if (std::fclose(answers) != 0) ok = 0;
    return ok ? 0 : -1;
}

}  // namespace

int callsift_main(int argc, char **argv) {
    console_binary_streams();
    std::fputs(BANNER, stdout);
    const command_line command = parse_command_line(argc, argv);
    if (command.action == COMMAND_VERSION) return 0;
    if (command.action != COMMAND_RUN) {
        std::fputs(USAGE, stdout);
        if (command.action != COMMAND_HELP) return 1;
        std::fputs(HELP_TEXT, stdout);
        return 0;
    }
    const char *input_name = command.input_name;
    const char *output_name = command.output_name;

    // A directory is refused here, as a missing file is: reading it would fail
    // only after the output had been emptied.
    std::FILE *input = open_readable(input_name, "rb");
    if (!input) {
        std::fprintf(stderr, "Can't open file %s.\n", input_name);
        return 1;
    }

    rule_set rules;  // the filter file's rules, then the answers learned; the answers file is written from it at the end
    rule_set_init(&rules);
    int typed_length = -1;  // the length of a typed name; -1 for a name from the command line
    const char *filter_name = command.filter_name ? command.filter_name : ask_filter_name(&typed_length);
    std::FILE *filter = nullptr;
    if (filter_name) {
        // A NUL typed in the name would cut it short: "keep.flt" NUL "junk" would open keep.flt.
        const int cut = typed_length >= 0 && std::strlen(filter_name) != static_cast<size_t>(typed_length);
        filter = cut ? nullptr : text_fopen(filter_name);
        if (!filter) {
            if (typed_length >= 0)
                cant_open_typed(filter_name, typed_length);
            else
                std::fprintf(stderr, "Can't open file %s.\n", filter_name);
            std::fclose(input);
            return 1;
        }
        std::fprintf(stderr, "Taking filter specification from %s.\n", display_name(filter_name).c_str());
        read_filter_file(filter, &rules);
    }

    // Opening the output empties it: refuse when it is one of the files being
    // read, or the file that standard output or error writes to (the messages
    // would be mixed into the frames).
    const char *clash = same_file(output_name, input_name) ? input_name
                        : filter_name && same_file(output_name, filter_name) ? filter_name
                                                                             : standard_stream_of(output_name);
    if (clash) {
        std::fprintf(stderr, "Output file %s is the same file as %s.\n", output_name, clash);
        std::fclose(input);
        return 1;
    }
    std::FILE *answers = nullptr;
    if (const char *answers_name = command.answers_name) {
        if (const char *other = answers_clash(answers_name, input_name, filter_name, output_name)) {
            std::fprintf(stderr, "Answers file %s is the same file as %s.\n", answers_name, other);
            std::fclose(input);
            return 1;
        }
        answers = std::fopen(answers_name, "a");  // not emptied until the answers are written
        if (!answers) {
            std::fprintf(stderr, "Can't open file %s.\n", answers_name);
            std::fclose(input);
            return 1;
        }
        rules.note_rest = true;  // the pairs a rest answer decides are written one by one
    }
    std::FILE *output = std::fopen(output_name, "wb");
    if (!output) {
        std::fprintf(stderr, "Can't open file %s.\n", output_name);
        std::fclose(input);
        if (answers) std::fclose(answers);
        return 1;
    }

    const int buffered = full_buffering(input, 0) && full_buffering(output, 1) && (!filter || full_buffering(filter, 2));
    if (!buffered) std::puts("Couldn't use full buffering, so this may be slow.");

    std::fputs("Scanning input KISS file...\n", stderr);
    scan_output held;
    scan_report report;
    const int format = command.format != FORMAT_BY_NAME ? command.format : scan_format_of_name(output_name);
    scan_settings settings = SCAN_DEFAULT_SETTINGS;
    settings.threads = command.threads;
    scan_run(input, output, format, &rules, settings, &held, &report);
    print_summary(report);
    int status = 0;
    if (report.end == SCAN_QUIT) {
        scan_close(&held);  // the frames kept before the answer stay in the file
        if (answers && finish_answers(&rules, answers) != 0) {
            std::puts("Error writing answers file.");
            status = 1;
        }
        return status;
    }

    if (report.read_failed) {
        std::puts("Error reading input file.");
        status = 1;
    }
    if (report.write_failed) {
        std::puts("Error writing output file.");
        status = 1;
    }
    if (scan_close(&held) != 0) {
        std::puts("Error closing output file.");
        status = 1;
    }
    if (answers && finish_answers(&rules, answers) != 0) {
        std::puts("Error writing answers file.");
        status = 1;
    }
    return status;
}

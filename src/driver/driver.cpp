// Driver: the run sequence and the single-key answer reader.
//
// Stages, each only when the ones before did not end the run: banner, argument
// check, input open, filter file chosen (argument 3 or the question), filter
// file read, answers file open (--answers), output open, full buffering,
// scan, summary, end of run, answers written. Every early ending returns (or
// exits) at once with its status; the input and filter streams are closed at
// program end.
//
// "-" names standard input as the log and standard output as the output.
// With the frames on standard output, standard output itself is pointed at
// standard error before the banner, so every message goes there. With the
// log on standard input, keys and typed lines come from the terminal; when
// there is none, a run that could come to a question is refused before the
// output is touched (with no filter file named, or after reading one that
// has an ask rule or an else line of ask).
//
// The answers file is opened before the output without being emptied, so a
// run refused before the scan leaves an earlier answers file as it was. The
// answers are written however the scan ends: at the end of the log, after a q
// answer, after a read or write failure, when no key can be read at a
// question, and after a caught signal (Ctrl-C, SIGTERM, SIGHUP and the rest
// of platform/signals.h), while scanning or at a question: the scan returns,
// the output is closed, the answers are written, and then the process ends by
// the signal. The file is replaced whole (platform/replace.h), so a run
// killed while writing it leaves the earlier file or the new one; a name that
// is no regular file (a device, a pipe) is written in place.
//
// From the output's open to the end of the run the ending signals are caught
// (platform/signals.h): none can cut a write short.
#include "driver/driver.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ask/ask.h"
#include "driver/command_line.h"
#include "driver/extras.h"
#include "dupes/dupes.h"
#include "platform/caret.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/replace.h"
#include "platform/signals.h"
#include "platform/textfile.h"
#include "rules/rules.h"
#include "scan/scan.h"

namespace {

constexpr char BANNER[] =
    "CALLSIFT - Filter a KISS log file by callsigns\n"
    " Version 1.0   4/21/91   Free software for packet-radio operators, without warranty.\n"
    "\n";

constexpr char USAGE[] =
    "Usage:\n"
    "    callsift [option ...] infile outfile [filterfile]\n";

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

// ask_filter_name: the filter file question; the typed name (in typed, TYPED_NAME_SIZE bytes) with its length in *length (NUL bytes included), or null for none. Ends the run on q or a failed line.
const char *ask_filter_name(char *typed, int *length) {
    switch (ask_key("Would you like to use a filter file? [ynq] ", "ynq")) {
    case 'y': {
        std::fputs("Yes\n", stdout);
        char *line = typed;
        int count = console_read_line_prompted("Filename: ", line, TYPED_NAME_SIZE);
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

// cant_open: the message for a file that cannot be opened; when standard error is a terminal, the system's reason (error, an errno value; none for 0) follows on a line of its own: scripts read the message alone.
//   Can't open file nosuch.kiss.
//   (No such file or directory)
void cant_open(const char *shown_name, int error) {
    std::fprintf(stderr, "Can't open file %s.\n", shown_name);
    if (error != 0 && console_error_is_terminal()) std::fprintf(stderr, "(%s)\n", std::strerror(error));
}

// cant_open_typed: the message for a typed filter file name that cannot be opened, the name (length bytes) in caret notation: a NUL typed in it shows as ^@.
void cant_open_typed(const char *name, int length, int error) {
    char shown[caret_size(TYPED_NAME_SIZE)];
    caret_text(name, length, shown, sizeof shown);
    cant_open(shown, error);
}

// same_name: 1 when the two names designate one file, existing (links followed) or still to be made (the same absolute name).
int same_name(const char *a, const char *b) {
    if (same_file(a, b)) return 1;
    const std::string here = current_directory();
    return absolute_lexical(a, here) == absolute_lexical(b, here);
}

// The two ends of the run as the command line names them: a file, or "-"
// for standard input (the log) and standard output (the kept frames).
struct run_ends {
    const char *input_name;
    std::FILE *input;      // open: the named file, or stdin for "-"
    bool input_standard;
    const char *output_name;
    std::FILE *data;       // for "-" as the output: the stream the frames go to (standard_output_for_data)
};

// is_dash: true for the name "-", which stands for a standard stream.
bool is_dash(const char *name) { return name[0] == '-' && name[1] == '\0'; }

// is_input: true when name designates the input's file.
bool is_input(const run_ends &ends, const char *name) {
    return ends.input_standard ? file_same_as(ends.input, name) != 0 : same_name(name, ends.input_name) != 0;
}

// input_shown: the input as the messages name it.
const char *input_shown(const run_ends &ends) { return ends.input_standard ? "standard input" : ends.input_name; }

// answers_clash: what the answers file must not be (the input, the filter, the output, the file a standard stream goes to) that it is; null when none.
const char *answers_clash(const char *answers, const run_ends &ends, const char *filter) {
    if (is_input(ends, answers)) return input_shown(ends);
    if (filter != nullptr && same_name(answers, filter)) return filter;
    if (ends.data != nullptr) {
        if (file_same_as(ends.data, answers)) return "standard output";
        return file_same_as(stderr, answers) ? "standard error" : nullptr;
    }
    if (same_name(answers, ends.output_name)) return ends.output_name;
    return standard_stream_of(answers);
}

// say_what_is_wrong: for a wrong command line, the line on standard error that names what is wrong (nothing where the usage alone says it), before the usage.
void say_what_is_wrong(const command_line &command) {
    if (command.action != COMMAND_USAGE || command.wrong_word == nullptr) return;
    std::fflush(stdout);  // the banner first
    static char shown[caret_size(80)];
    caret_text(command.wrong_word, static_cast<int>(strnlen(command.wrong_word, 80)), shown, sizeof shown);
    if (command.wrong == WRONG_UNKNOWN_OPTION)
        std::fprintf(stderr, "Unknown option \"%s\".\n", shown);
    else if (command.wrong == WRONG_MISSING_VALUE)
        std::fprintf(stderr, "Option %s needs a value.\n", shown);
    else if (command.wrong == WRONG_FORMAT)
        std::fprintf(stderr, "Format \"%s\" is not known: --format takes %s.\n", shown, FORMAT_NAMES);
    else if (command.wrong == WRONG_THREADS)
        std::fprintf(stderr, "Thread count \"%s\" is not known: --threads takes 1 to %d.\n", shown, COMMAND_THREADS_MOST);
}

// output_clash: what the output must not be (the input, the filter, the file standard output or error writes to: the messages would be mixed into the frames) that it is; null when none.
const char *output_clash(const run_ends &ends, const char *filter) {
    if (ends.data != nullptr) {
        if (files_same(ends.data, ends.input)) return input_shown(ends);
        if (filter != nullptr && file_same_as(ends.data, filter)) return filter;
        return files_same(ends.data, stderr) ? "standard error" : nullptr;
    }
    if (ends.input_standard ? file_same_as(ends.input, ends.output_name) : same_file(ends.output_name, ends.input_name))
        return input_shown(ends);
    if (filter != nullptr && same_file(ends.output_name, filter)) return filter;
    return standard_stream_of(ends.output_name);
}

// can_ask: true when the rules read may come to a question (an ask rule, or the else line).
bool can_ask(const rule_set &rules) {
    if (rules.else_action == ACTION_ASK) return true;
    for (std::size_t i = 0; i < rules.count; ++i)
        if (rules.rules[i].action == ACTION_ASK) return true;
    return false;
}

// refuse_questions: the run cannot ask, for the log takes standard input and there is no terminal for the keys.
int refuse_questions() {
    std::fputs("Can't ask questions: the log is read from standard input and there is no terminal for the keys. "
               "Name a filter file that cannot ask (no ask rule, an else line of keep or discard).\n",
               stderr);
    return 1;
}

// plural: "s" unless n is 1.
const char *plural(unsigned long long n) { return n == 1 ? "" : "s"; }

// hint_not_kiss: when standard error is a terminal, one line after the scan of a KISS log that gave no frame, or more damaged frames than frames: the input may be some other kind of file.
void hint_not_kiss(const scan_report &report) {
    if (!console_error_is_terminal() || !report.kiss_log || report.empty) return;
    if (report.frames > 0 && report.skipped <= report.frames) return;
    std::fflush(stdout);
    std::fputs("The input does not look like a KISS log; CALLSIFT reads KISS logs, pcap or pcapng captures and monitor text.\n", stderr);
}

// print_summary: the one line on standard error that says what the scan did, when standard error is a terminal.
void print_summary(const scan_report &report, const extras_plan &plan) {
    if (!console_error_is_terminal()) return;
    std::fflush(stdout);  // the echo of the last answer comes first
    char note[96];
    extras_summary_note(plan, report.duplicates, report.out_of_range, note, sizeof note);
    std::fprintf(stderr, "%llu frame%s: %llu kept, %llu discarded%s, %llu skipped, %llu question%s\n", report.frames,
                 plural(report.frames), report.kept, report.discarded, note, report.skipped, report.questions,
                 plural(report.questions));
}

// finish_answers: writes the answers learned to the answers file (open as answers, named name) and closes it: a regular file is replaced whole, any other file (or one whose directory takes no new file) cut and written in place; 0 when all went well, else -1.
int finish_answers(const rule_set *rules, std::FILE *answers, const char *name) {
    std::string temp;
    std::FILE *fresh = file_is_regular(answers) ? replace_begin(name, &temp) : nullptr;
    if (fresh != nullptr) {
        std::fclose(answers);
        if (write_answers(rules, fresh) != 0) {
            replace_abandon(fresh, temp);
            return -1;
        }
        return replace_commit(fresh, temp, name) ? 0 : -1;
    }
    int ok = std::fflush(answers) == 0 && file_truncate(answers, 0);
    if (ok) ok = write_answers(rules, answers) == 0;
    if (std::fclose(answers) != 0) ok = 0;
    return ok ? 0 : -1;
}

// end_run: the run's last step: when a caught signal was noted, the process ends by it; else the catch ends and status is returned.
int end_run(int status) {
    if (const int sig = signals_caught()) {
        std::fflush(stdout);
        std::fflush(stderr);
        signals_die(sig);
    }
    signals_catch_end();
    return status;
}

// What a run has open and knows, step by step (callsift_main).
struct run_state {
    command_line command;
    bool survey;             // a list on standard output, not a scan into an output file
    run_ends ends;
    int format;              // a scan_format (-1 for a survey)
    extras_plan plan;
    bool keys;               // answers can be read (a question may come up)
    const char *filter_name;
    std::FILE *filter;
    std::FILE *answers;      // --answers, open (not emptied)
    std::FILE *output;
    rule_set rules;          // the filter file's rules, then the answers learned (the answers file is written from it)
    char typed_name[TYPED_NAME_SIZE];  // the filter file name typed at the question (filter_name points here then)
};

constexpr int RUN_GOES_ON = -1;  // what a step returns when the run goes on; else the exit status

// begin_run: the banner, and the usage, help or version where the command line asks for no run; then the options checked.
int begin_run(run_state *run) {
    const command_line &command = run->command;
    // A list on standard output is for scripts too: the banner goes to standard error then.
    run->survey = command.action == COMMAND_RUN && command.extra.mode != SURVEY_NONE;
    // With the frames on standard output, everything else (the banner too) goes to standard error.
    const bool data_on_standard = command.action == COMMAND_RUN && !run->survey && is_dash(command.output_name);
    if (data_on_standard) run->ends.data = standard_output_for_data();
    std::fputs(BANNER, run->survey ? stderr : stdout);
    if (data_on_standard && run->ends.data == nullptr) {
        std::fputs("Can't open file -.\n", stderr);
        return 1;
    }
    if (command.action == COMMAND_VERSION) return 0;
    if (command.action != COMMAND_RUN) {
        say_what_is_wrong(command);
        std::fputs(USAGE, stdout);
        if (command.action != COMMAND_HELP) return 1;
        std::fputs(HELP_TEXT, stdout);
        return 0;
    }
    run->format = run->survey ? -1 : command.format != FORMAT_BY_NAME ? command.format : scan_format_of_name(command.output_name);
    if (extras_check_options(command, run->format, &run->plan) != 0) return 1;
    run->ends.input_name = command.input_name;
    run->ends.output_name = command.output_name;
    run->ends.input_standard = is_dash(command.input_name);
    return RUN_GOES_ON;
}

// open_input: the log opened (standard input for "-") and checked for the options; where the keys come from.
int open_input(run_state *run) {
    const char *input_name = run->command.input_name;
    // A directory is refused here, as a missing file is: reading it would fail
    // only after the output had been emptied.
    std::FILE *input = run->ends.input_standard ? stdin : open_readable(input_name, "rb");
    if (!input) {
        cant_open(input_name, errno);
        return 1;
    }
    if (extras_check_input(run->command, input, &run->plan) != 0) {
        std::fclose(input);
        return 1;
    }
    run->ends.input = input;
    // The log on standard input: the keys come from the terminal, and without one nothing may ask.
    run->keys = !run->ends.input_standard || console_keys_from_terminal();
    if (!run->keys && !run->command.filter_name && !run->survey) return refuse_questions();
    return RUN_GOES_ON;
}

// take_filter: the filter file, named or asked for, opened and read (or none).
int take_filter(run_state *run) {
    const command_line &command = run->command;
    int typed_length = -1;  // the length of a typed name; -1 for a name from the command line
    const char *filter_name = command.filter_name || run->survey ? command.filter_name : ask_filter_name(run->typed_name, &typed_length);
    run->filter_name = filter_name;
    if (!filter_name) return RUN_GOES_ON;
    // A NUL typed in the name would cut it short: "keep.flt" NUL "junk" would open keep.flt.
    const int cut = typed_length >= 0 && std::strlen(filter_name) != static_cast<size_t>(typed_length);
    errno = 0;
    run->filter = cut ? nullptr : text_fopen(filter_name);
    if (!run->filter) {
        const int error = cut ? 0 : errno;
        if (typed_length >= 0)
            cant_open_typed(filter_name, typed_length, error);
        else
            cant_open(filter_name, error);
        std::fclose(run->ends.input);
        return 1;
    }
    std::fprintf(stderr, "Taking filter specification from %s.\n", display_name(filter_name).c_str());
    const long problems = read_filter_file(run->filter, &run->rules);
    if (command.strict && problems > 0) {
        // Before the output is opened: an unattended run does not go on with rules it was not given.
        std::fprintf(stderr, "%ld problem%s in the filter file; nothing written (--strict).\n", problems,
                     plural(static_cast<unsigned long long>(problems)));
        std::fclose(run->ends.input);
        return 1;
    }
    return RUN_GOES_ON;
}

// open_outputs: the answers file (not emptied) and the output, each checked against the files the run reads and the standard streams; then the ending signals caught.
int open_outputs(run_state *run) {
    const command_line &command = run->command;
    const run_ends &ends = run->ends;
    // Opening the output empties it: refuse when it is one of the files being
    // read, or the file that standard output or error writes to (the messages
    // would be mixed into the frames).
    if (const char *clash = output_clash(ends, run->filter_name)) {
        if (ends.data != nullptr)
            std::fprintf(stderr, "Standard output is the same file as %s.\n", clash);
        else
            std::fprintf(stderr, "Output file %s is the same file as %s.\n", command.output_name, clash);
        std::fclose(ends.input);
        return 1;
    }
    if (const char *answers_name = command.answers_name) {
        if (const char *other = answers_clash(answers_name, ends, run->filter_name)) {
            std::fprintf(stderr, "Answers file %s is the same file as %s.\n", answers_name, other);
            std::fclose(ends.input);
            return 1;
        }
        run->answers = std::fopen(answers_name, "a");  // not emptied until the answers are written
        if (!run->answers) {
            cant_open(answers_name, errno);
            std::fclose(ends.input);
            return 1;
        }
        run->rules.note_rest = true;  // the pairs a rest answer decides are written one by one
    }
    run->output = ends.data != nullptr ? ends.data : std::fopen(command.output_name, "wb");
    if (!run->output) {
        cant_open(command.output_name, errno);
        std::fclose(ends.input);
        if (run->answers) std::fclose(run->answers);
        return 1;
    }
    signals_catch_begin();  // until the end of the run (end_run)
    return RUN_GOES_ON;
}

// write_answers_file: the answers learned written to the answers file, if there is one; status, or 1 when they could not be.
int write_answers_file(const run_state *run, int status) {
    if (run->answers && finish_answers(&run->rules, run->answers, run->command.answers_name) != 0) {
        std::puts("Error writing answers file.");
        return 1;
    }
    return status;
}

// end_lines: after the scan: the summary and the lines for what went wrong, the output closed, the answers written; the exit status.
int end_lines(const run_state *run, const scan_report &report, scan_output *held) {
    int status = 0;
    if (report.end == SCAN_SIGNAL || report.end == SCAN_ABORTED) {
        // No summary: the run did not come to its end. What was pushed stays in the file.
        if (report.end == SCAN_ABORTED) {
            std::fputs("Aborted.\n", stdout);
            status = 1;
        }
        scan_close(held);
        return write_answers_file(run, status);
    }
    print_summary(report, run->plan);
    if (report.end == SCAN_DONE) hint_not_kiss(report);
    if (report.end == SCAN_QUIT) {
        scan_close(held);  // the frames kept before the answer stay in the file
        return write_answers_file(run, status);
    }
    if (report.read_failed) {
        std::puts("Error reading input file.");
        status = 1;
    }
    if (report.write_failed) {
        std::puts("Error writing output file.");
        status = 1;
    }
    if (scan_close(held) != 0) {
        std::puts("Error closing output file.");
        status = 1;
    }
    return write_answers_file(run, status);
}

// scan_and_end: the streams fully buffered, the scan, and the end of the run.
int scan_and_end(run_state *run) {
    const extras_plan &plan = run->plan;
    std::FILE *input = run->ends.input;
    const int buffered = full_buffering(input, 0) && full_buffering(run->output, 1) && (!run->filter || full_buffering(run->filter, 2));
    if (!buffered) std::puts("Couldn't use full buffering, so this may be slow.");

    std::fputs("Scanning input KISS file...\n", stderr);
    scan_output held;
    scan_report report;
    dupes_window window = {};
    scan_extras extras = {plan.prefix, plan.prefix_len, plan.ranged, plan.since_us, plan.until_us, nullptr,
                          plan.line_times ? plan.time_format : nullptr, plan.ports};
    if (plan.dupes) {
        if (!dupes_init(&window, plan.input_timed, plan.dupes_us, plan.dupes_frames)) {
            std::fprintf(stderr, "Out of memory for the scan.\n");
            return 1;
        }
        extras.dupes = &window;
    }
    scan_settings settings = SCAN_DEFAULT_SETTINGS;
    settings.threads = run->command.threads;
    settings.max_frame = plan.max_frame;
    scan_run_extras(input, run->output, run->format, &run->rules, settings, plan.any || plan.prefix_len > 0 ? &extras : nullptr,
                    &held, &report);
    if (plan.dupes) dupes_free(&window);
    return end_run(end_lines(run, report, &held));
}

}  // namespace


namespace {

// run_steps: the run sequence over run, whose rule set the caller made and gives back; the exit status.
int run_steps(run_state &run, int argc, char **argv) {
    run.command = parse_command_line(argc, argv);
    int status = begin_run(&run);
    if (status == RUN_GOES_ON) status = open_input(&run);
    if (status == RUN_GOES_ON) status = take_filter(&run);
    if (status != RUN_GOES_ON) return status;
    if (run.survey) return extras_survey(run.command, run.ends.input, run.plan, &run.rules);
    if (!run.keys && can_ask(run.rules)) return refuse_questions();
    status = open_outputs(&run);
    if (status != RUN_GOES_ON) return status;
    return scan_and_end(&run);
}

}  // namespace

int callsift_main(int argc, char **argv) {
    console_binary_streams();
    run_state run = {};
    rule_set_init(&run.rules);
    const int status = run_steps(run, argc, argv);
    // The rules and answers live in this frame: given back before it goes.
    rule_set_free(&run.rules);
    return status;
}

// Command line: options first, then the file names.
//
//   callsift [option ...] infile outfile [filterfile]
//
// An option that takes a value has it in the next word or behind "=":
//   --answers learned.flt in.kiss out.kiss   ==   --answers=learned.flt in.kiss out.kiss
//
// An option is a word that begins with "-" and is more than "-" alone (a lone
// "-" is a file name, which the driver takes for standard input or output); "--" ends the options, so that a file whose name begins
// with "-" can follow it. The options are looked up in a table; one that is not
// there, or any option after the first file name, makes the command line wrong:
//   --help in.kiss out.kiss     ->  help (file names after an option are fine)
//   in.kiss out.kiss --help     ->  usage (an option after the file names)
//   -- -in.kiss out.kiss        ->  run on "-in.kiss" and "out.kiss"
// An option that takes a value has it in the next word:
//   --format text in.kiss out   ->  run, writing monitor lines to "out"
//   --threads 1 in.kiss out     ->  run with no thread but the program's own
#ifndef CALLSIFT_COMMAND_LINE_H
#define CALLSIFT_COMMAND_LINE_H

// What the command line asks the program to do.
enum command_action {
    COMMAND_RUN = 0,       // run on the file names
    COMMAND_HELP = 1,      // show the usage and what the arguments and keys mean; status 0
    COMMAND_VERSION = 2,   // show the banner alone; status 0
    COMMAND_USAGE = 3,     // a wrong command line: show the usage; status 1
};

// Output formats --format names; FORMAT_BY_NAME when the output file's name decides.
constexpr int FORMAT_BY_NAME = -1;

constexpr int COMMAND_THREADS_MOST = 64;  // the most --threads takes
// What the station, time and duplicate options ask for (values as typed;
// the driver reads and checks them). --heard and --explain take the input
// and, optionally for --heard, the filter file: "infile [filterfile]".
enum survey_mode {
    SURVEY_NONE = 0,     // a run that writes an output file
    SURVEY_HEARD = 1,    // --heard: the heard list
    SURVEY_EXPLAIN = 2,  // --explain: the dry run of the filter file
};
struct extra_options {
    int mode;                  // a survey_mode
    int both_modes;            // --heard and --explain were both given
    int csv;                   // --csv
    const char *sort;          // --sort KEY; null when not given
    int times;                 // --times: monitor lines start with the record time
    const char *time_format;   // --time-format FORMAT; null when not given
    int ports;                 // --ports: monitor lines show the KISS port, [0]
    const char *since;         // --since TIME; null when not given
    const char *until;         // --until TIME
    const char *dupes;         // --dupes SECONDS
    const char *dupes_frames;  // --dupes-frames N
    const char *max_frame;     // --max-frame N: the longest frame taken, in bytes
};

struct command_line {
    int action;                // a command_action
    int format;                // --format: a scan_format, or FORMAT_BY_NAME
    int threads;               // --threads: 1 .. COMMAND_THREADS_MOST; 0 when not given (as the processors allow)
    const char *input_name;    // the KISS log to read (COMMAND_RUN only)
    const char *output_name;   // the KISS file to write (COMMAND_RUN only)
    const char *filter_name;   // the filter file; null when not given (then it is asked for)
    const char *answers_name;  // --answers: the file the answers learned are written to; null when not given
    extra_options extra;       // the station, time and duplicate options
    int strict;                // --strict: 1 when every problem in the filter file ends the run
    int wrong;                 // COMMAND_USAGE: a command_wrong, what is wrong with the command line
    const char *wrong_word;    // the word it is about (the option, or the --format or --threads value); null for none
};

// What makes a command line wrong, as far as a line of its own names it.
enum command_wrong {
    WRONG_OTHER = 0,          // an option after the file names, not two or three names: the usage says it
    WRONG_UNKNOWN_OPTION = 1, // wrong_word is no option
    WRONG_MISSING_VALUE = 2,  // the option wrong_word takes a value and none follows
    WRONG_FORMAT = 3,         // wrong_word is no format --format takes
    WRONG_THREADS = 4,        // wrong_word is no count --threads takes
};

// FORMAT_NAMES: the formats --format takes, as a message names them.
extern const char FORMAT_NAMES[];

// The text that follows the usage lines for --help.
extern const char HELP_TEXT[];

// parse_command_line: what argv (argc words, argv[0] the program's name) asks for; the names point into argv.
command_line parse_command_line(int argc, char **argv);

#endif

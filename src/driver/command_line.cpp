// Command line: the option table and the split into options and file names.
#include "driver/command_line.h"

#include <cstring>

#include "scan/scan.h"

// The limits quoted here (1 to 64 threads, 15 to 8192 bytes, the default of 2121) are plain text,
// not built from the constants the code checks against. A change to COMMAND_THREADS_MOST or to the
// option table needs the same change here by hand.
const char HELP_TEXT[] =
    "\n"
    "  infile       the log to read: KISS, or a pcap or pcapng capture; only read;\n"
    "               - for standard input\n"
    "  outfile      the file the kept frames are written to; emptied first: a\n"
    "               name ending in .pcap gets a pcap file, .txt monitor lines,\n"
    "               any other a KISS log; - for standard output (then every\n"
    "               message goes to standard error)\n"
    "  filterfile   the rules; without it you are asked whether to use one\n"
    "  --format F   write outfile as F (kiss, pcap or text) whatever its name\n"
    "  -h, --help   show this text\n"
    "  --version    show the version\n"
    "  --answers FILE\n"
    "               write the answers given at the questions to FILE, as filter\n"
    "               file lines to put in front of the next run's filter file\n"
    "  --max-frame N\n"
    "               take frames of up to N bytes (15 to 8192; the default 2121 is\n"
    "               the longest AX.25 frame); longer ones are skipped\n"
    "  --threads N  use at most N threads (1 to 64): 1 for the program alone, no\n"
    "               other thread; without it, as many as the processors allow\n"
    "  --strict     end the run (status 1, nothing written) when the filter file\n"
    "               has a problem, instead of ignoring the line\n"
    "  --heard infile [filterfile]\n"
    "               list the stations heard (ports, frames, kept and asked, first\n"
    "               and last heard, via, destinations) instead of writing a file\n"
    "  --csv        the list as CSV;  --sort callsign|frames|last|port  its order\n"
    "  --explain infile filterfile\n"
    "               dry run: frames per rule line, rules never matched, and the\n"
    "               pairs that would be asked about as filter lines; writes nothing\n"
    "  --times      monitor lines start with the record time (captures only)\n"
    "  --time-format FORMAT\n"
    "               the time as FORMAT (strftime-style, UTC; %L ms, %f us)\n"
    "  --ports      monitor lines start with the KISS port, [0]\n"
    "  --since TIME, --until TIME\n"
    "               keep frames in a time range (ISO 8601, UTC unless a zone)\n"
    "  --dupes SECONDS\n"
    "               drop a frame equal to one within SECONDS but for its path\n"
    "  --dupes-frames N\n"
    "               the window in frames for a log without times (100)\n"
    "Options come before the file names.\n"
    "\n"
    "Keys at \"Would you like to use a filter file? [ynq]\": y to type the file's\n"
    "name, n to go on without one, q to quit. At \"Keep or discard packets ...\n"
    "[kdq]\": k keeps and d discards this frame and the rest of its source and\n"
    "destination pair; p keeps and b discards every frame from this source; + keeps\n"
    "and - discards every pair not yet decided; q quits; ? shows the keys. The full\n"
    "reference: man callsift.\n";

namespace {

// The codes are only compared, never used as an index into option_table, so their order is free
// and gaps do no harm. Each must be distinct, since parse_command_line and note_extra choose by
// them.
enum option_code {
    OPTION_HELP = 0,      // -h, --help
    OPTION_VERSION = 1,   // --version
    OPTION_ANSWERS = 2,   // --answers FILE
    OPTION_FORMAT = 3,    // --format NAME
    OPTION_HEARD = 4,     // --heard
    OPTION_EXPLAIN = 5,   // --explain
    OPTION_CSV = 6,       // --csv
    OPTION_SORT = 7,      // --sort KEY
    OPTION_TIMES = 8,     // --times
    OPTION_TIME_FORMAT = 9,  // --time-format FORMAT
    OPTION_PORTS = 10,    // --ports
    OPTION_SINCE = 11,    // --since TIME
    OPTION_UNTIL = 12,    // --until TIME
    OPTION_DUPES = 13,    // --dupes SECONDS
    OPTION_DUPES_FRAMES = 14,  // --dupes-frames N
    OPTION_MAX_FRAME = 16,     // --max-frame N
    OPTION_STRICT = 15,   // --strict
    OPTION_THREADS = 17,  // --threads N
};

// One spelling of an option. Two rows may share a code, as -h and --help do, and then act alike.
struct option_row {
    const char *word;  // the option as typed; null in the end row
    short code;        // an option_code
    short takes_value; // 1: a value follows, in the next word or behind "="
};

// The null word in the last row ends the search in find_option, so that row has to stay last. The
// order of the others does not affect the result, because find_option also checks the character
// behind the matched part.
constexpr option_row option_table[] = {
    {"-h", OPTION_HELP, 0},
    {"--help", OPTION_HELP, 0},
    {"--version", OPTION_VERSION, 0},
    {"--answers", OPTION_ANSWERS, 1},
    {"--format", OPTION_FORMAT, 1},
    {"--heard", OPTION_HEARD, 0},
    {"--explain", OPTION_EXPLAIN, 0},
    {"--csv", OPTION_CSV, 0},
    {"--sort", OPTION_SORT, 1},
    {"--times", OPTION_TIMES, 0},
    {"--time-format", OPTION_TIME_FORMAT, 1},
    {"--ports", OPTION_PORTS, 0},
    {"--since", OPTION_SINCE, 1},
    {"--until", OPTION_UNTIL, 1},
    {"--dupes-frames", OPTION_DUPES_FRAMES, 1},
    {"--dupes", OPTION_DUPES, 1},
    {"--max-frame", OPTION_MAX_FRAME, 1},
    {"--threads", OPTION_THREADS, 1},
    {"--strict", OPTION_STRICT, 0},
    {nullptr, -1, 0},
};

}  // namespace

// Spelled out separately from format_table; a format added there has to be added here too.
const char FORMAT_NAMES[] = "kiss, pcap or text";

namespace {

// Names are compared with strcmp, so "KISS" is not accepted for "kiss".
struct format_row {
    const char *name;  // as --format takes it
    int format;        // a scan_format
};

constexpr format_row format_table[] = {
    {"kiss", FORMAT_KISS},
    {"pcap", FORMAT_PCAP},
    {"text", FORMAT_TEXT},
};

// format_named: the scan_format of a --format value; -2 for none.
int format_named(const char *name) {
    for (const format_row &row : format_table)
        if (std::strcmp(row.name, name) == 0) return row.format;
    // The caller takes any negative number as a failure, so every format in the table has to be
    // zero or above.
    return -2;
}

// threads_named: the count a --threads value gives (decimal digits only, 1 to COMMAND_THREADS_MOST); 0 for none.
int threads_named(const char *value) {
    int n = 0;
    // An empty value, as in "--threads=", would otherwise skip the loop; 0 is the failure result,
    // which is also why a typed "0" is refused.
    if (*value == '\0') return 0;
    for (; *value != '\0'; ++value) {
        if (*value < '0' || *value > '9') return 0;
        n = n * 10 + (*value - '0');
        // Checked after every digit, so n is within the limit before it is multiplied again and a
        // long row of digits cannot overflow it. With a limit of 64, "640" goes 6, 64, 640 and is
        // refused, while "007" gives 7.
        if (n > COMMAND_THREADS_MOST) return 0;
    }
    return n;
}

// is_option: 1 for a word that begins with "-" and is not "-" alone.
int is_option(const char *word) { return word[0] == '-' && word[1] != '\0'; }

// find_option: the option_table row for word (for an option with a value, also word "=" value, *value then pointing behind the "="); null when there is none.
const option_row *find_option(const char *word, const char **value) {
    *value = nullptr;
    for (const option_row *row = option_table; row->word != nullptr; ++row) {
        const std::size_t n = std::strlen(row->word);
        // Compares only the first n characters, so a row also gets past this when its word is just
        // the beginning of what was typed; the tests below settle which it is. Once it matches,
        // word has at least n characters and word[n] can be read.
        if (std::strncmp(row->word, word, n) != 0) continue;
        if (word[n] == '\0') return row;
        // For "--dupes-frames=5" the row "--dupes" gets this far, but word[7] is "-", so the
        // search goes on to the right row or has already found it. A flag written with a value,
        // such as "--csv=1", matches no row and is reported as unknown.
        if (row->takes_value && word[n] == '=') {
            *value = word + n + 1;
            return row;
        }
    }
    return nullptr;
}

// note_extra: records one station, time or duplicate option (the last value given counts).
void note_extra(extra_options *extra, int code, const char *value) {
    switch (code) {
    case OPTION_HEARD:
    case OPTION_EXPLAIN: {
        const int mode = code == OPTION_HEARD ? SURVEY_HEARD : SURVEY_EXPLAIN;
        // Has to come before mode is overwritten. Giving the same option twice is no conflict;
        // --heard with --explain sets both_modes, which stays set whatever follows, while mode
        // holds the later one.
        if (extra->mode != SURVEY_NONE && extra->mode != mode) extra->both_modes = 1;
        extra->mode = mode;
        break;
    }
    case OPTION_CSV: extra->csv = 1; break;
    case OPTION_SORT: extra->sort = value; break;
    case OPTION_TIMES: extra->times = 1; break;
    case OPTION_TIME_FORMAT: extra->time_format = value; break;
    case OPTION_PORTS: extra->ports = 1; break;
    case OPTION_SINCE: extra->since = value; break;
    case OPTION_UNTIL: extra->until = value; break;
    case OPTION_DUPES: extra->dupes = value; break;
    case OPTION_DUPES_FRAMES: extra->dupes_frames = value; break;
    case OPTION_MAX_FRAME: extra->max_frame = value; break;
    // Reached by --format and --threads with a good value, which the caller has already stored.
    default: break;
    }
}

}  // namespace

// Reads options up to the first file name, then chooses the action from the flags and the number
// of names left. Nothing is copied: names and values in the result point into argv, so argv has to
// outlive it.
command_line parse_command_line(int argc, char **argv) {
    // Starts as a usage error, so every early return below reports one without setting the action.
    // The values are given by position and have to follow the member order of command_line.
    command_line result = {COMMAND_USAGE, FORMAT_BY_NAME, 0, nullptr, nullptr, nullptr, nullptr, {}, 0, WRONG_OTHER, nullptr};
    extra_options extra = {};
    int strict = 0;
    int format = FORMAT_BY_NAME;
    int threads = 0;
    int help = 0;
    int version = 0;
    const char *answers = nullptr;
    int first_name = 1;
    int options_ended = 0;
    for (; first_name < argc && is_option(argv[first_name]); ++first_name) {
        // "--" passes is_option but has no table row, so it is caught before the lookup. The break
        // skips the loop's own increment, hence the one here.
        if (std::strcmp(argv[first_name], "--") == 0) {
            options_ended = 1;
            ++first_name;
            break;
        }
        const char *value = nullptr;
        const option_row *row = find_option(argv[first_name], &value);
        if (row == nullptr) {
            result.wrong = WRONG_UNKNOWN_OPTION;
            result.wrong_word = argv[first_name];
            return result;
        }
        // A null value means no "=" was typed; "--format=" gives an empty string instead and does
        // not take the next word. The next word is taken whatever it looks like, even if it begins
        // with "-".
        if (row->takes_value && value == nullptr) {
            if (first_name + 1 >= argc) {
                result.wrong = WRONG_MISSING_VALUE;
                result.wrong_word = row->word;
                return result;
            }
            value = argv[++first_name];
        }
        if (row->code == OPTION_HELP) help = 1;
        else if (row->code == OPTION_VERSION) version = 1;
        else if (row->code == OPTION_ANSWERS) answers = value;  // the last one given counts
        else if (row->code == OPTION_STRICT) strict = 1;
        else if (row->code == OPTION_FORMAT && (format = format_named(value)) < 0) {
            result.wrong = WRONG_FORMAT;
            result.wrong_word = value;
            return result;
        }
        else if (row->code == OPTION_THREADS && (threads = threads_named(value)) == 0) {
            result.wrong = WRONG_THREADS;
            result.wrong_word = value;
            return result;
        }
        else note_extra(&extra, row->code, value);
    }
    // For "prog --threads 4 in out", argc is 5 and first_name ends at 3, which leaves 2 names.
    int names = argc - first_name;
    // After "--" this check is off, so file names may begin with "-". A lone "-" is no option and
    // passes either way.
    for (int i = first_name; i < argc && !options_ended; ++i)
        if (is_option(argv[i])) return result;  // an option after the file names
    // Tested before the names are counted, so help and version work with any number of them; help
    // wins when both are given.
    if (help) {
        result.action = COMMAND_HELP;
    } else if (version) {
        result.action = COMMAND_VERSION;
    } else if (extra.mode != SURVEY_NONE && (names == 1 || names == 2)) {
        result.action = COMMAND_RUN;
        result.format = format;
        result.input_name = argv[first_name];
        result.filter_name = names == 2 ? argv[first_name + 1] : nullptr;
        result.answers_name = answers;
        result.threads = threads;
        result.extra = extra;
    } else if (extra.mode == SURVEY_NONE && (names == 2 || names == 3)) {
        result.action = COMMAND_RUN;
        result.format = format;
        result.threads = threads;
        result.input_name = argv[first_name];
        result.output_name = argv[first_name + 1];
        result.filter_name = names == 3 ? argv[first_name + 2] : nullptr;
        result.answers_name = answers;
        result.extra = extra;
        result.strict = strict;
    }
    // Any other number of names arrives here with the action still COMMAND_USAGE and the reason
    // WRONG_OTHER.
    return result;
}

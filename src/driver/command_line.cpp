// Command line: the option table and the split into options and file names.
#include "driver/command_line.h"

#include <cstring>

const char HELP_TEXT[] =
    "\n"
    "  infile       the KISS log to read; it is only read\n"
    "  outfile      the KISS file the kept frames are written to; emptied first\n"
    "  filterfile   the rules; without it you are asked whether to use one\n"
    "  -h, --help   show this text\n"
    "  --version    show the version\n"
    "Options come before the file names.\n"
    "\n"
    "Keys at \"Would you like to use a filter file? [ynq]\": y to type the file's\n"
    "name, n to go on without one, q to quit. At \"Keep or discard packets ...\n"
    "[kdq]\": k keeps and d discards this frame and the rest of its source and\n"
    "destination pair, q quits. The full reference: man callsift.\n";

namespace {

enum option_code {
    OPTION_HELP = 0,      // -h, --help
    OPTION_VERSION = 1,   // --version
};

struct option_row {
    const char *word;  // the option as typed; null in the end row
    short code;        // an option_code
};

constexpr option_row option_table[] = {
    {"-h", OPTION_HELP},
    {"--help", OPTION_HELP},
    {"--version", OPTION_VERSION},
    {nullptr, -1},
};

// is_option: 1 for a word that begins with "-" and is not "-" alone.
int is_option(const char *word) { return word[0] == '-' && word[1] != '\0'; }

// find_option: the code of the option_table row for word; -1 when there is none.
short find_option(const char *word) {
    for (const option_row *row = option_table; row->word != nullptr; ++row)
        if (std::strcmp(row->word, word) == 0) return row->code;
    return -1;
}

}  // namespace

command_line parse_command_line(int argc, char **argv) {
    command_line result = {COMMAND_USAGE, nullptr, nullptr, nullptr};
    int help = 0;
    int version = 0;
    int first_name = 1;
    int options_ended = 0;
    for (; first_name < argc && is_option(argv[first_name]); ++first_name) {
        if (std::strcmp(argv[first_name], "--") == 0) {
            options_ended = 1;
            ++first_name;
            break;
        }
        short code = find_option(argv[first_name]);
        if (code == OPTION_HELP) help = 1;
        else if (code == OPTION_VERSION) version = 1;
        else return result;  // unknown
    }
    int names = argc - first_name;
    for (int i = first_name; i < argc && !options_ended; ++i)
        if (is_option(argv[i])) return result;  // an option after the file names
    if (help) {
        result.action = COMMAND_HELP;
    } else if (version) {
        result.action = COMMAND_VERSION;
    } else if (names == 2 || names == 3) {
        result.action = COMMAND_RUN;
        result.input_name = argv[first_name];
        result.output_name = argv[first_name + 1];
        result.filter_name = names == 3 ? argv[first_name + 2] : nullptr;
    }
    return result;
}

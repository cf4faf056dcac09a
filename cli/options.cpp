#include "cli/options.h"

ParseResult ParseCommandLine(const std::vector<std::string> &args, CliOptions *pOptions, std::string *pError) {
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            return ParseResult::Help;
        } else if (arg == "--version") {
            return ParseResult::Version;
        } else if (arg == "--report") {
            pOptions->report = true;
        } else if (arg == "-v" || arg == "--verbose") {
            pOptions->verbose = true;
        } else if (arg == "--strict") {
            pOptions->strict = true;
        } else if (arg == "-o" || arg == "--output" || arg.compare(0, 9, "--output=") == 0 ||
                   (arg.compare(0, 2, "-o") == 0 && arg.size() > 2)) {
            std::string value;
            if (arg == "-o" || arg == "--output") {
                if (i + 1 >= args.size()) {
                    *pError = "option '" + arg + "' needs a file name";
                    return ParseResult::UsageError;
                }
                value = args[++i];
            } else {
                value = arg[1] == 'o' ? arg.substr(2) : arg.substr(9);
            }
            if (pOptions->hasOutput) {
                *pError = "only one output can be named";
                return ParseResult::UsageError;
            }
            if (value.empty()) {
                *pError = "the output name is empty";
                return ParseResult::UsageError;
            }
            pOptions->output = value;
            pOptions->hasOutput = true;
        } else {
            *pError = "unknown option '" + arg + "'";
            return ParseResult::UsageError;
        }
    }
    if (operands.size() != 2) {
        *pError = operands.size() < 2 ? "an include file and a listing are needed"
                                      : "too many file names: '" + operands[2] + "'";
        return ParseResult::UsageError;
    }
    pOptions->include = operands[0];
    pOptions->listing = operands[1];
    for (const std::string *name : {&pOptions->include, &pOptions->listing})
        if (name->empty()) {
            *pError = "a file name is empty";
            return ParseResult::UsageError;
        }
    if (pOptions->include == "-") {
        *pError = "only the listing can be read from standard input ('-')";
        return ParseResult::UsageError;
    }
    return ParseResult::Run;
}

std::string UsageText() {
    return "Usage: symbridge-cli [-v] [--report] [--strict] INCLUDE LISTING [-o OUTPUT]\n"
           "\n"
           "Rewrites the PROTO lines of a MASM include file for the C++ functions that a\n"
           "DUMPBIN /HEADERS listing names as COMDAT symbols: each such line becomes a\n"
           "prototype or declaration of the decorated symbol in the form its calling\n"
           "convention and the listing's machine need, and a TEXTEQU (or, for __stdcall,\n"
           "an ALIAS) that keeps the plain name. Every other line is copied byte for byte.\n"
           "\n"
           "LISTING '-' reads the listing from standard input, so that DUMPBIN's output\n"
           "can be piped in.\n"
           "\n"
           "  -o OUTPUT   write the result to OUTPUT, '-' for standard output; without it\n"
           "              the result goes to Tool_<listing's name up to its first dot>.txt\n"
           "              in the current directory (the include's name when the listing\n"
           "              is '-'). An existing file is replaced only once the whole\n"
           "              result has been written, and keeps its permissions; a link is\n"
           "              followed and the file it names replaced; a device or FIFO is\n"
           "              written in place.\n"
           "  --report    the listing's machine, then one line per prototype line on\n"
           "              standard error: the symbol chosen with its kind and calling\n"
           "              convention, or 'not in listing', and how many functions have\n"
           "              that name when there are several (the first one is used),\n"
           "              then the summary\n"
           "  -v, --verbose\n"
           "              after a conversion, a summary on standard error: prototype\n"
           "              lines seen, converted, not in the listing\n"
           "  --strict    every warning is an error: exit 1, the output not written\n"
           "  --help      show this help and exit\n"
           "  --version   show the version and exit\n"
           "\n"
           "Text inputs end their lines in CR LF or every line in LF alone (then read\n"
           "as CR LF, and the output's lines end as the include's); mixed ones are refused.\n"
           "A conversion that succeeds prints nothing but its warnings unless -v or\n"
           "--report is given; errors go to standard error as 'symbridge-cli: error: ...'.\n"
           "Warnings go to standard error as 'symbridge-cli: warning: INCLUDE:LINE: ...':\n"
           "overloads, functions that are not __cdecl (and how to call them), language\n"
           "types that disagree with the function's convention, names found only as data\n"
           "or with too long a decorated name, and listings without COMDAT lines.\n"
           "\n"
           "Exit status: 0 converted, 1 a file could not be read or written, 2 wrong usage.\n";
}

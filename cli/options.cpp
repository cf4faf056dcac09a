#include "cli/options.h"

#include <getopt.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The long-only options' codes, past every character a short option can be.
enum : int { kOptionVersion = 256, kOptionReport, kOptionStrict, kOptionGenerate, kOptionMatch };

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptionVersion},
    {"report", no_argument, nullptr, kOptionReport},
    {"verbose", no_argument, nullptr, 'v'},
    {"strict", no_argument, nullptr, kOptionStrict},
    {"output", required_argument, nullptr, 'o'},
    {"generate", no_argument, nullptr, kOptionGenerate},
    {"match", required_argument, nullptr, kOptionMatch},
    {nullptr, 0, nullptr, 0},
};

// '-' first: operands come back in place, as code 1, so that options after
// them work without argv being reordered, whatever POSIXLY_CORRECT says;
// ':' next: getopt prints nothing of its own (the messages are the run's).
const char kShortOptions[] = "-:ho:v";

constexpr int kOperand = 1;

std::string NeedsFileName(const std::string &option) { return "option '" + option + "' needs a file name"; }

// What is wrong with arg, a long option getopt_long refused. getopt_long
// tells no more than that it refused one, so the name is matched again here,
// the way it matches: whole, or as the beginning of exactly one option.
std::string LongOptionProblem(const char *arg) {
    const char *name = arg + 2;
    const char *equals = std::strchr(name, '=');
    const size_t cchName = equals != nullptr ? static_cast<size_t>(equals - name) : std::strlen(name);
    const std::string given(arg, 2 + cchName);
    std::vector<const option *> matches;
    for (const option *candidate = kLongOptions; candidate->name != nullptr; ++candidate) {
        if (std::strncmp(candidate->name, name, cchName) != 0)
            continue;
        if (std::strlen(candidate->name) == cchName) {
            matches.assign(1, candidate);
            break;
        }
        matches.push_back(candidate);
    }
    if (matches.empty())
        return "unknown option '" + given + "'";
    if (matches.size() > 1) {
        std::string names;
        for (size_t i = 0; i < matches.size(); ++i) {
            if (i != 0)
                names += i + 1 == matches.size() ? " or " : ", ";
            names += std::string("--") + matches[i]->name;
        }
        return "option '" + given + "' is ambiguous: " + names;
    }
    const std::string full = std::string("--") + matches[0]->name;
    if (matches[0]->has_arg == no_argument)
        return "option '" + full + "' takes no value";
    if (matches[0]->val == kOptionMatch)
        return "option '" + full + "' needs a pattern";
    return NeedsFileName(full);
}

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string> &args, CliOptions *pOptions, std::string *pError) {
    // getopt_long may write to the strings and the array it is handed (GNU's
    // reorders it), so it gets copies of its own.
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.emplace_back("symbridge-cli");
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char *> argvOwned;
    for (std::string &arg : owned)
        argvOwned.push_back(arg.data());
    argvOwned.push_back(nullptr);
    char **const argv = argvOwned.data();
    const int argc = static_cast<int>(owned.size());

    // Its state is global: 0 starts it afresh, on glibc and on mingw-w64
    // alike (there it also sets optreset), for every command line a process
    // parses; messages are ours, in the run's error stream.
    optind = 0;
    opterr = 0;
    std::vector<std::string> operands;
    for (;;) {
        // The element being read when a long option is refused: no bundle
        // is under way then, and nothing is reordered.
        const int at = optind > 0 ? optind : 1;
        const int code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (code == -1)
            break;
        switch (code) {
        case kOperand:
            operands.emplace_back(optarg);
            break;
        case 'h':
            return ParseResult::Help;
        case kOptionVersion:
            return ParseResult::Version;
        case kOptionReport:
            pOptions->report = true;
            break;
        case 'v':
            pOptions->verbose = true;
            break;
        case kOptionStrict:
            pOptions->strict = true;
            break;
        case kOptionGenerate:
            pOptions->generate = true;
            break;
        case kOptionMatch:
            pOptions->match.emplace_back(optarg);
            break;
        case 'o':
            if (pOptions->hasOutput) {
                *pError = "only one output can be named";
                return ParseResult::UsageError;
            }
            if (*optarg == '\0') {
                *pError = "the output name is empty";
                return ParseResult::UsageError;
            }
            pOptions->output = optarg;
            pOptions->hasOutput = true;
            break;
        default:
            // '?' or ':', a refused option.
            if (at < argc && std::strncmp(argv[at], "--", 2) == 0)
                *pError = LongOptionProblem(argv[at]);
            else if (optopt == 'o')
                *pError = NeedsFileName("-o");
            else
                *pError = "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
            return ParseResult::UsageError;
        }
    }
    // Behind "--", everything is a file name.
    for (int i = optind; i < argc; ++i)
        operands.emplace_back(argv[i]);

    if (pOptions->generate) {
        if (pOptions->report) {
            *pError = "--report is for conversions, not --generate";
            return ParseResult::UsageError;
        }
        if (operands.size() != 1) {
            *pError = operands.empty() ? "--generate needs an input: an object, a library or a listing"
                                       : "too many file names: '" + operands[1] + "'";
            return ParseResult::UsageError;
        }
        if (operands[0].empty()) {
            *pError = "a file name is empty";
            return ParseResult::UsageError;
        }
        pOptions->listing = operands[0];
        return ParseResult::Run;
    }
    if (!pOptions->match.empty()) {
        *pError = "--match is for --generate";
        return ParseResult::UsageError;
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
    if (pOptions->include == "-" && pOptions->listing == "-") {
        *pError = "only one input can be read from standard input ('-')";
        return ParseResult::UsageError;
    }
    return ParseResult::Run;
}

std::string UsageText() {
    return "Usage: symbridge-cli [-v] [--report] [--strict] INCLUDE LISTING [-o OUTPUT]\n"
           "       symbridge-cli --generate [-v] [--strict] INPUT [-o OUTPUT] [--match PATTERN]...\n"
           "\n"
           "Rewrites the PROTO lines of a MASM include file for the C++ functions that\n"
           "LISTING defines: each such line becomes a prototype or declaration of the\n"
           "decorated symbol in the form its calling convention and the machine (x86 or\n"
           "x64) need, and a TEXTEQU (or, for __stdcall on x86, an ALIAS) that keeps the\n"
           "plain name. Every other line is copied byte for byte.\n"
           "\n"
           "LISTING is the COFF object (.obj) or library (.lib: a static library or a\n"
           "DLL's import library) that defines the functions, or the listing that\n"
           "DUMPBIN /HEADERS printed for one, as text or in UTF-16; its first bytes tell\n"
           "which, never its name. Either INCLUDE or LISTING, not both, may be '-', read\n"
           "from standard input:\n"
           "\n"
           "    dumpbin /HEADERS x.obj | symbridge-cli x.inc -\n"
           "\n"
           "  -o, --output=OUTPUT\n"
           "              write the result to OUTPUT, '-' for standard output; without it\n"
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
           "              then the summary; and the notes\n"
           "  -v, --verbose\n"
           "              after a conversion, a summary on standard error: prototype\n"
           "              lines seen, converted, not in the listing; and the notes\n"
           "  --strict    every warning is an error: exit 3, the output not written\n"
           "              (notes never are)\n"
           "  --generate  write the include itself instead of converting one: for every\n"
           "              function and variable of INPUT (what LISTING may be), its\n"
           "              undecoration as a comment and its lines under a name MASM\n"
           "              takes (geo::Area as geo_Area), with the parameter types its\n"
           "              decorated name holds; to standard output unless -o names a\n"
           "              file. What gets no PROTO is warned about, and its comment says\n"
           "              how to call it. An input with nothing to write is an error.\n"
           "  --match=PATTERN\n"
           "              with --generate, only what PATTERN matches ('*' any text, '?'\n"
           "              one character) by its qualified name ('geo::*'); repeatable\n"
           "  -h, --help  show this help and exit\n"
           "  --version   show the version and exit\n"
           "\n"
           "Short options may be bundled (-vo OUTPUT), a long option shortened to any\n"
           "beginning that names only it (--verb), and '--' ends the options. Options\n"
           "may come before or after the file names.\n"
           "\n"
           "Text inputs end their lines in CR LF or every line in LF alone (then read\n"
           "as CR LF, and the output's lines end as the include's); mixed ones are refused.\n"
           "\n"
           "A conversion that succeeds prints nothing but its warnings unless -v or\n"
           "--report is given; errors go to standard error as 'symbridge-cli: error: ...'.\n"
           "Warnings go to standard error as compilers write them, for editors and build\n"
           "tools: 'INCLUDE:LINE: warning: ...' ('LISTING:LINE:' or 'LISTING:' where the\n"
           "listing is meant, '<stdin>' for '-'). They name what may not call the function\n"
           "meant: overloads, language types that disagree with the function's\n"
           "convention, names found only as data or with too long a decorated name, file\n"
           "headers of two machines, and DUMPBIN listings without COMDAT lines (code\n"
           "compiled without /Gy: give the object or library itself instead). With -v or\n"
           "--report, notes ('INCLUDE:LINE: note: ...') tell what was written for each\n"
           "function that is not __cdecl and how to call it.\n"
           "\n"
           "The result is for MASM with 'option casemap:none': ml for x86, ml64 for x64.\n"
           "\n"
           "With --generate, each function written without a PROTO (and each symbol left\n"
           "out that a program might look for) is warned about as 'INPUT: warning: ...'.\n"
           "\n"
           "Exit status: 0 converted, 1 a file could not be read or written, 2 wrong usage,\n"
           "3 --strict and a warning (the output not written).\n";
}

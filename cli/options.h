// The command line of symbridge-cli: INCLUDE LISTING [-o OUTPUT] [--report] [-v] [--strict],
// or --generate INPUT [-o OUTPUT] [--match PATTERN]...
#pragma once

#include <string>
#include <vector>

struct CliOptions {
    std::string include;
    std::string listing;
    std::string output;  // empty without -o; "-" for standard output
    bool hasOutput = false;
    bool report = false;
    bool verbose = false;  // the summary line after a success
    bool strict = false;   // every warning is an error
    // --generate: the include of everything listing offers, no include read.
    bool generate = false;
    std::vector<std::string> match;  // --match globs, in order
};

enum class ParseResult { Run, Help, Version, UsageError };

// Fills *pOptions, or *pError with what is wrong with the command line.
// Read by getopt_long, whose state is the process's: one thread at a time.
ParseResult ParseCommandLine(const std::vector<std::string> &args, CliOptions *pOptions, std::string *pError);

// The text --help prints.
std::string UsageText();

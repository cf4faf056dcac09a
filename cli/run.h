// The whole of symbridge-cli behind its main(): parse, read and check the
// inputs once, convert in memory, and put the result in place.
#pragma once

#include "cli/readoptions.h"

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

struct LineEnds;
enum class OutputMoment;

// kExitStrict: --strict found a risk; the output was not written.
enum CliExit { kExitConverted = 0, kExitFileError = 1, kExitUsage = 2, kExitStrict = 3 };

// args excludes the program name. out receives --help, --version and the
// converted text for "-o -"; err receives the summary, the report and errors.
int RunCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);
// What a test may hold a run at (cli/output.h): outputMoment, when not null,
// is called at each of the moments; input, how the run reads its inputs.
struct RunHooks {
    void (*outputMoment)(OutputMoment) = nullptr;
    InputReadOptions input;
    // For a main that returns once RunCli has: the memory of the run, and
    // of the conversion's listing, is then left to the process's end, which
    // returns it at once, instead of being freed piece by piece (several
    // milliseconds for a large library). The tests, which run again and
    // again, leave it off.
    bool leaveToProcessEnd = false;
};
int RunCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, const RunHooks &hooks);
// For a main that returns once RunCli has: the runtime's heap is set up for
// the run's threads. Its run then leaves its memory to the process's end
// (RunHooks::leaveToProcessEnd).
void PrepareProcessForOneRun();

// What is wrong with a text as a Windows text file, or empty when nothing is.
std::string IncludeTextProblem(std::string_view bytes);
std::string ListingTextProblem(std::string_view bytes);
// The same for a listing of cbTotal bytes of which only the COMDAT lines were
// kept, from the form of its line ends, which the read found.
std::string ListingShapeProblem(unsigned long long cbTotal, const LineEnds &ends);
// What replacing the include's line nLine (its bytes without the CR LF)
// would lose, or empty when nothing.
std::string ReplacedLineProblem(std::string_view line, unsigned long nLine);

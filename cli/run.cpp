#include "cli/run.h"

#include "cli/diagnostics.h"
#include "cli/errnotext.h"
#include "cli/generate.h"
#include "cli/input.h"
#include "cli/lineform.h"
#include "cli/options.h"
#include "cli/output.h"
#include "protoconv/conversion.h"
#include "textkit/parallel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <ostream>
#include <utility>

namespace fs = std::filesystem;

#ifndef SYMBRIDGE_VERSION
#define SYMBRIDGE_VERSION "unknown"
#endif

namespace {

const char kProgram[] = "symbridge-cli";

// What the toolkit reports while a conversion runs: kept, never a message
// box, so that no success is claimed after one. The run then tells its
// failure in one line of its own words, naming the file; the report (its
// caption a routine's name) is shown only when the outcome has none. Kept
// without allocating: a report may tell that memory ran out.
class ReportSinkScope {
public:
    ReportSinkScope() { SetReportSinkWith(&ReportSinkScope::Keep, this); }
    ~ReportSinkScope() { SetReportSink(nullptr); }
    ReportSinkScope(const ReportSinkScope &) = delete;
    ReportSinkScope &operator=(const ReportSinkScope &) = delete;

    bool reported = false;
    bool memoryReported = false;
    char firstReport[1024] = {};

private:
    static void Keep(void *context, const char *, const char *pszText) {
        ReportSinkScope &kept = *static_cast<ReportSinkScope *>(context);
        // Memory that ran out is told once, in the run's own words and with
        // the file it was working on, when the conversion has ended: the
        // report would only name the routine that asked for it.
        if (ReportedSystemError() == ERROR_NOT_ENOUGH_MEMORY) {
            kept.memoryReported = true;
            return;
        }
        if (kept.reported)
            return;
        kept.reported = true;
        char *first = kept.firstReport;
        std::snprintf(first, sizeof kept.firstReport, "%s", pszText != nullptr ? pszText : "");
        size_t cch = std::strlen(first);
        while (cch != 0 && (first[cch - 1] == '\n' || first[cch - 1] == '\r' || first[cch - 1] == ' '))
            first[--cch] = '\0';
    }
};

int Fail(std::ostream &err, const std::string &message) {
    err << kProgram << ": error: " << message << "\n";
    return kExitFileError;
}

std::string Quoted(const std::string &name) { return "'" + name + "'"; }

void PrintReportLines(const CliOptions &options, const ConversionResult &result, const SymbolOrigins &origins,
                      std::ostream &err) {
    std::string text = MachineReportLine(options.listing, result.facts, origins) + "\n";
    for (const std::vector<ProtoLine> &run : result.lines)
        for (const ProtoLine &line : run)
            text.append(ReportLine(options.include, line, origins)).append("\n");
    err << text;
}

void PrintSummary(const std::string &outputName, const ConversionResult &result, const SymbolOrigins &origins,
                  std::ostream &err) {
    const size_t seen = result.cPrototypes;
    err << kProgram << ": " << outputName << ": " << seen
        << (seen == 1 ? " prototype line, " : " prototype lines, ") << result.cConverted << " converted, "
        << seen - result.cConverted << " not found in the " << InputWord(origins) << "\n";
}

// What a run holds to its end: the kept lines (tens of thousands of texts
// for a library's include), the output and the warnings. Left to the end of
// the process by a command line that ends with the run, as the conversion
// leaves its listing (RunHooks::leaveToProcessEnd); freed otherwise.
struct RunMemory {
    ConversionResult result;
    WarningText warnings;
};

class RunMemoryHold {
public:
    explicit RunMemoryHold(bool leave) : memory_(new RunMemory), leave_(leave) {}
    ~RunMemoryHold() {
        if (!leave_) {
            delete memory_;
            return;
        }
        // Reachable from here to the end, so that a leak check sees none.
        try {
            static std::vector<RunMemory *> *left = new std::vector<RunMemory *>;
            left->push_back(memory_);
        } catch (const std::bad_alloc &) {
            delete memory_;
        }
    }
    RunMemoryHold(const RunMemoryHold &) = delete;
    RunMemoryHold &operator=(const RunMemoryHold &) = delete;
    RunMemory *operator->() const { return memory_; }

private:
    RunMemory *memory_;
    bool leave_;
};

// The conversion proper, of the bytes read, into memory; a message in
// *pProblem when it failed. Both inputs are taken over by it.
bool ConvertInto(const CliOptions &options, bool leave, InputText &include, SymbolSource &symbols,
                 ConversionResult *pResult, const ReportSinkScope &reports, std::string *pProblem) {
    ConversionOptions conversion;
    conversion.describeLines = true;
    // Every line only for --report; else those that may warn.
    conversion.keepAllLines = options.report;
    conversion.keepLine = &EventMayWarn;
    conversion.leaveListingToProcessEnd = leave;
    {
        // The toolkit's reports while it runs name the include.
        ReportFileScope file(options.include.c_str());
        *pResult = ConvertIncludeText(include.Release(), std::move(symbols), conversion);
    }
    switch (pResult->outcome) {
    case CONVERSION_WRITTEN:
        break;
    case CONVERSION_UTF16_INCLUDE:
        *pProblem = "include file " + Quoted(options.include) + ": " + kUtf16IncludeText;
        return false;
    case CONVERSION_OUT_OF_MEMORY:
        switch (pResult->error.file) {
        case CONVERSION_FILE_INCLUDE:
            *pProblem = "memory ran out indexing include file " + Quoted(options.include);
            break;
        case CONVERSION_FILE_LISTING:
            *pProblem = "memory ran out looking up the prototypes of include file " + Quoted(options.include) +
                        " in listing " + Quoted(options.listing);
            break;
        default:
            *pProblem = "memory ran out collecting the converted text of include file " + Quoted(options.include);
            break;
        }
        return false;
    default:
        *pProblem = "the conversion did not complete";
        return false;
    }
    if (reports.memoryReported) {
        *pProblem = "memory ran out converting include file " + Quoted(options.include) + " with listing " +
                    Quoted(options.listing);
        return false;
    }
    if (reports.reported) {
        *pProblem = "converting include file " + Quoted(options.include) + " with listing " +
                    Quoted(options.listing) + ": " + reports.firstReport;
        return false;
    }
    return true;
}

int Convert(const CliOptions &options, std::ostream &out, std::ostream &err, const RunHooks &hooks) {
    std::string problem;
    InputReadOptions reading = hooks.input;
    reading.leaveToProcessEnd = hooks.leaveToProcessEnd;
    InputText include(reading), listing(reading);
    InputText::ListingShape shape;
    if (!include.Read(options.include, "include file", &problem) ||
        !listing.ReadListing(options.listing, "listing", &shape, &problem))
        return Fail(err, problem);
    // An object or library is read whole, and its size is what was read; a
    // text listing's is what its scan went through.
    const RunInputSizeScope threadsPay(include.Bytes().size() +
                                       (shape.whole ? listing.Bytes().size() : shape.cbTotal));
    const bool includeLf = ReadAsCrLfText(include.Bytes().data(), include.Bytes().size());
    if (includeLf && !PutCrBeforeEveryLf(include.Block()))
        return Fail(err, "memory ran out reading include file " + Quoted(options.include));
    if (!(problem = IncludeTextProblem(include.Bytes())).empty())
        return Fail(err, "include file " + Quoted(options.include) + ": " + problem);
    // Where an object's or a library's symbols came from, which the form
    // the lookup reads no longer tells; the kind of input for the summary.
    SymbolOrigins origins;
    if (shape.whole && (options.report || options.verbose))
        origins = options.report ? ReadSymbolOrigins(listing.Bytes()) : KindOfSymbolInput(listing.Bytes());
    // The listing is checked as the lookup reads it: an object's or
    // library's candidates (none when it holds no object), a listing's text.
    ConversionError prepared;
    SymbolSource symbols;
    if (shape.whole) {
        TextBlock block = listing.Release();
        if (!ReadSymbolSourceOfBlock(&block, &symbols, &prepared))
            return Fail(err, prepared.code == ERROR_NOT_ENOUGH_MEMORY
                                 ? "memory ran out reading listing " + Quoted(options.listing)
                                 : "listing " + Quoted(options.listing) + ": " + prepared.problem);
    } else {
        symbols = SymbolSourceOfListingText(listing.Release());
    }
    const bool objects = symbols.form == SOURCE_OBJECTS;
    const TextBlock &listingText = symbols.block.Block();
    const uint64_t cbListing = objects       ? (symbols.units.empty() ? 0 : 1)
                               : shape.whole ? listingText.cbText
                                             : shape.cbTotal;
    const LineEnds ends = objects       ? LineEnds{LINE_ENDS_CRLF, 0}
                          : shape.whole ? LineEndsOf(listingText.pText, listingText.cbText)
                                        : shape.lineEnds;
    const bool listingLf = ends.form == LINE_ENDS_LF;
    if (shape.whole && listingLf && !PutCrBeforeEveryLf(symbols.block.Record()))
        return Fail(err, "memory ran out reading listing " + Quoted(options.listing));
    problem = ListingShapeProblem(cbListing, listingLf ? LineEnds{LINE_ENDS_CRLF, 0} : ends);
    if (!problem.empty())
        return Fail(err, "listing " + Quoted(options.listing) + ": " + problem);

    const bool toStdout = options.hasOutput && options.output == "-";
    const bool includeFromStdin = options.include == "-";
    const bool listingFromStdin = options.listing == "-";
    std::string output = options.output;
    if (!options.hasOutput) {
        // Read from standard input, the listing has no name: the include's
        // names the output instead.
        const std::string &formedFrom = listingFromStdin ? options.include : options.listing;
        if (FormOutputName(formedFrom.c_str(), OutputName, kOutputNameSize) == 0)
            return Fail(err, "the output name formed from " + Quoted(formedFrom) +
                                 " is too long; name the output with -o");
        output = OutputName;
    }
    OutputTarget target;
    TemporaryOutput temporary;
    if (!toStdout) {
        // The inputs have been read, but replacing one would still destroy it.
        std::error_code ec;
        if (!includeFromStdin && fs::equivalent(options.include, output, ec))
            return Fail(err, "the output " + Quoted(output) + " is the include file " + Quoted(options.include) +
                                 "; name another output with -o");
        if (!listingFromStdin && fs::equivalent(options.listing, output, ec))
            return Fail(err, "the output " + Quoted(output) + " is the listing " + Quoted(options.listing) +
                                 "; name another output with -o");
        if (!ResolveOutput(output, &target, &problem))
            return Fail(err, problem);
        // Checked before the conversion, so that an output that can never
        // be written fails at once; the temporary file itself is made only
        // once the result is complete.
        if (target.kind == OutputTarget::Replace && !temporary.Prepare(target, output, &problem))
            return Fail(err, problem + "; " + Quoted(output) + " was not changed");
    }
    if (hooks.outputMoment != nullptr)
        hooks.outputMoment(OutputMoment::BeforeConversion);
    temporary.HoldBeforeRename(hooks.outputMoment);

    RunMemoryHold memory(hooks.leaveToProcessEnd);
    ConversionResult &result = memory->result;
    bool ok;
    {
        ReportSinkScope reports;
        ok = ConvertInto(options, hooks.leaveToProcessEnd, include, symbols, &result, reports, &problem);
    }
    // A replaced line keeps its text only up to a CR or zero byte inside it.
    if (ok && result.nCutLine != 0) {
        problem = "include file " + Quoted(options.include) + ": " +
                  ReplacedLineProblem(result.cutLine, result.nCutLine);
        ok = false;
    }
    // The risks in the calls the include now makes, and with -v or --report
    // the notes on how to call what is not __cdecl; --strict makes the risks
    // errors that keep the output from being written.
    // In one write: standard error is unbuffered, and the Windows runtime
    // writes it, in text mode, at a cost per call (ten pieces took 0.15 s
    // under Wine).
    WarningText &warnings = memory->warnings;
    if (ok)
        warnings = ConversionWarnings({options.verbose || options.report, options.strict}, options.include,
                                      options.listing, LinesOf(result), result.facts);
    err.write(warnings.text.get(), static_cast<std::streamsize>(warnings.cb));
    const std::string unchanged = toStdout ? "" : "; " + Quoted(output) + " was not changed";
    if (options.strict && warnings.cRisks != 0) {
        Fail(err, "--strict: " + std::to_string(warnings.cRisks) +
                      (warnings.cRisks == 1 ? " warning" : " warnings") + unchanged);
        return kExitStrict;
    }
    if (!ok)
        return Fail(err, problem + unchanged);

    MemHeapBlock &converted = *result.output.Block();
    const char *pData = converted.pData;
    const size_t cbData = includeLf ? TakeCrOutOfEveryCrLf(converted.pData, converted.cbData) : converted.cbData;
    bool outputUnchanged = false;
    if (!PutResult(toStdout, out, target, &temporary, pData, cbData, true, &problem, &outputUnchanged))
        return problem.empty() ? kExitFileError : Fail(err, problem + (outputUnchanged ? unchanged : ""));
    // Success is silent, as build steps expect; the summary is asked for.
    if (options.report)
        PrintReportLines(options, result, origins, err);
    if (options.report || options.verbose)
        err << (includeLf ? LfAloneNote(options.include, true) : "")
            << (listingLf ? LfAloneNote(options.listing, false) : "");
    if (options.report || options.verbose)
        PrintSummary(toStdout ? std::string("standard output") : output, result, origins, err);
    return kExitConverted;
}

}  // namespace

void PrepareProcessForOneRun() { PrepareProcessForOneConversion(); }

int RunCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    return RunCli(args, out, err, RunHooks());
}

int RunCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, const RunHooks &hooks) {
    CliOptions options;
    std::string error;
    switch (ParseCommandLine(args, &options, &error)) {
    case ParseResult::Help:
        out << UsageText();
        return kExitConverted;
    case ParseResult::Version:
        out << kProgram << " " << SYMBRIDGE_VERSION << "\n";
        return kExitConverted;
    case ParseResult::UsageError:
        err << kProgram << ": error: " << error << "\n"
            << "Usage: " << kProgram << " [-v] [--report] [--strict] INCLUDE LISTING [-o OUTPUT]\n"
            << "       " << kProgram << " --generate [-v] [--strict] INPUT [-o OUTPUT] [--match PATTERN]...\n"
            << "Try '" << kProgram << " --help' for more information.\n";
        return kExitUsage;
    case ParseResult::Run:
        break;
    }
    // Memory can run out anywhere; the message must then need none itself.
    try {
        if (options.generate)
            return GenerateIncludeFile(options, out, err);
        return Convert(options, out, err, hooks);
    } catch (const std::bad_alloc &) {
        if (options.generate)
            err << kProgram << ": error: memory ran out generating the include of '" << options.listing
                << "'; nothing was changed\n";
        else
            err << kProgram << ": error: memory ran out converting include file '" << options.include
                << "' with listing '" << options.listing << "'; nothing was changed\n";
        return kExitFileError;
    }
}

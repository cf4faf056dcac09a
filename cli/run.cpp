#include "cli/run.h"

#include "cli/diagnostics.h"
#include "cli/options.h"
#include "protoconv/protoconv.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <ostream>
#include <random>

namespace fs = std::filesystem;

#ifndef SYMBRIDGE_VERSION
#define SYMBRIDGE_VERSION "unknown"
#endif

namespace {

const char kProgram[] = "symbridge-cli";

// Where the toolkit's reports go while a conversion runs: standard error,
// never a message box, and remembered so that no success is claimed after one.
std::ostream *g_reportStream = nullptr;
bool g_reported = false;

void PrintReport(const char *pszCaption, const char *pszText) {
    g_reported = true;
    if (g_reportStream == nullptr)
        return;
    std::string text = pszText != nullptr ? pszText : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    *g_reportStream << kProgram << ": error: " << (pszCaption ? pszCaption : "") << ": " << text << "\n";
}

class ReportSinkScope {
public:
    explicit ReportSinkScope(std::ostream &err) {
        g_reportStream = &err;
        g_reported = false;
        SetReportSink(&PrintReport);
    }
    ~ReportSinkScope() {
        SetReportSink(nullptr);
        g_reportStream = nullptr;
    }
};

struct Tally {
    std::vector<ProtoLine> lines;
};

void Record(void *pContext, const ProtoLineEvent *pEvent) {
    static_cast<Tally *>(pContext)->lines.push_back(ProtoLineOf(*pEvent));
}

class ObserverScope {
public:
    explicit ObserverScope(Tally *tally) { SetProtoLineObserver(&Record, tally); }
    ~ObserverScope() { SetProtoLineObserver(nullptr, nullptr); }
};

int Fail(std::ostream &err, const std::string &message) {
    err << kProgram << ": error: " << message << "\n";
    return kExitFileError;
}

std::string Quoted(const std::string &name) { return "'" + name + "'"; }

// Reads a whole input file; empty *pProblem on success.
bool ReadInput(const std::string &name, const char *what, std::string *pBytes, std::string *pProblem) {
    std::error_code statusError;
    const fs::file_status status = fs::status(name, statusError);
    if (!fs::exists(status)) {
        *pProblem = std::string(what) + " " + Quoted(name) + " not found";
        return false;
    }
    if (fs::is_directory(status)) {
        *pProblem = std::string(what) + " " + Quoted(name) + " is a directory";
        return false;
    }
    // The conversion opens the file again and loads as many bytes as its
    // directory entry tells: a pipe (such as a process substitution) would be
    // empty by then, and the conversion would claim success with nothing
    // found in it.
    const std::string needsFile = "; name a file on disk, not a pipe or device";
    if (!fs::is_regular_file(status)) {
        *pProblem = std::string(what) + " " + Quoted(name) + " is not a regular file" + needsFile;
        return false;
    }
    std::error_code ec;
    const std::uintmax_t cbListed = fs::file_size(name, ec);
    std::ifstream in(name, std::ios::binary);
    if (ec || !in) {
        *pProblem = "cannot read " + std::string(what) + " " + Quoted(name);
        return false;
    }
    if (cbListed > 0xFFFFFFFFu) {
        *pProblem = std::string(what) + " " + Quoted(name) + " is 4 GiB or larger, more than a text file can hold here";
        return false;
    }
    // Read into a buffer of exactly the listed size: a listing of a whole
    // library is large, and a string grown while reading would hold up to
    // twice its size during the conversion.
    try {
        pBytes->resize(static_cast<size_t>(cbListed));
    } catch (const std::bad_alloc &) {
        *pProblem = "memory ran out reading " + std::string(what) + " " + Quoted(name);
        return false;
    }
    in.read(pBytes->data(), static_cast<std::streamsize>(pBytes->size()));
    const bool allRead = static_cast<std::uintmax_t>(in.gcount()) == cbListed;
    const bool atEnd = allRead && in.peek() == std::ifstream::traits_type::eof();
    if (in.bad()) {
        *pProblem = "cannot read " + std::string(what) + " " + Quoted(name);
        return false;
    }
    if (!allRead || !atEnd) {
        *pProblem = std::string(what) + " " + Quoted(name) + " does not hold the " +
                    std::to_string(cbListed) + " bytes its directory entry tells" + needsFile;
        return false;
    }
    return true;
}

} // namespace

std::string ReserveTemporaryBeside(const std::string &target, std::string *pProblem) {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = target;
        candidate += ".symbridge-" + std::to_string(rd() % 1000000) + ".tmp";
        const std::string name = candidate.string();
        // Created exclusively: a name merely checked for existence could be
        // taken in between, by another run or by a link planted in a shared
        // temporary directory, and the job would then write through it.
        const HANDLE hFile =
            CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hFile != INVALID_HANDLE_VALUE) {
            CloseHandle(hFile);
            return name;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            *pProblem = "cannot create " + Quoted(name);
            return std::string();
        }
    }
    *pProblem = "cannot find a free temporary name beside " + Quoted(target);
    return std::string();
}

namespace {

void PrintReportLines(const CliOptions &options, const Tally &tally, std::ostream &err) {
    err << MachineReportLine(options.listing, LastListingFacts()) << "\n";
    for (const ProtoLine &line : tally.lines)
        err << ReportLine(options.include, line) << "\n";
}

void PrintSummary(const std::string &outputName, const Tally &tally, std::ostream &err) {
    size_t converted = 0;
    for (const ProtoLine &line : tally.lines)
        if (!line.symbol.empty())
            ++converted;
    const size_t seen = tally.lines.size();
    err << kProgram << ": " << outputName << ": " << seen << (seen == 1 ? " prototype line, " : " prototype lines, ")
        << converted << " converted, " << seen - converted << " not found in the listing\n";
}

// The conversion proper, into temp; a message in *pProblem when it failed.
bool ConvertInto(const CliOptions &options, const std::string &temp, std::string *pProblem) {
    std::memset(&HeaderLines, 0, sizeof HeaderLines);
    std::strcpy(DumpbinName, options.listing.c_str());
    const DWORD result = RunLineJob(nullptr, options.include.c_str(), &HeaderLines, temp.c_str(), ConvertPrototypes);
    // The job returns 0 only when it stopped before the conversion ran.
    if (result == 0) {
        std::error_code ec;
        *pProblem = GetLastError() == ERROR_NOT_ENOUGH_MEMORY
                        ? "memory ran out loading include file " + Quoted(options.include)
                    : fs::exists(temp, ec) ? "cannot load include file " + Quoted(options.include)
                                           : "cannot create " + Quoted(temp);
        return false;
    }
    switch (LastConversionOutcome()) {
    case CONVERSION_WRITTEN:
        break;
    case CONVERSION_NO_LISTING:
        *pProblem = "cannot load listing " + Quoted(options.listing);
        return false;
    case CONVERSION_UTF16_INCLUDE:
        *pProblem = "include file " + Quoted(options.include) + ": " + kUtf16IncludeText;
        return false;
    case CONVERSION_APPEND_FAILED:
        *pProblem = "not enough memory to collect the output";
        return false;
    case CONVERSION_OUT_OF_MEMORY:
        *pProblem = LastConversionFile() == CONVERSION_FILE_LISTING
                        ? "memory ran out loading listing " + Quoted(options.listing)
                        : "memory ran out collecting the converted text of include file " + Quoted(options.include);
        return false;
    default:
        *pProblem = "cannot write " + Quoted(temp);
        return false;
    }
    if (g_reported) {
        *pProblem = "the conversion reported an error";
        return false;
    }
    return true;
}

int Convert(const CliOptions &options, std::ostream &out, std::ostream &err) {
    std::string include, listing, problem;
    if (!ReadInput(options.include, "include file", &include, &problem) ||
        !ReadInput(options.listing, "listing", &listing, &problem))
        return Fail(err, problem);
    if (!(problem = IncludeTextProblem(include)).empty())
        return Fail(err, "include file " + Quoted(options.include) + ": " + problem);
    if (!(problem = ListingTextProblem(listing)).empty())
        return Fail(err, "listing " + Quoted(options.listing) + ": " + problem);
    // The conversion loads the listing again; this copy has served its checks.
    std::string().swap(listing);
    if (options.listing.size() >= kDumpbinNameSize)
        return Fail(err, "listing name " + Quoted(options.listing) + " is longer than " +
                             std::to_string(kDumpbinNameSize - 1) + " characters");

    const bool toStdout = options.hasOutput && options.output == "-";
    std::string output = options.output;
    if (!options.hasOutput) {
        if (FormOutputName(options.listing.c_str(), OutputName, kOutputNameSize) == 0)
            return Fail(err, "the output name formed from " + Quoted(options.listing) +
                                 " is too long; name the output with -o");
        output = OutputName;
    }
    if (!toStdout) {
        if (NamesSameFile(options.include.c_str(), output.c_str()))
            return Fail(err, "the output " + Quoted(output) + " is the include file " + Quoted(options.include) +
                                 "; name another output with -o");
        if (NamesSameFile(options.listing.c_str(), output.c_str()))
            return Fail(err, "the output " + Quoted(output) + " is the listing " + Quoted(options.listing) +
                                 "; name another output with -o");
        std::error_code ec;
        if (fs::is_directory(output, ec))
            return Fail(err, "the output " + Quoted(output) + " is a directory");
    }

    std::error_code tempError;
    const fs::path tempDirectory = toStdout ? fs::temp_directory_path(tempError) : fs::path();
    if (tempError)
        return Fail(err, "no temporary directory: " + tempError.message());
    const std::string temp =
        ReserveTemporaryBeside(toStdout ? (tempDirectory / "symbridge-cli").string() : output, &problem);
    if (temp.empty())
        return Fail(err, problem + (toStdout ? "" : "; " + Quoted(output) + " was not changed"));

    // Whatever ends the run from here on, no temporary file stays behind
    // (it is gone already once renamed into place).
    struct TemporaryGuard {
        fs::path name;
        ~TemporaryGuard() {
            std::error_code ec;
            fs::remove(name, ec);
        }
    } guard{temp};

    Tally tally;
    bool converted;
    {
        ReportSinkScope sink(err);
        ObserverScope observer(&tally);
        converted = ConvertInto(options, temp, &problem);
    }
    // A replaced line keeps its text only up to a CR or zero byte inside it.
    std::vector<unsigned long> replacedLines;
    for (const ProtoLine &line : tally.lines)
        if (!line.symbol.empty())
            replacedLines.push_back(line.nLine);
    if (converted && !(problem = ConvertedLinesProblem(include, replacedLines)).empty()) {
        problem = "include file " + Quoted(options.include) + ": " + problem;
        converted = false;
    }
    // Warnings about the calls the include now makes; --strict makes them
    // errors that keep the output from being written.
    const std::vector<std::string> warnings =
        converted ? ConversionWarnings(options.include, options.listing, tally.lines, LastListingFacts())
                  : std::vector<std::string>();
    for (const std::string &warning : warnings)
        err << kProgram << (options.strict ? ": error: " : ": warning: ") << warning << "\n";
    if (options.strict && !warnings.empty()) {
        converted = false;
        problem = "--strict: " + std::to_string(warnings.size()) + (warnings.size() == 1 ? " warning" : " warnings");
    }
    std::error_code ec;
    if (!converted) {
        fs::remove(temp, ec);
        return Fail(err, problem + (toStdout ? "" : "; " + Quoted(output) + " was not changed"));
    }
    if (toStdout) {
        std::ifstream in(temp, std::ios::binary);
        out << in.rdbuf();
        out.flush();
        in.close();
        fs::remove(temp, ec);
        if (!out)
            return Fail(err, "cannot write to standard output");
    } else {
        fs::rename(temp, output, ec);
        if (ec) {
            fs::remove(temp, ec);
            return Fail(err, "cannot replace " + Quoted(output) + ": " + ec.message());
        }
    }
    // Success is silent, as build steps expect; the summary is asked for.
    if (options.report)
        PrintReportLines(options, tally, err);
    if (options.report || options.verbose)
        PrintSummary(toStdout ? std::string("standard output") : output, tally, err);
    return kExitConverted;
}

} // namespace

int RunCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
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
            << "Try '" << kProgram << " --help' for more information.\n";
        return kExitUsage;
    case ParseResult::Run:
        break;
    }
    // Memory can run out anywhere; the message must then need none itself.
    try {
        return Convert(options, out, err);
    } catch (const std::bad_alloc &) {
        err << kProgram << ": error: memory ran out converting include file '" << options.include
            << "' with listing '" << options.listing << "'; nothing was changed\n";
        return kExitFileError;
    }
}

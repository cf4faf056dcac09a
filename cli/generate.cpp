#include "cli/generate.h"

#include "cli/diagnostics.h"
#include "cli/errnotext.h"
#include "cli/input.h"
#include "cli/lineform.h"
#include "cli/output.h"
#include "cli/run.h"
#include "protoconv/listingtext.h"
#include "protoconv/protoconv.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <ostream>

namespace fs = std::filesystem;

namespace {

const char kProgram[] = "symbridge-cli";

std::string Quoted(const std::string &name) { return "'" + name + "'"; }

int Fail(std::ostream &err, const std::string &message) {
    err << kProgram << ": error: " << message << "\n";
    return kExitFileError;
}

// The symbol of a COMDAT flag line of the text form: a C++ name in the
// last parentheses, a C name bare behind "sym=".
std::string_view FlagLineSymbol(std::string_view line) {
    const size_t open = line.rfind('(');
    if (open != std::string_view::npos) {
        const size_t close = line.find(')', open);
        if (close != std::string_view::npos && close > open + 1 && line[open + 1] == '?')
            return line.substr(open + 1, close - open - 1);
    }
    const size_t sym = line.find("sym=");
    if (sym == std::string_view::npos)
        return {};
    size_t at = sym + 4;
    while (at < line.size() && line[at] == ' ')
        ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\r' && line[end] != '\n' && line[end] != '"')
        ++end;
    return line.substr(at, end - at);
}

// The candidates of a listing in its CR LF text form, in listing order.
// The text form tells no section kind: every candidate is taken for code.
void CandidatesOfText(const char *p, size_t cb, std::vector<GenerateCandidate> *pCandidates) {
    size_t lineEnd = 0;
    FindFlags(p, cb, [&](size_t at) {
        if (at < lineEnd)
            return;
        size_t start = at;
        while (start > 0 && p[start - 1] != '\n')
            --start;
        const void *lf = std::memchr(p + at, '\n', cb - at);
        const size_t end = lf == nullptr ? cb : static_cast<size_t>(static_cast<const char *>(lf) - p);
        lineEnd = end;
        const std::string_view symbol = FlagLineSymbol(std::string_view(p + start, end - start));
        if (!symbol.empty())
            pCandidates->push_back({std::string(symbol), true});
    });
}

bool StandardOutputClosed(int error) {
#ifdef EPIPE
    return error == EPIPE;
#else
    (void)error;
    return false;
#endif
}

}  // namespace

bool ReadGenerateInput(const std::string &name, GenerateRequest *pRequest, std::string *pProblem) {
    InputText input;
    InputText::ListingShape shape;
    if (!input.ReadListing(name, "input", &shape, pProblem))
        return false;
    ConversionError prepared;
    if (shape.whole && !PrepareListing(input.Block(), &prepared)) {
        input.Release();
        *pProblem = prepared.code == ERROR_NOT_ENOUGH_MEMORY ? "memory ran out reading input " + Quoted(name)
                                                             : "input " + Quoted(name) + ": " + prepared.problem;
        return false;
    }
    const uint64_t cbTotal = shape.whole ? input.Bytes().size() : shape.cbTotal;
    const LineEnds ends = shape.whole ? LineEndsOf(input.Bytes().data(), input.Bytes().size()) : shape.lineEnds;
    const bool lf = ends.form == LINE_ENDS_LF;
    if (shape.whole && lf && !PutCrBeforeEveryLf(input.Block())) {
        *pProblem = "memory ran out reading input " + Quoted(name);
        return false;
    }
    const std::string problem = ListingShapeProblem(cbTotal, lf ? LineEnds{LINE_ENDS_CRLF, 0} : ends);
    if (!problem.empty()) {
        *pProblem = "input " + Quoted(name) + ": " + problem;
        return false;
    }
    LineIndex text{};
    text.pText = const_cast<char *>(input.Bytes().data());
    text.cbText = input.Bytes().size();
    ListingFacts facts;
    ReadListingFacts(&text, &facts);
    pRequest->inputName = name;
    pRequest->machine = facts.machine;
    CandidatesOfText(input.Bytes().data(), input.Bytes().size(), &pRequest->candidates);
    return true;
}

int GenerateIncludeFile(const CliOptions &options, std::ostream &out, std::ostream &err) {
    std::string problem;
    GenerateRequest request;
    request.match = options.match;
    if (!ReadGenerateInput(options.listing, &request, &problem))
        return Fail(err, problem);

    const bool toStdout = !options.hasOutput || options.output == "-";
    OutputTarget target;
    TemporaryOutput temporary;
    if (!toStdout) {
        std::error_code ec;
        if (options.listing != "-" && fs::equivalent(options.listing, options.output, ec))
            return Fail(err, "the output " + Quoted(options.output) + " is the input " + Quoted(options.listing) +
                                 "; name another output with -o");
        if (!ResolveOutput(options.output, &target, &problem))
            return Fail(err, problem);
        if (target.kind == OutputTarget::Replace && !temporary.Prepare(target, options.output, &problem))
            return Fail(err, problem + "; " + Quoted(options.output) + " was not changed");
    }
    const std::string unchanged = toStdout ? "" : "; " + Quoted(options.output) + " was not changed";

    // No undecorator of the system's: the reader spells what it reads, and
    // Wine's dbghelp spells some names otherwise, which would make the
    // Windows build's bytes differ; a name it cannot read keeps its symbol.
    const GenerateResult result = GenerateInclude(request, UndecorateFn());
    if (result.Empty())
        return Fail(err, "input " + Quoted(options.listing) + " has no function and no variable to write" +
                             (request.match.empty() ? "" : " that --match keeps") + unchanged);

    // One write, as the conversion's diagnostics: standard error is
    // unbuffered.
    std::string warnings;
    for (const GenerateWarning &w : result.warnings)
        warnings += DiagnosticLine({options.listing, 0, {}}, DiagnosticKind::kNoProto, options.strict,
                                   (w.name.empty() ? w.symbol : w.name + " (" + w.symbol + ")") + ": " + w.text);
    err << warnings;
    if (options.strict && !result.warnings.empty()) {
        Fail(err, "--strict: " + std::to_string(result.warnings.size()) +
                      (result.warnings.size() == 1 ? " warning" : " warnings") + unchanged);
        return kExitStrict;
    }

    const char *pData = result.bytes.data();
    const size_t cbData = result.bytes.size();
    if (toStdout) {
        errno = 0;
        out.write(pData, static_cast<std::streamsize>(cbData));
        out.flush();
        const int error = errno;
        if (!out) {
            if (StandardOutputClosed(error))
                return kExitFileError;
            return Fail(err, "cannot write to standard output: " + ErrnoText(error));
        }
    } else if (target.kind == OutputTarget::InPlace) {
        if (!WriteInPlace(target, pData, cbData, &problem))
            return Fail(err, problem);
    } else if (!temporary.Create(&problem) || !temporary.Write(pData, cbData, &problem) ||
               !temporary.Commit(&problem)) {
        return Fail(err, problem + unchanged);
    }
    if (options.verbose)
        err << kProgram << ": " << (toStdout ? std::string("standard output") : options.output) << ": "
            << result.functions << (result.functions == 1 ? " function (" : " functions (") << result.withProto
            << " with a PROTO), " << result.variables << (result.variables == 1 ? " variable, " : " variables, ")
            << result.leftOut << " symbols left out\n";
    return kExitConverted;
}

#include "cli/generate.h"

#include "cli/diagnostics.h"
#include "cli/errnotext.h"
#include "cli/input.h"
#include "cli/lineform.h"
#include "cli/output.h"
#include "cli/run.h"
#include "protoconv/protoconv.h"
#include "protoconv/symbolsource.h"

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

}  // namespace

bool ReadGenerateInput(const std::string &name, GenerateRequest *pRequest, std::string *pProblem) {
    // Read as a conversion reads its listing: a text listing keeps only its
    // COMDAT lines (in their CR LF form), anything else is kept whole.
    InputText input;
    InputText::ListingShape shape;
    if (!input.ReadListing(name, "input", &shape, pProblem))
        return false;
    if (!shape.whole) {
        const std::string problem = ListingShapeProblem(
            shape.cbTotal, shape.lineEnds.form == LINE_ENDS_LF ? LineEnds{LINE_ENDS_CRLF, 0} : shape.lineEnds);
        if (!problem.empty()) {
            *pProblem = "input " + Quoted(name) + ": " + problem;
            return false;
        }
    }
    SymbolSource source;
    std::string problem;
    if (!ReadSymbolSource(reinterpret_cast<const unsigned char *>(input.Bytes().data()), input.Bytes().size(),
                          &source, &problem)) {
        *pProblem = "input " + Quoted(name) + ": " + problem;
        return false;
    }
    pRequest->inputName = name;
    pRequest->machine = source.facts.machine;
    pRequest->candidates.reserve(source.candidates.size());
    for (const SymbolCandidateOf &c : source.candidates)
        if (c.kind != SYMBOL_OTHER)
            pRequest->candidates.push_back({std::string(c.name), c.kind != SYMBOL_DATA});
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
    bool outputUnchanged = false;
    if (!PutResult(toStdout, out, target, &temporary, pData, cbData, false, &problem, &outputUnchanged))
        return problem.empty() ? kExitFileError : Fail(err, problem + (outputUnchanged ? unchanged : ""));
    if (options.verbose)
        err << kProgram << ": " << (toStdout ? std::string("standard output") : options.output) << ": "
            << result.functions << (result.functions == 1 ? " function (" : " functions (") << result.withProto
            << " with a PROTO), " << result.variables << (result.variables == 1 ? " variable, " : " variables, ")
            << result.leftOut << " symbols left out\n";
    return kExitConverted;
}

#include "cli/diagnostics.h"

#include "protoconv/coff.h"
#include "protoconv/symbolsource.h"
#include "textkit/parallel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(value));
    return text;
}

// Where the diagnostics of one run go, each in its line of text.
class DiagnosticSink {
public:
    DiagnosticSink(const DiagnosticOptions &options, const std::string &include, const std::string &listing,
                   std::string *pText)
        : options_(options), include_(include), listing_(listing), text_(*pText) {}
    void Add(const std::vector<Diagnostic> &found) {
        for (const Diagnostic &diagnostic : found) {
            const DiagnosticPlace place{
                diagnostic.file == DiagnosticFile::kListing ? listing_ : include_, diagnostic.nLine, {}};
            text_.append(DiagnosticLine(place, diagnostic.kind, options_.strict, diagnostic.message));
            ++(SeverityOf(diagnostic.kind) == DiagnosticSeverity::kRisk ? cRisks : cNotes);
        }
    }
    size_t cRisks = 0;
    size_t cNotes = 0;

private:
    const DiagnosticOptions &options_;
    const std::string &include_;
    const std::string &listing_;
    std::string &text_;
};

}  // namespace

std::string ShownFileName(const std::string &file) { return file == "-" ? std::string("<stdin>") : file; }

std::string DiagnosticLine(const DiagnosticPlace &place, DiagnosticKind kind, bool strict,
                           const std::string &message) {
    std::string text(place.file == "-" ? std::string_view("<stdin>") : place.file);
    if (!place.member.empty())
        text.append("(").append(place.member).append(")");
    if (place.nLine != 0)
        text.append(":").append(std::to_string(place.nLine));
    const char *severity = SeverityOf(kind) == DiagnosticSeverity::kNote ? ": note: "
                           : strict                                      ? ": error: "
                                                                         : ": warning: ";
    return text.append(severity).append(message).append("\n");
}

WarningText ConversionWarnings(const DiagnosticOptions &options, const std::string &include,
                               const std::string &listing, const ProtoLineRuns &lines, const ListingFacts &facts) {
    AllocatingPassScope allocating;
    const bool x64 = facts.machine == MACHINE_X64;
    // Where each run starts among all the lines.
    std::vector<size_t> runStarts(lines.size() + 1, 0);
    for (size_t run = 0; run < lines.size(); ++run)
        runStarts[run + 1] = runStarts[run] + lines[run]->size();
    const size_t cLines = runStarts.back();
    // A library's include warns on thousands of lines: each part's text is
    // worked out on its own thread, then the parts are copied into one
    // block at once.
    struct Part {
        std::string text;
        size_t cRisks = 0;
        size_t cNotes = 0;
    };
    const size_t perPart = PerPartFor(cLines, 128);
    std::vector<Part> parts(PartsOf(cLines, perPart) + 1);
    {
        DiagnosticSink sink(options, include, listing, &parts[0].text);
        std::vector<Diagnostic> found;
        ListingDiagnostics(facts, options.notes, &found);
        sink.Add(found);
        parts[0].cRisks = sink.cRisks;
        parts[0].cNotes = sink.cNotes;
    }
    RunRanges(cLines, perPart, [&](size_t k, size_t first, size_t end) {
        Part &part = parts[k + 1];
        DiagnosticSink sink(options, include, listing, &part.text);
        std::vector<Diagnostic> found;
        size_t run =
            static_cast<size_t>(std::upper_bound(runStarts.begin(), runStarts.end(), first) - runStarts.begin()) -
            1;
        for (size_t i = first; i < end; ++i) {
            while (i >= runStarts[run + 1])
                ++run;
            found.clear();
            LineDiagnostics((*lines[run])[i - runStarts[run]], x64, options.notes, &found);
            sink.Add(found);
        }
        part.cRisks = sink.cRisks;
        part.cNotes = sink.cNotes;
    });
    WarningText result;
    std::vector<size_t> offsets(parts.size(), 0);
    for (size_t k = 0; k < parts.size(); ++k) {
        offsets[k] = result.cb;
        result.cb += parts[k].text.size();
        result.cRisks += parts[k].cRisks;
        result.cNotes += parts[k].cNotes;
    }
    // Not filled first: the parts' copies are the first to touch its pages,
    // each on its own thread.
    result.text.reset(new char[std::max<size_t>(result.cb, 1)]);
    RunParts(parts.size(), [&](size_t k) {
        parts[k].text.copy(result.text.get() + offsets[k], parts[k].text.size());
        std::string().swap(parts[k].text);
    });
    return result;
}

SymbolOrigins ReadSymbolOrigins(std::string_view bytes) {
    SymbolOrigins origins;
    SymbolSource source;
    std::string problem;
    if (!ReadSymbolSource(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &source,
                          &problem) ||
        source.form != SOURCE_OBJECTS)
        return origins;
    origins.input = KindOfSymbolInput(bytes).input;
    for (const SymbolUnit &unit : source.units)
        origins.units.push_back(unit.name);
    for (const SymbolCandidateOf &candidate : source.candidates)
        if (LookupReads(candidate) && candidate.nUnit < origins.units.size())
            origins.unitOf.emplace(std::string(candidate.name), candidate.nUnit);
    return origins;
}

SymbolOrigins KindOfSymbolInput(std::string_view bytes) {
    SymbolOrigins origins;
    switch (ClassifyListing(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size())) {
    case LISTING_FORM_ARCHIVE:
        origins.input = SymbolOrigins::kLibrary;
        break;
    case LISTING_FORM_OBJECT:
    case LISTING_FORM_ANONYMOUS:
        origins.input = SymbolOrigins::kObject;
        break;
    default:
        break;
    }
    return origins;
}

const char *InputWord(const SymbolOrigins &origins) {
    switch (origins.input) {
    case SymbolOrigins::kObject:
        return "object";
    case SymbolOrigins::kLibrary:
        return "library";
    case SymbolOrigins::kListing:
        break;
    }
    return "listing";
}

std::string MachineReportLine(const std::string &listing, const ListingFacts &facts) {
    return MachineReportLine(listing, facts, SymbolOrigins());
}

std::string MachineReportLine(const std::string &listing, const ListingFacts &facts,
                              const SymbolOrigins &origins) {
    const std::string machine = facts.machine == MACHINE_X64 ? "x64" : "x86";
    // An object's machine is its file header's; a library's, its first
    // member's, which every other must share.
    if (origins.input == SymbolOrigins::kObject)
        return ShownFileName(listing) + ": machine " + machine + " (" + Hex(facts.machineValue) + ")";
    if (origins.input == SymbolOrigins::kLibrary)
        return ShownFileName(listing) + ": machine " + machine + " (" + Hex(facts.machineValue) +
               (origins.units.empty() ? std::string() : ", " + origins.units[0]) + ")";
    if (facts.nMachineLine == 0)
        return ShownFileName(listing) + ": machine " + machine + " (no file header machine line)";
    return ShownFileName(listing) + ": machine " + machine + " (" + Hex(facts.machineValue) + ", listing line " +
           std::to_string(facts.nMachineLine) + ")";
}

std::string ReportLine(const std::string &include, const ProtoLine &line) {
    return ReportLine(include, line, SymbolOrigins());
}

std::string ReportLine(const std::string &include, const ProtoLine &line, const SymbolOrigins &origins) {
    std::string text = ShownFileName(include) + ":" + std::to_string(line.nLine) + ": " + line.name + " -> ";
    if (line.symbol.empty())
        return text + (origins.input == SymbolOrigins::kListing ? std::string("not in listing")
                                                                : std::string("not in the ") + InputWord(origins));
    text += line.symbol + " (function, " +
            (line.convention.empty() ? std::string("no convention named") : line.convention) + ")";
    // In a library, the member it came from.
    if (origins.input == SymbolOrigins::kLibrary) {
        const auto found = origins.unitOf.find(line.symbol);
        if (found != origins.unitOf.end())
            text += " from " + origins.units[found->second];
    }
    if (line.cMatches > 1) {
        const char *how = "the first is used";
        if (line.overloadChoice == OVERLOAD_EXACT)
            how = "chosen by the prototype's types";
        else if (line.overloadChoice == OVERLOAD_SIZE_CLASS)
            how = "chosen by the size classes of the prototype's types";
        text +=
            " (" + std::to_string(line.cMatches) + " functions have this name; " + how + ", check the overload)";
    }
    return text;
}

#include "cli/diagnostics.h"

#include "textkit/parallel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(value));
    return text;
}

// The chosen symbol with its complete undecoration.
std::string ChosenSymbolText(const ProtoLine &line) {
    return line.symbol + (line.undecorated.empty() ? std::string() : " (\"" + line.undecorated + "\")");
}

std::string ConventionOf(const ProtoLine &line) {
    return line.convention.empty() ? std::string("of no convention named") : line.convention;
}

// How the registers of a convention are loaded by hand.
std::string RegisterHint(const std::string &convention) {
    if (convention == "__fastcall")
        return "the first two DWORD arguments in ECX and EDX, the rest pushed right to left";
    if (convention == "__thiscall")
        return "the object's address in ECX, the arguments pushed right to left";
    if (convention == "__vectorcall")
        return "ECX and EDX, and XMM0 to XMM5 for floating-point and vector arguments, as __vectorcall wants";
    return "the arguments where its convention wants them";
}

// The kind of what is said of the form written for a line, if anything is:
// a function that is not __cdecl.
std::optional<DiagnosticKind> FormKind(const ProtoLine &line) {
    switch (line.form) {
    case FORM_STDCALL_ALIAS:
        return DiagnosticKind::kStdcallForm;
    case FORM_NEAR_TEXTEQU:
        return DiagnosticKind::kRegisterForm;
    case FORM_X64_PROC:
        return DiagnosticKind::kX64ProcForm;
    case FORM_SYSCALL:
        // A function that removes its own arguments, called as one whose
        // caller removes them: the stack is off by their size after a call.
        if (line.convention != "__cdecl")
            return DiagnosticKind::kVarargConvention;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// What was written for the line, and how to call it.
std::string FormMessage(DiagnosticKind kind, const ProtoLine &line) {
    switch (kind) {
    case DiagnosticKind::kStdcallForm:
        return "is __stdcall: written as a STDCALL prototype of " + line.name + " with ALIAS <_" + line.name +
               "@" + std::to_string(line.cbStdcallArgs) + ">; call it with INVOKE " + line.name +
               ", or push the arguments and call " + line.name + " (the callee removes them)";
    case DiagnosticKind::kRegisterForm:
        return "is " + ConventionOf(line) +
               ": written as EXTERNDEF SYSCALL and TEXTEQU, without a prototype; load " +
               RegisterHint(line.convention) + ", then call " + line.name + " (INVOKE " + line.name +
               " does not assemble)";
    case DiagnosticKind::kX64ProcForm:
        return "is " + ConventionOf(line) +
               " on x64: written as EXTERNDEF PROC and TEXTEQU, without a prototype; " +
               "load the registers by hand and call " + line.name + " (INVOKE " + line.name +
               " does not assemble)";
    case DiagnosticKind::kVarargConvention:
    default:
        return "is " + ConventionOf(line) +
               ", but the prototype has VARARG: written as a SysCall prototype, in which the caller removes the "
               "arguments; check the prototype";
    }
}

// The language types that say what the x86 conventions do.
bool LanguageAgrees(const std::string &language, const std::string &convention) {
    if (language == "C" || language == "SYSCALL")
        return convention == "__cdecl";
    if (language == "STDCALL")
        return convention == "__stdcall";
    if (language == "FASTCALL")
        return convention == "__fastcall";
    if (language == "VECTORCALL")
        return convention == "__vectorcall";
    return false;
}

// Where the diagnostics of one run go: each kind weighed, those not asked
// for dropped before their text is formed.
class DiagnosticSink {
public:
    DiagnosticSink(const DiagnosticOptions &options, std::string *pText) : options_(options), text_(*pText) {}
    bool Wants(DiagnosticKind kind) const {
        return options_.notes || SeverityOf(kind) == DiagnosticSeverity::kRisk;
    }
    void Add(const DiagnosticPlace &place, DiagnosticKind kind, const std::string &message) {
        if (!Wants(kind))
            return;
        text_.append(DiagnosticLine(place, kind, options_.strict, message));
        ++(SeverityOf(kind) == DiagnosticSeverity::kRisk ? cRisks : cNotes);
    }
    size_t cRisks = 0;
    size_t cNotes = 0;

private:
    const DiagnosticOptions &options_;
    std::string &text_;
};

// The diagnostics of one line, in the order they are given.
void LineDiagnostics(const std::string &include, const ProtoLine &line, bool x64, DiagnosticSink &sink) {
    const DiagnosticPlace place{include, line.nLine, {}};
    const std::string name = line.name + ": ";
    if (line.symbol.empty()) {
        if (!line.generatedNames.empty())
            sink.Add(place, DiagnosticKind::kQualifiedOnly,
                     name +
                         "only qualified functions (in a namespace or class) have this name as their last "
                         "part; the line was copied as it is: name the one meant by its generated name, " +
                         line.generatedNames);
        if ((line.fPassed & (PASSED_DATA | PASSED_TOO_LONG)) == 0)
            return;
        std::string what;
        if (line.fPassed & PASSED_DATA)
            what = "only as data (a variable, a table or a function's local static), not as a function";
        if (line.fPassed & PASSED_TOO_LONG)
            what += std::string(what.empty() ? "only" : ", or") + " as a function whose decorated name is over " +
                    std::to_string(kLongestUsableSymbol) + " characters, more than the assembler takes";
        sink.Add(place, DiagnosticKind::kNotAFunction,
                 name + "the listing has this name " + what + "; the line was copied as it is");
        return;
    }
    if (line.cMatches > 1) {
        const char *how = "the first in the listing was used";
        switch (line.overloadChoice) {
        case OVERLOAD_EXACT:
            how = "the one whose parameter types are the prototype's was used";
            break;
        case OVERLOAD_SIZE_CLASS:
            how = "none has the prototype's types; the one whose parameters are of their sizes was used";
            break;
        case OVERLOAD_AMBIGUOUS:
            how = "several fit the prototype's types equally; the first of them in the listing was used";
            break;
        default:
            break;
        }
        sink.Add(place, DiagnosticKind::kOverloads,
                 name + std::to_string(line.cMatches) + " functions have this name (overloads); " + how + ", " +
                     ChosenSymbolText(line) + "; check that it is the one meant");
    }
    const std::optional<DiagnosticKind> form = FormKind(line);
    if (form && sink.Wants(*form))
        sink.Add(place, *form, name + ChosenSymbolText(line) + " " + FormMessage(*form, line));
    if (!line.language.empty()) {
        const bool disagrees = x64 ? (line.language == "VECTORCALL") != (line.convention == "__vectorcall")
                                   : !LanguageAgrees(line.language, line.convention);
        if (disagrees)
            sink.Add(place, DiagnosticKind::kLanguageDisagrees,
                     name + "the prototype declares " + line.language + ", but " + ChosenSymbolText(line) +
                         " is " + ConventionOf(line) + "; the language type was not written");
    }
}

}  // namespace

bool EventMayWarn(const ProtoLineEvent &event) {
    if (event.pszDecorated == nullptr)
        return (event.fPassed & (PASSED_DATA | PASSED_TOO_LONG)) != 0 ||
               (event.pszGeneratedNames != nullptr && event.pszGeneratedNames[0] != '\0');
    return event.cMatches > 1 || event.form != FORM_SYSCALL ||
           std::strcmp(event.pszConvention != nullptr ? event.pszConvention : "", "__cdecl") != 0 ||
           (event.pszLanguage != nullptr && event.pszLanguage[0] != '\0');
}

// Every kind is named, so that a new one is weighed where it is added.
DiagnosticSeverity SeverityOf(DiagnosticKind kind) {
    switch (kind) {
    case DiagnosticKind::kOverloads:
    case DiagnosticKind::kLanguageDisagrees:
    case DiagnosticKind::kVarargConvention:
    case DiagnosticKind::kNotAFunction:
    case DiagnosticKind::kQualifiedOnly:
    case DiagnosticKind::kNoComdat:
    case DiagnosticKind::kOtherMachine:
    case DiagnosticKind::kNoProto:
        break;
    case DiagnosticKind::kStdcallForm:
    case DiagnosticKind::kRegisterForm:
    case DiagnosticKind::kX64ProcForm:
        return DiagnosticSeverity::kNote;
    }
    return DiagnosticSeverity::kRisk;
}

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
        DiagnosticSink sink(options, &parts[0].text);
        if (!facts.hasComdat)
            sink.Add(
                {listing, 0, {}}, DiagnosticKind::kNoComdat,
                "the listing has no COMDAT line at all, so no prototype can be converted; compile with /Gy so "
                "that each function has a COMDAT section of its own");
        if (facts.nOtherMachineLine != 0)
            sink.Add({listing, facts.nOtherMachineLine, {}}, DiagnosticKind::kOtherMachine,
                     "this file header's machine (" + Hex(facts.otherMachineValue) + ") is not the first one's (" +
                         Hex(facts.machineValue) + ", line " + std::to_string(facts.nMachineLine) +
                         "); the lines of the first are written");
        parts[0].cRisks = sink.cRisks;
        parts[0].cNotes = sink.cNotes;
    }
    RunRanges(cLines, perPart, [&](size_t k, size_t first, size_t end) {
        Part &part = parts[k + 1];
        DiagnosticSink sink(options, &part.text);
        size_t run =
            static_cast<size_t>(std::upper_bound(runStarts.begin(), runStarts.end(), first) - runStarts.begin()) -
            1;
        for (size_t i = first; i < end; ++i) {
            while (i >= runStarts[run + 1])
                ++run;
            LineDiagnostics(include, (*lines[run])[i - runStarts[run]], x64, sink);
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

std::string MachineReportLine(const std::string &listing, const ListingFacts &facts) {
    const std::string machine = facts.machine == MACHINE_X64 ? "x64" : "x86";
    if (facts.nMachineLine == 0)
        return ShownFileName(listing) + ": machine " + machine + " (no file header machine line)";
    return ShownFileName(listing) + ": machine " + machine + " (" + Hex(facts.machineValue) + ", listing line " +
           std::to_string(facts.nMachineLine) + ")";
}

std::string ReportLine(const std::string &include, const ProtoLine &line) {
    std::string text = ShownFileName(include) + ":" + std::to_string(line.nLine) + ": " + line.name + " -> ";
    if (line.symbol.empty())
        return text + "not in listing";
    text += line.symbol + " (function, " +
            (line.convention.empty() ? std::string("no convention named") : line.convention) + ")";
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

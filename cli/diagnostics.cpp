#include "cli/diagnostics.h"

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

std::string WarningPrefix(const std::string &include, const ProtoLine &line) {
    return include + ":" + std::to_string(line.nLine) + ": " + line.name + ": ";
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

std::string FormWarning(const ProtoLine &line) {
    switch (line.form) {
    case FORM_STDCALL_ALIAS:
        return "is __stdcall: written as a STDCALL prototype of " + line.name + " with ALIAS <_" + line.name +
               "@" + std::to_string(line.cbStdcallArgs) + ">; call it with INVOKE " + line.name +
               ", or push the arguments and call " + line.name + " (the callee removes them)";
    case FORM_NEAR_TEXTEQU:
        return "is " + ConventionOf(line) +
               ": written as EXTERNDEF SYSCALL and TEXTEQU, without a prototype; load " +
               RegisterHint(line.convention) + ", then call " + line.name + " (INVOKE " + line.name +
               " does not assemble)";
    case FORM_X64_PROC:
        return "is " + ConventionOf(line) +
               " on x64: written as EXTERNDEF PROC and TEXTEQU, without a prototype; " +
               "load the registers by hand and call " + line.name + " (INVOKE " + line.name +
               " does not assemble)";
    case FORM_SYSCALL:
        if (line.convention != "__cdecl")
            return "is " + ConventionOf(line) +
                   ", but the prototype has VARARG: written as a SysCall prototype, in which the caller removes "
                   "the arguments; check the prototype";
        return std::string();
    default:
        return std::string();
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

// The warnings of one line, in the order they are given.
void LineWarnings(const std::string &include, const ProtoLine &line, bool x64,
                  std::vector<std::string> &warnings) {
    if (line.symbol.empty()) {
        if ((line.fPassed & (PASSED_DATA | PASSED_TOO_LONG)) == 0)
            return;
        std::string what;
        if (line.fPassed & PASSED_DATA)
            what = "only as data (a variable, a table or a function's local static), not as a function";
        if (line.fPassed & PASSED_TOO_LONG)
            what += std::string(what.empty() ? "only" : ", or") + " as a function whose decorated name is over " +
                    std::to_string(kLongestUsableSymbol) + " characters, more than the assembler takes";
        warnings.push_back(WarningPrefix(include, line) + "the listing has this name " + what +
                           "; the line was copied as it is");
        return;
    }
    if (line.cMatches > 1)
        warnings.push_back(WarningPrefix(include, line) + std::to_string(line.cMatches) +
                           " functions have this name (overloads); the first in the listing was used, " +
                           ChosenSymbolText(line) + "; check that it is the one meant");
    const std::string form = FormWarning(line);
    if (!form.empty())
        warnings.push_back(WarningPrefix(include, line) + ChosenSymbolText(line) + " " + form);
    if (!line.language.empty()) {
        const bool disagrees = x64 ? (line.language == "VECTORCALL") != (line.convention == "__vectorcall")
                                   : !LanguageAgrees(line.language, line.convention);
        if (disagrees)
            warnings.push_back(WarningPrefix(include, line) + "the prototype declares " + line.language +
                               ", but " + ChosenSymbolText(line) + " is " + ConventionOf(line) +
                               "; the language type was not written");
    }
}

}  // namespace

bool EventMayWarn(const ProtoLineEvent &event) {
    if (event.pszDecorated == nullptr)
        return (event.fPassed & (PASSED_DATA | PASSED_TOO_LONG)) != 0;
    return event.cMatches > 1 || event.form != FORM_SYSCALL ||
           std::strcmp(event.pszConvention != nullptr ? event.pszConvention : "", "__cdecl") != 0 ||
           (event.pszLanguage != nullptr && event.pszLanguage[0] != '\0');
}

WarningText ConversionWarnings(const std::string &prefix, const std::string &include, const std::string &listing,
                               const ProtoLineRuns &lines, const ListingFacts &facts) {
    AllocatingPassScope allocating;
    std::vector<std::string> warnings;
    if (!facts.hasComdat)
        warnings.push_back(listing +
                           ": the listing has no COMDAT line at all, so no prototype can be converted; compile "
                           "with /Gy so that each function has a COMDAT section of its own");
    if (facts.nOtherMachineLine != 0)
        warnings.push_back(listing + ":" + std::to_string(facts.nOtherMachineLine) +
                           ": this file header's machine (" + Hex(facts.otherMachineValue) +
                           ") is not the first one's (" + Hex(facts.machineValue) + ", line " +
                           std::to_string(facts.nMachineLine) + "); the lines of the first are written");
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
        size_t count = 0;
    };
    const size_t perPart = PerPartFor(cLines, 128);
    std::vector<Part> parts(PartsOf(cLines, perPart) + 1);
    for (const std::string &warning : warnings)
        parts[0].text.append(prefix).append(warning).append("\n");
    parts[0].count = warnings.size();
    RunRanges(cLines, perPart, [&](size_t k, size_t first, size_t end) {
        Part &part = parts[k + 1];
        std::vector<std::string> found;
        size_t run =
            static_cast<size_t>(std::upper_bound(runStarts.begin(), runStarts.end(), first) - runStarts.begin()) -
            1;
        for (size_t i = first; i < end; ++i) {
            while (i >= runStarts[run + 1])
                ++run;
            found.clear();
            LineWarnings(include, (*lines[run])[i - runStarts[run]], x64, found);
            for (const std::string &warning : found)
                part.text.append(prefix).append(warning).append("\n");
            part.count += found.size();
        }
    });
    WarningText result;
    std::vector<size_t> offsets(parts.size(), 0);
    for (size_t k = 0; k < parts.size(); ++k) {
        offsets[k] = result.cb;
        result.cb += parts[k].text.size();
        result.count += parts[k].count;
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
        return listing + ": machine " + machine + " (no file header machine line)";
    return listing + ": machine " + machine + " (" + Hex(facts.machineValue) + ", listing line " +
           std::to_string(facts.nMachineLine) + ")";
}

std::string ReportLine(const std::string &include, const ProtoLine &line) {
    std::string text = include + ":" + std::to_string(line.nLine) + ": " + line.name + " -> ";
    if (line.symbol.empty())
        return text + "not in listing";
    text += line.symbol + " (function, " +
            (line.convention.empty() ? std::string("no convention named") : line.convention) + ")";
    if (line.cMatches > 1)
        text += " (" + std::to_string(line.cMatches) +
                " functions have this name; the first is used, check the overload)";
    return text;
}

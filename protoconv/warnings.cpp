/*
 * Turns the outcome of a conversion into diagnostics and their wording. ConversionDiagnostics asks
 * ListingDiagnostics about the listing as a whole, then hands each kept ProtoLine to
 * LineDiagnostics, which appends to the same vector. SeverityOf splits the kinds into risks and
 * notes; that split decides what is formed when notes are not wanted and what RiskBoxText shows.
 * EventMayWarn and EventMayRisk ask the same questions of the raw event beforehand, so a condition
 * added to LineDiagnostics needs its counterpart there, or the line may be dropped before it can
 * be reported.
 */
#include "protoconv/warnings.h"

#include <cstdio>
#include <cstring>
#include <optional>

const char kRiskBoxCaption[] = "Symbridge: warnings for ";

namespace {

// Upper-case digits without a prefix: 0x8664 gives "8664". A DWORD needs at most eight digits, so
// the buffer has room to spare.
std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(value));
    return text;
}

// The chosen symbol with its complete undecoration.
std::string ChosenSymbolText(const ProtoLine &line) {
    // Without an undecoration the symbol stands alone, so that no empty quotes appear in the
    // message.
    return line.symbol + (line.undecorated.empty() ? std::string() : " (\"" + line.undecorated + "\")");
}

// The fallback is worded to follow "is ", which is how the messages use it: "is of no convention
// named".
std::string ConventionOf(const ProtoLine &line) {
    return line.convention.empty() ? std::string("of no convention named") : line.convention;
}

// How the registers of a convention are loaded by hand.
std::string RegisterHint(const std::string &convention) {
    // The texts complete "load ..., then call" in FormMessage, so each must read as the object of
    // "load". An unknown or empty convention gets the general wording at the end.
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
    // The form decides alone except for FORM_SYSCALL, where the convention does too. An empty
    // convention there differs from "__cdecl" and so counts as the VARARG risk.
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
    // Each text continues a sentence that LineDiagnostics begins with the name and the chosen
    // symbol, hence the leading "is". For a name Foo with cbStdcallArgs 8, the first case writes
    // "ALIAS <_Foo@8>".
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
    // The comparison is exact, case included. A language not listed here agrees with no
    // convention, so on x86 it is reported whatever the function is; so is a listed one when the
    // convention is empty.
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

// A risk passes whatever notes says; only the kinds that SeverityOf calls notes depend on it.
bool Wanted(DiagnosticKind kind, bool notes) { return notes || SeverityOf(kind) == DiagnosticSeverity::kRisk; }

void Add(std::vector<Diagnostic> *pOut, DiagnosticKind kind, DiagnosticFile file, DWORD nLine,
         std::string message) {
    pOut->push_back({kind, file, nLine, std::move(message)});
}

}  // namespace

// Every kind is named, so that a new one is weighed where it is added.
DiagnosticSeverity SeverityOf(DiagnosticKind kind) {
    // There is no default label, so a compiler can warn of a kind left out. Risks break out to the
    // return at the end, where a value outside the enumeration would land as well.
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

// A null pszDecorated corresponds to the empty symbol in LineDiagnostics. The test may be too
// generous but must not be too narrow: a language C on a __cdecl function returns true here,
// though LineDiagnostics then finds no disagreement. A null convention is compared as an empty
// text, which differs from "__cdecl" and keeps the line.
bool EventMayWarn(const ProtoLineEvent &event) {
    if (event.pszDecorated == nullptr)
        return (event.fPassed & (PASSED_DATA | PASSED_TOO_LONG)) != 0 ||
               (event.pszGeneratedNames != nullptr && event.pszGeneratedNames[0] != '\0');
    return event.cMatches > 1 || event.form != FORM_SYSCALL ||
           std::strcmp(event.pszConvention != nullptr ? event.pszConvention : "", "__cdecl") != 0 ||
           (event.pszLanguage != nullptr && event.pszLanguage[0] != '\0');
}

// Differs from EventMayWarn only in the forms: a single match written as FORM_STDCALL_ALIAS with
// no language type gives true there and false here.
bool EventMayRisk(const ProtoLineEvent &event) {
    if (event.pszDecorated == nullptr)
        return (event.fPassed & (PASSED_DATA | PASSED_TOO_LONG)) != 0 ||
               (event.pszGeneratedNames != nullptr && event.pszGeneratedNames[0] != '\0');
    // The forms of the other conventions are notes; a SysCall prototype of
    // one that is not __cdecl is a VARARG one.
    return event.cMatches > 1 ||
           (event.form == FORM_SYSCALL &&
            std::strcmp(event.pszConvention != nullptr ? event.pszConvention : "", "__cdecl") != 0) ||
           (event.pszLanguage != nullptr && event.pszLanguage[0] != '\0');
}

// The runs point at the vectors inside result, so result must outlive them and its lines must not
// be reallocated meanwhile.
ProtoLineRuns LinesOf(const ConversionResult &result) {
    ProtoLineRuns runs;
    for (const std::vector<ProtoLine> &run : result.lines)
        runs.push_back(&run);
    return runs;
}

void ListingDiagnostics(const ListingFacts &facts, bool notes, std::vector<Diagnostic> *pOut) {
    (void)notes;  // the listing's diagnostics are all risks
    if (!facts.hasComdat)
        Add(pOut, DiagnosticKind::kNoComdat, DiagnosticFile::kListing, 0,
            "the listing has no COMDAT line at all, so no prototype can be converted; compile with /Gy so "
            "that each function has a COMDAT section of its own");
    if (facts.nOtherMachineLine != 0)
        Add(pOut, DiagnosticKind::kOtherMachine, DiagnosticFile::kListing, facts.nOtherMachineLine,
            "this file header's machine (" + Hex(facts.otherMachineValue) + ") is not the first one's (" +
                Hex(facts.machineValue) + ", line " + std::to_string(facts.nMachineLine) +
                "); the lines of the first are written");
}

void LineDiagnostics(const ProtoLine &line, bool x64, bool notes, std::vector<Diagnostic> *pOut) {
    const std::string name = line.name + ": ";
    // No symbol was chosen, so the line was copied unchanged. The checks further down describe a
    // chosen symbol and are skipped by the return that ends this branch.
    if (line.symbol.empty()) {
        if (!line.generatedNames.empty())
            Add(pOut, DiagnosticKind::kQualifiedOnly, DiagnosticFile::kInclude, line.nLine,
                name +
                    "only qualified functions (in a namespace or class) have this name as their last "
                    "part; the line was copied as it is: name the one meant by its generated name, " +
                    line.generatedNames);
        // Reached after a qualified-name diagnostic too, so one line can get both. With neither
        // flag set, nothing more is known about the name and nothing is added.
        if ((line.fPassed & (PASSED_DATA | PASSED_TOO_LONG)) == 0)
            return;
        std::string what;
        // The two flags can be set together. The second text then continues the first with ", or
        // as a function whose ..."; alone it begins with "only as a function whose ...".
        if (line.fPassed & PASSED_DATA)
            what = "only as data (a variable, a table or a function's local static), not as a function";
        if (line.fPassed & PASSED_TOO_LONG)
            what += std::string(what.empty() ? "only" : ", or") + " as a function whose decorated name is over " +
                    std::to_string(kLongestUsableSymbol) + " characters, more than the assembler takes";
        Add(pOut, DiagnosticKind::kNotAFunction, DiagnosticFile::kInclude, line.nLine,
            name + "the listing has this name " + what + "; the line was copied as it is");
        return;
    }
    // The wording set first stands for any overloadChoice not named in the switch, so a new choice
    // would be described as the first in the listing until it gets a case.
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
        Add(pOut, DiagnosticKind::kOverloads, DiagnosticFile::kInclude, line.nLine,
            name + std::to_string(line.cMatches) + " functions have this name (overloads); " + how + ", " +
                ChosenSymbolText(line) + "; check that it is the one meant");
    }
    const std::optional<DiagnosticKind> form = FormKind(line);
    // The wish for notes is tested before the message is built, which spares the string work for
    // each unwanted note.
    if (form && Wanted(*form, notes))
        Add(pOut, *form, DiagnosticFile::kInclude, line.nLine,
            name + ChosenSymbolText(line) + " " + FormMessage(*form, line));
    if (!line.language.empty()) {
        // On x64 only __vectorcall is told apart, in both directions: STDCALL on a __cdecl
        // function is accepted (false != false), while C on a __vectorcall one is reported (false
        // != true). On x86 each language must match its own convention, so the first pair is
        // reported there.
        const bool disagrees = x64 ? (line.language == "VECTORCALL") != (line.convention == "__vectorcall")
                                   : !LanguageAgrees(line.language, line.convention);
        if (disagrees)
            Add(pOut, DiagnosticKind::kLanguageDisagrees, DiagnosticFile::kInclude, line.nLine,
                name + "the prototype declares " + line.language + ", but " + ChosenSymbolText(line) + " is " +
                    ConventionOf(line) + "; the language type was not written");
    }
}

std::vector<Diagnostic> ConversionDiagnostics(const ProtoLineRuns &lines, const ListingFacts &facts, bool notes) {
    std::vector<Diagnostic> found;
    ListingDiagnostics(facts, notes, &found);
    // One machine, the listing's, is applied to every line.
    const bool x64 = facts.machine == MACHINE_X64;
    for (const std::vector<ProtoLine> *run : lines)
        for (const ProtoLine &line : *run)
            LineDiagnostics(line, x64, notes, &found);
    return found;
}

std::string RiskBoxText(const std::vector<Diagnostic> &risks, const char *pszInclude, const char *pszListing) {
    std::string text;
    size_t cShown = 0;
    size_t cRisks = 0;
    for (const Diagnostic &risk : risks) {
        // Notes are passed over before counting, so a vector gathered with notes gives the same
        // box.
        if (SeverityOf(risk.kind) != DiagnosticSeverity::kRisk)
            continue;
        ++cRisks;
        // Goes on instead of leaving the loop, so that cRisks ends as the full count: with 23
        // risks, 20 are shown and the last line says "and 3 more".
        if (cShown == kRisksInABox)
            continue;
        ++cShown;
        // The break goes in front of each entry but the first, which leaves none at the end of the
        // text.
        if (!text.empty())
            text += "\r\n";
        text += risk.file == DiagnosticFile::kListing ? pszListing : pszInclude;
        if (risk.nLine != 0)
            text += ":" + std::to_string(risk.nLine);
        text += ": " + risk.message;
    }
    // cShown rises only together with cRisks, so the unsigned difference cannot wrap.
    if (cRisks > cShown)
        text += "\r\n\r\nand " + std::to_string(cRisks - cShown) + " more; symbridge-cli --report lists them all";
    return text;
}

// What a conversion's result has to say beyond its output, the same for
// every front end: the risks, places where the written include may not call
// what its writer meant (or nothing at all), and the notes, which tell what
// was written for a function that is not __cdecl and how to call it. Each
// front end words the place and shows them in its own way: the command line
// as compilers write diagnostics, the dialog in one box.
#pragma once

#include "protoconv/conversion.h"

#include <cstddef>
#include <string>
#include <vector>

// What a diagnostic tells. A risk is for the build to look at (--strict
// stops there, the dialog shows it); a note is a correct declaration, so it
// is said only when asked for and never fails a build.
enum class DiagnosticKind {
    // Risks.
    kOverloads,          // several functions have the name; the first was used
    kLanguageDisagrees,  // the prototype's language type is not the function's convention
    kVarargConvention,   // a VARARG prototype of a function that removes its own arguments
    kNotAFunction,       // the name is only data, or only a function too long to use
    kQualifiedOnly,      // the name is only that of a qualified function (namespace, class)
    kNoComdat,           // a DUMPBIN listing without COMDAT lines: nothing can convert
    kOtherMachine,       // a later file header names another machine
    kNoProto,            // --generate: a function written without a PROTO, or a symbol left out
    // Notes.
    kStdcallForm,   // x86 __stdcall: STDCALL prototype and ALIAS
    kRegisterForm,  // x86 register conventions: EXTERNDEF and TEXTEQU, no prototype
    kX64ProcForm,   // x64 other than __cdecl: EXTERNDEF PROC and TEXTEQU
};
enum class DiagnosticSeverity { kRisk, kNote };
DiagnosticSeverity SeverityOf(DiagnosticKind kind);

// The file a diagnostic is about.
enum class DiagnosticFile { kInclude, kListing };

// One diagnostic, its place as a file and a line (0: the whole file) and its
// message; a line's message starts with the prototype's name.
struct Diagnostic {
    DiagnosticKind kind = DiagnosticKind::kOverloads;
    DiagnosticFile file = DiagnosticFile::kInclude;
    DWORD nLine = 0;
    std::string message;
};

// True when a line may have a diagnostic of any kind (EventMayWarn) or a
// risk (EventMayRisk): the lines a conversion must keep for them, told from
// the event itself, before the line's texts are copied (the conversion's
// keepLine: they keep no state).
bool EventMayWarn(const ProtoLineEvent &event);
bool EventMayRisk(const ProtoLineEvent &event);

// The lines kept of a conversion, in include order: the runs of lines one
// after the other (those of the parts converted on several threads, in part
// order), so that they are never copied into one.
using ProtoLineRuns = std::vector<const std::vector<ProtoLine> *>;
ProtoLineRuns LinesOf(const ConversionResult &result);

// The diagnostics about the listing as a whole, then those of one prototype
// line, appended to *pOut in the order they are given; the notes only with
// notes (their texts are not formed otherwise). x64: the listing's machine.
void ListingDiagnostics(const ListingFacts &facts, bool notes, std::vector<Diagnostic> *pOut);
void LineDiagnostics(const ProtoLine &line, bool x64, bool notes, std::vector<Diagnostic> *pOut);

// Every diagnostic of a conversion, the listing's first, then the include's
// in include order; the notes only with notes.
std::vector<Diagnostic> ConversionDiagnostics(const ProtoLineRuns &lines, const ListingFacts &facts, bool notes);

// How many risks a box shows before it says how many more there are.
constexpr size_t kRisksInABox = 20;
// The text of the box that shows a conversion's risks: one line for each of
// the first kRisksInABox, its place first ("mylib.inc:4: ..."; the include
// and the listing named as given), then how many more and where they are
// all listed. Empty when there are none.
std::string RiskBoxText(const std::vector<Diagnostic> &risks, const char *pszInclude, const char *pszListing);
// The caption of that box, in front of the output's name.
extern const char kRiskBoxCaption[];

// The risks of the conversion ConvertPrototypes last wrote (none after any
// other outcome), and the box that shows them once, captioned with
// OutputName and naming HeaderName and DumpbinName; no box without risks. The dialog shows
// it once the job has ended, its output closed, before the viewer opens it;
// the notes tell only how to call a correct declaration and are left to
// symbridge-cli -v.
const std::vector<Diagnostic> &LastConversionRisks();
void ShowConversionRisks();

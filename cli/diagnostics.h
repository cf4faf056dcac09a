// What symbridge-cli tells about a conversion beyond its result: the
// warnings about the calls the written include makes, the notes on how to
// call what it wrote, and the --report lines.
#pragma once

#include "protoconv/conversion.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// True when ConversionWarnings may have something to say about the event's
// line: the lines that are not kept for --report need to be kept for this.
// Told from the event itself, before the line's texts are copied (the
// conversion's keepLine: it keeps no state).
bool EventMayWarn(const ProtoLineEvent &event);

// The lines kept of a conversion, in include order: the runs of lines one
// after the other (those of the parts converted on several threads, in part
// order), so that they are never copied into one.
using ProtoLineRuns = std::vector<const std::vector<ProtoLine> *>;

// What a diagnostic tells. A risk is a place where the include may not call
// what its writer meant, or nothing at all: the build should look at it, and
// --strict stops there. A note tells what was written for a function that is
// not __cdecl and how to call it: a correct declaration, so it is said only
// when asked for (-v, --report) and never fails a build.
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

struct DiagnosticOptions {
    bool notes = false;   // the notes too (-v, --report)
    bool strict = false;  // risks are errors (--strict)
};

// Where a diagnostic points, in the form compilers write it so that editors
// and build tools find it: "FILE:LINE:", "FILE:" for the whole file, or
// "LIBRARY(member):" for a library's member. "-" is "<stdin>".
struct DiagnosticPlace {
    std::string_view file;
    unsigned long nLine = 0;  // 0: the whole file (or member)
    std::string_view member;
};
// The name a diagnostic or report line gives a file: "<stdin>" for "-".
std::string ShownFileName(const std::string &file);
// "PLACE: warning: MESSAGE\n" ("error:" under --strict, "note:" for a note).
std::string DiagnosticLine(const DiagnosticPlace &place, DiagnosticKind kind, bool strict,
                           const std::string &message);

// The text of the diagnostics, ready to be written in one piece: each a line
// of its own, the ones about the listing first, then the include's in
// include order; the notes only when asked for.
struct WarningText {
    std::unique_ptr<char[]> text;
    size_t cb = 0;
    size_t cRisks = 0;
    size_t cNotes = 0;  // of those in text
};
WarningText ConversionWarnings(const DiagnosticOptions &options, const std::string &include,
                               const std::string &listing, const ProtoLineRuns &lines, const ListingFacts &facts);

// The --report line of the listing's machine and where it was read.
std::string MachineReportLine(const std::string &listing, const ListingFacts &facts);
// The --report line of one prototype line.
std::string ReportLine(const std::string &include, const ProtoLine &line);

// What symbridge-cli tells about a conversion beyond its result, in the
// form compilers write diagnostics: the warnings about the calls the written
// include makes and the notes on how to call what it wrote (which the core
// decides, protoconv/warnings.h), and the --report lines.
#pragma once

#include "protoconv/conversion.h"
#include "protoconv/warnings.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// Where the symbols of the second input came from, for the --report lines:
// what kind of file it is and, for an object or a library, each unit's name
// ("the object", "library member 'x.obj' at offset N") and the unit that
// defines each decorated name the lookup may choose (the first in file
// order, as the lookup chooses).
struct SymbolOrigins {
    enum Input { kListing, kObject, kLibrary } input = kListing;
    std::vector<std::string> units;
    std::unordered_map<std::string, uint32_t> unitOf;
};
// Reads them from the input's bytes as they were read, before the
// conversion prepares them; a listing, or an input that cannot be read
// (the conversion tells why), has none but its kind.
SymbolOrigins ReadSymbolOrigins(std::string_view bytes);
// Only the kind, told from the first bytes, for an input that converts.
SymbolOrigins KindOfSymbolInput(std::string_view bytes);
// "listing", "object" or "library".
const char *InputWord(const SymbolOrigins &origins);

// The --report line of the listing's machine and where it was read.
std::string MachineReportLine(const std::string &listing, const ListingFacts &facts);
std::string MachineReportLine(const std::string &listing, const ListingFacts &facts, const SymbolOrigins &origins);
// The --report line of one prototype line.
std::string ReportLine(const std::string &include, const ProtoLine &line);
std::string ReportLine(const std::string &include, const ProtoLine &line, const SymbolOrigins &origins);

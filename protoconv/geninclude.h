// The include written for a whole object or library: every function and
// variable it offers, each with its complete undecoration as a comment and
// the lines the conversion writes for its convention and machine, under the
// generated names of gennames.h. A pure function of the symbols given: the
// same symbols give the same bytes on every build.
#pragma once

#include "protoconv/protoconv.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The assembler's limit on a line, its CR LF included.
constexpr size_t kLongestIncludeLine = 512;

// One symbol the input offers.
struct GenerateCandidate {
    std::string symbol;  // as the object names it ("?Area@geo@@YAHHH@Z", "_lstrlenA@4")
    bool code = true;    // defined in a code section (or a code import); else data
};

struct GenerateRequest {
    // The input as the user named it; only its file name is written (a path's
    // directories, "/" or "\", are dropped). "" or "-" is standard input.
    std::string inputName;
    ListingMachine machine = MACHINE_X86;
    std::vector<GenerateCandidate> candidates;  // in input order
    // Globs ("*" any text, "?" one byte) on the qualified name ("geo::*"),
    // as the complete text writes it: with any given, only what one of them
    // matches is written, under the names the whole input gives it.
    std::vector<std::string> match;
};

// The complete undecoration of a symbol, "" when there is none.
using UndecorateFn = std::function<std::string(const std::string &symbol)>;

// A function written without a PROTO, or a symbol left out that a user
// would look for.
struct GenerateWarning {
    std::string symbol;
    std::string name;  // its generated name, "" when it was left out
    std::string text;  // why, and how to call it
};

struct GenerateResult {
    std::string bytes;  // the include; empty when nothing was found
    size_t functions = 0;
    size_t withProto = 0;     // of the functions
    size_t withoutProto = 0;  // of the functions: EXTERNDEF and TEXTEQU only
    size_t variables = 0;
    size_t leftOut = 0;  // compiler-made (thunks too), C variables, import pointers, too long, unreadable data
    // Those of the symbols left out first, in input order, then those of the
    // include's functions in its order.
    std::vector<GenerateWarning> warnings;
    // No function and no variable: an error, not an empty include.
    bool Empty() const { return functions == 0 && variables == 0; }
};

GenerateResult GenerateInclude(const GenerateRequest &request, const UndecorateFn &undecorate);

// The names GenerateInclude gives, without writing the include: for the
// conversion, which takes a generated name in a prototype for the symbol it
// stands for. In input order, each symbol once, as the globs keep them.
struct GeneratedName {
    std::string symbol;
    std::string name;
    // As the globs see it: a C function's own name, the symbol of a name
    // that cannot be read.
    std::string qualifiedName;
    bool function = false;  // a C++ function our reader reads (what a conversion may write)
};
std::vector<GeneratedName> GeneratedNames(const GenerateRequest &request);

// The bases (gennames.h) the candidate's generated name may have, as
// GeneratedNames would name it: of every name its symbol can be read as,
// without reading the symbol whole where its form tells them; none when a
// generated include leaves it out. The candidates linked by their bases to
// those of a base, named among themselves in input order (GeneratedNames),
// get the names the whole input gives them.
void PossibleBasesOf(std::string_view symbol, bool code, ListingMachine machine, std::vector<std::string> *pBases);

// The parts of the qualified name of a symbol of the plain forms
// "?name@scope@...@@X", "??0name@scope@@X" and "??1name@@X" as its text
// tells them, innermost first: the reader reads such a symbol, when it
// reads it as a function or a variable, as these parts joined outermost
// first (a structor's own name is its class's). False for every other
// form (templates, back references, operators, special names).
bool PlainParts(std::string_view sym, std::vector<std::string_view> *pParts);

// True when the glob matches the whole text: "*" any run of bytes, "?" one
// byte, every other byte itself.
bool GlobMatches(std::string_view pattern, std::string_view text);

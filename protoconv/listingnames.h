// What the conversion knows of the listing's functions beyond what the
// lookup reads of their names: their parameter types, which choose among
// overloads, and the names a generated include gives them, which a
// prototype may use. The generated names are worked out once per
// conversion, and only the first time a line needs them: the lookups stay
// as fast as they are for every include that needs none.
#pragma once

#include "protoconv/geninclude.h"
#include "protoconv/overload.h"
#include "protoconv/signature.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Of the global functions of one name (two or more, in listing order), the
// one the prototype's argument text chooses: *pSymbol ("" for the first in
// the listing, as the lookup found it), and how.
void ChooseOverload(const std::vector<std::string> &rivals, std::string_view argText, ListingMachine machine,
                    std::string *pSymbol, OverloadChoice *pChoice);

class ListingNames {
public:
    // The listing's text (as the lookup reads it, CR LF lines); read only
    // when asked.
    // With the index built for pListing, a generated name is looked up
    // among the few symbols filed under its parts, never the whole listing.
    ListingNames(const LineIndex *pListing, const char *pText, size_t cbText, bool hasTailLine)
        : pListing_(pListing), pText_(pText), cbText_(cbText), hasTailLine_(hasTailLine) {}

    // Before the first question: the machine the listing's header names.
    void SetMachine(ListingMachine machine) { machine_ = machine; }
    ListingMachine Machine() const { return machine_; }

    // The generated names of the qualified functions whose last part is
    // name, ", " between them ("" none), as GeneratedNamesOfScoped gives
    // them for the index's symbols filed under name; each name worked out
    // once.
    std::string ScopedGeneratedNames(std::string_view name);

    // The function a generated name stands for, "" when none has it.
    std::string FunctionOfGeneratedName(std::string_view name);
    // The global functions named name, in listing order.
    std::vector<std::string> GlobalFunctions(std::string_view name);

private:
    void Build();
    // Built once, on whichever thread asks first. Not std::call_once: a
    // failed allocation in it would end the process where unwinding
    // through pthread_once needs memory of its own.
    void EnsureBuilt();
    std::string IndexedFunctionOf(std::string_view name);
    void EnsureTemplates();

    const LineIndex *pListing_;
    const char *pText_;
    size_t cbText_;
    bool hasTailLine_;
    ListingMachine machine_ = MACHINE_X86;
    std::mutex building_;
    std::atomic<bool> built_{false};
    std::unordered_map<std::string, std::string> byGenerated_;  // name -> symbol
    std::unordered_map<std::string, std::vector<std::string>> globals_;
    // Template functions ("??$name@...") by their name, for the indexed
    // look-up: the index files them only once undecorated.
    std::mutex scopedLock_;
    std::unordered_map<std::string, std::string> scopedNames_;
    std::mutex templating_;
    std::atomic<bool> templated_{false};
    std::unordered_map<std::string, std::vector<std::pair<DWORD, std::string_view>>> templateNames_;
};

// The generated names of those of the symbols that are qualified functions
// whose last part is name ("geo_Area" for "?Area@geo@@YAHHH@Z" and "Area"),
// in byte order, named among themselves: overloads of one qualified name
// get their types as in the include. Needs no look at the whole listing.
std::vector<std::string> GeneratedNamesOfScoped(const std::vector<std::string> &symbols, std::string_view name);

// True when the symbol is spelled in the bytes a compiler's decorated names
// use (letters, digits, "_", "?", "@", "$"): only such symbols are looked
// up by their generated names.
bool SpelledAsDecorated(std::string_view symbol);

// True when a prototype's name can be a generated name that is not a global
// function's own: every such name holds a "_" (a scope, a template, a
// collision's types, a reserved word's mark).
inline bool MayBeGeneratedName(std::string_view name) { return name.find('_') != std::string_view::npos; }

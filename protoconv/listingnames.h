// What the conversion knows of the listing's functions beyond what the
// lookup reads of their names: their parameter types, which choose among
// overloads, and the names a generated include gives them, which a
// prototype may use. A generated name is looked up among the candidates
// of its naming key only (NamingKey), named as the whole listing names
// them, and only for a line that the lookup alone cannot answer: the
// lookups stay as fast as they are for every include that needs none.
#pragma once

#include "protoconv/geninclude.h"
#include "protoconv/overload.h"
#include "protoconv/signature.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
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
    // when asked. Its candidates are those a generated include of the same
    // listing names; pListing's index, when it serves the listing, tells
    // the qualified functions of a name.
    ListingNames(const LineIndex *pListing, const char *pText, size_t cbText, bool hasTailLine)
        : pListing_(pListing), pText_(pText), cbText_(cbText), hasTailLine_(hasTailLine) {}

    // Before the first question: the machine the listing's header names.
    void SetMachine(ListingMachine machine) { machine_ = machine; }
    ListingMachine Machine() const { return machine_; }

    // The generated names of the qualified functions whose last part is
    // name, in byte order, ", " between them ("" none), as a generated
    // include of the listing names them.
    std::string ScopedGeneratedNames(std::string_view name);

    // The function a generated include of the listing names name, "" when
    // it names none so: the same answer with or without the index.
    std::string FunctionOfGeneratedName(std::string_view name);
    // The global functions named name, in listing order.
    std::vector<std::string> GlobalFunctions(std::string_view name);

private:
    struct Candidate {
        std::string_view symbol;
        bool code;
    };
    // Once, on whichever thread asks first. Not std::call_once: a failed
    // allocation in it would end the process where unwinding through
    // pthread_once needs memory of its own.
    void EnsureCandidates();
    void EnsureGlobals();
    // The candidates of a naming key, named among themselves: the names of
    // those whose name has that key are the whole listing's.
    std::vector<GeneratedName> NamedGroup(const std::string &key);

    const LineIndex *pListing_;
    const char *pText_;
    size_t cbText_;
    bool hasTailLine_;
    ListingMachine machine_ = MACHINE_X86;
    std::mutex building_;
    std::atomic<bool> built_{false};
    std::vector<Candidate> candidates_;  // in listing order, each symbol once
    std::unordered_map<std::string, std::vector<uint32_t>> byKey_;
    std::mutex globalsLock_;
    std::atomic<bool> globalsBuilt_{false};
    std::unordered_map<std::string, std::vector<std::string>> globals_;
    std::mutex groupsLock_;
    std::unordered_map<std::string, std::vector<GeneratedName>> groups_;
    std::unordered_map<std::string, std::string> scopedNames_;
};

// True when a prototype's name is spelled as a generated name can be:
// letters, digits and "_" only, not starting with a digit, at most
// kLongestGeneratedName bytes, no reserved word. Only such names are looked
// up among the generated names.
bool MayBeGeneratedName(std::string_view name);

// What the conversion knows of the listing's functions beyond what the
// lookup reads of their names: their parameter types, which choose among
// overloads, and the names a generated include gives them, which a
// prototype may use. A generated name is looked up among the few
// candidates whose names can meet its own (those linked by their bases,
// gennames.h), named as the whole listing names them, and only for a line
// that the lookup alone cannot answer: an include that needs no generated
// name reads nothing more.
#pragma once

#include "protoconv/geninclude.h"
#include "protoconv/overload.h"
#include "protoconv/signature.h"
#include "protoconv/symbolsource.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class ComdatIndex;

// Of the global functions of one name (two or more, in listing order), the
// one the prototype's argument text chooses: *pSymbol ("" for the first in
// the listing, as the lookup found it), and how. Of several that fit
// equally, the first of those.
void ChooseOverload(const std::vector<std::string> &rivals, std::string_view argText, ListingMachine machine,
                    std::string *pSymbol, OverloadChoice *pChoice);

class ListingNames {
public:
    // The source the lookups read: a listing's text (as the lookup reads it,
    // CR LF lines), or an object's or library's typed candidates; read only
    // when asked. Its candidates are those a generated include of the same
    // input names; pIndex, the conversion's index, when it serves pListing,
    // tells the qualified functions of a name.
    ListingNames(const LineIndex *pListing, const ComdatIndex *pIndex, const SymbolSource &source,
                 const char *pText, size_t cbText, bool hasTailLine)
        : pListing_(pListing), pIndex_(pIndex), source_(source), pText_(pText), cbText_(cbText),
          hasTailLine_(hasTailLine) {}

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
    // Reads the listing's candidates now, as the first question would.
    void ReadAhead() { EnsureCandidates(); }
    // The global functions named name, in listing order.
    std::vector<std::string> GlobalFunctions(std::string_view name);

private:
    struct Candidate {
        std::string_view symbol;
        bool code;
    };
    std::string_view SymbolOf(uint32_t k) const { return candidates_[k].symbol; }
    // One base of a candidate, in bases_.
    struct Base {
        uint32_t at;
        uint32_t cch;
        uint32_t candidate;
    };
    std::string_view TextOf(const Base &b) const { return std::string_view(bases_.data() + b.at, b.cch); }
    // Once, on whichever thread asks first. Not std::call_once: a failed
    // allocation in it would end the process where unwinding through
    // pthread_once needs memory of its own.
    void EnsureCandidates();
    void EnsureGlobals();
    // Linked bases always share their first run of letters and digits (a
    // base of underscores only aside: then every candidate is in the one
    // group all_ files them under). So the candidates are filed by the runs
    // their bases can start with, read off their symbols without reading
    // them, and only the group of a run asked for has its bases read.
    // The key of the text's group: false for a text of no run.
    bool RunKeyOf(std::string_view text, uint32_t *pKey) const;
    void ReadBasesOf(uint32_t candidate);
    // The bases of that run of the candidates filed under it, in byte order
    // of their texts; under groupsLock_.
    const std::vector<Base> &GroupOf(uint32_t key);
    // The names of a part (PossibleBasesOf): the candidates linked, through
    // the bases each can have, to those of the bases given, named among
    // themselves as the whole listing names them.
    struct Named {
        std::vector<GeneratedName> names;
        std::unordered_map<std::string_view, size_t> byName;
    };
    const Named *NamedPartOf(const std::vector<std::string_view> &bases);
    std::string NamedFunctionOf(std::string_view name);
    // The candidates that can have the base, appended; under groupsLock_.
    void WithBase(std::string_view base, std::vector<uint32_t> *pMembers);

    const LineIndex *pListing_;
    const ComdatIndex *pIndex_;  // the conversion's, for pListing_
    const SymbolSource &source_;
    const char *pText_;
    size_t cbText_;
    bool hasTailLine_;
    ListingMachine machine_ = MACHINE_X86;
    std::mutex building_;
    std::atomic<bool> built_{false};
    std::vector<Candidate> candidates_;  // in listing order
    // The bases read so far, their texts one behind the other in bases_: a
    // candidate's in read_ from readAt_[candidate] (kUnread before), count_
    // of them.
    static constexpr uint32_t kUnread = UINT32_MAX;
    std::string bases_;
    std::vector<Base> read_;
    std::vector<uint32_t> readAt_;
    std::vector<uint32_t> count_;
    // The candidates by the runs their bases can start with: the chain of
    // a key from heads_[key & mask], in listing order.
    struct Filed {
        uint32_t key;
        uint32_t candidate;
        uint32_t next;
    };
    bool all_ = false;
    std::vector<uint32_t> heads_;
    std::vector<Filed> filed_;
    std::vector<std::string> scratch_;
    std::mutex groupsLock_;
    std::unordered_map<uint32_t, std::vector<Base>> groups_;
    std::mutex globalsLock_;
    std::atomic<bool> globalsBuilt_{false};
    std::unordered_map<std::string, std::vector<std::string>> globals_;
    std::mutex partsLock_;
    std::unordered_map<uint32_t, uint32_t> partOf_;  // candidate -> its part's first candidate
    std::unordered_map<uint32_t, std::unique_ptr<Named>> named_;
    // The answers given, by name: asked again (by the parts converted on
    // several threads), they are read without allocating.
    std::map<std::string, std::string, std::less<>> scopedNames_;
    std::map<std::string, std::string, std::less<>> functionOf_;
};

// True when a prototype's name is spelled as a generated name can be:
// letters, digits and "_" only, not starting with a digit, at most
// kLongestGeneratedName bytes, no reserved word. Only such names are looked
// up among the generated names.
bool MayBeGeneratedName(std::string_view name);

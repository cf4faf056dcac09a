// An index over the COMDAT lines of the listing, so that a conversion with
// thousands of prototypes does not scan the whole listing for each of them.
//
// One pass finds every "COMDAT;" of the listing and records each line that
// passes the syntactic half of the scan's test, filed by what its symbol's
// form promises about the symbol's name-only undecoration: "?name@@..." is
// "name", "?name@scope..." and "??0name@..." end with "::name", "??1name@..."
// with "::~name", string literals are "`string'". The other symbols are
// undecorated, once, before the first lookup that could match them (those of
// templates only for names with a "<", those of virtual tables only for
// names with a "`") and filed under their whole undecorated name; for names
// that begin with "?", every symbol is also filed under its own text, since
// dbghelp hands back a symbol it cannot read unchanged. A lookup then applies
// the scan's full test to the few lines filed where its name can be, in
// listing order, undecorating each line at most once. The line found and the
// count are those of the linear scan, as long as the undecorator gives 0, the
// symbol itself, or a name of the form promised; the listing record is left
// with line 1 selected.
#pragma once

#include "protoconv/protoconv.h"
#include "textkit/textkit.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum ComdatLookupMode : DWORD {
    COMDAT_LOOKUP_INDEXED = 0,  // the default
    COMDAT_LOOKUP_LINEAR = 1,   // every lookup scans the listing from line 1
};
// The smallest part of a listing's text that one thread indexes, unless a
// conversion's options ask for another (the tests make the parts small to
// put their ends everywhere); the search for the machine lines shares it.
constexpr size_t kComdatIndexPartSize = 256 * 1024;
// The part size in use for an asked size cbPart (0: the default).
size_t ComdatIndexPartSize(size_t cbPart);

struct SymbolSource;
struct ObjectNames;
// The index of one conversion's listing and the names its lookups
// undecorated: built by the conversion for its listing, handed down to its
// lookups and released with it, so that nothing of one conversion reaches
// the next. Empty until built.
class ComdatIndex {
public:
    ComdatIndex();
    ~ComdatIndex();
    ComdatIndex(const ComdatIndex &) = delete;
    ComdatIndex &operator=(const ComdatIndex &) = delete;

    // Builds the index over a loaded listing, with or without its line
    // table (the index finds its lines in the text), replacing any earlier
    // one; builds none in linear mode. cbPart is the part size asked (0:
    // the default). The index reads the listing's text in place, so it
    // must be released before the listing is. For an object or library,
    // pObjects is its source and pListing the record of the bytes its names
    // point into: the candidates of code are read from the source
    // (LookupSpanOf), and kept for the linear scan in either mode
    // (ObjectNamesOf).
    void Build(const LineIndex *pListing, const SymbolSource *pObjects = nullptr,
               ComdatLookupMode mode = COMDAT_LOOKUP_INDEXED, size_t cbPart = 0);
    void Release();
    // Empty, its memory kept to the end of the process (see
    // ConversionOptions::leaveListingToProcessEnd).
    void LeaveToProcessEnd();
    // True when it was built for this very listing record and text.
    bool Covers(const LineIndex *pListing) const;
    // The object's candidates Build read for this very record, or null when
    // it holds a listing's text.
    const ObjectNames *ObjectNamesOf(const LineIndex *pListing) const;
    // Where the index's candidate symbols start in the text, in the index's
    // order, for the tests to compare builds.
    std::vector<DWORD> SymbolOffsets() const;

    struct Index;
    // The record of a built index.
    Index &Record() { return *index_; }
    const Index &Record() const { return *index_; }

private:
    std::unique_ptr<Index> index_;
};
// The same for an index that may be null (none: covers nothing, no names).
bool ComdatIndexCovers(const ComdatIndex *pIndex, const LineIndex *pListing);
// An object's candidate as the lookups read it: its symbol in the bytes,
// and the tail of its name that the name test reads (LookupSpan).
struct ObjectName {
    DWORD offSymbol;  // in the bytes
    DWORD cchSymbol;
    DWORD cchTail;
    bool closed;
};
struct ObjectNames {
    const char *pBase = nullptr;
    std::vector<ObjectName> names;  // in input order
};
const ObjectNames *ComdatObjectNamesOf(const ComdatIndex *pIndex, const LineIndex *pListing);

// The index's answers for the listing it was built for; the same contracts
// as LookupComdatSymbol and DescribeComdatName (the linear scan's where it
// does not cover the listing).
DWORD LookupComdatSymbolIndexed(ComdatIndex *pIndex, LineIndex *pListing);
// What a COMDAT symbol whose name-only undecoration is a prototype's name
// says about itself through its complete undecoration.
struct SymbolFacts {
    bool cpp = false;        // a C++ name (it starts with "?"); C symbols are passed over
    bool tooLong = false;    // longer than the assembler takes
    bool function = false;   // the name is directly followed by its parameter list
    std::string convention;  // the word before the name ("__stdcall"), empty when none
    std::string complete;    // the complete undecoration, empty when there is none
    bool Usable() const { return cpp && !tooLong && function; }
    // The PASSED_ bit this symbol adds to its name's tally, 0 when it is usable.
    DWORD PassedBit() const {
        if (!cpp)
            return PASSED_C_SYMBOL;
        if (!function)
            return PASSED_DATA;
        return tooLong ? static_cast<DWORD>(PASSED_TOO_LONG) : 0u;
    }
};
// Classifies the symbol for the name pszName, its name-only undecoration.
void ClassifySymbol(const char *pSymbol, DWORD cchSymbol, const char *pszName, DWORD cchName, SymbolFacts *pFacts);

// The same facts without the undecorator where the symbol itself tells
// them: a function at global scope ("?name@@Y" and its convention's letter).
// The complete text is then left empty.
void ClassifySymbolQuickly(const char *pSymbol, DWORD cchSymbol, const char *pszName, DWORD cchName,
                           SymbolFacts *pFacts);
// Fills *pFacts from the symbol of a global function named pszName and
// returns true, or returns false for any other symbol.
bool GlobalFunctionFacts(const char *pSymbol, DWORD cchSymbol, const char *pszName, DWORD cchName,
                         SymbolFacts *pFacts);

// The linear answer of DescribeComdatName; pIndex, when it holds an
// object's candidates for the listing, gives them.
DWORD DescribeComdatNameLinear(const char *pszName, DWORD *pfPassed);
DWORD DescribeComdatNameLinear(LineIndex *pListing, const char *pszName, DWORD *pfPassed,
                               const ComdatIndex *pIndex = nullptr);
DWORD DescribeComdatNameIndexed(ComdatIndex *pIndex, LineIndex *pListing, const char *pszName, DWORD *pfPassed);

// The buffer a complete undecoration is read into.
constexpr DWORD kCompleteTextSize = 16384;
// UnDecorateSymbolName, callable from several threads at once (dbghelp's
// functions take one caller at a time).
DWORD UndecorateShared(const char *pszSymbol, char *pszOut, DWORD cchOut, DWORD flags);

// A lookup of one include line's prototype name worked out ahead of the
// conversion, on several threads at once, with the same answers as the
// lookup, the description and the complete undecoration the conversion of
// that line asks for.
struct PreparedLookup {
    DWORD nLine = 0;
    // Where the conversion reads the line's prototype: its text behind any
    // mark, the text's span up to the first CR or zero byte.
    const char *pText = nullptr;
    DWORD cchText = 0;
    DWORD cchSpan = 0;
    bool marked = false;    // the include's mark stands before the text
    std::string_view name;  // the prototype's name, in the include's text
    bool ready = false;     // worked out (names the index leaves to the scan are not)
    bool found = false;
    DWORD candidate = 0;      // the symbol found, when found
    std::string undecorated;  // its name-only undecoration
    SymbolFacts facts;        // as ClassifySymbolQuickly tells them
    // With descriptions: DescribeComdatNameIndexed's answer, and the
    // complete undecoration of the symbol found in a buffer of
    // kCompleteTextSize (cchComplete as the undecorator returned it).
    bool described = false;
    // Without descriptions too: cMatches of a global function's name, which
    // the conversion needs to tell whether overloads are to be chosen.
    bool counted = false;
    DWORD cMatches = 0;
    // When counted and several: the global functions of the name, in
    // listing order (the overloads the prototype's types choose among).
    std::vector<std::string> rivals;
    DWORD fPassed = 0;
    DWORD cchComplete = 0;
    std::string complete;
};
// The global functions ("?name@@Y...") named pszName, in listing order, each
// once; the conversion's own thread only (the index's names are shared).
// False when the index does not serve the listing.
bool ComdatGlobalFunctions(ComdatIndex *pIndex, const LineIndex *pListing, const char *pszName,
                           std::vector<std::string> *pSymbols);
// The symbols filed as names that end in "::name" (members, a namespace's
// functions, constructors), in listing order; none when the index does not
// serve the listing. Read only: any thread, once the lookups are prepared.
std::vector<std::string> ComdatScopedSymbols(const ComdatIndex *pIndex, const LineIndex *pListing,
                                             std::string_view name);

// The candidates filed under a plain name by their form: "?name@@...",
// "?name@scope...", "??0name@..." and "??1name@...", as (their place in
// listing order, symbol), appended to *pFound. Read only: any thread.
void ComdatFiledUnder(const ComdatIndex *pIndex, const LineIndex *pListing, std::string_view name,
                      std::vector<std::pair<DWORD, std::string_view>> *pFound);
// Every candidate with the prefix in listing order, as (place, symbol).
// Read only: any thread.
void ComdatCandidatesWithPrefix(const ComdatIndex *pIndex, const LineIndex *pListing, std::string_view prefix,
                                std::vector<std::pair<DWORD, std::string_view>> *pFound);

// The prepared lookups of an include, made and destroyed in parts on several
// threads: a library's include has tens of thousands, each with texts of
// its own.
class PreparedLookups {
public:
    PreparedLookups() = default;
    PreparedLookups(const PreparedLookups &) = delete;
    PreparedLookups &operator=(const PreparedLookups &) = delete;
    ~PreparedLookups() { Clear(); }
    // Replaces the lookups with n empty ones.
    void Make(size_t n);
    void Clear();
    // Empty, the lookups kept to the end of the process (see
    // ConversionOptions::leaveListingToProcessEnd).
    void LeaveToProcessEnd();
    bool empty() const { return n_ == 0; }
    size_t size() const { return n_; }
    PreparedLookup *data() { return p_; }
    PreparedLookup &operator[](size_t i) { return p_[i]; }
    const PreparedLookup &operator[](size_t i) const { return p_[i]; }
    const PreparedLookup *begin() const { return p_; }
    const PreparedLookup *end() const { return p_ + n_; }

private:
    PreparedLookup *p_ = nullptr;
    size_t n_ = 0;
};

// Works out every lookup of *pLookups (each with its name set) against the
// index *pIndex built for pListing; does nothing unless it covers it.
// Names the index leaves to the linear scan, and names too long to look up,
// are left as they are.
void ComdatIndexPrepare(ComdatIndex *pIndex, const LineIndex *pListing, PreparedLookups *pLookups,
                        bool withDescriptions);
// The lookups and descriptions of pLookup's name answer from it until the
// next call (null: none does).
void UsePreparedLookup(const PreparedLookup *pLookup);
// The lookup in use when it is of pszName, was worked out ahead and found
// its symbol; else null.
const PreparedLookup *PreparedLookupOf(const char *pszName);

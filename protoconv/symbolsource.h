// The symbols a conversion or a generated include can name, read from any
// input the command line and the dialog take: a text listing, a UTF-16
// listing, a COFF object (/bigobj too), a short import member or a library
// of them. Each input yields the same typed candidates, so that their users
// need not know which kind of file the symbols came from.
#pragma once

#include "protoconv/protoconv.h"
#include "textkit/textblock.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the section a symbol is defined in holds.
enum SymbolKind : uint8_t {
    SYMBOL_CODE = 0,    // a code section, or an import member of code
    SYMBOL_DATA = 1,    // initialised or zeroed data, or an import member of data or const
    SYMBOL_OTHER = 2,   // a section whose characteristics claim neither
    SYMBOL_LISTED = 3,  // a listing's COMDAT line, which does not say what its section holds
};

// Where a candidate was read.
enum SymbolOrigin : uint8_t {
    ORIGIN_LISTING_LINE = 0,  // a COMDAT line of a listing: nLine
    ORIGIN_OBJECT = 1,        // a symbol table record: nUnit, nSymbol
    ORIGIN_IMPORT = 2,        // a short import member: nUnit (nSymbol 0)
};

struct SymbolCandidateOf {
    std::string_view name;  // the decorated name; for a listing, the text between its COMDAT line's parentheses
    SymbolOrigin origin;
    SymbolKind kind;
    uint16_t machine;  // the machine value of the object, or the listing's first machine line (0: none)
    uint32_t nLine;    // ORIGIN_LISTING_LINE: the listing line (from 1)
    uint32_t nUnit;    // the object's place among the units (see SymbolSource::units)
    uint32_t nSymbol;  // its index in the object's symbol table
};

// One object of the input: the object itself, or a library member holding
// an object or an import.
struct SymbolUnit {
    uint16_t machine;
    size_t at;         // where its member header starts in the library; 0 for a lone object
    std::string name;  // "the object", or "library member 'x.obj' at offset N"
};

enum SymbolSourceForm : uint8_t {
    SOURCE_LISTING = 0,  // a text listing (UTF-16 ones converted to the ANSI code page first)
    SOURCE_OBJECTS = 1,  // an object, an import member or a library
};

struct SymbolSource {
    SymbolSourceForm form = SOURCE_LISTING;
    // Every candidate, in input order: a listing's COMDAT lines whose symbol
    // stands in parentheses; every external symbol of an object defined in
    // one of its sections, and every import member's symbol, whose name is
    // not empty and holds no control bytes.
    std::vector<SymbolCandidateOf> candidates;
    // SOURCE_OBJECTS: its objects in file order (a library's members that
    // hold one).
    std::vector<SymbolUnit> units;
    // What the conversion reads besides the candidates; for objects, told
    // by the lines DUMPBIN's listing of the first object would give them.
    ListingFacts facts = {MACHINE_X86, 0, 0, 0, 0, false};
    // A listing's text as read (UTF-16 ones converted), with a zero byte
    // behind it, which the names point into; an object's names point into
    // the bytes read. Moving the source keeps them where they are.
    std::vector<char> ownedText;
    // A source read from a loaded file (ReadSymbolSourceOfBlock) owns it
    // here instead: a listing's text, in which the lookups find the
    // candidates themselves (they are not listed in candidates), or an
    // object's or library's bytes, which its candidates' names point into.
    PaddedTextBlock block;

    SymbolSource() = default;
    SymbolSource(SymbolSource &&) = default;
    SymbolSource &operator=(SymbolSource &&) = default;
    SymbolSource(const SymbolSource &) = delete;
    SymbolSource &operator=(const SymbolSource &) = delete;
};

// Reads the candidates of the input p[0, cb) into *pOut. A listing's lines
// are read as they end in CR LF. An object's names point into p, which must
// then outlive the source. False with
// the reason in *pProblem when the input is none of those files, is cut
// short or inconsistent, or memory ran out; no byte outside p[0, cb) is read.
bool ReadSymbolSource(const unsigned char *p, size_t cb, SymbolSource *pOut, std::string *pProblem);

// Whether the conversion's lookups choose among this candidate: a decorated
// C++ name of code, or any listed one (the lookup's own test reads the rest).
inline bool LookupReads(const SymbolCandidateOf &candidate) {
    return candidate.kind == SYMBOL_LISTED ||
           (candidate.kind == SYMBOL_CODE && !candidate.name.empty() && candidate.name[0] == '?');
}

// The source a conversion reads, from a file loaded whole into *pBlock
// (LoadFileToMemory's block, zero bytes behind the text), which it takes
// over: a text listing is kept as it is, a UTF-16 one converted into a block
// of its own, an object's or library's candidates read, their names pointing
// into the block kept. False with the block freed and the reason in *pError:
// its code ERROR_NOT_ENOUGH_MEMORY (with a caption) when memory ran out,
// ERROR_SUCCESS when the file is at fault.
bool ReadSymbolSourceOfBlock(TextBlock *pBlock, SymbolSource *pOut, ConversionError *pError);
// The source of a text listing (or the lines kept of one) in a block of its
// own, taken over.
SymbolSource SymbolSourceOfListingText(TextBlock block);

// What keeps a source's lines from being read as DUMPBIN wrote them
// (ListingLinesProblem on a listing's text; an object or library only when
// it holds no object at all, as an empty listing). Returns 0 when nothing
// does, or 1 with the text in pszOut.
DWORD SymbolSourceLinesProblem(const SymbolSource &source, char *pszOut, DWORD cchOut);

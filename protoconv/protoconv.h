// Prototype conversion: the per-line rewriter of the include file and the
// lookup of a prototype's decorated symbol among the listing's COMDAT lines.
#pragma once

#include "protoconv/workarea.h"

// The per-file routine for RunLineJob: converts HeaderLines using the listing
// named in DumpbinName and writes the result to HeaderLines.hOutFile.
DWORD ConvertPrototypes(HWND hOwner, LineIndex *pRecord);

// How the last ConvertPrototypes call ended. Its return value follows the
// job's convention (1 also when the listing failed to load); front ends that
// must not claim a success they did not have ask this instead.
enum ConversionOutcome : DWORD {
    CONVERSION_NOT_RUN = 0,      // no call yet, or the include had no lines
    CONVERSION_WRITTEN = 1,      // every piece collected and written whole
    CONVERSION_NO_LISTING = 2,   // the listing could not be loaded; nothing written
    CONVERSION_APPEND_FAILED = 3, // a piece could not be collected; output incomplete
    CONVERSION_WRITE_FAILED = 4, // the final write failed or was short
    CONVERSION_OUT_OF_MEMORY = 5, // memory ran out (LastConversionFile says for
                                  // which file); nothing written, reported
};
ConversionOutcome LastConversionOutcome();

// The file the last outcome is about, for an outcome that has one.
enum ConversionFile : DWORD {
    CONVERSION_FILE_NONE = 0,
    CONVERSION_FILE_LISTING = 1,  // loading or indexing the listing
    CONVERSION_FILE_OUTPUT = 2,   // collecting the converted text
};
ConversionFile LastConversionFile();

// What keeps a listing from holding a COMDAT line (none of its lines ends in
// CR LF), in the command line's words; 1 with the explanation in pszOut, or 0.
// cCrLf is the number of CR LF pairs in the text.
DWORD ListingLinesProblem(size_t cbText, size_t cCrLf, char *pszOut, DWORD cchOut);
// A front end that reads the listing itself hands the bytes over instead of
// the conversion loading the file named in DumpbinName: a movable global
// block with at least 18 zero bytes behind the text, as PrepareListing left
// it. The next ConvertPrototypes takes it over and frees it; a null block
// frees one that no conversion took.
void HandOverListing(const TextBlock *pListing);
// What every listing goes through once, loaded by name or handed over,
// before the lookup reads it; 0 when it cannot be used (the block is then
// freed). A DUMPBIN listing is read as it stands.
DWORD PrepareListing(TextBlock *pBlock);
// 1 when a listing that begins with these bytes is read as it stands (a
// DUMPBIN text listing), so that a front end may keep just the lines the
// lookup reads; 0 when PrepareListing must see the whole file.
DWORD ListingReadAsText(const char *pFirst, DWORD cbFirst);
// With a block given, the next ConvertPrototypes leaves the collected output
// in it instead of freeing it after the write; the caller owns it then and
// frees it with WriteToMemHeap(pOutput, null, 0). Null: freed as usual.
void KeepConversionOutput(MemHeapBlock *pOutput);

// 1 when DumpbinLines has a COMDAT line for ProtoName (DecoratedName then holds
// its symbol), else 0.
DWORD LookupComdatSymbol();

// The two halves of the test of one listing line, so that another search
// strategy can be built on the same rules.
//
// The syntactic half: when the line is a COMDAT flag line (blank first byte,
// blanks, then "COMDAT;") and pszName occurs behind its last "(", the span
// of the symbol inside that pair of parentheses; else {null, 0}. The span
// points into the line.
TextSpan ComdatLineSymbol(const char *pLine, DWORD cchLine, const char *pszName);
// The semantic half: 1 when the name-only undecoration of the symbol is
// exactly pszName (same text, same case). Leaves the undecorated text in
// UndecoratedName.
DWORD SymbolHasName(const char *pSymbol, DWORD cchSymbol, const char *pszName, DWORD cchName);
// Number of COMDAT lines of DumpbinLines whose symbol has the name pszName.
DWORD CountComdatSymbols(const char *pszName);
// The linear scan behind LookupComdatSymbol and CountComdatSymbols, from
// the listing's first line, whatever the lookup mode (comdat_index.h); the
// reference the index is held against.
DWORD LookupComdatSymbolLinear();
DWORD CountComdatSymbolsLinear(const char *pszName);

// Forms "Tool_" + the file-name part of pszListing up to its first "." +
// ".txt" into pszOut (cchOut bytes). Returns the length formed, 0 when it does
// not fit (pszOut then holds an empty string when cchOut is not 0) or when
// the full path cannot be formed.
DWORD FormOutputName(const char *pszListing, char *pszOut, DWORD cchOut);

// What happened to one prototype line, for front ends that report it.
struct ProtoLineEvent {
    DWORD nLine;                // include-file line number, from 1
    const char *pszName;        // the prototype's name
    const char *pszDecorated;   // the symbol chosen, or null when not found
    DWORD cMatches;             // COMDAT symbols in the listing with that name
    const char *pLine;          // the include line as converted, without its CR LF
    DWORD cchLine;
};
typedef void (*ProtoLineObserver)(void *pContext, const ProtoLineEvent *pEvent);
// Called for every prototype line during ConvertPrototypes; null for none.
// cMatches is worked out only while an observer is set.
void SetProtoLineObserver(ProtoLineObserver observer, void *pContext);

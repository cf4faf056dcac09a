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
    CONVERSION_NOT_RUN = 0,                // no call yet, or the include had no lines
    CONVERSION_WRITTEN = 1,                // every piece collected and written whole
    CONVERSION_NO_LISTING = 2,             // the listing could not be loaded; nothing written
    CONVERSION_APPEND_FAILED = 3,          // a piece could not be collected; output incomplete
    CONVERSION_WRITE_FAILED = 4,           // the final write failed or was short
    CONVERSION_OUT_OF_MEMORY = 5,          // memory ran out (LastConversionFile says for
                                           // which file); nothing written, reported
    CONVERSION_UTF16_INCLUDE = 6,          // the include starts with a UTF-16 mark; nothing written
    CONVERSION_BAD_LISTING = 7,            // the listing is a binary that cannot be read; nothing written
    CONVERSION_LISTING_WITHOUT_LINES = 8,  // the listing is empty or has no CR LF; reported,
                                           // nothing written
};
ConversionOutcome LastConversionOutcome();
// After CONVERSION_BAD_LISTING: why the listing could not be read, as a
// sentence for the user ("library member 'a.obj' at offset 68: ...").
const char *LastListingProblem();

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
// For a process that ends once its one conversion is done (the command
// line's, the dialog program's): what ConvertPrototypes builds for the
// listing (its kept text, the index, the lookups worked out ahead) is then
// left to the end of the process, which returns it at once, instead of being
// freed piece by piece (4 ms and more for a large library's listing). A
// process that converts again, such as a test's, leaves it off.
void LeaveListingToProcessEnd(bool leave);
bool ListingLeftToProcessEnd();
// What such a process does before its conversion: the listing left to the
// process's end, and the runtime's heap set up for the conversion's threads
// (see platform/heaptuning.h).
void PrepareProcessForOneConversion();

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
// Number of distinct decorated names of the functions of DumpbinLines whose
// name is pszName (C symbols and data not counted).
DWORD CountComdatSymbols(const char *pszName);
// The linear scan behind LookupComdatSymbol and CountComdatSymbols, from
// the listing's first line, whatever the lookup mode (comdat_index.h); the
// reference the index is held against.
DWORD LookupComdatSymbolLinear();
DWORD CountComdatSymbolsLinear(const char *pszName);
// The same count, and in *pfPassed the PASSED_* bits of the name's symbols
// that the lookup passes over.
DWORD DescribeComdatName(const char *pszName, DWORD *pfPassed);

// The argument bytes the assembler counts for a STDCALL prototype whose
// argument text is pArgs (the parameters end at its first ";"); *pVararg
// tells whether a parameter is VARARG.
DWORD StdcallArgumentBytes(const char *pArgs, DWORD cchArgs, bool *pVararg);

// Forms "Tool_" + the file-name part of pszListing up to its first "." +
// ".txt" into pszOut (cchOut bytes). Returns the length formed, 0 when it does
// not fit (pszOut then holds an empty string when cchOut is not 0) or when
// the full path cannot be formed.
DWORD FormOutputName(const char *pszListing, char *pszOut, DWORD cchOut);

// The assembler refuses identifiers longer than this, so a decorated name
// over it is never written.
constexpr DWORD kLongestUsableSymbol = 247;

// The include's text begins with a UTF-16 byte-order mark (either order):
// its lines cannot be read as single-byte text.
bool StartsWithUtf16Mark(const char *pText, DWORD cbText);
// The refusal for such an include, for both front ends (under 200 bytes).
extern const char kUtf16IncludeText[];
// 1 when the file pszName can be opened and starts with a UTF-16 mark, so
// that a front end refuses it before any output is created.
DWORD FileStartsWithUtf16Mark(const char *pszName);

// What the last ConvertPrototypes call read from its listing.
enum ListingMachine : DWORD {
    MACHINE_X86 = 0,  // i386, any other value, or no file header machine line
    MACHINE_X64 = 1,  // AMD64 (8664)
};
struct ListingFacts {
    ListingMachine machine;
    DWORD machineValue;       // the first file header's machine value, 0 when none
    DWORD nMachineLine;       // its listing line, 0 when none
    DWORD otherMachineValue;  // a later file header with another value, 0 when none
    DWORD nOtherMachineLine;
    bool hasComdat;  // some line holds "COMDAT;"
};
const ListingFacts &LastListingFacts();
// Reads the facts of an indexed listing (the machine lines are found in its
// text; a line is a file header's machine line when it is blanks, hex digits,
// one blank and "machine (").
void ReadListingFacts(const LineIndex *pListing, ListingFacts *pFacts);

// The lines that replace a prototype line, chosen by the listing's machine
// and the chosen symbol's calling convention.
enum ProtoForm : DWORD {
    FORM_COPIED = 0,         // the line stays as written
    FORM_SYSCALL = 1,        // x86 __cdecl or VARARG: SysCall prototype of the symbol, TEXTEQU
    FORM_STDCALL_ALIAS = 2,  // x86 __stdcall: STDCALL prototype of the name, EXTERNDEF, ALIAS
    FORM_NEAR_TEXTEQU = 3,   // x86, any other convention: EXTERNDEF SYSCALL sym:NEAR, TEXTEQU
    FORM_X64_PROTO = 4,      // x64 __cdecl: prototype of the symbol, TEXTEQU
    FORM_X64_PROC = 5,       // x64, any other convention: EXTERNDEF sym:PROC, TEXTEQU
};

// Why a name's COMDAT symbols were passed over (bits).
enum : DWORD {
    PASSED_DATA = 1,      // not a function (variable, table, literal, local static)
    PASSED_TOO_LONG = 2,  // a function whose decorated name is over kLongestUsableSymbol
    PASSED_C_SYMBOL = 4,  // a C symbol, which already is its own name
};

// What happened to one prototype line, for front ends that report it.
struct ProtoLineEvent {
    DWORD nLine;                 // include-file line number, from 1
    const char *pszName;         // the prototype's name
    const char *pszDecorated;    // the symbol chosen, or null when not found
    DWORD cMatches;              // distinct decorated names of functions with that name
    ProtoForm form;              // what was written
    const char *pszConvention;   // the chosen symbol's convention word ("" none named)
    const char *pszUndecorated;  // the chosen symbol's complete undecoration ("" when none)
    const char *pszLanguage;     // the language type the prototype declares ("" none)
    DWORD fPassed;               // PASSED_* bits of the name's symbols that were passed over
    DWORD cbStdcallArgs;         // for FORM_STDCALL_ALIAS: the N of _name@N
    const char *pLine;           // the include line as converted, without its CR LF
    DWORD cchLine;
};
typedef void (*ProtoLineObserver)(void *pContext, const ProtoLineEvent *pEvent);
// Called for every prototype line during ConvertPrototypes; null for none.
// cMatches is worked out only while an observer is set.
void SetProtoLineObserver(ProtoLineObserver observer, void *pContext);
// An observer of the parts of a library's include that are converted on
// several threads at once. begin is told the number of parts, on the
// conversion's thread, before any part starts; observe is then called from
// any thread, with the part each event belongs to: one part's events come in
// line order on one thread, and the parts in part order are the events of
// the whole conversion. While one is set, the parts' events go to it alone;
// without one, the ProtoLineObserver sees them all on the conversion's
// thread. A conversion that runs in one piece calls neither.
typedef void (*ProtoLinePartsBegin)(void *pContext, size_t cParts);
typedef void (*ProtoLinePartObserver)(void *pContext, size_t nPart, const ProtoLineEvent *pEvent);
void SetProtoLinePartObserver(ProtoLinePartsBegin begin, ProtoLinePartObserver observe, void *pContext);

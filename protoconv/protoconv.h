// Prototype conversion: the per-line rewriter of the include file and the
// lookup of a prototype's decorated symbol among the listing's COMDAT lines.
#pragma once

#include "protoconv/workarea.h"

#include <string>

// The per-file routine for RunLineJob, the dialog's path: loads the listing
// named in DumpbinName, converts HeaderLines with it (ConvertInclude) and
// writes the result to HeaderLines.hOutFile; every failure is shown in a
// box here, under the file it is about. Returns 1, or 0 when the include
// has no lines.
DWORD ConvertPrototypes(HWND hOwner, LineIndex *pRecord);
// The same with the settings of a conversion (conversion.h) that the dialog
// does not choose: its lines described as it needs them, whatever the
// settings say. ConvertPrototypes is this with the program's own settings.
struct ConversionOptions;
DWORD ConvertPrototypesWith(HWND hOwner, LineIndex *pRecord, const ConversionOptions &settings);

// How a conversion ended.
enum ConversionOutcome : DWORD {
    CONVERSION_NOT_RUN = 0,        // the include had no lines
    CONVERSION_WRITTEN = 1,        // every piece collected (and, on the dialog's path, written whole)
    CONVERSION_NO_LISTING = 2,     // the listing could not be loaded; nothing written
    CONVERSION_APPEND_FAILED = 3,  // a piece could not be collected; output incomplete
    CONVERSION_WRITE_FAILED = 4,   // the final write failed or was short
    CONVERSION_OUT_OF_MEMORY = 5,  // memory ran out (the error says for which file); nothing written
    CONVERSION_UTF16_INCLUDE = 6,  // the include starts with a UTF-16 mark; nothing written
    CONVERSION_BAD_LISTING = 7,    // the listing is a binary that cannot be read; nothing written
    CONVERSION_LISTING_LINES = 8,  // the listing has no lines to read, or LFs alone among
                                   // them (ListingLinesProblem); nothing written
};

// The file a failure is about.
enum ConversionFile : DWORD {
    CONVERSION_FILE_NONE = 0,
    CONVERSION_FILE_LISTING = 1,  // loading, reading or indexing the listing
    CONVERSION_FILE_OUTPUT = 2,   // collecting the converted text
    CONVERSION_FILE_INCLUDE = 3,  // indexing the include
};

// Why a step of the conversion failed, as the core tells it: the system's
// code (ERROR_NOT_ENOUGH_MEMORY...; ERROR_SUCCESS when the file itself is at
// fault), the file, the file's fault in words, and the caption the dialog
// shows it under ("Symbridge: not enough memory for %s", the file in place
// of the %s); a failure the toolkit's writer has told already has none.
// Only the front ends show it.
struct ConversionError {
    DWORD code = ERROR_SUCCESS;
    ConversionFile file = CONVERSION_FILE_NONE;
    std::string problem;
    const char *pszCaption = nullptr;
    bool Failed() const { return code != ERROR_SUCCESS || !problem.empty(); }
};
// Shows an error through the toolkit's report (a box, or the front end's
// sink) under its caption, naming pszFile, the file it is about; nothing
// for an error without a caption.
void ReportConversionError(const ConversionError &error, const char *pszFile);

// What keeps the lines of a listing of cbText bytes, whose line ends are of
// the form ends (LineEndsOf), from being read as DUMPBIN wrote them: none of
// them ends in CR LF, or a LF alone ends one among CR LF lines. In the
// command line's words, which the dialog shows too; 1 with the explanation
// in pszOut, or 0.
DWORD ListingLinesProblem(size_t cbText, const LineEnds &ends, char *pszOut, DWORD cchOut);
// 1 when a listing that begins with these bytes is read as it stands (a
// DUMPBIN text listing), so that a front end may keep just the lines the
// lookup reads; 0 when the symbol source must be read from the whole file
// (ReadSymbolSourceOfBlock, symbolsource.h).
DWORD ListingReadAsText(const char *pFirst, DWORD cbFirst);
// For a process that ends once its one conversion is done (the command
// line's, the dialog program's): what a conversion builds for the listing
// (its kept text, the index, the lookups worked out ahead) is then left to
// the end of the process, which returns it at once, instead of being freed
// piece by piece (4 ms and more for a large library's listing). A process
// that converts again, such as a test's, leaves it off. The command line
// passes it on to its conversion (ConversionOptions); the dialog's, whose
// job routine takes no settings, keeps it in the work area (workarea.h).
// What such a process does before its conversion: the runtime's heap set up
// for the conversion's threads (see platform/heaptuning.h).
void PrepareProcessForOneConversion();

// 1 when DumpbinLines has a COMDAT line for ProtoName (DecoratedName then holds
// its symbol), else 0.
DWORD LookupComdatSymbol();
// The same in the listing record pListing, which the conversion holds for
// itself, through the index it built for it when pIndex covers it
// (comdat_index.h); the one above is this for DumpbinLines, scanned.
class ComdatIndex;
DWORD LookupComdatSymbol(LineIndex *pListing, ComdatIndex *pIndex = nullptr);

// The two halves of the test of one listing line, so that another search
// strategy can be built on the same rules.
//
// The syntactic half is ComdatLineSymbol (listingtext.h). The semantic half: 1 when the name-only undecoration of
// the symbol is exactly pszName (same text, same case). Leaves the undecorated text in UndecoratedName.
DWORD SymbolHasName(const char *pSymbol, DWORD cchSymbol, const char *pszName, DWORD cchName);
// Number of distinct decorated names of the functions of DumpbinLines whose
// name is pszName (C symbols and data not counted).
DWORD CountComdatSymbols(const char *pszName);
// The linear scan behind LookupComdatSymbol and CountComdatSymbols, from
// the listing's first line, whatever the lookup mode (comdat_index.h); the
// reference the index is held against. pIndex, when it holds an object's
// candidates for the listing, gives them.
DWORD LookupComdatSymbolLinear();
DWORD LookupComdatSymbolLinear(LineIndex *pListing, const ComdatIndex *pIndex = nullptr);
DWORD CountComdatSymbolsLinear(const char *pszName);
// The same count, and in *pfPassed the PASSED_* bits of the name's symbols
// that the lookup passes over.
DWORD DescribeComdatName(const char *pszName, DWORD *pfPassed);
DWORD DescribeComdatName(LineIndex *pListing, const char *pszName, DWORD *pfPassed, ComdatIndex *pIndex = nullptr);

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

// What a conversion read from its listing.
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
// Reads the facts of an indexed listing (the machine lines are found in its
// text; a line is a file header's machine line when it is blanks, hex digits,
// one blank and "machine (").
// cbPart: the size of the ranges searched on several threads, as the
// index's parts (0: the program's own).
void ReadListingFacts(const LineIndex *pListing, ListingFacts *pFacts, size_t cbPart = 0);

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

// How an overload was chosen, as the conversion's warning tells it.
enum OverloadChoice : DWORD {
    OVERLOAD_FIRST = 0,       // none fits the prototype's types: the first in the listing
    OVERLOAD_EXACT = 1,       // the one whose types are the prototype's
    OVERLOAD_SIZE_CLASS = 2,  // the one whose types are of the prototype's size classes
    OVERLOAD_AMBIGUOUS = 3,   // several fit equally: the first of them in the listing
};

// What happened to one prototype line, as the conversion sees it while it
// converts the line: its texts are the conversion's own, valid for the call
// it is handed to (ConversionOptions::keepLine). ProtoLine (conversion.h) is
// the same kept as values.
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
    DWORD overloadChoice = 0;  // OverloadChoice: how the overload was chosen
    // For a name found only as the last part of qualified functions: their
    // generated names, ", " between them ("" or null: none).
    const char *pszGeneratedNames = nullptr;
};

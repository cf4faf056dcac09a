// Reading the symbols straight from a COFF object, a /bigobj object, a short
// import member or an archive of them, as candidates (ReadObjectSymbols), and
// reading a UTF-16 listing. Until the conversion's lookups read a symbol
// source, the conversion loads an object's candidates of code as the DUMPBIN
// /HEADERS lines the lookup reads, written from those candidates in one place.
#pragma once

#include "protoconv/protoconv.h"
#include "textkit/textkit.h"

#include <cstddef>
#include <string>

// What a listing file's first bytes say it is.
enum ListingForm {
    LISTING_FORM_TEXT = 0,       // a text listing, read as its bytes
    LISTING_FORM_UTF16LE = 1,    // UTF-16 little-endian with its mark
    LISTING_FORM_OBJECT = 2,     // a COFF object of a known machine type
    LISTING_FORM_ANONYMOUS = 3,  // 00 00 FF FF: /bigobj, an import member or neither
    LISTING_FORM_ARCHIVE = 4,    // "!<arch>\n"
    LISTING_FORM_BINARY = 5,     // something else that is no text (refused)
};
ListingForm ClassifyListing(const unsigned char *pBytes, size_t cbBytes);

// The reader proper, on bytes in memory: for an object, import member or
// archive, appends to *pText per object (archive members in file order) a
// "FILE HEADER VALUES" line and its machine line, then one COMDAT flag line
// per symbol a call can link to, in symbol-table order; a C++ name stands in
// parentheses, a C name bare, as DUMPBIN prints them. False with a message in
// *pProblem when the bytes are no such file or are cut short or inconsistent;
// no byte outside [pBytes, pBytes + cbBytes) is read.
bool ReadCoffSymbols(const unsigned char *pBytes, size_t cbBytes, std::string *pText, std::string *pProblem);

// The same reader yielding candidates (see symbolsource.h): every external
// symbol defined in a section, and every import member's, each with its
// section's kind; the names point into pBytes.
struct SymbolSource;
bool ReadObjectSymbols(const unsigned char *pBytes, size_t cbBytes, SymbolSource *pOut, std::string *pProblem);

// UTF-16 little-endian text behind its two-byte mark into the ANSI code page,
// "?" for what that cannot hold.
bool Utf16ListingToAnsi(const unsigned char *pBytes, size_t cbBytes, std::string *pText, std::string *pProblem);

// For a loaded listing that is an object, a library or a marked UTF-16 text,
// replaces the block by its text form, in the same kind of block
// (LoadFileToMemory's: movable global memory, zero bytes behind the text); a
// text listing is left as it is. Returns true, or false with the block
// untouched and the reason in *pError: its code ERROR_NOT_ENOUGH_MEMORY when
// memory ran out, ERROR_SUCCESS when the file is at fault.
bool PrepareListingText(TextBlock *pBlock, ConversionError *pError);

// Reading the symbols straight from a COFF object, a /bigobj object, a short
// import member or an archive of them, as candidates (ReadObjectSymbols), and
// reading a UTF-16 listing.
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

// The reader proper, on bytes in memory, yielding candidates (see
// symbolsource.h): every external symbol defined in a section, and every
// import member's, each with its section's kind, per object (archive members
// in file order), in symbol-table order; the names point into pBytes. False
// with a message in *pProblem when the bytes are no such file or are cut
// short or inconsistent (*pOutOfMemory, when given, tells a refusal for want
// of memory); no byte outside [pBytes, pBytes + cbBytes) is read.
struct SymbolSource;
bool ReadObjectSymbols(const unsigned char *pBytes, size_t cbBytes, SymbolSource *pOut, std::string *pProblem,
                       bool *pOutOfMemory = nullptr);

// UTF-16 little-endian text behind its two-byte mark into the ANSI code page,
// "?" for what that cannot hold.
bool Utf16ListingToAnsi(const unsigned char *pBytes, size_t cbBytes, std::string *pText, std::string *pProblem,
                        bool *pOutOfMemory = nullptr);

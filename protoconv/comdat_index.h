// An index over the COMDAT lines of the listing, so that a conversion with
// thousands of prototypes does not scan the whole listing for each of them.
//
// One pass records every line that passes the syntactic half of the COMDAT
// test, together with a key that any prototype name it can match must end
// with: for "?name@..." and the constructors and destructors "??0name@",
// "??1name@", the plain name (their name-only undecoration is "name",
// "Scope::name", "Class::Class", "Class::~Class"); for string literals the
// text "`string'". Other symbols are undecorated, once, at the first lookup,
// and keyed by their whole undecorated name. A lookup tries the suffixes of
// the prototype's name as keys and applies the full test of the linear scan
// to the lines found, in listing order, undecorating each line at most once.
// The answers, line and count, are those of the linear scan.
#pragma once

#include "textkit/textkit.h"

enum ComdatLookupMode : DWORD {
    COMDAT_LOOKUP_INDEXED = 0,  // the default
    COMDAT_LOOKUP_LINEAR = 1,   // every lookup scans the listing from line 1
};
// Chooses how later conversions look symbols up (kept for measurements and
// as the reference of the tests).
void SetComdatLookupMode(ComdatLookupMode mode);
ComdatLookupMode GetComdatLookupMode();

// Builds the index over an indexed listing, replacing any earlier one; does
// nothing in linear mode. The index reads the listing's text in place, so it
// must be released before the listing is.
void ComdatIndexBuild(const LineIndex *pListing);
void ComdatIndexRelease();
// True when an index was built for this very listing record and text.
bool ComdatIndexCovers(const LineIndex *pListing);

// The index's answers for DumpbinLines; the same contracts as
// LookupComdatSymbol and CountComdatSymbols.
DWORD LookupComdatSymbolIndexed();
DWORD CountComdatSymbolsIndexed(const char *pszName);

// The linear scan behind LookupComdatSymbol and CountComdatSymbols, always
// available whatever the mode.
DWORD LookupComdatSymbolLinear();
DWORD CountComdatSymbolsLinear(const char *pszName);

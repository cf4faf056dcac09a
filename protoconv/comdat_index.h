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

#include "textkit/textkit.h"

enum ComdatLookupMode : DWORD {
    COMDAT_LOOKUP_INDEXED = 0,  // the default
    COMDAT_LOOKUP_LINEAR = 1,   // every lookup scans the listing from line 1
};
// Chooses how later conversions look symbols up (kept for measurements and
// as the reference of the tests).
void SetComdatLookupMode(ComdatLookupMode mode);
ComdatLookupMode GetComdatLookupMode();

// Builds the index over a loaded listing, with or without its line table
// (the index finds its lines in the text), replacing any earlier one; does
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

// Finding a prototype's decorated symbol among the COMDAT flag lines of a
// DUMPBIN /HEADERS listing: the test of one line, the linear scan from the
// listing's first line, and the choice between that scan and the index
// (comdat_index.cpp).
#include "protoconv/protoconv.h"

#include "protoconv/comdat_index.h"
#include "platform/ascii.h"

#include <cstring>
#include <string>

namespace {

// Bytes before the first CR or zero byte, but never past the line itself.
DWORD SpanWithin(const char *p, DWORD cchAvailable) {
    DWORD n = 0;
    while (n < cchAvailable && p[n] != '\r' && p[n] != '\0')
        ++n;
    return n;
}

// The selected line of a listing record, or false past its end.
bool SelectListingLine(LineIndex *pRecord, DWORD nLine, const char **ppLine, DWORD *pcchLine) {
    pRecord->nCommand = LI_SELECT;
    pRecord->nLine = nLine;
    if (!LineIndexCommand(pRecord))
        return false;
    *ppLine = pRecord->pLine;
    *pcchLine = pRecord->cchLine;
    return true;
}

DWORD ListingLineCount(const LineIndex *pRecord) { return pRecord->cCrLfLines + pRecord->cTailLines; }

// A listing the index serves is loaded without a line table; the scan walks
// lines, and makes the table the first time it is asked.
void EnsureListingLines() {
    if (DumpbinLines.pTable != nullptr || DumpbinLines.pText == nullptr || DumpbinLines.cbText <= 2)
        return;
    DumpbinLines.nCommand = LI_INDEX;
    LineIndexCommand(&DumpbinLines);
    DumpbinLines.nCommand = LI_SELECT;
    DumpbinLines.nLine = 1;
    LineIndexCommand(&DumpbinLines);
}

} // namespace

TextSpan ComdatLineSymbol(const char *pLine, DWORD cchLine, const char *pszName) {
    const TextSpan none = {nullptr, 0};
    if (cchLine < 6 || !IsBlank(pLine[0]))
        return none;
    DWORD i = 0;
    while (i < cchLine && IsBlank(pLine[i]))
        ++i;
    if (i >= cchLine || pLine[i] != 'C')
        return none;
    const char *pFlag = pLine + i;
    // A too-long rest (-1) fails here as well as a missing "COMDAT;".
    if (SearchText(1, pFlag, "COMDAT;", 0) != 1)
        return none;

    const DWORD cchRest = SpanWithin(pFlag, cchLine - i);
    const char *pOpen = nullptr;
    for (DWORD k = cchRest; k > 0; --k)
        if (pFlag[k - 1] == '(') {
            pOpen = pFlag + k - 1;
            break;
        }
    if (pOpen == nullptr)
        return none;
    // A cheap filter before the undecoration: the name must occur, same case,
    // behind the last "(".
    if (SearchText(1, pOpen, pszName, 0) == 0)
        return none;

    const char *pSymbol = pOpen + 1;
    const DWORD cchAfter = static_cast<DWORD>(pFlag + cchRest - pSymbol);
    DWORD cchSymbol = 0;
    while (cchSymbol < cchAfter && pSymbol[cchSymbol] != ')')
        ++cchSymbol;
    TextSpan span = {const_cast<char *>(pSymbol), cchSymbol};
    return span;
}

DWORD SymbolHasName(const char *pSymbol, DWORD cchSymbol, const char *pszName, DWORD cchName) {
    // The undecorator wants a terminated name; symbols are short, so a copy
    // costs nothing next to the undecoration itself.
    const std::string symbol(pSymbol, cchSymbol);
    UndecoratedName[0] = '\0';
    const DWORD cch = UnDecorateSymbolName(symbol.c_str(), UndecoratedName, kUndecoratedNameSize, UNDNAME_NAME_ONLY);
    // Equal lengths alone would let bar(foo) stand in for foo: the texts must
    // be the same.
    return cch != 0 && cch == cchName && std::memcmp(UndecoratedName, pszName, cchName) == 0 ? 1 : 0;
}

// The index answers for the listing it was built on; any other listing, and
// the linear mode, get the scan.
DWORD LookupComdatSymbol() {
    if (ComdatIndexCovers(&DumpbinLines))
        return LookupComdatSymbolIndexed();
    return LookupComdatSymbolLinear();
}

DWORD LookupComdatSymbolLinear() {
    EnsureListingLines();
    const DWORD cchName = static_cast<DWORD>(lstrlenA(ProtoName));
    DumpbinLines.nCommand = LI_SELECT;
    DumpbinLines.nLine = 1;
    LineIndexCommand(&DumpbinLines);
    const DWORD cLines = ListingLineCount(&DumpbinLines);
    if (cLines == 0 || cchName == 0)
        return 0;

    for (DWORD n = 1; n <= cLines; ++n) {
        const char *pLine = nullptr;
        DWORD cchLine = 0;
        if (!SelectListingLine(&DumpbinLines, n, &pLine, &cchLine))
            break;
        const TextSpan symbol = ComdatLineSymbol(pLine, cchLine, ProtoName);
        if (symbol.pText == nullptr)
            continue;
        if (SymbolHasName(symbol.pText, symbol.cchText, ProtoName, cchName)) {
            SetDecoratedName(symbol.pText, symbol.cchText);
            return 1;
        }
    }
    return 0;
}

DWORD CountComdatSymbols(const char *pszName) {
    if (ComdatIndexCovers(&DumpbinLines))
        return CountComdatSymbolsIndexed(pszName);
    return CountComdatSymbolsLinear(pszName);
}

DWORD CountComdatSymbolsLinear(const char *pszName) {
    EnsureListingLines();
    const DWORD cchName = static_cast<DWORD>(lstrlenA(pszName));
    const DWORD cLines = ListingLineCount(&DumpbinLines);
    if (cchName == 0)
        return 0;
    DWORD count = 0;
    for (DWORD n = 1; n <= cLines; ++n) {
        const char *pLine = nullptr;
        DWORD cchLine = 0;
        if (!SelectListingLine(&DumpbinLines, n, &pLine, &cchLine))
            break;
        const TextSpan symbol = ComdatLineSymbol(pLine, cchLine, pszName);
        if (symbol.pText != nullptr && SymbolHasName(symbol.pText, symbol.cchText, pszName, cchName))
            ++count;
    }
    return count;
}

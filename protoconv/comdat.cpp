// Finding a prototype's decorated symbol among the candidates of a DUMPBIN
// /HEADERS listing (its COMDAT flag lines' symbols, as the listing's reader
// finds them): the semantic test of one candidate, the linear scan from the
// first, and the choice between that scan and the index (comdat_index.cpp).
#include "protoconv/protoconv.h"

#include "protoconv/comdat_index.h"
#include "protoconv/listingtext.h"
#include "platform/ascii.h"
#include "platform/threads.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// A candidate as the scan tests it: its symbol, and for an object's, the
// tail of its name that the name test reads instead of the text behind it.
struct ScanCandidate {
    TextSpan symbol;
    const ObjectName *pObject;
    bool HasNameText(const char *pszName) const {
        return pObject != nullptr ? NameInLookupTail(symbol.pText, pObject->cchTail, pObject->closed, pszName)
                                  : NameBehindLastParen(symbol.pText, pszName);
    }
};

// Calls onCandidate(candidate) for each candidate of the listing, in listing
// order, until it returns false: its lines as the line index cuts them (the
// bytes behind the last CR LF a line only when the index would tell one), or
// an object's candidates as the index read them.
// The listing record is left with line 1 selected when it has a table.
template <typename OnCandidate>
void ForEachListingCandidate(LineIndex *pListing, const ComdatIndex *pIndex, OnCandidate onCandidate) {
    if (const ObjectNames *objects = ComdatObjectNamesOf(pIndex, pListing)) {
        for (const ObjectName &name : objects->names) {
            const ScanCandidate candidate{
                TextSpan{const_cast<char *>(objects->pBase + name.offSymbol), name.cchSymbol}, &name};
            if (!onCandidate(candidate))
                return;
        }
        return;
    }
    if (pListing->pTable != nullptr) {
        pListing->nCommand = LI_SELECT;
        pListing->nLine = 1;
        LineIndexCommand(pListing);
    }
    const char *p = pListing->pText;
    const size_t cb = pListing->cbText;
    if (p == nullptr || cb <= 2)
        return;
    const bool hasTailLine = pListing->pTable != nullptr ? pListing->cTailLines != 0 : p[cb - 1] != '\n';
    bool going = true;
    ForEachComdatCandidate(p, cb, 0, cb, hasTailLine, [&](TextSpan symbol, size_t) {
        if (going)
            going = onCandidate(ScanCandidate{symbol, nullptr});
    });
}

}  // namespace

DWORD SymbolHasName(const char *pSymbol, DWORD cchSymbol, const char *pszName, DWORD cchName) {
    // The undecorator wants a terminated name; symbols are short, so a copy
    // costs nothing next to the undecoration itself.
    const std::string symbol(pSymbol, cchSymbol);
    UndecoratedName[0] = '\0';
    const DWORD cch = UndecorateShared(symbol.c_str(), UndecoratedName, kUndecoratedNameSize, UNDNAME_NAME_ONLY);
    // Equal lengths alone would let bar(foo) stand in for foo: the texts must
    // be the same.
    return cch != 0 && cch == cchName && std::memcmp(UndecoratedName, pszName, cchName) == 0 ? 1 : 0;
}

namespace {

bool IsIdentByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

DWORD UndecorateShared(const char *pszSymbol, char *pszOut, DWORD cchOut, DWORD flags) {
    // Taken only where the system's undecorator wants one caller at a time:
    // the undecorator is the process's, so is its lock.
    static std::mutex undecoratorLock;
    DWORD cch = 0;
    {
        std::unique_lock<std::mutex> hold(undecoratorLock, std::defer_lock);
        if (UndecoratorTakesOneCallerAtATime())
            hold.lock();
        SetLastError(ERROR_SUCCESS);
        cch = UnDecorateSymbolName(pszSymbol, pszOut, cchOut, flags);
    }
    // A name the undecorator had no memory for is no name it cannot read:
    // taken as one, its prototype would be copied as not found, and the
    // run would claim a conversion it did not make.
    if (cch == 0 && GetLastError() == ERROR_NOT_ENOUGH_MEMORY)
        throw std::bad_alloc();
    return cch;
}

bool GlobalFunctionFacts(const char *pSymbol, DWORD cchSymbol, const char *pszName, DWORD cchName,
                         SymbolFacts *pFacts) {
    // "?name@@", then Y (a function at global scope), then its convention's
    // letter (the next one of each pair is the same convention, exported).
    if (cchSymbol <= cchName + 4 || pSymbol[0] != '?' || std::memcmp(pSymbol + 1, pszName, cchName) != 0 ||
        std::memcmp(pSymbol + 1 + cchName, "@@Y", 3) != 0)
        return false;
    static const struct {
        char code;
        const char *word;
    } kConventions[] = {{'A', "__cdecl"},   {'C', "__pascal"},   {'E', "__thiscall"},
                        {'G', "__stdcall"}, {'I', "__fastcall"}, {'Q', "__vectorcall"}};
    const char code = pSymbol[cchName + 4];
    for (const auto &convention : kConventions)
        if (convention.code == code || (convention.code != 'Q' && convention.code + 1 == code)) {
            pFacts->cpp = true;
            pFacts->tooLong = cchSymbol > kLongestUsableSymbol;
            pFacts->function = true;
            pFacts->convention = convention.word;
            return true;
        }
    return false;
}

void ClassifySymbolQuickly(const char *pSymbol, DWORD cchSymbol, const char *pszName, DWORD cchName,
                           SymbolFacts *pFacts) {
    pFacts->complete.clear();
    if (cchName != 0 && GlobalFunctionFacts(pSymbol, cchSymbol, pszName, cchName, pFacts))
        return;
    ClassifySymbol(pSymbol, cchSymbol, pszName, cchName, pFacts);
}

void ClassifySymbol(const char *pSymbol, DWORD cchSymbol, const char *pszName, DWORD cchName,
                    SymbolFacts *pFacts) {
    pFacts->cpp = cchSymbol != 0 && pSymbol[0] == '?';
    pFacts->tooLong = cchSymbol > kLongestUsableSymbol;
    pFacts->function = false;
    pFacts->convention.clear();
    pFacts->complete.clear();
    // A C symbol is its own name: the prototype already names it and links
    // as written.
    if (!pFacts->cpp || cchName == 0)
        return;
    const std::string symbol(pSymbol, cchSymbol);
    // The complete undecoration of a symbol a prototype's name can reach:
    // the decorated names the assembler takes are short, but back references
    // may repeat long template types. Its own buffer: symbols are classified
    // on several threads at once.
    char complete[kCompleteTextSize];
    complete[0] = '\0';
    const DWORD cch = UndecorateShared(symbol.c_str(), complete, sizeof complete, UNDNAME_COMPLETE);
    // A text that fills the buffer may be cut before its parameter list.
    if (cch == 0 || cch >= sizeof complete - 1)
        return;
    if (cch == cchSymbol && std::memcmp(complete, pSymbol, cch) == 0) {
        // Some undecorators (Wine's dbghelp) give a name they cannot read
        // back unchanged, __vectorcall ones among them, though they read its
        // name. A global function's symbol says it all the same.
        GlobalFunctionFacts(pSymbol, cchSymbol, pszName, cchName, pFacts);
        return;
    }
    pFacts->complete.assign(complete, cch);
    // The complete text names class types with their tag ("Box<struct
    // Box<int> >::get"), the name-only text without.
    std::string text;
    text.reserve(cch);
    for (DWORD i = 0; i < cch;) {
        bool tag = false;
        if (i == 0 || !IsIdentByte(complete[i - 1]))
            for (const char *word : {"struct ", "class ", "union ", "enum ", "coclass ", "cointerface "}) {
                const size_t n = std::strlen(word);
                if (cch - i >= n && std::memcmp(complete + i, word, n) == 0) {
                    i += static_cast<DWORD>(n);
                    tag = true;
                    break;
                }
            }
        if (!tag)
            text += complete[i++];
    }
    // A function's qualified name stands after a blank (or at the start) and
    // directly before its "("; a pointer to a function has ")" behind its
    // name, a local static its function's name only inside quotes.
    for (size_t at = text.find(pszName, 0, cchName); at != std::string::npos;
         at = text.find(pszName, at + 1, cchName)) {
        if (at + cchName >= text.size() || text[at + cchName] != '(')
            continue;
        if (at != 0 && text[at - 1] != ' ')
            continue;
        pFacts->function = true;
        if (at != 0) {
            size_t start = at - 1;
            while (start > 0 && IsIdentByte(text[start - 1]))
                --start;
            pFacts->convention = text.substr(start, at - 1 - start);
        }
        return;
    }
}

// The index answers for the listing it was built on; any other listing, and
// the linear mode, get the scan.
DWORD LookupComdatSymbol() { return LookupComdatSymbol(&DumpbinLines); }

DWORD LookupComdatSymbol(LineIndex *pListing, ComdatIndex *pIndex) {
    if (ComdatIndexCovers(pIndex, pListing))
        return LookupComdatSymbolIndexed(pIndex, pListing);
    return LookupComdatSymbolLinear(pListing, pIndex);
}

DWORD LookupComdatSymbolLinear() { return LookupComdatSymbolLinear(&DumpbinLines); }

DWORD LookupComdatSymbolLinear(LineIndex *pListing, const ComdatIndex *pIndex) {
    const DWORD cchName = static_cast<DWORD>(lstrlenA(ProtoName));
    if (cchName == 0) {
        ForEachListingCandidate(pListing, pIndex, [](const ScanCandidate &) { return false; });
        return 0;
    }
    DWORD found = 0;
    ForEachListingCandidate(pListing, pIndex, [&](const ScanCandidate &candidate) {
        const TextSpan &symbol = candidate.symbol;
        if (!candidate.HasNameText(ProtoName) || !SymbolHasName(symbol.pText, symbol.cchText, ProtoName, cchName))
            return true;
        // Only a function the assembler can name is used; the lookup goes on
        // past C symbols, data and names too long.
        SymbolFacts facts;
        ClassifySymbolQuickly(symbol.pText, symbol.cchText, ProtoName, cchName, &facts);
        if (!facts.Usable())
            return true;
        SetDecoratedName(symbol.pText, symbol.cchText);
        found = 1;
        return false;
    });
    return found;
}

DWORD DescribeComdatName(const char *pszName, DWORD *pfPassed) {
    return DescribeComdatName(&DumpbinLines, pszName, pfPassed);
}

DWORD DescribeComdatName(LineIndex *pListing, const char *pszName, DWORD *pfPassed, ComdatIndex *pIndex) {
    if (ComdatIndexCovers(pIndex, pListing))
        return DescribeComdatNameIndexed(pIndex, pListing, pszName, pfPassed);
    return DescribeComdatNameLinear(pListing, pszName, pfPassed, pIndex);
}

DWORD DescribeComdatNameLinear(const char *pszName, DWORD *pfPassed) {
    return DescribeComdatNameLinear(&DumpbinLines, pszName, pfPassed);
}

DWORD DescribeComdatNameLinear(LineIndex *pListing, const char *pszName, DWORD *pfPassed,
                               const ComdatIndex *pIndex) {
    const DWORD cchName = static_cast<DWORD>(lstrlenA(pszName));
    DWORD fPassed = 0;
    std::vector<std::string> functions;
    ForEachListingCandidate(pListing, pIndex, [&](const ScanCandidate &candidate) {
        const TextSpan &symbol = candidate.symbol;
        if (cchName == 0)
            return false;
        if (!candidate.HasNameText(pszName) || !SymbolHasName(symbol.pText, symbol.cchText, pszName, cchName))
            return true;
        SymbolFacts facts;
        ClassifySymbolQuickly(symbol.pText, symbol.cchText, pszName, cchName, &facts);
        fPassed |= facts.PassedBit();
        // An inline function is in every member that uses it: one function.
        if (facts.cpp && facts.function) {
            const std::string name(symbol.pText, symbol.cchText);
            if (std::find(functions.begin(), functions.end(), name) == functions.end())
                functions.push_back(name);
        }
        return true;
    });
    if (pfPassed != nullptr)
        *pfPassed = fPassed;
    return static_cast<DWORD>(functions.size());
}

// DumpbinLines has no index: the conversion builds one for its own listing.
DWORD CountComdatSymbols(const char *pszName) { return CountComdatSymbolsLinear(pszName); }

DWORD CountComdatSymbolsLinear(const char *pszName) { return DescribeComdatNameLinear(pszName, nullptr); }

// The indexed COMDAT lookup: one pass over the listing, then lookups that
// look only at the lines whose key the prototype's name ends with.
#include "protoconv/comdat_index.h"

#include "protoconv/protoconv.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

ComdatLookupMode g_mode = COMDAT_LOOKUP_INDEXED;

constexpr DWORD kNone = 0xFFFFFFFFu;
// The undecorator cuts its text to the buffer: a name this long could equal a
// cut text, which need not end with the key, so such names take the linear
// scan.
constexpr DWORD kLongestIndexedName = kUndecoratedNameSize - 2;

// A line that passed the syntactic half of the test, whatever the name.
struct Candidate {
    DWORD nLine;      // listing line number, from 1
    DWORD offSymbol;  // symbol's offset in the listing text
    DWORD cchSymbol;
    DWORD next;       // next candidate with the same key, in listing order
};

// Candidates sharing one key, first and last in listing order.
struct Chain {
    DWORD head;
    DWORD tail;
};

using ChainMap = std::unordered_map<std::string_view, Chain>;

enum : int32_t { kNotYet = -2, kNoName = -1 };

struct Index {
    bool built = false;
    const LineIndex *pListing = nullptr;
    const char *pText = nullptr;
    const LineEntry *pTable = nullptr;
    DWORD cLines = 0;

    std::vector<Candidate> candidates;
    // Per candidate: index of its undecorated name in names, kNoName when the
    // undecorator gave nothing, kNotYet before it was asked. A deque, since
    // byName holds views of its strings.
    std::vector<int32_t> undecorated;
    std::deque<std::string> names;

    ChainMap keyed;  // by a key taken from the symbol's text
    // Candidates whose key is their whole undecorated name, filled at the
    // first lookup; kept apart so that every chain stays in listing order.
    std::vector<DWORD> unkeyed;
    ChainMap byName;
    bool unkeyedDone = false;
};

Index g_index;

const char kStringKey[] = "`string'";

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdent(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

// The plain name that starts at s[from] and ends at the next "@"; empty when
// the text there is anything else (a back reference, a template, a special
// name).
std::string_view PlainNameAt(const char *s, DWORD n, DWORD from) {
    if (from >= n || !IsIdentStart(s[from]))
        return {};
    DWORD k = from;
    while (k < n && IsIdent(s[k]))
        ++k;
    if (k >= n || s[k] != '@')
        return {};
    return std::string_view(s + from, k - from);
}

// A text that the symbol's name-only undecoration ends with whenever it is
// not cut and not empty; empty when the symbol's form promises none.
std::string_view KeyOf(const char *s, DWORD n) {
    if (n >= 2 && s[0] == '?' && s[1] != '?')
        return PlainNameAt(s, n, 1);  // ?name@scope@@...: "scope::name"
    if (n >= 4 && s[0] == '?' && s[1] == '?' && (s[2] == '0' || s[2] == '1'))
        return PlainNameAt(s, n, 3);  // ??0C@@..., ??1C@@...: "C::C", "C::~C"
    if (n >= 6 && std::memcmp(s, "??_C@_", 6) == 0)
        return std::string_view(kStringKey, sizeof kStringKey - 1);
    return {};
}

void Append(ChainMap &map, std::string_view key, DWORD c) {
    auto result = map.emplace(key, Chain{c, c});
    if (!result.second) {
        g_index.candidates[result.first->second.tail].next = c;
        result.first->second.tail = c;
    }
}

const char *SymbolOf(const Candidate &c) { return g_index.pText + c.offSymbol; }

// The candidate's name-only undecoration, asked for once; null when the
// undecorator gives nothing. Called exactly as the linear scan calls it.
const std::string *Undecorated(DWORD c) {
    int32_t &slot = g_index.undecorated[c];
    if (slot == kNotYet) {
        const Candidate &cand = g_index.candidates[c];
        const std::string symbol(SymbolOf(cand), cand.cchSymbol);
        char text[kUndecoratedNameSize];
        text[0] = '\0';
        const DWORD cch = UnDecorateSymbolName(symbol.c_str(), text, kUndecoratedNameSize, UNDNAME_NAME_ONLY);
        if (cch == 0) {
            slot = kNoName;
        } else {
            slot = static_cast<int32_t>(g_index.names.size());
            g_index.names.emplace_back(text, cch);
        }
    }
    return slot == kNoName ? nullptr : &g_index.names[static_cast<size_t>(slot)];
}

void KeyUnkeyed() {
    if (g_index.unkeyedDone)
        return;
    g_index.unkeyedDone = true;
    std::vector<DWORD> named;
    for (DWORD c : g_index.unkeyed)
        if (Undecorated(c) != nullptr)
            named.push_back(c);
    for (DWORD c : named)
        Append(g_index.byName, *Undecorated(c), c);
    g_index.unkeyed.clear();
    g_index.unkeyed.shrink_to_fit();
}

// The whole test of the linear scan for one candidate line.
bool Matches(DWORD c, const char *pszName, DWORD cchName) {
    const Candidate &cand = g_index.candidates[c];
    // The name must occur behind the last "(", which is the byte before the
    // symbol: the same search as the scan's, so the same answer.
    if (SearchText(1, SymbolOf(cand) - 1, pszName, 0) == 0)
        return false;
    const std::string *name = Undecorated(c);
    return name != nullptr && name->size() == cchName && std::memcmp(name->data(), pszName, cchName) == 0;
}

struct Answer {
    DWORD first = kNone;  // candidate index of the first match in listing order
    DWORD count = 0;
};

void Walk(const ChainMap &map, std::string_view key, const char *pszName, DWORD cchName, bool wantCount,
          Answer &answer) {
    auto it = map.find(key);
    if (it == map.end())
        return;
    for (DWORD c = it->second.head; c != kNone; c = g_index.candidates[c].next) {
        // Chains run in listing order: nothing later can be the first.
        if (!wantCount && c > answer.first)
            return;
        if (Matches(c, pszName, cchName)) {
            if (c < answer.first)
                answer.first = c;
            ++answer.count;
            if (!wantCount)
                return;
        }
    }
}

Answer Query(const char *pszName, DWORD cchName, bool wantCount) {
    KeyUnkeyed();
    Answer answer;
    // Every key is a suffix of each name it can match, and each candidate
    // has one key: every line that can match is looked at exactly once.
    for (DWORD s = 0; s < cchName; ++s) {
        const std::string_view suffix(pszName + s, cchName - s);
        Walk(g_index.keyed, suffix, pszName, cchName, wantCount, answer);
        Walk(g_index.byName, suffix, pszName, cchName, wantCount, answer);
    }
    return answer;
}

DWORD ListingLines(const LineIndex *pRecord) { return pRecord->cCrLfLines + pRecord->cTailLines; }

void SelectListingLine(DWORD nLine) {
    DumpbinLines.nCommand = LI_SELECT;
    DumpbinLines.nLine = nLine;
    LineIndexCommand(&DumpbinLines);
}

}  // namespace

void SetComdatLookupMode(ComdatLookupMode mode) { g_mode = mode; }

ComdatLookupMode GetComdatLookupMode() { return g_mode; }

void ComdatIndexRelease() {
    Index empty;
    std::swap(g_index, empty);
}

void ComdatIndexBuild(const LineIndex *pListing) {
    ComdatIndexRelease();
    if (g_mode != COMDAT_LOOKUP_INDEXED || pListing->pText == nullptr || pListing->pTable == nullptr)
        return;
    Index &index = g_index;
    index.pListing = pListing;
    index.pText = pListing->pText;
    index.pTable = pListing->pTable;
    index.cLines = ListingLines(pListing);

    for (DWORD n = 1; n <= index.cLines; ++n) {
        const LineEntry &line = index.pTable[n - 1];
        // "(" occurs behind every last "(", so this asks for the syntactic
        // half alone, with the scan's own code.
        const TextSpan symbol = ComdatLineSymbol(line.pStart, line.cchLen, "(");
        if (symbol.pText == nullptr)
            continue;
        const DWORD c = static_cast<DWORD>(index.candidates.size());
        index.candidates.push_back(
            Candidate{n, static_cast<DWORD>(symbol.pText - index.pText), symbol.cchText, kNone});
        const std::string_view key = KeyOf(symbol.pText, symbol.cchText);
        if (key.empty())
            index.unkeyed.push_back(c);
        else
            Append(index.keyed, key, c);
    }
    index.undecorated.assign(index.candidates.size(), kNotYet);
    index.built = true;
}

bool ComdatIndexCovers(const LineIndex *pListing) {
    return g_index.built && g_index.pListing == pListing && g_index.pText == pListing->pText &&
           g_index.pTable == pListing->pTable && g_index.cLines == ListingLines(pListing);
}

DWORD LookupComdatSymbolIndexed() {
    if (!ComdatIndexCovers(&DumpbinLines))
        return LookupComdatSymbolLinear();
    const DWORD cchName = static_cast<DWORD>(lstrlenA(ProtoName));
    if (cchName > kLongestIndexedName)
        return LookupComdatSymbolLinear();
    // The record ends as the scan leaves it: the matching line selected, or
    // the last line when none matches.
    SelectListingLine(1);
    const DWORD cLines = ListingLines(&DumpbinLines);
    if (cLines == 0 || cchName == 0)
        return 0;
    const Answer answer = Query(ProtoName, cchName, false);
    if (answer.first == kNone) {
        SelectListingLine(cLines);
        return 0;
    }
    const Candidate &cand = g_index.candidates[answer.first];
    SelectListingLine(cand.nLine);
    const std::string *name = Undecorated(answer.first);
    std::memcpy(UndecoratedName, name->c_str(), name->size() + 1);
    SetDecoratedName(SymbolOf(cand), cand.cchSymbol);
    return 1;
}

DWORD CountComdatSymbolsIndexed(const char *pszName) {
    if (!ComdatIndexCovers(&DumpbinLines))
        return CountComdatSymbolsLinear(pszName);
    const DWORD cchName = static_cast<DWORD>(lstrlenA(pszName));
    if (cchName > kLongestIndexedName)
        return CountComdatSymbolsLinear(pszName);
    if (cchName == 0)
        return 0;
    return Query(pszName, cchName, true).count;
}

// Measuring, searching and trimming text that ends at a zero byte or a CR,
// in place, so that a line of a loaded file needs no copy.
#include "textkit/textkit.h"

#include "platform/ascii.h"

#include <cstdint>
#include <cstring>

char TrimScratch[kSpanLimit];

namespace {

inline unsigned char Fold(unsigned char c, bool fFold) {
    return fFold ? static_cast<unsigned char>(FoldAscii(static_cast<char>(c))) : c;
}

bool MatchesAt(const char *pszSource, int64_t pos, const char *pszPattern, int patLen, bool fFold) {
    const char *p = pszSource + (pos - 1);
    for (int i = 0; i < patLen; ++i)
        if (Fold(static_cast<unsigned char>(p[i]), fFold) !=
            Fold(static_cast<unsigned char>(pszPattern[i]), fFold))
            return false;
    return true;
}

// First match at or after nStart, 0 for none; lengths are known to be valid.
int FindFrom(int64_t nStart, const char *pszSource, int srcLen, const char *pszPattern, int patLen, bool fFold) {
    const int64_t last = static_cast<int64_t>(srcLen) - patLen + 1;
    for (int64_t pos = nStart; pos <= last; ++pos)
        if (MatchesAt(pszSource, pos, pszPattern, patLen, fFold))
            return static_cast<int>(pos);
    return 0;
}

// A delimiter set's bytes; an empty or missing set allows anything.
bool AllowedBy(const char *pszSet, char c) {
    if (pszSet == nullptr || *pszSet == '\0')
        return true;
    for (const char *p = pszSet; *p != '\0'; ++p)
        if (*p == c)
            return true;
    return false;
}

// The checks both searches make first, in their order: the start, then the
// source, then the pattern. False when they already decide the result, which
// is then in *pResult.
bool SearchArgumentsUsable(int nStart, const char *pszSource, const char *pszPattern, int *pSrcLen, int *pPatLen,
                           int *pResult) {
    *pResult = 0;
    if (nStart < 1)
        return false;
    *pSrcLen = LineSpanLength(pszSource);
    if (*pSrcLen <= 0) {
        *pResult = *pSrcLen;
        return false;
    }
    *pPatLen = LineSpanLength(pszPattern);
    if (*pPatLen <= 0) {
        *pResult = *pPatLen;
        return false;
    }
    return *pPatLen <= *pSrcLen;
}

}  // namespace

int LineSpanLength(const char *pszText) {
    if (pszText == nullptr)
        return 0;
    for (DWORD i = 0; i < kSpanLimit; ++i)
        if (pszText[i] == '\0' || pszText[i] == '\r')
            return static_cast<int>(i);
    return -1;
}

int SearchText(int nStart, const char *pszSource, const char *pszPattern, DWORD fFold) {
    int srcLen = 0, patLen = 0, result = 0;
    if (!SearchArgumentsUsable(nStart, pszSource, pszPattern, &srcLen, &patLen, &result))
        return result;
    if (static_cast<int64_t>(nStart) + patLen - 1 > srcLen)
        return 0;
    return FindFrom(nStart, pszSource, srcLen, pszPattern, patLen, fFold == 1);
}

int SearchDelimitedWord(int nStart, const char *pszSource, const char *pszPattern, DWORD fFold,
                        const char *pszBefore, const char *pszAfter) {
    int srcLen = 0, patLen = 0, result = 0;
    if (!SearchArgumentsUsable(nStart, pszSource, pszPattern, &srcLen, &patLen, &result))
        return result;

    int64_t from = nStart;
    for (;;) {
        if (from + patLen - 1 > srcLen)
            return 0;
        const int p = FindFrom(from, pszSource, srcLen, pszPattern, patLen, fFold == 1);
        if (p == 0)
            return 0;
        const bool before = p == 1 || AllowedBy(pszBefore, pszSource[p - 2]);
        const int64_t end = static_cast<int64_t>(p) + patLen - 1;
        const bool after = end == srcLen || AllowedBy(pszAfter, pszSource[end]);
        if (before && after)
            return p;
        // Resume behind the rejected occurrence, never inside it.
        from = static_cast<int64_t>(p) + patLen;
    }
}

TextSpan TrimToScratch(const char *pszText) {
    if (pszText == nullptr)
        return TextSpan{nullptr, 0};
    const int n = LineSpanLength(pszText);
    if (n < 0)
        return TextSpan{reinterpret_cast<char *>(static_cast<intptr_t>(-1)), 0};
    if (n == 0)
        return TextSpan{nullptr, 0};

    int first = 0;
    while (first < n && static_cast<unsigned char>(pszText[first]) <= 0x20)
        ++first;
    if (first == n) {
        std::memset(TrimScratch, 0, 4);
        return TextSpan{TrimScratch, 0};
    }
    int last = n;
    while (static_cast<unsigned char>(pszText[last - 1]) <= 0x20)
        --last;

    const size_t cch = static_cast<size_t>(last - first);
    // The text may already live in the scratch buffer.
    std::memmove(TrimScratch, pszText + first, cch);
    TrimScratch[cch] = '\0';
    return TextSpan{TrimScratch, static_cast<DWORD>(cch)};
}

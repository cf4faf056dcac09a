// The CR LF scan behind the line index, in a plain form and an SSE2 form.
// Both read the byte after the last one, which loaded texts keep zero.
#include "textkit/textkit.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';

// Calls onPair(q) for every offset q in [0, cb) whose byte is CR followed by LF.
template <typename OnPair>
inline void ScanScalar(const char *p, size_t cb, OnPair onPair) {
    for (size_t i = 0; i < cb; ++i)
        if (p[i] == kCr && p[i + 1] == kLf)
            onPair(i);
}

#if defined(__SSE2__)
template <typename OnPair>
inline void ScanSse2(const char *p, size_t cb, OnPair onPair) {
    // Head: byte by byte up to the first 16-byte boundary, so that the blocks
    // below use aligned loads whatever the text's own alignment.
    size_t head = (16 - (reinterpret_cast<uintptr_t>(p) & 15)) & 15;
    if (head > cb)
        head = cb;
    ScanScalar(p, head, onPair);

    size_t i = head;
    const __m128i cr = _mm_set1_epi8(kCr);
    for (; cb - i >= 32; i += 32) {
        const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i *>(p + i + 16));
        uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, cr))) |
                        (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, cr))) << 16);
        while (mask != 0) {
            const size_t q = i + static_cast<size_t>(__builtin_ctz(mask));
            mask &= mask - 1;
            // The successor of the block's last byte lies in the next block,
            // or past the end in the zero bytes.
            if (p[q + 1] == kLf)
                onPair(q);
        }
    }

    // Tail: fewer than 32 bytes left.
    ScanScalar(p + i, cb - i, [&](size_t q) { onPair(i + q); });
}
#endif


} // namespace

DWORD CountCrLfPairsScalar(const char *pBytes, DWORD cbBytes) {
    DWORD n = 0;
    ScanScalar(pBytes, cbBytes, [&](size_t) { ++n; });
    return n;
}

DWORD FillLineTableScalar(char *pText, DWORD cbText, LineEntry *pTable) {
    DWORD n = 0;
    size_t lineStart = 0;
    ScanScalar(pText, cbText, [&](size_t q) {
        pTable[n].pStart = pText + lineStart;
        pTable[n].cchLen = static_cast<DWORD>(q - lineStart);
        ++n;
        lineStart = q + 2;
    });
    return n;
}

#if defined(__SSE2__)

bool TextkitHasSse2() { return true; }

DWORD CountCrLfPairsSse2(const char *pBytes, DWORD cbBytes) {
    DWORD n = 0;
    ScanSse2(pBytes, cbBytes, [&](size_t) { ++n; });
    return n;
}

DWORD FillLineTableSse2(char *pText, DWORD cbText, LineEntry *pTable) {
    DWORD n = 0;
    size_t lineStart = 0;
    ScanSse2(pText, cbText, [&](size_t q) {
        pTable[n].pStart = pText + lineStart;
        pTable[n].cchLen = static_cast<DWORD>(q - lineStart);
        ++n;
        lineStart = q + 2;
    });
    return n;
}

DWORD CountCrLfPairs(const char *pBytes, DWORD cbBytes) { return CountCrLfPairsSse2(pBytes, cbBytes); }

DWORD FillLineTable(char *pText, DWORD cbText, LineEntry *pTable) {
    return FillLineTableSse2(pText, cbText, pTable);
}

#else

// Without SSE2 the vector names stand for the plain scan, so that callers and
// tests link the same everywhere.
bool TextkitHasSse2() { return false; }

DWORD CountCrLfPairsSse2(const char *pBytes, DWORD cbBytes) { return CountCrLfPairsScalar(pBytes, cbBytes); }

DWORD FillLineTableSse2(char *pText, DWORD cbText, LineEntry *pTable) {
    return FillLineTableScalar(pText, cbText, pTable);
}

DWORD CountCrLfPairs(const char *pBytes, DWORD cbBytes) { return CountCrLfPairsScalar(pBytes, cbBytes); }

DWORD FillLineTable(char *pText, DWORD cbText, LineEntry *pTable) {
    return FillLineTableScalar(pText, cbText, pTable);
}

#endif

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

// The same three stretches, for the count: each 32-byte block is compared
// against LF as well, and the CR mask and the LF mask shifted down by one
// give the CRs followed by LF at once, with no test per CR. onBlock(i, pairs,
// carried) gets the block at offset i, that mask, and whether the previous
// block's last byte was a CR that this block's first byte, a LF, completes.
// onPair handles the byte-wise head and tail.
template <typename OnBlock, typename OnPair>
inline void ScanSse2Masks(const char *p, size_t cb, OnBlock onBlock, OnPair onPair) {
    size_t head = (16 - (reinterpret_cast<uintptr_t>(p) & 15)) & 15;
    if (head > cb)
        head = cb;
    ScanScalar(p, head, onPair);

    size_t i = head;
    const __m128i cr = _mm_set1_epi8(kCr);
    const __m128i lf = _mm_set1_epi8(kLf);
    uint32_t carry = 0;
    for (; cb - i >= 32; i += 32) {
        const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i *>(p + i + 16));
        const uint32_t crMask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, cr))) |
                                (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, cr))) << 16);
        const uint32_t lfMask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, lf))) |
                                (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, lf))) << 16);
        onBlock(i, crMask & (lfMask >> 1), carry & lfMask & 1u);
        carry = crMask >> 31;
    }
    // The last block's final CR meets its LF in the tail, or in the zero
    // bytes behind the text (never a LF).
    if (carry && p[i] == kLf)
        onPair(i - 1);

    ScanScalar(p + i, cb - i, [&](size_t q) { onPair(i + q); });
}
#endif

// Both table fills: one entry per CR LF pair the scan reports, the line
// starting behind the previous pair.
template <typename Scan>
DWORD FillTableWith(Scan scan, char *pText, DWORD cbText, LineEntry *pTable) {
    DWORD n = 0;
    size_t lineStart = 0;
    scan(pText, cbText, [&](size_t q) {
        pTable[n].pStart = pText + lineStart;
        pTable[n].cchLen = static_cast<DWORD>(q - lineStart);
        ++n;
        lineStart = q + 2;
    });
    return n;
}

} // namespace

DWORD CountCrLfPairsScalar(const char *pBytes, DWORD cbBytes) {
    DWORD n = 0;
    ScanScalar(pBytes, cbBytes, [&](size_t) { ++n; });
    return n;
}

DWORD FillLineTableScalar(char *pText, DWORD cbText, LineEntry *pTable) {
    auto scan = [](const char *p, size_t cb, auto onPair) { ScanScalar(p, cb, onPair); };
    return FillTableWith(scan, pText, cbText, pTable);
}

#if defined(__SSE2__)

bool TextkitHasSse2() { return true; }

namespace {

// The count needs no work per line: each block adds the bits of its mask.
// The processor's population count is used where it has one; the plain
// sum of bits stands in elsewhere.
struct HardwarePopCount {
    static uint32_t Of(uint32_t x) { return static_cast<uint32_t>(__builtin_popcount(x)); }
};
struct PlainPopCount {
    static uint32_t Of(uint32_t x) {
        x = x - ((x >> 1) & 0x55555555u);
        x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
        x = (x + (x >> 4)) & 0x0F0F0F0Fu;
        return (x * 0x01010101u) >> 24;
    }
};

template <typename PopCount>
__attribute__((always_inline)) inline DWORD CountPairsByMasks(const char *pBytes, DWORD cbBytes) {
    DWORD n = 0;
    ScanSse2Masks(
        pBytes, cbBytes,
        [&](size_t, uint32_t pairs, uint32_t carried) __attribute__((always_inline)) {
            n += PopCount::Of(pairs) + carried;
        },
        [&](size_t) { ++n; });
    return n;
}

#if !defined(__POPCNT__)
__attribute__((target("popcnt"))) DWORD CountWithPopcnt(const char *pBytes, DWORD cbBytes) {
    return CountPairsByMasks<HardwarePopCount>(pBytes, cbBytes);
}
#endif

} // namespace

#if defined(__POPCNT__)
DWORD CountCrLfPairsSse2(const char *pBytes, DWORD cbBytes) {
    return CountPairsByMasks<HardwarePopCount>(pBytes, cbBytes);
}
#else
DWORD CountCrLfPairsSse2(const char *pBytes, DWORD cbBytes) {
    static const bool hasPopcnt = __builtin_cpu_supports("popcnt");
    return hasPopcnt ? CountWithPopcnt(pBytes, cbBytes) : CountPairsByMasks<PlainPopCount>(pBytes, cbBytes);
}
#endif

// The table needs work for every line anyway; testing each CR's successor
// costs less there than a second compare of every block.
DWORD FillLineTableSse2(char *pText, DWORD cbText, LineEntry *pTable) {
    auto scan = [](const char *p, size_t cb, auto onPair) { ScanSse2(p, cb, onPair); };
    return FillTableWith(scan, pText, cbText, pTable);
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

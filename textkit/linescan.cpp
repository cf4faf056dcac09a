// The CR LF scan behind the line index, in a plain form and an SSE2 form,
// and the table pass that walks the pair masks a count kept instead of
// scanning again. All of them read the byte after the last one, which loaded
// texts keep zero.
#include "textkit/internal/linescan.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';

// The first stretch: bytes up to the first 16-byte boundary, so that the
// blocks behind it use aligned loads whatever the text's own alignment.
inline size_t HeadLength(const char *p, size_t cb) {
    const size_t head = (16 - (reinterpret_cast<uintptr_t>(p) & 15)) & 15;
    return head > cb ? cb : head;
}

// Calls onPair(q) for every offset q in [0, cb) whose byte is CR followed by LF.
template <typename OnPair>
inline void ScanScalar(const char *p, size_t cb, OnPair onPair) {
    for (size_t i = 0; i < cb; ++i)
        if (p[i] == kCr && p[i + 1] == kLf)
            onPair(i);
}

#if defined(__SSE2__)
// One 32-byte block of the middle stretch. The head before it has brought
// the address to a 16-byte boundary, so both halves load aligned.
struct Block {
    __m128i lo;
    __m128i hi;
};

inline Block LoadBlock(const char *p) {
    return {_mm_load_si128(reinterpret_cast<const __m128i *>(p)),
            _mm_load_si128(reinterpret_cast<const __m128i *>(p + 16))};
}

// One bit per byte equal to v's, the second half in the upper 16 bits, so
// that bit j is byte j and a mask shifted by one lines up each byte with
// its successor.
inline uint32_t MaskOf(const Block &b, __m128i v) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b.lo, v))) |
           (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b.hi, v))) << 16);
}

template <typename OnPair>
inline void ScanSse2(const char *p, size_t cb, OnPair onPair) {
    const size_t head = HeadLength(p, cb);
    ScanScalar(p, head, onPair);

    size_t i = head;
    const __m128i cr = _mm_set1_epi8(kCr);
    for (; cb - i >= 32; i += 32) {
        uint32_t mask = MaskOf(LoadBlock(p + i), cr);
        while (mask != 0) {
            const size_t crAt = i + static_cast<size_t>(__builtin_ctz(mask));
            mask &= mask - 1;
            // The successor of the block's last byte lies in the next block,
            // or past the end in the zero bytes.
            if (p[crAt + 1] == kLf)
                onPair(crAt);
        }
    }

    // Tail: fewer than 32 bytes left.
    ScanScalar(p + i, cb - i, [&](size_t q) { onPair(i + q); });
}

// The same three stretches, for the counts: each 32-byte block is compared
// against LF as well, and the CR mask and the LF mask shifted down by one
// give the CRs followed by LF at once, with no test per CR. The block's last
// bit needs the byte after the block, read directly: the next block's first
// byte, the tail's, or the zero byte after the text. onMask gets each
// block's mask in order; the pairs of the byte-wise head and tail are
// returned.
template <typename OnMask>
__attribute__((always_inline)) inline DWORD ForEachPairMask(const char *p, size_t cb, OnMask onMask) {
    const size_t head = HeadLength(p, cb);
    const DWORD edges = CountCrLfPairsScalar(p, static_cast<DWORD>(head));
    const __m128i cr = _mm_set1_epi8(kCr);
    const __m128i lf = _mm_set1_epi8(kLf);
    size_t i = head;
    for (; cb - i >= 32; i += 32) {
        const Block block = LoadBlock(p + i);
        const uint32_t lastLf = static_cast<uint32_t>(p[i + 32] == kLf) << 31;
        onMask(MaskOf(block, cr) & ((MaskOf(block, lf) >> 1) | lastLf));
    }
    return edges + CountCrLfPairsScalar(p + i, static_cast<DWORD>(cb - i));
}
#endif

// Both table fills: one entry per CR LF pair the scan reports, the line
// starting behind the previous pair.
template <typename Scan>
DWORD FillTableWith(Scan scan, char *pText, DWORD cbText, LineEntry *pTable) {
    DWORD n = 0;
    size_t lineStart = 0;
    scan(pText, cbText, [&](size_t q) {
        SetLineStart(pTable[n].pStart, pText, lineStart);
        pTable[n].cchLen = static_cast<DWORD>(q - lineStart);
        ++n;
        lineStart = q + 2;
    });
    return n;
}

// The table pass over stored masks: the head and the tail byte by byte, as
// the count saw them, and the set bits of each block's mask in between.
template <typename OnPair>
inline void ScanMasks(const char *p, size_t cb, const DWORD *masks, OnPair onPair) {
    const size_t head = HeadLength(p, cb);
    ScanScalar(p, head, onPair);
    const size_t words = (cb - head) / 32;
    for (size_t k = 0; k < words; ++k) {
        const size_t base = head + 32 * k;
        DWORD m = masks[k];
        while (m != 0) {
            onPair(base + static_cast<size_t>(__builtin_ctz(m)));
            m &= m - 1;
        }
    }
    const size_t tail = head + 32 * words;
    ScanScalar(p + tail, cb - tail, [&](size_t q) { onPair(tail + q); });
}

// A block's mask built byte by byte; its last bit looks at the next block's
// first byte, or at the byte after the text.
inline DWORD BlockMaskScalar(const char *block) {
    DWORD m = 0;
    for (unsigned j = 0; j < 32; ++j)
        m |= static_cast<DWORD>(block[j] == kCr && block[j + 1] == kLf) << j;
    return m;
}

}  // namespace

DWORD CrLfMaskWords(const char *pBytes, DWORD cbBytes) {
    return static_cast<DWORD>((cbBytes - HeadLength(pBytes, cbBytes)) / 32);
}

DWORD MarkCrLfPairsScalar(const char *pBytes, DWORD cbBytes, DWORD *pMasks) {
    const size_t head = HeadLength(pBytes, cbBytes);
    DWORD n = CountCrLfPairsScalar(pBytes, static_cast<DWORD>(head));
    size_t i = head;
    for (DWORD *pMask = pMasks; cbBytes - i >= 32; i += 32, ++pMask) {
        *pMask = BlockMaskScalar(pBytes + i);
        n += static_cast<DWORD>(__builtin_popcount(*pMask));
    }
    return n + CountCrLfPairsScalar(pBytes + i, static_cast<DWORD>(cbBytes - i));
}

DWORD FillLineTableFromMasks(char *pText, DWORD cbText, const DWORD *pMasks, LineEntry *pTable) {
    auto scan = [pMasks](const char *p, size_t cb, auto onPair) { ScanMasks(p, cb, pMasks, onPair); };
    return FillTableWith(scan, pText, cbText, pTable);
}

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
    DWORD inBlocks = 0;
    const DWORD edges = ForEachPairMask(
        pBytes, cbBytes, [&](uint32_t pairs) __attribute__((always_inline)) { inBlocks += PopCount::Of(pairs); });
    return edges + inBlocks;
}

// The count again, keeping each block's mask for the table pass.
template <typename PopCount>
__attribute__((always_inline)) inline DWORD MarkPairsByMasks(const char *pBytes, DWORD cbBytes, DWORD *pMasks) {
    DWORD inBlocks = 0;
    const DWORD edges = ForEachPairMask(
        pBytes, cbBytes, [&](uint32_t pairs) __attribute__((always_inline)) {
            *pMasks++ = pairs;
            inBlocks += PopCount::Of(pairs);
        });
    return edges + inBlocks;
}

#if !defined(__POPCNT__)
__attribute__((target("popcnt"))) DWORD MarkWithPopcnt(const char *pBytes, DWORD cbBytes, DWORD *pMasks) {
    return MarkPairsByMasks<HardwarePopCount>(pBytes, cbBytes, pMasks);
}

__attribute__((target("popcnt"))) DWORD CountWithPopcnt(const char *pBytes, DWORD cbBytes) {
    return CountPairsByMasks<HardwarePopCount>(pBytes, cbBytes);
}
#endif

}  // namespace

#if defined(__POPCNT__)
DWORD CountCrLfPairsSse2(const char *pBytes, DWORD cbBytes) {
    return CountPairsByMasks<HardwarePopCount>(pBytes, cbBytes);
}
DWORD MarkCrLfPairsSse2(const char *pBytes, DWORD cbBytes, DWORD *pMasks) {
    return MarkPairsByMasks<HardwarePopCount>(pBytes, cbBytes, pMasks);
}
#else
namespace {
bool HasPopcnt() {
    static const bool hasPopcnt = __builtin_cpu_supports("popcnt");
    return hasPopcnt;
}
}  // namespace
DWORD CountCrLfPairsSse2(const char *pBytes, DWORD cbBytes) {
    return HasPopcnt() ? CountWithPopcnt(pBytes, cbBytes) : CountPairsByMasks<PlainPopCount>(pBytes, cbBytes);
}
DWORD MarkCrLfPairsSse2(const char *pBytes, DWORD cbBytes, DWORD *pMasks) {
    return HasPopcnt() ? MarkWithPopcnt(pBytes, cbBytes, pMasks)
                       : MarkPairsByMasks<PlainPopCount>(pBytes, cbBytes, pMasks);
}
#endif

// The table needs work for every line anyway; testing each CR's successor
// costs less there than a second compare of every block.
DWORD FillLineTableSse2(char *pText, DWORD cbText, LineEntry *pTable) {
    auto scan = [](const char *p, size_t cb, auto onPair) { ScanSse2(p, cb, onPair); };
    return FillTableWith(scan, pText, cbText, pTable);
}

DWORD CountCrLfPairs(const char *pBytes, DWORD cbBytes) { return CountCrLfPairsSse2(pBytes, cbBytes); }

DWORD MarkCrLfPairs(const char *pBytes, DWORD cbBytes, DWORD *pMasks) {
    return MarkCrLfPairsSse2(pBytes, cbBytes, pMasks);
}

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

DWORD MarkCrLfPairsSse2(const char *pBytes, DWORD cbBytes, DWORD *pMasks) {
    return MarkCrLfPairsScalar(pBytes, cbBytes, pMasks);
}

DWORD MarkCrLfPairs(const char *pBytes, DWORD cbBytes, DWORD *pMasks) {
    return MarkCrLfPairsScalar(pBytes, cbBytes, pMasks);
}

DWORD FillLineTable(char *pText, DWORD cbText, LineEntry *pTable) {
    return FillLineTableScalar(pText, cbText, pTable);
}

#endif

// How a text's lines end, told in one pass that stops at the first LF alone.
#include "textkit/parallel.h"
#include "textkit/textkit.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';

// Below this a text is looked through on the calling thread: a library's
// listing is hundreds of megabytes, an include a few kilobytes.
constexpr size_t kInPartsLeast = size_t(8) << 20;
constexpr size_t kPartLeast = size_t(1) << 20;

#if defined(__SSE2__)
inline uint32_t MaskOf(__m128i lo, __m128i hi, __m128i v) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, v))) |
           (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, v))) << 16);
}
#endif

// FindLoneLf on one thread.
size_t FindLoneLfHere(const char *p, size_t cb, bool crBefore) {
    size_t i = 0;
#if defined(__SSE2__)
    // Each block's CRs, moved on by one, are the bytes that follow a CR; the
    // block's last CR carries into the next block's first byte.
    const __m128i cr = _mm_set1_epi8(kCr);
    const __m128i lf = _mm_set1_epi8(kLf);
    uint32_t carry = crBefore ? 1 : 0;
    for (; cb - i >= 32; i += 32) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 16));
        const uint32_t crs = MaskOf(lo, hi, cr);
        const uint32_t lone = MaskOf(lo, hi, lf) & ~((crs << 1) | carry);
        if (lone != 0)
            return i + static_cast<size_t>(__builtin_ctz(lone));
        carry = crs >> 31;
    }
#endif
    for (; i < cb; ++i)
        if (p[i] == kLf && !(i == 0 ? crBefore : p[i - 1] == kCr))
            return i;
    return cb;
}

bool HasCrLfPair(const char *p, size_t cb) {
    const char *end = p + cb;
    while (p < end) {
        const void *cr = std::memchr(p, kCr, static_cast<size_t>(end - p));
        if (cr == nullptr)
            return false;
        p = static_cast<const char *>(cr) + 1;
        if (p < end && *p == kLf)
            return true;
    }
    return false;
}

}  // namespace

size_t FindLoneLf(const char *pText, size_t cbText, bool crBefore) {
    if (cbText < kInPartsLeast || WorkerLimit() < 2)
        return FindLoneLfHere(pText, cbText, crBefore);
    // Every part looks through its own bytes; the earliest find is the
    // answer, so a part that starts behind one already made stops at once.
    std::atomic<size_t> first{cbText};
    RunRanges(cbText, PerPartFor(cbText, kPartLeast), [&](size_t, size_t from, size_t to) {
        if (from >= first.load(std::memory_order_relaxed))
            return;
        const bool before = from == 0 ? crBefore : pText[from - 1] == kCr;
        const size_t at = from + FindLoneLfHere(pText + from, to - from, before);
        if (at == to)
            return;
        size_t seen = first.load(std::memory_order_relaxed);
        while (at < seen && !first.compare_exchange_weak(seen, at, std::memory_order_relaxed)) {
        }
    });
    return first.load(std::memory_order_relaxed);
}

LineEnds LineEndsFrom(bool anyCrLf, DWORD nFirstLfLine, bool anyCr) {
    if (nFirstLfLine != 0)
        return LineEnds{anyCrLf ? LINE_ENDS_MIXED : LINE_ENDS_LF, nFirstLfLine};
    if (anyCrLf)
        return LineEnds{LINE_ENDS_CRLF, 0};
    return LineEnds{anyCr ? LINE_ENDS_CR : LINE_ENDS_NONE, 0};
}

LineEnds LineEndsOf(const char *pText, size_t cbText) {
    const size_t lone = FindLoneLf(pText, cbText, false);
    if (lone < cbText) {
        // Only a text that is refused counts its lines, up to that LF.
        const DWORD pairsBefore = CountCrLfPairs(pText, static_cast<DWORD>(lone));
        const bool anyCrLf = pairsBefore != 0 || HasCrLfPair(pText + lone, cbText - lone);
        return LineEndsFrom(anyCrLf, pairsBefore + 1, true);
    }
    // Every LF follows a CR: a text with a LF has a pair, and one without
    // any is told by its CRs alone.
    const bool anyCrLf = HasCrLfPair(pText, cbText);
    return LineEndsFrom(anyCrLf, 0, anyCrLf || std::memchr(pText, kCr, cbText) != nullptr);
}

const char *LineEndsProblem(const LineEnds &ends, char *pszBuf, DWORD cchBuf) {
    switch (ends.form) {
    case LINE_ENDS_LF:
        return "its lines end in LF alone, not in CR LF";
    case LINE_ENDS_CR:
        return "its lines end in CR alone, not in CR LF";
    case LINE_ENDS_MIXED:
        if (cchBuf == 0)
            return "";
        std::snprintf(pszBuf, cchBuf, "line %lu ends in LF alone, other lines in CR LF",
                      static_cast<unsigned long>(ends.nFirstLfLine));
        return pszBuf;
    default:
        return nullptr;
    }
}

#include "protoconv/listingtext.h"

#include "protoconv/comdat_index.h"
#include "protoconv/protoconv.h"
#include "textkit/parallel.h"

#include <algorithm>
#include <cstdio>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "textkit/textkit.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace {

// Calls onHit(offset) for each place in text[0, cb) that may start
// kComdatFlag or " machine (", in order: the ";" of a flag (at offset + 6) or
// the "m" and "(" of a machine line. One pass for both, since a listing is
// read whole for them; onHit checks the bytes and returns false to stop.
template <typename OnHit>
void FindFlagsAndMachines(const char *text, size_t cb, OnHit onHit) {
    constexpr size_t kSemicolonAt = kComdatFlagLen - 1;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i semicolon = _mm_set1_epi8(';');
    const __m128i m = _mm_set1_epi8('m');
    const __m128i open = _mm_set1_epi8('(');
    // Block i holds the starts i to i + 15; a flag's ";" is 6 bytes on, a
    // machine's "m" 1 and its "(" 9.
    for (; i + kMachineWordLen + 16 <= cb; i += 16) {
        const __m128i atSemicolon = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i + kSemicolonAt));
        const __m128i atM = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i + 1));
        const __m128i atOpen = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i + kMachineWordLen - 1));
        uint32_t mask = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(atSemicolon, semicolon),
                                           _mm_and_si128(_mm_cmpeq_epi8(atM, m), _mm_cmpeq_epi8(atOpen, open)))));
        while (mask != 0) {
            const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
            mask &= mask - 1;
            if (!onHit(at))
                return;
        }
    }
#endif
    for (; i + kComdatFlagLen <= cb; ++i)
        if ((text[i + kSemicolonAt] == ';' || text[i] == ' ') && !onHit(i))
            return;
}

// One chunk's lines into lines: each line that holds kComdatFlag or a file
// header's " machine (" whole, every other line as its CR LF alone. The
// chunk starts at a line's start and ends with a CR LF.
class ChunkKeeper {
public:
    ChunkKeeper(const char *text, size_t cb, ChunkLines *lines) : text_(text), cb_(cb), lines_(lines) {}

    // Whether a possible flag or machine word at text offset at is one, in
    // a line not yet kept; then the line's start and end (behind its CR LF).
    bool Locate(size_t at, size_t *pStart, size_t *pEnd) const {
        // A hit in a line already kept needs no look.
        if (at < keptEnd_)
            return false;
        const bool flag = std::memcmp(text_ + at, kComdatFlag, kComdatFlagLen) == 0;
        if (!flag && !(at + kMachineWordLen <= cb_ && std::memcmp(text_ + at, kMachineWord, kMachineWordLen) == 0))
            return false;
        size_t start = at;
        while (start >= 2 && !(text_[start - 2] == '\r' && text_[start - 1] == '\n'))
            --start;
        if (start < 2)
            start = 0;
        *pStart = start;
        *pEnd = std::string_view(text_, cb_).find("\r\n", at) + 2;
        return true;
    }
    // Keeps the line [start, end), before which pairsBefore CR LF pairs
    // end.
    void Keep(size_t start, size_t end, size_t pairsBefore) {
        const size_t empty = pairsBefore - linesOut_;
        lines_->pieces.push_back(KeptPiece{empty, start, end});
        lines_->cbOut += empty * 2 + (end - start);
        // The kept line holds one CR LF, its own.
        linesOut_ = pairsBefore + 1;
        keptEnd_ = end;
    }
    // The lines behind the last kept one, of the chunk's pairs in all.
    void Finish(size_t pairs) {
        lines_->emptyAfter = pairs - linesOut_;
        lines_->cbOut += lines_->emptyAfter * 2;
        lines_->pairs = pairs;
    }
    // A LF alone, behind pairsBefore CR LF pairs; the first one counts.
    void SawLoneLf(size_t pairsBefore) {
        if (lines_->loneLf)
            return;
        lines_->loneLf = true;
        lines_->pairsBeforeLoneLf = pairsBefore;
    }
    // The pairs from the end of the last kept line to offset to.
    size_t PairsSinceKept(size_t to) const {
        return linesOut_ + CountCrLfPairs(text_ + keptEnd_, static_cast<DWORD>(to - keptEnd_));
    }

private:
    const char *text_;
    size_t cb_;
    ChunkLines *lines_;
    size_t keptEnd_ = 0;   // every line before this is in lines
    size_t linesOut_ = 0;  // the CR LF pairs lines holds so far
};

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SYMBRIDGE_HAVE_AVX2_SCAN 1
// Bit j of the mask: whether byte j of the 64 at a and b is c.
__attribute__((target("avx2"))) inline uint64_t ByteMask64(__m256i a, __m256i b, __m256i c) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, c)))) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, c)))) << 32;
}

// The bytes of a 64-byte block that the pass looks for, one mask each.
struct BlockMasks {
    uint64_t cr, lf, semicolon, m, open;
};

__attribute__((target("avx2"))) inline BlockMasks MasksOf(const char *p) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
    return BlockMasks{ByteMask64(a, b, _mm256_set1_epi8('\r')), ByteMask64(a, b, _mm256_set1_epi8('\n')),
                      ByteMask64(a, b, _mm256_set1_epi8(';')), ByteMask64(a, b, _mm256_set1_epi8('m')),
                      ByteMask64(a, b, _mm256_set1_epi8('('))};
}

// The whole chunk in one AVX2 pass: the possible flags and machine words as
// FindFlagsAndMachines finds them, and the CR LF pairs counted on the way,
// so that the lines between kept ones need no pass of their own, and the
// LFs that follow no CR. Each byte is loaded once: a block's masks are
// shifted against the next block's, which the loop has loaded already, for
// the bytes a start looks ahead at, and against the previous block's last
// CR for a LF that starts the block.
__attribute__((target("avx2,popcnt"))) void KeepComdatAndMachineLinesAvx2(const char *text, size_t cb,
                                                                          ChunkKeeper *keeper) {
    constexpr size_t kSemicolonAt = kComdatFlagLen - 1;
    constexpr unsigned kOpenAt = kMachineWordLen - 1;
    size_t pairs = 0;  // pairs whose CR stands before block i
    size_t i = 0;
    if (cb >= 128) {
        BlockMasks block = MasksOf(text);
        // The chunk starts a line: no CR stands before its first byte.
        uint64_t crBefore = 0;
        // Block i holds the starts i to i + 63: a pair's CR at 0 and LF at 1,
        // a flag's ";" 6 bytes on, a machine's "m" 1 and its "(" 9, the
        // bytes past the block's end from the next block's masks.
        for (; i + 128 <= cb; i += 64) {
            const BlockMasks next = MasksOf(text + i + 64);
            const uint64_t crMask = block.cr & ((block.lf >> 1) | (next.lf << 63));
            const uint64_t loneLf = block.lf & ~((block.cr << 1) | crBefore);
            crBefore = block.cr >> 63;
            // No pair's CR stands at or behind the LF.
            if (__builtin_expect(loneLf != 0, 0))
                keeper->SawLoneLf(pairs + static_cast<size_t>(__builtin_popcountll(
                                              crMask & ((uint64_t(1) << __builtin_ctzll(loneLf)) - 1))));
            uint64_t hits =
                ((block.semicolon >> kSemicolonAt) | (next.semicolon << (64 - kSemicolonAt))) |
                (((block.m >> 1) | (next.m << 63)) & ((block.open >> kOpenAt) | (next.open << (64 - kOpenAt))));
            while (hits != 0) {
                const size_t at = i + static_cast<size_t>(__builtin_ctzll(hits));
                hits &= hits - 1;
                size_t start, end;
                if (!keeper->Locate(at, &start, &end))
                    continue;
                // No pair lies between a line's start and its hit, so a line
                // that starts before the block has the pairs before the block.
                const size_t before = start <= i ? pairs
                                                 : pairs + static_cast<size_t>(__builtin_popcountll(
                                                               crMask & ((uint64_t(1) << (start - 1 - i)) - 1)));
                keeper->Keep(start, end, before);
            }
            pairs += static_cast<size_t>(__builtin_popcountll(crMask));
            block = next;
        }
    }
    for (; i < cb; ++i) {
        size_t start, end;
        if (i + kComdatFlagLen <= cb && (text[i + kSemicolonAt] == ';' || text[i] == ' ') &&
            keeper->Locate(i, &start, &end))
            keeper->Keep(start, end, pairs);
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            keeper->SawLoneLf(pairs);
        if (text[i] == '\r' && i + 1 < cb && text[i + 1] == '\n')
            ++pairs;
    }
    keeper->Finish(pairs);
}
#endif

}  // namespace

void KeepComdatAndMachineLines(const char *text, size_t cb, ChunkLines *lines) {
    lines->Clear();
    ChunkKeeper keeper(text, cb, lines);
#if defined(SYMBRIDGE_HAVE_AVX2_SCAN)
    static const bool hasAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    if (hasAvx2) {
        KeepComdatAndMachineLinesAvx2(text, cb, &keeper);
        return;
    }
#endif
    FindFlagsAndMachines(text, cb, [&](size_t at) {
        size_t start, end;
        if (keeper.Locate(at, &start, &end))
            keeper.Keep(start, end, keeper.PairsSinceKept(start));
        return true;
    });
    keeper.Finish(keeper.PairsSinceKept(cb));
    const size_t loneLf = FindLoneLf(text, cb, false);
    if (loneLf < cb)
        keeper.SawLoneLf(CountCrLfPairs(text, static_cast<DWORD>(loneLf)));
}

size_t EndOfLastCrLf(const char *text, size_t cb, size_t searchFrom) {
    size_t end = cb;
    const size_t low = searchFrom > 0 ? searchFrom - 1 : 0;
    while (end > low + 1 && !(text[end - 2] == '\r' && text[end - 1] == '\n'))
        --end;
    return end >= 2 && end > low + 1 && text[end - 2] == '\r' && text[end - 1] == '\n' ? end : 0;
}

size_t EndOfFirstCrLf(const char *text, size_t cb, size_t lfFrom) {
    for (size_t j = lfFrom; j < cb;) {
        const void *lf = std::memchr(text + j, '\n', cb - j);
        if (lf == nullptr)
            return 0;
        j = static_cast<size_t>(static_cast<const char *>(lf) - text);
        if (text[j - 1] == '\r')
            return j + 1;
        ++j;
    }
    return 0;
}

// Bytes before the first CR or zero byte, but never past the line itself.
static DWORD SpanWithin(const char *p, DWORD cchAvailable) {
    DWORD n = 0;
    while (n < cchAvailable && p[n] != '\r' && p[n] != '\0')
        ++n;
    return n;
}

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
    // A too-long rest (-1) fails here as well as a missing kComdatFlag.
    if (SearchText(1, pFlag, kComdatFlag, 0) != 1)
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

TextSpan CandidateSymbol(const char *pLine, DWORD cchLine) {
    const TextSpan none = {nullptr, 0};
    if (cchLine < 6 || (pLine[0] != ' ' && pLine[0] != '\t'))
        return none;
    DWORD i = 1;
    while (i < cchLine && IsBlank(pLine[i]))
        ++i;
    if (cchLine - i < kComdatFlagLen || std::memcmp(pLine + i, kComdatFlag, kComdatFlagLen) != 0)
        return none;
    const char *pFlag = pLine + i;
    // Every line ends in the CR of its CR LF or, the last one, in the zero
    // bytes behind the text: the rest ends at or before that byte.
    const DWORD cchAvailable = cchLine - i;
    const void *cr = std::memchr(pFlag, '\r', cchAvailable);
    DWORD cchRest = cr == nullptr ? cchAvailable : static_cast<DWORD>(static_cast<const char *>(cr) - pFlag);
    const void *zero = std::memchr(pFlag, '\0', cchRest);
    if (zero != nullptr)
        cchRest = static_cast<DWORD>(static_cast<const char *>(zero) - pFlag);
    if (cchRest >= kSpanLimit)
        return none;
    DWORD open = cchRest;
    while (open > 0 && pFlag[open - 1] != '(')
        --open;
    if (open == 0)
        return none;
    const char *pSymbol = pFlag + open;
    const void *close = std::memchr(pSymbol, ')', cchRest - open);
    const DWORD cchSymbol =
        close == nullptr ? cchRest - open : static_cast<DWORD>(static_cast<const char *>(close) - pSymbol);
    return TextSpan{const_cast<char *>(pSymbol), cchSymbol};
}


namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }


// The machine value of a file header's machine line around text offset at
// (where " machine (" stands), or false when the line is not one: blanks
// from the line's start, hex digits, then " machine (".
bool MachineLineValue(const char *p, size_t at, DWORD *pValue) {
    size_t start = at;
    while (start > 0 && IsHexDigit(p[start - 1]))
        --start;
    if (start == at || at - start > 8)
        return false;
    size_t lineStart = start;
    while (lineStart > 0 && (p[lineStart - 1] == ' ' || p[lineStart - 1] == '\t'))
        --lineStart;
    // Lines start behind a CR LF, as the line index cuts them.
    if (lineStart != 0 && !(lineStart >= 2 && p[lineStart - 1] == '\n' && p[lineStart - 2] == '\r'))
        return false;
    DWORD value = 0;
    for (size_t i = start; i < at; ++i) {
        const char c = p[i];
        value = value * 16 + static_cast<DWORD>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    *pValue = value;
    return true;
}

// The listing line (from 1) that holds text offset at, counted in the text
// itself, since a listing the index serves has no line table; 0 when no line
// holds it (the bytes behind the last CR LF of a text that ends in a lone
// LF, or of one of 2 bytes or less).
DWORD LineOfOffset(const LineIndex *pListing, size_t at) {
    const char *p = pListing->pText;
    const size_t cb = pListing->cbText;
    size_t lineStart = at;
    while (lineStart >= 2 && !(p[lineStart - 2] == '\r' && p[lineStart - 1] == '\n'))
        --lineStart;
    if (lineStart < 2)
        lineStart = 0;
    const bool endsInCrLf = std::string_view(p + at, cb - at).find("\r\n") != std::string_view::npos;
    if (!endsInCrLf && (cb <= 2 || p[cb - 1] == '\n'))
        return 0;
    return 1 + CountCrLfPairs(p, static_cast<DWORD>(lineStart));
}

}  // namespace

void ReadListingFacts(const LineIndex *pListing, ListingFacts *pFacts, size_t cbPart) {
    *pFacts = ListingFacts{MACHINE_X86, 0, 0, 0, 0, false};
    const char *p = pListing->pText;
    const size_t cb = pListing->cbText;
    if (p == nullptr || cb <= 2)
        return;
    // Only the first machine and the first other one are told by line:
    // counting the lines up to every header of a library would cost a pass
    // over the text each. A library's listing has a header per member: the
    // text is searched in ranges on several threads, for the first machine
    // line of each, then for the first other machine behind the first one.
    const size_t workers = WorkerLimit();
    const size_t ranges =
        workers <= 1 ? 1 : std::max<size_t>(1, std::min(cb / ComdatIndexPartSize(cbPart), workers * 4));
    const size_t cbRange = (cb + ranges - 1) / ranges;
    constexpr size_t kNoHit = ~size_t(0);
    struct Hit {
        size_t at = kNoHit;
        DWORD value = 0;
    };
    // The first machine line at or behind from that starts in range r, whose
    // value is not skip (when given).
    const auto firstIn = [&](size_t r, size_t from, bool hasSkip, DWORD skip) {
        Hit hit;
        const size_t lo = std::max(r * cbRange, from);
        const size_t hi = std::min(cb, (r + 1) * cbRange);
        if (lo >= hi)
            return hit;
        const size_t end = std::min<size_t>(cb, hi + kMachineWordLen - 1);
        FindPattern(p + lo, end - lo, kMachineWord, kMachineWordLen, [&](size_t offset) {
            const size_t at = lo + offset;
            DWORD value = 0;
            if (at >= hi)
                return false;
            if (!MachineLineValue(p, at, &value) || (hasSkip && value == skip))
                return true;
            hit.at = at;
            hit.value = value;
            return false;
        });
        return hit;
    };
    std::vector<Hit> hits(ranges);
    RunParts(ranges, [&](size_t r) { hits[r] = firstIn(r, 0, false, 0); });
    Hit first;
    for (const Hit &hit : hits)
        if (hit.at != kNoHit) {
            first = hit;
            break;
        }
    // A machine line that no line holds (in the bytes behind the last CR LF
    // of a text that ends in a lone LF) has only such bytes behind it.
    const DWORD nFirstLine = first.at != kNoHit ? LineOfOffset(pListing, first.at) : 0;
    if (nFirstLine != 0) {
        pFacts->machineValue = first.value;
        pFacts->nMachineLine = nFirstLine;
        pFacts->machine = first.value == 0x8664 ? MACHINE_X64 : MACHINE_X86;
        const size_t firstRange = first.at / cbRange;
        std::vector<Hit> others(ranges);
        RunParts(ranges - firstRange, [&](size_t k) {
            others[firstRange + k] = firstIn(firstRange + k, first.at + 1, true, first.value);
        });
        for (const Hit &hit : others)
            if (hit.at != kNoHit) {
                const DWORD nLine = LineOfOffset(pListing, hit.at);
                if (nLine != 0) {
                    pFacts->otherMachineValue = hit.value;
                    pFacts->nOtherMachineLine = nLine;
                }
                break;
            }
    }
    FindPattern(p, cb, kComdatFlag, kComdatFlagLen, [&](size_t) {
        pFacts->hasComdat = true;
        return false;
    });
}

namespace {

// The first line start at or behind offset at: behind a CR LF, or the end.
size_t LineStartFrom(const char *p, size_t cb, size_t at) {
    for (size_t i = at < 2 ? 0 : at - 2;;) {
        const void *cr = std::memchr(p + i, '\r', cb - i);
        if (cr == nullptr)
            return cb;
        i = static_cast<size_t>(static_cast<const char *>(cr) - p);
        if (i + 1 < cb && p[i + 1] == '\n')
            return i + 2;
        ++i;
    }
}

}  // namespace

std::vector<std::vector<SymbolCandidate>> ListingCandidates(const char *p, size_t cb, bool hasTailLine,
                                                            size_t cParts) {
    if (cParts == 0)
        cParts = 1;
    std::vector<size_t> starts(cParts + 1, 0);
    for (size_t k = 1; k < cParts; ++k)
        starts[k] = std::max(starts[k - 1], LineStartFrom(p, cb, cb / cParts * k));
    starts[cParts] = cb;
    std::vector<std::vector<SymbolCandidate>> parts(cParts);
    RunParts(cParts, [&](size_t k) {
        ForEachComdatCandidate(p, cb, starts[k], starts[k + 1], hasTailLine, [&](TextSpan symbol, size_t line) {
            parts[k].push_back(
                SymbolCandidate{static_cast<DWORD>(symbol.pText - p), symbol.cchText, static_cast<DWORD>(line)});
        });
    });
    return parts;
}

bool KeepLinesOfLfText(const char *text, size_t cb, size_t cbPiece,
                       bool (*keep)(void *context, const char *pieceText, const ChunkLines &lines), void *context,
                       size_t *pTailAt) {
    size_t linesEnd = cb;
    while (linesEnd != 0 && text[linesEnd - 1] != '\n')
        --linesEnd;
    *pTailAt = linesEnd;
    std::vector<char> piece;
    ChunkLines lines;
    for (size_t at = 0; at < linesEnd;) {
        // A piece ends behind a LF.
        size_t end = std::min(at + std::max<size_t>(cbPiece, 1), linesEnd);
        end = static_cast<size_t>(
                  static_cast<const char *>(std::memchr(text + end - 1, '\n', linesEnd - end + 1)) - text) +
              1;
        piece.resize((end - at) * 2 + 1);
        char *out = piece.data();
        for (size_t i = at; i < end;) {
            const size_t run =
                static_cast<size_t>(static_cast<const char *>(std::memchr(text + i, '\n', end - i)) - text) - i;
            std::memcpy(out, text + i, run);
            out += run;
            *out++ = '\r';
            *out++ = '\n';
            i += run + 1;
        }
        const size_t cbText = static_cast<size_t>(out - piece.data());
        // The look may read one byte behind the text.
        *out = '\0';
        KeepComdatAndMachineLines(piece.data(), cbText, &lines);
        if (!keep(context, piece.data(), lines))
            return false;
        at = end;
    }
    return true;
}

bool LookupSpanOf(std::string_view name, LookupSpan *pSpan) {
    // The line's rest from its flag: "COMDAT; sym= ", then the name, a C++
    // one in parentheses.
    constexpr size_t kLead = kComdatFlagLen + 6;
    const bool closed = !name.empty() && name[0] == '?';
    if (kLead + name.size() + (closed ? 2 : 0) >= kSpanLimit)
        return false;
    const size_t open = name.rfind('(');
    if (open == std::string_view::npos && !closed)
        return false;
    pSpan->at = open == std::string_view::npos ? 0 : open + 1;
    const size_t close = name.find(')', pSpan->at);
    pSpan->cch = (close == std::string_view::npos ? name.size() : close) - pSpan->at;
    pSpan->cchTail = name.size() - pSpan->at;
    pSpan->closed = closed;
    return true;
}

bool NameInLookupTail(const char *pTail, size_t cchTail, bool closed, const char *pszName) {
    // The text search's answers: a name beyond its limit is found, an empty
    // one never.
    size_t cchName = 0;
    while (cchName < kSpanLimit && pszName[cchName] != '\0' && pszName[cchName] != '\r')
        ++cchName;
    if (cchName == kSpanLimit)
        return true;
    if (cchName == 0)
        return false;
    const std::string_view wanted(pszName, cchName);
    const std::string_view tail(pTail, cchTail);
    if (wanted.find_first_of("()") == std::string_view::npos)
        return tail.find(wanted) != std::string_view::npos;
    std::string text = "(";
    text.append(tail);
    if (closed)
        text.push_back(')');
    return text.find(wanted) != std::string::npos;
}

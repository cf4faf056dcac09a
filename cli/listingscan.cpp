#include "cli/listingscan.h"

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
// "COMDAT;" or " machine (", in order: the ";" of a flag (at offset + 6) or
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

// One chunk's lines into lines: each line that holds "COMDAT;" or a file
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

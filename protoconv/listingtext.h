// Everything this system knows of the text a DUMPBIN /HEADERS listing is
// made of: the COMDAT flag lines and the symbol each one names, the file
// headers' machine lines, and the look through a listing's chunks for the
// lines the lookup can use. The lookups and the command line's reader ask
// here instead of knowing the format themselves.
#pragma once

#include "platform/ascii.h"
#include "textkit/textkit.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const char kComdatFlag[] = "COMDAT;";
constexpr size_t kComdatFlagLen = sizeof kComdatFlag - 1;
const char kMachineWord[] = " machine (";
constexpr size_t kMachineWordLen = sizeof kMachineWord - 1;

// A chunk's kept lines, found apart from where they go: each kept line
// after the empty lines before it, then the empty lines behind the last, so
// that chunks found on several threads can be put in place in order.
struct KeptPiece {
    size_t emptyBefore;
    size_t start;
    size_t end;
};
struct ChunkLines {
    std::vector<KeptPiece> pieces;
    size_t emptyAfter = 0;
    uint64_t cbOut = 0;  // the bytes the chunk's lines take in the kept text
    // Every line of the chunk is looked at for its line ends, kept or not:
    // the CR LF pairs in it, and whether a LF alone ends one of its lines,
    // then the pairs before the first such LF.
    size_t pairs = 0;
    bool loneLf = false;
    size_t pairsBeforeLoneLf = 0;
    void Clear() {
        pieces.clear();
        emptyAfter = 0;
        cbOut = 0;
        pairs = 0;
        loneLf = false;
        pairsBeforeLoneLf = 0;
    }
};

// What the lines of a listing read in chunks end in, gathered chunk by
// chunk in listing order.
struct ListingLineEnds {
    bool hasCrLf = false;
    uint64_t pairs = 0;        // the CR LF pairs of the chunks so far
    uint64_t firstLfLine = 0;  // the line the first LF alone ends, 0: none yet
    void Add(const ChunkLines &lines) {
        if (lines.pairs != 0)
            hasCrLf = true;
        if (lines.loneLf && firstLfLine == 0)
            firstLfLine = pairs + lines.pairsBeforeLoneLf + 1;
        pairs += lines.pairs;
    }
};

// Finds in text[0, cb) every whole line that holds "COMDAT;" or a file
// header's " machine (", kept with its CR LF, and every other line, kept as
// an empty one, so that the kept text's line numbers are the listing's: the
// report and the warnings name listing lines. text ends with a CR LF, and
// one more byte of the buffer is readable behind it.
void KeepComdatAndMachineLines(const char *text, size_t cb, ChunkLines *lines);

// The last CR LF of text[0, cb), where none ends before searchFrom: the
// offset behind it, or 0.
size_t EndOfLastCrLf(const char *text, size_t cb, size_t searchFrom);

// The offset behind the first CR LF of text[0, cb) whose LF is at lfFrom
// or later, or 0; lfFrom is at least 1.
size_t EndOfFirstCrLf(const char *text, size_t cb, size_t lfFrom);

// The lines text[0, cb) would keep in its CR LF form, for a text whose
// lines all end in LF alone: a piece of whole lines at a time, of about
// cbPiece bytes, is put in its CR LF form and looked through as a chunk;
// keep(context, pieceText, lines) takes each piece's lines and returns
// false to stop. Returns false when keep did; else *pTailAt is the offset
// behind the text's last LF (what follows it is its last line, without an
// end).
bool KeepLinesOfLfText(const char *text, size_t cb, size_t cbPiece,
                       bool (*keep)(void *context, const char *pieceText, const ChunkLines &lines), void *context,
                       size_t *pTailAt);

// The COMDAT flag lines ------------------------------------------------------

// The syntactic half of the linear scan's test of one listing line: when the
// line is a COMDAT flag line (blank first byte, blanks, then "COMDAT;") and
// pszName occurs behind its last "(", the span of the symbol inside that
// pair of parentheses; else {null, 0}. The span points into the line.
TextSpan ComdatLineSymbol(const char *pLine, DWORD cchLine, const char *pszName);

// The syntactic half of the scan's test, the answer of ComdatLineSymbol for
// any name behind the last "(" (its own "(", say), worked out with fewer
// passes over the line: blanks first, then "COMDAT;" at the first other
// byte, the rest up to the first CR or zero byte shorter than the text
// routines' limit, a "(" in it, and the symbol from there to the next ")".
TextSpan CandidateSymbol(const char *pLine, DWORD cchLine);

// Calls onFound(offset) for every occurrence of the pattern (2 bytes or
// more) in the text, in order, until it returns false.
template <typename OnFound>
inline void FindPattern(const char *p, size_t cb, const char *pattern, size_t cchPattern, OnFound onFound) {
    size_t i = 0;
#if defined(__SSE2__)
    // The first byte with the last one behind it: rare enough to check each
    // one whole.
    const __m128i first = _mm_set1_epi8(pattern[0]);
    const __m128i last = _mm_set1_epi8(pattern[cchPattern - 1]);
    for (; i + 16 + cchPattern <= cb; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + cchPattern - 1));
        uint32_t mask = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask != 0) {
            const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
            mask &= mask - 1;
            if (std::memcmp(p + at, pattern, cchPattern) == 0 && !onFound(at))
                return;
        }
    }
#endif
    for (; i + cchPattern <= cb; ++i)
        if (p[i] == pattern[0] && std::memcmp(p + i, pattern, cchPattern) == 0 && !onFound(i))
            return;
}

// Calls onFlag(offset) for every occurrence of "COMDAT;" in the text, in
// order. Every COMDAT flag line holds one, so the lines that hold none need
// no look at all.
template <typename OnFlag>
inline void FindFlags(const char *p, size_t cb, OnFlag onFlag) {
    FindPattern(p, cb, kComdatFlag, kComdatFlagLen, [&](size_t at) {
        onFlag(at);
        return true;
    });
}

// The name test of a candidate that CandidateSymbol found: pszName occurs
// behind the last "(" of its line (the byte before the symbol), up to the
// line's end, as the scan's test asks.
inline bool NameBehindLastParen(const char *pSymbol, const char *pszName) {
    return SearchText(1, pSymbol - 1, pszName, 0) != 0;
}

// Calls onCandidate(symbol, lineStart) for every COMDAT flag line that
// starts in p[from, to) of the listing text p[0, cb), in order, with the
// span of its symbol as CandidateSymbol finds it; from is a line's start. Lines are cut
// as the line index cuts them: at CR LF, the bytes behind the last CR LF a
// line only when hasTailLine.
template <typename OnCandidate>
void ForEachComdatCandidate(const char *p, size_t cb, size_t from, size_t to, bool hasTailLine,
                            OnCandidate onCandidate) {
    size_t lineEnd = from;  // end of the last line looked at
    FindFlags(p + from, to - from, [&](size_t offset) {
        // A flag holds no CR or LF, so it ends in front of the CR LF that
        // ends the range: the ranges find every flag once.
        const size_t at = from + offset;
        if (at < lineEnd)
            return;  // a second flag in the same line
        // The line around the flag, as the line index cut it: from behind the
        // previous CR LF to the next one, or to the end for a final line
        // without one. Bytes behind the last CR LF of a text that ends in a
        // lone LF are no line. Each line is walked once each way; a range
        // starts behind a CR LF, so the walk back stays in it.
        size_t start = at;
        while (start >= 2 && !(p[start - 2] == '\r' && p[start - 1] == '\n'))
            --start;
        if (start < 2)
            start = 0;
        size_t end = at;
        for (;;) {
            const void *cr = std::memchr(p + end, '\r', cb - end);
            end = cr == nullptr ? cb : static_cast<size_t>(static_cast<const char *>(cr) - p);
            if (end == cb || p[end + 1] == '\n')
                break;
            ++end;
        }
        lineEnd = end;
        if (end == cb && !hasTailLine)
            return;
        const TextSpan symbol = CandidateSymbol(p + start, static_cast<DWORD>(end - start));
        if (symbol.pText != nullptr)
            onCandidate(symbol, start);
    });
}

// One symbol the lookup may choose, as the listing gives it: its decorated
// name, and the line it stands in.
struct SymbolCandidate {
    DWORD offSymbol;  // where the name starts in the listing's text
    DWORD cchSymbol;
    DWORD offLine;  // where its line starts
};
// The candidates of the listing text p[0, cb) (hasTailLine as for
// ForEachComdatCandidate), in listing order, found in cParts parts of the
// text (each from a line's start) on several threads: each part's in a
// vector of its own, so that its user can go on part by part.
std::vector<std::vector<SymbolCandidate>> ListingCandidates(const char *p, size_t cb, bool hasTailLine,
                                                            size_t cParts);

// An object's symbols as the lookups read them ------------------------------

// The part of an object's candidate that the lookups read, as they read the
// symbol of the COMDAT line DUMPBIN prints for it ("COMDAT; sym= " and the
// name): a C++ name stands in
// parentheses there, a C name bare, so a name is cut by the parentheses it
// holds (the symbol starts behind the last "(", a C name's only when it has
// one, and ends at the next ")"), and a line longer than the text routines
// take holds none.
struct LookupSpan {
    size_t at = 0;        // where the symbol starts in the name
    size_t cch = 0;       // its length
    size_t cchTail = 0;   // the name's bytes from at to its end
    bool closed = false;  // the name stood in parentheses: a ")" follows the tail
};
bool LookupSpanOf(std::string_view name, LookupSpan *pSpan);
// The lookups' name test of such a symbol (NameBehindLastParen on its line):
// pszName occurs in "(" + the tail + ")" (the ")" only when closed).
bool NameInLookupTail(const char *pTail, size_t cchTail, bool closed, const char *pszName);

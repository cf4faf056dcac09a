// Plain, obviously-correct versions of the toolkit's text routines, written
// from their definitions with no attention to speed, for the fuzz targets to
// hold the real ones against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ref {

struct Line {
    size_t start;  // offset of the line's first byte in the text
    size_t len;    // without its CR LF
    bool crlf;     // ended by CR LF (else it is the final, unended line)
};

// The byte after the last one reads as zero, as it does behind a loaded text.
inline unsigned char At(const unsigned char *text, size_t size, size_t i) { return i < size ? text[i] : 0; }

inline uint32_t CountCrLf(const unsigned char *text, size_t size) {
    uint32_t n = 0;
    for (size_t i = 0; i < size; ++i)
        if (text[i] == '\r' && At(text, size, i + 1) == '\n')
            ++n;
    return n;
}

// Lines as the index records them: every CR LF ends one; bytes after the
// last CR LF form a final line unless the text's last byte is a LF.
inline std::vector<Line> Lines(const unsigned char *text, size_t size) {
    std::vector<Line> lines;
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        if (text[i] == '\r' && At(text, size, i + 1) == '\n') {
            lines.push_back({start, i - start, true});
            start = i + 2;
        }
    }
    if (size > 0 && text[size - 1] != '\n')
        lines.push_back({start, size - start, false});
    return lines;
}

// How a text's lines end, byte by byte: a LF behind anything but a CR ends
// a line alone. The forms are those of the toolkit's LineEndForm.
enum class EndForm { None, CrLf, Lf, Cr, Mixed };
struct LineEnds {
    EndForm form = EndForm::None;
    uint32_t firstLfLine = 0;  // Lf and Mixed: one more than the CR LF pairs before the first LF alone
};
inline LineEnds LineEndsOf(const unsigned char *text, size_t size) {
    bool pair = false, cr = false;
    uint32_t pairs = 0, firstLf = 0;
    for (size_t i = 0; i < size; ++i) {
        if (text[i] == '\r') {
            cr = true;
            if (i + 1 < size && text[i + 1] == '\n') {
                pair = true;
                ++pairs;
            }
        } else if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r') && firstLf == 0) {
            firstLf = pairs + 1;
        }
    }
    if (firstLf != 0)
        return {pair ? EndForm::Mixed : EndForm::Lf, firstLf};
    return {pair ? EndForm::CrLf : cr ? EndForm::Cr : EndForm::None, 0};
}
// The texts both front ends take as lines: of more than 2 bytes, every LF
// behind a CR, and not CRs alone.
inline bool IncludeLinesReadable(const unsigned char *text, size_t size) {
    const EndForm form = LineEndsOf(text, size).form;
    return size > 2 && (form == EndForm::CrLf || form == EndForm::None);
}
// A listing needs a CR LF line, and no LF alone.
inline bool ListingLinesReadable(const unsigned char *text, size_t size) {
    return size != 0 && LineEndsOf(text, size).form == EndForm::CrLf;
}

constexpr int kLimit = 1040;

inline bool Ends(unsigned char c) { return c == 0 || c == '\r'; }

inline int SpanLength(const char *s) {
    for (int i = 0; i < kLimit; ++i)
        if (Ends(static_cast<unsigned char>(s[i])))
            return i;
    return -1;
}

inline unsigned char Fold(unsigned char c, bool fold) {
    return fold && c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 0x20) : c;
}

// Whether the pattern matches at 0-based offset p.
inline bool MatchAt(const char *src, const char *pat, int64_t p, int patLen, bool fold) {
    for (int k = 0; k < patLen; ++k)
        if (Fold(static_cast<unsigned char>(src[p + k]), fold) != Fold(static_cast<unsigned char>(pat[k]), fold))
            return false;
    return true;
}

// Positions are 1-based; arithmetic in 64 bits so that no start overflows.
inline int Search(int nStart, const char *src, const char *pat, uint32_t fFold) {
    if (nStart < 1)
        return 0;
    int srcLen = SpanLength(src);
    if (srcLen == -1)
        return -1;
    if (srcLen == 0)
        return 0;
    int patLen = SpanLength(pat);
    if (patLen == -1)
        return -1;
    if (patLen == 0)
        return 0;
    if (patLen > srcLen || int64_t(nStart) + patLen - 1 > srcLen)
        return 0;
    bool fold = fFold == 1;
    for (int64_t p = nStart; p <= srcLen - patLen + 1; ++p)
        if (MatchAt(src, pat, p - 1, patLen, fold))
            return static_cast<int>(p);
    return 0;
}

inline bool InSet(const char *set, unsigned char c) {
    for (; *set; ++set)
        if (static_cast<unsigned char>(*set) == c)
            return true;
    return false;
}

inline int SearchWord(int nStart, const char *src, const char *pat, uint32_t fFold, const char *before,
                      const char *after) {
    if (nStart < 1)
        return 0;
    int srcLen = SpanLength(src);
    if (srcLen == -1)
        return -1;
    if (srcLen == 0)
        return 0;
    int patLen = SpanLength(pat);
    if (patLen == -1)
        return -1;
    if (patLen == 0)
        return 0;
    if (patLen > srcLen)
        return 0;
    bool fold = fFold == 1;
    int64_t start = nStart;
    for (;;) {
        if (start + patLen - 1 > srcLen)
            return 0;
        int64_t p = 0;
        for (int64_t q = start; q <= srcLen - patLen + 1; ++q)
            if (MatchAt(src, pat, q - 1, patLen, fold)) {
                p = q;
                break;
            }
        if (p == 0)
            return 0;
        bool okBefore = p == 1 || *before == 0 || InSet(before, static_cast<unsigned char>(src[p - 2]));
        bool okAfter = p + patLen - 1 == srcLen || *after == 0 ||
                       InSet(after, static_cast<unsigned char>(src[p + patLen - 1]));
        if (okBefore && okAfter)
            return static_cast<int>(p);
        start = p + patLen;
    }
}

struct Trimmed {
    bool tooLong = false;  // address -1, length 0
    bool null = false;     // address 0, length 0
    std::string text;      // otherwise the trimmed text (may be empty)
};

inline Trimmed Trim(const char *s) {
    Trimmed t;
    if (s == nullptr) {
        t.null = true;
        return t;
    }
    int n = SpanLength(s);
    if (n == -1) {
        t.tooLong = true;
        return t;
    }
    if (n == 0) {
        t.null = true;
        return t;
    }
    int a = 0;
    while (a < n && static_cast<unsigned char>(s[a]) <= 0x20)
        ++a;
    int b = n;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= 0x20)
        --b;
    t.text.assign(s + a, s + b);
    return t;
}

}  // namespace ref

// Measuring, searching and trimming in place.
#include "textkit/textkit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// One byte more than the longest text accepted. Its terminator is the 1041st byte, outside the
// 1040 bytes a measurement may look at, so the expected answer is -1.
const std::string kTooLong(1040, 'x');
// The longest accepted text: 1039 letters and the terminator fill exactly 1040 bytes.
const std::string kLongest(1039, 'y');

TEST(TextScanTest, LineSpanLengthStopsAtZeroOrCrWithinTheLimit) {
    struct Case {
        const char *what;
        std::string text;
        int length;
    };
    const std::vector<Case> cases = {
        {"CR ends the span", "abc\r\ndef", 3},
        {"zero byte ends the span", "abc", 3},
        {"empty", "", 0},
        {"CR first", "\rabc", 0},
        {"LF is an ordinary byte", "ab\ncd", 5},
        {"1039 letters then a zero byte", kLongest, 1039},
        {"1039 letters then a CR", kLongest + "\r", 1039},
        {"1040 letters then a zero byte", kTooLong, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LineSpanLength(c.text.c_str()), c.length);
    }
    // Never reads past the 1040th byte: a buffer of exactly that size, no end.
    std::vector<char> exact(1040, 'z');
    // The vector holds no zero byte and no CR, so -1 has to come from the count alone.
    EXPECT_EQ(LineSpanLength(exact.data()), -1);
}

// Results are positions counted from 1, with 0 for no match and -1 for a text that is too long. In
// "xxPROTO" the match begins at index 2, so the result is 3.
TEST(TextScanTest, SearchTextFindsFromTheStartPosition) {
    struct Case {
        const char *what;
        int nStart;
        std::string source, pattern;
        DWORD fFold;
        int result;
    };
    // The last rows fix which check wins when two apply: a start below 1 or an empty source gives
    // 0 before a too-long text is reported, while a too-long source gives -1 even with an empty
    // pattern. The fold rows use bytes that differ only in bit 0x20, such as "[" and "{", which a
    // fold that flips that bit without checking for a letter would match. A start of 0x7FFFFFFF
    // overflows an int once a length is added. In the longest source a pattern of two letters last
    // fits at 1039 - 2 + 1 = 1038.
    const std::vector<Case> cases = {
        {"folded match", 1, "xxPROTO", "proto", 1, 3},
        {"exact compare misses", 1, "xxPROTO", "proto", 0, 0},
        {"fold only when exactly 1", 1, "xxPROTO", "proto", 2, 0},
        {"fold on both sides", 1, "xxproto", "PrOtO", 1, 3},
        {"no fold beyond ASCII letters", 1, "\xe9t\xe9", "\xc9T\xc9", 1, 0},
        {"fold leaves non-letters alone", 1, "a[b", "A{B", 1, 0},
        {"second occurrence from 4", 4, "abcabc", "abc", 0, 4},
        {"from 5 nothing fits", 5, "abcabc", "abc", 0, 0},
        {"first occurrence from 2", 2, "abcabc", "bc", 0, 2},
        {"start 0", 0, "abc", "a", 0, 0},
        {"negative start", -5, "abc", "a", 0, 0},
        {"start beyond the text", 4, "abc", "c", 0, 0},
        {"huge start does not wrap", 0x7FFFFFFF, "abc", "c", 0, 0},
        {"pattern longer than source", 1, "ab", "abc", 0, 0},
        {"empty source", 1, "", "a", 0, 0},
        {"empty pattern", 1, "abc", "", 0, 0},
        {"source ends at CR", 1, "ab\rcd", "cd", 0, 0},
        {"pattern ends at CR", 1, "abcd", "cd\rxx", 0, 3},
        {"whole text", 1, "PROTO", "PROTO", 0, 1},
        {"match at the last position", 1, "aaab", "b", 0, 4},
        {"longest source", 1, kLongest, "yy", 0, 1},
        {"longest source, match at its end", 1038, kLongest, "yy", 0, 1038},
        {"start 0 before a too-long source", 0, kTooLong, "x", 0, 0},
        {"too-long source", 1, kTooLong, "x", 0, -1},
        {"too-long pattern", 1, "abc", kTooLong, 0, -1},
        {"empty source before a too-long pattern", 1, "", kTooLong, 0, 0},
        {"too-long source before an empty pattern", 1, kTooLong, "", 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SearchText(c.nStart, c.source.c_str(), c.pattern.c_str(), c.fFold), c.result);
    }
}

TEST(TextScanTest, SearchDelimitedWordNeedsDelimitersOnBothSides) {
    struct Case {
        const char *what;
        int nStart;
        std::string source, pattern;
        DWORD fFold;
        // Sets of bytes allowed next to the match. A null or empty set sets no condition, and the
        // start or end of the text satisfies either set.
        const char *before, *after;
        int result;
    };
    const char *blanks = " \t";
    // After a rejected match the search goes on behind it, not one byte further. In "aaa" the "aa"
    // at 1 is followed by a letter and rejected; the one at 2 would end the text and pass, but it
    // overlaps the first, so the result is 0.
    const std::vector<Case> cases = {
        {"word between blanks", 1, "foo PROTO :DWORD", "PROTO", 1, blanks, blanks, 5},
        {"tab before", 1, "foo\tPROTO\t:DWORD", "PROTO", 1, blanks, blanks, 5},
        {"glued before", 1, "fooPROTO x", "PROTO", 1, blanks, blanks, 0},
        {"glued after", 1, "foo PROTOx", "PROTO", 1, blanks, blanks, 0},
        {"at the end of the text", 1, "x PROTO", "PROTO", 1, blanks, blanks, 3},
        {"end of text at CR", 1, "x PROTO\r\n", "PROTO", 1, blanks, blanks, 3},
        {"alone", 1, "PROTO", "PROTO", 1, blanks, blanks, 1},
        {"skips a longer word", 1, "PROTOCOL PROTO", "PROTO", 1, blanks, blanks, 10},
        {"folded", 1, "foo proto x", "PROTO", 1, blanks, blanks, 5},
        {"not folded", 1, "foo proto x", "PROTO", 0, blanks, blanks, 0},
        {"resume never tries an overlapping occurrence", 1, "aaa", "aa", 0, "", " ", 0},
        {"empty sets allow anything", 1, "aaa", "aa", 0, "", "", 1},
        {"null sets allow anything", 1, "xaax", "aa", 0, nullptr, nullptr, 2},
        {"only the before set", 1, "xa ab", "a", 0, " ", "", 4},
        {"start inside the text", 6, "a b a b a", "a", 0, " ", " ", 9},
        {"start past the last fit", 6, "a b a", "a", 0, " ", " ", 0},
        {"start 0", 0, "PROTO", "PROTO", 0, blanks, blanks, 0},
        {"pattern longer than source", 1, "PRO", "PROTO", 0, blanks, blanks, 0},
        {"empty source", 1, "", "PROTO", 0, blanks, blanks, 0},
        {"too-long source", 1, kTooLong, "x", 0, blanks, blanks, -1},
        {"too-long pattern", 1, "abc", kTooLong, 0, blanks, blanks, -1},
        {"start 0 before a too-long source", 0, kTooLong, "x", 0, blanks, blanks, 0},
        {"empty source before a too-long pattern", 1, "", kTooLong, 0, blanks, blanks, 0},
        {"too-long source before an empty pattern", 1, kTooLong, "", 0, blanks, blanks, -1},
        {"empty pattern", 1, "a b", "", 0, blanks, blanks, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SearchDelimitedWord(c.nStart, c.source.c_str(), c.pattern.c_str(), c.fFold, c.before, c.after),
                  c.result);
    }
}

// Results lie in the shared TrimScratch, so each span has to be checked before the next call
// overwrites it.
TEST(TextScanTest, TrimToScratchDropsBlanksAndControlBytesAtBothEnds) {
    struct Case {
        const char *what;
        const char *text;
        // An empty string gives address 0, while a text of blanks alone gives the buffer's address
        // with length 0.
        bool inScratch;  // false: the address is 0
        std::string trimmed;
    };
    // Bytes up to the blank are trimmed, so LF goes here although LineSpanLength counts it as
    // ordinary. Bytes from 0x80 up stay; compared as signed chars they would be negative and look
    // like control bytes.
    const std::vector<Case> cases = {
        {"blanks and tab", "  a b \t", true, "a b"},
        {"three spaces", "   ", true, ""},
        {"empty string", "", false, ""},
        {"nothing to trim", "abc", true, "abc"},
        {"control bytes count as blank",
         "\x01\x1f"
         "x\x7f\x02",
         true, "x\x7f"},
        {"high bytes are visible", "\xa0 \xff", true, "\xa0 \xff"},
        {"ends at CR", " name \r\n rest", true, "name"},
        {"LF is trimmed", "\nname\n", true, "name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Filling the buffer with a visible letter proves that zero bytes found later were written
        // by this call.
        std::memset(TrimScratch, 'q', sizeof TrimScratch);
        const TextSpan span = TrimToScratch(c.text);
        EXPECT_EQ(span.pText, c.inScratch ? TrimScratch : nullptr);
        EXPECT_EQ(span.cchText, c.trimmed.size());
        if (c.inScratch) {
            EXPECT_EQ(std::string(span.pText, span.cchText), c.trimmed);
            EXPECT_EQ(span.pText[span.cchText], '\0');
        }
        // A text trimmed to nothing must leave four zero bytes, not just a terminator.
        if (c.inScratch && c.trimmed.empty()) {
            EXPECT_EQ(std::string(TrimScratch, 4), std::string(4, '\0'));
        }
    }

    const TextSpan none = TrimToScratch(nullptr);
    EXPECT_EQ(none.pText, nullptr);
    EXPECT_EQ(none.cchText, 0u);

    // The address carries the error as -1 and the length is 0, so a test for null alone does not
    // notice it.
    const TextSpan tooLong = TrimToScratch(kTooLong.c_str());
    EXPECT_EQ(reinterpret_cast<intptr_t>(tooLong.pText), -1);
    EXPECT_EQ(tooLong.cchText, 0u);

    // 1 + 1037 + 1 = 1039 bytes: the limit applies to the text before trimming.
    const std::string longest = " " + std::string(1037, 'w') + " ";
    const TextSpan full = TrimToScratch(longest.c_str());
    EXPECT_EQ(full.cchText, 1037u);
    EXPECT_EQ(full.pText[1037], '\0');

    // Trimming the scratch buffer's own contents.
    TrimToScratch("  inner  ");
    // Nine bytes are the eight characters and their terminator. The word then moves from index 2
    // to index 0 within the same buffer, which works only if the overlapping bytes are read before
    // they are overwritten.
    std::memcpy(TrimScratch, "  again ", 9);
    const TextSpan again = TrimToScratch(TrimScratch);
    EXPECT_EQ(std::string(again.pText, again.cchText), "again");
}

}  // namespace

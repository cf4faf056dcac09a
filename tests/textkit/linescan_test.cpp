// The SSE2 line scan, and the count that keeps its masks with the table
// built from them, held against a plain byte-by-byte reference.
#include "textkit/textkit.h"
#include "textkit/internal/linescan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Pair {
    size_t start;
    DWORD length;
    bool operator==(const Pair &o) const { return start == o.start && length == o.length; }
};

// What the scan must find, written the obvious way: the byte after the text
// counts as the zero byte the loader puts there.
std::vector<Pair> ReferenceLines(const std::string &text) {
    std::vector<Pair> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (text[i] == '\r' && next == '\n') {
            lines.push_back({start, static_cast<DWORD>(i - start)});
            start = i + 2;
        }
    }
    return lines;
}

// A buffer that puts a text at a chosen alignment, with one zero byte after
// it and CR LF noise on both sides, so that any read outside the text and
// its successor changes the result.
class PlacedText {
public:
    PlacedText(const std::string &text, unsigned align) : storage_(text.size() + 160) {
        for (size_t i = 0; i < storage_.size(); ++i)
            storage_[i] = (i & 1) ? '\n' : '\r';
        char *base = storage_.data() + 64;
        base += (align - (reinterpret_cast<uintptr_t>(base) & 15)) & 15;
        std::memcpy(base, text.data(), text.size());
        base[text.size()] = '\0';
        text_ = base;
    }
    char *text() const { return text_; }

private:
    std::vector<char> storage_;
    char *text_;
};

std::vector<Pair> TableToPairs(const std::vector<LineEntry> &table, DWORD n, const char *text) {
    std::vector<Pair> pairs;
    for (DWORD i = 0; i < n; ++i)
        pairs.push_back({static_cast<size_t>(LineStartAddress(text, table[i].pStart) - text), table[i].cchLen});
    return pairs;
}

// Runs every scan over one placed text; returns an empty string when all of
// them agree with the reference, otherwise what went wrong.
std::string CheckAllScans(const std::string &text, unsigned align) {
    const std::vector<Pair> expected = ReferenceLines(text);
    PlacedText placed(text, align);
    const DWORD cb = static_cast<DWORD>(text.size());

    struct Counter {
        const char *name;
        DWORD (*count)(const char *, DWORD);
    };
    const Counter counters[] = {{"CountCrLfPairsScalar", CountCrLfPairsScalar},
                                {"CountCrLfPairsSse2", CountCrLfPairsSse2},
                                {"CountCrLfPairs", CountCrLfPairs}};
    for (const Counter &c : counters) {
        const DWORD n = c.count(placed.text(), cb);
        if (n != expected.size())
            return std::string(c.name) + " counted " + std::to_string(n) + ", expected " +
                   std::to_string(expected.size());
    }

    struct Filler {
        const char *name;
        DWORD (*fill)(char *, DWORD, LineEntry *);
    };
    const Filler fillers[] = {{"FillLineTableScalar", FillLineTableScalar},
                              {"FillLineTableSse2", FillLineTableSse2},
                              {"FillLineTable", FillLineTable}};
    for (const Filler &f : fillers) {
        std::vector<LineEntry> table(expected.size() + 1);
        const DWORD n = f.fill(placed.text(), cb, table.data());
        if (n != expected.size())
            return std::string(f.name) + " wrote " + std::to_string(n) + " entries";
        if (!(TableToPairs(table, n, placed.text()) == expected))
            return std::string(f.name) + " wrote a different table";
    }

    // The count that keeps its masks, and the table built from them. The
    // masks sit in a buffer one word longer than asked for, filled with a
    // marker, so that a word written past the end shows.
    struct Marker {
        const char *name;
        DWORD (*mark)(const char *, DWORD, DWORD *);
    };
    const Marker markers[] = {{"MarkCrLfPairsScalar", MarkCrLfPairsScalar},
                              {"MarkCrLfPairsSse2", MarkCrLfPairsSse2},
                              {"MarkCrLfPairs", MarkCrLfPairs}};
    const DWORD cMasks = CrLfMaskWords(placed.text(), cb);
    std::vector<DWORD> scalarMasks;
    for (const Marker &m : markers) {
        std::vector<DWORD> masks(cMasks + 1, 0xA5A5A5A5u);
        const DWORD n = m.mark(placed.text(), cb, masks.data());
        if (n != expected.size())
            return std::string(m.name) + " counted " + std::to_string(n) + ", expected " +
                   std::to_string(expected.size());
        if (masks[cMasks] != 0xA5A5A5A5u)
            return std::string(m.name) + " wrote past its " + std::to_string(cMasks) + " masks";
        masks.pop_back();
        if (scalarMasks.empty())
            scalarMasks = masks;
        else if (masks != scalarMasks)
            return std::string(m.name) + " stored other masks than the plain variant";
        std::vector<LineEntry> table(expected.size() + 1);
        const DWORD written = FillLineTableFromMasks(placed.text(), cb, masks.data(), table.data());
        if (written != expected.size() || !(TableToPairs(table, written, placed.text()) == expected))
            return std::string("FillLineTableFromMasks after ") + m.name + " wrote a different table";
    }
    return {};
}

std::string Printable(const std::string &text) {
    std::string out;
    for (char c : text)
        out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\0' ? "\\0" : std::string(1, c);
    return out;
}

TEST(LineScanTest, Sse2IsCompiledInWhereTheTargetHasIt) {
#if defined(__SSE2__)
    EXPECT_TRUE(TextkitHasSse2());
#else
    EXPECT_FALSE(TextkitHasSse2());
#endif
}

TEST(LineScanTest, RandomTextsOfEveryLengthAtEveryAlignmentMatchTheReference) {
    std::mt19937 rng(20261218);
    // Mostly CR, LF and a letter, so that pairs, lone CRs and lone LFs abound.
    const char alphabet[] = {'\r', '\n', 'a', '\r', '\n', 'a', 'a', '\0'};
    std::uniform_int_distribution<int> pick(0, 6);
    std::uniform_int_distribution<int> rare(0, 40);
    for (size_t length = 0; length <= 320; ++length) {
        for (unsigned align = 0; align < 16; ++align) {
            for (int round = 0; round < 4; ++round) {
                std::string text(length, 'a');
                for (char &c : text)
                    c = rare(rng) == 0 ? alphabet[7] : alphabet[pick(rng)];
                const std::string problem = CheckAllScans(text, align);
                ASSERT_EQ(problem, "") << "length " << length << ", alignment " << align << ": '"
                                       << Printable(text) << "'";
            }
        }
    }
}

TEST(LineScanTest, CrLfAndLoneCrOrLfAtEveryPositionAroundBoundaries) {
    struct Pattern {
        const char *what;
        std::string bytes;
    };
    const std::vector<Pattern> patterns = {
        {"CR LF", "\r\n"},      {"lone CR", "\r"},           {"lone LF", "\n"},
        {"CR CR LF", "\r\r\n"}, {"CR LF CR LF", "\r\n\r\n"}, {"LF CR", "\n\r"},
    };
    for (const Pattern &p : patterns) {
        SCOPED_TRACE(p.what);
        for (size_t length = p.bytes.size(); length <= 100; ++length) {
            for (unsigned align = 0; align < 16; ++align) {
                for (size_t q = 0; q + p.bytes.size() <= length; ++q) {
                    std::string text(length, 'a');
                    text.replace(q, p.bytes.size(), p.bytes);
                    const std::string problem = CheckAllScans(text, align);
                    ASSERT_EQ(problem, "") << "length " << length << ", alignment " << align << ", at " << q;
                }
            }
        }
    }
}

TEST(LineScanTest, DenseTextsWithAPairInEveryBlockLane) {
    // Every byte a CR, or CR LF repeated: every bit of the 32-bit mask is set.
    for (size_t length : {32u, 64u, 65u, 96u, 127u, 256u, 1000u}) {
        for (unsigned align = 0; align < 16; ++align) {
            std::string allCr(length, '\r');
            std::string pairs;
            while (pairs.size() < length)
                pairs += "\r\n";
            pairs.resize(length);
            ASSERT_EQ(CheckAllScans(allCr, align), "") << "all CR, length " << length;
            ASSERT_EQ(CheckAllScans(pairs, align), "") << "pairs, length " << length;
            ASSERT_EQ(CheckAllScans("a" + pairs, align), "") << "shifted pairs, length " << length;
        }
    }
}

}  // namespace

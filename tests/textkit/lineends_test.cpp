// The line-end forms both front ends refuse or accept a text by: told in one
// pass, by blocks and, for a large text, in parts on several threads.
#include "support/printable.h"
#include "support/worker_limit.h"
#include "textkit/textkit.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The forms worked out byte by byte.
LineEnds ReferenceLineEnds(const std::string &text) {
    bool anyCrLf = false, anyCr = false;
    DWORD pairs = 0, firstLf = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            anyCr = true;
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                anyCrLf = true;
                ++pairs;
            }
        } else if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r') && firstLf == 0) {
            firstLf = pairs + 1;
        }
    }
    if (firstLf != 0)
        return {anyCrLf ? LINE_ENDS_MIXED : LINE_ENDS_LF, firstLf};
    if (anyCrLf)
        return {LINE_ENDS_CRLF, 0};
    return {anyCr ? LINE_ENDS_CR : LINE_ENDS_NONE, 0};
}

std::string Of(const LineEnds &ends) {
    return std::to_string(static_cast<int>(ends.form)) + " at line " + std::to_string(ends.nFirstLfLine);
}

TEST(LineEndsTest, EachFormIsToldWithTheFirstLineThatEndsInALoneLf) {
    struct Case {
        std::string text;
        LineEndForm form;
        DWORD line;
    };
    const std::vector<Case> cases = {
        {"", LINE_ENDS_NONE, 0},
        {"one line", LINE_ENDS_NONE, 0},
        {"a\r\nb\r\n", LINE_ENDS_CRLF, 0},
        {"a\r\nb", LINE_ENDS_CRLF, 0},           // a last line without an end
        {"a\rb\r\nc\r\r\n", LINE_ENDS_CRLF, 0},  // CRs alone stay inside lines
        {"a\nb\n", LINE_ENDS_LF, 1},
        {"a\nb", LINE_ENDS_LF, 1},
        {"\n", LINE_ENDS_LF, 1},
        {"a\rb\nc\n", LINE_ENDS_LF, 1},
        {"a\rb\r", LINE_ENDS_CR, 0},
        {"\r", LINE_ENDS_CR, 0},
        {"a\nb\r\n", LINE_ENDS_MIXED, 1},
        {"AddInts PROTO C :SDWORD, :SDWORD\r\nVersion PROTO C\nPopCount PROTO :DWORD\r\n", LINE_ENDS_MIXED, 2},
        {"a\r\nb\r\nc\n", LINE_ENDS_MIXED, 3},
        {"a\r\n\n", LINE_ENDS_MIXED, 2},
        {"a\r\nb\nc\nd\r\n", LINE_ENDS_MIXED, 2},  // the first one
        {"a\r\r\nb\n\r\n", LINE_ENDS_MIXED, 2},
        {"a\n\r\n", LINE_ENDS_MIXED, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Printable(c.text));
        const LineEnds ends = LineEndsOf(c.text.data(), c.text.size());
        EXPECT_EQ(ends.form, c.form);
        EXPECT_EQ(ends.nFirstLfLine, c.line);
    }
}

TEST(LineEndsTest, RandomTextsOfEveryLengthAtEveryAlignmentMatchTheReference) {
    // Mostly letters with CR LF pairs, and now and then a CR or a LF alone,
    // so that a lone LF falls on every lane of a block and behind a block's
    // last CR.
    std::mt19937 rng(20270102);
    std::uniform_int_distribution<int> pick(0, 99);
    for (size_t length = 0; length <= 200; ++length) {
        for (unsigned align = 0; align < 16; ++align) {
            for (int round = 0; round < 6; ++round) {
                std::string text;
                while (text.size() < length) {
                    const int r = pick(rng);
                    text += r < 10 ? "\r\n" : r < 13 - round / 2 ? "\n" : r < 16 ? "\r" : "a";
                }
                text.resize(length);
                std::string buffer(align, 'x');
                buffer += text;
                const LineEnds got = LineEndsOf(buffer.data() + align, text.size());
                ASSERT_EQ(Of(got), Of(ReferenceLineEnds(text)))
                    << "length " << length << ", alignment " << align << ": '" << Printable(text) << "'";
            }
        }
    }
}

TEST(LineEndsTest, TheByteBeforeTheTextMayBeACr) {
    EXPECT_EQ(FindLoneLf("\nab\n", 4, true), 3u);
    EXPECT_EQ(FindLoneLf("\nab\n", 4, false), 0u);
    const std::string block = std::string(40, 'a') + "\r\n";
    EXPECT_EQ(FindLoneLf(block.data(), block.size(), true), block.size());
}

TEST(LineEndsTest, ALargeTextLookedThroughInPartsTellsTheEarliestLoneLf) {
    // A listing of CR LF lines, large enough to go in parts; a LF is put at
    // and around where parts meet, with and without a CR before it, for
    // several thread counts. The answer is the one of a single pass.
    std::string text;
    const std::string line = "   SECTION HEADER #12 with some more text\r\n";
    while (text.size() < (size_t(9) << 20))
        text += line;
    for (const unsigned threads : {1u, 3u, 8u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        WorkerLimitScope workers(threads);
        EXPECT_EQ(LineEndsOf(text.data(), text.size()).form, LINE_ENDS_CRLF);
        const size_t perPart = PerPartFor(text.size(), size_t(1) << 20);
        for (const size_t part : {size_t(1), size_t(2), (text.size() - 1) / perPart}) {
            for (const size_t at : {part * perPart - 1, part * perPart, part * perPart + 1}) {
                if (at + 40 > text.size())
                    continue;
                for (const bool crBefore : {false, true}) {
                    SCOPED_TRACE("LF at " + std::to_string(at) + (crBefore ? " behind a CR" : ""));
                    std::string changed = text;
                    changed[at - 1] = crBefore ? '\r' : 'x';
                    changed[at] = '\n';
                    // A later lone LF must not win over it.
                    changed[changed.size() - 30] = '\n';
                    const LineEnds got = LineEndsOf(changed.data(), changed.size());
                    EXPECT_EQ(Of(got), Of(ReferenceLineEnds(changed)));
                }
            }
        }
    }
}

}  // namespace

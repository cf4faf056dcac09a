// The line index commands over texts placed as the loader places them.
#include "textkit_test_util.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

// A table as offsets from the text start and lengths, so that tables of the
// same text at different addresses compare equal.
std::vector<std::pair<size_t, DWORD>> TableOf(const LineIndex &record) {
    std::vector<std::pair<size_t, DWORD>> table;
    // The table has one entry for each line ended by CR LF and, behind those, one for the tail if
    // there is any.
    for (DWORD i = 0; i < record.cCrLfLines + record.cTailLines; ++i)
        table.emplace_back(
            static_cast<size_t>(LineStartAddress(record.pText, record.pTable[i].pStart) - record.pText),
            record.pTable[i].cchLen);
    return table;
}

// The expected lines stand in text order without their CR LF. Their number must equal cCrLfLines +
// cTailLines, and the tail count is 0 or 1.
struct IndexCase {
    const char *what;
    std::string text;
    std::vector<std::string> lines;
    DWORD cCrLfLines;
    DWORD cTailLines;
};

const std::vector<IndexCase> &IndexCases() {
    // Only CR directly followed by LF ends a line. In "x\r\r\ny" the first CR is followed by
    // another CR and stays in the line, giving "x\r" and the tail "y". The s suffix keeps the full
    // length of a text with a zero byte, which a plain literal would cut there.
    static const std::vector<IndexCase> cases = {
        {"two CR LF lines", "a\r\nb\r\n", {"a", "b"}, 2, 0},
        {"last line without CR LF", "a\r\nb", {"a", "b"}, 1, 1},
        {"empty middle line", "a\r\n\r\nb", {"a", "", "b"}, 2, 1},
        {"lone CR inside a line", "a\rb\r\n", {"a\rb"}, 1, 0},
        {"LF only: no lines", "one\ntwo\n", {}, 0, 0},
        {"text after last CR LF ends in LF: dropped", "a\r\nbc\n", {"a"}, 1, 0},
        {"final CR belongs to the last line", "a\r\nb\r", {"a", "b\r"}, 1, 1},
        {"zero byte is an ordinary byte", "ab\0cd\r\nef\r\n"s, {"ab\0cd"s, "ef"}, 2, 0},
        {"three bytes without CR LF", "abc", {"abc"}, 0, 1},
        {"only empty lines", "\r\n\r\n", {"", ""}, 2, 0},
        {"CR CR LF", "x\r\r\ny", {"x\r", "y"}, 1, 1},
        {"LF CR is no pair", "x\n\ry", {"x\n\ry"}, 0, 1},
    };
    return cases;
}

TEST(LineIndexTest, IndexesEdgeTextsAtEveryAlignment) {
    for (const IndexCase &c : IndexCases()) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<size_t, DWORD>> first;
        // Each start offset within 16 bytes is tried, and the table for offset 0 is the reference
        // for the other fifteen: where a text lies in memory must not change its lines.
        for (unsigned align = 0; align < 16; ++align) {
            SCOPED_TRACE("alignment " + std::to_string(align));
            LineIndex record = RecordWithText(c.text, align);
            record.nCommand = LI_INDEX;
            ASSERT_EQ(LineIndexCommand(&record), 1u);
            EXPECT_EQ(record.cCrLfLines, c.cCrLfLines);
            EXPECT_EQ(record.cTailLines, c.cTailLines);
            EXPECT_EQ(record.hHeap, GetProcessHeap());
            ASSERT_NE(record.pTable, nullptr);
            // A command leaves its code in the record, so nCommand has to be set again before a
            // different command.
            EXPECT_EQ(record.nCommand, static_cast<DWORD>(LI_INDEX));

            const auto table = TableOf(record);
            if (align == 0)
                first = table;
            else
                EXPECT_EQ(table, first);

            record.nCommand = LI_SELECT;
            ASSERT_EQ(record.cCrLfLines + record.cTailLines, c.lines.size());
            // Line numbers start at 1, while the expected lines are indexed from 0.
            for (DWORD n = 1; n <= c.lines.size(); ++n) {
                record.nLine = n;
                const SelectedLine line = LineIndexSelect(&record);
                ASSERT_EQ(line.ok, 1u);
                // The selection is delivered twice, in the returned struct and in the record, and
                // both must agree.
                EXPECT_EQ(line.pLine, record.pLine);
                EXPECT_EQ(line.cchLine, record.cchLine);
                EXPECT_EQ(std::string(line.pLine, line.cchLine), c.lines[n - 1]) << "line " << n;
            }

            record.nCommand = LI_RELEASE;
            EXPECT_EQ(LineIndexCommand(&record), 1u);
            const LineIndex zero = {};
            // Release clears the record completely, so no pointer to the freed text or table is
            // left in it.
            EXPECT_EQ(std::memcmp(&record, &zero, sizeof record), 0);
        }
    }
}

TEST(LineIndexTest, SelectOutsideTheLinesFailsAndKeepsTheSelection) {
    LineIndex record = RecordWithText("a\r\nbb\r\nccc");
    record.nCommand = LI_INDEX;
    ASSERT_EQ(LineIndexCommand(&record), 1u);
    record.nCommand = LI_SELECT;
    record.nLine = 2;
    ASSERT_EQ(LineIndexSelect(&record).ok, 1u);
    char *const selected = record.pLine;
    ASSERT_EQ(record.cchLine, 2u);

    // The valid numbers are 1 to 3. 0 and 0xFFFFFFFF are there because adding or subtracting 1 in
    // a range check could wrap them around.
    for (DWORD nLine : {0u, 4u, 5u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(nLine);
        record.nLine = nLine;
        const SelectedLine line = LineIndexSelect(&record);
        EXPECT_EQ(line.ok, 0u);
        EXPECT_EQ(line.pLine, selected);
        EXPECT_EQ(line.cchLine, 2u);
        EXPECT_EQ(record.pLine, selected);
        EXPECT_EQ(record.cchLine, 2u);
    }
    record.nLine = 3;
    // The same selection through the general entry: it returns only success, and the line is read
    // from the record.
    EXPECT_EQ(LineIndexCommand(&record), 1u);
    EXPECT_EQ(std::string(record.pLine, record.cchLine), "ccc");

    record.nCommand = LI_RELEASE;
    EXPECT_EQ(LineIndexCommand(&record), 1u);
}

TEST(LineIndexTest, TextsOfTwoBytesOrLessRefuseEveryCommand) {
    // Even "\r\n", a complete pair, is refused: the length alone decides, before any line is
    // looked for.
    for (const std::string &text : {""s, "a"s, "ab"s, "\r\n"s}) {
        for (DWORD command = 0; command <= 7; ++command) {
            SCOPED_TRACE("text of " + std::to_string(text.size()) + " bytes, command " + std::to_string(command));
            LineIndex record = RecordWithText(text);
            record.nCommand = command;
            record.nLine = 1;
            const LineIndex before = record;
            EXPECT_EQ(LineIndexCommand(&record), 0u);
            EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
            // Since LI_RELEASE is among the refused commands, the text needs this separate way to
            // be freed.
            FreeRecordText(record);
        }
    }
}

TEST(LineIndexTest, CodesOutsideOneToSixAndReservedCodesDoNothing) {
    LineIndex record = RecordWithText("a\r\nb\r\n");
    // 0x80000001 differs from 1 only in its top bit, so a check that dropped high bits would take
    // it for code 1.
    for (DWORD command : {0u, 2u, 5u, 6u, 7u, 0x80000001u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(command);
        record.nCommand = command;
        const LineIndex before = record;
        EXPECT_EQ(LineIndexCommand(&record), 0u);
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    }
    // Selecting before indexing finds no lines.
    record.nCommand = LI_SELECT;
    record.nLine = 1;
    EXPECT_EQ(LineIndexCommand(&record), 0u);
    record.nCommand = LI_RELEASE;
    // Release also works on a record that has no table yet.
    EXPECT_EQ(LineIndexCommand(&record), 1u);
}

// CR LF pairs placed across the 16-byte head boundary and the 32-byte block
// boundaries, for the text sizes around one and two blocks.
TEST(LineIndexTest, PairsStraddlingBlockBoundariesAreCountedOnceAndIndexed) {
    for (size_t size : {31u, 32u, 33u, 48u, 63u, 64u, 65u, 97u}) {
        for (unsigned align = 0; align < 16; ++align) {
            // The CR visits each position that leaves room for its LF, which makes 6800 texts over
            // all sizes and alignments. A pair split between two blocks could be missed or counted
            // twice.
            for (size_t q = 0; q + 1 < size; ++q) {
                std::string text(size, 'a');
                text[q] = '\r';
                text[q + 1] = '\n';
                LineIndex record = RecordWithText(text, align);
                record.nCommand = LI_INDEX;
                ASSERT_EQ(LineIndexCommand(&record), 1u);
                const bool endsWithPair = q + 2 == size;
                // For size 31 and CR at 10 the lines are {0, 10} and {12, 19}, as 31 - 10 - 2 =
                // 19. With CR at 29 the pair ends the text and no tail follows.
                std::vector<std::pair<size_t, DWORD>> expected = {{0, static_cast<DWORD>(q)}};
                if (!endsWithPair)
                    expected.emplace_back(q + 2, static_cast<DWORD>(size - q - 2));
                EXPECT_EQ(record.cCrLfLines, 1u) << "size " << size << " align " << align << " CR at " << q;
                EXPECT_EQ(record.cTailLines, endsWithPair ? 0u : 1u);
                EXPECT_EQ(TableOf(record), expected) << "size " << size << " align " << align << " CR at " << q;
                record.nCommand = LI_RELEASE;
                ASSERT_EQ(LineIndexCommand(&record), 1u);
            }
        }
    }
}

TEST(LineIndexTest, ReleaseClosesTheTiedOutputFile) {
    const std::string name = "symbridge-lineindex-out.tmp";
    LineIndex record = RecordWithText("a\r\nb\r\n");
    record.hOutFile = CreateAlwaysForWrite(name.c_str());
    ASSERT_NE(record.hOutFile, INVALID_HANDLE_VALUE);
    record.nCommand = LI_INDEX;
    ASSERT_EQ(LineIndexCommand(&record), 1u);
    // The record owns the output handle once it is stored there, so the test does not close it
    // itself.
    record.nCommand = LI_RELEASE;
    ASSERT_EQ(LineIndexCommand(&record), 1u);
    EXPECT_EQ(record.hOutFile, nullptr);
    EXPECT_TRUE(ClosedAndRemovable(name));
}

TEST(LineIndexTest, CountCrLfPairsReadsTheByteAfterTheLast) {
    // The same four bytes, once followed by a zero byte, once by LF.
    const char zeroAfter[] = {'a', '\r', '\n', '\r', '\0'};
    const char lfAfter[] = {'a', '\r', '\n', '\r', '\n'};
    // A CR in the last counted byte is a pair if LF follows it, so one byte beyond the length must
    // be readable. The zero bytes behind a loaded text provide it and cannot complete a pair.
    EXPECT_EQ(CountCrLfPairs(zeroAfter, 4), 1u);
    EXPECT_EQ(CountCrLfPairs(lfAfter, 4), 2u);
    EXPECT_EQ(CountCrLfPairs(lfAfter, 0), 0u);
}

}  // namespace

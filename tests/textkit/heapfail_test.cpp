// Heap exhaustion in the memory writer, the line index and the job driver.
// Only our POSIX layer can make the heap fail on request.
#include "support/report_capture.h"
#include "support/tempdir.h"
#include "textkit_test_util.h"
#include "textkit/internal/linescan.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class HeapFailTest : public TempDirTest {
protected:
    void TearDown() override {
        PosixFailHeapAfter(-1);
        TempDirTest::TearDown();
    }
};

TEST_F(HeapFailTest, FailedAllocationsAreReportedAndLoseNothing) {
    struct Case {
        const char *what;
        std::string before;  // appended while the heap still works
        const char *caption;
    };
    const std::vector<Case> cases = {
        {"first block", "", "WriteToMemHeap HeapAlloc"},
        {"growing the block", "abc", "WriteToMemHeap HeapReAlloc"},
    };
    const std::string big(1000, 'z');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemHeapBlock block = {};
        if (!c.before.empty()) {
            ASSERT_EQ(WriteToMemHeap(&block, c.before.c_str(), 0), 1u);
        }
        const MemHeapBlock before = block;

        ReportCapture capture;
        PosixFailHeapAfter(0);
        EXPECT_EQ(WriteToMemHeap(&block, big.c_str(), 0), 0u);
        ASSERT_EQ(capture.reports().size(), 1u);
        EXPECT_EQ(capture.reports()[0].caption, c.caption);
        EXPECT_EQ(capture.reports()[0].text, SystemText(ERROR_NOT_ENOUGH_MEMORY));

        EXPECT_EQ(block.pData, before.pData);
        EXPECT_EQ(block.cbData, before.cbData);
        EXPECT_EQ(block.cbCapacity, before.cbCapacity);
        EXPECT_NE(block.hHeap, nullptr);
        if (block.pData != nullptr) {
            EXPECT_EQ(std::string(block.pData, block.cbData + 1), c.before + '\0');
        }

        // The heap recovers and the same block takes the append.
        ASSERT_EQ(WriteToMemHeap(&block, big.c_str(), 0), 1u);
        EXPECT_EQ(std::string(block.pData, block.cbData), c.before + big);
        EXPECT_EQ(WriteToMemHeap(&block, nullptr, 0), 1u);
    }
}

TEST_F(HeapFailTest, FailedFreeIsReportedAndKeepsTheBlock) {
    MemHeapBlock block = {};
    ASSERT_EQ(WriteToMemHeap(&block, "data", 0), 1u);
    const HANDLE heap = block.hHeap;
    // A heap handle the layer does not know makes HeapFree fail.
    static int notAHeap;
    block.hHeap = &notAHeap;
    ReportCapture capture;
    EXPECT_EQ(WriteToMemHeap(&block, nullptr, 0), 0u);
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].caption, "WriteToMemHeap HeapFree");
    EXPECT_NE(block.pData, nullptr);
    EXPECT_EQ(block.cbData, 4u);
    block.hHeap = heap;
    EXPECT_EQ(WriteToMemHeap(&block, nullptr, 0), 1u);
}

TEST_F(HeapFailTest, TableAllocationFailureFailsTheIndexAndTheJob) {
    LineIndex record = RecordWithText("a\r\nb\r\n");
    record.nCommand = LI_INDEX;
    PosixFailHeapAfter(0);
    EXPECT_EQ(LineIndexCommand(&record), 0u);
    EXPECT_EQ(record.pTable, nullptr);
    record.nCommand = LI_RELEASE;
    EXPECT_EQ(LineIndexCommand(&record), 1u);

    WriteFileBytes("in.txt", "a\r\nb\r\n");
    static int s_calls;
    auto perFile = [](HWND, LineIndex *pRecord) -> DWORD {
        ++s_calls;
        pRecord->nCommand = LI_RELEASE;
        return LineIndexCommand(pRecord);
    };
    // The text's block is the job's first allocation, its table the second
    // (a text this short needs no masks).
    struct Case {
        int failAfter;
        const char *caption;
    };
    for (const Case &c : {Case{0, "Symbridge: not enough memory for in.txt"},
                          Case{1, "Symbridge: not enough memory for in.txt"}}) {
        SCOPED_TRACE(c.caption);
        s_calls = 0;
        LineIndex job = {};
        ReportCapture capture;
        WriteFileBytes("out.txt", "earlier\r\n");
        PosixFailHeapAfter(c.failAfter);
        EXPECT_EQ(RunLineJob(nullptr, "in.txt", &job, "out.txt", perFile), 0u);
        PosixFailHeapAfter(-1);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        EXPECT_EQ(s_calls, 0);
        const LineIndex zero = {};
        EXPECT_EQ(std::memcmp(&job, &zero, sizeof job), 0);
        ASSERT_EQ(capture.reports().size(), 1u);
        EXPECT_EQ(capture.reports()[0].caption, c.caption);
        EXPECT_EQ(capture.reports()[0].text, "in.txt: " + SystemText(ERROR_NOT_ENOUGH_MEMORY));
        EXPECT_EQ(ReadFileBytes("out.txt"), "earlier\r\n");
        EXPECT_TRUE(ClosedAndRemovable("out.txt"));
    }
}

// A text long enough for the count to keep masks: their allocation comes
// before the table's. Without room for them the index is built all the
// same, by scanning the text twice; a failing table still fails the index,
// and the masks go back to the heap either way (the sanitizer build's leak
// check would see them otherwise).
TEST_F(HeapFailTest, MasksAreScratchButTheTableIsNot) {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += std::string(static_cast<size_t>(i % 7), 'x') + "\r\n";
    text += "tail";

    auto tableOf = [](const LineIndex &record) {
        std::vector<std::pair<size_t, DWORD>> table;
        for (DWORD i = 0; i < record.cCrLfLines + record.cTailLines; ++i)
            table.emplace_back(LineStartAddress(record.pText, record.pTable[i].pStart) - record.pText,
                               record.pTable[i].cchLen);
        return table;
    };
    LineIndex reference = RecordWithText(text, 5);
    ASSERT_GT(CrLfMaskWords(reference.pText, reference.cbText), 0u);
    reference.nCommand = LI_INDEX;
    ASSERT_EQ(LineIndexCommand(&reference), 1u);
    const auto want = tableOf(reference);
    ASSERT_EQ(want.size(), 41u);

    struct Case {
        const char *what;
        int failAfter;
        DWORD result;
    };
    const Case cases[] = {
        {"no room for the masks", 0, 1},
        {"no room for the table", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LineIndex record = RecordWithText(text, 5);
        record.nCommand = LI_INDEX;
        PosixFailHeapAfter(c.failAfter);
        EXPECT_EQ(LineIndexCommand(&record), c.result);
        PosixFailHeapAfter(-1);
        if (c.result == 1) {
            EXPECT_EQ(tableOf(record), want);
            EXPECT_EQ(record.cTailLines, 1u);
        } else {
            EXPECT_EQ(record.pTable, nullptr);
        }
        record.nCommand = LI_RELEASE;
        EXPECT_EQ(LineIndexCommand(&record), 1u);
    }
    reference.nCommand = LI_RELEASE;
    LineIndexCommand(&reference);
}

}  // namespace

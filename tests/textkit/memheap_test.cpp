// The memory writer: appends, the trailing zero byte, freeing, growth.
#include "support/report_capture.h"
#include "textkit_test_util.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

std::string Contents(const MemHeapBlock &block) {
    return block.pData ? std::string(block.pData, block.cbData) : std::string();
}

struct Append {
    std::string source;  // the bytes handed over, zero-terminated behind
    DWORD cbSource;      // 0: take the zero-terminated length
    DWORD result;
};

struct AppendCase {
    const char *what;
    std::vector<Append> appends;
    std::string contents;
};

TEST(MemHeapTest, AppendsExactlyTheBytesAskedFor) {
    const std::vector<AppendCase> cases = {
        {"two appends", {{"abc", 0, 1}, {"de", 0, 1}}, "abcde"},
        {"empty string appends nothing", {{"", 0, 0}}, ""},
        {"empty string after data", {{"xy", 0, 1}, {"", 0, 0}}, "xy"},
        {"explicit count takes a prefix", {{"abcdef", 2, 1}}, "ab"},
        {"explicit count covers CR, LF and zero bytes", {{"a\0b\r\nc"s, 6, 1}, {"\r\n", 0, 1}}, "a\0b\r\nc\r\n"s},
    };
    for (const AppendCase &c : cases) {
        SCOPED_TRACE(c.what);
        MemHeapBlock block = {};
        for (const Append &a : c.appends)
            EXPECT_EQ(WriteToMemHeap(&block, a.source.c_str(), a.cbSource), a.result);
        EXPECT_EQ(block.cbData, c.contents.size());
        EXPECT_EQ(Contents(block), c.contents);
        if (block.pData != nullptr) {
            EXPECT_EQ(block.pData[block.cbData], '\0');
            EXPECT_GE(block.cbCapacity, block.cbData + 1);
            EXPECT_EQ(WriteToMemHeap(&block, nullptr, 0), 1u);
        } else {
            // Nothing appended: the record was not touched at all.
            const MemHeapBlock zero = {};
            EXPECT_EQ(std::memcmp(&block, &zero, sizeof block), 0);
        }
    }
}

TEST(MemHeapTest, FreeEmptiesTheBlockButKeepsTheHeap) {
    MemHeapBlock block = {};
    EXPECT_EQ(WriteToMemHeap(&block, nullptr, 0), 0u) << "an empty block has nothing to free";

    ASSERT_EQ(WriteToMemHeap(&block, "hello", 0), 1u);
    ASSERT_NE(block.hHeap, nullptr);
    const HANDLE heap = block.hHeap;
    EXPECT_EQ(WriteToMemHeap(&block, nullptr, 0), 1u);
    EXPECT_EQ(block.pData, nullptr);
    EXPECT_EQ(block.cbData, 0u);
    EXPECT_EQ(block.cbCapacity, 0u);
    EXPECT_EQ(block.hHeap, heap);
    EXPECT_EQ(WriteToMemHeap(&block, nullptr, 0), 0u) << "freeing twice";

    // A later append starts a new block.
    ASSERT_EQ(WriteToMemHeap(&block, "xy", 0), 1u);
    EXPECT_EQ(Contents(block), "xy");
    EXPECT_EQ(block.pData[2], '\0');
    EXPECT_EQ(WriteToMemHeap(&block, nullptr, 0), 1u);
}

TEST(MemHeapTest, ManyAppendsGrowGeometricallyAndKeepTheZeroByte) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> length(1, 9);
    MemHeapBlock block = {};
    std::string expected;
    int growths = 0;
    DWORD capacity = 0;
    const std::string source = "0123456789\r\n";
    for (int i = 0; i < 50000; ++i) {
        const DWORD n = static_cast<DWORD>(length(rng));
        ASSERT_EQ(WriteToMemHeap(&block, source.c_str(), n), 1u);
        expected.append(source, 0, n);
        ASSERT_EQ(block.cbData, expected.size());
        ASSERT_EQ(block.pData[block.cbData], '\0') << "after append " << i;
        ASSERT_GE(block.cbCapacity, block.cbData + 1);
        if (block.cbCapacity != capacity) {
            ++growths;
            capacity = block.cbCapacity;
        }
    }
    EXPECT_EQ(Contents(block), expected);
    // Exact growth would reallocate on every one of the 50000 appends.
    EXPECT_LE(growths, 40);
    EXPECT_EQ(WriteToMemHeap(&block, nullptr, 0), 1u);
}

TEST(MemHeapTest, SizesBeyond32BitsFailWithoutTouchingTheBlock) {
    // Neither count may wrap into a small block that the copy then overruns;
    // the sizes are only claimed, no byte behind them is ever read.
    struct Case {
        const char *what;
        DWORD cbHeld;    // claimed bytes already in the block; 0: empty block
        DWORD cbSource;  // claimed length of the append
        const char *caption;
    };
    const std::vector<Case> cases = {
        {"first block of 4 GiB with its zero byte", 0, 0xFFFFFFFFu, "WriteToMemHeap HeapAlloc"},
        {"growth past 4 GiB", 0xFFFFFF00u, 0x100u, "WriteToMemHeap HeapReAlloc"},
        {"growth to exactly 4 GiB with its zero byte", 0xFFFFFFF0u, 0xFu, "WriteToMemHeap HeapReAlloc"},
    };
    const char source[] = "x";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemHeapBlock block = {};
        block.hHeap = GetProcessHeap();
        if (c.cbHeld != 0) {
            block.pData = static_cast<char *>(HeapAlloc(block.hHeap, HEAP_ZERO_MEMORY, 64));
            ASSERT_NE(block.pData, nullptr);
            block.cbData = c.cbHeld;
            block.cbCapacity = 64;
        }
        const MemHeapBlock before = block;
        ReportCapture capture;
        EXPECT_EQ(WriteToMemHeap(&block, source, c.cbSource), 0u);
        EXPECT_EQ(std::memcmp(&block, &before, sizeof block), 0);
        ASSERT_EQ(capture.reports().size(), 1u);
        EXPECT_EQ(capture.reports()[0].caption, c.caption);
        if (block.pData != nullptr)
            HeapFree(block.hHeap, 0, block.pData);
    }
}

TEST(MemHeapTest, AppendIntoARecordWithoutCapacityStillWorks) {
    // A record filled by exact-size allocation, as older code kept it.
    MemHeapBlock block = {};
    block.hHeap = GetProcessHeap();
    block.pData = static_cast<char *>(HeapAlloc(block.hHeap, HEAP_ZERO_MEMORY, 4));
    std::memcpy(block.pData, "abc", 3);
    block.cbData = 3;
    ASSERT_EQ(WriteToMemHeap(&block, "def", 0), 1u);
    EXPECT_EQ(Contents(block), "abcdef");
    EXPECT_EQ(block.pData[6], '\0');
    EXPECT_EQ(WriteToMemHeap(&block, nullptr, 0), 1u);
}

}  // namespace

namespace {

TEST(MemHeapTest, ReservedRoomTakesBytesCopiedInAndKeepsTheZeroBehind) {
    // Bytes copied into reserved room and counted afterwards read as the
    // appends would have; appends go on behind them, and the byte behind the
    // data stays zero throughout.
    const struct {
        const char *what;
        std::string before;
        std::string copied;
    } cases[] = {
        {"into an empty block", "", "abc\r\ndef"},
        {"behind data", "xy", std::string(5000, 'q')},
        {"nothing to reserve", "xy", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MemHeapBlock block = {};
        if (!c.before.empty()) {
            ASSERT_EQ(WriteToMemHeap(&block, c.before.data(), static_cast<DWORD>(c.before.size())), 1u);
        }
        ASSERT_EQ(ReserveMemHeap(&block, static_cast<DWORD>(c.copied.size())), 1u);
        if (!c.copied.empty()) {
            ASSERT_NE(block.pData, nullptr);
            ASSERT_GE(block.cbCapacity, block.cbData + c.copied.size() + 1);
            EXPECT_EQ(block.pData[block.cbData], '\0');
            std::memcpy(block.pData + block.cbData, c.copied.data(), c.copied.size());
            block.cbData += static_cast<DWORD>(c.copied.size());
        }
        EXPECT_EQ(Contents(block), c.before + c.copied);
        if (block.pData != nullptr) {
            EXPECT_EQ(block.pData[block.cbData], '\0');
        }
        ASSERT_EQ(WriteToMemHeap(&block, "!", 0), 1u);
        EXPECT_EQ(Contents(block), c.before + c.copied + "!");
        EXPECT_EQ(block.pData[block.cbData], '\0');
        WriteToMemHeap(&block, nullptr, 0);
    }
}

}  // namespace

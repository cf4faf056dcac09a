// Global memory blocks, the process heap and RtlZeroMemory.
#include "platform/winapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

bool AllBytes(const void *p, size_t n, unsigned char value) {
    const auto *bytes = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != value)
            return false;
    return true;
}

TEST(GlobalMemory, MoveableBlockLocksAndUnlocks) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1000);
    ASSERT_NE(h, nullptr);
    char *p = static_cast<char *>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(static_cast<void *>(p), h);  // a handle, not the address
    EXPECT_TRUE(AllBytes(p, 1000, 0));
    memset(p, 0x5a, 1000);
    EXPECT_EQ(GlobalLock(h), p);  // second lock, same place

    // Still locked after the first unlock; the second one leaves it unlocked
    // and says so with a zero result and no error.
    EXPECT_TRUE(GlobalUnlock(h));
    SetLastError(12345);
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // Unlocking an unlocked block is an error.
    SetLastError(0);
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));

    p = static_cast<char *>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllBytes(p, 1000, 0x5a));
    GlobalUnlock(h);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, ZeroInitOfManySizes) {
    for (SIZE_T size : {SIZE_T{1}, SIZE_T{16}, SIZE_T{33}, SIZE_T{4096}, SIZE_T{1} << 20}) {
        SCOPED_TRACE(size);
        for (UINT flags : {GMEM_MOVEABLE | GMEM_ZEROINIT, GPTR}) {
            HGLOBAL h = GlobalAlloc(flags, size);
            ASSERT_NE(h, nullptr);
            void *p = GlobalLock(h);
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(AllBytes(p, size, 0));
            GlobalUnlock(h);
            EXPECT_EQ(GlobalFree(h), nullptr);
        }
    }
}

// The system may give more than was asked for, never less; a freed handle
// is no block.
TEST(GlobalMemory, SizeIsAtLeastWhatWasAskedFor) {
    for (SIZE_T size : {SIZE_T{1}, SIZE_T{33}, SIZE_T{4096}, (SIZE_T{1} << 20) + 5}) {
        SCOPED_TRACE(size);
        for (UINT flags : {UINT{GMEM_MOVEABLE}, UINT{GPTR}}) {
            HGLOBAL h = GlobalAlloc(flags, size);
            ASSERT_NE(h, nullptr);
            EXPECT_GE(GlobalSize(h), size);
            EXPECT_LT(GlobalSize(h), size + 64);
            EXPECT_EQ(GlobalFree(h), nullptr);
        }
    }
}

TEST(GlobalMemory, FixedBlockIsItsOwnAddress) {
    HGLOBAL h = GlobalAlloc(GPTR, 64);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalLock(h), h);
    EXPECT_TRUE(AllBytes(h, 64, 0));
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(ProcessHeap, HandleIsStable) {
    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(GetProcessHeap(), heap);
}

TEST(ProcessHeap, ZeroedAllocation) {
    void *p = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 300);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllBytes(p, 300, 0));
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, p));
}

struct ReAllocCase {
    SIZE_T first;
    SIZE_T shrinkTo;  // 0: no shrinking step
    SIZE_T growTo;
};

TEST(ProcessHeap, ReAllocZeroesTheGrownPart) {
    const std::vector<ReAllocCase> cases = {
        {1, 0, 2},
        {5, 0, 6},
        {16, 0, 17},
        {100, 0, 4096},
        {4096, 0, 1 << 20},
        {100, 10, 200},
        {1000, 1, 5000},
        // Blocks of a megabyte and more, into, out of and within a block of
        // their own; a shrunk block's bytes must not come back.
        {512 << 10, 0, 3 << 20},
        {3 << 20, 0, 5 << 20},
        {2 << 20, 100, 3 << 20},
        {3 << 20, 5 << 19, 7 << 19},
        {5 << 20, 1 << 20, 3 << 20},
    };
    HANDLE heap = GetProcessHeap();
    for (const ReAllocCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " -> " + std::to_string(c.shrinkTo) + " -> " +
                     std::to_string(c.growTo));
        auto *p = static_cast<unsigned char *>(HeapAlloc(heap, HEAP_ZERO_MEMORY, c.first));
        ASSERT_NE(p, nullptr);
        memset(p, 0xab, c.first);
        SIZE_T kept = c.first;
        if (c.shrinkTo) {
            p = static_cast<unsigned char *>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, c.shrinkTo));
            ASSERT_NE(p, nullptr);
            kept = c.shrinkTo;
        }
        p = static_cast<unsigned char *>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, c.growTo));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(AllBytes(p, kept, 0xab));
        EXPECT_TRUE(AllBytes(p + kept, c.growTo - kept, 0));
        EXPECT_TRUE(HeapFree(heap, 0, p));
    }
}

TEST(ProcessHeap, ImpossibleRequestFails) {
    const SIZE_T huge = std::numeric_limits<SIZE_T>::max() / 2;
    void *p = HeapAlloc(GetProcessHeap(), 0, huge);
    EXPECT_EQ(p, nullptr);
    void *q = HeapAlloc(GetProcessHeap(), 0, 8);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(HeapReAlloc(GetProcessHeap(), 0, q, huge), nullptr);
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, q));  // the old block is still there
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, huge), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

#ifndef _WIN32
TEST(ProcessHeap, FailureHookFailsTheNthCallOnce) {
    HANDLE heap = GetProcessHeap();
    PosixFailHeapAfter(1);
    auto *p = static_cast<char *>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 4));
    ASSERT_NE(p, nullptr);
    memcpy(p, "abc", 4);
    SetLastError(0);
    EXPECT_EQ(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 100), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_STREQ(p, "abc");  // untouched by the failed call
    // One failure only.
    p = static_cast<char *>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 100));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abc");

    PosixFailHeapAfter(0);
    SetLastError(0);
    EXPECT_EQ(HeapAlloc(heap, 0, 4), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    PosixFailHeapAfter(-1);
    void *q = HeapAlloc(heap, 0, 4);
    EXPECT_NE(q, nullptr);
    HeapFree(heap, 0, q);
    HeapFree(heap, 0, p);
}

TEST(ProcessHeap, FreeRefusesWhatIsNotAHeapBlock) {
    HANDLE heap = GetProcessHeap();
    void *p = HeapAlloc(heap, 0, 32);
    ASSERT_TRUE(HeapFree(heap, 0, p));
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, 8);
    SetLastError(0);
    EXPECT_NE(GlobalFree(reinterpret_cast<HGLOBAL>(reinterpret_cast<char *>(g) + 1)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GlobalFree(g), nullptr);
}
#endif

TEST(ZeroFill, ClearsExactlyTheRange) {
    char bytes[16];
    memset(bytes, 'x', sizeof bytes);
    RtlZeroMemory(bytes + 4, 8);
    EXPECT_EQ(std::string(bytes, 16), std::string("xxxx") + std::string(8, '\0') + "xxxx");
}

}  // namespace

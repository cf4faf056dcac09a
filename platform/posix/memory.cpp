// Global memory blocks, the process heap and LocalFree.
//
// Heap and local blocks carry a small header with a tag and the block's size:
// the tag lets HeapFree and LocalFree refuse what is not theirs, the size lets
// HeapReAlloc zero exactly the grown part. Global blocks are registered, so a
// moveable handle is a value distinct from the block's address, as on Windows.

#include "kernel32.h"
#include "platform/internal/posix_layer.h"

#include <atomic>
#include <mutex>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unordered_map>

namespace {

// Tags of live blocks; a freed block's tag is cleared, so a second free fails.
constexpr uint32_t kHeapTag = 0x48656170u;   // "Heap"
constexpr uint32_t kLocalTag = 0x4C6F6361u;  // "Loca"

struct alignas(16) BlockHeader {
    uint32_t tag;
    size_t size;
};

// Larger requests cannot be met on any target and must not wrap the header
// arithmetic.
constexpr size_t kMaxBlock = (SIZE_MAX >> 1) - sizeof(BlockHeader);

// A large block (a line table of a library listing) costs a page fault per
// 4 KiB page on first touch; asking for huge pages makes that one per 2 MiB.
// Only advice: where the system declines, nothing changes.
void AdviseLargeBlock(void *block, size_t size) {
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (size < 4 * kHuge)
        return;
    uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHuge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

BlockHeader *HeaderOf(void *data) { return static_cast<BlockHeader *>(data) - 1; }

void *NewBlock(uint32_t tag, size_t size, bool zero) {
    if (size > kMaxBlock)
        return nullptr;
    // calloc hands out fresh pages of large blocks without writing them, which
    // saves a whole pass over a line table that is filled right afterwards.
    auto *header = static_cast<BlockHeader *>(zero ? calloc(1, sizeof(BlockHeader) + size)
                                                   : malloc(sizeof(BlockHeader) + size));
    if (!header)
        return nullptr;
    AdviseLargeBlock(header, sizeof(BlockHeader) + size);
    header->tag = tag;
    header->size = size;
    return header + 1;
}

bool FreeBlock(uint32_t tag, void *data) {
    BlockHeader *header = HeaderOf(data);
    if (header->tag != tag)
        return false;
    header->tag = 0;
    free(header);
    return true;
}

std::atomic<int> heapFailCountdown{-1};

// True when the test hook says this allocation is the one to fail.
bool HeapFailureDue() {
    int n = heapFailCountdown.load();
    while (n >= 0) {
        if (heapFailCountdown.compare_exchange_weak(n, n == 0 ? -1 : n - 1))
            return n == 0;
    }
    return false;
}

// The one process heap: its handle is this object's address.
struct ProcessHeap {
    int unused;
} processHeap;

bool IsProcessHeap(HANDLE heap) { return heap == static_cast<HANDLE>(&processHeap); }

struct GlobalBlock {
    void *data;  // null for a moveable block of size 0 (a discarded block)
    size_t size;
    bool moveable;
    unsigned locks;
};

// Live global blocks by handle. A fixed block's handle is its address; a
// moveable block's handle is the address of its record.
PosixLockedTable<std::unordered_map<HGLOBAL, GlobalBlock *>> &GlobalBlocks() {
    return PosixSharedTable<GlobalBlock, std::unordered_map<HGLOBAL, GlobalBlock *>>();
}

std::mutex &GlobalLockGuard() { return GlobalBlocks().lock; }

GlobalBlock *FindGlobal(HGLOBAL hMem) {
    auto &blocks = GlobalBlocks().items;
    auto it = blocks.find(hMem);
    return it == blocks.end() ? nullptr : it->second;
}

}  // namespace

void *PosixLocalAllocate(size_t size) { return NewBlock(kLocalTag, size, true); }

int PosixFailHeapAfter(int n) { return heapFailCountdown.exchange(n < 0 ? -1 : n); }

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    bool moveable = (uFlags & GMEM_MOVEABLE) != 0;
    bool zero = (uFlags & GMEM_ZEROINIT) != 0;
    if (dwBytes > kMaxBlock) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // A fixed block of size 0 still gets an address of its own.
    void *data = nullptr;
    if (HeapFailureDue()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (dwBytes > 0 || !moveable) {
        data = zero ? calloc(1, dwBytes ? dwBytes : 1) : malloc(dwBytes ? dwBytes : 1);
        if (!data) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        AdviseLargeBlock(data, dwBytes);
    }
    auto *block = new (std::nothrow) GlobalBlock{data, dwBytes, moveable, 0};
    HGLOBAL handle = moveable ? static_cast<HGLOBAL>(block) : static_cast<HGLOBAL>(data);
    try {
        if (!block)
            throw std::bad_alloc();
        std::lock_guard<std::mutex> guard(GlobalLockGuard());
        GlobalBlocks().items.emplace(handle, block);
    } catch (...) {
        delete block;
        free(data);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return handle;
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
    std::lock_guard<std::mutex> guard(GlobalLockGuard());
    GlobalBlock *block = FindGlobal(hMem);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!block->moveable)
        return block->data;
    if (!block->data) {
        // Nothing to lock in a block of size 0; Windows says it was discarded.
        SetLastError(ERROR_DISCARDED);
        return nullptr;
    }
    ++block->locks;
    return block->data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL hMem) {
    std::lock_guard<std::mutex> guard(GlobalLockGuard());
    GlobalBlock *block = FindGlobal(hMem);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A fixed block has no lock count and is always "still locked".
    if (!block->moveable)
        return TRUE;
    if (block->locks == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    if (--block->locks > 0)
        return TRUE;
    SetLastError(ERROR_SUCCESS);
    return FALSE;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
    if (!hMem)
        return nullptr;
    GlobalBlock *block;
    {
        std::lock_guard<std::mutex> guard(GlobalLockGuard());
        block = FindGlobal(hMem);
        if (!block) {
            SetLastError(ERROR_INVALID_HANDLE);
            return hMem;
        }
        GlobalBlocks().items.erase(hMem);
    }
    // A locked block is freed too, as Windows does.
    free(block->data);
    delete block;
    return nullptr;
}

SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
    std::lock_guard<std::mutex> guard(GlobalLockGuard());
    GlobalBlock *block = FindGlobal(hMem);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return block->size;
}

HANDLE WINAPI GetProcessHeap(void) { return &processHeap; }

LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    if (!IsProcessHeap(hHeap)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void *data = HeapFailureDue() ? nullptr : NewBlock(kHeapTag, dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0);
    if (!data)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return data;
}

LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
    if (!IsProcessHeap(hHeap)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!lpMem || HeaderOf(lpMem)->tag != kHeapTag) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (HeapFailureDue() || dwBytes > kMaxBlock) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    size_t oldSize = HeaderOf(lpMem)->size;
    auto *header = static_cast<BlockHeader *>(realloc(HeaderOf(lpMem), sizeof(BlockHeader) + dwBytes));
    if (!header) {
        // The old block is untouched.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    header->size = dwBytes;
    if ((dwFlags & HEAP_ZERO_MEMORY) && dwBytes > oldSize)
        memset(reinterpret_cast<char *>(header + 1) + oldSize, 0, dwBytes - oldSize);
    return header + 1;
}

BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
    (void)dwFlags;
    if (!IsProcessHeap(hHeap)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpMem)
        return TRUE;
    if (!FreeBlock(kHeapTag, lpMem)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    if (!hMem)
        return nullptr;
    if (!FreeBlock(kLocalTag, hMem)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return hMem;
    }
    return nullptr;
}

void WINAPI RtlZeroMemory(void *Destination, SIZE_T Length) { memset(Destination, 0, Length); }

// Global memory blocks, the process heap and LocalFree.
//
// Heap and local blocks carry a small header with a tag and the block's size:
// the tag lets HeapFree and LocalFree refuse what is not theirs, the size lets
// HeapReAlloc zero exactly the grown part. Global blocks are registered, so a
// moveable handle is a value distinct from the block's address, as on Windows.

#include "kernel32.h"
#include "layer_internal.h"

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

// A block of a megabyte or more (a listing's text, a line table, an output)
// gets a mapping of its own, aligned and sized to 2 MiB and advised huge
// pages: its first touch then costs a fault per 2 MiB instead of one per
// 4 KiB page (several microseconds each on a virtual machine), and its fresh
// pages are zero without a pass of their own. The advice is only advice:
// where the system declines it, the pages come one by one as before.
constexpr size_t kMappedFrom = size_t(1) << 20;
constexpr size_t kHuge = size_t(2) << 20;

size_t MappedSize(size_t size) { return (size + kHuge - 1) & ~(kHuge - 1); }

void *MapBlock(size_t size) {
    if (size > SIZE_MAX - 2 * kHuge)
        return nullptr;
    const size_t mapped = MappedSize(size);
    void *p = mmap(nullptr, mapped + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
    if (begin > start)
        munmap(p, begin - start);
    if (start + kHuge > begin)
        munmap(reinterpret_cast<void *>(begin + mapped), start + kHuge - begin);
    madvise(reinterpret_cast<void *>(begin), mapped, MADV_HUGEPAGE);
    return reinterpret_cast<void *>(begin);
}

// size bytes, zero when asked; a block of kMappedFrom bytes or more mapped.
void *AllocateData(size_t size, bool zero) {
    if (size >= kMappedFrom)
        return MapBlock(size);
    return zero ? calloc(1, size) : malloc(size);
}

// A block of size bytes from AllocateData.
void FreeData(void *data, size_t size) {
    if (data != nullptr && size >= kMappedFrom)
        munmap(data, MappedSize(size));
    else
        free(data);
}

BlockHeader *HeaderOf(void *data) { return static_cast<BlockHeader *>(data) - 1; }

void *NewBlock(uint32_t tag, size_t size, bool zero) {
    if (size > kMaxBlock)
        return nullptr;
    // A large block's fresh pages are not written here, which saves a whole
    // pass over a line table that is filled right afterwards.
    auto *header = static_cast<BlockHeader *>(AllocateData(sizeof(BlockHeader) + size, zero));
    if (!header)
        return nullptr;
    header->tag = tag;
    header->size = size;
    return header + 1;
}

bool FreeBlock(uint32_t tag, void *data) {
    BlockHeader *header = HeaderOf(data);
    if (header->tag != tag)
        return false;
    header->tag = 0;
    FreeData(header, sizeof(BlockHeader) + header->size);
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
        data = AllocateData(dwBytes ? dwBytes : 1, zero);
        if (!data) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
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
    FreeData(block->data, block->size ? block->size : 1);
    delete block;
    return nullptr;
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
    const size_t oldSize = HeaderOf(lpMem)->size;
    const size_t cbOld = sizeof(BlockHeader) + oldSize;
    const size_t cbNew = sizeof(BlockHeader) + dwBytes;
    BlockHeader *header;
    if (cbOld < kMappedFrom && cbNew < kMappedFrom) {
        header = static_cast<BlockHeader *>(realloc(HeaderOf(lpMem), cbNew));
    } else if (cbOld >= kMappedFrom && cbNew >= kMappedFrom && MappedSize(cbOld) == MappedSize(cbNew)) {
        header = HeaderOf(lpMem);
    } else {
        // Into or out of a mapping of its own: a mapping's fresh pages are
        // zero already.
        header = static_cast<BlockHeader *>(AllocateData(cbNew, false));
        if (header) {
            memcpy(header, HeaderOf(lpMem), cbOld < cbNew ? cbOld : cbNew);
            FreeData(HeaderOf(lpMem), cbOld);
            if (cbNew >= kMappedFrom)
                dwFlags &= ~static_cast<DWORD>(HEAP_ZERO_MEMORY);
        }
    }
    if (!header) {
        // The old block is untouched.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if ((dwFlags & HEAP_ZERO_MEMORY) && dwBytes > oldSize)
        memset(reinterpret_cast<char *>(header + 1) + oldSize, 0, dwBytes - oldSize);
    header->size = dwBytes;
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

// Output collected in one growable block on the process heap.
#include "textkit/textkit.h"

#include <cstdint>
#include <cstring>

namespace {

// First block size; small appends then double their way up.
constexpr uint64_t kMinCapacity = 64;

uint64_t GrownCapacity(uint64_t cbNeeded, uint64_t cbCurrent) {
    uint64_t cb = cbCurrent * 2;
    if (cb < kMinCapacity)
        cb = kMinCapacity;
    if (cb < cbNeeded)
        cb = cbNeeded;
    // The record counts in 32 bits; the size itself must fit what the heap takes.
    const uint64_t cbMax = SIZE_MAX < 0xFFFFFFFFu ? SIZE_MAX : 0xFFFFFFFFu;
    if (cb > cbMax)
        cb = cbMax;
    return cb;
}

bool FitsInBlock(uint64_t cb) { return cb <= 0xFFFFFFFFu && cb <= SIZE_MAX; }

DWORD FreeBlock(MemHeapBlock *pBlock) {
    if (pBlock->pData == nullptr)
        return 0;
    if (!HeapFree(pBlock->hHeap, 0, pBlock->pData)) {
        ReportLastError("WriteToMemHeap HeapFree");
        return 0;
    }
    pBlock->pData = nullptr;
    pBlock->cbData = 0;
    pBlock->cbCapacity = 0;
    return 1;
}

// Room for cbMore bytes behind the data and the zero byte behind them,
// zero-filled; false, reported, when the heap has none.
bool EnsureRoom(MemHeapBlock *pBlock, DWORD cbMore) {
    const uint64_t cbNeeded = static_cast<uint64_t>(pBlock->pData != nullptr ? pBlock->cbData : 0) + cbMore + 1;
    if (pBlock->hHeap == nullptr) {
        pBlock->hHeap = GetProcessHeap();
        if (pBlock->hHeap == nullptr) {
            ReportLastError("WriteToMemHeap GetProcessHeap");
            return false;
        }
    }
    if (pBlock->pData == nullptr) {
        if (!FitsInBlock(cbNeeded)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            ReportLastError("WriteToMemHeap HeapAlloc");
            return false;
        }
        const uint64_t cbAlloc = GrownCapacity(cbNeeded, 0);
        void *pData = HeapAlloc(pBlock->hHeap, HEAP_ZERO_MEMORY, static_cast<SIZE_T>(cbAlloc));
        if (pData == nullptr) {
            // The heap sets no error of its own when it fails.
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            ReportLastError("WriteToMemHeap HeapAlloc");
            return false;
        }
        pBlock->pData = static_cast<char *>(pData);
        pBlock->cbCapacity = static_cast<DWORD>(cbAlloc);
        pBlock->cbData = 0;
        return true;
    }
    if (cbNeeded > pBlock->cbCapacity) {
        if (!FitsInBlock(cbNeeded)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            ReportLastError("WriteToMemHeap HeapReAlloc");
            return false;
        }
        const uint64_t cbAlloc = GrownCapacity(cbNeeded, pBlock->cbCapacity);
        // Zero-filled growth keeps every byte behind the data zero, so the
        // spare room never needs clearing on later appends.
        void *pData = HeapReAlloc(pBlock->hHeap, HEAP_ZERO_MEMORY, pBlock->pData, static_cast<SIZE_T>(cbAlloc));
        if (pData == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            ReportLastError("WriteToMemHeap HeapReAlloc");
            return false;
        }
        pBlock->pData = static_cast<char *>(pData);
        pBlock->cbCapacity = static_cast<DWORD>(cbAlloc);
    }
    return true;
}

}  // namespace

DWORD WriteToMemHeap(MemHeapBlock *pBlock, const char *pszSource, DWORD cbSource) {
    if (pszSource == nullptr)
        return cbSource == 0 ? FreeBlock(pBlock) : 0;

    const DWORD n = cbSource != 0 ? cbSource : static_cast<DWORD>(lstrlenA(pszSource));
    if (n == 0)
        return 0;
    // The data is always followed by one zero byte.
    if (!EnsureRoom(pBlock, n))
        return 0;
    std::memcpy(pBlock->pData + pBlock->cbData, pszSource, n);
    pBlock->cbData += n;
    return 1;
}

DWORD ReserveMemHeap(MemHeapBlock *pBlock, DWORD cbMore) {
    if (cbMore == 0)
        return 1;
    return EnsureRoom(pBlock, cbMore) ? 1 : 0;
}

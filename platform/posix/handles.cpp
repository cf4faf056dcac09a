#include "platform/internal/posix_handles.h"

#include "kernel32.h"

#include <mutex>
#include <vector>

namespace {

struct Slot {
    unsigned kind = 0;  // 0: free
    void *object = nullptr;
    PosixHandleCloser closer = nullptr;
};

// Handle values are multiples of 4 above a base, like the kernel's, so that
// neither null, INVALID_HANDLE_VALUE nor a small integer ever names a slot.
constexpr uintptr_t kBase = 0x1000;
constexpr uintptr_t kStep = 4;

std::mutex &TableLock() {
    static std::mutex lock;
    return lock;
}

std::vector<Slot> &Table() {
    static std::vector<Slot> table;
    return table;
}

std::vector<size_t> &FreeSlots() {
    static std::vector<size_t> freeSlots;
    return freeSlots;
}

// Index of a handle's slot, or -1 when the value cannot be one of ours.
long SlotIndex(HANDLE handle) {
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value < kBase || (value - kBase) % kStep != 0)
        return -1;
    uintptr_t index = (value - kBase) / kStep;
    if (index >= Table().size())
        return -1;
    return static_cast<long>(index);
}

}  // namespace

HANDLE PosixHandleNew(PosixHandleKind kind, void *object, PosixHandleCloser closer) {
    std::lock_guard<std::mutex> guard(TableLock());
    try {
        size_t index;
        if (!FreeSlots().empty()) {
            index = FreeSlots().back();
            FreeSlots().pop_back();
        } else {
            index = Table().size();
            Table().emplace_back();
            // Room for every slot in the free list, so closing never allocates.
            FreeSlots().reserve(Table().size());
        }
        Table()[index] = Slot{kind, object, closer};
        return reinterpret_cast<HANDLE>(kBase + index * kStep);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

void *PosixHandleGet(HANDLE handle, unsigned kindMask) {
    std::lock_guard<std::mutex> guard(TableLock());
    long index = SlotIndex(handle);
    if (index < 0 || (Table()[index].kind & kindMask) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return Table()[index].object;
}

unsigned PosixHandleKindOf(HANDLE handle) {
    std::lock_guard<std::mutex> guard(TableLock());
    long index = SlotIndex(handle);
    return index < 0 ? 0 : Table()[index].kind;
}

BOOL PosixHandleClose(HANDLE handle, unsigned kindMask) {
    Slot slot;
    {
        std::lock_guard<std::mutex> guard(TableLock());
        long index = SlotIndex(handle);
        if (index < 0 || (Table()[index].kind & kindMask) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        slot = Table()[index];
        Table()[index] = Slot{};
        FreeSlots().push_back(static_cast<size_t>(index));
    }
    if (slot.closer)
        slot.closer(slot.object);
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE hObject) { return PosixHandleClose(hObject, POSIX_HANDLE_CLOSABLE); }

#include "platform/fileread.h"

#include <errno.h>
#include <io.h>
#include <stdio.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "errno_of.h"

bool ReadAt(std::FILE *f, void *p, size_t cb, uint64_t offset, size_t *pcbRead, int *pErrno) {
    const intptr_t osHandle = _get_osfhandle(_fileno(f));
    *pcbRead = 0;
    if (osHandle == -1) {
        *pErrno = EBADF;
        return false;
    }
    const HANDLE h = reinterpret_cast<HANDLE>(osHandle);
    size_t done = 0;
    while (done < cb) {
        // The offset goes with each call, so that reads on several threads
        // do not depend on the handle's one file pointer (which they move).
        OVERLAPPED at = {};
        const uint64_t from = offset + done;
        at.Offset = static_cast<DWORD>(from);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        const size_t left = cb - done;
        const DWORD ask = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!ReadFile(h, static_cast<char *>(p) + done, ask, &got, &at)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF)
                break;
            *pcbRead = done;
            *pErrno = ErrnoOfWindowsError(error);
            return false;
        }
        if (got == 0)
            break;
        done += got;
    }
    *pcbRead = done;
    return true;
}

namespace {

void SplitTicks(uint64_t ticks, int64_t *pSeconds, uint32_t *pNanoseconds) {
    *pSeconds = static_cast<int64_t>(ticks / 10000000u);
    *pNanoseconds = static_cast<uint32_t>(ticks % 10000000u) * 100u;
}

}  // namespace

bool StampOf(std::FILE *f, FileStamp *pStamp, int *pErrno) {
    const intptr_t osHandle = _get_osfhandle(_fileno(f));
    if (osHandle == -1) {
        *pErrno = EBADF;
        return false;
    }
    const HANDLE h = reinterpret_cast<HANDLE>(osHandle);
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(h, &info)) {
        *pErrno = ErrnoOfWindowsError(GetLastError());
        return false;
    }
    pStamp->device = info.dwVolumeSerialNumber;
    pStamp->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    pStamp->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    SplitTicks((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                   info.ftLastWriteTime.dwLowDateTime,
               &pStamp->writeSeconds, &pStamp->writeNanoseconds);
    // The change time is only in the basic information; a file system that
    // does not give it leaves it 0, the same before and after.
    FILE_BASIC_INFO basic = {};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        basic.ChangeTime.QuadPart = 0;
    SplitTicks(static_cast<uint64_t>(basic.ChangeTime.QuadPart), &pStamp->changeSeconds,
               &pStamp->changeNanoseconds);
    return true;
}

// Resolving a typed name to an existing file and loading it whole into one
// movable block that ends in zero bytes.
#include "textkit/textkit.h"

#include "textkit/parallel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

char ResolvedName[kResolvedNameSize];

namespace {

bool HasDirectoryPart(const char *pszName) {
    // Both separators count: a name typed with forward slashes is as much a
    // path as one with backslashes, and the system accepts either.
    for (const char *p = pszName; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/')
            return true;
    return false;
}

char *FailTooLong() {
    ResolvedName[kResolvedNameSize - 1] = '\0';
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    ReportLastError("SetTestFichier");
    return nullptr;
}

// Largest length a resolved name may have, leaving room for its terminator.
constexpr size_t kResolvedMax = kResolvedNameSize - 1;

}  // namespace

namespace {

char *Resolve(const char *pszName);

}  // namespace

// Its reports name the file as it was given.
char *SetTestFichier(const char *pszName) {
    ReportFileScope file(pszName);
    return Resolve(pszName);
}

namespace {

char *Resolve(const char *pszName) {
    std::memset(&FindData, 0, sizeof FindData);

    // The result is examined only where the directory is used: a long current
    // directory does not stand in the way of a name that carries its own path.
    const DWORD cchDir = GetCurrentDirectoryA(kResolvedNameSize, ResolvedName);

    const size_t cchName = std::strlen(pszName);
    if (HasDirectoryPart(pszName)) {
        if (cchName > kResolvedMax)
            return FailTooLong();
        std::memcpy(ResolvedName, pszName, cchName + 1);
    } else {
        if (cchDir == 0) {
            ResolvedName[0] = '\0';
            ReportLastError("SetTestFichier");
            return nullptr;
        }
        // A result of the buffer size or more is the size the directory would
        // need; the buffer then holds nothing usable.
        if (cchDir >= kResolvedNameSize || static_cast<size_t>(cchDir) + 1 + cchName > kResolvedMax)
            return FailTooLong();
        ResolvedName[cchDir] = '\\';
        std::memcpy(ResolvedName + cchDir + 1, pszName, cchName + 1);
    }

    HANDLE hFind = FindFirstFileA(ResolvedName, &FindData);
    if (hFind == INVALID_HANDLE_VALUE) {
        ReportLastError("SetTestFichier");
        return nullptr;
    }
    FindClose(hFind);
    return ResolvedName;
}

}  // namespace

HANDLE OpenExistingForRead(const char *pszName) {
    return CreateFileA(pszName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE CreateAlwaysForWrite(const char *pszName) {
    return CreateFileA(pszName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

namespace {

// Closes the file, reports the failed call with code (the call's own last
// error when 0) and fails the load.
DWORD FailLoad(HANDLE hFile, const char *pszCaption, DWORD code) {
    if (code == 0)
        code = GetLastError();
    if (hFile != INVALID_HANDLE_VALUE)
        CloseHandle(hFile);
    SetLastError(code);
    ReportLastError(pszCaption);
    return 0;
}

// A file this large is read in parts on several threads at once, each at its
// own offset: one read into a fresh block of its size faults the block's
// pages in one after another (a 48 MB listing took about 40 ms to read on
// one thread, and 10 ms on six).
constexpr DWORD kPartedReadLeast = DWORD(8) << 20;
// Parts are whole multiples of this, so that every read but the last starts
// and ends on a page boundary of the block.
constexpr size_t kReadPartUnit = size_t(64) << 10;

// Reads [offset, offset + cb) of the file into p, at that offset; the
// reason when it cannot (the end of the file before the part's: it shrank).
DWORD ReadPartAt(HANDLE hFile, char *p, DWORD offset, DWORD cb) {
    DWORD done = 0;
    while (done < cb) {
        OVERLAPPED at;
        std::memset(&at, 0, sizeof at);
        at.Offset = offset + done;
        DWORD cbRead = 0;
        if (!ReadFile(hFile, p + done, cb - done, &cbRead, &at))
            return GetLastError();
        if (cbRead == 0)
            return ERROR_HANDLE_EOF;
        done += cbRead;
    }
    return 0;
}

// Fills pText with the file's first cbText bytes: 0, or the reason it could
// not (the earliest part's, where several failed). False, having read
// nothing, where the file is not read in parts.
bool ReadInParts(HANDLE hFile, char *pText, DWORD cbText, DWORD *pError) {
    if (cbText < kPartedReadLeast || WorkerLimit() < 2)
        return false;
    const size_t perPart = PerPartInUnits(cbText, size_t(1) << 20, kReadPartUnit);
    const size_t parts = PartsOf(cbText, perPart);
    EarliestFailure<DWORD> failure;
    try {
        RunParts(parts, [&](size_t part) {
            const size_t first = part * perPart;
            const size_t cb = std::min<size_t>(perPart, cbText - first);
            const DWORD error =
                ReadPartAt(hFile, pText + first, static_cast<DWORD>(first), static_cast<DWORD>(cb));
            if (error != 0)
                failure.Tell(part, error);
        });
    } catch (const std::bad_alloc &) {
        // No threads to be had: the read on the calling thread does it all.
        return false;
    }
    *pError = failure.Failed() ? failure.What() : 0;
    return true;
}

LoadCheckHook g_loadCheckHook = nullptr;

// Which file a handle reads, its size and the times its data and record
// last changed: taken when it is opened and again once it is read, any
// difference is a file written meanwhile, whose bytes may be of neither
// version (a write in place keeps the size).
struct OpenedFile {
    DWORD volume = 0;
    DWORD indexHigh = 0, indexLow = 0;
    DWORD sizeHigh = 0, sizeLow = 0;
    FILETIME written = {0, 0};
    LONGLONG changed = 0;  // 0 where the file system gives no change time

    bool operator==(const OpenedFile &o) const {
        return volume == o.volume && indexHigh == o.indexHigh && indexLow == o.indexLow &&
               sizeHigh == o.sizeHigh && sizeLow == o.sizeLow &&
               written.dwLowDateTime == o.written.dwLowDateTime &&
               written.dwHighDateTime == o.written.dwHighDateTime && changed == o.changed;
    }
};

bool DescribeOpened(HANDLE hFile, OpenedFile *pFile) {
    BY_HANDLE_FILE_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    if (!GetFileInformationByHandle(hFile, &info))
        return false;
    pFile->volume = info.dwVolumeSerialNumber;
    pFile->indexHigh = info.nFileIndexHigh;
    pFile->indexLow = info.nFileIndexLow;
    pFile->sizeHigh = info.nFileSizeHigh;
    pFile->sizeLow = info.nFileSizeLow;
    pFile->written = info.ftLastWriteTime;
    FILE_BASIC_INFO basic;
    std::memset(&basic, 0, sizeof basic);
    pFile->changed = GetFileInformationByHandleEx(hFile, FileBasicInfo, &basic, sizeof basic)
                         ? static_cast<LONGLONG>(basic.ChangeTime.QuadPart)
                         : 0;
    return true;
}

// The file was written between its lookup and the end of its read.
DWORD FailChanged(HANDLE hFile) {
    CloseHandle(hFile);
    SetLastError(ERROR_FILE_INVALID);
    ReportProblem("Symbridge: cannot read %s", "the file changed while it was read");
    return 0;
}

DWORD Load(const char *pszName, TextBlock *pBlock) {
    const char *pszResolved = SetTestFichier(pszName);
    if (pszResolved == nullptr)
        return 0;

    HANDLE hFile = OpenExistingForRead(pszResolved);
    if (hFile == INVALID_HANDLE_VALUE)
        return FailLoad(hFile, "Symbridge: cannot read %s", 0);

    // A device, pipe or socket has no size to load: its directory entry says
    // 0 (or anything), and reading it may wait for ever or never end.
    if (GetFileType(hFile) != FILE_TYPE_DISK)
        return FailLoad(hFile, "Symbridge: cannot read %s", ERROR_NOT_SUPPORTED);

    // A file of 4 GiB or more has no 32-bit size; loading its low part would
    // silently drop the rest.
    if (FindData.nFileSizeHigh != 0)
        return FailLoad(hFile, "Symbridge: cannot read %s", ERROR_FILE_TOO_LARGE);
    pBlock->cbText = FindData.nFileSizeLow;

    // The file opened is the one looked up only if it still has that size.
    OpenedFile opened;
    if (!DescribeOpened(hFile, &opened))
        return FailLoad(hFile, "Symbridge: cannot read %s", 0);
    if (opened.sizeHigh != 0 || opened.sizeLow != pBlock->cbText)
        return FailChanged(hFile);

    // At least 18 zero bytes behind the text, in whole 16-byte units, so that
    // scans may read a little past the end. Worked out in 64 bits so that a
    // size close to 4 GiB cannot wrap into a tiny block.
    const uint64_t cbBlock = (static_cast<uint64_t>(pBlock->cbText) + 33) & ~static_cast<uint64_t>(15);
    if (cbBlock > 0xFFFFFFFFu || cbBlock > SIZE_MAX)
        return FailLoad(hFile, "Symbridge: not enough memory for %s", ERROR_NOT_ENOUGH_MEMORY);

    // The system need not say why an allocation failed; it is memory.
    HGLOBAL hMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(cbBlock));
    if (hMem == nullptr)
        return FailLoad(hFile, "Symbridge: not enough memory for %s", ERROR_NOT_ENOUGH_MEMORY);
    char *pText = static_cast<char *>(GlobalLock(hMem));
    if (pText == nullptr) {
        GlobalFree(hMem);
        return FailLoad(hFile, "Symbridge: not enough memory for %s", ERROR_NOT_ENOUGH_MEMORY);
    }

    // Fewer bytes than the directory told (the file shrank, or it is not
    // what its entry says) would leave zeros where text was: no text at all
    // is better than a wrong one.
    DWORD code = 0;
    if (!ReadInParts(hFile, pText, pBlock->cbText, &code)) {
        DWORD cbRead = 0;
        const BOOL read = ReadFile(hFile, pText, pBlock->cbText, &cbRead, nullptr);
        code = !read ? GetLastError() : cbRead != pBlock->cbText ? ERROR_HANDLE_EOF : 0;
    }
    if (code != 0) {
        GlobalUnlock(hMem);
        GlobalFree(hMem);
        return FailLoad(hFile, "Symbridge: cannot read %s", code);
    }
    if (g_loadCheckHook != nullptr)
        g_loadCheckHook(pszResolved);
    OpenedFile now;
    const bool described = DescribeOpened(hFile, &now);
    if (!described || !(now == opened)) {
        const DWORD error = GetLastError();
        GlobalUnlock(hMem);
        GlobalFree(hMem);
        if (!described)
            return FailLoad(hFile, "Symbridge: cannot read %s", error);
        return FailChanged(hFile);
    }
    CloseHandle(hFile);
    pBlock->hMem = hMem;
    pBlock->pText = pText;
    return 1;
}

}  // namespace

void SetLoadCheckHookForTests(LoadCheckHook hook) { g_loadCheckHook = hook; }

DWORD LoadFileToMemory(const char *pszName, TextBlock *pBlock) {
    ReportFileScope file(pszName);
    return Load(pszName, pBlock);
}

namespace {

// Access 0 with full sharing and backup semantics opens files and directories
// alike, even ones another handle holds without sharing.
HANDLE OpenToCompare(const char *pszName) {
    return CreateFileA(pszName, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A name with wildcards opens nothing, yet SetTestFichier resolves it to the
// first entry it matches, which is then the file a job is about: truncating
// that entry as the output would destroy it although the job cannot run.
HANDLE OpenNamedOrFirstMatch(const char *pszName) {
    HANDLE h = OpenToCompare(pszName);
    if (h != INVALID_HANDLE_VALUE || std::strpbrk(pszName, "*?<>\"") == nullptr)
        return h;
    WIN32_FIND_DATAA found;
    std::memset(&found, 0, sizeof found);
    HANDLE hFind = FindFirstFileA(pszName, &found);
    if (hFind == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    FindClose(hFind);
    // The match lies in the directory the name gives, if any.
    const char *pNamePart = pszName;
    for (const char *p = pszName; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/')
            pNamePart = p + 1;
    std::string match(pszName, static_cast<size_t>(pNamePart - pszName));
    match += found.cFileName;
    return OpenToCompare(match.c_str());
}

}  // namespace

DWORD NamesSameFile(const char *pszA, const char *pszB) {
    if (pszA == nullptr || pszB == nullptr)
        return 0;

    HANDLE hA = OpenNamedOrFirstMatch(pszA);
    if (hA == INVALID_HANDLE_VALUE)
        return 0;
    HANDLE hB = OpenNamedOrFirstMatch(pszB);
    if (hB == INVALID_HANDLE_VALUE) {
        CloseHandle(hA);
        return 0;
    }

    BY_HANDLE_FILE_INFORMATION infoA;
    BY_HANDLE_FILE_INFORMATION infoB;
    std::memset(&infoA, 0, sizeof infoA);
    std::memset(&infoB, 0, sizeof infoB);
    DWORD same = 0;
    if (GetFileInformationByHandle(hA, &infoA) && GetFileInformationByHandle(hB, &infoB))
        same = infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
               infoA.nFileIndexHigh == infoB.nFileIndexHigh && infoA.nFileIndexLow == infoB.nFileIndexLow;
    CloseHandle(hB);
    CloseHandle(hA);
    return same;
}

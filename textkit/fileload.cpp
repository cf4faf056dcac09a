// Resolving a typed name to an existing file and loading it whole into one
// movable block that ends in zero bytes.
#include "textkit/textkit.h"

#include "textkit/textread.h"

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

// The file was written between its lookup and the end of its read.
DWORD FailChanged(HANDLE hFile) {
    CloseHandle(hFile);
    SetLastError(ERROR_FILE_INVALID);
    ReportProblem("Symbridge: cannot read %s", "the file changed while it was read");
    return 0;
}

// A failed read, reported as the call that failed.
DWORD FailRead(HANDLE hFile, const ReadFailure &failure) {
    switch (failure.kind) {
    case ReadFailure::Memory:
        return FailLoad(hFile, "Symbridge: not enough memory for %s", ERROR_NOT_ENOUGH_MEMORY);
    case ReadFailure::Stamp:
        return FailLoad(hFile, "Symbridge: cannot read %s", static_cast<DWORD>(failure.code));
    // Fewer bytes than the directory told (the file shrank, or it is not
    // what its entry says) would leave zeros where text was: no text at all
    // is better than a wrong one.
    case ReadFailure::Shrank:
        return FailLoad(hFile, "Symbridge: cannot read %s", ERROR_HANDLE_EOF);
    case ReadFailure::Grew:
    case ReadFailure::Changed:
        return FailChanged(hFile);
    default:
        return FailLoad(hFile, "Symbridge: cannot read %s", static_cast<DWORD>(failure.code));
    }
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
    HandleSource source(hFile);
    TextReader reader;
    ReadFailure failure;
    if (!reader.Open(&source, true, pszResolved, &failure))
        return FailRead(hFile, failure);
    if (reader.ListedSize() != pBlock->cbText)
        return FailChanged(hFile);

    PaddedTextBlock block;
    if (!reader.ReadWhole(nullptr, 0, true, &block, &failure)) {
        block.Free();
        return FailRead(hFile, failure);
    }
    CloseHandle(hFile);
    *pBlock = block.Release();
    return 1;
}

}  // namespace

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

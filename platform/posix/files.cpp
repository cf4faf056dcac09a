// Files and directory lookup on POSIX, behaving like the Windows calls:
// dispositions, share modes within the process, directory opens, wildcard
// lookup in the last path component, and Windows error codes throughout.

#include "platform/internal/posix_handles.h"
#include "kernel32.h"
#include "platform/internal/posix_layer.h"

#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <limits>
#include <mutex>
#include <string.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Access bits that read or write data: the generic rights and the specific
// file rights they stand for.
constexpr DWORD kGenericAll = 0x10000000u;
constexpr DWORD kReadRights = GENERIC_READ | kGenericAll | 0x0001u;              // FILE_READ_DATA
constexpr DWORD kWriteRights = GENERIC_WRITE | kGenericAll | 0x0002u | 0x0004u;  // WRITE, APPEND

struct OpenFile {
    int fd;
    dev_t dev;
    ino_t ino;
    bool canRead;
    bool canWrite;
    bool regular;
    DWORD shareMode;
};

// Opens that read or write data, for the share-mode checks. An open with no
// data access (only for querying) neither conflicts nor is recorded.
PosixLockedTable<std::vector<OpenFile *>> &SharedOpens() {
    return PosixSharedTable<OpenFile, std::vector<OpenFile *>>();
}

bool SharingConflict(const OpenFile &a, const OpenFile &b) {
    return (a.canRead && !(b.shareMode & FILE_SHARE_READ)) || (a.canWrite && !(b.shareMode & FILE_SHARE_WRITE)) ||
           (b.canRead && !(a.shareMode & FILE_SHARE_READ)) || (b.canWrite && !(a.shareMode & FILE_SHARE_WRITE));
}

// Enters file into the share table, or returns false when an open of the same
// file already in the table forbids it.
bool RegisterOpen(OpenFile *file) {
    if (!file->canRead && !file->canWrite)
        return true;
    auto &opens = SharedOpens();
    std::lock_guard<std::mutex> guard(opens.lock);
    for (const OpenFile *other : opens.items)
        if (other->dev == file->dev && other->ino == file->ino && SharingConflict(*other, *file))
            return false;
    opens.items.push_back(file);
    return true;
}

void UnregisterOpen(OpenFile *file) {
    auto &opens = SharedOpens();
    std::lock_guard<std::mutex> guard(opens.lock);
    opens.items.erase(std::remove(opens.items.begin(), opens.items.end(), file), opens.items.end());
}

// The table above sees the opens of this process only. Across processes an
// advisory lock of the open file stands for the share mode: an open that
// shares nothing takes it exclusively, every other open that reads or writes
// takes it shared, so an exclusive open and any other data open of the same
// file, in whichever process, exclude each other, as on Windows. Opens that
// share something never exclude each other across processes (finer rules
// hold within the process only). The lock goes with the descriptor's close.
bool LockAcrossProcesses(const OpenFile &file) {
    if (!file.canRead && !file.canWrite)
        return true;
    const bool exclusive = (file.shareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE)) == 0;
    for (;;) {
        if (flock(file.fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        // A file system without locks cannot refuse anyone.
        return errno != EWOULDBLOCK;
    }
}

void CloseOpenFile(void *object) {
    auto *file = static_cast<OpenFile *>(object);
    UnregisterOpen(file);
    close(file->fd);
    delete file;
}

bool HasWildcard(const std::string &text) { return text.find_first_of("*?<>\"") != std::string::npos; }

bool HasControlCharacter(const std::string &text) {
    for (char c : text)
        if (c > 0 && c < 0x20)
            return true;
    return false;
}

// Characters no Windows file name may hold: besides these symbols, the
// control characters, which a POSIX name may hold but Windows refuses.
bool HasInvalidNameCharacter(const std::string &text) {
    return text.find_first_of("*?<>|\"") != std::string::npos || HasControlCharacter(text);
}

// For a name that does not exist: "file not found" when its directory exists,
// "path not found" when the directory part is missing.
DWORD NotFoundCode(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return ERROR_FILE_NOT_FOUND;
    struct stat st;
    if (stat(path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return ERROR_FILE_NOT_FOUND;
    return ERROR_PATH_NOT_FOUND;
}

DWORD ErrorForPath(int error, const std::string &path) {
    return error == ENOENT ? NotFoundCode(path) : PosixErrorFromErrno(error);
}

// What an open that found nothing to talk to (ENXIO) means: a FIFO opened
// for writing without a reader is, on Windows, a pipe with nobody at its
// other end; a socket is not a file that opens at all.
DWORD NoOtherEndCode(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return ERROR_GEN_FAILURE;
    if (S_ISFIFO(st.st_mode))
        return ERROR_PIPE_NOT_CONNECTED;
    if (S_ISSOCK(st.st_mode))
        return ERROR_NOT_SUPPORTED;
    return ERROR_GEN_FAILURE;
}

FILETIME FileTimeFrom(const struct timespec &ts) {
    // 100-nanosecond intervals since 1601-01-01, the Windows epoch.
    constexpr int64_t kEpochDifference = 11644473600LL;
    int64_t seconds = static_cast<int64_t>(ts.tv_sec) + kEpochDifference;
    uint64_t ticks = seconds < 0 ? 0 : static_cast<uint64_t>(seconds) * 10000000u + ts.tv_nsec / 100;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// No file system here keeps a creation time that stat reports; the earlier of
// the change and modification times is the closest stand-in.
FILETIME CreationTimeFrom(const struct stat &st) {
    const struct timespec &m = st.st_mtim;
    const struct timespec &c = st.st_ctim;
    bool changeEarlier = c.tv_sec < m.tv_sec || (c.tv_sec == m.tv_sec && c.tv_nsec < m.tv_nsec);
    return FileTimeFrom(changeEarlier ? c : m);
}

DWORD AttributesFrom(const struct stat &st) {
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

void SplitSize(const struct stat &st, DWORD &high, DWORD &low) {
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    high = static_cast<DWORD>(size >> 32);
    low = static_cast<DWORD>(size);
}

// Windows wildcards: '*' any run of characters, '?' one character, and the
// DOS forms: '<' a run without a dot, '>' one character, '"' a dot or the end
// of the name. "*.*" matches every name, with or without a dot.
bool WildcardMatch(const std::string &pattern, const std::string &name) {
    if (pattern == "*.*")
        return true;
    const size_t P = pattern.size(), N = name.size();
    // match[i * (N + 1) + j]: pattern from i matches name from j.
    std::vector<char> match((P + 1) * (N + 1), 0);
    auto at = [&](size_t i, size_t j) -> char & { return match[i * (N + 1) + j]; };
    at(P, N) = 1;
    for (size_t i = P; i-- > 0;) {
        for (size_t j = N + 1; j-- > 0;) {
            char c = pattern[i];
            bool more = j < N;
            bool ok;
            if (c == '*')
                ok = at(i + 1, j) || (more && at(i, j + 1));
            else if (c == '<')
                ok = at(i + 1, j) || (more && name[j] != '.' && at(i, j + 1));
            else if (c == '?' || c == '>')
                ok = more && at(i + 1, j + 1);
            else if (c == '"')
                ok = (more && name[j] == '.' && at(i + 1, j + 1)) || (!more && at(i + 1, j));
            else
                ok = more && name[j] == c && at(i + 1, j + 1);
            at(i, j) = ok;
        }
    }
    return at(0, 0) != 0;
}

bool StatEntry(const std::string &path, struct stat &st) {
    // A link that leads nowhere is still an entry of the directory.
    return stat(path.c_str(), &st) == 0 || lstat(path.c_str(), &st) == 0;
}

void FillFindData(const struct stat &st, const std::string &name, LPWIN32_FIND_DATAA data) {
    memset(data, 0, sizeof(*data));
    data->dwFileAttributes = AttributesFrom(st);
    data->ftCreationTime = CreationTimeFrom(st);
    data->ftLastAccessTime = FileTimeFrom(st.st_atim);
    data->ftLastWriteTime = FileTimeFrom(st.st_mtim);
    SplitSize(st, data->nFileSizeHigh, data->nFileSizeLow);
    size_t length = std::min(name.size(), sizeof(data->cFileName) - 1);
    memcpy(data->cFileName, name.data(), length);
    data->cFileName[length] = '\0';
}

// What a search handle holds: nothing past the first match, since nothing
// asks for a next one (there is no FindNextFileA).
struct Search {};

void CloseSearch(void *object) { delete static_cast<Search *>(object); }

// Opens path with the disposition's flags. existed tells whether the file was
// there before the call; errno is set on failure.
int OpenWithDisposition(const std::string &path, int accessFlags, DWORD disposition, mode_t mode, bool &existed) {
    // Without O_NONBLOCK, opening a FIFO waits for its other end, which may
    // never come; Windows has no open that blocks on a file name.
    int base = accessFlags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    for (;;) {
        if (disposition == CREATE_NEW) {
            existed = false;
            return open(path.c_str(), base | O_CREAT | O_EXCL, mode);
        }
        int fd = open(path.c_str(), base);
        if (fd >= 0 || errno != ENOENT || disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
            existed = fd >= 0;
            return fd;
        }
        fd = open(path.c_str(), base | O_CREAT | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST) {
            existed = false;
            return fd;
        }
        // A link that leads nowhere is there, and names nothing to open: no
        // file is made behind it, where a failed run could not remove it
        // again (deleting the name deletes the link).
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) {
            existed = false;
            errno = ENOENT;
            return -1;
        }
        // Created by someone else in between: open it as existing.
    }
}

// The native path of a name both CreateFileA and FindFirstFileA accept, or
// false with the last error they give for an empty or overlong name.
bool NativeNameOf(LPCSTR lpFileName, std::string &path) {
    if (!*lpFileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (PosixNameTooLong(lpFileName)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    path = PosixNativePath(lpFileName);
    return true;
}

// The open file behind a handle that may transfer data in the given
// direction, or null with the last error set.
OpenFile *FileForTransfer(HANDLE hFile, LPOVERLAPPED lpOverlapped, bool writing) {
    auto *file = static_cast<OpenFile *>(PosixHandleGet(hFile, POSIX_HANDLE_FILE));
    if (!file)
        return nullptr;
    // A read may give its offset (for several threads reading one file
    // at once); an event to signal, or an offset to write at, is not
    // supported.
    if (lpOverlapped && (writing || lpOverlapped->hEvent != nullptr)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (!(writing ? file->canWrite : file->canRead)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return file;
}

// Reads up to cb bytes into buffer, at *pOffset when given (the file
// pointer is then left alone), else at the file pointer; *pDone is what was
// read. Only a file reads short at its end; a pipe or terminal gives what it
// has, as on Windows. 0, or the errno of a failed read.
int ReadSome(const OpenFile *file, char *buffer, DWORD cb, const off_t *pOffset, DWORD *pDone) {
    DWORD done = 0;
    while (done < cb) {
        const size_t chunk = std::min<size_t>(cb - done, 0x40000000u);
        const ssize_t n = pOffset != nullptr ? pread(file->fd, buffer + done, chunk, *pOffset + done)
                                             : read(file->fd, buffer + done, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *pDone = done;
            return errno;
        }
        if (n == 0)
            break;
        done += static_cast<DWORD>(n);
        if (!file->regular)
            break;
    }
    *pDone = done;
    return 0;
}

DWORD ReadErrorFromErrno(int error) {
    return error == EISDIR ? ERROR_INVALID_FUNCTION : PosixErrorFromErrno(error);
}

// ReadFile with an offset on a handle opened for synchronous use: the read
// starts there and returns when done, the record gets the status and the
// count, and the file pointer ends behind what was read. Reading nothing at
// or past the end is an error there, unlike a read at the file pointer.
BOOL ReadAtOffset(OpenFile *file, LPVOID lpBuffer, DWORD cbToRead, LPDWORD lpcbRead, LPOVERLAPPED lpOverlapped) {
    constexpr ULONG_PTR kStatusSuccess = 0;
    constexpr ULONG_PTR kStatusUnsuccessful = 0xC0000001u;
    constexpr ULONG_PTR kStatusEndOfFile = 0xC0000011u;
    const uint64_t offset = (static_cast<uint64_t>(lpOverlapped->OffsetHigh) << 32) | lpOverlapped->Offset;
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - cbToRead) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const off_t at = static_cast<off_t>(offset);
    DWORD done = 0;
    const int error = ReadSome(file, static_cast<char *>(lpBuffer), cbToRead, &at, &done);
    lpOverlapped->InternalHigh = done;
    if (error != 0) {
        // The record says only that it failed (no status of the system's
        // own is made up for each errno); the last error says why.
        lpOverlapped->Internal = kStatusUnsuccessful;
        SetLastError(ReadErrorFromErrno(error));
        return FALSE;
    }
    lseek(file->fd, at + done, SEEK_SET);
    if (done == 0 && cbToRead != 0) {
        lpOverlapped->Internal = kStatusEndOfFile;
        SetLastError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    lpOverlapped->Internal = kStatusSuccess;
    if (lpcbRead)
        *lpcbRead = done;
    return TRUE;
}

}  // namespace

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    (void)lpSecurityAttributes;
    (void)hTemplateFile;
    if (!lpFileName || dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path;
    if (!NativeNameOf(lpFileName, path))
        return INVALID_HANDLE_VALUE;
    if (HasInvalidNameCharacter(path)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }

    // A name ending in a separator can only be a directory's.
    if (path.size() > 1 && path.back() == '/') {
        std::string bare = path.substr(0, path.find_last_not_of('/') + 1);
        struct stat st;
        bool exists = stat(bare.c_str(), &st) == 0;
        if (!exists || !S_ISDIR(st.st_mode)) {
            bool creates = dwCreationDisposition != OPEN_EXISTING && dwCreationDisposition != TRUNCATE_EXISTING;
            SetLastError(exists || creates ? ERROR_INVALID_NAME : NotFoundCode(bare));
            return INVALID_HANDLE_VALUE;
        }
    }

    bool canRead = (dwDesiredAccess & kReadRights) != 0;
    bool canWrite = (dwDesiredAccess & kWriteRights) != 0;
    bool truncates = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING;
    int accessFlags;
    if (canWrite || truncates)
        accessFlags = canRead || !canWrite ? O_RDWR : O_WRONLY;
    else
        accessFlags = O_RDONLY;
#ifdef O_PATH
    // An open only to query needs no read permission, as on Windows.
    if (!canRead && !canWrite && dwCreationDisposition == OPEN_EXISTING)
        accessFlags = O_PATH;
#endif
    mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

    bool existed = false;
    int fd = OpenWithDisposition(path, accessFlags, dwCreationDisposition, mode, existed);
    if (fd < 0) {
        SetLastError(errno == ENXIO ? NoOtherEndCode(path) : ErrorForPath(errno, path));
        return INVALID_HANDLE_VALUE;
    }
    // Reads and writes wait as they do on Windows; only the open must not.
#ifdef O_PATH
    if (accessFlags != O_PATH)
#endif
    {
        int flags = fcntl(fd, F_GETFL);
        if (flags != -1)
            fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }

    struct stat st;
    if (fstat(fd, &st) != 0) {
        DWORD error = PosixErrorFromErrno(errno);
        close(fd);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // A directory opens only for backup semantics, as a handle to query.
    if (S_ISDIR(st.st_mode) && !(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }

    // An existing file nobody may write to is read-only for every caller,
    // root too, as the read-only attribute is on Windows.
    if (existed && S_ISREG(st.st_mode) && !(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) &&
        (canWrite || truncates)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }

    auto *file = new (std::nothrow)
        OpenFile{fd, st.st_dev, st.st_ino, canRead, canWrite, S_ISREG(st.st_mode) != 0, dwShareMode};
    if (!file) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    // The share check comes before any truncation, so a refused open leaves
    // the file as it was.
    if (!RegisterOpen(file)) {
        close(fd);
        delete file;
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    if (!LockAcrossProcesses(*file)) {
        CloseOpenFile(file);
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    // Only a file has a length to cut; a device or FIFO is opened as it is.
    if (truncates && existed && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        DWORD error = PosixErrorFromErrno(errno);
        CloseOpenFile(file);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = PosixHandleNew(POSIX_HANDLE_FILE, file, CloseOpenFile);
    if (!handle) {
        CloseOpenFile(file);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    bool reportsExisting =
        existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
    SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = 0;
    OpenFile *file = FileForTransfer(hFile, lpOverlapped, false);
    if (!file)
        return FALSE;
    if (lpOverlapped)
        return ReadAtOffset(file, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
    DWORD done = 0;
    const int error = ReadSome(file, static_cast<char *>(lpBuffer), nNumberOfBytesToRead, nullptr, &done);
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = done;
    if (error != 0) {
        SetLastError(ReadErrorFromErrno(error));
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = 0;
    OpenFile *file = FileForTransfer(hFile, lpOverlapped, true);
    if (!file)
        return FALSE;
    const char *buffer = static_cast<const char *>(lpBuffer);
    DWORD done = 0;
    while (done < nNumberOfBytesToWrite) {
        size_t chunk = std::min<size_t>(nNumberOfBytesToWrite - done, 0x40000000u);
        ssize_t n = write(file->fd, buffer + done, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (lpNumberOfBytesWritten)
                *lpNumberOfBytesWritten = done;
            SetLastError(n == 0 ? ERROR_DISK_FULL : PosixErrorFromErrno(errno));
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = done;
    return TRUE;
}

BOOL WINAPI GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
    auto *file = static_cast<OpenFile *>(PosixHandleGet(hFile, POSIX_HANDLE_FILE));
    if (!file)
        return FALSE;
    if (!lpFileInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat st;
    if (fstat(file->fd, &st) != 0) {
        SetLastError(PosixErrorFromErrno(errno));
        return FALSE;
    }
    BY_HANDLE_FILE_INFORMATION &info = *lpFileInformation;
    info.dwFileAttributes = AttributesFrom(st);
    info.ftCreationTime = CreationTimeFrom(st);
    info.ftLastAccessTime = FileTimeFrom(st.st_atim);
    info.ftLastWriteTime = FileTimeFrom(st.st_mtim);
    info.dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
    SplitSize(st, info.nFileSizeHigh, info.nFileSizeLow);
    info.nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
    uint64_t index = static_cast<uint64_t>(st.st_ino);
    info.nFileIndexHigh = static_cast<DWORD>(index >> 32);
    info.nFileIndexLow = static_cast<DWORD>(index);
    return TRUE;
}

BOOL WINAPI GetFileInformationByHandleEx(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                         LPVOID lpFileInformation, DWORD dwBufferSize) {
    auto *file = static_cast<OpenFile *>(PosixHandleGet(hFile, POSIX_HANDLE_FILE));
    if (!file)
        return FALSE;
    if (FileInformationClass != FileBasicInfo || !lpFileInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwBufferSize < sizeof(FILE_BASIC_INFO)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    struct stat st;
    if (fstat(file->fd, &st) != 0) {
        SetLastError(PosixErrorFromErrno(errno));
        return FALSE;
    }
    auto ticks = [](const FILETIME &time) {
        LARGE_INTEGER value;
        value.QuadPart =
            static_cast<LONGLONG>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
        return value;
    };
    FILE_BASIC_INFO &info = *static_cast<PFILE_BASIC_INFO>(lpFileInformation);
    info.CreationTime = ticks(CreationTimeFrom(st));
    info.LastAccessTime = ticks(FileTimeFrom(st.st_atim));
    info.LastWriteTime = ticks(FileTimeFrom(st.st_mtim));
    // The time the file's data or attributes last changed: what the inode's
    // change time records.
    info.ChangeTime = ticks(FileTimeFrom(st.st_ctim));
    info.FileAttributes = AttributesFrom(st);
    return TRUE;
}

DWORD WINAPI GetFileType(HANDLE hFile) {
    auto *file = static_cast<OpenFile *>(PosixHandleGet(hFile, POSIX_HANDLE_FILE));
    if (!file)
        return FILE_TYPE_UNKNOWN;
    struct stat st;
    if (fstat(file->fd, &st) != 0) {
        SetLastError(PosixErrorFromErrno(errno));
        return FILE_TYPE_UNKNOWN;
    }
    SetLastError(ERROR_SUCCESS);
    // A directory opened for its attributes is a file of the disk there too.
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return FILE_TYPE_DISK;
    if (S_ISCHR(st.st_mode))
        return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return FILE_TYPE_PIPE;
    return FILE_TYPE_UNKNOWN;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    auto *file = static_cast<OpenFile *>(PosixHandleGet(hFile, POSIX_HANDLE_FILE));
    if (!file)
        return INVALID_SET_FILE_POINTER;
    // Without a high part the distance is the signed 32-bit value alone.
    int64_t distance = lDistanceToMove;
    if (lpDistanceToMoveHigh)
        distance =
            static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                 static_cast<uint32_t>(lDistanceToMove));
    int whence;
    switch (dwMoveMethod) {
    case FILE_BEGIN:
        whence = SEEK_SET;
        break;
    case FILE_CURRENT:
        whence = SEEK_CUR;
        break;
    case FILE_END:
        whence = SEEK_END;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    int64_t base = 0;
    if (whence != SEEK_SET) {
        const off_t at = lseek(file->fd, 0, whence);
        if (at < 0) {
            SetLastError(PosixErrorFromErrno(errno));
            return INVALID_SET_FILE_POINTER;
        }
        base = at;
    }
    if ((distance < 0 && base + distance < 0)) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    const int64_t target = base + distance;
    // A position that needs a high part nobody is there to receive is
    // refused, and the pointer stays where it was.
    if (!lpDistanceToMoveHigh && target > 0xFFFFFFFFll) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (lseek(file->fd, static_cast<off_t>(target), SEEK_SET) < 0) {
        SetLastError(PosixErrorFromErrno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh)
        *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
    // A position whose low part looks like the failure value tells its
    // success by a last error of 0.
    if (static_cast<DWORD>(target) == INVALID_SET_FILE_POINTER)
        SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(target);
}

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
    auto *file = static_cast<OpenFile *>(PosixHandleGet(hFile, POSIX_HANDLE_FILE));
    if (!file)
        return FALSE;
    if (!file->canWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const off_t at = lseek(file->fd, 0, SEEK_CUR);
    if (at < 0 || ftruncate(file->fd, at) != 0) {
        SetLastError(PosixErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path;
    if (!NativeNameOf(lpFileName, path))
        return FALSE;
    if (HasInvalidNameCharacter(path)) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    // The entry itself: a link is deleted, not the file it names.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        SetLastError(ErrorForPath(errno, path));
        return FALSE;
    }
    if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The read-only attribute keeps a file from being deleted.
    if (S_ISREG(st.st_mode) && !(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Every open of the file must share deleting. An open of another
    // process is told by its lock (it never shares deleting across
    // processes here), which is held for the unlink so that no open of the
    // name slips in between.
    int fd = -1;
    if (S_ISREG(st.st_mode)) {
        bool heldHere = false;
        {
            auto &opens = SharedOpens();
            std::lock_guard<std::mutex> guard(opens.lock);
            for (const OpenFile *other : opens.items) {
                if (other->dev != st.st_dev || other->ino != st.st_ino)
                    continue;
                if (!(other->shareMode & FILE_SHARE_DELETE)) {
                    SetLastError(ERROR_SHARING_VIOLATION);
                    return FALSE;
                }
                heldHere = true;
            }
        }
        // An open here that shares deleting holds a lock of its own, which
        // the probe below would take for another process's.
        if (!heldHere)
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        if (fd >= 0) {
            struct stat opened;
            const bool same = fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
            int locked;
            do
                locked = flock(fd, LOCK_EX | LOCK_NB);
            while (locked != 0 && errno == EINTR);
            if (!same || (locked != 0 && errno == EWOULDBLOCK)) {
                close(fd);
                SetLastError(ERROR_SHARING_VIOLATION);
                return FALSE;
            }
        }
    }
    const int removed = unlink(path.c_str());
    const int error = errno;
    if (fd >= 0)
        close(fd);
    if (removed != 0) {
        SetLastError(ErrorForPath(error, path));
        return FALSE;
    }
    return TRUE;
}

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (!lpFileName || !lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path;
    if (!NativeNameOf(lpFileName, path))
        return INVALID_HANDLE_VALUE;
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
    // Wildcards belong in the last component only.
    if (HasInvalidNameCharacter(slash == std::string::npos ? std::string() : path.substr(0, slash)) ||
        pattern.find('|') != std::string::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    // A name ending in a separator names no entry, as if the directory part
    // were looked up as a file.
    if (pattern.empty()) {
        SetLastError(NotFoundCode(directory));
        return INVALID_HANDLE_VALUE;
    }

    struct stat st;
    if (stat(directory.c_str(), &st) != 0) {
        SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // A file where a directory should be makes the name itself wrong.
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    // An entry that holds a control character, or a pattern that asks for
    // one, has no counterpart on Windows.
    if (HasControlCharacter(pattern)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    auto *search = new (std::nothrow) Search{};
    if (!search) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    std::string first;
    if (!HasWildcard(pattern)) {
        if (!StatEntry(path, st)) {
            DWORD error = ErrorForPath(errno, path);
            delete search;
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        first = pattern;
    } else {
        DIR *dir = opendir(directory.c_str());
        if (!dir) {
            DWORD error = errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : PosixErrorFromErrno(errno);
            delete search;
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        std::vector<std::string> matches;
        try {
            // The root has no "." and ".." entries on Windows.
            bool root = directory == "/";
            while (struct dirent *entry = readdir(dir)) {
                const char *name = entry->d_name;
                if (root && (strcmp(name, ".") == 0 || strcmp(name, "..") == 0))
                    continue;
                if (HasControlCharacter(name))
                    continue;
                if (WildcardMatch(pattern, name))
                    matches.emplace_back(name);
            }
        } catch (...) {
            closedir(dir);
            delete search;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return INVALID_HANDLE_VALUE;
        }
        closedir(dir);
        // Sorted, so that the first match does not depend on the directory's
        // own order.
        std::sort(matches.begin(), matches.end());
        bool found = false;
        size_t i = 0;
        for (; i < matches.size() && !found; ++i) {
            found = StatEntry(directory + "/" + matches[i], st);
            if (found)
                first = matches[i];
        }
        if (!found) {
            delete search;
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
    }

    HANDLE handle = PosixHandleNew(POSIX_HANDLE_FIND, search, CloseSearch);
    if (!handle) {
        delete search;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    FillFindData(st, first, lpFindFileData);
    return handle;
}

BOOL WINAPI FindClose(HANDLE hFindFile) { return PosixHandleClose(hFindFile, POSIX_HANDLE_FIND); }

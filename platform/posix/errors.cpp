// The thread's last error, the errno-to-Windows mapping, and the system's
// message texts for the codes this layer reports. The texts are our own
// wording; like the system's they are one sentence ending in CR LF.

#include "kernel32.h"
#include "platform/internal/posix_layer.h"

#include <errno.h>
#include <string.h>

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

struct MessageText {
    DWORD code;
    const char *text;
};

const MessageText kMessages[] = {
    {ERROR_SUCCESS, "The operation succeeded.\r\n"},
    {ERROR_INVALID_FUNCTION, "The function is not valid for this object.\r\n"},
    {ERROR_FILE_NOT_FOUND, "No file of that name was found.\r\n"},
    {ERROR_PATH_NOT_FOUND, "A folder on the path was not found.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many files are open at once.\r\n"},
    {ERROR_ACCESS_DENIED, "Access to the file or folder was refused.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle does not name an open object.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory to complete the operation.\r\n"},
    {ERROR_OUTOFMEMORY, "The system ran out of memory for this operation.\r\n"},
    {ERROR_NO_MORE_FILES, "No further files match the name.\r\n"},
    {ERROR_WRITE_PROTECT, "The medium is read-only and cannot be written to.\r\n"},
    {ERROR_NOT_SAME_DEVICE, "The file cannot be moved to another disk drive.\r\n"},
    {ERROR_BAD_LENGTH, "The length given to the call is wrong for what it asks.\r\n"},
    {ERROR_SEEK, "The position in the file could not be set.\r\n"},
    {ERROR_GEN_FAILURE, "A device attached to the system failed.\r\n"},
    {ERROR_SHARING_VIOLATION, "The file is in use by another open of it, in this or another process.\r\n"},
    {ERROR_LOCK_VIOLATION, "Part of the file is locked by another open of it.\r\n"},
    {ERROR_HANDLE_EOF, "The end of the file was reached.\r\n"},
    {ERROR_NOT_SUPPORTED, "This request is not supported.\r\n"},
    {ERROR_FILE_EXISTS, "A file of that name already exists.\r\n"},
    {ERROR_INVALID_PARAMETER, "A parameter of the call is not valid.\r\n"},
    {ERROR_BROKEN_PIPE, "The other end of the pipe was closed.\r\n"},
    {ERROR_BUFFER_OVERFLOW, "The file name is longer than the buffer for it.\r\n"},
    {ERROR_DISK_FULL, "The disk has no space left.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer given to the call is too small.\r\n"},
    {ERROR_INVALID_NAME, "The file name, folder name or volume label is not valid.\r\n"},
    {ERROR_NEGATIVE_SEEK, "The file pointer cannot be moved before the start of the file.\r\n"},
    {ERROR_DIR_NOT_EMPTY, "The folder is not empty.\r\n"},
    {ERROR_DISCARDED, "The memory block has been discarded.\r\n"},
    {ERROR_NOT_LOCKED, "The memory block or file region was not locked.\r\n"},
    {ERROR_BUSY, "The resource is in use.\r\n"},
    {ERROR_ALREADY_EXISTS, "The file already exists, so it cannot be created.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The file name or extension is too long.\r\n"},
    {ERROR_FILE_TOO_LARGE, "The file is too large for this operation.\r\n"},
    {ERROR_PIPE_NOT_CONNECTED, "No process is on the other end of the pipe.\r\n"},
    {ERROR_DIRECTORY, "The name is not that of a folder.\r\n"},
    {ERROR_MR_MID_NOT_FOUND, "No message text exists for this message number.\r\n"},
    {ERROR_NOACCESS, "The memory location given to the call cannot be accessed.\r\n"},
    {ERROR_FILE_INVALID, "The file was altered from outside, so the open of it is no longer valid.\r\n"},
    {ERROR_IO_DEVICE, "A device failed to carry out the input or output request.\r\n"},
    {ERROR_CANT_RESOLVE_FILENAME, "The name could not be resolved: too many symbolic links.\r\n"},
    {ERROR_RESOURCE_LANG_NOT_FOUND, "No message text exists in the language asked for.\r\n"},
};

const char *MessageFor(DWORD code) {
    for (const MessageText &m : kMessages)
        if (m.code == code)
            return m.text;
    return nullptr;
}

// Neutral, user default, system default, or any English: our texts are English.
bool LanguageAccepted(DWORD languageId) {
    if (languageId == 0 || languageId == 0x0400 || languageId == 0x0800)
        return true;
    return (languageId & 0x3ff) == 0x09;
}

}  // namespace

DWORD WINAPI GetLastError(void) { return lastError; }

void WINAPI SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }

DWORD PosixErrorFromErrno(int errnoValue) {
    switch (errnoValue) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return ERROR_DISK_FULL;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
        return ERROR_BUSY;
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case EFBIG:
        return ERROR_FILE_TOO_LARGE;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    case EFAULT:
        return ERROR_NOACCESS;
    case ESPIPE:
        return ERROR_SEEK;
    case EIO:
        return ERROR_IO_DEVICE;
    case ENOSYS:
    case ENOTSUP:
#if defined(EOPNOTSUPP) && EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
        return ERROR_NOT_SUPPORTED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                            DWORD nSize, va_list *Arguments) {
    (void)lpSource;
    (void)Arguments;
    // Our texts have no inserts, so the insert flags change nothing; only the
    // system's own table is there to draw from.
    if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || (dwFlags & FORMAT_MESSAGE_FROM_STRING) || !lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!LanguageAccepted(dwLanguageId)) {
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return 0;
    }
    const char *text = MessageFor(dwMessageId);
    if (!text) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    size_t length = strlen(text);

    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // lpBuffer really is where the address of the new buffer goes, and
        // nSize the least number of bytes to give it.
        size_t size = length + 1 > nSize ? length + 1 : nSize;
        char *buffer = static_cast<char *>(PosixLocalAllocate(size));
        if (!buffer) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        memcpy(buffer, text, length + 1);
        *reinterpret_cast<LPSTR *>(lpBuffer) = buffer;
        return static_cast<DWORD>(length);
    }

    if (length + 1 > nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(lpBuffer, text, length + 1);
    return static_cast<DWORD>(length);
}

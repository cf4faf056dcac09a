// Path names: separators, the current directory and full path names.
// GetFullPathNameA works on the text alone, as on Windows: it neither looks at
// the file system nor resolves links.

#include "kernel32.h"
#include "platform/internal/posix_layer.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The current directory, or false with the last error set.
bool CurrentDirectory(std::string &out) {
    std::vector<char> buffer(256);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size())) {
            out.assign(buffer.data());
            return true;
        }
        if (errno != ERANGE) {
            SetLastError(PosixErrorFromErrno(errno));
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Windows convention for a text returned in a caller's buffer: its length when
// it fits with the terminator, otherwise the size it needs, terminator
// included, and nothing written.
DWORD CopyOut(const std::string &text, DWORD nBufferLength, LPSTR lpBuffer) {
    if (lpBuffer && nBufferLength > text.size()) {
        memcpy(lpBuffer, text.c_str(), text.size() + 1);
        return static_cast<DWORD>(text.size());
    }
    return static_cast<DWORD>(text.size() + 1);
}

}  // namespace

std::string PosixNativePath(const char *name) {
    const char *p = name ? name : "";
    const size_t cch = strlen(p);
    const bool absolute = cch > 0 && (p[0] == '\\' || p[0] == '/');
    const bool endsInSeparator = cch > 0 && (p[cch - 1] == '\\' || p[cch - 1] == '/');

    // Windows settles "." and ".." on the text before any file system sees
    // the name, so "missing\..\a.txt" is a.txt even though "missing" is not
    // there, and "file.txt\..\a.txt" is a.txt too.
    std::vector<std::string> parts;
    while (*p) {
        size_t length = strcspn(p, "\\/");
        // Inside the path only dots go, at its end spaces too.
        bool last = p[length] == '\0';
        size_t kept = length;
        while (kept > 0 && (p[kept - 1] == '.' || (last && p[kept - 1] == ' ')))
            --kept;
        // "." and "..", and names of nothing but dots and spaces, stay whole.
        if (kept == 0)
            kept = length;
        std::string part(p, kept);
        if (part == "..") {
            // Above the root there is only the root; a relative name may
            // climb above its starting point.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        p += length;
        if (*p)
            ++p;
    }

    std::string path = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            path += '/';
        path += parts[i];
    }
    if (path.empty())
        path = ".";
    if (endsInSeparator && path.back() != '/')
        path += '/';
    return path;
}

bool PosixNameTooLong(const char *name) { return strlen(name) > MAX_PATH; }

DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    std::string cwd;
    if (!CurrentDirectory(cwd))
        return 0;
    return CopyOut(cwd, nBufferLength, lpBuffer);
}

DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR *lpFilePart) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!*lpFileName) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    if (PosixNameTooLong(lpFileName)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    std::string path = PosixNativePath(lpFileName);
    if (path[0] != '/') {
        std::string cwd;
        if (!CurrentDirectory(cwd))
            return 0;
        path = cwd + "/" + path;
    }

    // "." and empty parts vanish, ".." takes back one part but never leaves
    // the root.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }

    std::string full;
    for (const std::string &part : parts)
        full += "/" + part;
    // A name ending in a separator keeps it and has no file part; one ending
    // in "." or ".." names the directory itself.
    bool endsInSeparator = path.back() == '/';
    if (full.empty() || endsInSeparator)
        full += "/";

    // The A call hands back no full name that does not fit in MAX_PATH.
    if (full.size() >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    DWORD result = CopyOut(full, nBufferLength, lpBuffer);
    if (result == full.size() && lpFilePart) {
        size_t slash = full.rfind('/');
        *lpFilePart = slash + 1 < full.size() ? lpBuffer + slash + 1 : nullptr;
    }
    return result;
}

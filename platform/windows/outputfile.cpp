#include "platform/outputfile.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <csignal>
#include <exception>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "errno_of.h"

bool MayCreateFileIn(const char *directory, int *pErrno) {
    // Every directory may be written here as far as its attributes tell (a
    // read-only one is only marked so for the shell): its existence is all
    // that can be asked without making a file.
    const DWORD attributes = GetFileAttributesA(directory[0] != '\0' ? directory : ".");
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *pErrno = ErrnoOfWindowsError(GetLastError());
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *pErrno = ENOTDIR;
        return false;
    }
    return true;
}

std::FILE *CreateNewFile(const char *path, int *pErrno) {
    // Shared for deleting, so that the handlers can remove it while it is
    // still open; the runtime's fopen has no exclusive create here.
    const HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *pErrno = ErrnoOfWindowsError(GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd == -1) {
        *pErrno = errno;
        CloseHandle(h);
        DeleteFileA(path);
        return nullptr;
    }
    std::FILE *f = _fdopen(fd, "wb");
    if (f == nullptr) {
        *pErrno = errno;
        _close(fd);
        DeleteFileA(path);
        return nullptr;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

bool MarkWrittenNow(const char *path, int *pErrno) {
    // The runtime's utime sets whole seconds only.
    const HANDLE h =
        CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *pErrno = ErrnoOfWindowsError(GetLastError());
        return false;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const BOOL set = SetFileTime(h, nullptr, &now, &now);
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (!set) {
        *pErrno = ErrnoOfWindowsError(error);
        return false;
    }
    return true;
}

// Files have no owner and group to keep here.
FileOwner OwnerOf(const char *) { return FileOwner(); }

bool GiveOwner(std::FILE *, const FileOwner &, int *) { return true; }

namespace {

char g_path[MAX_PATH * 4];
volatile sig_atomic_t g_live = 0;

// What the runtime raises: Ctrl+C, Ctrl+Break and a termination request.
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGBREAK};
constexpr size_t kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
using SignalHandler = void (*)(int);
SignalHandler g_previous[kSignalCount];
bool g_caught[kSignalCount];
std::terminate_handler g_previousTerminate = nullptr;
bool g_guarded = false;

extern "C" void RemoveTemporaryAndEnd(int signal) {
    if (g_live)
        DeleteFileA(g_path);
    g_live = 0;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

[[noreturn]] void RemoveTemporaryAndTerminate() {
    if (g_live)
        DeleteFileA(g_path);
    g_live = 0;
    if (g_previousTerminate != nullptr)
        g_previousTerminate();
    std::abort();
}

}  // namespace

bool GuardTemporaryFile(const char *path) {
    const size_t cb = strlen(path);
    if (cb >= sizeof g_path)
        return false;
    if (!g_guarded)
        g_previousTerminate = std::set_terminate(RemoveTemporaryAndTerminate);
    g_guarded = true;
    for (size_t i = 0; i < kSignalCount; ++i) {
        if (g_caught[i])
            continue;
        const SignalHandler previous = std::signal(kEndingSignals[i], RemoveTemporaryAndEnd);
        if (previous == SIG_ERR)
            continue;
        // Only a signal left to its default would end the process with the
        // temporary behind: one the caller ignores stays ignored, and one it
        // handles stays its own, as on POSIX.
        if (previous != SIG_DFL) {
            std::signal(kEndingSignals[i], previous);
            continue;
        }
        g_previous[i] = previous;
        g_caught[i] = true;
    }
    memcpy(g_path, path, cb + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_live = 1;
    return true;
}

void ReleaseTemporaryFile() {
    g_live = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    for (size_t i = 0; i < kSignalCount; ++i) {
        if (g_caught[i]) {
            std::signal(kEndingSignals[i], g_previous[i]);
            g_caught[i] = false;
        }
    }
    if (g_guarded) {
        std::set_terminate(g_previousTerminate);
        g_guarded = false;
    }
}

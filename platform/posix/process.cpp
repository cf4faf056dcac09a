// Processes in the POSIX layer: the module handle, the startup record, the
// end of the process, and starting programs. The system's text viewer,
// Notepad on Windows, is the user's own viewer here: VISUAL, else EDITOR,
// else xdg-open, else the file's name printed for the user to open.
//
// An editor named by VISUAL or EDITOR is very often a terminal program (vi,
// nano): it runs in the foreground, sharing the terminal with this process,
// and is waited for, as every program that starts "the editor" does. Were it
// left running behind a process that ends, the shell would take the terminal
// back and the two would garble each other's screen. xdg-open hands the file
// to a desktop program and is left to run on its own, in a session of its
// own so that the terminal's signals do not reach it.
#include "platform/internal/posix_handles.h"
#include "platform/posix/kernel32.h"
#include "platform/ascii.h"

#include <sched.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr DWORD kErrorModNotFound = 126;

// Stands for the program's own module; only its address is ever used.
char ModuleAnchor;

// Where this layer keeps the system's own programs.
constexpr char kSystemDirectory[] = "/usr/bin";

struct ProcessObject {
    pid_t pid;
    bool reaped;  // waited for already, or never a process of its own
};

// Closing the handle does not wait for the program; one that has already
// ended is reaped so that it does not linger.
void CloseProcess(void *object) {
    auto *process = static_cast<ProcessObject *>(object);
    int status = 0;
    if (!process->reaped) {
        waitpid(process->pid, &status, WNOHANG);
    }
    delete process;
}
void CloseThread(void *) {}

bool SameIgnoringCase(const std::string &a, const char *b) {
    size_t n = std::strlen(b);
    if (a.size() != n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// The last component of a Windows or POSIX path.
std::string BaseName(const std::string &path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The command line's first word, by the rules programs use to find their own
// name: up to the first blank, or inside the quotes it starts with. rest is set
// to what follows it and the one blank that separates them.
std::string FirstWord(const char *commandLine, const char **rest) {
    const char *p = commandLine;
    std::string word;
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') {
            word += *p++;
        }
        if (*p == '"') {
            ++p;
        }
    } else {
        while (*p && !IsBlank(*p)) {
            word += *p++;
        }
    }
    if (IsBlank(*p)) {
        ++p;
    }
    *rest = p;
    return word;
}

// The remaining arguments, split at blanks with double quotes grouping, as
// the C runtime of a Windows program would split them.
std::vector<std::string> SplitArguments(const char *p) {
    std::vector<std::string> args;
    for (;;) {
        while (IsBlank(*p)) {
            ++p;
        }
        if (!*p) {
            return args;
        }
        std::string arg;
        bool quoted = false;
        while (*p && (quoted || !IsBlank(*p))) {
            if (*p == '\\') {
                size_t slashes = 0;
                while (*p == '\\') {
                    ++slashes;
                    ++p;
                }
                if (*p == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++p;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (*p == '"') {
                quoted = !quoted;
                ++p;
                continue;
            }
            arg += *p++;
        }
        args.push_back(arg);
    }
}

// The viewer and its own arguments, split at blanks (no shell is involved);
// *pEditor tells whether the user named it (VISUAL or EDITOR).
std::vector<std::string> ViewerCommand(bool *pEditor) {
    const char *viewer = std::getenv("VISUAL");
    if (viewer == nullptr || *viewer == '\0') {
        viewer = std::getenv("EDITOR");
    }
    *pEditor = viewer != nullptr && *viewer != '\0';
    if (!*pEditor) {
        viewer = "xdg-open";
    }
    std::vector<std::string> words;
    std::string word;
    for (const char *p = viewer;; ++p) {
        if (*p == '\0' || IsBlank(*p)) {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
            if (*p == '\0') {
                break;
            }
        } else {
            word += *p;
        }
    }
    return words;
}

enum class SpawnMode { Plain, Detached, Foreground };

bool Spawn(const std::vector<std::string> &argv, const char *directory, pid_t *pid,
           SpawnMode mode = SpawnMode::Plain) {
    if (argv.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::vector<char *> args;
    for (const std::string &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (directory != nullptr) {
        posix_spawn_file_actions_addchdir_np(&actions, directory);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (mode == SpawnMode::Detached) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    } else if (mode == SpawnMode::Foreground) {
        // The waiting process ignores the terminal's interrupt and quit keys;
        // the editor gets them as usual.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGQUIT);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    }
    int rc = posix_spawnp(pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        SetLastError(rc == ENOENT ? ERROR_FILE_NOT_FOUND : PosixErrorFromErrno(rc));
        return false;
    }
    return true;
}

// Runs the editor in this process's process group, which holds the
// terminal when the program was started from a shell, and returns once it
// has ended. Keys that interrupt it must not end the waiting program first.
bool RunEditorInForeground(const std::vector<std::string> &argv, const char *directory, pid_t *pid) {
    struct sigaction ignore = {}, oldInt = {}, oldQuit = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    bool started = Spawn(argv, directory, pid, SpawnMode::Foreground);
    if (started) {
        int status = 0;
        while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    return started;
}

}  // namespace

extern "C" {

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    // The program is its only module.
    if (lpModuleName != nullptr) {
        SetLastError(kErrorModNotFound);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(&ModuleAnchor);
}

void WINAPI GetStartupInfoA(LPSTARTUPINFOA lpStartupInfo) {
    // Nothing was asked of this process's window or console at its start.
    std::memset(lpStartupInfo, 0, sizeof *lpStartupInfo);
    lpStartupInfo->cb = sizeof *lpStartupInfo;
}

void WINAPI ExitProcess(UINT uExitCode) {
    std::fflush(nullptr);
    std::exit(static_cast<int>(uExitCode));
}

HANDLE WINAPI GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

BOOL WINAPI GetProcessAffinityMask(HANDLE hProcess, PDWORD_PTR lpProcessAffinityMask,
                                   PDWORD_PTR lpSystemAffinityMask) {
    pid_t pid = 0;  // sched_getaffinity's own process
    if (hProcess != GetCurrentProcess()) {
        auto *process = static_cast<ProcessObject *>(PosixHandleGet(hProcess, POSIX_HANDLE_PROCESS));
        if (process == nullptr)
            return FALSE;  // ERROR_INVALID_HANDLE
        if (process->reaped || process->pid <= 0) {
            SetLastError(ERROR_INVALID_HANDLE);  // a process no longer there
            return FALSE;
        }
        pid = process->pid;
    }
    if (lpProcessAffinityMask == nullptr || lpSystemAffinityMask == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(pid, sizeof set, &set) != 0) {
        const int rc = errno;
        SetLastError(rc == ESRCH ? ERROR_INVALID_HANDLE : PosixErrorFromErrno(rc));
        return FALSE;
    }
    constexpr int kBits = static_cast<int>(sizeof(DWORD_PTR) * 8);
    DWORD_PTR mask = 0;
    for (int cpu = 0; cpu < kBits && cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            mask |= DWORD_PTR{1} << cpu;
    // The system's processors: those online, and at least every one the
    // process may use, so that the process's mask is always a part of it.
    DWORD_PTR system = mask;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    for (long cpu = 0; cpu < online && cpu < kBits; ++cpu)
        system |= DWORD_PTR{1} << cpu;
    *lpProcessAffinityMask = mask;
    *lpSystemAffinityMask = system;
    return TRUE;
}

UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
    const UINT cch = sizeof kSystemDirectory - 1;
    if (lpBuffer == nullptr || uSize <= cch) {
        return cch + 1;
    }
    std::memcpy(lpBuffer, kSystemDirectory, cch + 1);
    return cch;
}

// One user, so the shared directory and the user's are the same here.
UINT WINAPI GetSystemWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
    return GetWindowsDirectoryA(lpBuffer, uSize);
}

BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA,
                           LPPROCESS_INFORMATION lpProcessInformation) {
    if (lpProcessInformation == nullptr || (lpApplicationName == nullptr && lpCommandLine == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const char *commandLine = lpCommandLine ? lpCommandLine : "";
    const char *rest = commandLine;
    std::string program = FirstWord(commandLine, &rest);
    if (lpApplicationName != nullptr) {
        program = lpApplicationName;
    }

    std::vector<std::string> argv;
    bool viewer = SameIgnoringCase(BaseName(program), "notepad.exe");
    bool editor = false;
    if (viewer) {
        // Notepad takes the rest of its command line as one file name,
        // blanks included; so does the viewer, as a single argument.
        argv = ViewerCommand(&editor);
        if (*rest != '\0') {
            argv.push_back(rest);
        }
    } else {
        argv.push_back(program);
        for (std::string &arg : SplitArguments(rest)) {
            argv.push_back(arg);
        }
    }

    pid_t pid = 0;
    bool reaped = false;
    if (editor) {
        if (!RunEditorInForeground(argv, lpCurrentDirectory, &pid)) {
            return FALSE;
        }
        reaped = true;
    } else if (viewer) {
        if (!Spawn(argv, lpCurrentDirectory, &pid, SpawnMode::Detached)) {
            if (GetLastError() != ERROR_FILE_NOT_FOUND) {
                return FALSE;
            }
            // No viewer on this machine at all: the user is told which file
            // to open, which is all a viewer would have been asked to do.
            std::printf("Output file: %s\n", rest);
            std::fflush(stdout);
            pid = 0;
            reaped = true;
        }
    } else if (!Spawn(argv, lpCurrentDirectory, &pid)) {
        return FALSE;
    }
    auto *process = new ProcessObject{pid, reaped};
    HANDLE hProcess = PosixHandleNew(POSIX_HANDLE_PROCESS, process, CloseProcess);
    if (hProcess == nullptr) {
        delete process;
        return FALSE;
    }
    HANDLE hThread = PosixHandleNew(POSIX_HANDLE_THREAD, nullptr, CloseThread);
    if (hThread == nullptr) {
        PosixHandleClose(hProcess, POSIX_HANDLE_PROCESS);
        return FALSE;
    }
    lpProcessInformation->hProcess = hProcess;
    lpProcessInformation->hThread = hThread;
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

}  // extern "C"

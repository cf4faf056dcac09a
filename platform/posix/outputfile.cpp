#include "platform/outputfile.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>

bool MayCreateFileIn(const char *directory, int *pErrno) {
    const char *dir = directory[0] != '\0' ? directory : ".";
    struct stat st;
    if (stat(dir, &st) != 0) {
        *pErrno = errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *pErrno = ENOTDIR;
        return false;
    }
    // With the effective user, as the create would be: a program run
    // set-user-ID may write where its caller may not, and the other way round.
    if (faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) != 0) {
        *pErrno = errno;
        return false;
    }
    return true;
}

std::FILE *CreateNewFile(const char *path, int *pErrno) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *pErrno = errno;
        return nullptr;
    }
    std::FILE *f = fdopen(fd, "wb");
    if (f == nullptr) {
        *pErrno = errno;
        close(fd);
        unlink(path);
        return nullptr;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

bool MarkWrittenNow(const char *path, int *pErrno) {
    // No times given: both are the system's now, and write access suffices
    // (any time given, even the current one, asks for the file's owner).
    if (utimensat(AT_FDCWD, path, nullptr, 0) == 0)
        return true;
    *pErrno = errno;
    return false;
}

FileOwner OwnerOf(const char *path) {
    FileOwner owner;
    struct stat st;
    if (stat(path, &st) == 0) {
        owner.known = true;
        owner.user = st.st_uid;
        owner.group = st.st_gid;
    }
    return owner;
}

namespace {

// What a process may not give: someone else's user or a group it is not in
// (EPERM), or an id its user namespace does not map (EINVAL).
bool NotAllowed(int error) { return error == EPERM || error == EINVAL; }

}  // namespace

bool GiveOwner(std::FILE *f, const FileOwner &owner, int *pErrno) {
    if (!owner.known)
        return true;
    const int fd = fileno(f);
    const uid_t user = static_cast<uid_t>(owner.user);
    const gid_t group = static_cast<gid_t>(owner.group);
    if (fchown(fd, user, group) == 0)
        return true;
    if (!NotAllowed(errno)) {
        *pErrno = errno;
        return false;
    }
    // The group alone, as `sed -i` keeps it for a user in that group.
    if (fchown(fd, static_cast<uid_t>(-1), group) == 0 || NotAllowed(errno))
        return true;
    *pErrno = errno;
    return false;
}

// The guard ----------------------------------------------------------------

namespace {

// Read by the handlers at any moment, on any thread: plain bytes, and a flag
// set only once they are complete.
char g_path[4096];
volatile sig_atomic_t g_live = 0;

struct sigaction g_previous[NSIG];
bool g_caught[NSIG];
std::terminate_handler g_previousTerminate = nullptr;
bool g_guarded = false;

// The signals whose default action ends the process and that a handler may
// catch (SIGKILL and SIGSTOP cannot be; SIGCHLD, SIGCONT, SIGURG, SIGWINCH
// and the stop signals end nothing).
const int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#elif defined(SIGPOLL)
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// Only async-signal-safe calls: the signal may have cut into anything, even
// an allocation.
extern "C" void RemoveTemporaryAndEnd(int signal) {
    if (g_live)
        unlink(g_path);
    g_live = 0;
    // Ended by the signal itself, with the status (and core) a caller
    // expects of it: delivered as soon as this handler returns.
    struct sigaction fallback;
    memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

[[noreturn]] void RemoveTemporaryAndTerminate() {
    if (g_live)
        unlink(g_path);
    g_live = 0;
    if (g_previousTerminate != nullptr)
        g_previousTerminate();
    std::abort();
}

void Catch(int signal) {
    if (signal <= 0 || signal >= NSIG || g_caught[signal])
        return;
    struct sigaction previous;
    if (sigaction(signal, nullptr, &previous) != 0)
        return;
    // Only a signal left to its default action would end the process with
    // the temporary behind. One the caller chose to ignore (nohup, SIGPIPE
    // in a pipeline that wants EPIPE) stays ignored, and one it handles
    // stays its own: a program that runs the conversion inside itself (a
    // fuzzer's timer on SIGALRM, a sanitizer's crash report on SIGSEGV)
    // would otherwise be ended by a signal it expects to survive.
    if ((previous.sa_flags & SA_SIGINFO) || previous.sa_handler != SIG_DFL)
        return;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = RemoveTemporaryAndEnd;
    // Nothing else cuts into the removal; SA_ONSTACK so that a stack
    // overflow can still remove it where an alternate stack is set up.
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    if (sigaction(signal, &action, nullptr) != 0)
        return;
    g_previous[signal] = previous;
    g_caught[signal] = true;
}

}  // namespace

bool GuardTemporaryFile(const char *path) {
    const size_t cb = strlen(path);
    if (cb >= sizeof g_path)
        return false;
    if (!g_guarded)
        g_previousTerminate = std::set_terminate(RemoveTemporaryAndTerminate);
    g_guarded = true;
    for (const int signal : kEndingSignals)
        Catch(signal);
    // The real-time signals end the process too, by default.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        Catch(signal);
    memcpy(g_path, path, cb + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_live = 1;
    return true;
}

void ReleaseTemporaryFile() {
    g_live = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (g_caught[signal]) {
            sigaction(signal, &g_previous[signal], nullptr);
            g_caught[signal] = false;
        }
    }
    if (g_guarded) {
        std::set_terminate(g_previousTerminate);
        g_guarded = false;
    }
}

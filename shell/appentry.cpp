// Process entry: the dialog, then the viewer on the output file, then exit.
#include "shell/shell.h"

#include "protoconv/protoconv.h"
#include "protoconv/workarea.h"
#include "shell/resource.h"

namespace {

HINSTANCE ModuleHandle;
STARTUPINFOA StartupInfo;
PROCESS_INFORMATION ProcessInfo;

// The 32-bit program hands the system a record of exactly this size.
static_assert(sizeof(void *) != 4 || sizeof(STARTUPINFOA) == 68, "STARTUPINFOA is 68 bytes on Win32");

constexpr char kNotepadFile[] = "\\notepad.exe";

// The system's own Notepad, by full path: found through the search rules, a
// notepad.exe beside the user's files would be run instead. The shared
// Windows directory, since on a Remote Desktop host GetWindowsDirectoryA gives
// a program not marked as aware of it a private per-user directory, which
// holds no notepad.exe.
bool SystemNotepadPath(char *pszPath, UINT cchPath) {
    UINT cchDir = GetSystemWindowsDirectoryA(pszPath, cchPath);
    if (cchDir == 0 || cchDir + sizeof kNotepadFile > cchPath) {
        return false;
    }
    lstrcatA(pszPath, kNotepadFile);
    return true;
}

}  // namespace

DWORD LaunchCommandLine(char *pszCommandLine) {
    StartupInfo.cb = sizeof StartupInfo;
    GetStartupInfoA(&StartupInfo);

    char szApplication[MAX_PATH];
    if (!SystemNotepadPath(szApplication, sizeof szApplication)) {
        return 0;
    }
    if (!CreateProcessA(szApplication, pszCommandLine, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                        nullptr, &StartupInfo, &ProcessInfo)) {
        return 0;
    }
    CloseHandle(ProcessInfo.hProcess);
    BOOL closedThread = CloseHandle(ProcessInfo.hThread);
    ProcessInfo.hProcess = nullptr;
    ProcessInfo.hThread = nullptr;
    return static_cast<DWORD>(closedThread);
}

namespace {

// The dialog, then the viewer on the output once a conversion started.
// Returns whether one started; *pExitCode is the Windows program's code.
bool RunDialogAndViewer(UINT *pExitCode) {
    // One conversion, then the process ends, as in the command line.
    PrepareProcessForOneConversion();
    DialogLeavesListing = true;
    ModuleHandle = GetModuleHandleA(nullptr);
    INT_PTR dialogResult = DialogBoxParamA(ModuleHandle, IDD_PATHDIALOG1, nullptr, MainDialogProc, 0);
    *pExitCode = static_cast<UINT>(dialogResult);
    // OutputName is set only once both names were accepted, and stays set
    // when the conversion itself failed: the viewer then shows what exists,
    // the earlier output kept as it was. A failed run that had no earlier
    // output leaves none, and the viewer is not asked to open nothing.
    if (OutputName[0] == '\0')
        return false;
    if (NameExists(OutputName))
        *pExitCode = LaunchCommandLine(ViewerCommand);
    return true;
}

}  // namespace

void AppEntry() {
    UINT exitCode = 0;
    RunDialogAndViewer(&exitCode);
    ExitProcess(exitCode);
}

void TerminalAppEntry() {
    UINT viewerResult = 0;
    const bool started = RunDialogAndViewer(&viewerResult);
    // Whether a viewer could show the result says nothing about the
    // conversion, which is what a script asks.
    ExitProcess(started && !LastConversionSucceeded() ? 1 : 0);
}

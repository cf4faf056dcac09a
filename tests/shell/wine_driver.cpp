// Drives the real Symbridge.exe the way a user would, from another process:
// finds its dialog by caption, types both names with WM_SETTEXT, clicks with
// BM_CLICK, reads the refusal box, and checks the output file, the Notepad
// window and the exit code. Every wait is bounded; any failure ends the run
// with a message and a nonzero exit code.
//
//   wine_driver.exe <path of Symbridge.exe> <scenario>
//   scenarios: convert, quit, closebox, faults, warnings;
//   show|showrefusal|showwarnings <signal file> (for screenshots)
//
// Started under the name notepad.exe it plays a planted impostor instead: it
// leaves a marker file and ends, so that a run can show it was not started.
#include <windows.h>

#include "support/printable.h"
#include "support/system_text.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The two spaces before "proto" belong to the caption. OpenDialog compares the whole title, so the
// spelling must match to the character.
const char kCaption[] = "Symbridge,Replace  proto C by undecorate SYSCALL";
const char kRefusalCaption[] = "Nom de Fichier Incorrecte";
const char kImpostorMarker[] = "impostor-notepad-ran.txt";
// Control ids are written out here and not taken from shell/resource.h, so a change there must be
// repeated here.
const int kHeaderFile = 4001;
const int kDumpbinFile = 4002;
const int kCreate = 4004;
const int kQuit = 4005;
// Limit of a single wait, not of the whole run. The polling loops add up kPollMs per round, which
// makes up to 300 rounds; time spent inside the calls is not counted.
const DWORD kWaitMs = 30000;
const DWORD kPollMs = 100;

// One prototype that the listing knows and one that it does not. In the expected output foo's line
// takes the decorated name and SysCall and gains a TEXTEQU line that maps the plain name to it,
// while the comment and bar pass through unchanged.
const char kHeaderText[] =
    "; tiny include\r\n"
    "\t\tfoo PROTO :DWORD,:DWORD\r\n"
    "bar PROTO C :DWORD\r\n";
const char kListingText[] =
    "SECTION HEADER #3\r\n"
    "60501020 flags\r\n"
    "         COMDAT; sym= \"void __cdecl foo(int,int)\" (?foo@@YAXHH@Z)\r\n";
const char kExpectedOutput[] =
    "; tiny include\r\n"
    "\t\t?foo@@YAXHH@Z PROTO SysCall :DWORD,:DWORD\r\n"
    "\t\tfoo TEXTEQU <?foo@@YAXHH@Z>\r\n"
    "bar PROTO C :DWORD\r\n";

// Returns 1 instead of exiting, so that "return Fail(...)" unwinds normally: Program's destructor
// ends the child, and main still removes the work directory.
int Fail(const std::string &what) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    std::fflush(stderr);
    return 1;
}

void Step(const std::string &what) {
    std::printf("-- %s\n", what.c_str());
    // Flushed so that the step shows before a long wait, even when the output goes to a pipe or a
    // file.
    std::fflush(stdout);
}

// A path given the POSIX way (by CMake on the build machine) names the same
// file through Wine's drive Z:, which maps the root.
std::string WindowsPath(const char *path) {
    std::string result = path;
    // For example, /tmp/a/x.exe becomes Z:\tmp\a\x.exe. A path that does not begin with a slash is
    // returned as it came.
    if (!result.empty() && result[0] == '/') {
        result = "Z:" + result;
        for (char &c : result) {
            if (c == '/')
                c = '\\';
        }
    }
    return result;
}

// Writes up to the terminating zero and replaces an existing file. A short write counts as
// failure.
bool WriteBytes(const std::string &path, const char *bytes) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(h, bytes, static_cast<DWORD>(std::strlen(bytes)), &written, nullptr);
    CloseHandle(h);
    return ok && written == std::strlen(bytes);
}

bool ReadBytes(const std::string &path, std::string &bytes) {
    // Sharing both reading and writing lets this open succeed while another process still has the
    // file open for writing, as long as that process shares it too.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bytes.clear();
    char buffer[4096];
    DWORD got = 0;
    // A successful read of zero bytes marks the end of the file.
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(h);
    return true;
}

bool Exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string TextOf(HWND hWnd) {
    // Large enough for a box of twenty warnings.
    std::string buffer(16384, '\0');
    DWORD_PTR copied = 0;
    // WM_GETTEXT is marshalled between processes; GetWindowText would not ask.
    if (!SendMessageTimeoutA(hWnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(&buffer[0]),
                             SMTO_ABORTIFHUNG, 5000, &copied)) {
        return std::string();
    }
    return buffer.c_str();
}

std::string ClassOf(HWND hWnd) {
    char buffer[256] = {};
    GetClassNameA(hWnd, buffer, sizeof buffer);
    return buffer;
}

DWORD ProcessOf(HWND hWnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hWnd, &pid);
    return pid;
}

// Carries the filter into the EnumWindows callback and the first match back out. A window must
// pass each condition that is set.
struct WindowQuery {
    DWORD pid;              // 0: any process
    DWORD notPid;           // 0: no exclusion
    std::string className;  // empty: any class
    std::string titlePart;  // the title must contain it
    HWND found;
};

BOOL CALLBACK MatchTopLevel(HWND hWnd, LPARAM lParam) {
    auto *q = reinterpret_cast<WindowQuery *>(lParam);
    // TRUE means "not this one, go on"; FALSE at the end stops the enumeration at the first match,
    // so found is not overwritten by a later window.
    if (!IsWindowVisible(hWnd))
        return TRUE;
    DWORD pid = ProcessOf(hWnd);
    if (q->pid && pid != q->pid)
        return TRUE;
    if (q->notPid && pid == q->notPid)
        return TRUE;
    if (!q->className.empty() && ClassOf(hWnd) != q->className)
        return TRUE;
    char title[512] = {};
    // For a window of another process this reads the title the system keeps and sends no message,
    // so a busy window does not hold up the search.
    GetWindowTextA(hWnd, title, sizeof title);
    if (std::strstr(title, q->titlePart.c_str()) == nullptr)
        return TRUE;
    q->found = hWnd;
    return FALSE;
}

// Takes the query by value, so the caller's found field stays as it was and the result is the
// return value alone. A null process handle means that no process's end cuts the wait short.
HWND WaitForWindow(WindowQuery q, HANDLE hProcessAlive) {
    for (DWORD waited = 0; waited < kWaitMs; waited += kPollMs) {
        q.found = nullptr;
        EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&q));
        if (q.found)
            return q.found;
        // Once the watched process has ended, its window can no longer appear, so the wait stops
        // early instead of running to the limit.
        if (hProcessAlive && WaitForSingleObject(hProcessAlive, 0) == WAIT_OBJECT_0)
            return nullptr;
        Sleep(kPollMs);
    }
    return nullptr;
}

// A window that still exists but is hidden counts as gone too.
bool WaitGone(HWND hWnd) {
    for (DWORD waited = 0; waited < kWaitMs; waited += kPollMs) {
        if (!IsWindow(hWnd) || !IsWindowVisible(hWnd))
            return true;
        Sleep(kPollMs);
    }
    return false;
}

// The message box's text is its static control with text (the icon's has none).
BOOL CALLBACK CollectStatic(HWND hWnd, LPARAM lParam) {
    auto *texts = reinterpret_cast<std::vector<std::string> *>(lParam);
    if (ClassOf(hWnd) == "Static") {
        std::string text = TextOf(hWnd);
        if (!text.empty())
            texts->push_back(text);
    }
    return TRUE;
}

// Owns the two handles from CreateProcessA, which are valid only while started is true. It is
// passed by reference and must not be copied, or both copies would close the same handles.
struct Program {
    PROCESS_INFORMATION pi = {};
    bool started = false;
    ~Program() {
        if (started) {
            // A run that failed half-way must not leave the program behind.
            if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0)
                TerminateProcess(pi.hProcess, 99);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
    }
};

bool Start(Program &program, const std::string &exe, const std::string &dir) {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    std::string commandLine = "\"" + exe + "\"";
    // CreateProcessA wants a writable command line, hence the copy with its own terminator. The
    // quotes keep a path with spaces together as one argument.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    // The work directory becomes the child's current directory, so the bare file names typed into
    // the dialog are found there.
    program.started = CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(),
                                     &si, &program.pi) != 0;
    return program.started;
}

// The code is meaningful only when this returns true. The process handle stays open and is closed
// by Program's destructor.
bool WaitExit(Program &program, DWORD *code) {
    if (WaitForSingleObject(program.pi.hProcess, kWaitMs) != WAIT_OBJECT_0)
        return false;
    return GetExitCodeProcess(program.pi.hProcess, code) != 0;
}

// Sent and not posted, so the call returns after the edit has handled the text, and a click that
// follows finds it in place. The system copies the string of WM_SETTEXT into the other process.
void SetText(HWND hDialog, int id, const char *text) {
    SendMessageA(GetDlgItem(hDialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

// Posted, not sent: the click may open a modal box, and a sent message would
// wait for the box to close.
void Click(HWND hDialog, int id) {
    // A button may ignore BM_CLICK while its dialog is not active, so the dialog is brought to the
    // front first.
    SetForegroundWindow(hDialog);
    PostMessageA(GetDlgItem(hDialog, id), BM_CLICK, 0, 0);
}

std::string MakeWorkDir() {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    char dir[MAX_PATH];
    // GetTempPathA ends its result with a backslash, so the format adds none. The process id and
    // the tick count keep runs apart.
    std::snprintf(dir, sizeof dir, "%ssymbridge-e2e-%lu-%lu", temp, GetCurrentProcessId(), GetTickCount());
    CreateDirectoryA(dir, nullptr);
    return dir;
}

void RemoveWorkDir(const std::string &dir) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            // Skips "." and ".." along with real subdirectories. RemoveDirectoryA needs an empty
            // directory, so one that holds a subdirectory stays.
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((dir + "\\" + fd.cFileName).c_str());
        } while (FindNextFileA(h, &fd));
        // The search handle is closed first, as an open one can keep the directory from being
        // removed.
        FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
}

// Returns null when the program does not start, shows no dialog in time, or has a longer title
// than expected. In the last two cases the child may still run, and the caller's Program object
// ends it.
HWND OpenDialog(Program &program, const std::string &exe, const std::string &dir) {
    if (!Start(program, exe, dir))
        return nullptr;
    // "#32770" is the system's window class for dialogs, message boxes included, so the caption is
    // what tells the two apart.
    WindowQuery q{program.pi.dwProcessId, 0, "#32770", kCaption, nullptr};
    HWND hDialog = WaitForWindow(q, program.pi.hProcess);
    // The caption must be the whole title, not just part of it.
    if (hDialog) {
        char title[512] = {};
        GetWindowTextA(hDialog, title, sizeof title);
        if (std::strcmp(title, kCaption) != 0)
            return nullptr;
    }
    return hDialog;
}

// Posted, as a click is: the box's own loop takes it.
void PressOk(HWND hBox) {
    PostMessageA(hBox, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hBox, IDOK)));
}

// A conversion that opened Notepad on its output ends without waiting for
// it; Notepad, closed then, must end too.
int EndProgramThenNotepad(Program &program, HWND hNotepad, DWORD *exitCode) {
    HANDLE hNotepadProcess = OpenProcess(SYNCHRONIZE, FALSE, ProcessOf(hNotepad));
    if (!WaitExit(program, exitCode)) {
        if (hNotepadProcess)
            CloseHandle(hNotepadProcess);
        return Fail("Symbridge.exe did not end");
    }
    PostMessageA(hNotepad, WM_CLOSE, 0, 0);
    if (hNotepadProcess) {
        bool ended = WaitForSingleObject(hNotepadProcess, kWaitMs) == WAIT_OBJECT_0;
        CloseHandle(hNotepadProcess);
        if (!ended)
            return Fail("Notepad did not close");
    } else if (!WaitGone(hNotepad)) {
        return Fail("Notepad did not close");
    }
    return 0;
}

int RunConvert(const std::string &exe, const std::string &selfPath, const std::string &dir) {
    if (!WriteBytes(dir + "\\tiny.inc", kHeaderText) || !WriteBytes(dir + "\\mylib.dump.txt", kListingText)) {
        return Fail("cannot write the input files in " + dir);
    }
    // A notepad.exe beside the user's files must not be the one started.
    if (!CopyFileA(selfPath.c_str(), (dir + "\\notepad.exe").c_str(), FALSE)) {
        return Fail("cannot plant notepad.exe in " + dir);
    }

    Program program;
    Step("start Symbridge.exe in " + dir);
    HWND hDialog = OpenDialog(program, exe, dir);
    if (!hDialog)
        return Fail("no dialog captioned \"" + std::string(kCaption) + "\"");

    // Typing goes to the first name: it has the focus from the start.
    GUITHREADINFO gui = {};
    gui.cbSize = sizeof gui;
    HWND hHeader = GetDlgItem(hDialog, kHeaderFile);
    for (DWORD waited = 0; waited < kWaitMs; waited += kPollMs) {
        if (GetGUIThreadInfo(GetWindowThreadProcessId(hDialog, nullptr), &gui) && gui.hwndFocus == hHeader)
            break;
        Sleep(kPollMs);
    }
    if (gui.hwndFocus != hHeader)
        return Fail("the focus is not on the \"Header file\" field");

    // Neither button is the default: Enter in a field converts nothing.
    Step("Enter in the \"Header file\" field");
    SetText(hDialog, kHeaderFile, "tiny.inc");
    SetText(hDialog, kDumpbinFile, "mylib.dump.txt");
    SetForegroundWindow(hDialog);
    PostMessageA(hHeader, WM_KEYDOWN, VK_RETURN, 1);
    PostMessageA(hHeader, WM_CHAR, '\r', 1);
    PostMessageA(hHeader, WM_KEYUP, VK_RETURN, 0xC0000001u);
    Sleep(1000);
    if (!IsWindow(hDialog) || !IsWindowVisible(hDialog))
        return Fail("Enter closed the dialog");
    if (Exists(dir + "\\Tool_mylib.txt"))
        return Fail("Enter started a conversion");

    Step("refusal: include file that does not exist");
    SetText(hDialog, kHeaderFile, "  missing.inc ");
    SetText(hDialog, kDumpbinFile, "mylib.dump.txt");
    Click(hDialog, kCreate);
    WindowQuery boxQuery{program.pi.dwProcessId, 0, "#32770", kRefusalCaption, nullptr};
    HWND hBox = WaitForWindow(boxQuery, program.pi.hProcess);
    if (!hBox)
        return Fail("no message box captioned \"" + std::string(kRefusalCaption) + "\"");
    char boxTitle[256] = {};
    GetWindowTextA(hBox, boxTitle, sizeof boxTitle);
    if (std::strcmp(boxTitle, kRefusalCaption) != 0)
        return Fail("box caption is \"" + std::string(boxTitle) + "\"");
    std::vector<std::string> texts;
    EnumChildWindows(hBox, CollectStatic, reinterpret_cast<LPARAM>(&texts));
    if (texts.size() != 1 || texts[0] != "missing.inc") {
        return Fail("box text is \"" + (texts.empty() ? std::string() : texts[0]) +
                    "\", expected \"missing.inc\"");
    }
    PressOk(hBox);
    if (!WaitGone(hBox))
        return Fail("the message box did not close");
    if (!IsWindow(hDialog) || !IsWindowVisible(hDialog))
        return Fail("the dialog closed after a refusal");
    if (Exists(dir + "\\Tool_mylib.txt"))
        return Fail("a refused attempt created the output file");

    Step("corrected name, OK");
    SetText(hDialog, kHeaderFile, "tiny.inc");
    Click(hDialog, kCreate);

    WindowQuery notepadQuery{0, program.pi.dwProcessId, "", "Tool_mylib", nullptr};
    HWND hNotepad = WaitForWindow(notepadQuery, nullptr);
    if (!hNotepad) {
        if (Exists(dir + "\\" + kImpostorMarker))
            return Fail("the notepad.exe beside the files was started");
        return Fail("no Notepad window showing Tool_mylib.txt");
    }
    Step("Notepad window: " + TextOf(hNotepad));
    DWORD exitCode = 0;
    if (int failed = EndProgramThenNotepad(program, hNotepad, &exitCode))
        return failed;
    Step("exit code " + std::to_string(exitCode));
    if (exitCode == 0)
        return Fail("exit code 0 after a conversion that started Notepad");

    if (Exists(dir + "\\" + kImpostorMarker))
        return Fail("the notepad.exe beside the files was started");
    std::string output;
    if (!ReadBytes(dir + "\\Tool_mylib.txt", output))
        return Fail("no output file Tool_mylib.txt");
    if (output != kExpectedOutput) {
        return Fail("output is \"" + Printable(output) + "\", expected \"" + Printable(kExpectedOutput) + "\"");
    }
    std::string input;
    if (!ReadBytes(dir + "\\tiny.inc", input) || input != kHeaderText)
        return Fail("the include file was changed");
    return 0;
}

// Quitter and the close box end the program without output and without
// Notepad; the exit code is what the dialog call returned.
int RunQuit(const std::string &exe, const std::string &dir, bool closeBox) {
    Program program;
    Step(std::string("start Symbridge.exe, then ") + (closeBox ? "the close box" : "Quitter"));
    HWND hDialog = OpenDialog(program, exe, dir);
    if (!hDialog)
        return Fail("no dialog captioned \"" + std::string(kCaption) + "\"");
    // With a name already typed, leaving must still not start a conversion.
    SetText(hDialog, kHeaderFile, "tiny.inc");
    if (closeBox) {
        // The command that a click on the title bar's close box produces. It is posted, so the
        // driver does not wait for the dialog to handle it.
        PostMessageA(hDialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
        Click(hDialog, kQuit);
    }
    DWORD exitCode = 0;
    if (!WaitExit(program, &exitCode))
        return Fail("Symbridge.exe did not end");
    Step("exit code " + std::to_string(exitCode));
    if (exitCode != 1)
        return Fail("exit code " + std::to_string(exitCode) + ", expected 1 (the dialog call's result)");
    // No process is excluded, so this scenario needs a desktop on which no visible window had
    // "Notepad" in its title beforehand.
    WindowQuery notepadQuery{0, 0, "", "Notepad", nullptr};
    notepadQuery.found = nullptr;
    EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&notepadQuery));
    if (notepadQuery.found)
        return Fail("a Notepad window appeared");
    WIN32_FIND_DATAA fd;
    // The pattern catches an output file whatever listing name it was made from.
    HANDLE h = FindFirstFileA((dir + "\\Tool_*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        FindClose(h);
        return Fail(std::string("an output file appeared: ") + fd.cFileName);
    }
    return 0;
}

struct FaultCase {
    const char *label;
    const char *header;   // tiny.inc's bytes
    const char *listing;  // mylib.dump.txt's bytes
    const char *held;     // held open by this process, sharing nothing, until the box shows; or null
    const char *caption;  // of the error box
    std::string text;     // its text
};

const char kEarlierOutput[] = "the output of an earlier run\r\n";

// One conversion that fails after the names were accepted: the box names
// the file and the reason, then the program goes on as after any
// conversion, Notepad included. An earlier output is kept byte for byte;
// without one, no output is left behind.
int RunFault(const std::string &exe, const std::string &dir, const FaultCase &c, bool earlier) {
    Step(std::string("fault: ") + c.label + (earlier ? ", earlier output" : ", no earlier output"));
    if (!WriteBytes(dir + "\\tiny.inc", c.header) || !WriteBytes(dir + "\\mylib.dump.txt", c.listing)) {
        return Fail("cannot write the input files in " + dir);
    }
    if (earlier ? !WriteBytes(dir + "\\Tool_mylib.txt", kEarlierOutput)
                : !DeleteFileA((dir + "\\Tool_mylib.txt").c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        return Fail("cannot prepare Tool_mylib.txt in " + dir);
    }
    HANDLE hHeld = INVALID_HANDLE_VALUE;
    if (c.held) {
        hHeld = CreateFileA((dir + "\\" + c.held).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hHeld == INVALID_HANDLE_VALUE)
            return Fail(std::string("cannot hold ") + c.held);
    }
    Program program;
    HWND hDialog = OpenDialog(program, exe, dir);
    if (!hDialog)
        return Fail("no dialog captioned \"" + std::string(kCaption) + "\"");
    SetText(hDialog, kHeaderFile, "tiny.inc");
    SetText(hDialog, kDumpbinFile, "mylib.dump.txt");
    Click(hDialog, kCreate);
    WindowQuery boxQuery{program.pi.dwProcessId, 0, "#32770", c.caption, nullptr};
    HWND hBox = WaitForWindow(boxQuery, program.pi.hProcess);
    if (hHeld != INVALID_HANDLE_VALUE)
        CloseHandle(hHeld);
    if (!hBox)
        return Fail(std::string("no error box captioned \"") + c.caption + "\"");
    std::vector<std::string> texts;
    EnumChildWindows(hBox, CollectStatic, reinterpret_cast<LPARAM>(&texts));
    // The box shows the text without its final line end.
    std::string want = c.text;
    while (!want.empty() && (want.back() == '\n' || want.back() == '\r'))
        want.pop_back();
    std::string got = texts.empty() ? std::string() : texts[0];
    while (!got.empty() && (got.back() == '\n' || got.back() == '\r'))
        got.pop_back();
    if (texts.size() != 1 || got != want)
        return Fail("box text is \"" + got + "\", expected \"" + want + "\"");
    PressOk(hBox);

    // Notepad shows the earlier output; with none there is nothing to show.
    if (earlier) {
        WindowQuery notepadQuery{0, program.pi.dwProcessId, "", "Tool_mylib", nullptr};
        HWND hNotepad = WaitForWindow(notepadQuery, nullptr);
        if (!hNotepad)
            return Fail("no Notepad window showing Tool_mylib.txt after the failure");
        DWORD exitCode = 0;
        if (int failed = EndProgramThenNotepad(program, hNotepad, &exitCode))
            return failed;
    } else {
        DWORD exitCode = 0;
        if (!WaitExit(program, &exitCode))
            return Fail("Symbridge.exe did not end");
        if (exitCode != 1)
            return Fail("exit code " + std::to_string(exitCode) + ", expected 1 (the dialog call's result)");
        WindowQuery notepadQuery{0, program.pi.dwProcessId, "", "Notepad", nullptr};
        EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&notepadQuery));
        if (notepadQuery.found)
            return Fail("Notepad was started on an output that does not exist");
    }
    std::string output;
    if (!earlier) {
        if (Exists(dir + "\\Tool_mylib.txt"))
            return Fail("a failed run left Tool_mylib.txt behind");
    } else if (!ReadBytes(dir + "\\Tool_mylib.txt", output)) {
        return Fail("the earlier output Tool_mylib.txt is gone");
    } else if (output != kEarlierOutput) {
        return Fail("output is \"" + Printable(output) + "\", expected the earlier \"" +
                    Printable(kEarlierOutput) + "\"");
    }
    std::string input;
    if (!ReadBytes(dir + "\\tiny.inc", input) || input != c.header)
        return Fail("the include file was changed");
    if (!ReadBytes(dir + "\\mylib.dump.txt", input) || input != c.listing)
        return Fail("the listing was changed");
    return 0;
}

int RunFaults(const std::string &exe, const std::string &dir) {
    const std::string sharing = SystemText(ERROR_SHARING_VIOLATION);
    const FaultCase cases[] = {
        // A second program converting into the output the first one holds.
        {"output held by another program", kHeaderText, kListingText, "Tool_mylib.txt",
         "Symbridge: cannot create Tool_mylib.txt", "Tool_mylib.txt: " + sharing},
        {"include that cannot be read", kHeaderText, kListingText, "tiny.inc", "Symbridge: cannot read tiny.inc",
         "tiny.inc: " + sharing},
        {"listing that cannot be read", kHeaderText, kListingText, "mylib.dump.txt",
         "Symbridge: cannot read mylib.dump.txt", "mylib.dump.txt: " + sharing},
        {"include without CR LF lines", "foo PROTO :DWORD\nbar PROTO C\n", kListingText, nullptr,
         "Symbridge: cannot read the lines of tiny.inc",
         "tiny.inc: its lines end in LF alone, not in CR LF; a Windows text file needs CR LF line ends"},
        {"include of CR line ends", "foo PROTO :DWORD\rbar PROTO C\r", kListingText, nullptr,
         "Symbridge: cannot read the lines of tiny.inc",
         "tiny.inc: its lines end in CR alone, not in CR LF; a Windows text file needs CR LF line ends"},
        {"include with a LF alone among CR LF lines",
         "AddInts PROTO C :SDWORD, :SDWORD\r\nVersion PROTO C\nPopCount PROTO :DWORD\r\n", kListingText, nullptr,
         "Symbridge: cannot read the lines of tiny.inc",
         "tiny.inc: line 2 ends in LF alone, other lines in CR LF; a Windows text file needs CR LF line ends"},
        {"listing without CR LF lines", kHeaderText,
         "         COMDAT; sym= \"void __cdecl foo(int,int)\" (?foo@@YAXHH@Z)\n", nullptr,
         "Symbridge: cannot read the lines of mylib.dump.txt",
         "mylib.dump.txt: its lines end in LF alone, not in CR LF, so no COMDAT line can be read from it; a Windows "
         "text file needs CR LF line ends"},
    };
    for (const FaultCase &c : cases) {
        for (bool earlier : {true, false}) {
            // An output that is held is there in every run.
            if (!earlier && c.held != nullptr && std::strcmp(c.held, "Tool_mylib.txt") == 0)
                continue;
            int result = RunFault(exe, dir, c, earlier);
            if (result != 0)
                return result;
        }
    }
    return 0;
}

// An include with risks of each kind a listing line can show (overloads, a
// language type that is not the function's, a name found only as data) and
// a correct STDCALL prototype of a __stdcall function, which is only a note.
const char kRiskHeader[] =
    "; geometry routines\r\n"
    "Scale PROTO C :DWORD, :DWORD\r\n"
    "Area PROTO STDCALL :DWORD, :DWORD\r\n"
    "Origin PROTO C\r\n"
    "Gcd PROTO STDCALL :DWORD, :DWORD\r\n";
const char kRiskListing[] =
    "FILE HEADER VALUES\r\n"
    "             14C machine (x86)\r\n"
    "         COMDAT; sym= \"int __cdecl Scale(int,int)\" (?Scale@@YAHHH@Z)\r\n"
    "         COMDAT; sym= \"double __cdecl Scale(double,double)\" (?Scale@@YANNN@Z)\r\n"
    "         COMDAT; sym= \"int __cdecl Area(int,int)\" (?Area@@YAHHH@Z)\r\n"
    "         COMDAT; sym= \"double Origin\" (?Origin@@3NA)\r\n"
    "         COMDAT; sym= \"int __stdcall Gcd(int,int)\" (?Gcd@@YGHHH@Z)\r\n";
// With cMore lines more, each an overload: the box then shows the first
// twenty risks and says how many more there are.
std::string RiskHeader(int cMore) {
    std::string header = kRiskHeader;
    for (int i = 0; i < cMore; ++i)
        header += "Scale PROTO C :DWORD, :DWORD\r\n";
    return header;
}

HWND WaitForRiskBox(Program &program, const char *output) {
    const std::string caption = std::string("Symbridge: warnings for ") + output;
    WindowQuery boxQuery{program.pi.dwProcessId, 0, "#32770", caption, nullptr};
    return WaitForWindow(boxQuery, program.pi.hProcess);
}

// A conversion with risks shows them in one box once the output is written
// and before Notepad opens it; the notes are not in it, and the run ends as
// any conversion does.
int RunWarnings(const std::string &exe, const std::string &dir) {
    // Three risks, then 18 overloads more: 21, one past what the box shows.
    const std::string header = RiskHeader(18);
    if (!WriteBytes(dir + "\\geom.inc", header.c_str()) || !WriteBytes(dir + "\\geom.dump.txt", kRiskListing))
        return Fail("cannot write the input files in " + dir);
    Program program;
    Step("start Symbridge.exe, convert an include with 21 risks and a note");
    HWND hDialog = OpenDialog(program, exe, dir);
    if (!hDialog)
        return Fail("no dialog captioned \"" + std::string(kCaption) + "\"");
    SetText(hDialog, kHeaderFile, "geom.inc");
    SetText(hDialog, kDumpbinFile, "geom.dump.txt");
    Click(hDialog, kCreate);
    HWND hBox = WaitForRiskBox(program, "Tool_geom.txt");
    if (!hBox)
        return Fail("no box captioned \"Symbridge: warnings for Tool_geom.txt\"");
    // The output is written, and no viewer is open yet.
    std::string output;
    if (!ReadBytes(dir + "\\Tool_geom.txt", output) || output.find("Gcd@8") == std::string::npos)
        return Fail("the output is not written while the warnings are shown");
    WindowQuery early{0, program.pi.dwProcessId, "", "Tool_geom", nullptr};
    EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&early));
    if (early.found)
        return Fail("Notepad opened before the warnings were closed");
    if (GetDlgItem(hBox, IDOK) == nullptr || GetDlgItem(hBox, IDCANCEL) != nullptr)
        return Fail("the warnings box is not a box with OK alone");
    std::vector<std::string> texts;
    EnumChildWindows(hBox, CollectStatic, reinterpret_cast<LPARAM>(&texts));
    const std::string text = texts.empty() ? std::string() : texts[0];
    Step("warnings box:\n" + text);
    const char *wanted[] = {
        "geom.inc:2: Scale: 2 functions have this name (overloads); ",
        "?Scale@@YAHHH@Z",
        "\r\ngeom.inc:3: Area: the prototype declares STDCALL, but ?Area@@YAHHH@Z",
        "\r\ngeom.inc:4: Origin: the listing has this name only as data",
        "\r\ngeom.inc:22: Scale: 2 functions",
        "\r\n\r\nand 1 more; symbridge-cli --report lists them all",
    };
    size_t at = 0;
    for (const char *part : wanted) {
        const size_t found = text.find(part, at);
        if (found == std::string::npos)
            return Fail(std::string("the warnings box lacks \"") + Printable(part) + "\" in its order");
        at = found;
    }
    if (texts.size() != 1 || text.find("Gcd") != std::string::npos ||
        text.find("geom.inc:23") != std::string::npos)
        return Fail("the warnings box shows more than the first twenty risks");
    PressOk(hBox);

    WindowQuery notepadQuery{0, program.pi.dwProcessId, "", "Tool_geom", nullptr};
    HWND hNotepad = WaitForWindow(notepadQuery, nullptr);
    if (!hNotepad)
        return Fail("no Notepad window showing Tool_geom.txt after the warnings");
    DWORD exitCode = 0;
    if (int failed = EndProgramThenNotepad(program, hNotepad, &exitCode))
        return failed;
    std::string input;
    if (!ReadBytes(dir + "\\geom.inc", input) || input != header)
        return Fail("the include file was changed");
    return 0;
}

// Holds the dialog open with the shipped example's names for a screenshot
// until the signal file appears (or a minute has passed), then ends it with
// Quitter. With a refusal, OK is chosen first: the include is not in the
// empty directory, and the box that says so is held open over the dialog.
// With warnings, OK converts an include with risks, and the box that shows
// them is held open over the dialog.
enum class ShowMode { Dialog, Refusal, Warnings };
int RunShow(const std::string &exe, const std::string &dir, const std::string &signal, ShowMode mode) {
    if (mode == ShowMode::Warnings &&
        (!WriteBytes(dir + "\\geom.inc", kRiskHeader) || !WriteBytes(dir + "\\geom.dump.txt", kRiskListing)))
        return Fail("cannot write the input files in " + dir);
    Program program;
    HWND hDialog = OpenDialog(program, exe, dir);
    if (!hDialog)
        return Fail("no dialog captioned \"" + std::string(kCaption) + "\"");
    SetText(hDialog, kHeaderFile, mode == ShowMode::Warnings ? "geom.inc" : "mathlib.inc");
    SetText(hDialog, kDumpbinFile, mode == ShowMode::Warnings ? "geom.dump.txt" : "mathlib.dumpbin.txt");
    HWND hBox = nullptr;
    if (mode == ShowMode::Refusal) {
        Click(hDialog, kCreate);
        WindowQuery boxQuery{program.pi.dwProcessId, 0, "#32770", kRefusalCaption, nullptr};
        hBox = WaitForWindow(boxQuery, program.pi.hProcess);
        if (!hBox)
            return Fail("no message box captioned \"" + std::string(kRefusalCaption) + "\"");
    } else if (mode == ShowMode::Warnings) {
        Click(hDialog, kCreate);
        hBox = WaitForRiskBox(program, "Tool_geom.txt");
        if (!hBox)
            return Fail("no box captioned \"Symbridge: warnings for Tool_geom.txt\"");
    }
    Step("dialog ready");
    for (DWORD waited = 0; waited < 2 * kWaitMs && !Exists(signal); waited += kPollMs)
        Sleep(kPollMs);
    if (hBox) {
        PressOk(hBox);
        if (!WaitGone(hBox))
            return Fail("the message box did not close");
    }
    if (mode == ShowMode::Warnings) {
        // The conversion ends the dialog and opens Notepad, which is closed.
        WindowQuery notepadQuery{0, program.pi.dwProcessId, "", "Tool_geom", nullptr};
        if (HWND hNotepad = WaitForWindow(notepadQuery, nullptr))
            PostMessageA(hNotepad, WM_CLOSE, 0, 0);
    } else {
        Click(hDialog, kQuit);
    }
    DWORD exitCode = 0;
    if (!WaitExit(program, &exitCode))
        return Fail("Symbridge.exe did not end");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof self);
    const char *base = std::strrchr(self, '\\');
    base = base ? base + 1 : self;
    if (lstrcmpiA(base, "notepad.exe") == 0) {
        WriteBytes(kImpostorMarker, "started\r\n");
        return 0;
    }

    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: wine_driver <Symbridge.exe> convert|quit|closebox|faults|warnings|"
                     "show[refusal|warnings] <signal file>\n");
        return 2;
    }
    std::string exe = WindowsPath(argv[1]);
    std::string scenario = argv[2];
    std::string dir = MakeWorkDir();
    int result;
    if (scenario == "convert") {
        result = RunConvert(exe, self, dir);
    } else if (scenario == "quit") {
        result = RunQuit(exe, dir, false);
    } else if (scenario == "closebox") {
        result = RunQuit(exe, dir, true);
    } else if (scenario == "faults") {
        result = RunFaults(exe, dir);
    } else if (scenario == "warnings") {
        result = RunWarnings(exe, dir);
    } else if ((scenario == "show" || scenario == "showrefusal" || scenario == "showwarnings") && argc == 4) {
        const ShowMode mode = scenario == "showrefusal"    ? ShowMode::Refusal
                              : scenario == "showwarnings" ? ShowMode::Warnings
                                                           : ShowMode::Dialog;
        result = RunShow(exe, dir, WindowsPath(argv[3]), mode);
    } else {
        std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
        result = 2;
    }
    RemoveWorkDir(dir);
    if (result == 0)
        std::printf("PASS %s\n", scenario.c_str());
    return result;
}

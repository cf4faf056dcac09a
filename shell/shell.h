// The application shell: the process entry, the main dialog and the viewer
// launch that follows a conversion.
#pragma once

#include "platform/winapi.h"

#include <string>

constexpr DWORD kEditTextSize = 261;

// What an edit control's text is read into before it is trimmed.
extern char EditText[kEditTextSize];

// What the command line asks of the dialog program.
enum class ShellRequest {
    RunDialog,   // no arguments: the dialog, as always
    ShowText,    // --help or --version: print *pText to standard output, exit 0
    UsageError,  // print *pText to standard error, exit 2
};

// Reads the program's arguments (argv[0] is its own name) and fills *pText
// with what the program is to print instead of running the dialog.
ShellRequest ReadShellCommandLine(int argc, char **argv, std::string *pText);

// Runs the dialog, opens the result in the viewer when a conversion started,
// and ends the process with the exit code: the viewer launch's result, or
// the dialog call's when no conversion started.
[[noreturn]] void AppEntry();

// The same for the program a shell starts (the terminal dialog), whose exit
// code a script acts on: 0 once the conversion succeeded or the user left
// without one, 1 when the conversion failed.
[[noreturn]] void TerminalAppEntry();

// Whether the dialog's conversion wrote its whole output with no problem to
// report; false before any.
bool LastConversionSucceeded();

// Starts the system's Notepad with pszCommandLine as its command line, without
// waiting for it. Nonzero on success, 0 when it could not be started.
DWORD LaunchCommandLine(char *pszCommandLine);

// The main dialog's procedure; returns 0 for every message.
INT_PTR CALLBACK MainDialogProc(HWND hDialog, UINT uMessage, WPARAM wParam, LPARAM lParam);

// 1 when the directory lookup finds an entry for pszName (left in FindData),
// else 0.
DWORD NameExists(const char *pszName);

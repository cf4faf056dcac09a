// The application shell: the process entry, the main dialog and the viewer
// launch that follows a conversion.
#pragma once

#include "platform/winapi.h"

constexpr DWORD kEditTextSize = 261;

// What an edit control's text is read into before it is trimmed.
extern char EditText[kEditTextSize];

// Runs the dialog, opens the result in the viewer when a conversion started,
// and ends the process with the exit code.
[[noreturn]] void AppEntry();

// Starts the system's Notepad with pszCommandLine as its command line, without
// waiting for it. Nonzero on success, 0 when it could not be started.
DWORD LaunchCommandLine(char *pszCommandLine);

// The main dialog's procedure; returns 0 for every message.
INT_PTR CALLBACK MainDialogProc(HWND hDialog, UINT uMessage, WPARAM wParam, LPARAM lParam);

// 1 when the directory lookup finds an entry for pszName (left in FindData),
// else 0.
DWORD NameExists(const char *pszName);

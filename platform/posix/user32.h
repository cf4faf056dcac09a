// user32 calls of the POSIX layer: the modal dialog, run in the terminal, and
// message boxes, written to standard error.
#pragma once

#include "wintypes.h"

#include <stdio.h>

#define WM_DESTROY 0x0002
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_GETLIMITTEXT 0x00D5
#define BM_CLICK 0x00F5
#define BN_CLICKED 0
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200

#define MB_OK 0x00000000u
#define MB_ICONERROR 0x00000010u
#define MB_ICONHAND MB_ICONERROR
#define MB_ICONWARNING 0x00000030u
#define MB_ICONINFORMATION 0x00000040u
#define IDOK 1
#define IDCANCEL 2

#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)(((WORD)(l)) | (((DWORD)(WORD)(h)) << 16)))

// Window, dialog and control styles, for the dialog templates.
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_SYSMENU 0x00080000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define DS_SETFONT 0x00000040u
#define DS_MODALFRAME 0x00000080u
#define DS_CENTER 0x00000800u
#define ES_LEFT 0x00000000u
#define ES_AUTOHSCROLL 0x00000080u
#define SS_LEFT 0x00000000u
#define BS_PUSHBUTTON 0x00000000u
#define BS_DEFPUSHBUTTON 0x00000001u

typedef INT_PTR(CALLBACK *DLGPROC)(HWND, UINT, WPARAM, LPARAM);

#ifdef __cplusplus
extern "C" {
#endif

INT_PTR WINAPI DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam);
LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax);
BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem);
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
HWND WINAPI SetFocus(HWND hWnd);
HWND WINAPI GetFocus(void);
void WINAPI PostQuitMessage(int nExitCode);
int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// Layer extra, not a Windows call: lets tests see every message box instead of
// the text on standard error. A null hook restores the default.
typedef int (*PosixMessageBoxHook)(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
void PosixSetMessageBoxHook(PosixMessageBoxHook hook);

// Layer extras for dialogs, not Windows calls.
//
// A dialog template as the resource script states it. The program's templates
// are generated from its resource script at build time and linked into the
// program, where PosixResourceDialogs() returns them as a table ended by an
// entry with a null name; DialogBoxParamA looks names up there.
typedef struct PosixDialogItem {
    LPCSTR text;
    int id;
    LPCSTR className;  // "Button", "Edit" or "Static"
    DWORD style;
    short x, y, cx, cy;
} PosixDialogItem;

typedef struct PosixDialogTemplate {
    LPCSTR name;
    DWORD style;
    short x, y, cx, cy;
    LPCSTR caption;
    WORD pointSize;
    WORD weight;
    BYTE italic;
    BYTE charset;
    LPCSTR fontName;
    const PosixDialogItem *items;
    UINT cItems;
} PosixDialogTemplate;

// The template of that name among the program's resources, or null.
const PosixDialogTemplate *PosixFindDialogTemplate(LPCSTR name);

// Creates a dialog from a template without running its modal loop and sends it
// WM_INITDIALOG, so that tests can drive a dialog procedure message by message.
HWND PosixCreateDialog(const PosixDialogTemplate *pTemplate, DLGPROC lpDialogFunc, LPARAM dwInitParam);
void PosixDestroyDialog(HWND hDlg);

// Whether PostQuitMessage was called since the last look, and with what code;
// looking takes the quit message away.
BOOL PosixTakeQuitMessage(int *pExitCode);

// Where the terminal dialog reads the user's answers and writes its prompts;
// null restores standard input and output.
void PosixSetDialogStreams(FILE *inputFile, FILE *outputFile);

#ifdef __cplusplus
}
#endif

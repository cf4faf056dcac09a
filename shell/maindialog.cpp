// The main dialog: checks the two names typed by the user, forms the output
// name from the listing's name and runs the one conversion of this process.
#include "shell/shell.h"

#include "protoconv/protoconv.h"
#include "protoconv/warnings.h"
#include "shell/resource.h"
#include "textkit/textkit.h"

#include <new>

char EditText[kEditTextSize];

namespace {

// Whether the last conversion the dialog started wrote its whole output
// without a problem to report.
bool ConversionSucceeded = false;

// A refusal is a plain box without owner, so that it does not depend on the
// dialog's state; the dialog stays open behind it.
void ShowRefusal(const char *pszText) { MessageBoxA(nullptr, pszText ? pszText : "", IDS_REFUSAL_CAPTION, MB_OK); }

// Reads one edit control through EditText and trims it into TrimScratch.
TextSpan ReadTrimmedName(HWND hDialog, int nControl) {
    GetDlgItemTextA(hDialog, nControl, EditText, kEditTextSize);
    return TrimToScratch(EditText);
}

bool IsEmpty(const TextSpan &span) { return span.pText == nullptr || span.cchText == 0; }

void ForgetListing() {
    RtlZeroMemory(DumpbinName, kDumpbinNameSize);
    RtlZeroMemory(OutputName, kOutputNameSize);
}

void OnCreateClicked(HWND hDialog) {
    TextSpan header = ReadTrimmedName(hDialog, IDC_HEADERFILE);
    if (IsEmpty(header)) {
        ShowRefusal(header.pText);
        return;
    }
    // The edit buffer holds at most 260 characters, which HeaderName takes.
    lstrcpyA(HeaderName, header.pText);
    if (!NameExists(HeaderName)) {
        ShowRefusal(HeaderName);
        RtlZeroMemory(HeaderName, kHeaderNameSize);
        return;
    }
    // A UTF-16 include has no single-byte lines to convert; refused before
    // the job creates, and so empties, the output.
    if (FileStartsWithUtf16Mark(HeaderName)) {
        static char text[kHeaderNameSize + 200];
        lstrcpyA(text, HeaderName);
        lstrcatA(text, ": ");
        lstrcatA(text, kUtf16IncludeText);
        ShowRefusal(text);
        RtlZeroMemory(HeaderName, kHeaderNameSize);
        return;
    }

    TextSpan listing = ReadTrimmedName(hDialog, IDC_DUMPBINFILE);
    if (IsEmpty(listing)) {
        ShowRefusal(IDS_NO_DUMPBIN_NAME);
        return;
    }
    // DumpbinName is one byte shorter than the edit buffer: a name that
    // fills the whole control cannot be kept and is refused, not cut.
    if (listing.cchText >= kDumpbinNameSize) {
        ShowRefusal(listing.pText);
        ForgetListing();
        return;
    }
    lstrcpyA(DumpbinName, listing.pText);
    if (!NameExists(DumpbinName)) {
        ShowRefusal(DumpbinName);
        ForgetListing();
        return;
    }

    // The name part comes from the listing's full path, whatever its length;
    // only a result longer than OutputName holds is refused.
    if (!FormOutputName(DumpbinName, OutputName, kOutputNameSize)) {
        ShowRefusal(DumpbinName);
        ForgetListing();
        return;
    }
    // Creating the output would truncate an input before it is read: the
    // include file, or the listing through a link named like the output.
    if (NamesSameFile(HeaderName, OutputName) || NamesSameFile(DumpbinName, OutputName)) {
        ShowRefusal(OutputName);
        ForgetListing();
        return;
    }

    RtlZeroMemory(&HeaderLines, sizeof HeaderLines);
    const DWORD reportsBefore = ReportCount();
    DWORD jobResult = 0;
    try {
        jobResult = RunLineJob(hDialog, HeaderName, &HeaderLines, OutputName, ConvertPrototypes);
        // The output is closed by now, and can be looked at meanwhile.
        ShowConversionRisks();
    } catch (const std::bad_alloc &) {
        // Memory ran out where it is told by exception rather than by a
        // result. What the job held goes with the process, but the output
        // must be free for the viewer.
        if (HeaderLines.hOutFile != nullptr) {
            CloseHandle(HeaderLines.hOutFile);
            HeaderLines.hOutFile = nullptr;
        }
        ReportFileScope file(HeaderName);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        ReportLastError("Symbridge: not enough memory for %s");
    }
    // The job's result alone does not tell: it follows the per-file
    // routine's convention, and a text that lost a line is still written.
    // Every failure of the conversion is told in a box (a listing that
    // cannot be read too), so none told is a success.
    ConversionSucceeded = jobResult != 0 && ReportCount() == reportsBefore;
    SendMessageA(hDialog, WM_DESTROY, 0, 0);
}

void OnQuitClicked(HWND hDialog) { SendMessageA(hDialog, WM_DESTROY, 0, 0); }

void OnInitDialog(HWND hDialog) {
    SendDlgItemMessageA(hDialog, IDC_HEADERFILE, EM_LIMITTEXT, HEADERFILE_LIMIT, 0);
    SendDlgItemMessageA(hDialog, IDC_DUMPBINFILE, EM_LIMITTEXT, DUMPBINFILE_LIMIT, 0);
    // Typing goes to the first name at once. The procedure still returns 0,
    // which keeps the dialog manager from moving the focus to the first
    // tab stop (the OK button).
    SetFocus(GetDlgItem(hDialog, IDC_HEADERFILE));
}

void OnCommand(HWND hDialog, WPARAM wParam, LPARAM lParam) {
    // Only clicks on controls; menu and accelerator commands have lParam 0.
    if (lParam == 0 || HIWORD(wParam) != BN_CLICKED) {
        return;
    }
    switch (LOWORD(wParam)) {
    case IDC_CREATE:
        OnCreateClicked(hDialog);
        break;
    case IDC_QUIT:
        OnQuitClicked(hDialog);
        break;
    default:
        break;
    }
}

}  // namespace

DWORD NameExists(const char *pszName) {
    RtlZeroMemory(&FindData, sizeof FindData);
    HANDLE hFind = FindFirstFileA(pszName, &FindData);
    if (hFind == INVALID_HANDLE_VALUE) {
        return 0;
    }
    FindClose(hFind);
    return 1;
}

bool LastConversionSucceeded() { return ConversionSucceeded; }

INT_PTR CALLBACK MainDialogProc(HWND hDialog, UINT uMessage, WPARAM wParam, LPARAM lParam) {
    switch (uMessage) {
    case WM_INITDIALOG:
        OnInitDialog(hDialog);
        break;
    case WM_CLOSE:
        SendMessageA(hDialog, WM_DESTROY, 0, 0);
        break;
    case WM_DESTROY:
        // The quit message is what ends the modal loop.
        PostQuitMessage(0);
        break;
    case WM_COMMAND:
        OnCommand(hDialog, wParam, lParam);
        break;
    default:
        break;
    }
    return 0;
}

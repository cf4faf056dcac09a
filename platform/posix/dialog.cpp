// The modal dialog of the POSIX layer, run in the terminal: the dialog's
// caption and texts are printed, each edit control is asked for by the label
// in front of it, and a push button is chosen by its text; an empty answer
// chooses the default one (the BS_DEFPUSHBUTTON, else the first button in
// tab order), which the prompt shows in brackets. End of input is the
// caption's close box. Messages go straight to the dialog procedure, as
// SendMessage does on Windows; PostQuitMessage ends the modal loop.
#include "platform/posix/kernel32.h"
#include "platform/posix/user32.h"
#include "platform/ascii.h"

#include <cstring>
#include <unistd.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The program's templates, when it links any (the table generated from its
// resource script); programs without dialogs leave it undefined.
extern "C" const PosixDialogTemplate *PosixResourceDialogs() __attribute__((weak));

namespace {

constexpr DWORD kErrorInvalidWindowHandle = 1400;
constexpr DWORD kErrorControlIdNotFound = 1421;
constexpr DWORD kErrorResourceNameNotFound = 1814;

constexpr INT_PTR kQuitLoopResult = 1;

// The low bits of a button's style say which kind of button it is.
constexpr DWORD kButtonTypeMask = 0x0000000Fu;

// An edit control accepts this many characters until EM_LIMITTEXT says
// otherwise, as on Windows.
constexpr UINT kDefaultEditLimit = 30000;
// EM_LIMITTEXT with 0 lifts the limit to this.
constexpr UINT kLargestEditLimit = 0x7FFFFFFE;

enum class Kind { Dialog, Button, Edit, Static, Other };

struct Dialog;

struct Window {
    Kind kind = Kind::Other;
    Dialog *parent = nullptr;
    int id = 0;
    DWORD style = 0;
    std::string text;
    UINT limit = kDefaultEditLimit;
};

struct Dialog : Window {
    DLGPROC proc = nullptr;
    std::vector<std::unique_ptr<Window>> controls;
};

// Every live window, so that a stale or made-up handle is refused instead of
// followed.
std::set<const Window *> &LiveWindows() {
    static std::set<const Window *> windows;
    return windows;
}

bool QuitPosted = false;
int QuitCode = 0;

// The window with the keyboard focus. The layer's windows all belong to the
// one thread that runs its dialogs, whose focus this is.
Window *Focus = nullptr;

FILE *InputStream = nullptr;
FILE *OutputStream = nullptr;

FILE *In() { return InputStream ? InputStream : stdin; }
FILE *Out() { return OutputStream ? OutputStream : stdout; }

HWND ToHandle(Window *window) { return reinterpret_cast<HWND>(window); }

Window *FromHandle(HWND hWnd) {
    auto *window = reinterpret_cast<Window *>(hWnd);
    if (window == nullptr || LiveWindows().count(window) == 0) {
        SetLastError(kErrorInvalidWindowHandle);
        return nullptr;
    }
    return window;
}

Dialog *DialogFromHandle(HWND hDlg) {
    Window *window = FromHandle(hDlg);
    if (window == nullptr || window->kind != Kind::Dialog) {
        SetLastError(kErrorInvalidWindowHandle);
        return nullptr;
    }
    return static_cast<Dialog *>(window);
}

bool SameTextIgnoringCase(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b) {
        if (FoldAscii(*a) != FoldAscii(*b)) {
            return false;
        }
    }
    return *a == *b;
}

Kind KindOfClass(const char *className) {
    if (className == nullptr) {
        return Kind::Other;
    }
    if (SameTextIgnoringCase(className, "Button")) {
        return Kind::Button;
    }
    if (SameTextIgnoringCase(className, "Edit")) {
        return Kind::Edit;
    }
    if (SameTextIgnoringCase(className, "Static")) {
        return Kind::Static;
    }
    return Kind::Other;
}

// A push button's text as the user types it: without the "&" that marks its
// keyboard shortcut ("&&" stands for one "&").
std::string WithoutMnemonic(const std::string &text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
        }
        plain += text[i];
    }
    return plain;
}

Dialog *CreateFromTemplate(const PosixDialogTemplate *pTemplate, DLGPROC proc) {
    auto dialog = std::make_unique<Dialog>();
    dialog->kind = Kind::Dialog;
    dialog->style = pTemplate->style;
    dialog->text = pTemplate->caption ? pTemplate->caption : "";
    dialog->proc = proc;
    for (UINT i = 0; i < pTemplate->cItems; ++i) {
        const PosixDialogItem &item = pTemplate->items[i];
        auto control = std::make_unique<Window>();
        control->kind = KindOfClass(item.className);
        control->parent = dialog.get();
        control->id = item.id;
        control->style = item.style;
        control->text = item.text ? item.text : "";
        LiveWindows().insert(control.get());
        dialog->controls.push_back(std::move(control));
    }
    LiveWindows().insert(dialog.get());
    return dialog.release();
}

void Destroy(Dialog *dialog) {
    // A destroyed window takes the focus with it.
    if (Focus == dialog || (Focus != nullptr && Focus->parent == dialog)) {
        Focus = nullptr;
    }
    for (auto &control : dialog->controls) {
        LiveWindows().erase(control.get());
    }
    LiveWindows().erase(dialog);
    delete dialog;
}

Window *FindControl(Dialog *dialog, int id) {
    for (auto &control : dialog->controls) {
        if (control->id == id) {
            return control.get();
        }
    }
    return nullptr;
}

// The first control with a tab stop, which Windows hands to WM_INITDIALOG as
// the one to receive the focus.
Window *FirstTabStop(Dialog *dialog) {
    for (auto &control : dialog->controls) {
        if (control->style & WS_TABSTOP) {
            return control.get();
        }
    }
    return nullptr;
}

LRESULT CopyTextOut(const std::string &text, WPARAM cchBuffer, LPARAM lParam) {
    char *buffer = reinterpret_cast<char *>(lParam);
    if (buffer == nullptr || cchBuffer == 0) {
        return 0;
    }
    size_t count = text.size() < cchBuffer - 1 ? text.size() : cchBuffer - 1;
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return static_cast<LRESULT>(count);
}

// What the system itself does with a message to a control.
LRESULT ControlMessage(Window *control, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_SETTEXT:
        // Text set by the program is not held to the limit, only typing is.
        control->text = lParam ? reinterpret_cast<const char *>(lParam) : "";
        return TRUE;
    case WM_GETTEXT:
        return CopyTextOut(control->text, wParam, lParam);
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(control->text.size());
    case EM_LIMITTEXT:
        if (control->kind == Kind::Edit) {
            control->limit = wParam == 0 ? kLargestEditLimit : static_cast<UINT>(wParam);
        }
        return 0;
    case EM_GETLIMITTEXT:
        return control->kind == Kind::Edit ? static_cast<LRESULT>(control->limit) : 0;
    case BM_CLICK:
        if (control->kind == Kind::Button) {
            SendMessageA(ToHandle(control->parent), WM_COMMAND, MAKEWPARAM(control->id, BN_CLICKED),
                         reinterpret_cast<LPARAM>(control));
        }
        return 0;
    default:
        return 0;
    }
}

LRESULT DialogMessage(Dialog *dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    INT_PTR handled = dialog->proc ? dialog->proc(ToHandle(dialog), msg, wParam, lParam) : 0;
    if (handled) {
        return handled;
    }
    // The dialog manager's own handling of what the procedure left alone.
    switch (msg) {
    case WM_SETTEXT:
        dialog->text = lParam ? reinterpret_cast<const char *>(lParam) : "";
        return TRUE;
    case WM_GETTEXT:
        return CopyTextOut(dialog->text, wParam, lParam);
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(dialog->text.size());
    default:
        return 0;
    }
}

// One line of input without its line end; false at end of input.
bool ReadAnswer(std::string &line) {
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(In())) != EOF) {
        any = true;
        if (c == '\n') {
            break;
        }
        line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // Answers that do not come from a terminal were not echoed: show them,
    // so that a transcript reads like the session it stands for.
    if (any && !isatty(fileno(In()))) {
        std::fprintf(Out(), "%s\n", line.c_str());
    }
    // Whatever the answer leads to (a message box on standard error) comes
    // after it.
    std::fflush(Out());
    return any;
}

bool QuitTaken(int &code) {
    if (!QuitPosted) {
        return false;
    }
    QuitPosted = false;
    code = QuitCode;
    return true;
}

void ShowDialog(Dialog *dialog) {
    std::fprintf(Out(), "\n== %s ==\n", dialog->text.c_str());
    for (size_t i = 0; i < dialog->controls.size(); ++i) {
        const Window &control = *dialog->controls[i];
        bool isLabel = control.kind == Kind::Static && i + 1 < dialog->controls.size() &&
                       dialog->controls[i + 1]->kind == Kind::Edit;
        if (control.kind == Kind::Static && !isLabel && (control.style & WS_VISIBLE)) {
            std::fprintf(Out(), "%s\n", control.text.c_str());
        }
    }
}

// Asks for every edit control in tab order. An empty answer keeps the text the
// control already has. False at end of input.
bool AskEdits(Dialog *dialog) {
    for (size_t i = 0; i < dialog->controls.size(); ++i) {
        Window &control = *dialog->controls[i];
        if (control.kind != Kind::Edit) {
            continue;
        }
        // An edit's label is the static text in front of it, as for its
        // keyboard shortcut on Windows.
        std::string label = "Text";
        if (i > 0 && dialog->controls[i - 1]->kind == Kind::Static) {
            label = WithoutMnemonic(dialog->controls[i - 1]->text);
        }
        std::fprintf(Out(), "%s [%s]: ", label.c_str(), control.text.c_str());
        std::fflush(Out());
        std::string answer;
        if (!ReadAnswer(answer)) {
            std::fprintf(Out(), "\n");
            return false;
        }
        if (answer.empty()) {
            continue;
        }
        if (answer.size() > control.limit) {
            answer.resize(control.limit);
            std::fprintf(Out(), "(only the first %u characters are taken)\n", control.limit);
        }
        control.text = answer;
    }
    return true;
}

// Only push buttons are offered: the others (check boxes, radio buttons,
// group boxes) are not chosen to end a question.
bool IsPushButton(const Window &control) {
    return control.kind == Kind::Button && (control.style & kButtonTypeMask) <= BS_DEFPUSHBUTTON;
}

// Asks for a push button until one is named; an empty answer is the default
// one. Null at end of input.
Window *AskButton(Dialog *dialog) {
    std::vector<Window *> buttons;
    std::string choices;
    Window *byDefault = nullptr;
    for (auto &control : dialog->controls) {
        if (IsPushButton(*control) && (control->style & WS_VISIBLE) && !(control->style & WS_DISABLED)) {
            buttons.push_back(control.get());
            choices += (choices.empty() ? "" : " / ") + WithoutMnemonic(control->text);
            if (byDefault == nullptr || ((control->style & kButtonTypeMask) == BS_DEFPUSHBUTTON &&
                                         (byDefault->style & kButtonTypeMask) != BS_DEFPUSHBUTTON)) {
                byDefault = control.get();
            }
        }
    }
    const std::string shownDefault = byDefault ? " [" + WithoutMnemonic(byDefault->text) + "]" : "";
    for (;;) {
        std::fprintf(Out(), "%s%s ? ", choices.c_str(), shownDefault.c_str());
        std::fflush(Out());
        std::string answer;
        if (!ReadAnswer(answer)) {
            std::fprintf(Out(), "\n");
            return nullptr;
        }
        if (answer.empty() && byDefault != nullptr) {
            return byDefault;
        }
        for (Window *button : buttons) {
            if (SameTextIgnoringCase(answer.c_str(), WithoutMnemonic(button->text).c_str())) {
                return button;
            }
        }
        std::fprintf(Out(), "Please answer one of: %s\n", choices.c_str());
    }
}

}  // namespace

extern "C" {

const PosixDialogTemplate *PosixFindDialogTemplate(LPCSTR name) {
    // Templates are found by name only; numbered ones are not used here.
    if (PosixResourceDialogs == nullptr || reinterpret_cast<uintptr_t>(name) < 0x10000) {
        return nullptr;
    }
    for (const PosixDialogTemplate *t = PosixResourceDialogs(); t->name != nullptr; ++t) {
        if (SameTextIgnoringCase(t->name, name)) {
            return t;
        }
    }
    return nullptr;
}

HWND PosixCreateDialog(const PosixDialogTemplate *pTemplate, DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    if (pTemplate == nullptr) {
        SetLastError(kErrorResourceNameNotFound);
        return nullptr;
    }
    Dialog *dialog = CreateFromTemplate(pTemplate, lpDialogFunc);
    Window *firstTabStop = FirstTabStop(dialog);
    // A procedure that returns nonzero leaves the focus to the dialog
    // manager, which gives it to the control it was offered; one that
    // returns 0 has set it itself, or wants none there.
    if (SendMessageA(ToHandle(dialog), WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), dwInitParam) &&
        firstTabStop != nullptr && LiveWindows().count(firstTabStop) != 0) {
        SetFocus(ToHandle(firstTabStop));
    }
    return ToHandle(dialog);
}

void PosixDestroyDialog(HWND hDlg) {
    if (Dialog *dialog = DialogFromHandle(hDlg)) {
        Destroy(dialog);
    }
}

BOOL PosixTakeQuitMessage(int *pExitCode) {
    int code = 0;
    if (!QuitTaken(code)) {
        return FALSE;
    }
    if (pExitCode) {
        *pExitCode = code;
    }
    return TRUE;
}

void PosixSetDialogStreams(FILE *inputFile, FILE *outputFile) {
    InputStream = inputFile;
    OutputStream = outputFile;
}

INT_PTR WINAPI DialogBoxParamA(HINSTANCE, LPCSTR lpTemplateName, HWND, DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    const PosixDialogTemplate *pTemplate = PosixFindDialogTemplate(lpTemplateName);
    if (pTemplate == nullptr || lpDialogFunc == nullptr) {
        SetLastError(kErrorResourceNameNotFound);
        return -1;
    }
    // A quit message left from before would end the new loop at once, as it
    // does on Windows; this layer starts each dialog with a clean queue.
    QuitPosted = false;
    HWND hDlg = PosixCreateDialog(pTemplate, lpDialogFunc, dwInitParam);
    Dialog *dialog = DialogFromHandle(hDlg);

    int quitCode = 0;
    while (!QuitTaken(quitCode)) {
        ShowDialog(dialog);
        Window *button = nullptr;
        if (AskEdits(dialog)) {
            button = AskButton(dialog);
        }
        if (button == nullptr) {
            // End of input is the close box; no more answers can come, so
            // the loop ends even if the procedure keeps the dialog open.
            SendMessageA(hDlg, WM_CLOSE, 0, 0);
            QuitTaken(quitCode);
            break;
        }
        SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(button->id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    }
    std::fflush(Out());
    // The window is destroyed after the loop, so its procedure sees
    // WM_DESTROY once more; a quit it posts then stays pending, as there.
    SendMessageA(hDlg, WM_DESTROY, 0, 0);
    Destroy(dialog);
    // A loop ended by the quit message rather than by EndDialog returns 1
    // (observed with the system's user32 under Wine), whatever the quit code.
    return kQuitLoopResult;
}

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    Window *window = FromHandle(hWnd);
    if (window == nullptr) {
        return 0;
    }
    if (window->kind == Kind::Dialog) {
        return DialogMessage(static_cast<Dialog *>(window), Msg, wParam, lParam);
    }
    return ControlMessage(window, Msg, wParam, lParam);
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
    Dialog *dialog = DialogFromHandle(hDlg);
    if (dialog == nullptr) {
        return nullptr;
    }
    Window *control = FindControl(dialog, nIDDlgItem);
    if (control == nullptr) {
        SetLastError(kErrorControlIdNotFound);
        return nullptr;
    }
    return ToHandle(control);
}

LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
    HWND hControl = GetDlgItem(hDlg, nIDDlgItem);
    return hControl ? SendMessageA(hControl, Msg, wParam, lParam) : 0;
}

UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
    if (lpString == nullptr || cchMax <= 0) {
        return 0;
    }
    lpString[0] = '\0';
    HWND hControl = GetDlgItem(hDlg, nIDDlgItem);
    if (hControl == nullptr) {
        return 0;
    }
    return static_cast<UINT>(
        SendMessageA(hControl, WM_GETTEXT, static_cast<WPARAM>(cchMax), reinterpret_cast<LPARAM>(lpString)));
}

BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
    HWND hControl = GetDlgItem(hDlg, nIDDlgItem);
    if (hControl == nullptr) {
        return FALSE;
    }
    return static_cast<BOOL>(SendMessageA(hControl, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)));
}

HWND WINAPI SetFocus(HWND hWnd) {
    Window *window = nullptr;
    if (hWnd != nullptr) {
        window = FromHandle(hWnd);
        if (window == nullptr) {
            return nullptr;
        }
    }
    Window *previous = Focus;
    if (window == previous) {
        return ToHandle(previous);
    }
    // The window losing the focus hears of it first, then the one that gets
    // it; an edit control tells its parent each time.
    Focus = window;
    if (previous != nullptr) {
        if (previous->kind == Kind::Edit) {
            SendMessageA(ToHandle(previous->parent), WM_COMMAND, MAKEWPARAM(previous->id, EN_KILLFOCUS),
                         reinterpret_cast<LPARAM>(previous));
        } else if (previous->kind == Kind::Dialog) {
            SendMessageA(ToHandle(previous), WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
        }
    }
    if (window != nullptr && Focus == window && LiveWindows().count(window) != 0) {
        if (window->kind == Kind::Edit) {
            SendMessageA(ToHandle(window->parent), WM_COMMAND, MAKEWPARAM(window->id, EN_SETFOCUS),
                         reinterpret_cast<LPARAM>(window));
        } else if (window->kind == Kind::Dialog) {
            SendMessageA(ToHandle(window), WM_SETFOCUS, reinterpret_cast<WPARAM>(ToHandle(previous)), 0);
        }
    }
    return previous != nullptr && LiveWindows().count(previous) != 0 ? ToHandle(previous) : nullptr;
}

HWND WINAPI GetFocus(void) { return Focus != nullptr ? ToHandle(Focus) : nullptr; }

void WINAPI PostQuitMessage(int nExitCode) {
    QuitPosted = true;
    QuitCode = nExitCode;
}

}  // extern "C"

// Message boxes without a window system: the caption and text go to standard
// error, and the box is "closed" with OK at once.

#include "user32.h"

#include <atomic>
#include <stdio.h>
#include <string.h>

namespace {

std::atomic<PosixMessageBoxHook> messageBoxHook{nullptr};

}  // namespace

void PosixSetMessageBoxHook(PosixMessageBoxHook hook) { messageBoxHook.store(hook); }

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    if (PosixMessageBoxHook hook = messageBoxHook.load())
        return hook(hWnd, lpText, lpCaption, uType);
    // A box without caption is titled "Error" by Windows. System texts end in
    // CR LF, which a terminal line does not need.
    const char *text = lpText ? lpText : "";
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n'))
        --length;
    fprintf(stderr, "[%s] %.*s\n", lpCaption ? lpCaption : "Error", static_cast<int>(length), text);
    fflush(stderr);
    return IDOK;
}

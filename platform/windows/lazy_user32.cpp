// Linked into the console program only. Its one call into user32 is the
// message box of a problem report, which a console run never shows, yet
// importing user32 made the system load it, and under Wine set up the
// graphics and their fonts, before main(): 24 ms of every run, twice the
// conversion of a 2 MB listing. The import's pointer is defined here
// instead, and loads user32 the first time a message box is asked for.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

using MessageBoxAFunction = int(WINAPI *)(HWND, LPCSTR, LPCSTR, UINT);

int WINAPI MessageBoxAOnFirstCall(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    const HMODULE user32 = LoadLibraryA("user32.dll");
    const FARPROC found = user32 != nullptr ? GetProcAddress(user32, "MessageBoxA") : nullptr;
    if (found == nullptr)
        return 0;
    const auto show = reinterpret_cast<MessageBoxAFunction>(reinterpret_cast<void (*)(void)>(found));
    return show(hWnd, lpText, lpCaption, uType);
}

}  // namespace

// Every call of MessageBoxA goes through this pointer, by the name the
// import library would give it.
#if defined(__i386__)
extern "C" MessageBoxAFunction g_messageBoxAImport __asm__("__imp__MessageBoxA@16");
#else
extern "C" MessageBoxAFunction g_messageBoxAImport __asm__("__imp_MessageBoxA");
#endif
MessageBoxAFunction g_messageBoxAImport = MessageBoxAOnFirstCall;

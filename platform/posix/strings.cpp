// The kernel32 string calls. Like Windows, they treat a null string as empty
// rather than crashing where they can.

#include "kernel32.h"

#include <string.h>

LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
    if (!lpString1) return nullptr;
    if (!lpString2) lpString2 = "";
    return static_cast<LPSTR>(memmove(lpString1, lpString2, strlen(lpString2) + 1));
}

LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2) {
    if (!lpString1) return nullptr;
    if (!lpString2) lpString2 = "";
    memmove(lpString1 + strlen(lpString1), lpString2, strlen(lpString2) + 1);
    return lpString1;
}

int WINAPI lstrlenA(LPCSTR lpString) { return lpString ? static_cast<int>(strlen(lpString)) : 0; }

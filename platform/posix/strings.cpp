// The kernel32 string calls. Like Windows, they treat a null string as empty
// rather than crashing where they can.

#include "kernel32.h"

#include <string.h>

LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
    if (!lpString1)
        return nullptr;
    if (!lpString2)
        lpString2 = "";
    return static_cast<LPSTR>(memmove(lpString1, lpString2, strlen(lpString2) + 1));
}

LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2) {
    if (!lpString1)
        return nullptr;
    if (!lpString2)
        lpString2 = "";
    memmove(lpString1 + strlen(lpString1), lpString2, strlen(lpString2) + 1);
    return lpString1;
}

int WINAPI lstrlenA(LPCSTR lpString) { return lpString ? static_cast<int>(strlen(lpString)) : 0; }

namespace {

// The characters of code page 1252's bytes 0x80 to 0x9F; the five bytes the
// code page leaves undefined stand for the C1 controls of the same value, as
// on Windows.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The byte of code page 1252 for one UTF-16 unit, or -1 when it has none.
int Cp1252Byte(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == c)
            return 0x80 + i;
    return -1;
}

}  // namespace

// The ANSI code page here is 1252, and only it (or CP_ACP) is known. What it
// cannot hold becomes the default character, never a look-alike: best-fit
// mapping is never done. Each UTF-16 unit gives one byte, so a character
// beyond the BMP (a surrogate pair) becomes two, as Windows makes it.
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
    (void)dwFlags;
    if ((CodePage != CP_ACP && CodePage != 1252) || lpWideCharStr == nullptr || cbMultiByte < 0 ||
        (cbMultiByte > 0 && lpMultiByteStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t cUnits;
    if (cchWideChar < 0) {
        cUnits = 0;
        while (lpWideCharStr[cUnits] != 0)
            ++cUnits;
        ++cUnits;
    } else {
        cUnits = static_cast<size_t>(cchWideChar);
    }
    const char fallback = lpDefaultChar != nullptr ? *lpDefaultChar : '?';
    if (lpUsedDefaultChar != nullptr)
        *lpUsedDefaultChar = FALSE;
    size_t cb = 0;
    for (size_t i = 0; i < cUnits; ++i) {
        const char16_t c = lpWideCharStr[i];
        int b = Cp1252Byte(c);
        if (b < 0) {
            b = static_cast<unsigned char>(fallback);
            if (lpUsedDefaultChar != nullptr)
                *lpUsedDefaultChar = TRUE;
        }
        if (cbMultiByte > 0) {
            if (cb >= static_cast<size_t>(cbMultiByte)) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            lpMultiByteStr[cb] = static_cast<char>(b);
        }
        ++cb;
    }
    return static_cast<int>(cb);
}

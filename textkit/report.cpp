// The error box for failed system calls, and the record of the last
// directory lookup shared by the name checks.
#include "textkit/textkit.h"

#include <cstdio>

WIN32_FIND_DATAA FindData;

namespace {
ReportSink g_sink = nullptr;
}

void SetReportSink(ReportSink sink) { g_sink = sink; }

void ReportLastError(const char *pszCaption) {
    const DWORD code = GetLastError();
    char *pszText = nullptr;
    const DWORD cchText =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
                       0x0400, reinterpret_cast<LPSTR>(&pszText), 0, nullptr);

    // Some codes have no text in the system's tables; the number is still
    // worth more to the user than an empty box.
    char fallback[32];
    const char *pszShown = pszText;
    if (cchText == 0 || pszText == nullptr) {
        std::snprintf(fallback, sizeof fallback, "Error %lu", static_cast<unsigned long>(code));
        pszShown = fallback;
    }

    if (g_sink != nullptr)
        g_sink(pszCaption, pszShown);
    else
        MessageBoxA(nullptr, pszShown, pszCaption, MB_ICONERROR | MB_OK);

    if (pszText != nullptr)
        LocalFree(pszText);
    // The caller may still want to act on the code after the box is gone.
    SetLastError(code);
}

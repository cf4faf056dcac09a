// The error box for failed system calls, and the record of the last
// directory lookup shared by the name checks.
#include "textkit/textkit.h"

#include <cstdio>
#include <cstring>

WIN32_FIND_DATAA FindData;

namespace {
ReportSink g_sink = nullptr;
ReportSinkWith g_sinkWith = nullptr;
void *g_sinkContext = nullptr;
const char *g_file = nullptr;
DWORD g_reportedCode = 0;
DWORD g_reportCount = 0;

// A report must not fail for want of memory: it is how running out of
// memory is told. The text is built in place; a very long name is cut.
constexpr size_t kReportTextSize = 1200;

// The caption with its "%s" replaced by the report's file. Not a printf
// format: nothing else in it is read, and a name holding "%" stays as it is.
const char *CaptionFor(const char *pszCaption, char *pszOut, size_t cchOut) {
    const char *pszMark = pszCaption != nullptr ? std::strstr(pszCaption, "%s") : nullptr;
    if (pszMark == nullptr)
        return pszCaption;
    const char *pszFile = g_file != nullptr ? g_file : "the file";
    std::snprintf(pszOut, cchOut, "%.*s%s%s", static_cast<int>(pszMark - pszCaption), pszCaption, pszFile,
                  pszMark + 2);
    return pszOut;
}

void ShowToSinkOrBox(const char *pszCaption, const char *pszText) {
    ++g_reportCount;
    char caption[kReportTextSize];
    pszCaption = CaptionFor(pszCaption, caption, sizeof caption);
    char text[kReportTextSize];
    const char *pszShown = pszText;
    if (g_file != nullptr) {
        std::snprintf(text, sizeof text, "%s: %s", g_file, pszText);
        pszShown = text;
    }
    if (g_sink == nullptr && g_sinkWith == nullptr) {
        MessageBoxA(nullptr, pszShown, pszCaption, MB_ICONERROR | MB_OK);
        return;
    }
    // A sink that fails (it may need memory of its own) loses the report,
    // not the caller's clean-up: the caller's result still tells the failure.
    try {
        if (g_sinkWith != nullptr)
            g_sinkWith(g_sinkContext, pszCaption, pszShown);
        else
            g_sink(pszCaption, pszShown);
    } catch (...) {
    }
}

}  // namespace

void SetReportSink(ReportSink sink) {
    g_sink = sink;
    g_sinkWith = nullptr;
    g_sinkContext = nullptr;
}

void SetReportSinkWith(ReportSinkWith sink, void *context) {
    g_sink = nullptr;
    g_sinkWith = sink;
    g_sinkContext = sink != nullptr ? context : nullptr;
}

DWORD ReportedSystemError() { return g_reportedCode; }
DWORD ReportCount() { return g_reportCount; }

const char *SetReportFile(const char *pszFile) {
    const char *previous = g_file;
    g_file = pszFile;
    return previous;
}

void ReportProblem(const char *pszCaption, const char *pszText) {
    const DWORD code = GetLastError();
    ShowToSinkOrBox(pszCaption, pszText != nullptr ? pszText : "");
    SetLastError(code);
}

void ReportLastError(const char *pszCaption) {
    const DWORD code = GetLastError();
    char *pszText = nullptr;
    const DWORD cchText = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                                         code, 0x0400, reinterpret_cast<LPSTR>(&pszText), 0, nullptr);

    // Some codes have no text in the system's tables; the number is still
    // worth more to the user than an empty box.
    char fallback[32];
    const char *pszShown = pszText;
    if (cchText == 0 || pszText == nullptr) {
        std::snprintf(fallback, sizeof fallback, "Error %lu", static_cast<unsigned long>(code));
        pszShown = fallback;
    }

    g_reportedCode = code;
    ShowToSinkOrBox(pszCaption, pszShown);
    g_reportedCode = 0;

    if (pszText != nullptr)
        LocalFree(pszText);
    // The caller may still want to act on the code after the box is gone.
    SetLastError(code);
}

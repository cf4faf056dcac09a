// The rewriter: every prototype line of the include file whose function the
// listing names as a COMDAT symbol becomes a SYSCALL prototype of the
// decorated symbol and a TEXTEQU keeping the plain name; every other line is
// copied byte for byte. The whole output is written at once.
#include "protoconv/protoconv.h"

#include "protoconv/comdat_index.h"
#include "platform/ascii.h"

#include <cstring>
#include <string>

namespace {

// Shorter lines cannot hold "PROTO" with a name in front of it.
constexpr DWORD kMinProtoLine = 5;

ProtoLineObserver g_observer = nullptr;
void *g_observerContext = nullptr;
ConversionOutcome g_outcome = CONVERSION_NOT_RUN;

// Collects one piece of output. A failed append has already been reported by
// the writer; what is left is to remember that the output is incomplete.
void Append(const char *pSource, DWORD cbSource, bool *pComplete) {
    if (!WriteToMemHeap(&OutputText, pSource, cbSource))
        *pComplete = false;
}

void CopyLine(const char *pLine, DWORD cchLine, bool *pComplete) {
    // The bytes behind every line are readable: the next line, or the zero
    // bytes that follow a loaded text.
    const bool hasCrLf = pLine[cchLine] == '\r' && pLine[cchLine + 1] == '\n';
    const DWORD cb = cchLine + (hasCrLf ? 2 : 0);
    if (cb != 0)
        Append(pLine, cb, pComplete);
}

void AppendReplacement(bool *pComplete) {
    const DWORD cchDecorated = DecoratedNameLength();
    Append("\t\t", 2, pComplete);
    Append(DecoratedName, cchDecorated, pComplete);
    Append(" PROTO SysCall ", 0, pComplete);
    if (ArgTextLength() != 0)
        Append(ArgText, ArgTextLength(), pComplete);
    Append("\r\n", 0, pComplete);
    Append("\t\t", 2, pComplete);
    Append(ProtoName, 0, pComplete);
    Append(" TEXTEQU ", 0, pComplete);
    Append("<", 0, pComplete);
    Append(DecoratedName, cchDecorated, pComplete);
    Append(">", 0, pComplete);
    Append("\r\n", 0, pComplete);
}

void Notify(DWORD nLine, const char *pszName, bool found) {
    if (g_observer == nullptr)
        return;
    ProtoLineEvent event;
    event.nLine = nLine;
    event.pszName = pszName;
    event.pszDecorated = found ? DecoratedName : nullptr;
    event.cMatches = CountComdatSymbols(pszName);
    g_observer(g_observerContext, &event);
}

// Parses and looks up one prototype line (its text up to the first CR or zero
// byte is cchSpan bytes); true when it was replaced.
bool ConvertPrototypeLine(DWORD nLine, const char *pLine, DWORD cchSpan, bool *pComplete) {
    DWORD i = 0;
    while (i < cchSpan && IsBlank(pLine[i]))
        ++i;
    const DWORD nameStart = i;
    while (i < cchSpan && !IsBlank(pLine[i]))
        ++i;
    const DWORD cchName = i - nameStart;

    if (cchName >= kProtoNameSize) {
        // Cutting the name would look up, and declare, another function.
        const std::string name(pLine + nameStart, cchName);
        Notify(nLine, name.c_str(), false);
        return false;
    }
    std::memcpy(ProtoName, pLine + nameStart, cchName);
    ProtoName[cchName] = '\0';

    // The argument text starts at the first ":" of the code; a ":" inside the
    // comment that a ";" starts is no argument.
    while (i < cchSpan && pLine[i] != ':' && pLine[i] != ';')
        ++i;
    if (i < cchSpan && pLine[i] == ':')
        SetArgText(pLine + i, cchSpan - i);
    else
        SetArgText("", 0);

    const bool found = LookupComdatSymbol() != 0;
    Notify(nLine, ProtoName, found);
    if (found)
        AppendReplacement(pComplete);
    return found;
}

void ConvertLine(DWORD nLine, const char *pLine, DWORD cchLine, bool *pComplete) {
    if (cchLine >= kMinProtoLine) {
        const int found = SearchDelimitedWord(1, pLine, "PROTO", 1, " \t", " \t");
        // A line too long for the search (-1) is data or a macro, never a
        // prototype: it is copied as it stands.
        if (found > 0) {
            const int cchSpan = LineSpanLength(pLine);
            if (ConvertPrototypeLine(nLine, pLine, static_cast<DWORD>(cchSpan), pComplete))
                return;
        }
    }
    CopyLine(pLine, cchLine, pComplete);
}

void ReleaseListing() {
    // The index reads the listing's text in place.
    ComdatIndexRelease();
    ReleaseLineRecord(&DumpbinLines);
}

void WriteOutput(HANDLE hOut, bool complete) {
    DWORD cbWritten = 0;
    const DWORD cbData = OutputText.cbData;
    BOOL ok = TRUE;
    if (cbData != 0 && hOut != nullptr)
        ok = WriteFile(hOut, OutputText.pData, cbData, &cbWritten, nullptr);
    if (cbData != 0 && hOut != nullptr && (!ok || cbWritten != cbData)) {
        // A short write succeeds without an error of its own; the usual cause
        // is a full disk.
        if (ok)
            SetLastError(ERROR_DISK_FULL);
        ReportLastError("ConvertPrototypes WriteFile");
        g_outcome = CONVERSION_WRITE_FAILED;
        return;
    }
    g_outcome = complete ? CONVERSION_WRITTEN : CONVERSION_APPEND_FAILED;
}

} // namespace

void SetProtoLineObserver(ProtoLineObserver observer, void *pContext) {
    g_observer = observer;
    g_observerContext = pContext;
}

ConversionOutcome LastConversionOutcome() { return g_outcome; }

DWORD ConvertPrototypes(HWND hOwner, LineIndex *pRecord) {
    (void)hOwner;
    g_outcome = CONVERSION_NOT_RUN;
    DWORD result = 1;

    std::memset(&DumpbinLines, 0, sizeof DumpbinLines);
    TextBlock listing;
    std::memset(&listing, 0, sizeof listing);
    if (!LoadFileToMemory(DumpbinName, &listing)) {
        g_outcome = CONVERSION_NO_LISTING;
    } else {
        DumpbinLines.hMem = listing.hMem;
        DumpbinLines.pText = listing.pText;
        DumpbinLines.cbText = listing.cbText;
        // A listing that fails to index simply has no lines.
        DumpbinLines.nCommand = LI_INDEX;
        LineIndexCommand(&DumpbinLines);
        DumpbinLines.nCommand = LI_SELECT;
        DumpbinLines.nLine = 1;
        LineIndexCommand(&DumpbinLines);
        ComdatIndexBuild(&DumpbinLines);

        const HANDLE hOut = pRecord->hOutFile;
        const DWORD cLines = pRecord->cCrLfLines + pRecord->cTailLines;
        if (cLines == 0) {
            result = 0;
        } else {
            bool complete = true;
            for (DWORD n = 1; n <= cLines; ++n) {
                pRecord->nLine = n;
                pRecord->nCommand = LI_SELECT;
                if (!LineIndexCommand(pRecord)) {
                    complete = false;
                    break;
                }
                ConvertLine(n, pRecord->pLine, pRecord->cchLine, &complete);
            }
            WriteOutput(hOut, complete);
            WriteToMemHeap(&OutputText, nullptr, 0);
        }
    }

    pRecord->nCommand = LI_RELEASE;
    LineIndexCommand(pRecord);
    ReleaseListing();
    return result;
}

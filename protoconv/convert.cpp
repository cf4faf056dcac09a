// The rewriter: every prototype line of the include file whose function the
// listing names as a COMDAT symbol becomes a SYSCALL prototype of the
// decorated symbol and a TEXTEQU keeping the plain name; every other line is
// copied byte for byte. The whole output is written at once.
#include "protoconv/protoconv.h"

#include "protoconv/comdat_index.h"
#include "platform/ascii.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// Shorter lines cannot hold "PROTO" with a name in front of it.
constexpr DWORD kMinProtoLine = 5;

ProtoLineObserver g_observer = nullptr;
void *g_observerContext = nullptr;
ConversionOutcome g_outcome = CONVERSION_NOT_RUN;
ConversionFile g_outcomeFile = CONVERSION_FILE_NONE;
TextBlock g_handedListing = {nullptr, nullptr, 0};
MemHeapBlock *g_keptOutput = nullptr;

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

void Notify(DWORD nLine, const char *pLine, DWORD cchLine, const char *pszName, bool found) {
    if (g_observer == nullptr)
        return;
    ProtoLineEvent event;
    event.nLine = nLine;
    event.pLine = pLine;
    event.cchLine = cchLine;
    event.pszName = pszName;
    event.pszDecorated = found ? DecoratedName : nullptr;
    event.cMatches = CountComdatSymbols(pszName);
    g_observer(g_observerContext, &event);
}

// Parses and looks up one prototype line (its text up to the first CR or zero
// byte is cchSpan bytes); true when it was replaced.
bool ConvertPrototypeLine(DWORD nLine, const char *pLine, DWORD cchLine, DWORD cchSpan, bool *pComplete) {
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
        Notify(nLine, pLine, cchLine, name.c_str(), false);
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
    Notify(nLine, pLine, cchLine, ProtoName, found);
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
            if (ConvertPrototypeLine(nLine, pLine, cchLine, static_cast<DWORD>(cchSpan), pComplete))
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

// Memory ran out for file: reported under its name, nothing is written.
void OutOfMemory(ConversionFile file, const char *pszCaption) {
    g_outcome = CONVERSION_OUT_OF_MEMORY;
    g_outcomeFile = file;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    if (pszCaption == nullptr)
        return;
    // Reports of the collection name the output already (the job's).
    if (file == CONVERSION_FILE_LISTING) {
        ReportFileScope listing(DumpbinName);
        ReportLastError(pszCaption);
    } else {
        ReportLastError(pszCaption);
    }
}

void WriteOutput(HANDLE hOut, bool complete) {
    // An output that lacks pieces would look like a conversion; the failed
    // append has been reported by the writer.
    if (!complete) {
        OutOfMemory(CONVERSION_FILE_OUTPUT, nullptr);
        return;
    }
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
    g_outcome = CONVERSION_WRITTEN;
}

ConversionFile g_phase = CONVERSION_FILE_NONE;

DWORD Convert(LineIndex *pRecord);
// 1 when the text holds a CR LF, looking no further than the first.
size_t HasCrLf(const char *pText, size_t cbText) {
    const char *p = pText;
    const char *end = pText + cbText;
    while (p < end) {
        const void *cr = std::memchr(p, '\r', static_cast<size_t>(end - p));
        if (cr == nullptr)
            return 0;
        p = static_cast<const char *>(cr) + 1;
        if (p < end && *p == '\n')
            return 1;
    }
    return 0;
}

void FreeTextBlock(TextBlock *pBlock) {
    if (pBlock->hMem != nullptr) {
        GlobalUnlock(pBlock->hMem);
        GlobalFree(pBlock->hMem);
    }
    std::memset(pBlock, 0, sizeof *pBlock);
}

// The listing handed over by the front end, else the file named in
// DumpbinName, loaded and prepared.
bool TakeListing(TextBlock *pListing, bool *pHanded) {
    *pHanded = g_handedListing.hMem != nullptr;
    if (*pHanded) {
        *pListing = g_handedListing;
        std::memset(&g_handedListing, 0, sizeof g_handedListing);
        return true;
    }
    return LoadFileToMemory(DumpbinName, pListing) && PrepareListing(pListing);
}

} // namespace

void HandOverListing(const TextBlock *pListing) {
    FreeTextBlock(&g_handedListing);
    if (pListing != nullptr)
        g_handedListing = *pListing;
}

DWORD PrepareListing(TextBlock *pBlock) { return pBlock->hMem != nullptr ? 1 : 0; }

DWORD ListingReadAsText(const char *pFirst, DWORD cbFirst) {
    (void)pFirst;
    (void)cbFirst;
    return 1;
}

void KeepConversionOutput(MemHeapBlock *pOutput) { g_keptOutput = pOutput; }

void SetProtoLineObserver(ProtoLineObserver observer, void *pContext) {
    g_observer = observer;
    g_observerContext = pContext;
}

ConversionOutcome LastConversionOutcome() { return g_outcome; }

ConversionFile LastConversionFile() { return g_outcomeFile; }

DWORD ListingLinesProblem(size_t cbText, size_t cCrLf, char *pszOut, DWORD cchOut) {
    const char *pszProblem = nullptr;
    if (cbText == 0)
        pszProblem = "it is empty";
    else if (cCrLf == 0)
        pszProblem = "it has no CR LF line, so no COMDAT line can be read from it";
    if (cchOut != 0)
        pszOut[0] = '\0';
    if (pszProblem == nullptr)
        return 0;
    if (cchOut != 0) {
        if (cbText == 0)
            std::snprintf(pszOut, cchOut, "%s", pszProblem);
        else
            std::snprintf(pszOut, cchOut, "%s; %s", pszProblem, kNeedsCrLfLineEnds);
    }
    return 1;
}

// Memory may also run out in the C++ parts (the COMDAT index, the texts of a
// line, an observer): the conversion then ends as when the heap runs out,
// with everything released and nothing written.
DWORD ConvertPrototypes(HWND hOwner, LineIndex *pRecord) {
    (void)hOwner;
    g_outcome = CONVERSION_NOT_RUN;
    g_outcomeFile = CONVERSION_FILE_NONE;
    try {
        return Convert(pRecord);
    } catch (const std::bad_alloc &) {
        OutOfMemory(g_phase, "ConvertPrototypes");
        WriteToMemHeap(&OutputText, nullptr, 0);
        pRecord->nCommand = LI_RELEASE;
        LineIndexCommand(pRecord);
        ReleaseListing();
        return 1;
    }
}

namespace {

DWORD Convert(LineIndex *pRecord) {
    DWORD result = 1;

    g_phase = CONVERSION_FILE_LISTING;
    std::memset(&DumpbinLines, 0, sizeof DumpbinLines);
    TextBlock listing;
    std::memset(&listing, 0, sizeof listing);
    bool handed = false;
    if (!TakeListing(&listing, &handed)) {
        // The load has reported why.
        if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY)
            OutOfMemory(CONVERSION_FILE_LISTING, nullptr);
        else
            g_outcome = CONVERSION_NO_LISTING;
    } else {
        DumpbinLines.hMem = listing.hMem;
        DumpbinLines.pText = listing.pText;
        DumpbinLines.cbText = listing.cbText;
        // The COMDAT index finds its lines in the text itself: only the
        // linear scan walks the line table, and a library listing's table
        // costs more than the index. A listing of 2 bytes or less has no
        // lines; a longer one fails to index only for want of memory.
        DWORD indexed = 0;
        if (GetComdatLookupMode() != COMDAT_LOOKUP_INDEXED) {
            DumpbinLines.nCommand = LI_INDEX;
            indexed = LineIndexCommand(&DumpbinLines);
            if (!indexed && DumpbinLines.cbText > 2)
                OutOfMemory(CONVERSION_FILE_LISTING, "ConvertPrototypes LI_INDEX");
        }
        char problem[kProblemTextSize];
        // Whether the listing has a CR LF at all is all the check needs.
        const size_t cCrLf = indexed ? DumpbinLines.cCrLfLines : HasCrLf(DumpbinLines.pText, DumpbinLines.cbText);
        // A listing handed over was checked by the front end as it was read
        // (it may have kept only some of its lines).
        if (g_outcome != CONVERSION_OUT_OF_MEMORY && !handed &&
            ListingLinesProblem(DumpbinLines.cbText, cCrLf, problem, sizeof problem)) {
            ReportFileScope file(DumpbinName);
            ReportProblem("ConvertPrototypes", problem);
        }
        if (indexed) {
            DumpbinLines.nCommand = LI_SELECT;
            DumpbinLines.nLine = 1;
            LineIndexCommand(&DumpbinLines);
        }
        ComdatIndexBuild(&DumpbinLines);

        const HANDLE hOut = pRecord->hOutFile;
        const DWORD cLines = pRecord->cCrLfLines + pRecord->cTailLines;
        if (g_outcome == CONVERSION_OUT_OF_MEMORY) {
            // Nothing is written.
        } else if (cLines == 0) {
            result = 0;
        } else {
            g_phase = CONVERSION_FILE_OUTPUT;
            bool complete = true;
            for (DWORD n = 1; n <= cLines && complete; ++n) {
                pRecord->nLine = n;
                pRecord->nCommand = LI_SELECT;
                if (!LineIndexCommand(pRecord)) {
                    complete = false;
                    break;
                }
                ConvertLine(n, pRecord->pLine, pRecord->cchLine, &complete);
            }
            WriteOutput(hOut, complete);
            if (g_keptOutput != nullptr) {
                *g_keptOutput = OutputText;
                std::memset(&OutputText, 0, sizeof OutputText);
            } else {
                WriteToMemHeap(&OutputText, nullptr, 0);
            }
        }
    }

    pRecord->nCommand = LI_RELEASE;
    LineIndexCommand(pRecord);
    ReleaseListing();
    return result;
}

} // namespace

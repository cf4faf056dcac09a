// One job over one text: output file, load, index, then the per-file routine.
#include "textkit/textkit.h"

#include <cstdio>
#include <cstring>

namespace {

// Undoes what the job acquired before the per-file routine took over; the
// output file stays behind empty and closed.
void AbandonJob(LineIndex *pRecord) { ReleaseLineRecord(pRecord); }

// Reports under the name of the file the failure is about.
void ReportAbout(const char *pszFile, const char *pszCaption, const char *pszProblem) {
    ReportFileScope file(pszFile);
    if (pszProblem != nullptr)
        ReportProblem(pszCaption, pszProblem);
    else
        ReportLastError(pszCaption);
}

// From the loaded text on, both jobs are one: the record takes the block
// over, indexes it and hands it to the per-file routine; reports name
// pszInput.
DWORD IndexAndRun(HWND hOwner, const char *pszInput, const char *pszOutput, const TextBlock *pBlock,
                  LineIndex *pRecord, PerFileRoutine pfnPerFile) {
    pRecord->hMem = pBlock->hMem;
    pRecord->pText = pBlock->pText;
    pRecord->cbText = pBlock->cbText;

    // A text without lines ends the job below; one that loses its last line
    // is still converted, but not without a word.
    char problem[kProblemTextSize];
    const bool noLines = pRecord->cbText <= 2;
    if (TextLinesProblem(pRecord->pText, pRecord->cbText, problem, sizeof problem))
        ReportAbout(pszInput, "Symbridge: cannot read the lines of %s", problem);

    pRecord->nCommand = LI_INDEX;
    if (!LineIndexCommand(pRecord)) {
        // Past the size check the index fails only for want of memory; the
        // heap need not say so itself.
        const DWORD code = noLines ? ERROR_HANDLE_EOF : ERROR_NOT_ENOUGH_MEMORY;
        if (!noLines) {
            SetLastError(code);
            ReportAbout(pszInput, "Symbridge: not enough memory for %s", nullptr);
        }
        AbandonJob(pRecord);
        SetLastError(code);
        return 0;
    }

    pRecord->nLine = 1;
    pRecord->nCommand = LI_SELECT;
    if (pRecord->cCrLfLines + pRecord->cTailLines == 0) {
        AbandonJob(pRecord);
        SetLastError(ERROR_HANDLE_EOF);
        return 0;
    }

    ReportFileScope file(pszOutput != nullptr ? pszOutput : pszInput);
    return pfnPerFile(hOwner, pRecord);
}

}  // namespace

const char kNeedsCrLfLineEnds[] = "a Windows text file needs CR LF line ends";

DWORD WriteLinesProblem(const char *pszProblem, bool addLineEndHint, char *pszOut, DWORD cchOut) {
    if (cchOut != 0)
        pszOut[0] = '\0';
    if (pszProblem == nullptr)
        return 0;
    if (cchOut != 0) {
        if (addLineEndHint)
            std::snprintf(pszOut, cchOut, "%s; %s", pszProblem, kNeedsCrLfLineEnds);
        else
            std::snprintf(pszOut, cchOut, "%s", pszProblem);
    }
    return 1;
}

DWORD TextLinesProblem(const char *pText, size_t cbText, char *pszOut, DWORD cchOut) {
    const char *pszProblem = nullptr;
    char sized[80];
    if (cbText == 0) {
        pszProblem = "it is empty";
    } else if (cbText <= 2) {
        std::snprintf(sized, sizeof sized, "it has no lines (%u bytes)", static_cast<unsigned>(cbText));
        pszProblem = sized;
    } else if (pText[cbText - 1] == '\n' && pText[cbText - 2] != '\r') {
        // A text whose last byte is a LF keeps no line after its last CR LF.
        bool anyCrLf = false;
        for (size_t i = 0; i + 1 < cbText && !anyCrLf; ++i)
            anyCrLf = pText[i] == '\r' && pText[i + 1] == '\n';
        pszProblem = anyCrLf ? "the text after its last CR LF ends in a lone LF and would be lost"
                             : "it has no CR LF at all, so it has no lines";
    }
    return WriteLinesProblem(pszProblem, cbText != 0, pszOut, cchOut);
}

DWORD RunLineJob(HWND hOwner, const char *pszInput, LineIndex *pRecord, const char *pszOutput,
                 PerFileRoutine pfnPerFile) {
    // Creating the output truncates it; when it is the input under another
    // name, that would destroy the very text the job is about to read.
    if (pszOutput != nullptr && NamesSameFile(pszInput, pszOutput))
        return 0;

    if (pszOutput != nullptr) {
        HANDLE hOut = CreateAlwaysForWrite(pszOutput);
        if (hOut == INVALID_HANDLE_VALUE) {
            ReportAbout(pszOutput, "Symbridge: cannot create %s", nullptr);
            return 0;
        }
        pRecord->hOutFile = hOut;
    } else {
        pRecord->hOutFile = nullptr;
    }

    TextBlock block;
    std::memset(&block, 0, sizeof block);
    if (!LoadFileToMemory(pszInput, &block)) {
        // A failed load owns nothing the record should free.
        const DWORD code = GetLastError();
        pRecord->hMem = nullptr;
        pRecord->pText = nullptr;
        pRecord->cbText = 0;
        AbandonJob(pRecord);
        SetLastError(code);
        return 0;
    }
    return IndexAndRun(hOwner, pszInput, pszOutput, &block, pRecord, pfnPerFile);
}

DWORD RunLineJobOnText(HWND hOwner, const char *pszName, const TextBlock *pText, LineIndex *pRecord,
                       PerFileRoutine pfnPerFile) {
    pRecord->hOutFile = nullptr;
    return IndexAndRun(hOwner, pszName, nullptr, pText, pRecord, pfnPerFile);
}

// One job over one text: output file, load, index, then the per-file routine.
#include "textkit/textkit.h"

#include <cstring>

namespace {

// Undoes what the job acquired before the per-file routine took over; the
// output file stays behind empty and closed.
void AbandonJob(LineIndex *pRecord) { ReleaseLineRecord(pRecord); }

} // namespace

DWORD RunLineJob(HWND hOwner, const char *pszInput, LineIndex *pRecord, const char *pszOutput,
                 PerFileRoutine pfnPerFile) {
    // Creating the output truncates it; when it is the input under another
    // name, that would destroy the very text the job is about to read.
    if (pszOutput != nullptr && NamesSameFile(pszInput, pszOutput))
        return 0;

    if (pszOutput != nullptr) {
        HANDLE hOut = CreateAlwaysForWrite(pszOutput);
        if (hOut == INVALID_HANDLE_VALUE)
            return 0;
        pRecord->hOutFile = hOut;
    } else {
        pRecord->hOutFile = nullptr;
    }

    TextBlock block;
    std::memset(&block, 0, sizeof block);
    if (!LoadFileToMemory(pszInput, &block)) {
        // A failed load owns nothing the record should free.
        pRecord->hMem = nullptr;
        pRecord->pText = nullptr;
        pRecord->cbText = 0;
        AbandonJob(pRecord);
        return 0;
    }
    pRecord->hMem = block.hMem;
    pRecord->pText = block.pText;
    pRecord->cbText = block.cbText;

    pRecord->nCommand = LI_INDEX;
    if (!LineIndexCommand(pRecord)) {
        AbandonJob(pRecord);
        return 0;
    }

    pRecord->nLine = 1;
    pRecord->nCommand = LI_SELECT;
    if (pRecord->cCrLfLines + pRecord->cTailLines == 0) {
        AbandonJob(pRecord);
        return 0;
    }

    return pfnPerFile(hOwner, pRecord);
}

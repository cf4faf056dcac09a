// Random access by line number to a loaded text, driven by the command code
// kept in the record.
#include "textkit/textkit.h"

#include "textkit/textblock.h"
#include "textkit/internal/linescan.h"

#include <cstdint>
#include <cstring>

static_assert(sizeof(LineEntry) == 8, "a line table entry is 8 bytes on every build");

namespace {

bool RecordPassesCheck(const LineIndex *pRecord) {
    return pRecord->cbText > 2 && pRecord->nCommand >= 1 && pRecord->nCommand <= 6;
}

// Allocates the table for n CR LF lines and fills it, from the count's
// masks when there are some, else by scanning the text again.
DWORD BuildTable(LineIndex *pRecord, DWORD n, const DWORD *pMasks) {
    // One entry per CR LF line and one for a final line without it; sized in
    // 64 bits so that neither the product nor its rounding can wrap.
    const uint64_t cbTable = (static_cast<uint64_t>(n) + 1) * sizeof(LineEntry);
    const uint64_t cbAlloc = (cbTable + 17) & ~static_cast<uint64_t>(15);
    if (cbTable > 0xFFFFFFFFu || cbAlloc > 0xFFFFFFFFu || cbAlloc > SIZE_MAX)
        return 0;

    pRecord->pTable =
        static_cast<LineEntry *>(HeapAlloc(pRecord->hHeap, HEAP_ZERO_MEMORY, static_cast<SIZE_T>(cbAlloc)));
    if (pRecord->pTable == nullptr)
        return 0;

    const DWORD written = pMasks ? FillLineTableFromMasks(pRecord->pText, pRecord->cbText, pMasks, pRecord->pTable)
                                 : FillLineTable(pRecord->pText, pRecord->cbText, pRecord->pTable);
    char *pEnd = pRecord->pText + pRecord->cbText;
    char *pLineStart = written == 0 ? pRecord->pText
                                    : LineStartAddress(pRecord->pText, pRecord->pTable[written - 1].pStart) +
                                          pRecord->pTable[written - 1].cchLen + 2;

    // A last byte LF ends the text even without its CR; what follows the last
    // CR LF is then not a line.
    if (pEnd[-1] != '\n') {
        SetLineStart(pRecord->pTable[written].pStart, pRecord->pText,
                     static_cast<size_t>(pLineStart - pRecord->pText));
        pRecord->pTable[written].cchLen = static_cast<DWORD>(pEnd - pLineStart);
        pRecord->cTailLines = 1;
    } else {
        pRecord->cTailLines = 0;
    }
    pRecord->cCrLfLines = n;
    return 1;
}

DWORD IndexLines(LineIndex *pRecord) {
    pRecord->hHeap = GetProcessHeap();
    if (pRecord->hHeap == nullptr)
        return 0;

    // The count keeps its masks (an eighth of the text) for the table pass.
    // They are scratch, not part of the record: where there is no room for
    // them, both passes scan the text as they would without.
    const DWORD cMasks = CrLfMaskWords(pRecord->pText, pRecord->cbText);
    DWORD *pMasks =
        cMasks == 0 ? nullptr : static_cast<DWORD *>(HeapAlloc(pRecord->hHeap, 0, SIZE_T(cMasks) * sizeof(DWORD)));
    const DWORD n = pMasks ? MarkCrLfPairs(pRecord->pText, pRecord->cbText, pMasks)
                           : CountCrLfPairs(pRecord->pText, pRecord->cbText);
    const DWORD ok = BuildTable(pRecord, n, pMasks);
    if (pMasks)
        HeapFree(pRecord->hHeap, 0, pMasks);
    return ok;
}

DWORD SelectLine(LineIndex *pRecord) {
    const uint64_t cLines = static_cast<uint64_t>(pRecord->cCrLfLines) + pRecord->cTailLines;
    if (pRecord->nLine < 1 || pRecord->nLine > cLines || pRecord->pTable == nullptr)
        return 0;
    const LineEntry &entry = pRecord->pTable[pRecord->nLine - 1];
    pRecord->pLine = LineStartAddress(pRecord->pText, entry.pStart);
    pRecord->cchLine = entry.cchLen;
    return 1;
}

DWORD Release(LineIndex *pRecord) {
    if (pRecord->pText != nullptr) {
        TextBlock text = {pRecord->hMem, pRecord->pText, pRecord->cbText};
        FreeTextBlock(&text);
    }
    if (pRecord->pTable != nullptr)
        HeapFree(pRecord->hHeap, 0, pRecord->pTable);
    if (pRecord->hOutFile != nullptr)
        CloseHandle(pRecord->hOutFile);
    std::memset(pRecord, 0, sizeof *pRecord);
    return 1;
}

}  // namespace

DWORD LineIndexCommand(LineIndex *pRecord) {
    if (!RecordPassesCheck(pRecord))
        return 0;
    switch (pRecord->nCommand) {
    case LI_INDEX:
        return IndexLines(pRecord);
    case LI_SELECT:
        return SelectLine(pRecord);
    case LI_RELEASE:
        return Release(pRecord);
    default:
        // Reserved codes: accepted by the check, but nothing to perform.
        return 0;
    }
}

SelectedLine LineIndexSelect(LineIndex *pRecord) {
    const DWORD ok = LineIndexCommand(pRecord);
    return SelectedLine{ok, pRecord->pLine, pRecord->cchLine};
}

void ReleaseLineRecord(LineIndex *pRecord) {
    pRecord->nCommand = LI_RELEASE;
    if (LineIndexCommand(pRecord))
        return;
    // The index refuses such a record, so it never got a table.
    if (pRecord->pText != nullptr) {
        TextBlock text = {pRecord->hMem, pRecord->pText, pRecord->cbText};
        FreeTextBlock(&text);
    }
    if (pRecord->hOutFile != nullptr)
        CloseHandle(pRecord->hOutFile);
    std::memset(pRecord, 0, sizeof *pRecord);
}

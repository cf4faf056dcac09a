// One job over one text: output file, load, index, then the per-file routine.
#include "textkit/textkit.h"

#include <cstdio>
#include <cstring>

namespace {

// Undoes what the job acquired before the per-file routine took over; the
// output file is closed as it was.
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

    // A text without lines ends the job, and so does one whose lines the
    // index would cut otherwise than the text shows them.
    char problem[kProblemTextSize];
    if (TextLinesProblem(pRecord->pText, pRecord->cbText, problem, sizeof problem)) {
        ReportAbout(pszInput, "Symbridge: cannot read the lines of %s", problem);
        AbandonJob(pRecord);
        SetLastError(ERROR_HANDLE_EOF);
        return 0;
    }

    pRecord->nCommand = LI_INDEX;
    if (!LineIndexCommand(pRecord)) {
        // Past the checks the index fails only for want of memory; the heap
        // need not say so itself.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        ReportAbout(pszInput, "Symbridge: not enough memory for %s", nullptr);
        AbandonJob(pRecord);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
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

HANDLE OpenOutputKeepingContent(const char *pszName, DWORD *pCreated) {
    HANDLE h = CreateFileA(pszName, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    *pCreated = h != INVALID_HANDLE_VALUE && GetLastError() != ERROR_ALREADY_EXISTS;
    return h;
}

namespace {

// Writes all cb bytes at the file pointer; a short write is a full disk.
bool WriteWhole(HANDLE hFile, const char *pData, DWORD cb) {
    if (cb == 0)
        return true;
    DWORD cbWritten = 0;
    if (!WriteFile(hFile, pData, cb, &cbWritten, nullptr))
        return false;
    if (cbWritten != cb) {
        SetLastError(ERROR_DISK_FULL);
        return false;
    }
    return true;
}

bool MoveTo(HANDLE hFile, DWORD offset) {
    LONG high = 0;
    const DWORD at = SetFilePointer(hFile, static_cast<LONG>(offset), &high, FILE_BEGIN);
    return !(at == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS);
}

}  // namespace

DWORD RewriteOutputFile(HANDLE hFile, const char *pData, DWORD cb) {
    if (GetFileType(hFile) != FILE_TYPE_DISK)
        return WriteWhole(hFile, pData, cb) ? 1 : 0;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(hFile, &info))
        return 0;
    // Larger than any output: its old bytes are all overwritten or cut.
    const DWORD cbOld = info.nFileSizeHigh != 0 ? 0xFFFFFFFFu : info.nFileSizeLow;
    if (cb > cbOld) {
        if (!MoveTo(hFile, cbOld))
            return 0;
        if (!WriteWhole(hFile, pData + cbOld, cb - cbOld)) {
            // Back to the old length: the old bytes were not touched.
            const DWORD code = GetLastError();
            if (MoveTo(hFile, cbOld))
                SetEndOfFile(hFile);
            SetLastError(code);
            return 0;
        }
    }
    if (!MoveTo(hFile, 0) || !WriteWhole(hFile, pData, cb < cbOld ? cb : cbOld))
        return 0;
    if (cb < cbOld && !SetEndOfFile(hFile))
        return 0;
    return 1;
}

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
    } else {
        pszProblem = LineEndsProblem(LineEndsOf(pText, cbText), sized, sizeof sized);
    }
    return WriteLinesProblem(pszProblem, cbText != 0, pszOut, cchOut);
}

namespace {

// Set once the job's output holds its new content.
bool g_outputRewritten = false;

// An output the job created holds nothing a user had: when the job ends
// without rewriting it (a failure, or memory that ran out on the way), it
// goes again, so that a failed run leaves no empty file that looks like a
// conversion. Removed only after its handle is closed; another run that
// opened it in between keeps it (the removal is then refused).
class CreatedOutputScope {
public:
    CreatedOutputScope(const char *pszName, LineIndex *pRecord, bool created)
        : name_(pszName), record_(pRecord), created_(created) {}
    ~CreatedOutputScope() {
        if (!created_ || g_outputRewritten)
            return;
        const DWORD code = GetLastError();
        if (record_->hOutFile != nullptr) {
            CloseHandle(record_->hOutFile);
            record_->hOutFile = nullptr;
        }
        DeleteFileA(name_);
        SetLastError(code);
    }
    CreatedOutputScope(const CreatedOutputScope &) = delete;
    CreatedOutputScope &operator=(const CreatedOutputScope &) = delete;

private:
    const char *name_;
    LineIndex *record_;
    bool created_;
};

}  // namespace

DWORD RewriteJobOutput(HANDLE hFile, const char *pData, DWORD cb) {
    if (!RewriteOutputFile(hFile, pData, cb))
        return 0;
    g_outputRewritten = true;
    return 1;
}

DWORD RunLineJob(HWND hOwner, const char *pszInput, LineIndex *pRecord, const char *pszOutput,
                 PerFileRoutine pfnPerFile) {
    // Rewriting the output when it is the input under another name would
    // destroy the very text the job reads.
    if (pszOutput != nullptr && NamesSameFile(pszInput, pszOutput))
        return 0;

    g_outputRewritten = false;
    DWORD created = 0;
    if (pszOutput != nullptr) {
        HANDLE hOut = OpenOutputKeepingContent(pszOutput, &created);
        if (hOut == INVALID_HANDLE_VALUE) {
            ReportAbout(pszOutput, "Symbridge: cannot create %s", nullptr);
            return 0;
        }
        pRecord->hOutFile = hOut;
    } else {
        pRecord->hOutFile = nullptr;
    }
    CreatedOutputScope createdScope(pszOutput, pRecord, created != 0);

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

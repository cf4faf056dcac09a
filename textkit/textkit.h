// Text file toolkit: loading a file whole, indexing its CR LF lines, driving
// a job over one file, collecting output in memory, and the small text
// routines that measure, search and trim lines in place.
//
// Records are plain and a zeroed record is an empty one. On the 32-bit Windows
// program every field is 32 bits wide; on a 64-bit native build handles and
// addresses are pointer-sized and the counts stay 32 bits. A line table entry
// stays 8 bytes on both (see LineStart).
#pragma once

#include "platform/winapi.h"

#include <cstddef>
#include <type_traits>

// A file loaded into one movable global memory block, followed by zero bytes.
struct TextBlock {
    HGLOBAL hMem;
    char *pText;
    DWORD cbText;
};

// Command codes of LineIndexCommand; 2, 5 and 6 pass the record check and are
// reserved.
enum : DWORD {
    LI_INDEX = 1,
    LI_SELECT = 3,
    LI_RELEASE = 4,
};

// Where a table entry's line begins: its address where addresses are 32
// bits; on a 64-bit build its offset from the text's first byte, so that the
// table of a library listing (millions of lines) is not twice the size there
// (texts are below 4 GiB, so the offset always fits). LineStartAddress and
// SetLineStart read and write it the same way on both.
using LineStart = std::conditional<sizeof(char *) == sizeof(DWORD), char *, DWORD>::type;

struct LineEntry {
    LineStart pStart;
    DWORD cchLen;
};

inline char *LineStartAddress(char *, char *pStart) { return pStart; }
inline char *LineStartAddress(char *pText, DWORD offset) { return pText + offset; }
inline const char *LineStartAddress(const char *, const char *pStart) { return pStart; }
inline const char *LineStartAddress(const char *pText, DWORD offset) { return pText + offset; }
inline void SetLineStart(char *&start, char *pText, size_t offset) { start = pText + offset; }
inline void SetLineStart(DWORD &start, char *, size_t offset) { start = static_cast<DWORD>(offset); }

// Begins with the fields of TextBlock so that a file loads straight into it.
struct LineIndex {
    HGLOBAL hMem;
    char *pText;
    DWORD cbText;
    DWORD cCrLfLines;
    DWORD cTailLines;
    DWORD nLine;
    DWORD cchLine;
    char *pLine;
    DWORD nCommand;
    HANDLE hHeap;
    LineEntry *pTable;
    HANDLE hOutFile;
};

struct MemHeapBlock {
    HANDLE hHeap;
    char *pData;
    DWORD cbData;
    // Spare room behind the data, so that appends grow the block
    // geometrically; cbData and the zero byte after the data are what callers
    // see. Zero in a zeroed record.
    DWORD cbCapacity;
};

// An address and a length returned together.
struct TextSpan {
    char *pText;
    DWORD cchText;
};

// What the line-select command hands back besides storing it in the record.
struct SelectedLine {
    DWORD ok;
    char *pLine;
    DWORD cchLine;
};

// Shared helpers ------------------------------------------------------------

extern WIN32_FIND_DATAA FindData;

// Shows the system's text for GetLastError() under pszCaption, as an error box.
// A caption that holds "%s" gets the name of the report's file there
// (ReportFileScope), so that a box can say in the user's words what failed:
// "Symbridge: cannot create %s".
void ReportLastError(const char *pszCaption);

// Where reports go instead of a message box, for front ends without windows
// and for tests. A null sink restores the message box.
typedef void (*ReportSink)(const char *pszCaption, const char *pszText);
void SetReportSink(ReportSink sink);
// The same for a sink that keeps what it is told in an object of its own:
// context is handed back to each call. Either setting replaces the other.
typedef void (*ReportSinkWith)(void *context, const char *pszCaption, const char *pszText);
void SetReportSinkWith(ReportSinkWith sink, void *context);
// While a sink runs: the system error code whose text ReportLastError shows
// (ERROR_NOT_ENOUGH_MEMORY for memory that ran out), 0 for a ReportProblem.
DWORD ReportedSystemError();

// How many reports this process has made (boxes and sink alike), so that a
// front end can tell a run that reported a problem from one that did not.
DWORD ReportCount();

// The file the reports are about: while one is set, every report shows its
// name before the text ("Tool_lib.txt: <text>"). Returns the one set before,
// so that a step can name its own file and give its caller's back.
const char *SetReportFile(const char *pszFile);

// Names the file of the reports for one scope, and gives the one before back
// however the scope ends.
class ReportFileScope {
public:
    explicit ReportFileScope(const char *pszFile) : previous_(SetReportFile(pszFile)) {}
    ~ReportFileScope() { SetReportFile(previous_); }
    ReportFileScope(const ReportFileScope &) = delete;
    ReportFileScope &operator=(const ReportFileScope &) = delete;

private:
    const char *previous_;
};

// Shows pszText, an explanation of the program's own rather than a system
// text, the way ReportLastError shows the system's; the last error is kept.
void ReportProblem(const char *pszCaption, const char *pszText);

// How the lines of a text end. The line index ends a line at CR LF only,
// but the assembler and the editors also end one at a LF alone: a text that
// has such LFs would be read as other lines than it shows, and one with CRs
// alone as one line.
enum LineEndForm : DWORD {
    LINE_ENDS_NONE = 0,   // no CR and no LF: one line at most, without an end
    LINE_ENDS_CRLF = 1,   // every LF follows a CR (a CR alone stays inside its line)
    LINE_ENDS_LF = 2,     // LFs, none of them behind a CR
    LINE_ENDS_CR = 3,     // CRs, and no LF at all
    LINE_ENDS_MIXED = 4,  // CR LF pairs, and LFs alone
};
struct LineEnds {
    LineEndForm form;
    // LINE_ENDS_LF and LINE_ENDS_MIXED: the first line that ends in a LF
    // alone (one more than the CR LF pairs before that LF); else 0.
    DWORD nFirstLfLine;
};
// The form of pText[0, cbText), in one pass that stops at the first LF
// alone (then the pairs before it are counted); a text of 8 MiB or more is
// looked through in parts on the pool's threads (RunParts). It reads no byte
// outside the text. A text's last line may end in nothing.
LineEnds LineEndsOf(const char *pText, size_t cbText);
// The form from what a scan of a text in pieces found: whether it has a CR
// LF pair, the line of its first LF alone (0 for none), whether it has a CR.
// LineEndsOf decides through it too, so that both tell the forms alike.
LineEnds LineEndsFrom(bool anyCrLf, DWORD nFirstLfLine, bool anyCr);
// The offset of the first LF of pText[0, cbText) that follows no CR, or
// cbText when there is none; crBefore tells whether the byte before pText is
// a CR. In parts as LineEndsOf.
size_t FindLoneLf(const char *pText, size_t cbText, bool crBefore);
// What is wrong with line ends of that form in a Windows text ("line 2
// ends in LF alone, ..."), in pszBuf (cchBuf bytes) or a constant; nullptr
// for LINE_ENDS_CRLF and LINE_ENDS_NONE.
const char *LineEndsProblem(const LineEnds &ends, char *pszBuf, DWORD cchBuf);

// What keeps a text from being read as lines ended by CR LF, or empty when
// nothing does: an empty text, one of 2 bytes or less, and one with line
// ends of another form than CR LF (LineEndsOf): a LF alone anywhere, or CRs
// alone. The wording is the command line's and the dialog's alike.
// Returns 1 with the explanation in pszOut (cchOut bytes, cut to fit), or 0
// with pszOut empty; it needs no memory of its own (but for a text of 8 MiB
// or more, looked through on the pool's threads).
DWORD TextLinesProblem(const char *pText, size_t cbText, char *pszOut, DWORD cchOut);
extern const char kNeedsCrLfLineEnds[];
// The common end of the line checks: pszProblem (nullptr for none) into
// pszOut, followed by kNeedsCrLfLineEnds when addLineEndHint is set (an empty
// text needs no hint about line ends). Returns 1 for a problem, else 0.
DWORD WriteLinesProblem(const char *pszProblem, bool addLineEndHint, char *pszOut, DWORD cchOut);
constexpr DWORD kProblemTextSize = 200;

// File loading ----------------------------------------------------------------

constexpr DWORD kResolvedNameSize = 260;
extern char ResolvedName[kResolvedNameSize];

char *SetTestFichier(const char *pszName);
// Fails (0, reported under pszName, nothing held) when the name does not
// resolve, the file does not open, is no file of the disk (a device, pipe or
// socket), is 4 GiB or larger, gets no memory (ERROR_NOT_ENOUGH_MEMORY),
// reads other than the size its directory entry gave (the read's error, or
// ERROR_HANDLE_EOF for a short read), or was written between its lookup and
// the end of its read: another size, or other times of its last write or
// change once read than when opened (ERROR_FILE_INVALID, reported as a file
// that changed while it was read).
DWORD LoadFileToMemory(const char *pszName, TextBlock *pBlock);
// Called, when set, with the name of a file read whole (a load's resolved
// name, the command line's input as it was named) between its read and the
// check that the file is as it was opened: the tests change the file there.
typedef void (*LoadCheckHook)(const char *pszResolved);
void SetLoadCheckHookForTests(LoadCheckHook hook);
HANDLE OpenExistingForRead(const char *pszName);
HANDLE CreateAlwaysForWrite(const char *pszName);

// 1 when both names exist and are the very same file (not the same spelling),
// else 0; a name with wildcards stands for its first match. Used to keep a job
// from truncating its own input.
DWORD NamesSameFile(const char *pszA, const char *pszB);

// Line index --------------------------------------------------------------------

DWORD LineIndexCommand(LineIndex *pRecord);
// The same call, also handing back the selected line for LI_SELECT.
SelectedLine LineIndexSelect(LineIndex *pRecord);
// LI_RELEASE for owners that must undo a load whatever its size: a record
// that the command refuses (a text of 2 bytes or less) still gets its text
// and output file released, and is zeroed.
void ReleaseLineRecord(LineIndex *pRecord);
DWORD CountCrLfPairs(const char *pBytes, DWORD cbBytes);
// Its variants and the stages of LI_INDEX are internal: textkit/internal/linescan.h.

// Line job driver ----------------------------------------------------------------

// Opens an output for writing, sharing nothing (a second writer is refused
// for as long as it is held), without cutting what it holds: it is created
// when missing (*pCreated then 1), else kept as it is until
// RewriteOutputFile replaces its content.
HANDLE OpenOutputKeepingContent(const char *pszName, DWORD *pCreated);
// Makes the file of hFile hold exactly cb bytes of pData. A file of the disk
// first grows by the part beyond its old length, so that running out of
// room (the one failure to expect) leaves it as it was; the old bytes are
// overwritten only then, where no new room is needed. A device or pipe is
// written as it is. Returns 1, or 0 with the last error of the failed call
// (ERROR_DISK_FULL for a short write).
DWORD RewriteOutputFile(HANDLE hFile, const char *pData, DWORD cb);
typedef DWORD (*PerFileRoutine)(HWND hOwner, LineIndex *pRecord);
// Every failure after the name check is reported, naming its file: an output
// that cannot be opened, an input that cannot be loaded or indexed, a text
// without lines or with other line ends than CR LF (TextLinesProblem; the
// last error is then ERROR_HANDLE_EOF). A job that ends with 0 leaves the
// last error of its failure (ERROR_NOT_ENOUGH_MEMORY when memory ran out). While the
// per-file routine runs, reports name the output (the input without one).
// The output is opened without losing what it holds, and changes only when
// the per-file routine rewrites it whole (RewriteOutputFile); an output the
// job created and nothing rewrote is removed again when the job ends.
DWORD RunLineJob(HWND hOwner, const char *pszInput, LineIndex *pRecord, const char *pszOutput,
                 PerFileRoutine pfnPerFile);
// What the per-file routine calls to put its whole result in the job's
// output (RewriteOutputFile), so that the job knows the output is its own.
DWORD RewriteJobOutput(HANDLE hFile, const char *pData, DWORD cb);
// The same job over a text its caller has read already, laid out as
// LoadFileToMemory leaves it (a movable global block, at least 18 zero bytes
// behind the text), so that a front end converts the very bytes it checked
// instead of a second read of the file. The record takes the block over,
// also when the job fails; there is no output file (hOutFile is 0). Reports
// name pszName, the file the text was read from.
DWORD RunLineJobOnText(HWND hOwner, const char *pszName, const TextBlock *pText, LineIndex *pRecord,
                       PerFileRoutine pfnPerFile);

// Memory writer ----------------------------------------------------------------

DWORD WriteToMemHeap(MemHeapBlock *pBlock, const char *pszSource, DWORD cbSource);
// Room for cbMore bytes behind the data, so that the bytes of several
// appends can be copied in at once (by several threads) and counted in
// cbData afterwards; reports and returns 0 as a failed append does.
DWORD ReserveMemHeap(MemHeapBlock *pBlock, DWORD cbMore);

// Text scanning ----------------------------------------------------------------

constexpr DWORD kSpanLimit = 1040;
extern char TrimScratch[kSpanLimit];

int LineSpanLength(const char *pszText);
int SearchText(int nStart, const char *pszSource, const char *pszPattern, DWORD fFold);
int SearchDelimitedWord(int nStart, const char *pszSource, const char *pszPattern, DWORD fFold,
                        const char *pszBefore, const char *pszAfter);
TextSpan TrimToScratch(const char *pszText);

// The line index on arbitrary bytes: the CR LF count and the line table of
// every scan variant (the count that keeps masks and the table built from
// them included), what LI_INDEX and LI_SELECT record, and the form of the
// text's line ends, must equal a plain byte-by-byte reference, at every start
// alignment, without touching a byte outside the block the loader guarantees
// (the form: outside the text itself).
//
// Input: the first byte's low four bits give the text's offset from a 16-byte
// boundary, the rest is the text.
#include "exact_buffer.h"
#include "reference.h"
#include "textkit/textblock.h"
#include "textkit/textkit.h"
#include "textkit/internal/linescan.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Fail(const char *what, unsigned long long got, unsigned long long want) {
    fprintf(stderr, "line index mismatch: %s: got %llu, want %llu\n", what, got, want);
    abort();
}

void Check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "line index mismatch: %s\n", what);
        abort();
    }
}

// Entries written by a table-filling variant must be the reference's CR LF
// lines, and nothing may be written behind the table's n + 1 entries.
void CheckFill(DWORD (*fill)(char *, DWORD, LineEntry *), const char *name, char *text, DWORD size,
               const std::vector<ref::Line> &want, uint32_t crlf) {
    ExactBuffer table((crlf + 1) * sizeof(LineEntry));
    auto *entries = reinterpret_cast<LineEntry *>(table.data());
    DWORD written = fill(text, size, entries);
    if (written != crlf)
        Fail(name, written, crlf);
    for (uint32_t i = 0; i < crlf; ++i) {
        Check(LineStartAddress(text, entries[i].pStart) == text + want[i].start, name);
        Check(entries[i].cchLen == want[i].len, name);
    }
}

// A counting variant that keeps masks must count as the reference does and
// store exactly CrLfMaskWords masks; the table built from them must be the
// reference's too.
void CheckMarkAndFill(DWORD (*mark)(const char *, DWORD, DWORD *), const char *name, char *text, DWORD size,
                      const std::vector<ref::Line> &want, uint32_t crlf) {
    ExactBuffer masks(CrLfMaskWords(text, size) * sizeof(DWORD));
    auto *words = reinterpret_cast<DWORD *>(masks.data());
    if (DWORD got = mark(text, size, words); got != crlf)
        Fail(name, got, crlf);
    ExactBuffer table((crlf + 1) * sizeof(LineEntry));
    auto *entries = reinterpret_cast<LineEntry *>(table.data());
    DWORD written = FillLineTableFromMasks(text, size, words, entries);
    if (written != crlf)
        Fail("FillLineTableFromMasks", written, crlf);
    for (uint32_t i = 0; i < crlf; ++i) {
        Check(LineStartAddress(text, entries[i].pStart) == text + want[i].start, "FillLineTableFromMasks");
        Check(entries[i].cchLen == want[i].len, "FillLineTableFromMasks");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    size_t misalign = data[0] & 15;
    const uint8_t *bytes = data + 1;
    DWORD cb = static_cast<DWORD>(size - 1);

    // The loader's block: the text, then its zero bytes.
    ExactBuffer block(static_cast<size_t>(PaddedTextSize(cb)), misalign);
    char *text = block.data();
    if (cb != 0)
        memcpy(text, bytes, cb);

    const auto *utext = reinterpret_cast<const unsigned char *>(text);
    uint32_t crlf = ref::CountCrLf(utext, cb);
    std::vector<ref::Line> want = ref::Lines(utext, cb);

    if (DWORD got = CountCrLfPairs(text, cb); got != crlf)
        Fail("CountCrLfPairs", got, crlf);
    if (DWORD got = CountCrLfPairsScalar(text, cb); got != crlf)
        Fail("CountCrLfPairsScalar", got, crlf);
    CheckFill(FillLineTableScalar, "FillLineTableScalar", text, cb, want, crlf);
    if (TextkitHasSse2()) {
        if (DWORD got = CountCrLfPairsSse2(text, cb); got != crlf)
            Fail("CountCrLfPairsSse2", got, crlf);
        CheckFill(FillLineTableSse2, "FillLineTableSse2", text, cb, want, crlf);
        CheckMarkAndFill(MarkCrLfPairsSse2, "MarkCrLfPairsSse2", text, cb, want, crlf);
    }
    CheckMarkAndFill(MarkCrLfPairsScalar, "MarkCrLfPairsScalar", text, cb, want, crlf);
    {
        ExactBuffer exact(cb, misalign);
        if (cb != 0)
            memcpy(exact.data(), bytes, cb);
        const ref::LineEnds wantEnds = ref::LineEndsOf(utext, cb);
        const LineEnds gotEnds = LineEndsOf(exact.data(), cb);
        if (static_cast<int>(gotEnds.form) != static_cast<int>(wantEnds.form))
            Fail("LineEndsOf form", static_cast<unsigned>(gotEnds.form), static_cast<unsigned>(wantEnds.form));
        if (gotEnds.nFirstLfLine != wantEnds.firstLfLine)
            Fail("LineEndsOf first LF line", gotEnds.nFirstLfLine, wantEnds.firstLfLine);
    }

    // The record as the job driver hands it over. hMem stays 0: the block is
    // ours, and release frees the text only when pText is set.
    LineIndex record{};
    record.pText = text;
    record.cbText = cb;
    for (DWORD bad : {DWORD(0), DWORD(7), DWORD(0xFFFFFFFF)}) {
        record.nCommand = bad;
        Check(LineIndexCommand(&record) == 0, "a command code outside 1..6 must fail");
    }
    record.nCommand = LI_INDEX;
    DWORD indexed = LineIndexCommand(&record);
    if (cb <= 2) {
        Check(indexed == 0, "a text of 2 bytes or less must not be indexed");
        Check(record.pTable == nullptr, "a refused index must not allocate");
        record.nCommand = LI_RELEASE;
        Check(LineIndexCommand(&record) == 0, "a text of 2 bytes or less is never released");
        return 0;
    }
    Check(indexed == 1, "LI_INDEX must succeed on a text of 3 bytes or more");
    if (record.cCrLfLines != crlf)
        Fail("cCrLfLines", record.cCrLfLines, crlf);
    DWORD tail = !want.empty() && !want.back().crlf ? 1 : 0;
    if (record.cTailLines != tail)
        Fail("cTailLines", record.cTailLines, tail);

    DWORD count = record.cCrLfLines + record.cTailLines;
    record.nCommand = LI_SELECT;
    for (DWORD n = 1; n <= count; ++n) {
        record.nLine = n;
        SelectedLine sel = LineIndexSelect(&record);
        Check(sel.ok == 1, "selecting an existing line must succeed");
        Check(sel.pLine == text + want[n - 1].start && record.pLine == sel.pLine, "selected line's address");
        if (sel.cchLine != want[n - 1].len || record.cchLine != sel.cchLine)
            Fail("selected line's length", sel.cchLine, want[n - 1].len);
    }
    char *lastLine = record.pLine;
    DWORD lastLen = record.cchLine;
    for (DWORD n : {DWORD(0), count + 1}) {
        record.nLine = n;
        SelectedLine sel = LineIndexSelect(&record);
        Check(sel.ok == 0, "selecting a line that does not exist must fail");
        Check(sel.pLine == lastLine && sel.cchLine == lastLen && record.pLine == lastLine &&
                  record.cchLine == lastLen,
              "a failed select must leave the selection as it was");
    }

    record.pText = nullptr;
    record.nCommand = LI_RELEASE;
    Check(LineIndexCommand(&record) == 1, "LI_RELEASE must succeed");
    Check(!record.hMem && !record.pText && !record.cbText && !record.cCrLfLines && !record.cTailLines &&
              !record.nLine && !record.cchLine && !record.pLine && !record.nCommand && !record.hHeap &&
              !record.pTable && !record.hOutFile,
          "release must zero the record");
    return 0;
}

// The look through a DUMPBIN listing's chunks for the lines the lookup can
// use: those that hold "COMDAT;" and the file headers' machine lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

const char kComdatFlag[] = "COMDAT;";
constexpr size_t kComdatFlagLen = sizeof kComdatFlag - 1;
const char kMachineWord[] = " machine (";
constexpr size_t kMachineWordLen = sizeof kMachineWord - 1;

// A chunk's kept lines, found apart from where they go: each kept line
// after the empty lines before it, then the empty lines behind the last, so
// that chunks found on several threads can be put in place in order.
struct KeptPiece {
    size_t emptyBefore;
    size_t start;
    size_t end;
};
struct ChunkLines {
    std::vector<KeptPiece> pieces;
    size_t emptyAfter = 0;
    uint64_t cbOut = 0;  // the bytes the chunk's lines take in the kept text
    // Every line of the chunk is looked at for its line ends, kept or not:
    // the CR LF pairs in it, and whether a LF alone ends one of its lines,
    // then the pairs before the first such LF.
    size_t pairs = 0;
    bool loneLf = false;
    size_t pairsBeforeLoneLf = 0;
    void Clear() {
        pieces.clear();
        emptyAfter = 0;
        cbOut = 0;
        pairs = 0;
        loneLf = false;
        pairsBeforeLoneLf = 0;
    }
};

// What the lines of a listing read in chunks end in, gathered chunk by
// chunk in listing order.
struct ListingLineEnds {
    bool hasCrLf = false;
    uint64_t pairs = 0;        // the CR LF pairs of the chunks so far
    uint64_t firstLfLine = 0;  // the line the first LF alone ends, 0: none yet
    void Add(const ChunkLines &lines) {
        if (lines.pairs != 0)
            hasCrLf = true;
        if (lines.loneLf && firstLfLine == 0)
            firstLfLine = pairs + lines.pairsBeforeLoneLf + 1;
        pairs += lines.pairs;
    }
};

// Finds in text[0, cb) every whole line that holds "COMDAT;" or a file
// header's " machine (", kept with its CR LF, and every other line, kept as
// an empty one, so that the kept text's line numbers are the listing's: the
// report and the warnings name listing lines. text ends with a CR LF, and
// one more byte of the buffer is readable behind it.
void KeepComdatAndMachineLines(const char *text, size_t cb, ChunkLines *lines);

// The last CR LF of text[0, cb), where none ends before searchFrom: the
// offset behind it, or 0.
size_t EndOfLastCrLf(const char *text, size_t cb, size_t searchFrom);

// The offset behind the first CR LF of text[0, cb) whose LF is at lfFrom
// or later, or 0; lfFrom is at least 1.
size_t EndOfFirstCrLf(const char *text, size_t cb, size_t lfFrom);

// The lines text[0, cb) would keep in its CR LF form, for a text whose
// lines all end in LF alone: a piece of whole lines at a time, of about
// cbPiece bytes, is put in its CR LF form and looked through as a chunk;
// keep(context, pieceText, lines) takes each piece's lines and returns
// false to stop. Returns false when keep did; else *pTailAt is the offset
// behind the text's last LF (what follows it is its last line, without an
// end).
bool KeepLinesOfLfText(const char *text, size_t cb, size_t cbPiece,
                       bool (*keep)(void *context, const char *pieceText, const ChunkLines &lines), void *context,
                       size_t *pTailAt);

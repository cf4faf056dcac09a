// The one read of a text file, by the dialog's loader and the command line
// alike: from an open stream or handle, whole, into a padded block, on
// several threads at once when the file is large, and checked once read to
// be the file as it was opened. A reader that keeps only some of a file
// (the command line's listing) takes its reads and its check from here.
#pragma once

#include "platform/fileread.h"
#include "textkit/textblock.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The largest text read: a block holds a 32-bit count of its bytes and the
// zero bytes behind them.
constexpr uint64_t kLargestReadText = 0xFFFFFFFFu - 64;

// Why a read failed; the front ends word it. code is the system's: an errno
// value for a stream, a Windows error for a handle.
struct ReadFailure {
    enum Kind {
        None,
        Read,      // a read was refused: code
        Stamp,     // the system could not tell which file it is: code
        Memory,    // no block for the text: block tells where it failed
        TooLarge,  // a pipe that gave 4 GiB or more
        Shrank,    // the file ended after cbRead of its cbListed bytes
        Grew,      // a byte behind the file's listed size
        Changed,   // the file was written while it was read
    } kind = None;
    int code = 0;
    BlockFailure block = BlockFailure::None;
    uint64_t cbRead = 0;
    uint64_t cbListed = 0;
};

// An open file, as the reader reads it: from where it stands (a pipe), or
// at offsets (a regular file, on several threads at once).
class ReadSource {
public:
    virtual ~ReadSource() = default;
    // Up to cb bytes from where the source stands; fewer only at its end.
    virtual bool ReadNext(char *p, size_t cb, size_t *pcbRead, int *pCode) = 0;
    // Up to cb bytes from offset at; fewer only at its end.
    virtual bool ReadAt(char *p, size_t cb, uint64_t at, size_t *pcbRead, int *pCode) = 0;
    virtual bool Stamp(FileStamp *pStamp, int *pCode) = 0;
};

// A stdio stream (give it no buffer: the reads go straight into the block).
class StreamSource final : public ReadSource {
public:
    explicit StreamSource(std::FILE *f) : f_(f) {}
    bool ReadNext(char *p, size_t cb, size_t *pcbRead, int *pCode) override;
    bool ReadAt(char *p, size_t cb, uint64_t at, size_t *pcbRead, int *pCode) override;
    bool Stamp(FileStamp *pStamp, int *pCode) override;

private:
    std::FILE *f_;
};

// A handle opened with CreateFileA.
class HandleSource final : public ReadSource {
public:
    explicit HandleSource(HANDLE hFile) : hFile_(hFile) {}
    bool ReadNext(char *p, size_t cb, size_t *pcbRead, int *pCode) override;
    bool ReadAt(char *p, size_t cb, uint64_t at, size_t *pcbRead, int *pCode) override;
    bool Stamp(FileStamp *pStamp, int *pCode) override;

private:
    HANDLE hFile_;
};

class TextReader {
public:
    // Starts the read of an open source; of a regular file its stamp is
    // taken now (its size is then the text's, and the read is checked
    // against it once done). pszName is what the check hook is told.
    bool Open(ReadSource *pSource, bool regular, const char *pszName, ReadFailure *pFailure);
    uint64_t ListedSize() const { return opened_.size; }
    // The check hook of this reader alone, called in place of the one the
    // tests set for every load (SetLoadCheckHookForTests).
    void SetCheckHook(LoadCheckHook hook) { checkHook_ = hook; }

    // The file whole into *pBlock: the cbHead bytes of pHead, already read
    // from it, then the rest; checked, as CheckRead, once read. zeroed
    // clears the block before the read (else only the zero bytes behind the
    // text are put in).
    bool ReadWhole(const char *pHead, size_t cbHead, bool zeroed, PaddedTextBlock *pBlock,
                   ReadFailure *pFailure) const;

    // The pieces of a reader of its own. Up to cb bytes from where the
    // source stands; fewer only at its end.
    bool ReadNext(char *p, size_t cb, size_t *pcbRead, ReadFailure *pFailure) const;
    // cb bytes of a regular file at offset at: fewer is a file that shrank
    // (*pcbRead then tells how many came).
    bool ReadExactlyAt(char *p, size_t cb, uint64_t at, size_t *pcbRead, ReadFailure *pFailure) const;
    // Whether a regular file has a byte behind its listed size: then it grew.
    bool ReadsPastListedSize(bool *pGrew, ReadFailure *pFailure) const;
    // Whether cbRead bytes read in all are the file as it was opened: its
    // size, then (the check hook called first) which file it is and the
    // times of its last write and change. A pipe tells nothing.
    bool CheckRead(uint64_t cbRead, ReadFailure *pFailure) const;

private:
    bool ReadRangeInParts(char *p, uint64_t cbFrom, uint64_t cbTo, bool *pDone, ReadFailure *pFailure) const;

    ReadSource *source_ = nullptr;
    bool regular_ = false;
    const char *pszName_ = "";
    LoadCheckHook checkHook_ = nullptr;
    FileStamp opened_;
};

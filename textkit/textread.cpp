#include "textkit/textread.h"

#include "textkit/parallel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

LoadCheckHook g_readCheckHook = nullptr;

// A file this large is read in parts on several threads at once, each at its
// own offset: one read into a fresh block of its size faults the block's
// pages in one after another (a 48 MB listing took about 40 ms to read on
// one thread, and 10 ms on six; a 105 MB library 40 ms and more).
constexpr uint64_t kPartedReadLeast = uint64_t(8) << 20;
// Parts are whole multiples of this, so that every read but the last starts
// and ends on a page boundary of the block.
constexpr size_t kReadPartUnit = size_t(64) << 10;
// Pipes have no size to go by: their block starts at this and doubles.
constexpr uint64_t kFirstPipeBlock = uint64_t(1) << 20;

ReadFailure Failure(ReadFailure::Kind kind, int code = 0) {
    ReadFailure failure;
    failure.kind = kind;
    failure.code = code;
    return failure;
}

}  // namespace

void SetLoadCheckHookForTests(LoadCheckHook hook) { g_readCheckHook = hook; }

bool StreamSource::ReadNext(char *p, size_t cb, size_t *pcbRead, int *pCode) {
    errno = 0;
    *pcbRead = std::fread(p, 1, cb, f_);
    const int error = errno;
    if (*pcbRead < cb && std::ferror(f_)) {
        *pCode = error;
        return false;
    }
    return true;
}

bool StreamSource::ReadAt(char *p, size_t cb, uint64_t at, size_t *pcbRead, int *pCode) {
    return ::ReadAt(f_, p, cb, at, pcbRead, pCode);
}

bool StreamSource::Stamp(FileStamp *pStamp, int *pCode) { return StampOf(f_, pStamp, pCode); }

bool HandleSource::ReadNext(char *p, size_t cb, size_t *pcbRead, int *pCode) {
    size_t done = 0;
    while (done < cb) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(cb - done, 0x40000000u));
        DWORD cbRead = 0;
        if (!ReadFile(hFile_, p + done, want, &cbRead, nullptr)) {
            *pcbRead = done;
            *pCode = static_cast<int>(GetLastError());
            return false;
        }
        if (cbRead == 0)
            break;
        done += cbRead;
    }
    *pcbRead = done;
    return true;
}

bool HandleSource::ReadAt(char *p, size_t cb, uint64_t at, size_t *pcbRead, int *pCode) {
    size_t done = 0;
    while (done < cb) {
        OVERLAPPED where;
        std::memset(&where, 0, sizeof where);
        where.Offset = static_cast<DWORD>(at + done);
        where.OffsetHigh = static_cast<DWORD>((at + done) >> 32);
        const DWORD want = static_cast<DWORD>(std::min<size_t>(cb - done, 0x40000000u));
        DWORD cbRead = 0;
        if (!ReadFile(hFile_, p + done, want, &cbRead, &where)) {
            const DWORD error = GetLastError();
            *pcbRead = done;
            // At or past the end a read at an offset fails with this.
            if (error == ERROR_HANDLE_EOF)
                return true;
            *pCode = static_cast<int>(error);
            return false;
        }
        if (cbRead == 0)
            break;
        done += cbRead;
    }
    *pcbRead = done;
    return true;
}

// Which file a handle reads, its size and the times its data and record last
// changed (0 where the file system gives no change time).
bool HandleSource::Stamp(FileStamp *pStamp, int *pCode) {
    BY_HANDLE_FILE_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    if (!GetFileInformationByHandle(hFile_, &info)) {
        *pCode = static_cast<int>(GetLastError());
        return false;
    }
    FileStamp stamp;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.writeSeconds = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                              info.ftLastWriteTime.dwLowDateTime);
    FILE_BASIC_INFO basic;
    std::memset(&basic, 0, sizeof basic);
    stamp.changeSeconds = GetFileInformationByHandleEx(hFile_, FileBasicInfo, &basic, sizeof basic)
                              ? static_cast<int64_t>(basic.ChangeTime.QuadPart)
                              : 0;
    *pStamp = stamp;
    return true;
}

bool TextReader::Open(ReadSource *pSource, bool regular, const char *pszName, ReadFailure *pFailure) {
    source_ = pSource;
    regular_ = regular;
    pszName_ = pszName;
    opened_ = FileStamp{};
    int code = 0;
    if (regular && !source_->Stamp(&opened_, &code)) {
        *pFailure = Failure(ReadFailure::Stamp, code);
        return false;
    }
    return true;
}

bool TextReader::ReadNext(char *p, size_t cb, size_t *pcbRead, ReadFailure *pFailure) const {
    int code = 0;
    if (source_->ReadNext(p, cb, pcbRead, &code))
        return true;
    *pFailure = Failure(ReadFailure::Read, code);
    return false;
}

bool TextReader::ReadExactlyAt(char *p, size_t cb, uint64_t at, size_t *pcbRead, ReadFailure *pFailure) const {
    int code = 0;
    *pcbRead = 0;
    if (!source_->ReadAt(p, cb, at, pcbRead, &code)) {
        *pFailure = Failure(ReadFailure::Read, code);
        return false;
    }
    if (*pcbRead < cb) {
        *pFailure = Failure(ReadFailure::Shrank);
        pFailure->cbRead = at + *pcbRead;
        pFailure->cbListed = opened_.size;
        return false;
    }
    return true;
}

bool TextReader::ReadsPastListedSize(bool *pGrew, ReadFailure *pFailure) const {
    char extra;
    size_t n = 0;
    int code = 0;
    if (!source_->ReadAt(&extra, 1, opened_.size, &n, &code)) {
        *pFailure = Failure(ReadFailure::Read, code);
        return false;
    }
    *pGrew = n != 0;
    return true;
}

bool TextReader::CheckRead(uint64_t cbRead, ReadFailure *pFailure) const {
    if (!regular_)
        return true;
    // A file has told its size: another count means it changed while it was
    // read, and what was read is no text it ever held.
    if (cbRead < opened_.size) {
        *pFailure = Failure(ReadFailure::Shrank);
        pFailure->cbRead = cbRead;
        pFailure->cbListed = opened_.size;
        return false;
    }
    if (cbRead > opened_.size) {
        *pFailure = Failure(ReadFailure::Grew);
        return false;
    }
    // Still the file opened, with the size and times it had then: a file
    // written in place while it was read, even to the same size, may have
    // given bytes of neither version.
    if (checkHook_ != nullptr)
        checkHook_(pszName_);
    else if (g_readCheckHook != nullptr)
        g_readCheckHook(pszName_);
    FileStamp now;
    int code = 0;
    if (!source_->Stamp(&now, &code)) {
        *pFailure = Failure(ReadFailure::Stamp, code);
        return false;
    }
    if (now != opened_) {
        *pFailure = Failure(ReadFailure::Changed);
        return false;
    }
    return true;
}

// [cbFrom, cbTo) of a regular file into p + cbFrom, in parts read on several
// threads at once, each at its own offset. Of two failures, the one earlier
// in the file is told. *pDone false, having told nothing, where the threads
// could not be had: the caller reads it all.
bool TextReader::ReadRangeInParts(char *p, uint64_t cbFrom, uint64_t cbTo, bool *pDone,
                                  ReadFailure *pFailure) const {
    const size_t cb = static_cast<size_t>(cbTo - cbFrom);
    const size_t perPart = PerPartInUnits(cb, size_t(1) << 20, kReadPartUnit);
    const size_t parts = PartsOf(cb, perPart);
    EarliestFailure<ReadFailure> failure;
    *pDone = true;
    try {
        RunParts(parts, [&](size_t part) {
            const uint64_t at = cbFrom + uint64_t(part) * perPart;
            const size_t want = static_cast<size_t>(std::min<uint64_t>(perPart, cbTo - at));
            size_t n = 0;
            ReadFailure failed;
            if (!ReadExactlyAt(p + at, want, at, &n, &failed))
                failure.Tell(part, failed);
        });
    } catch (const std::bad_alloc &) {
        *pDone = false;
        return true;
    }
    if (!failure.Failed())
        return true;
    *pFailure = failure.What();
    return false;
}

bool TextReader::ReadWhole(const char *pHead, size_t cbHead, bool zeroed, PaddedTextBlock *pBlock,
                           ReadFailure *pFailure) const {
    uint64_t cbCapacity = regular_ ? opened_.size : kFirstPipeBlock;
    if (cbCapacity < cbHead)
        cbCapacity = cbHead;
    BlockFailure why = BlockFailure::None;
    if (!pBlock->Allocate(cbCapacity, zeroed, &why)) {
        *pFailure = Failure(ReadFailure::Memory);
        pFailure->block = why;
        return false;
    }
    if (cbHead != 0)
        std::memcpy(pBlock->Text(), pHead, cbHead);
    uint64_t cbRead = cbHead;
    if (regular_) {
        bool done = false;
        if (cbCapacity > cbRead && cbCapacity >= kPartedReadLeast && WorkerLimit() > 1 &&
            !ReadRangeInParts(pBlock->Text(), cbRead, cbCapacity, &done, pFailure))
            return false;
        size_t n = 0;
        if (!done && cbCapacity > cbRead &&
            !ReadExactlyAt(pBlock->Text() + cbRead, static_cast<size_t>(cbCapacity - cbRead), cbRead, &n,
                           pFailure))
            return false;
        cbRead = cbCapacity;
        // One byte more than the listed size is a file that grew.
        bool grew = false;
        if (!ReadsPastListedSize(&grew, pFailure))
            return false;
        if (grew)
            ++cbRead;
    } else {
        for (;;) {
            if (cbRead == cbCapacity) {
                if (cbCapacity >= kLargestReadText) {
                    *pFailure = Failure(ReadFailure::TooLarge);
                    return false;
                }
                const uint64_t cbNew = std::min(cbCapacity * 2, kLargestReadText);
                if (!pBlock->Grow(cbNew, cbRead)) {
                    *pFailure = Failure(ReadFailure::Memory);
                    pFailure->block = BlockFailure::Allocate;
                    return false;
                }
                cbCapacity = cbNew;
            }
            size_t n = 0;
            if (!ReadNext(pBlock->Text() + cbRead, static_cast<size_t>(cbCapacity - cbRead), &n, pFailure))
                return false;
            cbRead += n;
            if (cbRead < cbCapacity)
                break;
        }
    }
    if (!CheckRead(cbRead, pFailure))
        return false;
    pBlock->SetText(cbRead);
    return true;
}

#include "cli/input.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "cli/errnotext.h"
#include "protoconv/listingtext.h"
#include "protoconv/protoconv.h"
#include "textkit/parallel.h"
#include "textkit/textblock.h"
#include "textkit/textread.h"

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string &name) { return "'" + name + "'"; }

// Pipes have no size to go by: their block starts at this and doubles.
constexpr uint64_t kFirstPipeBlock = uint64_t(1) << 20;
constexpr uint64_t kLargestText = kLargestReadText;

// The refusal of a text beyond kLargestText, in bytes as a file manager
// shows them: "4 GiB or larger" would be wrong for the 64 bytes below.
std::string TooLargeProblem(const std::string &label) {
    static_assert(kLargestText == 4294967231u, "the text below tells this limit");
    return label + " is larger than the 4,294,967,231 bytes (4 GiB - 65 bytes) a text can have here";
}

}  // namespace

TextBlock InputText::Release() { return block_.Release(); }

namespace {

// An input opened for its one read.
struct OpenInput {
    std::FILE *f = nullptr;
    bool owned = false;
    bool regular = false;
    uint64_t cbListed = 0;
    std::string name;
    std::unique_ptr<StreamSource> source;
    TextReader reader;
    ~OpenInput() {
        if (f != nullptr && owned)
            std::fclose(f);
    }
};

// The system's text for a failed read of the input named label.
std::string ReadProblem(const ReadFailure &failure, const std::string &label) {
    switch (failure.kind) {
    case ReadFailure::Memory:
        return "memory ran out reading " + label;
    case ReadFailure::TooLarge:
        return TooLargeProblem(label);
    case ReadFailure::Shrank:
        return label + " ended after " + std::to_string(failure.cbRead) + " of its " +
               std::to_string(failure.cbListed) + " bytes: it changed while it was read";
    case ReadFailure::Grew:
        return label + " grew while it was read; run again once it is complete";
    case ReadFailure::Changed:
        return label + ": it changed while it was read";
    default:
        return "cannot read " + label + ": " + ErrnoText(failure.code);
    }
}

// Starts the one read of an opened stream.
bool StartReading(OpenInput *pInput, std::string *pProblem, const std::string &label) {
    pInput->source = std::make_unique<StreamSource>(pInput->f);
    ReadFailure failure;
    if (!pInput->reader.Open(pInput->source.get(), pInput->regular, pInput->name.c_str(), &failure)) {
        *pProblem = ReadProblem(failure, label);
        return false;
    }
    return true;
}

bool Open(const std::string &name, const std::string &label, OpenInput *pInput, std::string *pProblem) {
    pInput->name = name;
    if (name == "-") {
        pInput->f = stdin;
        return StartReading(pInput, pProblem, label);
    }
    std::error_code ec;
    const fs::file_status status = fs::status(name, ec);
    if (status.type() == fs::file_type::not_found) {
        *pProblem = label + " not found";
        return false;
    }
    if (ec) {
        *pProblem = "cannot read " + label + ": " + ec.message();
        return false;
    }
    if (fs::is_directory(status)) {
        *pProblem = label + " is a directory";
        return false;
    }
    // A pipe (a process substitution, say) is read to its end like a file;
    // a device could deliver without end.
    pInput->regular = fs::is_regular_file(status);
    if (!pInput->regular && !fs::is_fifo(status)) {
        *pProblem = label + " is not a regular file or a pipe";
        return false;
    }
    errno = 0;
    pInput->f = std::fopen(name.c_str(), "rb");
    if (pInput->f == nullptr) {
        *pProblem = "cannot read " + label + ": " + ErrnoText(errno);
        return false;
    }
    pInput->owned = true;
    if (pInput->regular) {
        // The size and times of the file opened, not of the name looked at
        // before: the read is checked against them once it is done.
        if (!StartReading(pInput, pProblem, label))
            return false;
        pInput->cbListed = pInput->reader.ListedSize();
        if (pInput->cbListed > kLargestText) {
            *pProblem = TooLargeProblem(label);
            return false;
        }
    }
    // Straight into the block: the stream's own buffer would only add a copy.
    std::setvbuf(pInput->f, nullptr, _IONBF, 0);
    return pInput->regular || StartReading(pInput, pProblem, label);
}

// Reads up to cb bytes; false with *pProblem on a read error.
bool ReadSome(const OpenInput &input, char *p, size_t cb, size_t *pcbRead, const std::string &label,
              std::string *pProblem) {
    ReadFailure failure;
    if (input.reader.ReadNext(p, cb, pcbRead, &failure))
        return true;
    *pProblem = ReadProblem(failure, label);
    return false;
}

// Whether a regular file has a byte behind its listed size (then it grew).
// False with *pProblem on a read error.
bool ReadsPastListedSize(const OpenInput &input, const std::string &label, bool *pGrew, std::string *pProblem) {
    ReadFailure failure;
    if (input.reader.ReadsPastListedSize(pGrew, &failure))
        return true;
    *pProblem = ReadProblem(failure, label);
    return false;
}

// Whether cbRead bytes read in all are the file as it was opened; a pipe
// tells nothing.
bool ReadAsOpened(const OpenInput &input, uint64_t cbRead, const std::string &label, std::string *pProblem) {
    ReadFailure failure;
    if (input.reader.CheckRead(cbRead, &failure))
        return true;
    *pProblem = ReadProblem(failure, label);
    return false;
}

// How much of a listing is read first, to tell its form: a page, since the
// form is in its first bytes (and the threads that read the rest wait for
// it).
constexpr size_t kListingHead = 4096;
// How much is read at a time on one thread: what a core's cache holds, since
// the bytes are looked through right after they are read (and every page of
// a buffer is a fault when first touched).
constexpr size_t kListingChunk = size_t(256) << 10;
// A program's header may place its PE signature this far in: a head that
// starts with "MZ" is read on to here before it is told from text.
constexpr size_t kProgramHeaderReach = size_t(1) << 20;
// The least listing read on several threads.
constexpr uint64_t kParallelListingLeast = uint64_t(8) << 20;
// The read at a time when several threads keep the lines: small enough
// that the chunks in flight stay in the cache between the read and the
// scan.
constexpr size_t kParallelListingChunk = size_t(256) << 10;
// The threads that read a listing, each its own chunks at once: at least
// this many, and one more for every kListingPerThread bytes beyond. Below
// about 24 MB more only fought over the same memory (12 MB on 10 threads took
// 1 ms longer than on 6); a library's larger listings were read faster on
// all of them (48 MB 2 ms, 184 MB 6 ms sooner on 15 than on 6).
constexpr unsigned kListingThreads = 6;
constexpr uint64_t kListingPerThread = uint64_t(3) << 20;
// n lines of nothing but their CR LF at p; returns the end.
char *PutEmptyLines(char *p, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        std::memcpy(p + i * 2, "\r\n\r\n\r\n\r\n", 8);
    for (; i < n; ++i)
        std::memcpy(p + i * 2, "\r\n", 2);
    return p + n * 2;
}

// The kept lines, straight in the block the conversion takes: sized for the
// whole file when it has told its size (the pages that are never written
// cost nothing), else grown as they come.
class KeptLines {
public:
    KeptLines(PaddedTextBlock *pBlock, uint64_t cbCapacity, bool fixed)
        : block_(pBlock), cbCapacity_(cbCapacity), fixed_(fixed) {}
    bool Allocate() { return block_->Allocate(cbCapacity_, false); }
    // False when there is no room: for a file that has told its size, one
    // that grew while it was read.
    bool Append(const char *p, size_t cb) {
        if (!Reserve(cb))
            return false;
        std::memcpy(block_->Text() + cb_, p, cb);
        cb_ += cb;
        return true;
    }
    // Room for cb more bytes.
    bool Reserve(size_t cb) {
        if (cb_ + cb > cbCapacity_) {
            if (fixed_)
                return false;
            uint64_t cbNew = cbCapacity_ * 2;
            while (cbNew < cb_ + cb)
                cbNew *= 2;
            if (cbNew > kLargestText || !block_->Grow(cbNew, cb_))
                return false;
            cbCapacity_ = cbNew;
        }
        return true;
    }
    // A chunk's lines, of text, behind those kept so far.
    bool AppendChunk(const char *text, const ChunkLines &lines) {
        if (!Reserve(static_cast<size_t>(lines.cbOut)))
            return false;
        PutChunk(cb_, text, lines);
        cb_ += lines.cbOut;
        return true;
    }
    // Whether a chunk's lines fit at offset at of a block that never grows.
    bool Fits(uint64_t at, uint64_t cb) const { return at + cb <= cbCapacity_; }
    // A chunk's lines, of text, at offset at, where Fits said they fit:
    // chunks put in place on several threads at once, each at its own
    // offset. SetLength then tells how far they reach.
    void PutChunk(uint64_t at, const char *text, const ChunkLines &lines) {
        char *p = block_->Text() + at;
        for (const KeptPiece &piece : lines.pieces) {
            p = PutEmptyLines(p, piece.emptyBefore);
            std::memcpy(p, text + piece.start, piece.end - piece.start);
            p += piece.end - piece.start;
        }
        PutEmptyLines(p, lines.emptyAfter);
    }
    void SetLength(uint64_t cb) { cb_ = cb; }
    // From here on grown as they come: the kept lines of a text read in
    // another form than the file's may take more room than the file.
    void LetGrow() { fixed_ = false; }
    void Finish() { block_->SetText(cb_); }

private:
    PaddedTextBlock *block_;
    uint64_t cbCapacity_;
    bool fixed_;
    uint64_t cb_ = 0;
};

// Bytes read from a file, placed so that the next read goes to a page's
// start: the system's copy into an address a few bytes past one is several
// times slower. Unlike a vector's, the pages a buffer does not use are
// never touched.
class ReadBuffer {
public:
    ReadBuffer() = default;
    ReadBuffer(ReadBuffer &&other) noexcept { *this = std::move(other); }
    ReadBuffer &operator=(ReadBuffer &&other) noexcept {
        if (this != &other) {
            Free();
            block_ = std::move(other.block_);
            cbBlock_ = other.cbBlock_;
            text_ = other.text_;
            cb = other.cb;
            tally_ = other.tally_;
            other.cbBlock_ = 0;
            other.text_ = nullptr;
            other.cb = 0;
        }
        return *this;
    }
    ~ReadBuffer() { Free(); }

    char *Text() const { return text_; }
    // Counts the buffer's bytes in *pTally (null: nowhere).
    void CountIn(ReadBufferTally *pTally) { tally_ = pTally; }
    // Starts over with the cbFirst bytes of first, and room for cbMore
    // more behind them and one byte after that.
    // first may lie in the buffer's own text.
    void Start(const char *first, size_t cbFirst, size_t cbMore) {
        if (cbBlock_ < cbFirst + kPage + cbMore + 1) {
            // first may lie in the old block, freed once it is copied.
            std::unique_ptr<char[]> old = std::move(block_);
            Grow(cbFirst, cbMore);
            if (cbFirst != 0)
                std::memcpy(text_, first, cbFirst);
        } else {
            text_ = PlaceText(block_.get(), cbFirst);
            if (cbFirst != 0)
                std::memmove(text_, first, cbFirst);
        }
        cb = cbFirst;
    }
    // Starts over with no bytes, and room for cbBefore + cbMore and one
    // byte after them, where the byte at cbBefore starts a page: for a read
    // from cbBefore bytes before a page's start in the file.
    void StartEmpty(size_t cbBefore, size_t cbMore) {
        if (cbBlock_ < cbBefore + kPage + cbMore + 1)
            Grow(cbBefore, cbMore);
        else
            text_ = PlaceText(block_.get(), cbBefore);
        cb = 0;
    }
    // Room for cbMore more bytes behind the cb there, and one after them.
    void Reserve(size_t cbMore) {
        if (text_ + cb + cbMore + 1 <= block_.get() + cbBlock_)
            return;
        const std::unique_ptr<char[]> old = std::move(block_);
        const char *oldText = text_;
        Grow(cb, cbMore);
        std::memcpy(text_, oldText, cb);
    }

    size_t cb = 0;

private:
    static constexpr size_t kPage = 4096;
    static char *PlaceText(char *block, size_t cbBefore) {
        const uintptr_t readAt =
            (reinterpret_cast<uintptr_t>(block) + cbBefore + kPage - 1) & ~uintptr_t(kPage - 1);
        return block + (readAt - reinterpret_cast<uintptr_t>(block)) - cbBefore;
    }
    // The caller keeps the old block until it has copied from it.
    void Grow(size_t cbBefore, size_t cbMore) {
        const size_t cbNew = std::max(cbBefore + kPage + cbMore + 1, cbBlock_ * 2);
        std::unique_ptr<char[]> grown(new char[cbNew]);
        if (tally_ != nullptr)
            tally_->Count(cbNew, 0);
        Free();
        block_ = std::move(grown);
        cbBlock_ = cbNew;
        text_ = PlaceText(block_.get(), cbBefore);
    }
    // Only the count: the block itself goes with block_.
    void Free() {
        if (tally_ != nullptr)
            tally_->Count(0, cbBlock_);
        cbBlock_ = 0;
    }

    std::unique_ptr<char[]> block_;
    size_t cbBlock_ = 0;
    char *text_ = nullptr;
    ReadBufferTally *tally_ = nullptr;
};

// A buffer kept to the end of the process, with the rest of the memory of a
// run that ends with it (InputReadOptions::leaveToProcessEnd): freed here,
// each read buffer's unmapping took tens of microseconds of the reading
// thread.
void LeaveToProcessEnd(ReadBuffer &buffer) {
    try {
        static std::vector<ReadBuffer> *left = new std::vector<ReadBuffer>;
        left->push_back(std::move(buffer));
    } catch (const std::bad_alloc &) {
        // Freed as usual.
    }
}

// The read of a listing that has told its size, on several threads. The
// listing is cut into chunks at fixed offsets (the head, read first, is the
// first), and each thread takes the next chunk and reads it at its offset
// while the others read theirs, so the reads are not one behind the other.
// A chunk owns the lines that start in it (at the listing's start or
// behind a CR LF): the two bytes before it tell whether its first byte
// starts one, and its last line is read on past its end up to its CR LF.
// A line longer than a chunk is then read by its own chunk and again by
// the chunks it covers, which find no line of theirs. A chunk is looked
// through where it was just read, in the cache of the core that read it;
// its place in the kept text is known once every chunk before it has been
// looked through, so the lines go in in order whichever thread finds them.
// One thread alone reads and keeps every chunk in turn.
class ParallelListingRead {
public:
    ParallelListingRead(const OpenInput &input, const std::string &label, const std::string &grew, KeptLines *kept,
                        size_t chunk, unsigned threads, ReadBufferTally *pTally)
        : input_(input), label_(label), grew_(grew), kept_(kept), chunk_(chunk), threads_(threads),
          waiting_(threads + 1, nullptr) {
        tail_.CountIn(pTally);
        tally_ = pTally;
    }

    // Reads the rest of the listing behind the cbHead bytes of head, read
    // first; *pcbTotal is then the listing's size, *pEnds what its chunks'
    // lines end in. The bytes behind the last CR LF are then Tail().
    bool Run(const char *head, size_t cbHead, uint64_t *pcbTotal, ListingLineEnds *pEnds, std::string *pProblem) {
        const uint64_t cbListed = input_.cbListed;
        if (cbHead > cbListed) {
            *pProblem = grew_;
            return false;
        }
        head_ = head;
        cbHead_ = cbHead;
        chunks_ = 1 + (cbListed - cbHead + chunk_ - 1) / chunk_;
        texts_.resize(threads_);
        for (ReadBuffer &text : texts_) {
            text.CountIn(tally_);
            text.StartEmpty(kLookBehind, chunk_ + kFirstLookAhead);
        }
        RunParts(threads_, [this](size_t part) { Work(&texts_[part]); });
        if (failed_) {
            *pProblem = problem_;
            return false;
        }
        // Every chunk ends at the listed size: one byte more is a file that
        // grew.
        bool grew = false;
        if (!ReadsPastListedSize(input_, label_, &grew, pProblem))
            return false;
        if (grew) {
            *pProblem = grew_;
            return false;
        }
        *pcbTotal = cbListed;
        *pEnds = ends_;
        kept_->SetLength(cbOut_);
        return true;
    }
    std::string_view Tail() const {
        return tailChunk_ != kNoChunk ? std::string_view(tail_.Text() + tailFrom_, tail_.cb - tailFrom_)
                                      : std::string_view();
    }

private:
    // A chunk looked through, until its place is known.
    struct Found {
        const ChunkLines *lines = nullptr;
        uint64_t cbOut = 0;
        uint64_t fileAt = 0;  // where in the listing the chunk starts
        uint64_t keptAt = 0;  // where in the kept text its lines go
        bool placed = false;
    };
    // A chunk's own lines, in its thread's text.
    struct Own {
        size_t from = 0;
        size_t to = 0;      // behind the CR LF of its last line
        bool tail = false;  // the listing's end follows, with no CR LF
    };

    static constexpr size_t kLookBehind = 2;
    // The read past a chunk for the end of its last line, doubled while no
    // CR LF comes: a listing's lines are short.
    static constexpr size_t kFirstLookAhead = 1024;
    static constexpr uint64_t kNoChunk = ~uint64_t(0);

    // One thread's share: chunks read, looked through and put in place
    // until they are all taken or a read failed.
    void Work(ReadBuffer *pText) {
        ReadBuffer &text = *pText;
        ChunkLines lines;
        try {
            while (!failed_.load(std::memory_order_relaxed)) {
                const uint64_t k = nextChunk_.fetch_add(1);
                if (k >= chunks_)
                    return;
                Found found;
                found.fileAt = k == 0 ? 0 : cbHead_ + (k - 1) * chunk_;
                Own own;
                uint64_t failAt = 0;
                std::string problem;
                if (!ReadChunk(k, found.fileAt, &text, &own, &failAt, &problem)) {
                    std::lock_guard<std::mutex> hold(lock_);
                    Fail(failAt, problem);
                    return;
                }
                lines.Clear();
                if (own.to > own.from)
                    KeepComdatAndMachineLines(text.Text() + own.from, own.to - own.from, &lines);
                found.lines = &lines;
                found.cbOut = lines.cbOut;
                {
                    std::unique_lock<std::mutex> hold(lock_);
                    Place(k, &found);
                    wake_.wait(hold, [&] { return found.placed || failed_.load(std::memory_order_relaxed); });
                    if (!found.placed)
                        return;
                }
                if (own.to > own.from)
                    kept_->PutChunk(found.keptAt, text.Text() + own.from, lines);
                if (own.tail) {
                    // Kept to the end: the thread reads on into another text.
                    // Of a file that changed, the last chunk to find a tail
                    // is taken.
                    std::lock_guard<std::mutex> hold(lock_);
                    if (tailChunk_ == kNoChunk || k > tailChunk_) {
                        std::swap(tail_, text);
                        tailFrom_ = own.to;
                        tailChunk_ = k;
                    }
                }
            }
        } catch (...) {
            std::lock_guard<std::mutex> hold(lock_);
            failed_ = true;
            wake_.notify_all();
            throw;
        }
    }

    // Chunk seq has been looked through: it and every chunk behind it that
    // has been too get their place.
    void Place(uint64_t seq, Found *found) {
        // A thread waits with one chunk at most, and every chunk before it
        // is held by another: no more chunks wait than there are threads.
        waiting_[seq % waiting_.size()] = found;
        bool others = false;
        for (;;) {
            Found *next = waiting_[seqPlaced_ % waiting_.size()];
            if (next == nullptr)
                break;
            waiting_[seqPlaced_ % waiting_.size()] = nullptr;
            if (!kept_->Fits(cbOut_, next->cbOut)) {
                Fail(next->fileAt, grew_);
                return;
            }
            next->keptAt = cbOut_;
            ends_.Add(*next->lines);
            next->placed = true;
            others = others || next != found;
            cbOut_ += next->cbOut;
            ++seqPlaced_;
        }
        if (others)
            wake_.notify_all();
    }

    // Of two failures, the one earlier in the listing is told.
    void Fail(uint64_t at, const std::string &problem) {
        if (!failed_ || at < failedAt_) {
            failedAt_ = at;
            problem_ = problem;
        }
        failed_ = true;
        wake_.notify_all();
    }

    // cb bytes at the listing's offset at, behind the text's own; a read
    // that ends before them is a file that shrank.
    bool ReadMore(ReadBuffer *pText, uint64_t at, size_t cb, uint64_t *pFailAt, std::string *pProblem) {
        size_t n = 0;
        ReadFailure failure;
        const bool read = input_.reader.ReadExactlyAt(pText->Text() + pText->cb, cb, at, &n, &failure);
        pText->cb += n;
        if (!read) {
            *pFailAt = at + n;
            *pProblem = ReadProblem(failure, label_);
            return false;
        }
        return true;
    }

    // Chunk k, at the listing's offset start, into text, and where its own
    // lines are in it.
    bool ReadChunk(uint64_t k, uint64_t start, ReadBuffer *pText, Own *pOwn, uint64_t *pFailAt,
                   std::string *pProblem) {
        ReadBuffer &text = *pText;
        const uint64_t cbListed = input_.cbListed;
        uint64_t textAt = 0;  // where in the listing the text starts
        size_t ownEnd = 0;    // where in the text the next chunk starts
        size_t from = 0;
        if (k == 0) {
            text.Start(head_, cbHead_, kFirstLookAhead);
            ownEnd = cbHead_;
        } else {
            const size_t cbOwn = static_cast<size_t>(std::min<uint64_t>(chunk_, cbListed - start));
            textAt = start - kLookBehind;
            text.StartEmpty(kLookBehind, cbOwn + kFirstLookAhead);
            if (!ReadMore(&text, textAt, kLookBehind + cbOwn, pFailAt, pProblem))
                return false;
            ownEnd = kLookBehind + cbOwn;
            // The first line that starts in the chunk: behind a CR LF whose
            // LF is in it or just before it.
            from = EndOfFirstCrLf(text.Text(), ownEnd - 1, 1);
            if (from == 0) {
                *pOwn = Own{};
                return true;
            }
        }
        // The last line ends at the first CR LF whose LF is at the chunk's
        // last byte or later.
        size_t lfFrom = ownEnd - 1;
        size_t ahead = kFirstLookAhead;
        for (;;) {
            const size_t end = EndOfFirstCrLf(text.Text(), text.cb, std::max<size_t>(lfFrom, 1));
            if (end != 0) {
                *pOwn = Own{from, end, false};
                return true;
            }
            const uint64_t readTo = textAt + text.cb;
            if (readTo >= cbListed) {
                // The listing ends in this chunk's last line: what follows
                // its last CR LF is the tail.
                *pOwn = Own{from, from + EndOfLastCrLf(text.Text() + from, text.cb - from, 0), true};
                return true;
            }
            lfFrom = text.cb;
            const size_t cbMore = static_cast<size_t>(std::min<uint64_t>(ahead, cbListed - readTo));
            text.Reserve(cbMore);
            if (!ReadMore(&text, readTo, cbMore, pFailAt, pProblem))
                return false;
            ahead = std::min(ahead * 2, chunk_);
        }
    }

    const OpenInput &input_;
    const std::string &label_;
    const std::string &grew_;
    KeptLines *kept_;
    const size_t chunk_;
    const unsigned threads_;
    std::vector<ReadBuffer> texts_;  // each thread's
    const char *head_ = nullptr;
    size_t cbHead_ = 0;
    uint64_t chunks_ = 0;
    std::atomic<uint64_t> nextChunk_{0};

    // The places, behind lock_.
    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<Found *> waiting_;  // the chunks looked through and not yet placed, by seq
    uint64_t seqPlaced_ = 0;        // every chunk before this has its place
    uint64_t cbOut_ = 0;            // the kept text's length up to there
    ListingLineEnds ends_;          // the line ends up to there
    std::atomic<bool> failed_{false};
    uint64_t failedAt_ = 0;
    std::string problem_;
    ReadBuffer tail_;  // the text of the chunk the listing ends in
    ReadBufferTally *tally_ = nullptr;
    size_t tailFrom_ = 0;
    uint64_t tailChunk_ = kNoChunk;
};

}  // namespace

bool InputText::Read(const std::string &name, const char *what, std::string *pProblem) {
    const std::string label = std::string(what) + " " + Quoted(name);
    OpenInput input;
    input.reader.SetCheckHook(options_.checkHook);
    return Open(name, label, &input, pProblem) && ReadWhole(&input, nullptr, 0, label, pProblem);
}

bool InputText::ReadWhole(void *pOpened, const char *pHead, size_t cbHead, const std::string &label,
                          std::string *pProblem) {
    const OpenInput &input = *static_cast<OpenInput *>(pOpened);
    ReadFailure failure;
    if (input.reader.ReadWhole(pHead, cbHead, false, &block_, &failure))
        return true;
    *pProblem = ReadProblem(failure, label);
    return false;
}

namespace {

bool AppendKeptChunk(void *pKept, const char *text, const ChunkLines &lines) {
    return static_cast<KeptLines *>(pKept)->AppendChunk(text, lines);
}

}  // namespace

bool InputText::ReadListing(const std::string &name, const char *what, ListingShape *pShape,
                            std::string *pProblem) {
    const std::string label = std::string(what) + " " + Quoted(name);
    OpenInput input;
    input.reader.SetCheckHook(options_.checkHook);
    if (!Open(name, label, &input, pProblem))
        return false;
    const size_t cbRead = options_.cbListingRead;
    size_t chunk = cbRead != 0 ? cbRead : kListingChunk;
    const size_t head = cbRead != 0 ? cbRead : kListingHead;
    // A file smaller than a chunk is read into a buffer its size: the pages
    // of a larger one, and the second buffer its growth would take, cost a
    // small pair more than its conversion. A file that grows meanwhile is
    // still read to its end, a chunk of this size at a time.
    if (input.regular && input.cbListed < chunk)
        chunk = std::max<size_t>(static_cast<size_t>(input.cbListed), head);
    // Work holds what was read since the last CR LF, and the chunk after it:
    // only a line longer than a chunk grows it.
    ReadBuffer work;
    work.CountIn(options_.pTally);
    work.Start(nullptr, 0, std::max(head, chunk));
    size_t cbWork = 0;
    if (!ReadSome(input, work.Text(), head, &cbWork, label, pProblem))
        return false;
    work.cb = cbWork;
    size_t cbAsked = head;  // a head this long has more behind it
    if (cbWork == head && cbWork >= 2 && head < kProgramHeaderReach && work.Text()[0] == 'M' &&
        work.Text()[1] == 'Z') {
        cbAsked = kProgramHeaderReach;
        work.Reserve(kProgramHeaderReach - head);
        size_t n = 0;
        if (!ReadSome(input, work.Text() + cbWork, kProgramHeaderReach - head, &n, label, pProblem))
            return false;
        cbWork += n;
        work.cb = cbWork;
    }
    *pShape = ListingShape{};
    pShape->cbTotal = cbWork;
    if (!ListingReadAsText(work.Text(), static_cast<DWORD>(cbWork))) {
        pShape->whole = true;
        return ReadWhole(&input, work.Text(), cbWork, label, pProblem);
    }
    // Only a line that holds "COMDAT;" can give the lookup a symbol: the
    // rest of a library listing is never kept, so that it is not held whole.
    KeptLines kept(&block_, input.regular ? input.cbListed : kFirstPipeBlock, input.regular);
    if (!kept.Allocate()) {
        *pProblem = "memory ran out reading " + label;
        return false;
    }
    const std::string grew = input.regular ? label + " grew while it was read; run again once it is complete"
                                           : "memory ran out reading " + label;
    std::string_view tail;
    ListingLineEnds ends;
    // A listing whose first line does not end in CR LF is read on one
    // thread: one whose lines all end in LF alone, none of them taken as a
    // line there, is then whole in work, and its lines are kept in its CR LF
    // form once it is read.
    const char *firstLf = static_cast<const char *>(std::memchr(work.Text(), '\n', cbWork));
    const bool crLfFirst = firstLf != nullptr && firstLf != work.Text() && firstLf[-1] == '\r';
    // A file with more than its first read goes on several threads: the
    // block it is kept in never grows, so every chunk's lines can be put in
    // place as soon as their offset is known. A pipe grows its block, on the
    // calling thread.
    // Below a few megabytes the threads cost more than they save (a 2 MB
    // listing took 3 ms longer on them).
    // The thread count is asked only then: the system is read for it.
    std::unique_ptr<ParallelListingRead> parallel;
    unsigned threads = 1;
    if (input.regular && cbWork == cbAsked && crLfFirst &&
        (cbRead != 0 || input.cbListed >= kParallelListingLeast) && (threads = WorkerLimit()) > 1) {
        const size_t parallelChunk = cbRead != 0 ? cbRead : kParallelListingChunk;
        const uint64_t readers = std::max<uint64_t>(kListingThreads, input.cbListed / kListingPerThread);
        parallel = std::make_unique<ParallelListingRead>(
            input, label, grew, &kept, parallelChunk, static_cast<unsigned>(std::min<uint64_t>(threads, readers)),
            options_.pTally);
        if (!parallel->Run(work.Text(), cbWork, &pShape->cbTotal, &ends, pProblem))
            return false;
        tail = parallel->Tail();
    } else {
        ChunkLines lines;
        size_t searchFrom = 0;      // no CR LF ends before this
        bool lfSoFar = !crLfFirst;  // no CR LF yet, and the first LF alone
        for (;;) {
            const size_t end = EndOfLastCrLf(work.Text(), work.cb, searchFrom);
            if (end != 0) {
                lfSoFar = false;
                KeepComdatAndMachineLines(work.Text(), end, &lines);
                ends.Add(lines);
                if (!kept.AppendChunk(work.Text(), lines)) {
                    *pProblem = grew;
                    return false;
                }
                work.Start(work.Text() + end, work.cb - end, chunk);
            } else if (lfSoFar && work.cb >= chunk) {
                // Lines that end in LF alone, and no CR LF so far: the whole
                // lines read are kept in their CR LF form now, as if the
                // listing were LF text throughout, rather than held until
                // its end. Should a CR LF follow, the listing is refused
                // for its mixed line ends, the first ending the first line.
                const size_t lastLf = std::string_view(work.Text(), work.cb).rfind('\n');
                if (lastLf != std::string_view::npos) {
                    kept.LetGrow();
                    size_t tailAt = 0;
                    const size_t cbLines = lastLf + 1;
                    if (!KeepLinesOfLfText(work.Text(), cbLines, chunk, &AppendKeptChunk, &kept, &tailAt)) {
                        *pProblem = "memory ran out reading " + label;
                        return false;
                    }
                    ends.firstLfLine = 1;
                    work.Start(work.Text() + tailAt, work.cb - tailAt, chunk);
                }
            }
            searchFrom = work.cb;
            work.Reserve(chunk);
            size_t n = 0;
            if (!ReadSome(input, work.Text() + work.cb, chunk, &n, label, pProblem))
                return false;
            if (n == 0)
                break;
            work.cb += n;
            pShape->cbTotal += n;
            if (pShape->cbTotal > kLargestText) {
                *pProblem = TooLargeProblem(label);
                return false;
            }
        }
        tail = std::string_view(work.Text(), work.cb);
    }
    if (!ReadAsOpened(input, pShape->cbTotal, label, pProblem))
        return false;
    // Behind the last CR LF no pair is left, and without any pair the tail
    // is the whole listing.
    if (ends.firstLfLine == 0 && FindLoneLf(tail.data(), tail.size(), false) < tail.size())
        ends.firstLfLine = ends.pairs + 1;
    pShape->lineEnds =
        LineEndsFrom(ends.hasCrLf, static_cast<DWORD>(ends.firstLfLine),
                     ends.hasCrLf || (!tail.empty() && std::memchr(tail.data(), '\r', tail.size()) != nullptr));
    if (pShape->lineEnds.form == LINE_ENDS_LF && parallel == nullptr) {
        kept.LetGrow();
        size_t tailAt = 0;
        if (!KeepLinesOfLfText(tail.data(), tail.size(), chunk, &AppendKeptChunk, &kept, &tailAt)) {
            *pProblem = "memory ran out reading " + label;
            return false;
        }
        tail.remove_prefix(tailAt);
    }
    // What follows the last CR LF is a line of its own unless the text ends
    // in a LF (or is 2 bytes or less).
    if (!tail.empty() && pShape->cbTotal > 2 && tail.back() != '\n' &&
        (tail.find(kComdatFlag) != std::string_view::npos || tail.find(kMachineWord) != std::string_view::npos) &&
        !kept.Append(tail.data(), tail.size())) {
        *pProblem = grew;
        return false;
    }
    kept.Finish();
    // The threads' buffers are freed now, not left to the process's end
    // with the rest of its memory: the lookups that follow reach the run's
    // peak, which they raised by 3.5 MB at 400,000 sections on 15 threads
    // (their unmapping did not show in the run's time).
    parallel.reset();
    if (options_.leaveToProcessEnd)
        LeaveToProcessEnd(work);
    return true;
}

void ReadBufferTally::Count(size_t cbAdded, size_t cbFreed) {
    if (cbAdded != 0) {
        const size_t now = bytes_.fetch_add(cbAdded, std::memory_order_relaxed) + cbAdded;
        size_t peak = peak_.load(std::memory_order_relaxed);
        while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
        }
    }
    if (cbFreed != 0)
        bytes_.fetch_sub(cbFreed, std::memory_order_relaxed);
}

size_t ReadBufferTally::TakePeak() { return peak_.exchange(bytes_.load()); }

// The command line's inputs, each read once into the block the conversion
// takes over.
#pragma once

#include "cli/readoptions.h"
#include "textkit/textblock.h"
#include "textkit/textkit.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The bytes a listing reader's buffers hold at once, and the most they have
// held since the last TakePeak (the kept lines not counted): however large
// the listing, no more than its longest line and a chunk for each thread
// that reads it.
class ReadBufferTally {
public:
    void Count(size_t cbAdded, size_t cbFreed);
    size_t TakePeak();

private:
    std::atomic<size_t> bytes_{0};
    std::atomic<size_t> peak_{0};
};

// One input, read whole into a movable global block with the zero bytes
// behind it that the toolkit's routines rely on. Frees the block unless it was
// handed on (Release).
class InputText {
public:
    InputText() = default;
    explicit InputText(const InputReadOptions &options) : options_(options) {}
    InputText(const InputText &) = delete;
    InputText &operator=(const InputText &) = delete;
    ~InputText() = default;

    // Reads name ("-": standard input) once. what names the input in
    // messages ("include file", "listing"); *pProblem tells why it failed.
    bool Read(const std::string &name, const char *what, std::string *pProblem);

    // What a listing held, besides the lines that were kept of it.
    struct ListingShape {
        bool whole = false;    // kept whole, for ReadSymbolSourceOfBlock to read
        uint64_t cbTotal = 0;  // bytes read
        // What its lines end in, every line looked at, not only those kept
        // (told only when not whole). Of a listing whose lines all end in LF
        // alone (LINE_ENDS_LF), the lines of its CR LF form are kept.
        LineEnds lineEnds = {LINE_ENDS_NONE, 0};
    };
    // Reads a listing once. A listing that is DUMPBIN text keeps only its
    // lines that hold "COMDAT;", each byte for byte with its CR LF and in
    // order (a last line without one as it stands): no other line can give
    // the lookup a symbol, and a library's listing is then never held
    // whole. Any other listing is kept whole.
    bool ReadListing(const std::string &name, const char *what, ListingShape *pShape, std::string *pProblem);

    TextBlock *Block() { return block_.Record(); }
    std::string_view Bytes() const { return std::string_view(block_.Block().pText, block_.Block().cbText); }
    // Gives the block up, to the conversion that frees it.
    TextBlock Release();

private:
    // Reads the rest of an opened input (an OpenInput) behind the cbHead
    // bytes already read.
    bool ReadWhole(void *pOpened, const char *pHead, size_t cbHead, const std::string &label,
                   std::string *pProblem);

    InputReadOptions options_;
    PaddedTextBlock block_;
};

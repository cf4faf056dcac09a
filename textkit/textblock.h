// The one owner of the blocks that texts are read into: a movable global
// block, locked for as long as it is owned, with at least 18 zero bytes
// behind the text (in whole 16-byte units) so that the scans may read a
// little past its end.
#pragma once

#include "textkit/textkit.h"

#include <cstdint>

// The bytes of a block that holds a text of cb bytes and its zero bytes.
// Worked out in 64 bits, so that a size close to 4 GiB cannot wrap into a
// tiny block.
constexpr uint64_t PaddedTextSize(uint64_t cb) { return (cb + 33) & ~static_cast<uint64_t>(15); }

// Why a block could not be had: larger than a global block can be, refused
// by GlobalAlloc, or allocated but not locked.
enum class BlockFailure { None, TooLarge, Allocate, Lock };

class PaddedTextBlock {
public:
    PaddedTextBlock() = default;
    // Takes over a block handed out by Release.
    explicit PaddedTextBlock(const TextBlock &block) : block_(block) {}
    PaddedTextBlock(const PaddedTextBlock &) = delete;
    PaddedTextBlock &operator=(const PaddedTextBlock &) = delete;
    PaddedTextBlock(PaddedTextBlock &&other) noexcept;
    PaddedTextBlock &operator=(PaddedTextBlock &&other) noexcept;
    ~PaddedTextBlock() { Free(); }

    // A block for a text of up to cbCapacity bytes, in place of any held,
    // with no text yet. zeroed clears all of it; otherwise it is left as it
    // comes (pages that are never written cost nothing) and SetText clears
    // the padding. False, holding nothing, with the reason in *pWhy.
    bool Allocate(uint64_t cbCapacity, bool zeroed, BlockFailure *pWhy = nullptr);
    // A block for cbCapacity bytes that starts with the first cbKeep of
    // this one, which it replaces. False, keeping this one, when there is no
    // room.
    bool Grow(uint64_t cbCapacity, uint64_t cbKeep);
    // The text is the first cb bytes (at most the capacity it was allocated
    // with): the zero bytes behind it are put in.
    void SetText(uint64_t cb);

    char *Text() const { return block_.pText; }
    const TextBlock &Block() const { return block_; }
    // The record itself, for a routine that replaces the block in place or
    // frees it (PutCrBeforeEveryLf): what it leaves there is then owned.
    TextBlock *Record() { return &block_; }
    // Gives the block up, with its text; it is then the taker's to free
    // (FreeTextBlock).
    TextBlock Release();
    void Free();

private:
    TextBlock block_ = {nullptr, nullptr, 0};
};

// Frees a block that was handed over, and empties the record.
void FreeTextBlock(TextBlock *pBlock);

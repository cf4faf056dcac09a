#include "textkit/textblock.h"

#include <cstring>
#include <utility>

PaddedTextBlock::PaddedTextBlock(PaddedTextBlock &&other) noexcept : block_(other.Release()) {}

PaddedTextBlock &PaddedTextBlock::operator=(PaddedTextBlock &&other) noexcept {
    if (this != &other) {
        Free();
        std::swap(block_, other.block_);
    }
    return *this;
}

bool PaddedTextBlock::Allocate(uint64_t cbCapacity, bool zeroed, BlockFailure *pWhy) {
    Free();
    BlockFailure why = BlockFailure::None;
    const uint64_t cbBlock = PaddedTextSize(cbCapacity);
    HGLOBAL hMem = nullptr;
    char *pText = nullptr;
    if (cbBlock > 0xFFFFFFFFu || cbBlock > SIZE_MAX) {
        why = BlockFailure::TooLarge;
    } else if ((hMem = GlobalAlloc(GMEM_MOVEABLE | (zeroed ? GMEM_ZEROINIT : 0), static_cast<SIZE_T>(cbBlock))) ==
               nullptr) {
        why = BlockFailure::Allocate;
    } else if ((pText = static_cast<char *>(GlobalLock(hMem))) == nullptr) {
        GlobalFree(hMem);
        why = BlockFailure::Lock;
    }
    if (pWhy != nullptr)
        *pWhy = why;
    if (why != BlockFailure::None)
        return false;
    block_ = TextBlock{hMem, pText, 0};
    return true;
}

bool PaddedTextBlock::Grow(uint64_t cbCapacity, uint64_t cbKeep) {
    PaddedTextBlock grown;
    if (!grown.Allocate(cbCapacity, false))
        return false;
    if (cbKeep != 0)
        std::memcpy(grown.Text(), block_.pText, static_cast<size_t>(cbKeep));
    *this = std::move(grown);
    return true;
}

void PaddedTextBlock::SetText(uint64_t cb) {
    block_.cbText = static_cast<DWORD>(cb);
    std::memset(block_.pText + cb, 0, static_cast<size_t>(PaddedTextSize(cb) - cb));
}

TextBlock PaddedTextBlock::Release() {
    const TextBlock block = block_;
    block_ = TextBlock{nullptr, nullptr, 0};
    return block;
}

void PaddedTextBlock::Free() {
    if (block_.hMem != nullptr) {
        GlobalUnlock(block_.hMem);
        GlobalFree(block_.hMem);
    }
    block_ = TextBlock{nullptr, nullptr, 0};
}

void FreeTextBlock(TextBlock *pBlock) {
    PaddedTextBlock(*pBlock).Free();
    *pBlock = TextBlock{nullptr, nullptr, 0};
}

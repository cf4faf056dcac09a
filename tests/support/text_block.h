// Texts in the movable blocks the toolkit reads into and takes over. Every
// such text has zero bytes behind it, so that scans may read a little past
// its end; tests check a block they were handed against that promise, and
// the blocks they make hold that much and no more, so that a reader that
// counts on more than it was promised shows under the sanitizer.
#pragma once

#include "textkit/textkit.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string_view>

// The zero bytes behind every text, as the toolkit's loader and
// RunLineJobOnText describe them.
constexpr size_t kZeroBytesBehindText = 18;

// A block as the toolkit hands it out: exactly the bytes given (those of
// the file it was read from), then the zero bytes it promises behind them.
inline ::testing::AssertionResult HoldsWithZerosBehind(const TextBlock &block, std::string_view bytes) {
    if (block.pText == nullptr)
        return ::testing::AssertionFailure() << "the block holds no text";
    if (block.cbText != bytes.size())
        return ::testing::AssertionFailure()
               << "the block holds " << block.cbText << " bytes, the file " << bytes.size();
    if (!bytes.empty() && std::memcmp(block.pText, bytes.data(), bytes.size()) != 0) {
        size_t i = 0;
        while (block.pText[i] == bytes[i])
            ++i;
        return ::testing::AssertionFailure() << "byte " << i << " differs from the file's";
    }
    for (size_t i = 0; i < kZeroBytesBehindText; ++i)
        if (block.pText[bytes.size() + i] != '\0')
            return ::testing::AssertionFailure() << "byte " << i << " behind the text is not zero";
    return ::testing::AssertionSuccess();
}

// A movable block of `bytes` and the promised zero bytes behind them, laid
// out as a front end that read the text itself hands it over.
inline TextBlock BlockWithText(std::string_view bytes) {
    HGLOBAL hMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes.size() + kZeroBytesBehindText);
    char *pText = hMem != nullptr ? static_cast<char *>(GlobalLock(hMem)) : nullptr;
    if (pText != nullptr && !bytes.empty())
        std::memcpy(pText, bytes.data(), bytes.size());
    return TextBlock{hMem, pText, static_cast<DWORD>(bytes.size())};
}

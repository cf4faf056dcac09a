#include "cli/lineform.h"

#include "cli/diagnostics.h"
#include "protoconv/protoconv.h"
#include "textkit/textblock.h"
#include "textkit/textread.h"

#include <cstdint>
#include <cstring>

bool ReadAsCrLfText(const char *pText, size_t cbText) {
    return cbText >= 2 && !StartsWithUtf16Mark(pText, static_cast<DWORD>(cbText)) &&
           LineEndsOf(pText, cbText).form == LINE_ENDS_LF;
}

bool PutCrBeforeEveryLf(TextBlock *pBlock) {
    const char *from = pBlock->pText;
    const size_t cb = pBlock->cbText;
    size_t lfs = 0;
    for (const char *p = from, *end = from + cb;
         (p = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr; ++p)
        ++lfs;
    // No larger than a text read from a file may be.
    const uint64_t cbNew = uint64_t(cb) + lfs;
    PaddedTextBlock crLf;
    if (cbNew > kLargestReadText || !crLf.Allocate(cbNew, false))
        return false;
    char *out = crLf.Text();
    for (size_t i = 0; i < cb;) {
        const void *lf = std::memchr(from + i, '\n', cb - i);
        const size_t run = lf == nullptr ? cb - i : static_cast<size_t>(static_cast<const char *>(lf) - from) - i;
        std::memcpy(out, from + i, run);
        out += run;
        i += run;
        if (i < cb) {
            *out++ = '\r';
            *out++ = '\n';
            ++i;
        }
    }
    crLf.SetText(cbNew);
    FreeTextBlock(pBlock);
    *pBlock = crLf.Release();
    return true;
}

size_t TakeCrOutOfEveryCrLf(char *pData, size_t cb) {
    size_t out = 0;
    for (size_t i = 0; i < cb;) {
        const void *cr = std::memchr(pData + i, '\r', cb - i);
        const size_t run = cr == nullptr ? cb - i : static_cast<size_t>(static_cast<const char *>(cr) - pData) - i;
        std::memmove(pData + out, pData + i, run);
        out += run;
        i += run;
        if (i < cb) {
            // A CR alone stays; the one of a pair goes.
            if (i + 1 < cb && pData[i + 1] == '\n')
                ++i;
            else
                pData[out++] = pData[i++];
        }
    }
    return out;
}

std::string LfAloneNote(const std::string &name, bool isInclude) {
    return ShownFileName(name) + ": note: lines end in LF alone; " +
           (isInclude ? "the output's do too\n" : "read as CR LF lines\n");
}

// The four text routines against plain versions written from their
// definitions: LineSpanLength, SearchText, SearchDelimitedWord and
// TrimToScratch must give the same results for any texts, starts and fold
// flags, and never read a byte behind a text's end (every text lives in a
// block of its exact size; a text too long for the span limit may even lack
// its terminator).
#include "exact_buffer.h"
#include "reference.h"
#include "textkit/textkit.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

[[noreturn]] void Mismatch(const char *what, long long got, long long want) {
    fprintf(stderr, "text routine mismatch: %s: got %lld, want %lld\n", what, got, want);
    abort();
}

bool HasEndWithinLimit(const std::string &s) {
    for (size_t i = 0; i < s.size() && i < size_t(ref::kLimit); ++i)
        if (ref::Ends(static_cast<unsigned char>(s[i])))
            return true;
    return false;
}

// A text of any length up to a little past the limit, most often short and
// sometimes one short piece repeated to just under or over the limit.
std::unique_ptr<ExactBuffer> MakeText(FuzzedDataProvider &in, size_t maxShort, bool mayBeUnended) {
    std::string s;
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
        std::string piece = in.ConsumeRandomLengthString(8);
        if (piece.empty())
            piece = "x";
        size_t target = in.ConsumeIntegralInRange<size_t>(ref::kLimit - 8, ref::kLimit + 8);
        while (s.size() < target)
            s += piece;
        s.resize(target);
    } else {
        s = in.ConsumeRandomLengthString(maxShort);
    }
    // Only a text with no end inside the limit may go without its zero byte:
    // the routines must stop at the limit.
    bool unended = mayBeUnended && s.size() >= size_t(ref::kLimit) && !HasEndWithinLimit(s) && in.ConsumeBool();
    auto buf = std::make_unique<ExactBuffer>(s.size() + (unended ? 0 : 1));
    if (!s.empty())
        memcpy(buf->data(), s.data(), s.size());
    return buf;
}

int ConsumeStart(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return in.ConsumeIntegral<int>();
    case 1:
        return in.ConsumeIntegralInRange<int>(INT_MAX - 1100, INT_MAX);
    default:
        return in.ConsumeIntegralInRange<int>(-2, 1100);
    }
}

DWORD ConsumeFold(FuzzedDataProvider &in) {
    static const DWORD kFolds[] = {0, 1, 2, 0xFFFFFFFF, 0x101};
    return kFolds[in.ConsumeIntegralInRange<size_t>(0, sizeof kFolds / sizeof kFolds[0] - 1)];
}

void CheckTrim(const char *text) {
    ref::Trimmed want = ref::Trim(text);
    TextSpan got = TrimToScratch(text);
    if (want.tooLong) {
        if (got.pText != reinterpret_cast<char *>(-1) || got.cchText != 0)
            Mismatch("TrimToScratch of a too-long text: length", got.cchText, 0);
        return;
    }
    if (want.null) {
        if (got.pText != nullptr || got.cchText != 0)
            Mismatch("TrimToScratch of an empty text: length", got.cchText, 0);
        return;
    }
    if (got.pText != TrimScratch)
        Mismatch("TrimToScratch must return TrimScratch", 0, 1);
    if (got.cchText != want.text.size())
        Mismatch("TrimToScratch length", got.cchText, static_cast<long long>(want.text.size()));
    if (memcmp(TrimScratch, want.text.data(), want.text.size()) != 0 || TrimScratch[want.text.size()] != 0)
        Mismatch("TrimToScratch text", 0, 1);
    if (want.text.empty() && memcmp(TrimScratch, "\0\0\0\0", 4) != 0)
        Mismatch("TrimToScratch of blanks must zero four bytes", 0, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    int nStart = ConsumeStart(in);
    DWORD fold = ConsumeFold(in);
    auto before = MakeText(in, 4, false);
    auto after = MakeText(in, 4, false);
    auto pattern = MakeText(in, 16, true);
    auto source = MakeText(in, 1100, true);

    // Delimiter sets are zero-terminated strings: make sure they are.
    before->data()[before->size() - 1] = 0;
    after->data()[after->size() - 1] = 0;

    const char *src = source->data();
    const char *pat = pattern->data();

    int want = ref::SpanLength(src);
    if (int got = LineSpanLength(src); got != want)
        Mismatch("LineSpanLength", got, want);

    // The searches test their arguments in order and stop at the first bad
    // one; an empty text ends them before the pattern is looked at.
    want = ref::Search(nStart, src, pat, fold);
    if (int got = SearchText(nStart, src, pat, fold); got != want)
        Mismatch("SearchText", got, want);

    want = ref::SearchWord(nStart, src, pat, fold, before->data(), after->data());
    if (int got = SearchDelimitedWord(nStart, src, pat, fold, before->data(), after->data()); got != want)
        Mismatch("SearchDelimitedWord", got, want);

    CheckTrim(src);
    CheckTrim(nullptr);
    return 0;
}

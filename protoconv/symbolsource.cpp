#include "protoconv/symbolsource.h"

#include "protoconv/coff.h"
#include "protoconv/listingtext.h"
#include "textkit/parallel.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The candidates of a listing's text p[0, cb), which has one readable byte
// behind it, with the lines they stand in.
void ReadListingSource(const char *p, size_t cb, SymbolSource *pOut) {
    pOut->form = SOURCE_LISTING;
    LineIndex listing;
    std::memset(&listing, 0, sizeof listing);
    listing.pText = const_cast<char *>(p);
    listing.cbText = static_cast<DWORD>(cb);
    ReadListingFacts(&listing, &pOut->facts);
    const bool hasTailLine = cb > 2 && p[cb - 1] != '\n';
    if (cb <= 2)
        return;
    const size_t workers = WorkerLimit();
    const size_t cParts = workers <= 1 ? 1 : std::max<size_t>(1, std::min<size_t>(cb >> 20, workers * 4));
    const std::vector<std::vector<SymbolCandidate>> parts = ListingCandidates(p, cb, hasTailLine, cParts);
    size_t total = 0;
    for (const auto &part : parts)
        total += part.size();
    pOut->candidates.reserve(total);
    size_t counted = 0;  // the lines are counted up to here
    uint32_t nLine = 1;
    for (const auto &part : parts)
        for (const SymbolCandidate &found : part) {
            nLine += CountCrLfPairs(p + counted, static_cast<DWORD>(found.offLine - counted));
            counted = found.offLine;
            pOut->candidates.push_back(
                SymbolCandidateOf{std::string_view(p + found.offSymbol, found.cchSymbol), ORIGIN_LISTING_LINE,
                                  SYMBOL_LISTED, static_cast<uint16_t>(pOut->facts.machineValue), nLine, 0, 0});
        }
}

}  // namespace

bool ReadSymbolSource(const unsigned char *p, size_t cb, SymbolSource *pOut, std::string *pProblem) {
    *pOut = SymbolSource();
    pProblem->clear();
    try {
        switch (ClassifyListing(p, cb)) {
        case LISTING_FORM_TEXT:
            // The reader looks one byte behind the text, which the copy's
            // terminating zero gives.
            pOut->ownedText.reserve(cb + 1);
            pOut->ownedText.assign(p, p + cb);
            pOut->ownedText.push_back('\0');
            ReadListingSource(pOut->ownedText.data(), cb, pOut);
            return true;
        case LISTING_FORM_UTF16LE: {
            std::string text;
            if (!Utf16ListingToAnsi(p, cb, &text, pProblem))
                return false;
            pOut->ownedText.reserve(text.size() + 1);
            pOut->ownedText.assign(text.begin(), text.end());
            pOut->ownedText.push_back('\0');
            ReadListingSource(pOut->ownedText.data(), text.size(), pOut);
            return true;
        }
        default:
            return ReadObjectSymbols(p, cb, pOut, pProblem);
        }
    } catch (const std::bad_alloc &) {
        *pOut = SymbolSource();
        *pProblem = "not enough memory for the symbols read from it";
        return false;
    }
}

namespace {

bool RefuseSource(const std::string &problem, bool outOfMemory, SymbolSource *pOut, ConversionError *pError) {
    *pOut = SymbolSource();
    pError->problem = problem;
    if (outOfMemory) {
        pError->code = ERROR_NOT_ENOUGH_MEMORY;
        pError->pszCaption = "Symbridge: not enough memory for %s";
    }
    return false;
}

}  // namespace

bool ReadSymbolSourceOfBlock(TextBlock *pBlock, SymbolSource *pOut, ConversionError *pError) {
    *pOut = SymbolSource();
    *pError = ConversionError();
    pError->file = CONVERSION_FILE_LISTING;
    PaddedTextBlock bytes(*pBlock);
    *pBlock = TextBlock{nullptr, nullptr, 0};
    if (bytes.Block().hMem == nullptr)
        return false;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.Text());
    const size_t cb = bytes.Block().cbText;
    std::string problem;
    bool outOfMemory = false;
    switch (ClassifyListing(p, cb)) {
    case LISTING_FORM_TEXT:
        pOut->form = SOURCE_LISTING;
        pOut->block = std::move(bytes);
        return true;
    case LISTING_FORM_UTF16LE: {
        std::string text;
        if (!Utf16ListingToAnsi(p, cb, &text, &problem, &outOfMemory))
            return RefuseSource(problem, outOfMemory, pOut, pError);
        // The block, text and padding, must fit in 32 bits as the loader's
        // does: beyond that a 32-bit size would wrap into a tiny block.
        constexpr uint64_t kLargestText = 0xFFFFFFFFu - 33;
        if (text.size() > kLargestText) {
            static_assert(kLargestText == 4294967262u, "the text below tells this limit");
            return RefuseSource(
                "its text form is larger than the 4,294,967,262 bytes (4 GiB - 34 bytes) a text can have here",
                false, pOut, pError);
        }
        PaddedTextBlock converted;
        if (!converted.Allocate(text.size(), true))
            return RefuseSource("not enough memory for its text form", true, pOut, pError);
        if (!text.empty())
            std::memcpy(converted.Text(), text.data(), text.size());
        converted.SetText(text.size());
        pOut->form = SOURCE_LISTING;
        pOut->block = std::move(converted);
        return true;
    }
    default:
        if (!ReadObjectSymbols(p, cb, pOut, &problem, &outOfMemory))
            return RefuseSource(problem, outOfMemory, pOut, pError);
        // The names point into the bytes, which the source keeps.
        pOut->block = std::move(bytes);
        return true;
    }
}

SymbolSource SymbolSourceOfListingText(TextBlock block) {
    SymbolSource source;
    source.form = SOURCE_LISTING;
    source.block = PaddedTextBlock(block);
    return source;
}

DWORD SymbolSourceLinesProblem(const SymbolSource &source, char *pszOut, DWORD cchOut) {
    if (source.form == SOURCE_OBJECTS)
        return ListingLinesProblem(source.units.empty() ? 0 : 1, LineEnds{LINE_ENDS_CRLF, 0}, pszOut, cchOut);
    const TextBlock &text = source.block.Block();
    return ListingLinesProblem(text.cbText, LineEndsOf(text.pText, text.cbText), pszOut, cchOut);
}

// The object and library reader on arbitrary bytes, in a block of exactly
// their size: it either refuses with a message or hands back candidates
// whose listing text (the three shapes of line the lookup reads, each on its
// own CR LF line) is well formed; it never reads outside the bytes
// (AddressSanitizer). The candidates' names lie in the bytes and hold no
// control byte, and the source the conversion reads from a loaded block is
// the same: the same success or message, the same candidates.
#include "exact_buffer.h"
#include "protoconv/coff.h"
#include "protoconv/symbolsource.h"
#include "support/object_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void Fail(const std::string &what, const std::string &text) {
    fprintf(stderr, "reader invariant broken: %s\n--- text:\n%s\n", what.c_str(), text.c_str());
    abort();
}

void CheckText(const std::string &text) {
    size_t at = 0;
    bool expectMachine = false;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            Fail("a line without CR LF", text);
        const std::string line = text.substr(at, end - at);
        for (const char c : line)
            if (static_cast<unsigned char>(c) < 0x20)
                Fail("a control byte inside a line", text);
        if (expectMachine) {
            if (line != "             14C machine (x86)" && line != "            8664 machine (x64)")
                Fail("no machine line after FILE HEADER VALUES", text);
            expectMachine = false;
        } else if (line == "FILE HEADER VALUES") {
            expectMachine = true;
        } else if (line.rfind("         COMDAT; sym= ", 0) != 0 || line.size() == 22) {
            Fail("a line of another shape", text);
        }
        at = end + 2;
    }
    if (expectMachine)
        Fail("FILE HEADER VALUES ends the text", text);
}


// A movable block of the bytes with the zero bytes behind them, as a front
// end that loaded the file has it.
TextBlock LoadedBlock(const unsigned char *p, size_t size) {
    HGLOBAL hMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size + 32);
    char *pText = static_cast<char *>(GlobalLock(hMem));
    if (size != 0)
        memcpy(pText, p, size);
    return TextBlock{hMem, pText, static_cast<DWORD>(size)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ExactBuffer bytes(size, size % 16);
    if (size != 0)
        memcpy(bytes.data(), data, size);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());

    std::string text, problem;
    SymbolSource objects;
    if (ReadObjectSymbols(p, size, &objects, &problem)) {
        if (!problem.empty())
            Fail("a success with a message: " + problem, text);
        text = ObjectTextForm(objects);
        CheckText(text);
    } else if (problem.empty()) {
        Fail("a refusal without a message", text);
    }

    const ListingForm form = ClassifyListing(p, size);
    if (form != LISTING_FORM_TEXT && form != LISTING_FORM_UTF16LE) {
        SymbolSource source;
        std::string sourceProblem;
        const bool read = ReadSymbolSource(p, size, &source, &sourceProblem);
        if (read != problem.empty() || (!read && sourceProblem != problem))
            Fail("the candidates' readers disagree: " + sourceProblem, text);
        for (const SymbolCandidateOf &c : source.candidates) {
            const auto *name = reinterpret_cast<const unsigned char *>(c.name.data());
            if (c.name.empty() || name < p || name + c.name.size() > p + size)
                Fail("a candidate's name outside the bytes", text);
            for (const char ch : c.name)
                if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
                    Fail("a candidate's name holds a control byte", text);
            if (c.nUnit >= source.units.size() || c.machine != source.units[c.nUnit].machine)
                Fail("a candidate of no unit", text);
        }
        // The conversion's source, read from a loaded block, is the same.
        TextBlock block = LoadedBlock(p, size);
        SymbolSource loaded;
        ConversionError error;
        const bool loadedRead = ReadSymbolSourceOfBlock(&block, &loaded, &error);
        if (loadedRead != read || (!read && error.problem != sourceProblem) ||
            (read && (loaded.form != SOURCE_OBJECTS || ObjectTextForm(loaded) != text ||
                      loaded.candidates.size() != source.candidates.size())))
            Fail("the conversion's source and the candidates' reader disagree: " + error.problem, text);
        if (block.hMem != nullptr)
            Fail("the loaded block was not taken over", text);
    }

    if (form == LISTING_FORM_UTF16LE) {
        std::string ansi;
        if (!Utf16ListingToAnsi(p, size, &ansi, &problem))
            Fail("a UTF-16 text refused: " + problem, ansi);
        if (ansi.size() != (size - 1) / 2)
            Fail("not one byte per UTF-16 unit", ansi);
    }
    return 0;
}

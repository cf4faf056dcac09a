// The object and library reader on arbitrary bytes, in a block of exactly
// their size: it either refuses with a message or hands back lines of the
// three shapes the lookup reads, each on its own CR LF line; it never reads
// outside the bytes (AddressSanitizer), and the text form it gives is what
// the conversion loads.
#include "exact_buffer.h"
#include "protoconv/coff.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ExactBuffer bytes(size, size % 16);
    if (size != 0)
        memcpy(bytes.data(), data, size);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());

    std::string text, problem;
    if (ReadCoffSymbols(p, size, &text, &problem)) {
        if (!problem.empty())
            Fail("a success with a message: " + problem, text);
        CheckText(text);
    } else if (problem.empty()) {
        Fail("a refusal without a message", text);
    }

    if (ClassifyListing(p, size) == LISTING_FORM_UTF16LE) {
        std::string ansi;
        if (!Utf16ListingToAnsi(p, size, &ansi, &problem))
            Fail("a UTF-16 text refused: " + problem, ansi);
        if (ansi.size() != (size - 1) / 2)
            Fail("not one byte per UTF-16 unit", ansi);
    }
    return 0;
}

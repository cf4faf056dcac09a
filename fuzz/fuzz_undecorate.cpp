// The POSIX UnDecorateSymbolName on arbitrary names and buffer lengths: it
// must stay inside the name and inside an output buffer of exactly the given
// length, never report more characters than the buffer holds, leave a
// zero-terminated text of the reported length, and cut a long result the
// same way whatever the buffer's size.
//
// Input: two bytes of buffer length, one of flags selector, one of mode, then
// the name. The demangler itself is not instrumented, so coverage cannot lead
// the fuzzer into it; in the second mode every further byte picks a piece of
// decorated-name syntax, which reaches its deeper rules far more often than
// random bytes do.
#include "exact_buffer.h"
#include "platform/winapi.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void Fail(const char *what, unsigned long long got, unsigned long long want) {
    fprintf(stderr, "UnDecorateSymbolName: %s: got %llu, want %llu\n", what, got, want);
    abort();
}

constexpr DWORD kLargeBuffer = 8192;

const char *const kPieces[] = {
    "?",    "??",    "@",  "@@",  "YA",  "YG",   "YI",  "QAE", "QBE", "UAE", "SA",  "3",   "2",   "H",
    "N",    "M",     "D",  "E",   "F",   "X",    "Z",   "PA",  "PB",  "PAU", "AAV", "ABV", "_J",  "_K",
    "P6A",  "P8",    "$",  "$$",  "??0", "??1",  "??_", "?$",  "??$", "0",   "1",   "9",   "A",   "_",
    "V",    "U",     "W4", "T",   "?A0", "x",    "foo", "ns",  "$0A", "$1?", "@Z",  "XZ",  "@@Z", "??_C@_0",
    "??_7", "??_R0", "?1", "$$Q", "$$R", "$$A6", "$$B", "$$C", "$H",  "$J",  "?AU", "?AV", "B",   "C",
};

// The name built from pieces, one per input byte.
std::string Assemble(const uint8_t *bytes, size_t n) {
    std::string name = "?";
    for (size_t i = 0; i < n; ++i)
        name += kPieces[bytes[i] % (sizeof kPieces / sizeof kPieces[0])];
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4)
        return 0;
    DWORD maxLen = (DWORD(data[0]) | DWORD(data[1]) << 8) % 1100;
    static const DWORD kFlags[] = {UNDNAME_NAME_ONLY, UNDNAME_COMPLETE, UNDNAME_NAME_ONLY | 0x0002, 0xFFFFFFFF};
    DWORD flags = kFlags[data[2] % 4];
    std::string assembled;
    const uint8_t *name = data + 4;
    size_t nameLen = size - 4;
    if (data[3] & 1) {
        assembled = Assemble(name, nameLen);
        name = reinterpret_cast<const uint8_t *>(assembled.data());
        nameLen = assembled.size();
    }
    const void *nul = memchr(name, 0, nameLen);
    if (nul != nullptr)
        nameLen = static_cast<const uint8_t *>(nul) - name;

    ExactBuffer input(nameLen + 1);
    memcpy(input.data(), name, nameLen);

    ExactBuffer out(maxLen);
    DWORD got = UnDecorateSymbolName(input.data(), out.data(), maxLen, flags);
    if (maxLen == 0) {
        if (got != 0)
            Fail("count with a buffer of 0 bytes", got, 0);
        return 0;
    }
    if (got >= maxLen)
        Fail("count must leave room for the terminator", got, maxLen - 1);
    size_t textLen = strnlen(out.data(), maxLen);
    if (textLen == maxLen)
        Fail("output not terminated inside the buffer", textLen, got);
    if (got != 0 && textLen != got)
        Fail("count differs from the text's length", got, textLen);

    // The same name into a buffer that holds any result: the short buffer
    // must have received its first maxLen - 1 characters.
    ExactBuffer large(kLargeBuffer);
    DWORD full = UnDecorateSymbolName(input.data(), large.data(), kLargeBuffer, flags);
    if ((full == 0) != (got == 0) && !(full != 0 && got == 0 && maxLen == 1))
        Fail("success depends on the buffer's size", got, full);
    if (full != 0 && full < kLargeBuffer - 1) {
        DWORD cut = full < maxLen - 1 ? full : maxLen - 1;
        if (got != cut)
            Fail("count of a cut result", got, cut);
        if (memcmp(out.data(), large.data(), cut) != 0)
            Fail("a cut result must be the start of the whole one", 0, 1);
    }

    // A C name (no leading '?') comes back as it is.
    if (nameLen == 0 || name[0] != '?') {
        DWORD cut = nameLen < maxLen - 1 ? static_cast<DWORD>(nameLen) : maxLen - 1;
        if (got != cut || memcmp(out.data(), name, cut) != 0)
            Fail("a C name must be copied unchanged", got, cut);
    }
    return 0;
}

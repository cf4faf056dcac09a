// The name handling every typed name goes through, on arbitrary names:
// GetFullPathNameA into a buffer of exactly the given length, FormOutputName,
// SetTestFichier and FindFirstFileA. Nothing may be written outside a buffer,
// a short buffer must get the Windows answer (the size needed, nothing
// written), every result must be zero-terminated inside its buffer, and the
// output name must be "Tool_" + the file-name part up to its first "." +
// ".txt" or nothing at all.
//
// Input: two bytes of buffer length, then the name. The names are looked up
// in a scratch directory holding a file, a name with a blank and a folder.
#include "exact_buffer.h"
#include "protoconv/protoconv.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <ftw.h>
#include <unistd.h>

namespace {

// Aborting makes the fuzzer keep the current input as a crash. The two numbers only feed the
// message, so yes-or-no checks pass plain 0 and 1.
[[noreturn]] void Fail(const char *what, unsigned long long got, unsigned long long want) {
    fprintf(stderr, "name handling: %s: got %llu, want %llu\n", what, got, want);
    abort();
}

// Empty until Setup has entered the scratch directory, which is how the fuzz entry knows to run
// Setup just once.
std::string g_dir;

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }
// FTW_DEPTH visits a folder's content before the folder, since remove() fails on a folder that
// still has entries. FTW_PHYS keeps the walk from following symbolic links out of the tree.
void RemoveScratch() { nftw(g_dir.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS); }
void NoReport(const char *, const char *) {}

void Setup() {
    char pattern[] = "/tmp/symbridge-names-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern must be a writable array. The process then
    // stays in that directory, and relative names resolve against it.
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0)
        abort();
    g_dir = pattern;
    // Registered after g_dir is constructed and filled, so at exit the handler runs before the
    // string is destroyed.
    atexit(RemoveScratch);
    for (const char *name : {"lib.dump.txt", "my inc.inc", ".dump"}) {
        FILE *f = fopen(name, "wb");
        if (f == nullptr)
            abort();
        fputs("x\r\n", f);
        fclose(f);
    }
    if (mkdir("sub", 0755) != 0 || mkdir("sub/deeper", 0755) != 0)
        abort();
    SetReportSink(NoReport);
}

constexpr DWORD kLarge = 8192;

// The call with the large buffer serves as the reference for the call with n bytes. A result below
// the buffer size is a length without terminator, a larger one is the size needed.
void CheckFullPath(const char *name, DWORD n) {
    ExactBuffer large(kLarge);
    char *largePart = nullptr;
    DWORD whole = GetFullPathNameA(name, kLarge, large.data(), &largePart);
    if (whole != 0 && whole < kLarge) {
        if (strlen(large.data()) != whole)
            Fail("full path length", strlen(large.data()), whole);
        if (largePart != nullptr) {
            if (largePart < large.data() || largePart > large.data() + whole)
                Fail("file part outside the full path", largePart - large.data(), whole);
            if (strpbrk(largePart, "\\/") != nullptr)
                Fail("file part holds a separator", 0, 1);
        }
    }

    ExactBuffer buf(n);
    // A non-null start value that lies in neither buffer, so a call that forgets to set the
    // pointer shows up in the comparison below.
    char *part = reinterpret_cast<char *>(1);
    DWORD got = GetFullPathNameA(name, n, n ? buf.data() : nullptr, &part);
    if (whole == 0) {
        if (got != 0)
            Fail("short buffer succeeds where a large one fails", got, 0);
        return;
    }
    if (whole >= kLarge)
        return;
    // With whole = 20, n = 21 must return 20 and match in 21 bytes, terminator included, while n =
    // 20 must return 21.
    if (n > whole) {
        if (got != whole || memcmp(buf.data(), large.data(), whole + 1) != 0)
            Fail("full path into a buffer that holds it", got, whole);
        // The two buffers have different addresses, so the file parts are compared as offsets.
        if ((part == nullptr) != (largePart == nullptr) ||
            (part != nullptr && part - buf.data() != largePart - large.data()))
            Fail("file part differs with the buffer's size", 0, 1);
    } else if (got != whole + 1) {
        Fail("a short buffer must get the size needed, terminator included", got, whole + 1);
    }
}

void CheckOutputName(const char *name, DWORD n) {
    ExactBuffer out(n);
    DWORD got = FormOutputName(name, n ? out.data() : nullptr, n);
    // Zero means no name was formed, which is accepted for any input; only a name that was formed
    // is checked.
    if (got == 0)
        return;
    if (got >= n || strnlen(out.data(), n) != got)
        Fail("output name length", got, strnlen(out.data(), n));
    std::string_view s(out.data(), got);
    // Nine is the 5 characters of "Tool_" plus the 4 of ".txt", so an empty part passes and the
    // size - 9 below cannot wrap around.
    if (s.size() < 9 || s.substr(0, 5) != "Tool_" || s.substr(s.size() - 4) != ".txt")
        Fail("output name is not Tool_<part>.txt", got, 0);
    std::string_view part = s.substr(5, s.size() - 9);
    if (part.find_first_of(".\\/") != std::string_view::npos)
        Fail("output name part holds a dot or a separator", 0, 1);
    std::vector<char> full(kLarge);
    char *filePart = nullptr;
    DWORD whole = GetFullPathNameA(name, kLarge, full.data(), &filePart);
    std::string want = whole != 0 && whole < kLarge && filePart != nullptr ? std::string(filePart) : std::string();
    // "lib.dump.txt" gives "lib" and ".dump" gives an empty part. Without a dot, find returns npos
    // and the whole name stays.
    want = want.substr(0, want.find('.'));
    if (part != want)
        Fail("output name part is not the file-name part up to its first dot", part.size(), want.size());
}

void CheckLookups(const char *name) {
    char *resolved = SetTestFichier(name);
    if (resolved != nullptr) {
        if (resolved != ResolvedName)
            Fail("SetTestFichier must return ResolvedName", 0, 1);
        if (strnlen(ResolvedName, kResolvedNameSize) == kResolvedNameSize)
            Fail("ResolvedName not terminated inside its 260 bytes", kResolvedNameSize, 259);
    }
    WIN32_FIND_DATAA found;
    // Filled with non-zero bytes so that a terminator the call did not write cannot appear to be
    // there by chance.
    memset(&found, 0xAB, sizeof found);
    HANDLE h = FindFirstFileA(name, &found);
    if (h != INVALID_HANDLE_VALUE) {
        if (strnlen(found.cFileName, sizeof found.cFileName) == sizeof found.cFileName)
            Fail("found name not terminated", sizeof found.cFileName, 0);
        if (strnlen(found.cAlternateFileName, sizeof found.cAlternateFileName) == sizeof found.cAlternateFileName)
            Fail("found short name not terminated", sizeof found.cAlternateFileName, 0);
        FindClose(h);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (g_dir.empty())
        Setup();
    if (size < 2)
        return 0;
    // Low byte first, reduced to 0 to 599: the bytes 04 01 give 260, and 58 02 (600) wrap to 0,
    // the null-buffer case.
    DWORD n = (DWORD(data[0]) | DWORD(data[1]) << 8) % 600;
    std::string name(reinterpret_cast<const char *>(data + 2), size - 2);
    // Cut at the first zero byte, so the block below holds exactly one terminator, in its last
    // byte.
    name = name.substr(0, name.find('\0'));
    ExactBuffer text(name.size() + 1);
    memcpy(text.data(), name.c_str(), name.size() + 1);

    CheckFullPath(text.data(), n);
    CheckOutputName(text.data(), n);
    CheckLookups(text.data());
    return 0;
}

// symbridge-cli's whole run, in process, on arbitrary include-file and
// listing bytes: the command line must convert exactly when nothing of the
// include file would be lost (every byte belongs to a recorded line, both
// texts end their lines in CR LF and no LF alone, the listing has CR LF
// lines, no converted line is cut short by a CR or zero byte inside it), and
// then write the reference conversion's bytes. A text whose lines all end in
// LF alone counts as its CR LF form, and such an include's output has LF
// line ends again. When it refuses it must say
// so, naming the first line that ends in a LF alone where that is why, and
// leave no output behind. The inputs stay as they were and no temporary file
// or open handle is left over.
//
// Input: the include file, the separator below, the listing; without the
// separator the input is split in the middle. A listing of an odd number of
// bytes is read 64 bytes at a time, on several threads, so that chunk
// boundaries fall everywhere in it.
#include "reference_convert.h"
#include "cli/input.h"
#include "cli/run.h"
#include "protoconv/coff.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

namespace {

const char kInclude[] = "include.inc", kListing[] = "listing.txt", kOutput[] = "Tool_listing.txt";
std::string g_dir;

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }
void RemoveScratch() { nftw(g_dir.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS); }

void Setup() {
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/symbridge-fuzzcli-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (mkdtemp(buf.data()) == nullptr || chdir(buf.data()) != 0)
        abort();
    g_dir = buf.data();
    atexit(RemoveScratch);
}

void WriteBytes(const char *path, std::string_view bytes) {
    FILE *f = fopen(path, "wb");
    if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
        abort();
}

std::string ReadBytes(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> Entries(const char *dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

[[noreturn]] void Fail(const std::string &what, const std::string &err) {
    fprintf(stderr, "command line invariant broken: %s\n--- its standard error:\n%s\n", what.c_str(), err.c_str());
    abort();
}

bool Contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

// The summary that --report ends with, for one prototype line or several.
bool HasSummary(std::string_view s) {
    return Contains(s, " prototype line, ") || Contains(s, " prototype lines, ");
}

bool StartsALine(const std::string &text, const std::string &prefix) {
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, prefix.size(), prefix) == 0)
            return true;
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (g_dir.empty())
        Setup();
    std::string_view input(reinterpret_cast<const char *>(data), size);
    const auto [include, listing] = ref::SplitInput(input);
    // The reference conversion reads text listings only.
    if (ClassifyListing(reinterpret_cast<const unsigned char *>(listing.data()), listing.size()) !=
        LISTING_FORM_TEXT)
        return 0;
    WriteBytes(kInclude, include);
    WriteBytes(kListing, listing);
    unlink(kOutput);
    const size_t descriptors = Entries("/proc/self/fd").size();

    std::ostringstream out, err;
    RunHooks hooks;
    hooks.input.cbListingRead = listing.size() % 2 != 0 ? 64 : 0;
    int rc = RunCli({"--report", kInclude, kListing}, out, err, hooks);
    const std::string errText = err.str();

    if (Entries("/proc/self/fd").size() != descriptors)
        Fail("a file was left open", errText);
    if (ReadBytes(kInclude) != include || ReadBytes(kListing) != listing)
        Fail("an input file was changed", errText);
    std::set<std::string> expectedEntries = {kInclude, kListing};
    if (rc == 0)
        expectedEntries.insert(kOutput);
    if (Entries(".") != expectedEntries)
        Fail("files other than the inputs and the output were left behind", errText);

    // When the command line may convert: as the line index cuts the texts,
    // in the form they are read in.
    const bool lfInclude = ref::CliReadsWithCrLf(include, true), lfListing = ref::CliReadsWithCrLf(listing, false);
    const std::string readInclude = lfInclude ? ref::WithCrLf(include) : std::string(include);
    const std::string readListing = lfListing ? ref::WithCrLf(listing) : std::string(listing);
    std::vector<ref::IncludeLine> lines =
        readInclude.size() > 2 ? ref::SplitLines(readInclude) : std::vector<ref::IncludeLine>{};
    size_t covered = 0;
    for (const ref::IncludeLine &l : lines)
        covered += l.text.size() + (l.crlf ? 2 : 0);
    std::vector<ref::IncludeLine> listingLines =
        readListing.size() > 2 ? ref::SplitLines(readListing) : std::vector<ref::IncludeLine>{};
    ref::Reference want = ref::ReferenceConversion(lines, listingLines);
    bool cut = false;
    for (const ref::Event &e : want.events)
        if (e.found && lines[e.nLine - 1].text.find_first_of(std::string_view("\r\0", 2)) != std::string::npos)
            cut = true;
    // An include that starts with a UTF-16 mark is refused, whatever its lines.
    const bool utf16Include = include.size() >= 2 && ((include[0] == '\xFF' && include[1] == '\xFE') ||
                                                      (include[0] == '\xFE' && include[1] == '\xFF'));
    const bool includeReadable = ref::IncludeLinesReadable(readInclude);
    const bool acceptable = !lines.empty() && covered == readInclude.size() && includeReadable &&
                            ref::ListingLinesReadable(readListing) && !cut && !utf16Include;

    if (rc != 0 && rc != 1)
        Fail("exit code " + std::to_string(rc) + " for a well-formed command line", errText);
    if (rc == 0) {
        if (!acceptable)
            Fail("converted although the include file would lose bytes or the listing has no lines", errText);
        if (ReadBytes(kOutput) != (lfInclude ? ref::WithLfAlone(want.output) : want.output))
            Fail("the output differs from the reference conversion's", errText);
        // Only the program's own error lines count: a prototype's name in a
        // --report line may itself contain the word "error:".
        if (!HasSummary(errText) || StartsALine(errText, "symbridge-cli: error:"))
            Fail("a conversion without its summary, or with an error", errText);
    } else {
        if (acceptable)
            Fail("refused an include file and listing that convert without loss", errText);
        if (!Contains(errText, "symbridge-cli: error: ") || HasSummary(errText))
            Fail("a refusal without its error message, or with a summary", errText);
        // The include is checked first, then the listing, every line of it.
        const ref::LineEnds includeEnds = ref::LineEndsOf(include), listingEnds = ref::LineEndsOf(listing);
        auto names = [&](const std::string &what, const ref::LineEnds &ends) {
            return Contains(errText, what + ": line " + std::to_string(ends.firstLfLine) + " ends in LF alone,");
        };
        if (!utf16Include && include.size() > 2 && includeEnds.form == ref::EndForm::Mixed &&
            !names("include file 'include.inc'", includeEnds))
            Fail("a refusal of an include with a LF alone that does not name its first line", errText);
        if (!utf16Include && includeReadable && !listing.empty() && listingEnds.form == ref::EndForm::Mixed &&
            !names("listing 'listing.txt'", listingEnds))
            Fail("a refusal of a listing with a LF alone that does not name its first line", errText);
    }
    return 0;
}

// The whole conversion on arbitrary include-file and listing bytes, through
// the same RunLineJob and ConvertPrototypes calls the front ends make, with
// both files written to a scratch directory. Besides finding crashes and
// undefined behaviour it checks what any output must satisfy:
//   - without a COMDAT line in the listing, or without a prototype line in the
//     include file, the output is the include file's lines copied as the
//     rewriter copies them;
//   - every output line is, in include-file order, either that include line
//     copied or the pair generated for it, whose name is the line's first
//     word, whose argument text is the line's own, and whose symbol stands
//     after a "(" in the listing and undecorates to that very name;
//   - the output, and what the rewriter tells its observer about each
//     prototype line, equal those of a plain reference conversion written
//     here from the rules of the rewriter and of the COMDAT lookup (first
//     match in listing order, the name matched by its text);
//   - the indexed lookup gives the same output and the same answers for
//     every prototype line as the linear scan.
//
// Input: the include file, the separator below, the listing. Without the
// separator the input is split in the middle. An input that starts with the
// two bytes FF FE runs out of heap after as many allocations as its third
// byte says; then only what must hold on any failure is checked: no crash, no
// leak, no report but the writer's, untouched inputs, no handle left open.
#include "reference_convert.h"
#include "protoconv/comdat_index.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

namespace {

using ref::Event;
using ref::IncludeLine;
using ref::Blank;
using ref::SplitLines;
using ref::Reference;
using ref::ReferenceConversion;

constexpr std::string_view kInjectMark = "\xff\xfe";

std::string g_dir, g_include, g_listing, g_output;
std::vector<std::string> g_reports;

std::vector<Event> g_events;

void Observe(void *, const ProtoLineEvent *e) {
    g_events.push_back({e->nLine, e->pszName ? e->pszName : "", e->pszDecorated != nullptr,
                        e->pszDecorated ? e->pszDecorated : "", e->cMatches});
}

void Sink(const char *caption, const char *text) {
    g_reports.push_back(std::string(caption ? caption : "") + ": " + (text ? text : ""));
}

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }
void RemoveScratch() { nftw(g_dir.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS); }

void Setup() {
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    std::string pattern = std::string(base) + "/symbridge-fuzz-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (mkdtemp(buf.data()) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    g_dir = buf.data();
    g_include = g_dir + "/include.inc";
    g_listing = g_dir + "/listing.txt";
    g_output = g_dir + "/Tool_listing.txt";
    atexit(RemoveScratch);
    SetReportSink(Sink);
    SetProtoLineObserver(Observe, nullptr);
}

void WriteBytes(const std::string &path, std::string_view bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        perror(path.c_str());
        abort();
    }
}

std::string ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

[[noreturn]] void Fail(const std::string &what) {
    fprintf(stderr, "conversion invariant broken: %s\n", what.c_str());
    abort();
}

// Open file descriptors of this process.
size_t OpenDescriptors() {
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

std::string CopiedLines(const std::vector<IncludeLine> &lines) {
    std::string out;
    for (const IncludeLine &l : lines)
        out += l.text + (l.crlf ? "\r\n" : "");
    return out;
}

bool ContainsFolded(std::string_view text, std::string_view word) {
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < word.size() && ref::Fold(static_cast<unsigned char>(text[i + k]), true) ==
                                      static_cast<unsigned char>(word[k]))
            ++k;
        if (k == word.size())
            return true;
    }
    return false;
}

// Why the pair generated for line cannot be as found, or empty when it can.
std::string CheckPair(const std::string &line, std::string_view name, std::string_view sym,
                      std::string_view args, std::string_view listing) {
    std::string terminated = line + '\0';
    if (line.size() < 5)
        return "a line shorter than 5 bytes was converted";
    if (ref::SearchWord(1, terminated.c_str(), "PROTO", 1, " \t", " \t") <= 0)
        return "a line without the word PROTO (or one too long to search) was converted";

    size_t a = 0;
    while (a < line.size() && Blank(line[a]))
        ++a;
    size_t b = a;
    while (b < line.size() && !Blank(line[b]))
        ++b;
    std::string_view word(line.data() + a, b - a);
    // Whether the name also stops at a zero byte or a CR inside the word is
    // the rewriter's choice; it may not reach past the word.
    bool nameOk = name == word || name == word.substr(0, word.find('\0')) ||
                  name == word.substr(0, word.find('\r'));
    if (name.empty() || !nameOk)
        return "the TEXTEQU name is not the line's first word";

    if (!args.empty()) {
        size_t colon = line.find(':', b);
        if (colon == std::string::npos || args[0] != ':')
            return "argument text that is not the line's own";
        size_t end = colon;
        while (end < line.size() && line[end] != '\r' && line[end] != '\0')
            ++end;
        if (args != std::string_view(line).substr(colon, end - colon))
            return "argument text other than the line's from its first ':'";
        if (line.find(';', b) < colon)
            return "argument text taken from a comment";
    } else if (word.find_first_of(std::string_view("\r\0", 2)) == std::string_view::npos) {
        size_t stop = line.find_first_of(std::string_view(":;\r\0", 4), b);
        if (stop != std::string::npos && line[stop] == ':')
            return "the argument text was dropped";
    }

    if (sym.empty())
        return "an empty symbol";
    for (char c : sym)
        if (c == ')' || c == '\r' || c == '\0')
            return "a symbol that runs past its closing parenthesis";
    std::string open = "(" + std::string(sym);
    bool inListing = false;
    for (size_t at = listing.find(open); at != std::string_view::npos; at = listing.find(open, at + 1)) {
        size_t after = at + open.size();
        if (after == listing.size() || listing[after] == ')' || listing[after] == '\r' || listing[after] == '\0') {
            inListing = true;
            break;
        }
    }
    if (!inListing)
        return "a symbol that does not stand after a '(' in the listing";

    std::string symText(sym);
    static char undecorated[8192];
    DWORD n = UnDecorateSymbolName(symText.c_str(), undecorated, sizeof undecorated, UNDNAME_NAME_ONLY);
    if (std::string_view(undecorated, n) != name)
        return "a symbol whose name-only undecoration is not the prototype's name";
    return {};
}

// Walks the output against the include file's lines in order; each line was
// either copied or replaced by a pair. A copied line can look like a pair's
// first line, so every reading is kept until the output decides.
void CheckOutput(const std::vector<IncludeLine> &lines, std::string_view out, std::string_view listing) {
    std::set<size_t> at = {0};
    std::string lastProblem;
    for (size_t i = 0; i < lines.size() && !at.empty(); ++i) {
        const IncludeLine &l = lines[i];
        std::string copy = l.text + (l.crlf ? "\r\n" : "");
        std::set<size_t> next;
        for (size_t pos : at) {
            if (out.compare(pos, copy.size(), copy) == 0)
                next.insert(pos + copy.size());
            if (out.compare(pos, 2, "\t\t") != 0)
                continue;
            size_t e1 = out.find("\r\n", pos);
            if (e1 == std::string_view::npos)
                continue;
            std::string_view first = out.substr(pos + 2, e1 - pos - 2);
            size_t s2 = e1 + 2;
            if (out.compare(s2, 2, "\t\t") != 0)
                continue;
            size_t e2 = out.find("\r\n", s2);
            if (e2 == std::string_view::npos)
                continue;
            std::string_view second = out.substr(s2 + 2, e2 - s2 - 2);
            size_t teq = second.find(" TEXTEQU <");
            if (teq == std::string_view::npos || second.empty() || second.back() != '>')
                continue;
            // The name contains no blank, so the first " TEXTEQU <" ends it.
            std::string_view name = second.substr(0, teq);
            std::string_view sym = second.substr(teq + 10, second.size() - teq - 11);
            std::string head = std::string(sym) + " PROTO SysCall ";
            if (first.substr(0, head.size()) != head)
                continue;
            std::string_view args = first.substr(head.size());
            std::string problem = CheckPair(l.text, name, sym, args, listing);
            if (!problem.empty()) {
                lastProblem = "line " + std::to_string(i + 1) + ": " + problem;
                continue;
            }
            next.insert(e2 + 2);
        }
        if (next.empty())
            Fail("output does not continue with include line " + std::to_string(i + 1) +
                 " or a pair generated for it" + (lastProblem.empty() ? "" : " (" + lastProblem + ")"));
        at.swap(next);
    }
    if (at.count(out.size()) == 0)
        Fail("output has bytes behind the last include line's");
}


// One conversion of the files in the scratch directory, with a fresh work
// area, as a front end starts it.
void RunConversion(int failAfter) {
    HeaderLines = LineIndex{};
    DumpbinLines = LineIndex{};
    OutputText = MemHeapBlock{};
    memset(HeaderName, 0, sizeof HeaderName);
    memset(DumpbinName, 0, sizeof DumpbinName);
    memcpy(HeaderName, g_include.c_str(), g_include.size());
    memcpy(DumpbinName, g_listing.c_str(), g_listing.size());
    g_reports.clear();
    g_events.clear();
    unlink(g_output.c_str());
    PosixFailHeapAfter(failAfter);
    RunLineJob(nullptr, HeaderName, &HeaderLines, g_output.c_str(), ConvertPrototypes);
    PosixFailHeapAfter(-1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (g_dir.empty())
        Setup();
    std::string_view input(reinterpret_cast<const char *>(data), size);
    int failAfter = -1;
    if (input.size() >= 3 && input.substr(0, 2) == kInjectMark) {
        failAfter = static_cast<unsigned char>(input[2]);
        input.remove_prefix(3);
        size = input.size();
    }
    const auto [include, listing] = ref::SplitInput(input);
    WriteBytes(g_include, include);
    WriteBytes(g_listing, listing);
    unlink(g_output.c_str());

    const size_t descriptors = OpenDescriptors();
    RunConversion(failAfter);

    if (OpenDescriptors() != descriptors)
        Fail("the conversion left a file open");
    // The job and the rewriter tell a text without lines; with a heap
    // failure, running out of memory is told too, nothing else.
    std::vector<std::string> told;
    char problem[kProblemTextSize];
    if (TextLinesProblem(include.data(), include.size(), problem, sizeof problem))
        told.push_back("RunLineJob: " + g_include + ": " + problem);
    const bool includeHasLines = include.size() > 2 && !SplitLines(include).empty();
    size_t cListingPairs = 0;
    for (size_t i = 0; i + 1 < listing.size(); ++i)
        cListingPairs += listing[i] == '\r' && listing[i + 1] == '\n';
    if (includeHasLines && ListingLinesProblem(listing.size(), cListingPairs, problem, sizeof problem))
        told.push_back("ConvertPrototypes: " + g_listing + ": " + problem);
    for (const std::string &report : g_reports) {
        const bool explained = std::find(told.begin(), told.end(), report) != told.end();
        const bool memory = failAfter >= 0 && report.find("There is not enough memory") != std::string::npos;
        if (!explained && !memory)
            Fail("unexpected report: " + report);
    }
    if (ReadBytes(g_include) != include || ReadBytes(g_listing) != listing)
        Fail("an input file was changed");
    if (failAfter >= 0)
        return 0;

    std::string out = ReadBytes(g_output);
    std::vector<IncludeLine> lines = include.size() > 2 ? SplitLines(include) : std::vector<IncludeLine>{};
    bool noComdat = listing.find("COMDAT;") == std::string_view::npos;
    bool noProto = !ContainsFolded(include, "PROTO");
    if ((noComdat || noProto) && out != CopiedLines(lines))
        Fail("output is not the include file's lines copied");
    CheckOutput(lines, out, listing);

    std::vector<IncludeLine> listingLines = listing.size() > 2 ? SplitLines(listing) : std::vector<IncludeLine>{};
    Reference want = ReferenceConversion(lines, listingLines);
    if (out != want.output)
        Fail("output differs from the reference conversion's");
    if (g_events.size() != want.events.size())
        Fail("observer saw " + std::to_string(g_events.size()) + " prototype lines, the reference " +
             std::to_string(want.events.size()));
    for (size_t i = 0; i < want.events.size(); ++i)
        if (!(g_events[i] == want.events[i]))
            Fail("observer event for line " + std::to_string(want.events[i].nLine) + " ('" + want.events[i].name +
                 "') differs from the reference's: found " + std::to_string(g_events[i].found) + " vs " +
                 std::to_string(want.events[i].found) + ", matches " + std::to_string(g_events[i].cMatches) +
                 " vs " + std::to_string(want.events[i].cMatches));

    // The index must answer as the linear scan does, line for line.
    {
        const std::vector<Event> indexedEvents = g_events;
        SetComdatLookupMode(COMDAT_LOOKUP_LINEAR);
        RunConversion(-1);
        SetComdatLookupMode(COMDAT_LOOKUP_INDEXED);
        if (ReadBytes(g_output) != out)
            Fail("the indexed and the linear lookup give different outputs");
        if (g_events.size() != indexedEvents.size())
            Fail("the indexed and the linear lookup see different prototype lines");
        for (size_t i = 0; i < g_events.size(); ++i)
            if (!(g_events[i] == indexedEvents[i]))
                Fail("the indexed and the linear lookup differ on line " + std::to_string(g_events[i].nLine) +
                     " ('" + g_events[i].name + "')");
        g_events = indexedEvents;
    }

    // One event per prototype line, in line order; a symbol is only chosen
    // among the COMDAT symbols that carry the name.
    DWORD previous = 0;
    for (const Event &e : g_events) {
        if (e.nLine <= previous || e.nLine > lines.size())
            Fail("observer events out of line order");
        previous = e.nLine;
        if (e.found && e.cMatches == 0)
            Fail("a symbol was chosen for '" + e.name + "' although no COMDAT symbol has that name");
        if (e.found && out.find("\t\t" + e.name + " TEXTEQU <" + e.decorated + ">\r\n") == std::string::npos)
            Fail("a chosen symbol is missing from the output");
    }
    return 0;
}

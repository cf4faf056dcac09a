// The whole conversion on arbitrary include-file and listing bytes, through
// the dialog's RunLineJob and ConvertPrototypes with both files written to a
// scratch directory, and through the core the command line calls on the
// same bytes, which must write the same output. Besides finding crashes and
// undefined behaviour it checks what any output must satisfy:
//   - an include or listing whose line ends are not CR LF, as a byte-by-byte
//     reference tells them (a LF alone anywhere, or CRs alone), is refused
//     with its reason and converts nothing;
//   - without a COMDAT line in the listing, or without a prototype line in the
//     include file, the output is the include file's lines copied as the
//     rewriter copies them;
//   - every output line is, in include-file order, either that include line
//     copied or the pair generated for it, whose name is the line's first
//     word, whose argument text is the line's own, and whose symbol stands
//     after a "(" in the listing and undecorates to that very name, or
//     that a generated include of the listing gives that name;
//   - the output, and what the conversion's result tells about each
//     prototype line, equal those of a plain reference conversion written
//     here from the rules of the rewriter and of the COMDAT lookup (first
//     match in listing order, the name matched by its text);
//   - the indexed lookup gives the same output and the same answers for
//     every prototype line as the linear scan.
//
// Input: the include file, the separator below, the listing (a text, or an
// object, library or UTF-16 text, held against the text it stands for).
// Without the separator the input is split in the middle. An input that
// starts with the two bytes FF FE runs out of heap after as many allocations
// as its third byte says; then only what must hold on any failure is checked: no crash, no
// leak, no report but the writer's, untouched inputs, no handle left open.
#include "reference_convert.h"
#include "protoconv/coff.h"
#include "protoconv/comdat_index.h"
#include "protoconv/conversion.h"
#include "support/object_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

namespace {

using ref::Blank;
using ref::Event;
using ref::IncludeLine;
using ref::Reference;
using ref::ReferenceConversion;
using ref::SplitLines;

constexpr std::string_view kInjectMark = "\xff\xfe";

std::string g_dir, g_include, g_listing, g_output;
std::vector<std::string> g_reports;

std::vector<Event> g_events;


void CollectReport(const char *caption, const char *text) {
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
    SetReportSink(CollectReport);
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
        while (k < word.size() &&
               ref::Fold(static_cast<unsigned char>(text[i + k]), true) == static_cast<unsigned char>(word[k]))
            ++k;
        if (k == word.size())
            return true;
    }
    return false;
}

// Why the lines generated for line cannot be as found, or empty when they
// can. args is null for the forms that write no argument text.
std::string CheckPair(std::string line, std::string_view name, std::string_view sym, const std::string_view *args,
                      std::string_view listing, const std::map<std::string, std::string> &generated, bool first) {
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
        line = line.substr(3);
    if (line.size() < 5)
        return "a line shorter than 5 bytes was converted";
    const std::string_view span = std::string_view(line).substr(0, ref::Span(line));
    const std::string code = ref::Terminated(span.substr(0, span.find(';')));
    if (span.size() >= 1040 || ref::SearchWord(1, code.c_str(), "PROTO", 1, " \t", " \t") <= 0)
        return "a line without the word PROTO before its comment (or one too long to search) was converted";

    size_t wordStart = 0;
    while (wordStart < line.size() && Blank(line[wordStart]))
        ++wordStart;
    size_t wordEnd = wordStart;
    while (wordEnd < line.size() && !Blank(line[wordEnd]))
        ++wordEnd;
    std::string_view word(line.data() + wordStart, wordEnd - wordStart);
    // Whether the name also stops at a zero byte or a CR inside the word is
    // the rewriter's choice; it may not reach past the word.
    bool nameOk =
        name == word || name == word.substr(0, word.find('\0')) || name == word.substr(0, word.find('\r'));
    if (name.empty() || !nameOk)
        return "the TEXTEQU name is not the line's first word";

    if (args != nullptr && !args->empty()) {
        if (args->size() > span.size() || span.substr(span.size() - args->size()) != *args)
            return "argument text that is not the end of the line's own";
        const char c = (*args)[0];
        if (c != ':' && c != ';' && args->find(':') == std::string_view::npos)
            return "argument text that starts neither at a ':', a parameter's name nor a comment";
    }

    if (sym.empty() || sym[0] != '?' || sym.size() > kLongestUsableSymbol)
        return "a symbol that is no C++ name the assembler takes";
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
    // Else a generated include of the listing names the symbol so.
    const auto it = generated.find(std::string(name));
    if (std::string_view(undecorated, n) != name && (it == generated.end() || it->second != sym))
        return "a symbol whose name-only undecoration is not the prototype's name, nor its generated name";
    return {};
}

// The generated lines that start at out[pos] (each "\t\t" ... CR LF): the
// name, the symbol, the argument text where the form has one, and where they
// end; false when no form starts there.
bool ReadGroup(std::string_view out, size_t pos, std::string_view *pName, std::string_view *pSym,
               std::string_view *pArgs, bool *pHasArgs, size_t *pEnd) {
    std::vector<std::string_view> l;
    size_t at = pos;
    for (int k = 0; k < 3; ++k) {
        if (out.compare(at, 2, "\t\t") != 0)
            break;
        size_t e = out.find("\r\n", at);
        if (e == std::string_view::npos)
            break;
        l.push_back(out.substr(at + 2, e - at - 2));
        at = e + 2;
    }
    auto ends = [](std::string_view t, std::string_view tail) {
        return t.size() >= tail.size() && t.substr(t.size() - tail.size()) == tail;
    };
    auto starts = [](std::string_view t, std::string_view head) { return t.substr(0, head.size()) == head; };
    if (l.size() >= 2) {
        const std::string_view second = l[1];
        const size_t teq = second.find(" TEXTEQU <");
        if (teq != std::string_view::npos && ends(second, ">")) {
            // The name contains no blank, so the first " TEXTEQU <" ends it.
            *pName = second.substr(0, teq);
            *pSym = second.substr(teq + 10, second.size() - teq - 11);
            const std::string sym(*pSym);
            const std::string_view first = l[0];
            *pEnd = pos + (2 + first.size() + 2) + (2 + second.size() + 2);
            *pHasArgs = false;
            if (first == "EXTERNDEF SYSCALL " + sym + ":NEAR" || first == "EXTERNDEF " + sym + ":PROC")
                return true;
            for (const std::string &head : {sym + " PROTO SysCall ", sym + " PROTO "})
                if (starts(first, head)) {
                    *pArgs = first.substr(head.size());
                    *pHasArgs = true;
                    return true;
                }
            return false;
        }
    }
    if (l.size() == 3) {
        const size_t proto = l[0].find(" PROTO STDCALL ");
        if (proto == std::string_view::npos || !starts(l[1], "EXTERNDEF SYSCALL ") || !ends(l[1], ":NEAR"))
            return false;
        *pName = l[0].substr(0, proto);
        *pArgs = l[0].substr(proto + 15);
        *pHasArgs = true;
        *pSym = l[1].substr(18, l[1].size() - 23);
        const std::string alias = "ALIAS <_" + std::string(*pName) + "@";
        const std::string tail = "> = <" + std::string(*pSym) + ">";
        if (!starts(l[2], alias) || !ends(l[2], tail))
            return false;
        *pEnd = at;
        return true;
    }
    return false;
}

// Walks the output against the include file's lines in order; each line was
// either copied or replaced by generated lines. A copied line can look like
// generated ones, so every reading is kept until the output decides.
void CheckOutput(const std::vector<IncludeLine> &lines, std::string_view out, std::string_view listing,
                 const std::map<std::string, std::string> &generated) {
    std::set<size_t> at = {0};
    std::string lastProblem;
    for (size_t i = 0; i < lines.size() && !at.empty(); ++i) {
        const IncludeLine &l = lines[i];
        std::string copy = l.text + (l.crlf ? "\r\n" : "");
        std::set<size_t> next;
        for (size_t pos : at) {
            if (out.compare(pos, copy.size(), copy) == 0)
                next.insert(pos + copy.size());
            size_t from = pos;
            // The UTF-8 mark of the include stays in front.
            if (i == 0 && l.text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
                if (out.compare(pos, 3, "\xEF\xBB\xBF") != 0)
                    continue;
                from += 3;
            }
            std::string_view name, sym, args;
            bool hasArgs = false;
            size_t end = 0;
            if (!ReadGroup(out, from, &name, &sym, &args, &hasArgs, &end))
                continue;
            std::string problem =
                CheckPair(l.text, name, sym, hasArgs ? &args : nullptr, listing, generated, i == 0);
            if (!problem.empty()) {
                lastProblem = "line " + std::to_string(i + 1) + ": " + problem;
                continue;
            }
            next.insert(end);
        }
        if (next.empty())
            Fail("output does not continue with include line " + std::to_string(i + 1) +
                 " or the lines generated for it" + (lastProblem.empty() ? "" : " (" + lastProblem + ")"));
        at.swap(next);
    }
    if (at.count(out.size()) == 0)
        Fail("output has bytes behind the last include line's");
}


// The lookup mode the dialog's path converts with here: its job routine
// takes no settings of its own.
ComdatLookupMode g_dialogMode = COMDAT_LOOKUP_INDEXED;
DWORD ConvertPrototypesInMode(HWND hOwner, LineIndex *pRecord) {
    ConversionOptions settings;
    settings.lookupMode = g_dialogMode;
    return ConvertPrototypesWith(hOwner, pRecord, settings);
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
    RunLineJob(nullptr, HeaderName, &HeaderLines, g_output.c_str(),
               g_dialogMode == COMDAT_LOOKUP_INDEXED ? ConvertPrototypes : ConvertPrototypesInMode);
    PosixFailHeapAfter(-1);
}

// A movable block of the bytes with the zero bytes behind them that the
// toolkit expects, as a front end that read them has it.
TextBlock BlockOf(std::string_view bytes) {
    HGLOBAL hMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes.size() + 32);
    char *p = static_cast<char *>(GlobalLock(hMem));
    if (!bytes.empty())
        memcpy(p, bytes.data(), bytes.size());
    return TextBlock{hMem, p, static_cast<DWORD>(bytes.size())};
}

// The core's conversion of the bytes, with every line told, as the command
// line converts what it has read and checked: its events in g_events, its
// output in *pOutput; false when a front end refuses the texts first.
bool ConvertWithCore(std::string_view include, std::string_view fileBytes, std::string *pOutput,
                     ComdatLookupMode mode = COMDAT_LOOKUP_INDEXED) {
    g_events.clear();
    pOutput->clear();
    char problem[kProblemTextSize];
    if (TextLinesProblem(include.data(), include.size(), problem, sizeof problem))
        return false;
    TextBlock listing = BlockOf(fileBytes);
    ConversionError error;
    SymbolSource source;
    if (!ReadSymbolSourceOfBlock(&listing, &source, &error))
        return false;
    if (SymbolSourceLinesProblem(source, problem, sizeof problem))
        return false;
    ConversionOptions options;
    options.lookupMode = mode;
    options.describeLines = true;
    options.keepAllLines = true;
    const ConversionResult result = ConvertIncludeText(BlockOf(include), std::move(source), options);
    if (result.output.Data() != nullptr)
        pOutput->assign(result.output.Data(), result.output.Size());
    for (const std::vector<ProtoLine> &run : result.lines)
        for (const ProtoLine &line : run)
            g_events.push_back({line.nLine, line.name, !line.symbol.empty(), line.symbol, line.cMatches});
    return true;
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
    const auto [include, fileBytes] = ref::SplitInput(input);
    // An object, library or UTF-16 listing converts as the text it stands
    // for; one that the reader refuses converts nothing.
    const unsigned char *pFile = reinterpret_cast<const unsigned char *>(fileBytes.data());
    std::string textForm, readProblem;
    bool refused = false;
    // An object's candidates as --generate reads them, for its names.
    std::optional<std::vector<GenerateCandidate>> objects;
    switch (ClassifyListing(pFile, fileBytes.size())) {
    case LISTING_FORM_TEXT:
        textForm.assign(fileBytes.data(), fileBytes.size());
        break;
    case LISTING_FORM_UTF16LE:
        refused = !Utf16ListingToAnsi(pFile, fileBytes.size(), &textForm, &readProblem);
        break;
    default: {
        SymbolSource source;
        refused = !ReadObjectSymbols(pFile, fileBytes.size(), &source, &readProblem);
        if (!refused) {
            textForm = ObjectTextForm(source);
            objects.emplace();
            for (const SymbolCandidateOf &c : source.candidates)
                if (c.kind != SYMBOL_OTHER)
                    objects->push_back({std::string(c.name), c.kind != SYMBOL_DATA});
        }
        break;
    }
    }
    const std::string_view listing = textForm;
    WriteBytes(g_include, include);
    WriteBytes(g_listing, fileBytes);
    unlink(g_output.c_str());

    const size_t descriptors = OpenDescriptors();
    RunConversion(failAfter);

    if (OpenDescriptors() != descriptors)
        Fail("the conversion left a file open");
    // The job tells an include whose lines it cannot read, and then ends;
    // the rewriter tells such a listing, and converts nothing. With a heap
    // failure, running out of memory is told too, nothing else.
    const bool includeRefused = !ref::IncludeLinesReadable(include);
    const bool listingRefused = !includeRefused && !refused && !ref::ListingLinesReadable(listing);
    const ref::LineEnds includeEnds = ref::LineEndsOf(include), listingEnds = ref::LineEndsOf(listing);
    const LineEnds toldEnds = LineEndsOf(include.data(), include.size());
    if (static_cast<int>(toldEnds.form) != static_cast<int>(includeEnds.form) ||
        toldEnds.nFirstLfLine != includeEnds.firstLfLine)
        Fail("the include's line ends are told otherwise than the reference tells them");
    std::vector<std::string> told;
    char problem[kProblemTextSize];
    if (TextLinesProblem(include.data(), include.size(), problem, sizeof problem) != (includeRefused ? 1u : 0u))
        Fail("the include's lines are judged otherwise than the reference judges them");
    if (includeRefused)
        told.push_back("Symbridge: cannot read the lines of " + g_include + ": " + g_include + ": " + problem);
    const LineEnds listingForm = {static_cast<LineEndForm>(static_cast<int>(listingEnds.form)),
                                  listingEnds.firstLfLine};
    if (ListingLinesProblem(listing.size(), listingForm, problem, sizeof problem) !=
        (ref::ListingLinesReadable(listing) ? 0u : 1u))
        Fail("the listing's lines are judged otherwise than the reference judges them");
    if (listingRefused)
        told.push_back("Symbridge: cannot read the lines of " + g_listing + ": " + g_listing + ": " + problem);
    // An unreadable object or library is told under the listing's name.
    const std::string unreadableTold = "Symbridge: cannot read " + g_listing + ": " + readProblem;
    if (refused)
        told.push_back(unreadableTold);
    const auto toldAs = [&](const std::string &text) {
        return std::find(g_reports.begin(), g_reports.end(), text) != g_reports.end();
    };
    bool memoryTold = false;
    for (const std::string &report : g_reports)
        memoryTold = memoryTold || report.find("There is not enough memory") != std::string::npos;
    const bool includeHasLines = !includeRefused;
    const bool listingWithoutLines = listingRefused;
    for (const std::string &report : g_reports) {
        const bool explained = std::find(told.begin(), told.end(), report) != told.end();
        const bool memory = failAfter >= 0 && report.find("There is not enough memory") != std::string::npos;
        if (!explained && !memory)
            Fail("unexpected report: " + report);
    }
    if (ReadBytes(g_include) != include || ReadBytes(g_listing) != fileBytes)
        Fail("an input file was changed");
    if (refused) {
        if (!ReadBytes(g_output).empty() || !g_events.empty())
            Fail("a listing the reader refuses (" + readProblem + ") was used");
        // With lines in the include the conversion ran, and must say why it stopped.
        if (failAfter < 0 && !includeRefused && !toldAs(unreadableTold))
            Fail("a listing the reader refuses (" + readProblem + ") did not end the conversion as unreadable");
        return 0;
    }
    // A failed run leaves no output, not even an empty one.
    const bool outputExists = access(g_output.c_str(), F_OK) == 0;
    const bool utf16 =
        include.size() > 2 && (include.substr(0, 2) == "\xFF\xFE" || include.substr(0, 2) == "\xFE\xFF");
    if (outputExists && (!includeHasLines || memoryTold || listingRefused || utf16))
        Fail("a run that wrote nothing left an output behind");
    if (failAfter >= 0)
        return 0;
    std::string coreOutput;
    const bool coreConverted = ConvertWithCore(include, fileBytes, &coreOutput);
    // A listing told to have no lines converts nothing.
    if (listingWithoutLines) {
        if (outputExists || !g_events.empty())
            Fail("a listing without lines was used");
        return 0;
    }

    std::string out = ReadBytes(g_output);
    // A text refused for its lines converts nothing.
    if (includeRefused || listingRefused) {
        if (!out.empty() || !g_events.empty())
            Fail("an include or listing refused for its lines was converted");
        if (listingRefused &&
            !toldAs("Symbridge: cannot read the lines of " + g_listing + ": " + g_listing + ": " + problem))
            Fail("a listing refused for its lines did not end the conversion as such");
        return 0;
    }
    std::vector<IncludeLine> lines = include.size() > 2 ? SplitLines(include) : std::vector<IncludeLine>{};
    bool noComdat = listing.find("COMDAT;") == std::string_view::npos;
    bool noProto = !ContainsFolded(include, "PROTO");
    if (coreConverted && coreOutput != out)
        Fail("the dialog's path and the core give different outputs");
    if (utf16 && !out.empty())
        Fail("a UTF-16 include was converted");
    if (utf16)
        return 0;
    if ((noComdat || noProto) && out != CopiedLines(lines))
        Fail("output is not the include file's lines copied");
    std::vector<IncludeLine> listingLines = listing.size() > 2 ? SplitLines(listing) : std::vector<IncludeLine>{};
    const std::map<std::string, std::string> generated =
        ref::GeneratedFunctions(listingLines, ref::ListingIsX64(listingLines), objects ? &*objects : nullptr);
    CheckOutput(lines, out, listing, generated);

    Reference want = ReferenceConversion(lines, listingLines, objects ? &*objects : nullptr);
    if (out != want.output)
        Fail("output differs from the reference conversion's");
    if (g_events.size() != want.events.size())
        Fail("the result tells " + std::to_string(g_events.size()) + " prototype lines, the reference " +
             std::to_string(want.events.size()));
    for (size_t i = 0; i < want.events.size(); ++i)
        if (!(g_events[i] == want.events[i]))
            Fail("the result's line " + std::to_string(want.events[i].nLine) + " ('" + want.events[i].name +
                 "') differs from the reference's: found " + std::to_string(g_events[i].found) + " vs " +
                 std::to_string(want.events[i].found) + ", matches " + std::to_string(g_events[i].cMatches) +
                 " vs " + std::to_string(want.events[i].cMatches));

    // The index must answer as the linear scan does, line for line.
    {
        const std::vector<Event> indexedEvents = g_events;
        g_dialogMode = COMDAT_LOOKUP_LINEAR;
        RunConversion(-1);
        g_dialogMode = COMDAT_LOOKUP_INDEXED;
        std::string linearOutput;
        ConvertWithCore(include, fileBytes, &linearOutput, COMDAT_LOOKUP_LINEAR);
        if (ReadBytes(g_output) != out || linearOutput != out)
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
    // among the COMDAT symbols that carry the name, or as the one a
    // generated include of the listing gives it.
    DWORD previous = 0;
    for (const Event &e : g_events) {
        if (e.nLine <= previous || e.nLine > lines.size())
            Fail("prototype lines described out of line order");
        previous = e.nLine;
        const auto it = generated.find(e.name);
        const bool generatedName = it != generated.end() && it->second == e.decorated;
        if (e.found && e.cMatches == 0 && !generatedName)
            Fail("a symbol was chosen for '" + e.name +
                 "' although no COMDAT symbol has that name and no generated include names it so");
        if (e.found && out.find("\t\t" + e.name + " TEXTEQU <" + e.decorated + ">\r\n") == std::string::npos &&
            out.find("> = <" + e.decorated + ">\r\n") == std::string::npos)
            Fail("a chosen symbol is missing from the output");
    }
    return 0;
}

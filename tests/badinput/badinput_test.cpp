// Bad input through both front ends, run as real processes: symbridge-cli
// with arguments, and the dialog program through its terminal dialog with
// piped answers. Every case states what each front end must end with, and
// every run must also leave each file that existed before byte for byte as
// it was, create no file but the expected output, and claim a conversion
// (exit code 0 and a summary, for the command line) only when the output is
// the expected one.
#include "child_process.h"
#include "support/line_ends.h"
#include "support/repeat.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

enum class FrontEnd { Cli, Dialog };

std::string FrontEndName(const ::testing::TestParamInfo<FrontEnd> &info) {
    return info.param == FrontEnd::Cli ? "Cli" : "Dialog";
}

// Inputs ---------------------------------------------------------------------

const std::string kFooSym = "?foo@@YAXHH@Z";

// The two lines a prototype line of sym becomes, as the rewriter writes them.
std::string ConvertedLines(const std::string &sym, const std::string &args, const std::string &name) {
    return "\t\t" + sym + " PROTO SysCall " + args + "\r\n\t\t" + name + " TEXTEQU <" + sym + ">\r\n";
}

std::string SectionHeader(int number, const std::string &flagLine) {
    return "SECTION HEADER #" + std::to_string(number) +
           "\r\n   .text name\r\n      11 size of raw data\r\n60501020 flags\r\n         Code\r\n" + flagLine +
           "\r\n         16 byte align\r\n         Execute Read\r\n\r\n";
}

const std::string kListing =
    "Dump of file sample.obj\r\n\r\nFile Type: COFF OBJECT\r\n\r\n" +
    SectionHeader(3, "         COMDAT; sym= \"void __cdecl foo(int,int)\" (?foo@@YAXHH@Z)") +
    SectionHeader(4, "         COMDAT; sym= _clamp_int");

const std::string kInclude = "; test include\r\n\t\tfoo PROTO :DWORD,:DWORD\r\nbar PROTO C :DWORD\r\n";
const std::string kConverted =
    "; test include\r\n" + ConvertedLines(kFooSym, ":DWORD,:DWORD", "foo") + "bar PROTO C :DWORD\r\n";


// A prototype line of exactly n bytes before its CR LF.
std::string ProtoLineOf(size_t n) {
    std::string line = "foo PROTO :DWORD ; ";
    line.resize(n, 'x');
    return line;
}

// A COMDAT line for foo whose text from "COMDAT;" to its end is n bytes.
std::string ComdatLineOf(size_t n) {
    const std::string head = "COMDAT; sym= \"", tail = "\" (?foo@@YAXHH@Z)";
    return "         " + head + std::string(n - head.size() - tail.size(), 'v') + tail;
}

std::string ReadFixture(const std::string &name) {
    std::ifstream in(std::string(SYMBRIDGE_BADINPUT_FIXTURES) + "/" + name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        ADD_FAILURE() << "fixture " << name << " is missing";
    return bytes;
}

// Cases ----------------------------------------------------------------------

// One entry of the case's directory, made before the run: a file and its
// bytes, a directory, a hard link or a symbolic link.
struct TreeEntry {
    enum Kind { File, Directory, HardLink, SymLink } kind;
    std::string name;
    std::string bytes;  // the content, or the link's target
};

TreeEntry File(std::string name, std::string bytes) {
    return {TreeEntry::File, std::move(name), std::move(bytes)};
}
TreeEntry Dir(std::string name) { return {TreeEntry::Directory, std::move(name), {}}; }
TreeEntry HardLink(std::string name, std::string target) {
    return {TreeEntry::HardLink, std::move(name), std::move(target)};
}
TreeEntry SymLink(std::string name, std::string target) {
    return {TreeEntry::SymLink, std::move(name), std::move(target)};
}

// What one front end must end with.
struct Outcome {
    bool applies = true;   // false: the case means nothing for it
    int exitCode = 0;      // the command line's; the dialog's follows its boxes
    std::string message;   // must appear on standard error
    std::string output;    // the one file the run leaves behind, "" for none
    std::string bytes;     // that file's content
    bool refused = false;  // the dialog turns the names down
};

Outcome Converted(std::string output, std::string bytes, std::string message = "") {
    return {true, 0, std::move(message), std::move(output), std::move(bytes)};
}
Outcome CliError(std::string message) { return {true, 1, std::move(message), "", ""}; }
// The dialog refuses a name with a box and stays open; end of input closes it.
Outcome Refusal(const std::string &text) { return {true, 0, "[Nom de Fichier Incorrecte] " + text, "", "", true}; }
Outcome NotApplicable() { return {false, 0, "", "", ""}; }
// The dialog tells a failed conversion in a box and leaves no output.
Outcome DialogFailure(std::string message) { return {true, 0, std::move(message), "", ""}; }

struct Case {
    std::string name;
    std::vector<TreeEntry> tree;
    std::string include;  // as given; "{dir}" stands for the case's directory
    std::string listing;
    std::vector<std::string> cliOptions;
    std::string runIn;  // current directory; "" for the case's directory
    Outcome cli;
    Outcome dialog;
};

std::vector<Case> Cases() {
    const std::string line1039 = ProtoLineOf(1039), line1040 = ProtoLineOf(1040), line100k = ProtoLineOf(100000);
    const std::string many = Repeat("foo PROTO :DWORD,:DWORD\r\n", 50000);
    const std::string obj = ReadFixture("sample.obj");
    const std::string tool = "Tool_lib.txt";
    // A relative name of 260 characters, one more than the buffers keep.
    const std::string long260 = std::string(120, 'a') + "/" + std::string(126, 'b') + "/lib.dump.txt";
    const std::string deep = std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(100, 'f');
    auto pair = [](std::string include = kInclude, std::string listing = kListing) {
        return std::vector<TreeEntry>{File("inc.inc", std::move(include)),
                                      File("lib.dump.txt", std::move(listing))};
    };
    return {
        {"well formed pair",
         pair(),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         Converted(tool, kConverted, "2 prototype lines, 1 converted, 1 not found"),
         Converted(tool, kConverted)},

        // Texts too short or with line ends other than CR LF: both front ends
        // say what a Windows text file needs, and neither leaves an output.
        {"empty include",
         pair(""),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         CliError("it is empty"),
         DialogFailure("[Symbridge: cannot read the lines of inc.inc] inc.inc: it is empty")},
        {"include of 1 byte",
         pair("x"),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         CliError("CR LF"),
         DialogFailure("[Symbridge: cannot read the lines of inc.inc] inc.inc: it has no lines")},
        {"include of 2 bytes",
         pair("\r\n"),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         CliError("CR LF"),
         DialogFailure("[Symbridge: cannot read the lines of inc.inc] inc.inc: it has no lines")},
        // The command line reads a text whose lines all end in LF alone as
        // its CR LF form, the output in the include's line ends; the dialog
        // keeps to Windows text files.
        {"LF-only include",
         pair(WithLf(kInclude)),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         Converted(tool, WithLf(kConverted), "inc.inc: note: lines end in LF alone; the output's do too"),
         DialogFailure(
             "[Symbridge: cannot read the lines of inc.inc] inc.inc: its lines end in LF alone, not in CR LF")},
        // Without a single CR LF the whole text would be one line, searched
        // only up to its first CR.
        {"CR-only include without prototypes",
         pair("; one\r; two\r"),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         CliError(
             "include file 'inc.inc': its lines end in CR alone, not in CR LF; a Windows text file needs CR LF"),
         DialogFailure(
             "[Symbridge: cannot read the lines of inc.inc] inc.inc: its lines end in CR alone, not in CR LF")},
        {"CR-only include with a prototype",
         pair("foo PROTO :DWORD,:DWORD\r; keep me\r"),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         CliError("include file 'inc.inc': its lines end in CR alone"),
         DialogFailure("[Symbridge: cannot read the lines of inc.inc] inc.inc: its lines end in CR alone")},
        // A LF alone among CR LF lines: the line index would read two lines as
        // one (Version taking PopCount's parameters), where the assembler
        // sees two. The first such line is named.
        {"include with a LF alone in its middle line",
         pair("AddInts PROTO C :SDWORD, :SDWORD\r\nVersion PROTO C\nPopCount PROTO :DWORD\r\n"),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         CliError(
             "include file 'inc.inc': line 2 ends in LF alone, other lines in CR LF; a Windows text file needs "
             "CR LF line ends"),
         DialogFailure(
             "[Symbridge: cannot read the lines of inc.inc] inc.inc: line 2 ends in LF alone, other lines in CR LF")},
        {"include with a LF alone in its first line",
         pair("foo PROTO :DWORD,:DWORD\n" + kInclude),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         CliError("include file 'inc.inc': line 1 ends in LF alone"),
         DialogFailure("[Symbridge: cannot read the lines of inc.inc] inc.inc: line 1 ends in LF alone")},
        {"include with a LF alone in its last line",
         pair(kInclude + "foo PROTO :DWORD,:DWORD\n"),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         CliError("include file 'inc.inc': line 4 ends in LF alone"),
         DialogFailure("[Symbridge: cannot read the lines of inc.inc] inc.inc: line 4 ends in LF alone")},
        {"empty listing",
         pair(kInclude, ""),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         CliError("it is empty"),
         DialogFailure("[Symbridge: cannot read the lines of lib.dump.txt] lib.dump.txt: it is empty")},
        {"listing of 2 bytes",
         pair(kInclude, "\r\n"),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         Converted(tool, kInclude),
         Converted(tool, kInclude)},
        {"LF-only listing",
         pair(kInclude, WithLf(kListing)),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         Converted(tool, kConverted, "lib.dump.txt: note: lines end in LF alone; read as CR LF lines"),
         DialogFailure(
             "[Symbridge: cannot read the lines of lib.dump.txt] lib.dump.txt: its lines end in LF alone, not in CR LF")},
        {"CR-only listing",
         pair(kInclude, "         COMDAT; sym= \"void __cdecl foo(int,int)\" (?foo@@YAXHH@Z)\r"),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         CliError("listing 'lib.dump.txt': its lines end in CR alone, not in CR LF, so no COMDAT line"),
         DialogFailure(
             "[Symbridge: cannot read the lines of lib.dump.txt] lib.dump.txt: its lines end in CR alone")},
        // Every line of a listing counts, not only the COMDAT lines it is
        // read for.
        {"listing with a LF alone in a line without COMDAT",
         pair(kInclude, "Dump of file sample.obj\r\n\r\nFile Type: COFF OBJECT\n" +
                            kListing.substr(kListing.find("OBJECT\r\n") + 8)),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         CliError(
             "listing 'lib.dump.txt': line 3 ends in LF alone, other lines in CR LF; a Windows text file needs "
             "CR LF line ends"),
         DialogFailure(
             "[Symbridge: cannot read the lines of lib.dump.txt] lib.dump.txt: line 3 ends in LF alone, other lines in CR LF")},

        // A zero byte ends the searched text of a line: a converted line
        // would lose what follows it, which the dialog does as documented and
        // the command line refuses. A line that is copied keeps it.
        {"NUL bytes inside include lines",
         pair("foo PROTO :DWORD,:DWORD\0 tail\r\n; a\0b\r\n\0\r\n"s),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         CliError("line 1: a zero byte"),
         Converted(tool, ConvertedLines(kFooSym, ":DWORD,:DWORD", "foo") + "; a\0b\r\n\0\r\n"s)},
        {"NUL bytes inside copied include lines",
         pair(kInclude + "; a\0b\r\n\0\r\nbar PROTO\0 :DWORD\r\n"s),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         Converted(tool, kConverted + "; a\0b\r\n\0\r\nbar PROTO\0 :DWORD\r\n"s),
         Converted(tool, kConverted + "; a\0b\r\n\0\r\nbar PROTO\0 :DWORD\r\n"s)},
        {"NUL byte inside the COMDAT line",
         pair(kInclude,
              SectionHeader(3, "         COMDAT; sym= \"void __cdecl foo(int,int)\0\" (?foo@@YAXHH@Z)"s)),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         Converted(tool, kInclude),
         Converted(tool, kInclude)},

        // Binary files.
        // An object is read for the functions it defines.
        {"object file as listing",
         {File("inc.inc", kInclude), File("sample.obj", obj)},
         "inc.inc",
         "sample.obj",
         {},
         "",
         Converted("Tool_sample.txt", kConverted, "2 prototype lines, 1 converted, 1 not found"),
         Converted("Tool_sample.txt", kConverted)},
        {"object file cut short as listing",
         {File("inc.inc", kInclude), File("sample.obj", obj.substr(0, 200))},
         "inc.inc",
         "sample.obj",
         {},
         "",
         CliError("listing 'sample.obj': the object: the data of section 1"),
         DialogFailure("[Symbridge: cannot read sample.obj] the object: the data of section 1")},
        {"object file as include",
         {File("sample.obj", obj), File("lib.dump.txt", kListing)},
         "sample.obj",
         "lib.dump.txt",
         {},
         "",
         Converted(tool, obj),
         Converted(tool, obj)},
        {"listing of COMDAT lines without parentheses",
         pair(kInclude, "         COMDAT; sym= foo\r\n         COMDAT; sym= _foo\r\n\tCOMDAT; sym= foo"),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         Converted(tool, kInclude, "0 converted"),
         Converted(tool, kInclude)},

        // The 1040-byte limit of the line searches, on both sides.
        {"include line of 1039 bytes",
         pair(line1039 + "\r\n"),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         Converted(tool, ConvertedLines(kFooSym, line1039.substr(10), "foo")),
         Converted(tool, ConvertedLines(kFooSym, line1039.substr(10), "foo"))},
        {"include line of 1040 bytes",
         pair(line1040 + "\r\n"),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         Converted(tool, line1040 + "\r\n"),
         Converted(tool, line1040 + "\r\n")},
        {"include line of 100,000 bytes",
         pair(line100k + "\r\n" + kInclude),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         Converted(tool, line100k + "\r\n" + kConverted),
         Converted(tool, line100k + "\r\n" + kConverted)},
        {"COMDAT line of 1039 bytes",
         pair(kInclude, SectionHeader(1, ComdatLineOf(1039))),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         Converted(tool, kConverted),
         Converted(tool, kConverted)},
        {"COMDAT line of 1040 bytes",
         pair(kInclude, SectionHeader(1, ComdatLineOf(1040))),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         Converted(tool, kInclude),
         Converted(tool, kInclude)},
        {"COMDAT line of 100,000 bytes",
         pair(kInclude, SectionHeader(1, ComdatLineOf(100000)) + kListing),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         Converted(tool, kConverted),
         Converted(tool, kConverted)},

        {"50,000 prototypes of the same name",
         pair(many),
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         Converted(tool, Repeat(ConvertedLines(kFooSym, ":DWORD,:DWORD", "foo"), 50000), "50000 converted"),
         Converted(tool, Repeat(ConvertedLines(kFooSym, ":DWORD,:DWORD", "foo"), 50000))},

        // Names that exist but are not files. The dialog's check accepts any
        // directory entry; the load then fails, which is told, and no output
        // is left.
        {"directory as include",
         {Dir("inc.inc"), File("lib.dump.txt", kListing)},
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         CliError("is a directory"),
         DialogFailure("[Symbridge: cannot read inc.inc] inc.inc: ")},
        {"directory as listing",
         {File("inc.inc", kInclude), Dir("lib.dump.txt")},
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         CliError("is a directory"),
         DialogFailure("lib.dump.txt: ")},
        {"wildcard as include",
         pair(),
         "*.inc",
         "lib.dump.txt",
         {},
         "",
         CliError("not found"),
         DialogFailure("*.inc: ")},
        {"wildcard as listing",
         pair(),
         "inc.inc",
         "lib.*",
         {},
         "",
         CliError("not found"),
         DialogFailure("lib.*: ")},
        {"missing include",
         pair(),
         "none.inc",
         "lib.dump.txt",
         {},
         "",
         CliError("not found"),
         Refusal("none.inc")},
        {"missing listing", pair(), "inc.inc", "none.txt", {}, "", CliError("not found"), Refusal("none.txt")},

        {"names of blanks only", pair(), "   ", "lib.dump.txt", {}, "", CliError("not found"), Refusal("")},
        {"listing name of 260 characters",
         {Dir(long260.substr(0, long260.rfind('/'))), File("inc.inc", kInclude), File(long260, kListing)},
         "inc.inc",
         long260,
         {},
         "",
         CliError("is too long; name the output with -o"),
         Refusal(long260)},
        // The command line reads its inputs itself, so only the names it
        // forms are held to the toolkit's lengths; the dialog's error box
        // names the include it could not take.
        {"include name of 260 characters",
         {Dir(long260.substr(0, long260.rfind('/'))), File(long260, kInclude), File("lib.dump.txt", kListing)},
         long260,
         "lib.dump.txt",
         {},
         "",
         Converted(tool, kConverted),
         DialogFailure(long260 + ": ")},
        {"names with blanks",
         {File("my inc.inc", kInclude), File("my lib.dump.txt", kListing)},
         "my inc.inc",
         "my lib.dump.txt",
         {},
         "",
         Converted("Tool_my lib.txt", kConverted),
         Converted("Tool_my lib.txt", kConverted)},
        {"names with bytes above 0x7F",
         {File("\xe4nderung.inc", kInclude), File("m\xc3\xa4th \xff.dump.txt", kListing)},
         "\xe4nderung.inc",
         "m\xc3\xa4th \xff.dump.txt",
         {},
         "",
         Converted("Tool_m\xc3\xa4th \xff.txt", kConverted),
         Converted("Tool_m\xc3\xa4th \xff.txt", kConverted)},

        // Outputs that cannot be written.
        {"output folder is a regular file",
         {File("inc.inc", kInclude), File("lib.dump.txt", kListing), File("plain", "not a folder")},
         "inc.inc",
         "lib.dump.txt",
         {"-o", "plain/out.txt"},
         "",
         CliError("plain/out.txt"),
         NotApplicable()},
        {"current folder without write access",
         pair(),
         "{dir}/inc.inc",
         "{dir}/lib.dump.txt",
         {},
         "/proc",
         CliError("Tool_lib.txt"),
         Converted("", "")},
        // Names resolved against a current folder too long for them: the
        // command line fails to load them, with the system's text for a name
        // that is too long; the dialog cannot form the output's full path and
        // refuses the listing's name.
        {"current folder of more than 259 characters",
         {Dir(deep), File(deep + "/inc.inc", kInclude), File(deep + "/lib.dump.txt", kListing)},
         "inc.inc",
         "lib.dump.txt",
         {},
         "{dir}/" + deep,
         CliError("too long"),
         Refusal("lib.dump.txt")},

        // The output must never replace an input.
        {"output named as the include",
         pair(),
         "inc.inc",
         "lib.dump.txt",
         {"-o", "inc.inc"},
         "",
         CliError("is the include file"),
         NotApplicable()},
        {"output spelled otherwise as the include",
         pair(),
         "inc.inc",
         "lib.dump.txt",
         {"-o", "./inc.inc"},
         "",
         CliError("is the include file"),
         NotApplicable()},
        {"output is a hard link to the include",
         {File("inc.inc", kInclude), File("lib.dump.txt", kListing), HardLink("alias.inc", "inc.inc")},
         "inc.inc",
         "lib.dump.txt",
         {"-o", "alias.inc"},
         "",
         CliError("is the include file"),
         NotApplicable()},
        {"output named as the listing",
         pair(),
         "inc.inc",
         "lib.dump.txt",
         {"-o", "lib.dump.txt"},
         "",
         CliError("is the listing"),
         NotApplicable()},
        {"formed output name is the include",
         {File(tool, kInclude), File("lib.dump.txt", kListing)},
         tool,
         "lib.dump.txt",
         {},
         "",
         CliError("is the include file"),
         Refusal(tool)},
        {"formed output name links to the include",
         {File("inc.inc", kInclude), File("lib.dump.txt", kListing), SymLink(tool, "inc.inc")},
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         CliError("is the include file"),
         Refusal(tool)},
        {"formed output name links to the listing",
         {File("inc.inc", kInclude), File("lib.dump.txt", kListing), SymLink(tool, "lib.dump.txt")},
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         CliError("is the listing"),
         Refusal(tool)},
        {"formed output name is a hard link to the listing",
         {File("inc.inc", kInclude), File("lib.dump.txt", kListing), HardLink(tool, "lib.dump.txt")},
         "inc.inc",
         "lib.dump.txt",
         {},
         "",
         CliError("is the listing"),
         Refusal(tool)},
    };
}

// Runs -------------------------------------------------------------------------

std::string ReplaceDir(std::string s, const std::string &dir) {
    for (size_t at; (at = s.find("{dir}")) != std::string::npos;)
        s.replace(at, 5, dir);
    return s;
}

std::string ReadBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// FNV-1a over the bytes, with the size: enough to tell any change.
struct Fingerprint {
    uint64_t hash = 1469598103934665603ull;
    uintmax_t size = 0;
    bool directory = false;
    bool operator==(const Fingerprint &o) const {
        return hash == o.hash && size == o.size && directory == o.directory;
    }
};

std::map<std::string, Fingerprint> Snapshot(const fs::path &dir) {
    std::map<std::string, Fingerprint> files;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        Fingerprint f;
        if (entry.is_directory()) {
            f.directory = true;
        } else {
            std::string bytes = ReadBytes(entry.path());
            f.size = bytes.size();
            for (unsigned char c : bytes)
                f.hash = (f.hash ^ c) * 1099511628211ull;
        }
        files[fs::relative(entry.path(), dir).string()] = f;
    }
    return files;
}

class BadInputTest : public TempDirTest, public ::testing::WithParamInterface<FrontEnd> {
protected:
    void Create(const TreeEntry &entry) {
        switch (entry.kind) {
        case TreeEntry::File:
            WriteFileBytes(Dir() / entry.name, entry.bytes);
            break;
        case TreeEntry::Directory:
            fs::create_directories(Dir() / entry.name);
            break;
        case TreeEntry::HardLink:
            fs::create_hard_link(Dir() / entry.bytes, Dir() / entry.name);
            break;
        case TreeEntry::SymLink:
            fs::create_symlink(entry.bytes, Dir() / entry.name);
            break;
        }
    }

    ChildResult Run(const Case &c, const std::string &runIn) {
        const std::string dir = Dir().string();
        const std::string include = ReplaceDir(c.include, dir), listing = ReplaceDir(c.listing, dir);
        // Sanitizer reports get an exit code of their own, and the viewer
        // that the dialog program starts is a stand-in that does nothing.
        std::vector<std::pair<std::string, std::string>> env = {
            {"ASAN_OPTIONS", "exitcode=86:detect_leaks=1"},
            {"UBSAN_OPTIONS", "exitcode=86:print_stacktrace=1"},
            {"VISUAL", "true"},
            {"EDITOR", "true"}};
        if (GetParam() == FrontEnd::Cli) {
            // Verbose: the summary is how the command line claims a conversion.
            std::vector<std::string> args = {"-v", include, listing};
            args.insert(args.end(), c.cliOptions.begin(), c.cliOptions.end());
            return RunChild(SYMBRIDGE_CLI_EXE, args, runIn, "", env);
        }
        return RunChild(SYMBRIDGE_DIALOG_EXE, {}, runIn, include + "\n" + listing + "\nOK\n", env);
    }
};

TEST_P(BadInputTest, EndsAsDocumentedAndLosesNothing) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        const Outcome &want = GetParam() == FrontEnd::Cli ? c.cli : c.dialog;
        if (!want.applies)
            continue;
        fs::remove_all(Dir());
        fs::create_directory(Dir());
        for (const TreeEntry &f : c.tree)
            Create(f);
        const auto before = Snapshot(Dir());

        const std::string runIn = c.runIn.empty() ? Dir().string() : ReplaceDir(c.runIn, Dir().string());
        ChildResult r = Run(c, runIn);

        if (!r.exited) {
            ADD_FAILURE() << "killed by signal " << r.signal << "\n" << r.err;
            continue;
        }
        EXPECT_NE(r.exitCode, 86) << "sanitizer report:\n" << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        if (!want.message.empty()) {
            EXPECT_NE(r.err.find(want.message), std::string::npos)
                << "standard error lacks '" << want.message << "':\n"
                << r.err;
        }

        if (GetParam() == FrontEnd::Cli) {
            EXPECT_EQ(r.exitCode, want.exitCode) << r.err;
            // A summary is the command line's claim of a conversion.
            const bool claims = r.err.find(" prototype line") != std::string::npos;
            EXPECT_EQ(claims, r.exitCode == 0) << r.err;
            if (r.exitCode != 0) {
                EXPECT_NE(r.err.find("symbridge-cli: error: "), std::string::npos) << r.err;
            }
        } else {
            const bool refused = r.err.find("[Nom de Fichier Incorrecte]") != std::string::npos;
            EXPECT_EQ(refused, want.refused) << r.err;
            // A box other than a refusal tells a failed conversion, which is
            // what the exit code says too; a refusal left without one is 0.
            bool failed = false;
            for (size_t at = 0; at < r.err.size(); at = r.err.find('\n', at) + 1) {
                failed = failed || (r.err.compare(at, 1, "[") == 0 &&
                                    r.err.compare(at, 27, "[Nom de Fichier Incorrecte]") != 0);
                if (r.err.find('\n', at) == std::string::npos)
                    break;
            }
            EXPECT_EQ(r.exitCode, failed ? 1 : 0) << r.err;
        }

        // Every file that was there is unchanged; the only new one is the
        // expected output, with exactly the expected bytes.
        const auto after = Snapshot(Dir());
        for (const auto &[name, print] : before) {
            auto it = after.find(name);
            EXPECT_TRUE(it != after.end() && it->second == print) << "input changed or removed: " << name;
        }
        for (const auto &[name, print] : after) {
            if (before.count(name) == 0) {
                EXPECT_EQ(name, want.output) << "unexpected file left behind: " << name;
            }
        }
        if (!want.output.empty()) {
            if (!fs::exists(Dir() / want.output)) {
                ADD_FAILURE() << "no output " << want.output << "\n" << r.err;
                continue;
            }
            const std::string got = ReadBytes(Dir() / want.output);
            EXPECT_EQ(got.size(), want.bytes.size());
            EXPECT_TRUE(got == want.bytes) << "output differs from the expected bytes";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, BadInputTest, ::testing::Values(FrontEnd::Cli, FrontEnd::Dialog),
                         FrontEndName);

}  // namespace

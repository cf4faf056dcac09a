// symbridge-cli driven in-process: exit codes, messages, where the output
// goes, and that a failure leaves every file as it was.
#include "cli/diagnostics.h"
#include "cli/input.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/run.h"
#include "protoconv/protoconv.h"
#include "support/change_file.h"
#include "support/cut_file.h"
#include "support/line_ends.h"
#include "support/report_capture.h"
#include "support/tempdir.h"
#include "support/text_block.h"
#include "support/worker_limit.h"
#include "platform/winapi.h"
#include "textkit/parallel.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// No machine line is given, so the report names x86 with the remark that there is none. Scale
// stands here twice, the int overload first, so a run that converts Scale gives the overload
// warning; foo stands here once.
const std::string kListing =
    "SECTION HEADER #1\r\n"
    "60501020 flags\r\n"
    "         COMDAT; sym= \"int __cdecl Scale(int,int)\" (?Scale@@YAHHH@Z)\r\n"
    "SECTION HEADER #2\r\n"
    "60501020 flags\r\n"
    "         COMDAT; sym= \"double __cdecl Scale(double,double)\" (?Scale@@YANNN@Z)\r\n"
    "         COMDAT; sym= \"void __cdecl foo(int)\" (?foo@@YAXH@Z)\r\n";

const std::string kInclude = "; lib\r\nfoo PROTO C :DWORD\r\nScale PROTO C :DWORD, :DWORD\r\nbar PROTO\r\n";

// A prototype that is found becomes two lines: a PROTO under the decorated name, with SysCall in
// place of the language type C and the parameters as written, and a TEXTEQU that maps the plain
// name to it. The line of bar, which is not found, is copied as it is.
const std::string kConverted =
    "; lib\r\n"
    "\t\t?foo@@YAXH@Z PROTO SysCall :DWORD\r\n"
    "\t\tfoo TEXTEQU <?foo@@YAXH@Z>\r\n"
    "\t\t?Scale@@YAHHH@Z PROTO SysCall :DWORD, :DWORD\r\n"
    "\t\tScale TEXTEQU <?Scale@@YAHHH@Z>\r\n"
    "bar PROTO\r\n";

const char kOverloadWarning[] =
    "lib.inc:3: warning: Scale: 2 functions have this name (overloads); none has the prototype's types; the "
    "one whose parameters are of their sizes was used, ?Scale@@YAHHH@Z (\"int __cdecl Scale(int,int)\"); check that it is the one meant\n";


struct CliRun {
    int status;
    std::string out;
    std::string err;
};

CliRun RunTool(const std::vector<std::string> &args, const RunHooks &hooks = RunHooks()) {
    std::ostringstream out, err;
    const int status = RunCli(args, out, err, hooks);
    return {status, out.str(), err.str()};
}

// Binary mode keeps CR LF pairs and zero bytes as they are. A file that cannot be opened reads as
// an empty string, so a missing output shows up as a difference from the expected text.
std::string FileBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file under the current directory with its bytes; with deep false,
// those of the directory itself only.
std::vector<std::pair<std::string, std::string>> Snapshot(bool deep = true) {
    std::vector<std::pair<std::string, std::string>> files;
    // Directories are passed over: a snapshot is a list of regular files, each with its path and
    // content.
    auto add = [&files](const fs::directory_entry &entry) {
        if (entry.is_regular_file())
            files.emplace_back(entry.path().generic_string(), FileBytes(entry.path()));
    };
    if (deep)
        for (const auto &entry : fs::recursive_directory_iterator("."))
            add(entry);
    else
        for (const auto &entry : fs::directory_iterator("."))
            add(entry);
    // Directory iteration has no fixed order; sorting by name lets two snapshots be compared with
    // ==.
    std::sort(files.begin(), files.end());
    return files;
}

class CliTest : public TempDirTest {
protected:
    // The base class goes first because the two files are written under relative names into the
    // directory it prepares.
    void SetUp() override {
        TempDirTest::SetUp();
        WriteFileBytes("lib.inc", kInclude);
        WriteFileBytes("lib.dump.txt", kListing);
    }
};

TEST_F(CliTest, ConvertsIntoTheOutputNameTheDialogForms) {
    // Success is silent: a build step prints nothing when all is well.
    const CliRun run = RunTool({"lib.inc", "lib.dump.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFileBytes("Tool_lib.txt"), kConverted);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kOverloadWarning);
    EXPECT_EQ(ReadFileBytes("lib.inc"), kInclude);
    EXPECT_EQ(ReadFileBytes("lib.dump.txt"), kListing);
    // Nothing but the output was added: the temporary file is gone.
    EXPECT_EQ(Snapshot().size(), 3u);
}

TEST_F(CliTest, RunsThatLeaveTheirMemoryToTheProcessEndConvertEachListingAnew) {
    // A second listing that decorates foo otherwise: a conversion that kept
    // anything of the first listing would write the first one's symbol.
    WriteFileBytes("other.dump.txt",
                   "SECTION HEADER #1\r\n60501020 flags\r\n"
                   "         COMDAT; sym= \"void __stdcall foo(int)\" (?foo@@YGXH@Z)\r\n");
    const auto runs = [](bool leave) {
        RunHooks hooks;
        hooks.leaveToProcessEnd = leave;
        std::vector<std::string> results;
        for (const char *listing : {"lib.dump.txt", "other.dump.txt", "lib.dump.txt"}) {
            const CliRun run = RunTool({"lib.inc", listing, "-o", "-"}, hooks);
            results.push_back(std::to_string(run.status) + "\n" + run.out + run.err);
        }
        return results;
    };
    const std::vector<std::string> freed = runs(false);
    PrepareProcessForOneRun();
    const std::vector<std::string> left = runs(true);
    EXPECT_EQ(left, freed);
    EXPECT_EQ(freed[0], "0\n" + kConverted + kOverloadWarning);
    EXPECT_NE(freed[1].find("ALIAS <_foo@4> = <?foo@@YGXH@Z>"), std::string::npos) << freed[1];
    EXPECT_EQ(freed[2], freed[0]);
}

// The rows run one after another in the same directory, so files of earlier rows stay unless
// removed. They cover options before and behind the file names, the --output= form, standard
// output, and -- as the end of the options.
TEST_F(CliTest, NamedOutputAndStandardOutput) {
    fs::create_directory("out");
    WriteFileBytes("out/old.txt", "previous content\r\n");
    struct Case {
        std::vector<std::string> args;
        const char *file;  // where the result lands, null: standard output
    };
    const std::vector<Case> cases = {
        {{"lib.inc", "lib.dump.txt", "-o", "out/new.txt"}, "out/new.txt"},
        {{"-o", "out/old.txt", "lib.inc", "lib.dump.txt"}, "out/old.txt"},  // replaced on success
        {{"lib.inc", "lib.dump.txt", "--output=out/eq.txt"}, "out/eq.txt"},
        {{"lib.inc", "lib.dump.txt", "-o", "-"}, nullptr},
        {{"--", "lib.inc", "lib.dump.txt"}, "Tool_lib.txt"},
    };
    for (const Case &c : cases) {
        // Reads three arguments, so a row needs at least three; the shortest, the one with --, has
        // exactly that many.
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        // Tool_lib.txt must be gone before each run: the standard output row checks that none
        // appears, and the -- row must find the one it wrote itself.
        fs::remove("Tool_lib.txt");
        const CliRun run = RunTool(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        if (c.file == nullptr) {
            // Byte for byte, CR LF included, and no file left behind.
            EXPECT_EQ(run.out, kConverted);
            EXPECT_FALSE(fs::exists("Tool_lib.txt"));
            EXPECT_EQ(run.err, kOverloadWarning);
        } else {
            EXPECT_EQ(ReadFileBytes(c.file), kConverted);
            EXPECT_EQ(run.out, "");
        }
    }
    // Looked at once after all the runs: a temporary file left by one of them would still be here,
    // and in the directory out as well, as Snapshot goes into subdirectories.
    for (const auto &file : Snapshot())
        EXPECT_EQ(file.first.find(".tmp"), std::string::npos) << file.first;
}

TEST_F(CliTest, ReportTellsEachPrototypeLine) {
    const CliRun run = RunTool({"--report", "lib.inc", "lib.dump.txt", "-o", "-"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(
        run.err,
        std::string(kOverloadWarning) +
            "lib.dump.txt: machine x86 (no file header machine line)\n"
            "lib.inc:2: foo -> ?foo@@YAXH@Z (function, __cdecl)\n"
            "lib.inc:3: Scale -> ?Scale@@YAHHH@Z (function, __cdecl) (2 functions have this name; chosen by the "
            "size classes of the prototype's types, check the overload)\n"
            "lib.inc:4: bar -> not in listing\n"
            "symbridge-cli: standard output: 3 prototype lines, 2 converted, 1 not found in the listing\n");
}

TEST_F(CliTest, VerboseTellsTheSummaryInWordsThatAgreeWithTheCounts) {
    WriteFileBytes("one.inc", "foo PROTO C :DWORD\r\n");
    WriteFileBytes("none.inc", "; no prototypes\r\n");
    WriteFileBytes("two.inc", "bar PROTO\r\nbaz PROTO\r\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Only a count of one takes the singular: 1 prototype line, but 0 prototype lines. The rows
    // with one.inc, none.inc and two.inc have no Scale, so the summary is all they print; the
    // lib.inc rows carry the overload warning in front of it.
    const std::vector<Case> cases = {
        {{"-v", "lib.inc", "lib.dump.txt"},
         std::string(kOverloadWarning) +
             "symbridge-cli: Tool_lib.txt: 3 prototype lines, 2 converted, 1 not found in the listing\n"},
        {{"lib.inc", "lib.dump.txt", "--verbose", "-o", "-"},
         std::string(kOverloadWarning) +
             "symbridge-cli: standard output: 3 prototype lines, 2 converted, 1 not found in the listing\n"},
        {{"-v", "one.inc", "lib.dump.txt", "-o", "one.txt"},
         "symbridge-cli: one.txt: 1 prototype line, 1 converted, 0 not found in the listing\n"},
        {{"-v", "none.inc", "lib.dump.txt", "-o", "none.txt"},
         "symbridge-cli: none.txt: 0 prototype lines, 0 converted, 0 not found in the listing\n"},
        {{"-v", "two.inc", "lib.dump.txt", "-o", "two.txt"},
         "symbridge-cli: two.txt: 2 prototype lines, 0 converted, 2 not found in the listing\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        const CliRun run = RunTool(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, c.err);
    }
    // A failure is told as an error whether or not a summary was asked for.
    const CliRun failed = RunTool({"-v", "nosuch.inc", "lib.dump.txt"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "symbridge-cli: error: include file 'nosuch.inc' not found\n");
}

TEST_F(CliTest, HelpAndVersion) {
    const CliRun help = RunTool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: symbridge-cli [-v] [--report] [--strict] INCLUDE LISTING [-o OUTPUT]\n", 0),
              0u)
        << help.out;
    EXPECT_NE(help.out.find("Exit status: 0 converted, 1 a file could not be read or written, 2 wrong usage,\n"
                            "3 --strict and a warning"),
              std::string::npos);
    EXPECT_EQ(help.err, "");

    const CliRun version = RunTool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("symbridge-cli ", 0), 0u);
    EXPECT_EQ(version.out.back(), '\n');
    EXPECT_GT(version.out.size(), std::string("symbridge-cli \n").size());
}

// The options a text names, in the order they appear: "-o", "--output"...
std::set<std::string> OptionsNamedIn(const std::string &text) {
    static const std::regex option("(^|[ ,\\[])(--?[a-z][a-z-]*)");
    std::set<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
        names.insert((*it)[2]);
    return names;
}

// The options --help describes: the heads of its lines that begin with an
// option, up to the description.
std::set<std::string> OptionsOfHelp(const std::string &help) {
    std::string heads;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  -", 0) != 0)
            continue;
        heads += line.substr(0, line.find("  ", 2)) + "\n";
    }
    return OptionsNamedIn(heads);
}

// The options the manual page describes: the tags (the line after each .TP)
// of its OPTIONS section, with roff's escapes undone.
std::set<std::string> OptionsOfManualPage(const std::string &page) {
    std::string tags;
    std::istringstream lines(page);
    bool inOptions = false;
    bool tagNext = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".SH", 0) == 0) {
            inOptions = line == ".SH OPTIONS";
            continue;
        }
        if (!inOptions)
            continue;
        if (tagNext) {
            line = std::regex_replace(line, std::regex("\\\\f[BIRP]"), "");
            line = std::regex_replace(line, std::regex("\\\\-"), "-");
            line = std::regex_replace(line, std::regex("\""), " ");
            tags += line + "\n";
        }
        tagNext = line == ".TP";
    }
    return OptionsNamedIn(tags);
}

TEST(CliHelp, DescribesTheOptionsTheManualPageDoesAndTheProgramTakes) {
    const std::set<std::string> help = OptionsOfHelp(UsageText());
    const std::string path = SYMBRIDGE_SOURCE_DIR "/docs/symbridge-cli.1";
    const std::string page = FileBytes(path);
    ASSERT_FALSE(page.empty()) << path;
    const std::set<std::string> manual = OptionsOfManualPage(page);
    // Each way: an option only one of them describes is missing in the other.
    EXPECT_EQ(help, manual);
    EXPECT_TRUE(help.count("--output") && help.count("-o") && help.count("--verbose"))
        << ::testing::PrintToString(help);
    // And the program takes each of them.
    for (const std::string &name : help) {
        SCOPED_TRACE(name);
        CliOptions options;
        std::string error;
        ParseCommandLine({name, "x", "a.inc"}, &options, &error);
        EXPECT_EQ(error.find("unknown option"), std::string::npos) << error;
        EXPECT_EQ(error.find("ambiguous"), std::string::npos) << error;
    }
}

// The command line reads as getopt_long reads one, parsed again and again in
// one process (its state is global): bundles, long options by any
// unambiguous beginning, "--", options behind the file names.
TEST(CliOptions, ReadsTheConventionsOfGetoptLong) {
    struct Case {
        std::vector<std::string> args;
        ParseResult result;
        const char *include;
        const char *listing;
        const char *output;  // nullptr: none named
        std::string flags;   // r report, v verbose, s strict
    };
    const std::vector<Case> cases = {
        {{"a.inc", "b.lst"}, ParseResult::Run, "a.inc", "b.lst", nullptr, ""},
        {{"-vo", "out.txt", "a.inc", "b.lst"}, ParseResult::Run, "a.inc", "b.lst", "out.txt", "v"},
        {{"-voout.txt", "a.inc", "b.lst"}, ParseResult::Run, "a.inc", "b.lst", "out.txt", "v"},
        // Options behind and between the file names.
        {{"a.inc", "b.lst", "-o", "out.txt"}, ParseResult::Run, "a.inc", "b.lst", "out.txt", ""},
        {{"a.inc", "--report", "b.lst", "-v"}, ParseResult::Run, "a.inc", "b.lst", nullptr, "rv"},
        {{"--verb", "--out=x", "--str", "--rep", "a", "b"}, ParseResult::Run, "a", "b", "x", "rvs"},
        {{"--o", "x", "--verbose", "--strict", "a", "b"}, ParseResult::Run, "a", "b", "x", "vs"},
        {{"--output=-", "a", "b"}, ParseResult::Run, "a", "b", "-", ""},
        {{"-o", "--", "a", "b"}, ParseResult::Run, "a", "b", "--", ""},
        // Behind "--" a name may begin with '-'; "--" itself is no name.
        {{"-v", "--", "-a.inc", "-o"}, ParseResult::Run, "-a.inc", "-o", nullptr, "v"},
        {{"a.inc", "--", "-"}, ParseResult::Run, "a.inc", "-", nullptr, ""},
        // Either input, but only one, may be standard input.
        {{"-", "b.lst"}, ParseResult::Run, "-", "b.lst", nullptr, ""},
        {{"a.inc", "-", "-o", "-"}, ParseResult::Run, "a.inc", "-", "-", ""},
        {{"-vh"}, ParseResult::Help, "", "", nullptr, "v"},
        {{"--he", "--bogus"}, ParseResult::Help, "", "", nullptr, ""},
        {{"--vers"}, ParseResult::Version, "", "", nullptr, ""},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &arg : c.args)
            shown += " '" + arg + "'";
        SCOPED_TRACE(shown);
        CliOptions options;
        std::string error;
        ASSERT_EQ(ParseCommandLine(c.args, &options, &error), c.result) << error;
        EXPECT_EQ(options.include, c.include);
        EXPECT_EQ(options.listing, c.listing);
        EXPECT_EQ(options.hasOutput, c.output != nullptr);
        EXPECT_EQ(options.output, c.output != nullptr ? c.output : "");
        EXPECT_EQ(options.report, c.flags.find('r') != std::string::npos);
        EXPECT_EQ(options.verbose, c.flags.find('v') != std::string::npos);
        EXPECT_EQ(options.strict, c.flags.find('s') != std::string::npos);
    }
}

TEST_F(CliTest, WrongUsageExitsWithTwoAndTouchesNothing) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const std::vector<Case> cases = {
        {{}, "an include file and a listing are needed"},
        {{"lib.inc"}, "an include file and a listing are needed"},
        {{"lib.inc", "lib.dump.txt", "extra"}, "too many file names: 'extra'"},
        {{"lib.inc", "lib.dump.txt", "--frobnicate"}, "unknown option '--frobnicate'"},
        {{"lib.inc", "lib.dump.txt", "-o"}, "option '-o' needs a file name"},
        {{"lib.inc", "lib.dump.txt", "-o", "a", "-o", "b"}, "only one output can be named"},
        {{"lib.inc", "lib.dump.txt", "--output="}, "the output name is empty"},
        {{"lib.inc", "lib.dump.txt", "-o", ""}, "the output name is empty"},
        {{"lib.inc", ""}, "a file name is empty"},
        {{"-", "-"}, "only one input can be read from standard input ('-')"},
        // Refused in the middle of a bundle: the next command line is read
        // from its start all the same.
        {{"-vx", "lib.inc", "lib.dump.txt"}, "unknown option '-x'"},
        {{"-v", "lib.inc", "lib.dump.txt", "--frob=1"}, "unknown option '--frob'"},
        {{"--ver", "lib.inc", "lib.dump.txt"}, "option '--ver' is ambiguous: --version or --verbose"},
        {{"--v", "lib.inc", "lib.dump.txt"}, "option '--v' is ambiguous: --version or --verbose"},
        {{"lib.inc", "lib.dump.txt", "--strict=yes"}, "option '--strict' takes no value"},
        {{"lib.inc", "lib.dump.txt", "--rep=1"}, "option '--report' takes no value"},
        {{"lib.inc", "lib.dump.txt", "-vo"}, "option '-o' needs a file name"},
        {{"lib.inc", "lib.dump.txt", "--out"}, "option '--output' needs a file name"},
        {{"lib.inc", "lib.dump.txt", "--output"}, "option '--output' needs a file name"},
        {{"lib.inc", "lib.dump.txt", "-o", "a", "--out=b"}, "only one output can be named"},
        {{"--", "lib.inc", "lib.dump.txt", "-v"}, "too many file names: '-v'"},
        {{"--generate"}, "--generate needs an input: an object, a library or a listing"},
        {{"--generate", "lib.dump.txt", "lib.inc"}, "too many file names: 'lib.inc'"},
        {{"--generate", ""}, "a file name is empty"},
        {{"--generate", "--report", "lib.dump.txt"}, "--report is for conversions, not --generate"},
        {{"--generate", "lib.dump.txt", "--match"}, "option '--match' needs a pattern"},
        {{"lib.inc", "lib.dump.txt", "--match", "geo::*"}, "--match is for --generate"},
    };
    const auto before = Snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const CliRun run = RunTool(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind(std::string("symbridge-cli: error: ") + c.message + "\n", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("\nUsage: symbridge-cli [-v] [--report] [--strict] INCLUDE LISTING [-o OUTPUT]\n"
                               "       symbridge-cli --generate [-v] [--strict] INPUT [-o OUTPUT] "
                               "[--match PATTERN]...\n"
                               "Try 'symbridge-cli --help' for more information.\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(CliTest, UnusableInputsAndOutputsExitWithOneAndTouchNothing) {
    fs::create_directory("adir");
    WriteFileBytes("empty.inc", "");
    WriteFileBytes("two.inc", "\r\n");
    WriteFileBytes("lftail.inc", "foo PROTO C :DWORD\r\nbar PROTO\n");
    WriteFileBytes("lffirst.inc", "foo PROTO C :DWORD\nbar PROTO\r\n");
    // Version would take PopCount's parameter, and PopCount's prototype be lost.
    WriteFileBytes("mixed.inc", "AddInts PROTO C :SDWORD, :SDWORD\r\nVersion PROTO C\nPopCount PROTO :DWORD\r\n");
    WriteFileBytes("cr.inc", "foo PROTO C :DWORD\rbar PROTO\r");
    WriteFileBytes("onelf.inc", "\n");
    WriteFileBytes("crprotolf.inc", "; lib\nfoo PROTO C :DWORD\r; the text behind the CR\n");
    WriteFileBytes("cr.dump.txt", "60501020 flags\r         COMDAT; sym= \"f\" (?foo@@YAXH@Z)\r");
    WriteFileBytes("mixed.dump.txt", kListing.substr(0, kListing.find("SECTION HEADER #2")) +
                                         "SECTION HEADER #2\n" +
                                         kListing.substr(kListing.find("60501020 flags", 30)));
    WriteFileBytes("crproto.inc", "; lib\r\nfoo PROTO C :DWORD\r; the text behind the CR\r\n");
    WriteFileBytes("nulproto.inc", std::string("foo PROTO C :DWORD") + '\0' + "; behind the zero byte\r\n");
    WriteFileBytes("Tool_lib.txt", "an output of an earlier run\r\n");
    const char kCrLf[] = "a Windows text file needs CR LF line ends";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> says;  // all of these appear in the error
    };
    std::vector<Case> cases = {
        {{"nosuch.inc", "lib.dump.txt"}, {"include file 'nosuch.inc' not found"}},
        {{"lib.inc", "nosuch.txt"}, {"listing 'nosuch.txt' not found"}},
        {{"adir", "lib.dump.txt"}, {"include file 'adir' is a directory"}},
        {{"empty.inc", "lib.dump.txt"}, {"include file 'empty.inc'", "empty"}},
        {{"two.inc", "lib.dump.txt"}, {"include file 'two.inc'", "no lines", kCrLf}},
        {{"cr.inc", "lib.dump.txt"}, {"include file 'cr.inc': its lines end in CR alone, not in CR LF", kCrLf}},
        // A LF alone among CR LF lines: the first such line is named.
        {{"lffirst.inc", "lib.dump.txt"}, {"include file 'lffirst.inc': line 1 ends in LF alone", kCrLf}},
        {{"mixed.inc", "lib.dump.txt"}, {"include file 'mixed.inc': line 2 ends in LF alone", kCrLf}},
        {{"lftail.inc", "lib.dump.txt"}, {"include file 'lftail.inc': line 2 ends in LF alone", kCrLf}},
        // A single LF holds no line, in either form.
        {{"onelf.inc", "lib.dump.txt"}, {"include file 'onelf.inc': it has no lines (1 bytes)", kCrLf}},
        {{"lib.inc", "cr.dump.txt"}, {"listing 'cr.dump.txt': its lines end in CR alone", kCrLf}},
        {{"lib.inc", "mixed.dump.txt", "-o", "-"}, {"listing 'mixed.dump.txt': line 4 ends in LF alone", kCrLf}},
        // The replacement would keep the line only up to the CR or zero byte.
        {{"crproto.inc", "lib.dump.txt"}, {"include file 'crproto.inc': line 2: a CR without LF", kCrLf}},
        {{"nulproto.inc", "lib.dump.txt", "-o", "-"}, {"include file 'nulproto.inc': line 1: a zero byte"}},
        {{"crprotolf.inc", "lib.dump.txt"}, {"include file 'crprotolf.inc': line 2: a CR without LF", kCrLf}},
        {{"lib.inc", "lib.dump.txt", "-o", "lib.inc"}, {"the output 'lib.inc' is the include file 'lib.inc'"}},
        {{"lib.inc", "lib.dump.txt", "-o", "./adir/../lib.inc"}, {"is the include file 'lib.inc'"}},
        {{"lib.inc", "lib.dump.txt", "-o", "lib.dump.txt"}, {"is the listing 'lib.dump.txt'"}},
        {{"lib.inc", "lib.dump.txt", "-o", "adir"}, {"the output 'adir' is a directory"}},
        {{"lib.inc", "lib.dump.txt", "-o", "nodir/out.txt"}, {"cannot create", "'nodir/out.txt' was not changed"}},
    };
#ifdef _WIN32
    // Names that differ only in case are one file here.
    cases.push_back({{"lib.inc", "lib.dump.txt", "-o", "LIB.INC"}, {"the output 'LIB.INC' is the include file"}});
    cases.push_back({{"lib.inc", "lib.dump.txt", "-o", "Lib.Dump.Txt"}, {"is the listing 'lib.dump.txt'"}});
#endif
    const auto before = Snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + (c.args.size() > 3 ? " -o " + c.args[3] : ""));
        const CliRun run = RunTool(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("symbridge-cli: error: ", 0), 0u) << run.err;
        for (const std::string &text : c.says)
            EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        // The inputs, the earlier output: all as they were, and no leftovers.
        EXPECT_EQ(Snapshot(), before);
    }
}

// Files (sparse, never read) just past the largest text the command line
// reads, at the largest 32-bit size and at 4 GiB: each refused with the
// limit as it is, before anything is read or written.
TEST_F(CliTest, TextsBeyondTheLargestSizeAreRefusedWithTheLimitInBytes) {
    const char kLimit[] = "is larger than the 4,294,967,231 bytes (4 GiB - 65 bytes) a text can have here";
    struct Case {
        const char *what;
        uintmax_t size;
        bool include;  // else the listing
    };
    const Case cases[] = {
        {"one byte past the largest", 4294967232u, true},
        {"4,294,967,295 bytes", 4294967295u, true},
        {"4,294,967,295 bytes", 4294967295u, false},
        {"4 GiB", uintmax_t(1) << 32, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.include ? " include" : " listing"));
        const char *name = c.include ? "huge.inc" : "huge.txt";
        WriteFileBytes(name, "");
        std::error_code ec;
        fs::resize_file(name, c.size, ec);
        if (ec)
            GTEST_SKIP() << "SKIPPED: no sparse file of " << c.size << " bytes here: " << ec.message();
        WriteFileBytes("Tool_lib.txt", "an output of an earlier run\r\n");
        const CliRun run = c.include ? RunTool({"huge.inc", "lib.dump.txt", "-o", "Tool_lib.txt"})
                                     : RunTool({"lib.inc", "huge.txt", "-o", "Tool_lib.txt"});
        EXPECT_EQ(run.status, 1);
        const std::string expected = std::string("symbridge-cli: error: ") +
                                     (c.include ? "include file 'huge.inc' " : "listing 'huge.txt' ") + kLimit;
        EXPECT_EQ(run.err.rfind(expected, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(fs::file_size(name), c.size);
        EXPECT_EQ(FileBytes("Tool_lib.txt"), "an output of an earlier run\r\n");
        fs::remove(name);
    }
}

TEST_F(CliTest, IncludeBeyondTheToolkitsNameLengthIsConverted) {
    // A path longer than the toolkit's names: read by the command line
    // itself, it needs no name the toolkit can resolve.
    fs::path dir = "d";
    // Each round adds a separator and 40 letters, 41 characters in all: from 1 character, seven
    // rounds give 288 and the eighth 329, which ends the loop. The single components stay short,
    // so only the path as a whole is long.
    while (dir.string().size() < 300)
        dir /= std::string(40, 'x');
    fs::create_directories(dir);
    const fs::path include = dir / "lib.inc";
    WriteFileBytes(include, kInclude);
    WriteFileBytes("out.txt", "kept\r\n");

    const CliRun run = RunTool({include.string(), "lib.dump.txt", "-o", "out.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(FileBytes("out.txt"), kConverted);
    EXPECT_EQ(FileBytes(include), kInclude);
}

// Texts whose lines all end in LF alone convert as their CR LF forms; the
// output's line ends follow the include's, and every other byte stays: a CR
// alone in a copied line, a last line without an end.
TEST_F(CliTest, LfTextsConvertAsTheirCrLfFormsAndTheOutputKeepsTheIncludesLineEnds) {
    const std::string foo = "\t\t?foo@@YAXH@Z PROTO SysCall :DWORD\n\t\tfoo TEXTEQU <?foo@@YAXH@Z>\n";
    struct Case {
        const char *name;
        std::string include;
        std::string listing;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"both LF", WithLf(kInclude), WithLf(kListing), WithLf(kConverted)},
        {"LF include, CR LF listing", WithLf(kInclude), kListing, WithLf(kConverted)},
        {"CR LF include, LF listing", kInclude, WithLf(kListing), kConverted},
        {"a CR alone in a copied line, the last line copied without an end",
         "bar PROTO\r; c\nfoo PROTO C :DWORD\nbaz PROTO", kListing, "bar PROTO\r; c\n" + foo + "baz PROTO"},
        {"the last line converted without an end", "; x\nfoo PROTO C :DWORD", WithLf(kListing), "; x\n" + foo},
        {"a CR alone ending the last line", "foo PROTO C :DWORD\n; end\r", kListing, foo + "; end\r"},
        {"the listing's last line a flag without an end", "foo PROTO C :DWORD\n",
         "60501020 flags\n         COMDAT; sym= \"void __cdecl foo(int)\" (?foo@@YAXH@Z)", foo},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes("lf.inc", c.include);
        WriteFileBytes("lf.dump.txt", c.listing);
        const CliRun run = RunTool({"-v", "lf.inc", "lf.dump.txt", "-o", "-"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        // -v says which texts were read so, in a line each.
        const bool lfInclude =
            c.include.find('\n') != std::string::npos && c.include.find("\r\n") == std::string::npos;
        const bool lfListing = c.listing.find("\r\n") == std::string::npos;
        EXPECT_EQ(run.err.find("lf.inc: note: lines end in LF alone; the output's do too\n") != std::string::npos,
                  lfInclude)
            << run.err;
        EXPECT_EQ(run.err.find("lf.dump.txt: note: lines end in LF alone; read as CR LF lines\n") !=
                      std::string::npos,
                  lfListing)
            << run.err;
        EXPECT_EQ(ReadFileBytes("lf.inc"), c.include);
    }
}

TEST_F(CliTest, CrOrZeroByteInACopiedLineIsNoObstacle) {
    // bar is not in the listing: its line is copied whole, CR and zero byte
    // included.
    const std::string include = std::string("bar PROTO\r; c\r\nbaz PROTO :DWORD") + '\0' + "x\r\nfoo PROTO\r\n";
    WriteFileBytes("odd.inc", include);
    const CliRun run = RunTool({"odd.inc", "lib.dump.txt", "-o", "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, include.substr(0, include.size() - std::string("foo PROTO\r\n").size()) +
                           "\t\t?foo@@YAXH@Z PROTO SysCall \r\n\t\tfoo TEXTEQU <?foo@@YAXH@Z>\r\n");
}

#ifndef _WIN32
TEST_F(CliTest, InputThatIsAPipeIsReadOnce) {
    // Read once, a pipe converts like the file it carries; a device is no
    // input, and is refused unopened.
    ASSERT_EQ(mkfifo("listing.fifo", 0600), 0);
    std::thread writer([] {
        std::ofstream fifo("listing.fifo", std::ios::binary);
        fifo << kListing;
    });
    const CliRun run = RunTool({"lib.inc", "listing.fifo", "-o", "out.txt"});
    writer.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(FileBytes("out.txt"), kConverted);

    // A pipe is read once in any case: one whose lines end in LF alone too.
    std::thread lfWriter([] {
        std::ofstream fifo("listing.fifo", std::ios::binary);
        fifo << WithLf(kListing);
    });
    const CliRun lf = RunTool({"lib.inc", "listing.fifo", "-o", "lf.txt"});
    lfWriter.join();
    EXPECT_EQ(lf.status, 0) << lf.err;
    EXPECT_EQ(FileBytes("lf.txt"), kConverted);

    const CliRun device = RunTool({"lib.inc", "/dev/zero", "-o", "dev.txt"});
    EXPECT_EQ(device.status, 1);
    EXPECT_NE(device.err.find("listing '/dev/zero' is not a regular file or a pipe"), std::string::npos)
        << device.err;
    EXPECT_FALSE(fs::exists("dev.txt"));
}
#endif

// The command line keeps only a listing's COMDAT and machine lines, read a chunk at a
// time; the conversion that loads the whole listing by name is the
// reference. The chunk is 1 MiB: the cases put its boundaries inside a flag,
// between a CR and its LF, and inside a line longer than a chunk.
TEST_F(CliTest, ListingReadInChunksConvertsAsTheWholeListing) {
    const size_t kChunk = size_t(1) << 20;
    const std::string foo = "         COMDAT; sym= \"void __cdecl foo(int)\" (?foo@@YAXH@Z)";
    const std::string scale = "         COMDAT; sym= \"int __cdecl Scale(int,int)\" (?Scale@@YAHHH@Z)";
    // Filler lines up to offset, then line.
    auto lineAtOffset = [](size_t offset, const std::string &line) {
        std::string text;
        while (text.size() + 100 < offset)
            text += std::string(97, 'f') + "\r\n";
        text += std::string(offset - text.size() - 2, 'g') + "\r\n";
        return text + line;
    };
    struct Case {
        const char *name;
        std::string listing;
        bool refused = false;  // by both: a LF alone ends a line
    };
    const std::vector<Case> cases = {
        {"plain", kListing},
        {"last COMDAT line without CR LF", "x\r\n" + foo},
        {"last COMDAT line ending in a lone LF", "x\r\n" + foo + "\n", true},
        {"two flags and a zero byte in one line", foo + " COMDAT; (?bar@@YAXXZ)" + '\0' + "\r\n" + scale + "\r\n"},
        {"flag across the chunk boundary", lineAtOffset(kChunk - 12, foo + "\r\n" + scale + "\r\n")},
        {"CR LF across the chunk boundary", lineAtOffset(kChunk - foo.size() - 1, foo + "\r\n" + scale)},
        {"line start at the chunk boundary", lineAtOffset(kChunk, foo + "\r\n")},
        {"line longer than a chunk",
         std::string(3 * kChunk, 'l') + " COMDAT; (?Scale@@YANNN@Z)\r\n" + foo + "\r\n"},
        {"lone CRs inside lines", "a\rb\rc\r\n" + foo + "\r\r\n\r" + scale + "\r\r\n"},
        {"lone CRs and LFs inside lines", "a\rb\nc\r\n" + foo + "\r\r\n\n" + scale + "\n\r\n", true},
        {"lone LF in a line longer than a chunk",
         std::string(2 * kChunk, 'l') + "\n" + std::string(kChunk, 'm') + "\r\n" + foo + "\r\n", true},
        // Lines in LF alone are kept as they come: a CR LF chunks later
        // still makes the listing one of mixed line ends.
        {"LF alone for chunks, then CR LF", WithLf(lineAtOffset(3 * kChunk, foo + "\r\n")) + scale + "\r\n", true},
        {"LF alone for chunks, then a CR and its LF in the next read",
         WithLf(lineAtOffset(kChunk - 1, "")) + "\r\n" + foo + "\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes("listing.txt", c.listing);
        const CliRun run = RunTool({"lib.inc", "listing.txt", "-o", "-"});
        EXPECT_EQ(run.status, c.refused ? 1 : 0) << run.err;
        std::strcpy(DumpbinName, "listing.txt");
        std::memset(&HeaderLines, 0, sizeof HeaderLines);
        WriteFileBytes("byname.txt", "");
        ReportCapture reports;
        RunLineJob(nullptr, "lib.inc", &HeaderLines, "byname.txt", ConvertPrototypes);
        EXPECT_TRUE(run.out == FileBytes("byname.txt")) << run.out << "\n---\n" << FileBytes("byname.txt");
        // Both name the same line.
        ASSERT_EQ(reports.reports().size(), c.refused ? 1u : 0u);
        if (c.refused) {
            const std::string told = reports.reports()[0].text;
            EXPECT_NE(run.err.find("listing 'listing.txt': " + told.substr(told.find(": ") + 2)),
                      std::string::npos)
                << run.err << "\n---\n"
                << told;
        }
    }
}

// What the read of a text listing keeps, worked out line by line: each line
// that holds "COMDAT;" or " machine (" whole with its CR LF, every other
// line as its CR LF alone, and the bytes behind the last CR LF when they
// hold either and do not end in a LF.
std::string KeptByLines(const std::string &text) {
    // A dropped line leaves its CR LF, so the lines behind it keep their numbers. For example, the
    // lines a and COMDAT;b, each with CR LF, and a tail c give an empty line and COMDAT;b with its
    // CR LF; the tail is dropped.
    std::string kept;
    size_t start = 0;
    auto keeps = [](std::string_view line) {
        return line.find("COMDAT;") != std::string_view::npos || line.find(" machine (") != std::string_view::npos;
    };
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        // The view takes in the line's own CR LF, hence end + 2. A lone CR or LF does not end a
        // line here but is part of it.
        const std::string_view line(text.data() + start, end + 2 - start);
        kept += keeps(line) ? std::string(line) : "\r\n";
    }
    // What is left from start on holds no CR LF. A tail of COMDAT; behind a first line is kept,
    // but the same tail with a LF at its end is dropped whole. A text of two bytes or fewer keeps
    // no tail.
    const std::string_view tail(text.data() + start, text.size() - start);
    if (!tail.empty() && text.size() > 2 && tail.back() != '\n' && keeps(tail))
        kept += tail;
    return kept;
}

// A listing's lines are kept chunk by chunk, on several threads when there
// are: the chunks are cut behind a CR LF, and each chunk's lines go in
// behind the previous chunk's. Whatever the chunk and the threads, the
// kept text is the one the lines give. The cases put chunk boundaries where
// a cut could go wrong.
TEST_F(CliTest, ListingKeptOnAnyThreadsAndChunksKeepsEveryLineInItsPlace) {
    const std::string flag = "         COMDAT; sym= \"void __cdecl foo(int)\" (?foo@@YAXH@Z)";
    const std::string machine = "             14C machine (x86)";
    // Short filler lines of varied lengths, then text from offset on.
    auto atOffset = [](size_t offset, const std::string &text) {
        std::string listing;
        for (size_t i = 0; listing.size() + 40 < offset; ++i)
            listing += std::string(5 + i % 29, 'a' + static_cast<char>(i % 26)) + "\r\n";
        listing += std::string(offset - listing.size() - 2, 'f') + "\r\n";
        return listing + text;
    };
    struct Case {
        std::string name;
        std::string listing;
    };
    for (const size_t chunk : {size_t(64), size_t(97), size_t(4096)}) {
        std::string sections;
        for (int i = 0; sections.size() < 9 * chunk; ++i)
            sections += (i % 7 == 0   ? machine
                         : i % 3 == 0 ? flag
                                      : "SECTION HEADER #" + std::to_string(i)) +
                        "\r\n";
        const std::vector<Case> cases = {
            {"sections", sections},
            {"flag line across a boundary", atOffset(3 * chunk - 20, flag + "\r\n" + flag + "\r\nend\r\n")},
            {"flag line starting at a boundary", atOffset(2 * chunk, flag + "\r\n" + machine + "\r\nend\r\n")},
            {"flag line ending at a boundary", atOffset(2 * chunk - flag.size() - 2, flag + "\r\nend\r\n")},
            {"flag split at its semicolon", atOffset(2 * chunk - 16, flag + "\r\nend\r\n")},
            {"CR at a chunk's end, its LF at the next one's start",
             atOffset(3 * chunk - flag.size() - 1, flag + "\r\n" + std::string(chunk, 'x') + "\r\n")},
            {"last CR LF split between two reads, a plain line behind it",
             atOffset(3 * chunk - flag.size() - 1, flag + "\r\nplain")},
            {"CR LF pairs and lone CRs at the boundaries",
             atOffset(2 * chunk - 1, "\r\n\r\r\n\n\r\n" + flag + "\r\r\n" + std::string(chunk - 3, '\r') + "\n" +
                                         machine + "\n\r\n")},
            {"flag line longer than a chunk",
             atOffset(chunk + 5, std::string(4 * chunk, 'l') + " COMDAT; (?Scale@@YANNN@Z)\r\n" + flag + "\r\n")},
            {"plain line longer than a chunk, then a flag line",
             atOffset(chunk / 2, std::string(5 * chunk + 3, 'p') + "\r\n" + flag + "\r\n")},
            {"flag line starting at a chunk's last byte", atOffset(3 * chunk - 1, flag + "\r\nend\r\n")},
            {"CR LF ending exactly at the listing's last chunk boundary",
             atOffset(4 * chunk - flag.size() - 2, flag + "\r\n")},
            {"last CR at a chunk's end, its LF the listing's last byte",
             atOffset(4 * chunk - flag.size() - 1, flag + "\r\n")},
            {"a chunk whose one CR LF ends it",
             atOffset(2 * chunk - 1, std::string(chunk - 1, 'x') + "\r\n" + flag + "\r\n" + machine + "\r\n")},
            {"lines starting only in every other chunk",
             atOffset(chunk, std::string(2 * chunk - 4, 'a') + "\r\n" + flag + std::string(2 * chunk, 'b') +
                                 "\r\n" + machine + "\r\n")},
            {"last line a flag without CR LF", sections + flag},
            {"last line a machine line without CR LF", atOffset(4 * chunk - 3, machine)},
            {"last line a flag ending in a lone LF", sections + flag + "\n"},
            {"last line plain without CR LF", sections + "plain"},
            {"last line a flag longer than a chunk, without CR LF",
             sections + std::string(3 * chunk, 'q') + " COMDAT;"},
            {"no CR LF at all", std::string(3 * chunk, 'n') + "\n" + flag + "\n" + flag + "\r" + machine},
            {"no CR LF at all, ending in a flag", std::string(2 * chunk + 7, 'n') + flag},
            {"shorter than a chunk", "x\r\n" + flag + "\r\nplain\r\n" + machine},
            // Every line's end is looked at, kept or not.
            {"a LF alone as a chunk's first byte", atOffset(2 * chunk, "\n" + flag + "\r\nend\r\n")},
            {"a LF alone in a plain line far in", atOffset(5 * chunk + 7, "plain\nline\r\n" + flag + "\r\n")},
            {"LFs alone in two chunks",
             atOffset(2 * chunk + 3, "a\nb\r\n" + std::string(2 * chunk, 'c') + "\n\r\n")},
            {"a LF alone behind the last CR LF", sections + "plain\nend"},
            {"CR line ends only", std::string(3 * chunk, 'r') + "\r" + flag + "\r" + machine + "\r"},
            {"LF line ends only", WithLf(sections)},
            {"LF line ends only, a flag line across a boundary",
             WithLf(atOffset(3 * chunk - 20, flag + "\r\n" + flag + "\r\nend\r\n"))},
            {"LF line ends only, lone CRs inside lines and at a line's end",
             WithLf(sections) + "a\rb\n" + flag + "\r" + std::string(chunk, 'c') + "\n" + machine + "\r"},
            {"LF line ends only, the last line a flag without an end", WithLf(sections) + flag},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name + ", chunk " + std::to_string(chunk));
            WriteFileBytes("listing.txt", c.listing);
            // A listing whose lines all end in LF alone keeps the lines of
            // its CR LF form.
            const LineEnds ends = LineEndsOf(c.listing.data(), c.listing.size());
            const std::string expected = KeptByLines(ends.form == LINE_ENDS_LF ? WithCrLf(c.listing) : c.listing);
            for (const unsigned threads : {1u, 2u, 3u, 8u}) {
                SCOPED_TRACE("threads " + std::to_string(threads));
                WorkerLimitScope scope(threads);
                InputReadOptions reading;
                reading.cbListingRead = chunk;
                InputText listing(reading);
                InputText::ListingShape shape;
                std::string problem;
                ASSERT_TRUE(listing.ReadListing("listing.txt", "listing", &shape, &problem)) << problem;
                EXPECT_FALSE(shape.whole);
                EXPECT_EQ(shape.cbTotal, c.listing.size());
                // Every line's end counts, kept or not, as the whole text gives them.
                EXPECT_EQ(shape.lineEnds.form, ends.form);
                EXPECT_EQ(shape.lineEnds.nFirstLfLine, ends.nFirstLfLine);
                EXPECT_TRUE(HoldsWithZerosBehind(*listing.Block(), expected));
            }
        }
    }
}

// However large a text listing, the reader holds no more of it at once
// than a few chunks on each thread that reads it (the kept lines aside):
// a listing of hundreds of chunks, with CR LF on one and several threads,
// in LF alone, and with LF alone up to a CR LF far in.
TEST_F(CliTest, ListingOfAnySizeIsReadThroughBuffersOfABoundedSize) {
    constexpr size_t kChunk = 4096;
    const std::string flag = "         COMDAT; sym= \"void __cdecl foo(int)\" (?foo@@YAXH@Z)";
    std::string sections;
    for (int i = 0; sections.size() < 600 * kChunk; ++i)
        sections += (i % 3 == 0 ? flag : "SECTION HEADER #" + std::to_string(i)) + "\r\n";
    struct Case {
        const char *name;
        std::string listing;
        unsigned threads;
    };
    const std::vector<Case> cases = {
        {"CR LF, one thread", sections, 1},
        {"CR LF, four threads", sections, 4},
        {"LF alone", WithLf(sections), 4},
        {"LF alone, then CR LF", WithLf(sections) + sections, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes("listing.txt", c.listing);
        WorkerLimitScope scope(c.threads);
        ReadBufferTally tally;
        InputReadOptions reading;
        reading.cbListingRead = kChunk;
        reading.pTally = &tally;
        InputText listing(reading);
        InputText::ListingShape shape;
        std::string problem;
        ASSERT_TRUE(listing.ReadListing("listing.txt", "listing", &shape, &problem)) << problem;
        const size_t peak = tally.TakePeak();
        EXPECT_GT(peak, 0u);
        // A few chunks for each thread, whatever the buffers' growth on the
        // way: the listing held whole is more than ten times as much.
        EXPECT_LE(peak, (c.threads + 2) * 8 * kChunk) << c.listing.size() << " bytes read";
        const LineEnds ends = LineEndsOf(c.listing.data(), c.listing.size());
        EXPECT_EQ(shape.lineEnds.form, ends.form);
        EXPECT_EQ(shape.lineEnds.nFirstLfLine, ends.nFirstLfLine);
        if (ends.form != LINE_ENDS_MIXED) {
            EXPECT_TRUE(HoldsWithZerosBehind(
                *listing.Block(), KeptByLines(ends.form == LINE_ENDS_LF ? WithCrLf(c.listing) : c.listing)));
        }
    }
}

// A listing that is no text (an object or library) is read whole, a large
// one in parts on several threads: every part in its place, the last one
// short, zero bytes behind, for any number of threads (the bytes tell their
// offset, so a part read into the wrong place shows).
TEST_F(CliTest, LargeBinaryListingsAreReadWholeOnAnyNumberOfThreads) {
    constexpr size_t kMiB = size_t(1) << 20;
    for (size_t size : {8 * kMiB - 1, 8 * kMiB, 9 * kMiB + 13}) {
        std::string bytes = BytesTellingTheirOffsets(size);
        bytes.replace(0, 8, "!<arch>\n");
        WriteFileBytes("big.lib", bytes);
        for (const unsigned threads : {1u, 3u, 8u}) {
            SCOPED_TRACE(testing::Message() << size << " bytes on " << threads << " threads");
            WorkerLimitScope scope(threads);
            InputText listing;
            InputText::ListingShape shape;
            std::string problem;
            ASSERT_TRUE(listing.ReadListing("big.lib", "listing", &shape, &problem)) << problem;
            EXPECT_TRUE(shape.whole);
            EXPECT_TRUE(HoldsWithZerosBehind(*listing.Block(), bytes));
        }
    }
}

// An object or library cut short while its parts are read is refused as a
// file that changed, or read whole as it was before or after the cut:
// never with zeros where the cut part was. When the cut comes varies from
// round to round.
TEST_F(CliTest, ABinaryListingCutWhileItIsReadInPartsIsReadWholeOrRefused) {
    constexpr size_t kMiB = size_t(1) << 20;
    std::string bytes = BytesTellingTheirOffsets(24 * kMiB);
    bytes.replace(0, 8, "!<arch>\n");
    WorkerLimitScope scope(8);
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        WriteFileBytes("cut.lib", bytes);
        InputText listing;
        InputText::ListingShape shape;
        std::string problem;
        bool ok;
        {
            CutFileLater cut("cut.lib", 4 * kMiB, std::chrono::microseconds(round * 400));
            cut.Start();
            ok = listing.ReadListing("cut.lib", "listing", &shape, &problem);
        }
        if (!ok) {
            EXPECT_NE(problem.find("it changed while it was read"), std::string::npos) << problem;
            continue;
        }
        const std::string_view read = listing.Bytes();
        ASSERT_TRUE(read.size() == bytes.size() || read.size() == 4 * kMiB) << read.size();
        EXPECT_TRUE(read == std::string_view(bytes).substr(0, read.size()));
    }
}

// What the input hook does to the test's file, between its read and the
// check that it is as it was opened.
struct InputChangeAtCheck {
    std::string name;
    FileChange change = FileChange::None;
    int calls = 0;
    bool applied = false;
} g_inputChange;

void ChangeTheReadInput(const char *pszName) {
    const std::string name = pszName;
    if (name != g_inputChange.name)
        return;
    ++g_inputChange.calls;
    g_inputChange.applied = ApplyFileChange(name, g_inputChange.change);
}

// Reads in chunks of cbListingRead bytes (0: the program's own), the
// change made at the check.
InputReadOptions ChangedAtTheCheck(size_t cbListingRead = 0) {
    InputReadOptions reading;
    reading.cbListingRead = cbListingRead;
    reading.checkHook = ChangeTheReadInput;
    return reading;
}

const FileChange kEveryChange[] = {FileChange::None, FileChange::RewrittenInPlace, FileChange::TimesMoved,
                                   FileChange::GrownByOne, FileChange::CutByOne};

// An input written while it is read, even in place to the same size, is
// refused as a file that changed; one left alone is read. Each way an input
// is read: an include whole, a text listing kept line by line on one thread
// or in chunks on several, an object or library whole at once or in parts.
TEST_F(CliTest, AnInputWrittenWhileItIsReadIsRefused) {
    constexpr size_t kMiB = size_t(1) << 20;
    std::string large = BytesTellingTheirOffsets(9 * kMiB + 13);
    large.replace(0, 8, "!<arch>\n");
    struct Way {
        const char *what;
        std::string name;
        std::string bytes;
        bool listing;
        size_t readSize;  // 0: the program's own
        unsigned threads;
    };
    const std::vector<Way> ways = {
        {"include file", "lib.inc", kInclude, false, 0, 1},
        {"listing", "lib.dump.txt", kListing, true, 0, 1},
        {"listing", "lib.dump.txt", kListing, true, 64, 4},
        {"listing", "small.lib", "!<arch>\n" + std::string(100, 'm'), true, 0, 1},
        {"listing", "large.lib", large, true, 0, 4},
    };
    for (const Way &way : ways) {
        for (const FileChange change : kEveryChange) {
            SCOPED_TRACE(testing::Message() << way.name << " read in " << way.readSize << "-byte chunks on "
                                            << way.threads << " threads, " << FileChangeName(change));
            WriteFileBytes(way.name, way.bytes);
            WorkerLimitScope threads(way.threads);
            g_inputChange = InputChangeAtCheck{way.name, change, 0, false};
            InputText input(ChangedAtTheCheck(way.readSize));
            InputText::ListingShape shape;
            std::string problem;
            const bool ok = way.listing ? input.ReadListing(way.name, way.what, &shape, &problem)
                                        : input.Read(way.name, way.what, &problem);
            EXPECT_EQ(g_inputChange.calls, 1);
            EXPECT_TRUE(g_inputChange.applied);
            if (change == FileChange::None) {
                EXPECT_TRUE(ok) << problem;
                if (!way.listing || shape.whole) {
                    EXPECT_TRUE(input.Bytes() == way.bytes);
                }
                continue;
            }
            EXPECT_FALSE(ok);
            EXPECT_EQ(problem, std::string(way.what) + " '" + way.name + "': it changed while it was read");
        }
    }
}

// A run whose include or listing is written while it is read ends with the
// error and writes nothing: no output, no temporary, the earlier output as
// it was.
TEST_F(CliTest, ARunWhoseInputChangesWhileItIsReadWritesNothing) {
    RunHooks hooks;
    hooks.input = ChangedAtTheCheck();
    for (const char *input : {"lib.inc", "lib.dump.txt"}) {
        for (const FileChange change : kEveryChange) {
            SCOPED_TRACE(testing::Message() << input << ", " << FileChangeName(change));
            WriteFileBytes("lib.inc", kInclude);
            WriteFileBytes("lib.dump.txt", kListing);
            WriteFileBytes("out.txt", "an output of an earlier run\r\n");
            g_inputChange = InputChangeAtCheck{input, change, 0, false};
            const CliRun run = RunTool({"lib.inc", "lib.dump.txt", "-o", "out.txt"}, hooks);
            EXPECT_EQ(g_inputChange.calls, 1);
            std::vector<std::string> names;
            for (const auto &entry : fs::directory_iterator("."))
                names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"lib.dump.txt", "lib.inc", "out.txt"}));
            if (change == FileChange::None) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(FileBytes("out.txt"), kConverted);
                continue;
            }
            EXPECT_EQ(run.status, 1);
            const std::string what = std::string(input) == "lib.inc" ? "include file" : "listing";
            EXPECT_EQ(run.err,
                      "symbridge-cli: error: " + what + " '" + input + "': it changed while it was read\n");
            EXPECT_EQ(FileBytes("out.txt"), "an output of an earlier run\r\n");
        }
    }
}

namespace {

// The last write of a file in 100 ns ticks, as the system keeps it (the
// standard library's reading has whole seconds only in the Windows build).
uint64_t LastWriteTicks(const char *name) {
    WIN32_FIND_DATAA data;
    const HANDLE find = FindFirstFileA(name, &data);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    FindClose(find);
    return (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

}  // namespace

TEST_F(CliTest, OutputLeftInPlaceIsGivenTheRunsTimeNotAnEarlierSecond) {
    // An output that holds the result already is left as it is and given
    // the run's time, as a replacement would: a build that compares times
    // must never see it older than the listing written just before. The
    // listing is written within a second rather than at its end, so that
    // the run's time cut to whole seconds would lie before it.
    WriteFileBytes("out.txt", kConverted);
    uint64_t listingWritten = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        WriteFileBytes("lib.dump.txt", kListing);
        listingWritten = LastWriteTicks("lib.dump.txt");
        const uint64_t inSecond = listingWritten % 10000000;
        if (inSecond >= 500000 && inSecond < 8000000)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(listingWritten, 0u);
    const CliRun run = RunTool({"lib.inc", "lib.dump.txt", "-o", "out.txt"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFileBytes("out.txt"), kConverted);
    EXPECT_GE(LastWriteTicks("out.txt"), listingWritten);
}

TEST_F(CliTest, TemporaryOutputIsShortNamedAndTakenExclusively) {
    // Taken by the call itself, not merely free when looked at: another run,
    // or a link planted in a shared directory, cannot come in between. The
    // name leaves room for any output name the system accepts.
    const std::string longName(244, 'o');
    OutputTarget target;
    std::string problem;
    ASSERT_TRUE(ResolveOutput(longName, &target, &problem)) << problem;
    TemporaryOutput first;
    auto second = std::make_unique<TemporaryOutput>();
    ASSERT_TRUE(first.Prepare(target, longName, &problem)) << problem;
    ASSERT_TRUE(second->Prepare(target, longName, &problem)) << problem;
    // Checked, and still nothing made: that waits for the finished result.
    EXPECT_EQ(Snapshot(false).size(), 2u);
    ASSERT_TRUE(first.Create(&problem)) << problem;
    ASSERT_TRUE(second->Create(&problem)) << problem;
    for (const std::string &name : {first.Name(), second->Name()}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.size(), std::string(".12345678.tmp").size());
        EXPECT_EQ(name[0], '.');
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
    }
    EXPECT_NE(first.Name(), second->Name());
    ASSERT_TRUE(first.Write("done\r\n", 6, &problem)) << problem;
    ASSERT_TRUE(first.Commit(&problem)) << problem;
    EXPECT_EQ(FileBytes(longName), "done\r\n");
    // One that is never committed leaves nothing behind.
    const std::string abandoned = second->Name();
    second.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(abandoned)));

    // A directory that is not there fails the check, with the system's
    // reason; one that goes away after the check fails the create, with its
    // own.
    const std::string kPrefix = "cannot create a temporary file in 'nodir' for 'nodir/out.txt': ";
    OutputTarget nowhere;
    ASSERT_TRUE(ResolveOutput("nodir/out.txt", &nowhere, &problem));
    TemporaryOutput unchecked;
    EXPECT_FALSE(unchecked.Prepare(nowhere, "nodir/out.txt", &problem));
    EXPECT_EQ(problem.rfind(kPrefix, 0), 0u) << problem;
    EXPECT_GT(problem.size(), kPrefix.size());
    EXPECT_FALSE(fs::exists("nodir"));
    fs::create_directory("nodir");
    TemporaryOutput gone;
    ASSERT_TRUE(gone.Prepare(nowhere, "nodir/out.txt", &problem)) << problem;
    fs::remove("nodir");
    problem.clear();
    EXPECT_FALSE(gone.Create(&problem));
    EXPECT_EQ(problem.rfind(kPrefix, 0), 0u) << problem;
    EXPECT_GT(problem.size(), kPrefix.size());
    EXPECT_FALSE(fs::exists("nodir"));
}

// With an object or a library, --report and the summary name the kind of
// input instead of a listing, a library's found symbols the member they
// came from, and the machine its file header gives, not the line of a
// listing the user never saw.
TEST_F(CliTest, ReportOfAnObjectOrALibraryNamesItAndItsMembers) {
    const fs::path fixtures = SYMBRIDGE_COFF_FIXTURES;
    if (!fs::exists(fixtures / "ab-x86.lib"))
        GTEST_SKIP() << "the reader's fixtures were not built (no clang-14 or llvm-14 tools)";
    fs::copy_file(fixtures / "ab-x86.lib", "ab.lib");
    fs::copy_file(fixtures / "a-x86.obj", "a.obj");
    fs::copy_file(fixtures / "a-x86.dumpbin.txt", "a.dump.txt");
    WriteFileBytes("ab.inc", "AddInts PROTO C :DWORD, :DWORD\r\nReset PROTO\r\nNope PROTO\r\n");
    struct Case {
        const char *input;
        std::vector<std::string> parts;  // in this order in standard error
        std::vector<std::string> never;
    };
    const std::vector<Case> cases = {
        {"ab.lib",
         {"ab.lib: machine x86 (14C, library member '", "a-x86.obj' at offset ",
          "ab.inc:1: AddInts -> ?AddInts@@YAHHH@Z (function, __cdecl) from library member '",
          "a-x86.obj' at offset ", "ab.inc:2: Reset -> ?Reset@@YAXXZ (function, __cdecl) from library member '",
          "b-x86.obj' at offset ", "ab.inc:3: Nope -> not in the library\n",
          "3 prototype lines, 2 converted, 1 not found in the library\n"},
         {"listing line", "not in listing"}},
        {"a.obj",
         {"a.obj: machine x86 (14C)\n", "ab.inc:1: AddInts -> ?AddInts@@YAHHH@Z (function, __cdecl)",
          "ab.inc:2: Reset -> not in the object\n", "ab.inc:3: Nope -> not in the object\n",
          "3 prototype lines, 1 converted, 2 not found in the object\n"},
         {"listing line", "not in listing", "library member"}},
        // The same object's listing keeps the listing's words.
        {"a.dump.txt",
         {"a.dump.txt: machine x86 (14C, listing line ", "ab.inc:2: Reset -> not in listing\n",
          "2 not found in the listing\n"},
         {"object", "library"}},
    };
    for (const Case &c : cases) {
        for (const char *mode : {"--report", "-v"}) {
            SCOPED_TRACE(std::string(c.input) + " " + mode);
            const CliRun run = RunTool({mode, "ab.inc", c.input, "-o", "-"});
            EXPECT_EQ(run.status, 0) << run.err;
            size_t at = 0;
            for (const std::string &part : c.parts) {
                // -v tells only the summary.
                if (std::string(mode) == "-v" && part.find(" prototype lines, ") == std::string::npos)
                    continue;
                const size_t found = run.err.find(part, at);
                EXPECT_NE(found, std::string::npos) << "lacks '" << part << "' in order:\n" << run.err;
                if (found != std::string::npos)
                    at = found + part.size();
            }
            for (const std::string &word : c.never)
                EXPECT_EQ(run.err.find(word), std::string::npos) << run.err;
        }
    }
}

// Puts a zero byte behind each byte, which gives correct UTF-16 only for ASCII: the letter a
// becomes 61 00. The mark FF FE tells that the low byte comes first.
std::string Utf16LeWithMark(const std::string &bytes) {
    std::string out = "\xFF\xFE";
    for (const char c : bytes) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST_F(CliTest, ObjectsLibrariesAndUtf16ListingsAreReadAsTheTextTheyStandFor) {
    const fs::path fixtures = SYMBRIDGE_COFF_FIXTURES;
    if (!fs::exists(fixtures / "ab-x86.lib"))
        GTEST_SKIP() << "the reader's fixtures were not built (no clang-14 or llvm-14 tools)";
    fs::copy_file(fixtures / "ab-x86.lib", "ab.lib");
    WriteFileBytes("ab.inc", "AddInts PROTO C :DWORD, :DWORD\r\nReset PROTO\r\n");
    CliRun run = RunTool({"ab.inc", "ab.lib"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFileBytes("Tool_ab.txt"),
              "\t\t?AddInts@@YAHHH@Z PROTO SysCall :DWORD, :DWORD\r\n"
              "\t\tAddInts TEXTEQU <?AddInts@@YAHHH@Z>\r\n"
              "\t\t?Reset@@YAXXZ PROTO SysCall \r\n"
              "\t\tReset TEXTEQU <?Reset@@YAXXZ>\r\n");

    WriteFileBytes("wide.txt", Utf16LeWithMark(kListing));
    run = RunTool({"lib.inc", "wide.txt", "-o", "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kConverted);
    // The text checks apply to the text a UTF-16 listing holds: LF line
    // ends alone are read as CR LF ones, both are refused.
    WriteFileBytes("wide-lf.txt", Utf16LeWithMark(WithLf(kListing)));
    run = RunTool({"lib.inc", "wide-lf.txt", "-o", "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kConverted);
    WriteFileBytes("wide-mixed.txt", Utf16LeWithMark("a\r\nb\n"));
    run = RunTool({"lib.inc", "wide-mixed.txt", "-o", "-"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("listing 'wide-mixed.txt': line 2 ends in LF alone"), std::string::npos) << run.err;
}

TEST_F(CliTest, UnreadableObjectOrBinaryIsAnErrorAndTouchesNothing) {
    if (!fs::exists(fs::path(SYMBRIDGE_COFF_FIXTURES) / "a-x86.obj"))
        GTEST_SKIP() << "the reader's fixtures were not built (no clang-14 or llvm-14 tools)";
    const std::string x86 = FileBytes(fs::path(SYMBRIDGE_COFF_FIXTURES) / "a-x86.obj");
    WriteFileBytes("cut.obj", x86.substr(0, x86.size() - 10));
    WriteFileBytes("Tool_cut.txt", "kept");
    WriteFileBytes("prog.elf", std::string("\x7F"
                                           "ELF\x01\x01\x01\0\r\n",
                                           10));
    // A program whose header places its PE signature far beyond the first
    // read of a listing; the rest looks like text.
    std::string farPe(700 * 1024, 'x');
    for (size_t i = 100; i + 2 <= farPe.size(); i += 80)
        farPe.replace(i, 2, "\r\n");
    const uint32_t peAt = 600 * 1024;
    farPe.replace(0, 2, "MZ");
    for (int k = 0; k < 4; ++k)
        farPe[60 + k] = static_cast<char>((peAt >> (8 * k)) & 0xFF);
    farPe.replace(peAt, 4, std::string("PE\0\0", 4));
    WriteFileBytes("far.dll", farPe);
    const struct {
        const char *listing;
        const char *says;
    } cases[] = {
        {"cut.obj", "symbridge-cli: error: listing 'cut.obj': the object: its string table"},
        {"prog.elf", "symbridge-cli: error: listing 'prog.elf': not a DUMPBIN listing, COFF object or library"},
        {"far.dll", "symbridge-cli: error: listing 'far.dll': a program or DLL, not a DUMPBIN listing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.listing);
        const auto before = Snapshot();
        const CliRun run = RunTool({"lib.inc", c.listing});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind(c.says, 0), 0u) << run.err;
        EXPECT_EQ(Snapshot(), before);
    }
}

// A library cut behind any of its members is no smaller library: refused
// in one line that names the file and the first member missing, with the
// output neither written nor changed, however it is named.
TEST_F(CliTest, ALibraryCutAtAnyMemberBoundaryIsRefusedAndNothingIsWritten) {
    const fs::path fixtures = SYMBRIDGE_COFF_FIXTURES;
    if (!fs::exists(fixtures / "ab-x86.lib"))
        GTEST_SKIP() << "the reader's fixtures were not built (no clang-14 or llvm-14 tools)";
    WriteFileBytes("Tool_cut.txt", "kept");
    for (const char *name : {"ab-x86.lib", "imports-x86.lib", "ab-x64.lib", "imports-x64.lib"}) {
        const std::string bytes = FileBytes(fixtures / name);
        // Behind each member header's data (the linker member and long-name
        // table too), but the last.
        for (size_t at = 8; at + 60 <= bytes.size();) {
            const size_t size = std::stoul(bytes.substr(at + 48, 10));
            at += 60 + size + size % 2;
            if (at >= bytes.size())
                break;
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(at));
            WriteFileBytes("cut.lib", bytes.substr(0, at));
            const auto before = Snapshot();
            for (const std::vector<std::string> &args : {std::vector<std::string>{"lib.inc", "cut.lib"},
                                                         {"lib.inc", "cut.lib", "-o", "new.txt"},
                                                         {"lib.inc", "cut.lib", "-o", "-"}}) {
                const CliRun run = RunTool(args);
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.out, "");
                EXPECT_EQ(run.err.rfind("symbridge-cli: error: listing 'cut.lib': the library: its first linker "
                                        "member (at offset 8) names a member at offset ",
                                        0),
                          0u)
                    << run.err;
                EXPECT_NE(run.err.find("past the end of the file (" + std::to_string(at) + " bytes)"),
                          std::string::npos)
                    << run.err;
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
                EXPECT_EQ(Snapshot(), before);
            }
        }
    }
}

TEST(CliTextChecks, ReplacedLineLosesNothing) {
    struct Case {
        std::string line;
        const char *problem;  // the start of the problem, empty: none
    };
    const std::vector<Case> cases = {
        {"a", ""},
        {"", ""},
        {"foo PROTO :DWORD\r; c", "line 7: a CR without LF"},
        {std::string("bar PROTO") + '\0' + "x", "line 7: a zero byte"},
        {std::string("bar PROTO\r") + '\0', "line 7: a CR without LF"},  // the first one tells
        {"ok PROTO :DWORD ; comment", ""},
        {"tail\r", "line 7: a CR without LF"},  // a last line without CR LF
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.line));
        const std::string problem = ReplacedLineProblem(c.line, 7);
        EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
        // An empty string is a prefix of every text, so the check above passes for the rows
        // without a problem whatever comes back; this one makes sure that nothing does.
        EXPECT_EQ(problem.empty(), std::string(c.problem).empty()) << problem;
    }
}

struct TextShape {
    std::string bytes;
    bool includeOk;
    bool listingOk;
    const char *says;  // in each refusal, when given
};

TEST(CliTextChecks, RefuseWhatTheConversionWouldLose) {
    const char kLf2[] = "line 2 ends in LF alone, other lines in CR LF; a Windows text file needs CR LF line ends";
    const std::vector<TextShape> shapes = {
        {"", false, false, "it is empty"},
        {"ab", false, false, nullptr},
        {"\r\n", false, true, nullptr},
        {"abc", true, false, "it has no CR LF line"},  // one line without CR LF: converted whole
        {"a\r\nb", true, true, nullptr},
        {"a\r\nb\r\n", true, true, nullptr},
        {"a\r\nb\r", true, true, nullptr},  // a CR alone stays inside its line
        {"a\r\r\nb\r\n", true, true, nullptr},
        {"a\nb\n", false, false, "its lines end in LF alone, not in CR LF"},
        {"a\nb", false, false, "its lines end in LF alone"},
        {"a\rb\r", false, false, "its lines end in CR alone, not in CR LF"},
        {"abc\r", false, false, "its lines end in CR alone"},
        // A LF alone among CR LF lines: the text the index reads as one
        // line is two to the assembler.
        {"a\nb\r\n", false, false, "line 1 ends in LF alone"},
        {"a\r\nbc\n", false, false, kLf2},
        {"a\r\n\n", false, false, kLf2},
        {"a\r\nb\nc\r\nd\ne\r\n", false, false, kLf2},  // the first one tells
        {"a\r\nb\r\r\nc\nd\r\n", false, false, "line 3 ends in LF alone"},
    };
    for (const TextShape &s : shapes) {
        SCOPED_TRACE(::testing::PrintToString(s.bytes));
        const std::string include = IncludeTextProblem(s.bytes), listing = ListingTextProblem(s.bytes);
        EXPECT_EQ(include.empty(), s.includeOk) << include;
        EXPECT_EQ(listing.empty(), s.listingOk) << listing;
        if (s.says != nullptr && !include.empty()) {
            EXPECT_NE(include.find(s.says), std::string::npos) << include;
        }
        if (s.says != nullptr && !listing.empty()) {
            EXPECT_NE(listing.find(s.says), std::string::npos) << listing;
        }
    }
}

}  // namespace

namespace {

const std::string kCallsListing =
    "FILE HEADER VALUES\r\n"
    "             14C machine (x86)\r\n"
    "         COMDAT; sym= \"int __stdcall Gcd(int,int)\" (?Gcd@@YGHHH@Z)\r\n"
    "         COMDAT; sym= \"int __fastcall Square(int)\" (?Square@@YIHH@Z)\r\n"
    "         COMDAT; sym= \"double Half\" (?Half@@3NA)\r\n"
    "         COMDAT; sym= \"int __cdecl Add(int,int)\" (?Add@@YAHHH@Z)\r\n"
    "         COMDAT; sym= \"int __cdecl Pick(int)\" (?Pick@@YAHH@Z)\r\n"
    "         COMDAT; sym= \"double __cdecl Pick(double)\" (?Pick@@YANN@Z)\r\n";

const std::string kX64VectorcallListing =
    "FILE HEADER VALUES\r\n            8664 machine (x64)\r\n"
    "         COMDAT; sym= \"double __vectorcall Dot(double)\" (?Dot@@YQNN@Z)\r\n";

// One diagnostic a conversion has: where, whether it is a risk, and the
// beginning of its message.
struct Said {
    const char *place;
    bool risk;
    std::string message;
};

struct DiagnosticCase {
    const char *what;
    std::string include;
    std::string listing;
    std::vector<Said> said;  // in the order they are written
};

// Cuts out each quoted undecoration: ?Gcd@@YGHHH@Z ("int __stdcall Gcd(int,int)") is __stdcall
// becomes ?Gcd@@YGHHH@Z is __stdcall. The end is sought as a quote with a parenthesis, because the
// quoted text has parentheses of its own. The search goes on from the place of the cut; where no
// end is found, the rest stays as it is.
std::string WithoutCompleteText(std::string text) {
    for (size_t at = text.find(" (\""); at != std::string::npos; at = text.find(" (\"", at)) {
        const size_t end = text.find("\")", at);
        if (end == std::string::npos)
            break;
        text.erase(at, end + 2 - at);
    }
    return text;
}

// The diagnostic lines of a run's standard error ("PLACE: warning: ..."),
// and how many lines come before the first of them.
std::vector<std::string> DiagnosticLinesOf(const std::string &err, size_t *pBefore) {
    static const std::regex diagnostic("^[^ ]+: (warning|note|error): .*");
    std::vector<std::string> found;
    *pBefore = 0;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, diagnostic) && line.rfind("symbridge-cli: ", 0) != 0)
            found.push_back(line);
        else if (found.empty())
            ++*pBefore;
    }
    return found;
}

// What is a risk warns on every run and, under --strict, fails it with an
// exit code of its own; what only tells the form written for a function that
// is not __cdecl is a note, said with -v or --report and never failing.
TEST_F(CliTest, RisksWarnAndNotesAreToldOnlyWhenAsked) {
    const std::string longName = std::string(240, 'T');
    const std::vector<DiagnosticCase> cases = {
        {"__stdcall declared STDCALL: a note alone",
         "Gcd PROTO STDCALL :DWORD, :DWORD\r\n",
         kCallsListing,
         {{"calls.inc:1", false,
           "Gcd: ?Gcd@@YGHHH@Z (\"int __stdcall Gcd(int,int)\") is __stdcall: written as a STDCALL prototype of "
           "Gcd with ALIAS <_Gcd@8>; call it with INVOKE Gcd"}}},
        {"__stdcall declared C: the note and the disagreeing language type",
         "; x\r\nGcd PROTO C :DWORD, :DWORD\r\n",
         kCallsListing,
         {{"calls.inc:2", false, "Gcd: ?Gcd@@YGHHH@Z (\"int __stdcall Gcd(int,int)\") is __stdcall"},
          {"calls.inc:2", true,
           "Gcd: the prototype declares C, but ?Gcd@@YGHHH@Z (\"int __stdcall Gcd(int,int)\") is __stdcall; the "
           "language type was not written"}}},
        {"__stdcall with VARARG",
         "Gcd PROTO :DWORD, :VARARG\r\n",
         kCallsListing,
         {{"calls.inc:1", true,
           "Gcd: ?Gcd@@YGHHH@Z (\"int __stdcall Gcd(int,int)\") is __stdcall, but the prototype has VARARG"}}},
        {"__fastcall converted as documented: a note alone",
         "Square PROTO :SDWORD\r\n",
         kCallsListing,
         {{"calls.inc:1", false,
           "Square: ?Square@@YIHH@Z (\"int __fastcall Square(int)\") is __fastcall: written as EXTERNDEF SYSCALL "
           "and TEXTEQU, without a prototype; load the first two DWORD arguments in ECX and EDX"}}},
        {"__fastcall declared FASTCALL: a note alone",
         "Square PROTO FASTCALL :SDWORD\r\n",
         kCallsListing,
         {{"calls.inc:1", false, "Square: ?Square@@YIHH@Z (\"int __fastcall Square(int)\") is __fastcall"}}},
        {"__cdecl declared STDCALL",
         "Add PROTO STDCALL :DWORD, :DWORD\r\n",
         kCallsListing,
         {{"calls.inc:1", true,
           "Add: the prototype declares STDCALL, but ?Add@@YAHHH@Z (\"int __cdecl Add(int,int)\") is __cdecl"}}},
        {"__cdecl declared C: nothing to say", "Add PROTO C :DWORD, :DWORD\r\n", kCallsListing, {}},
        {"overloads: by size class",
         "Pick PROTO C :DWORD\r\n",
         kCallsListing,
         {{"calls.inc:1", true,
           "Pick: 2 functions have this name (overloads); none has the prototype's types; the one whose "
           "parameters are of their sizes was used, ?Pick@@YAHH@Z (\"int __cdecl Pick(int)\"); check that it is "
           "the one meant"}}},
        {"overloads: exact, the second in the listing",
         "Pick PROTO C :REAL8\r\n",
         kCallsListing,
         {{"calls.inc:1", true,
           "Pick: 2 functions have this name (overloads); the one whose parameter types are the prototype's was "
           "used, ?Pick@@YANN@Z (\"double __cdecl Pick(double)\"); check that it is the one meant"}}},
        {"overloads: none fits",
         "Pick PROTO C :SWORD\r\n",
         kCallsListing,
         {{"calls.inc:1", true,
           "Pick: 2 functions have this name (overloads); the first in the listing was used, ?Pick@@YAHH@Z "
           "(\"int __cdecl Pick(int)\"); check that it is the one meant"}}},
        {"overloads: several fit equally",
         "Pick PROTO C :VARARG\r\n",
         kCallsListing,
         {{"calls.inc:1", true,
           "Pick: 2 functions have this name (overloads); several fit the prototype's types equally; the first "
           "of them in the listing was used, ?Pick@@YAHH@Z (\"int __cdecl Pick(int)\"); check that it is the "
           "one meant"}}},
        {"a generated name", "Pick_REAL8 PROTO C :REAL8\r\n", kCallsListing, {}},
        {"a plain name only qualified functions end in",
         "Area PROTO C :SDWORD, :SDWORD\r\n",
         kCallsListing + "         COMDAT; sym= \"int __cdecl geo::Area(int,int)\" (?Area@geo@@YAHHH@Z)\r\n"
                         "         COMDAT; sym= \"int __cdecl map::Area(int,int)\" (?Area@map@@YAHHH@Z)\r\n",
         {{"calls.inc:1", true,
           "Area: only qualified functions (in a namespace or class) have this name as their last part; the "
           "line was copied as it is: name the one meant by its generated name, geo_Area, map_Area"}}},
        {"data only",
         "Half PROTO C\r\n",
         kCallsListing,
         {{"calls.inc:1", true, "Half: the listing has this name only as data"}}},
        {"a long name only",
         "Long PROTO C\r\n",
         "         COMDAT; sym= \"void __cdecl Long(struct " + longName + ")\" (?Long@@YAXU" + longName +
             "@@@Z)\r\n",
         {{"calls.inc:1", true,
           "Long: the listing has this name only as a function whose decorated name is over 247 characters"}}},
        {"no COMDAT line: the whole listing",
         "Add PROTO C\r\n",
         "FILE HEADER VALUES\r\n             14C machine (x86)\r\n",
         {{"calls.dump.txt", true,
           "the listing has no COMDAT line at all, so no prototype can be converted; compile with /Gy"}}},
        {"mixed machines: a listing line",
         "Add PROTO C\r\n",
         "FILE HEADER VALUES\r\n            8664 machine (x64)\r\n"
         "         COMDAT; sym= \"int __cdecl Add(int,int)\" (?Add@@YAHHH@Z)\r\n"
         "FILE HEADER VALUES\r\n             14C machine (x86)\r\n",
         {{"calls.dump.txt:5", true,
           "this file header's machine (14C) is not the first one's (8664, line 2); the lines of the first are "
           "written"}}},
        {"__vectorcall on x64 declared VECTORCALL: a note alone",
         "Dot PROTO VECTORCALL :REAL8\r\n",
         kX64VectorcallListing,
         {{"calls.inc:1", false,
           "Dot: ?Dot@@YQNN@Z (\"double __vectorcall Dot(double)\") is __vectorcall on x64: written as EXTERNDEF "
           "PROC and TEXTEQU"}}},
        {"__vectorcall on x64 declared C",
         "Dot PROTO C :REAL8\r\n",
         kX64VectorcallListing,
         {{"calls.inc:1", false, "Dot: ?Dot@@YQNN@Z (\"double __vectorcall Dot(double)\") is __vectorcall on x64"},
          {"calls.inc:1", true, "Dot: the prototype declares C, but ?Dot@@YQNN@Z"}}},
        {"notes and risks in include order",
         "Gcd PROTO STDCALL :DWORD, :DWORD\r\nHalf PROTO C\r\nSquare PROTO :SDWORD\r\n"
         "Add PROTO STDCALL :DWORD, :DWORD\r\n",
         kCallsListing,
         {{"calls.inc:1", false, "Gcd: ?Gcd@@YGHHH@Z"},
          {"calls.inc:2", true, "Half: the listing has this name only as data"},
          {"calls.inc:3", false, "Square: ?Square@@YIHH@Z"},
          {"calls.inc:4", true, "Add: the prototype declares STDCALL"}}},
    };
    struct Mode {
        std::vector<std::string> options;
        bool notes;
        bool strict;
    };
    const std::vector<Mode> modes = {
        {{}, false, false},
        {{"-v"}, true, false},
        {{"--report"}, true, false},
        {{"--strict"}, false, true},
        {{"--strict", "-v"}, true, true},
    };
    for (const DiagnosticCase &c : cases) {
        WriteFileBytes("calls.inc", c.include);
        WriteFileBytes("calls.dump.txt", c.listing);
        for (const Mode &mode : modes) {
            std::vector<std::string> args = mode.options;
            args.insert(args.end(), {"calls.inc", "calls.dump.txt", "-o", "out.txt"});
            SCOPED_TRACE(std::string(c.what) + " / " + ::testing::PrintToString(mode.options));
            WriteFileBytes("out.txt", "previous\r\n");
            const CliRun run = RunTool(args);
            std::vector<std::string> want;
            size_t cRisks = 0;
            for (const Said &said : c.said) {
                cRisks += said.risk ? 1 : 0;
                if (said.risk || mode.notes)
                    want.push_back(std::string(said.place) + ": " +
                                   (!said.risk    ? "note"
                                    : mode.strict ? "error"
                                                  : "warning") +
                                   ": " + said.message);
            }
            size_t before = 0;
            const std::vector<std::string> lines = DiagnosticLinesOf(run.err, &before);
            // Ahead of anything else, the report and the summary included.
            if (!want.empty()) {
                EXPECT_EQ(before, 0u) << run.err;
            }
            ASSERT_EQ(lines.size(), want.size()) << run.err;
            // Wine's dbghelp gives no complete text for some names (__vectorcall
            // ones): the symbol is then named alone.
            for (size_t i = 0; i < lines.size(); ++i)
                EXPECT_EQ(WithoutCompleteText(lines[i]).rfind(WithoutCompleteText(want[i]), 0), 0u) << lines[i];
            if (mode.strict && cRisks != 0) {
                EXPECT_EQ(run.status, 3) << run.err;
                EXPECT_EQ(ReadFileBytes("out.txt"), "previous\r\n");
                const std::string last = "symbridge-cli: error: --strict: " + std::to_string(cRisks) +
                                         (cRisks == 1 ? " warning" : " warnings") +
                                         "; 'out.txt' was not changed\n";
                EXPECT_EQ(run.err.size() >= last.size() ? run.err.substr(run.err.size() - last.size()) : run.err,
                          last);
                EXPECT_EQ(run.err.find(": warning: "), std::string::npos) << run.err;
            } else {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_NE(ReadFileBytes("out.txt"), "previous\r\n");
                EXPECT_EQ(run.err.find(": error: "), std::string::npos) << run.err;
            }
        }
    }
}

// The lines in the form compilers write them: the place first, as editors
// and build tools look for it, then the severity, which --strict raises for
// risks only. Every kind is here, those no listing tells yet too.
TEST(CliDiagnostics, LinesReadAsCompilersWriteThem) {
    struct Case {
        DiagnosticPlace place;
        DiagnosticKind kind;
        bool strict;
        const char *line;
    };
    const std::vector<Case> cases = {
        {{"geom.inc", 4, ""}, DiagnosticKind::kOverloads, false, "geom.inc:4: warning: m\n"},
        {{"geom.inc", 4, ""}, DiagnosticKind::kOverloads, true, "geom.inc:4: error: m\n"},
        {{"geom.inc", 4, ""}, DiagnosticKind::kLanguageDisagrees, false, "geom.inc:4: warning: m\n"},
        {{"geom.inc", 4, ""}, DiagnosticKind::kVarargConvention, true, "geom.inc:4: error: m\n"},
        {{"geom.inc", 12, ""}, DiagnosticKind::kNotAFunction, false, "geom.inc:12: warning: m\n"},
        {{"geom.inc", 4, ""}, DiagnosticKind::kQualifiedOnly, false, "geom.inc:4: warning: m\n"},
        {{"geom.inc", 4, ""}, DiagnosticKind::kQualifiedOnly, true, "geom.inc:4: error: m\n"},
        {{"geom.txt", 0, ""}, DiagnosticKind::kNoComdat, false, "geom.txt: warning: m\n"},
        {{"geom.txt", 9, ""}, DiagnosticKind::kOtherMachine, true, "geom.txt:9: error: m\n"},
        {{"geom.lib", 0, "geom.obj"}, DiagnosticKind::kOtherMachine, false, "geom.lib(geom.obj): warning: m\n"},
        // Notes stay notes under --strict.
        {{"geom.inc", 4, ""}, DiagnosticKind::kStdcallForm, false, "geom.inc:4: note: m\n"},
        {{"geom.inc", 4, ""}, DiagnosticKind::kStdcallForm, true, "geom.inc:4: note: m\n"},
        {{"geom.inc", 4, ""}, DiagnosticKind::kRegisterForm, true, "geom.inc:4: note: m\n"},
        {{"geom.inc", 4, ""}, DiagnosticKind::kX64ProcForm, true, "geom.inc:4: note: m\n"},
        // Standard input is named as compilers name it.
        {{"-", 2, ""}, DiagnosticKind::kRegisterForm, false, "<stdin>:2: note: m\n"},
        {{"-", 0, ""}, DiagnosticKind::kNoComdat, true, "<stdin>: error: m\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(DiagnosticLine(c.place, c.kind, c.strict, "m"), c.line);
    }
}

TEST_F(CliTest, ReportNamesTheMachineAndWhereItWasRead) {
    WriteFileBytes("x64.dump.txt",
                   "Dump of file a.obj\r\n\r\nFILE HEADER VALUES\r\n            8664 machine (x64)\r\n"
                   "         COMDAT; sym= \"int __cdecl Add(int,int)\" (?Add@@YAHHH@Z)\r\n");
    WriteFileBytes("add.inc", "Add PROTO C :DWORD, :DWORD\r\n");
    const CliRun run = RunTool({"--report", "add.inc", "x64.dump.txt", "-o", "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    // For x64 the expected PROTO carries no language type at all: the C of the include is gone and
    // no SysCall takes its place, unlike the x86 lines in kConverted.
    EXPECT_EQ(run.out, "\t\t?Add@@YAHHH@Z PROTO :DWORD, :DWORD\r\n\t\tAdd TEXTEQU <?Add@@YAHHH@Z>\r\n");
    // The machine line is the fourth of the listing, as the empty second line counts too.
    EXPECT_NE(run.err.find("x64.dump.txt: machine x64 (8664, listing line 4)\n"
                           "add.inc:1: Add -> ?Add@@YAHHH@Z (function, __cdecl)\n"),
              std::string::npos)
        << run.err;
}

// The kept text of a listing read a chunk at a time keeps its line numbers:
// the machine lines and their numbers are those of the whole listing, past
// chunk boundaries and lines that were dropped.
TEST_F(CliTest, KeptListingKeepsTheLineNumbersOfItsMachineLines) {
    // The numbers add up as follows: 40000 filler lines, the first header and machine line at
    // 40001 and 40002, the COMDAT line at 40003, further filler from 40004 to 60003, then the
    // second header at 60004 and its machine line at 60005. They come out right only if dropped
    // lines still count.
    std::string listing;
    for (int i = 0; i < 40000; ++i)  // about 4 MiB of lines the lookup never uses
        listing += "      20 file pointer to raw data (00000020 to 0000003F) " + std::to_string(i) + "\r\n";
    listing += "FILE HEADER VALUES\r\n            8664 machine (x64)\r\n";  // lines 40001 and 40002
    listing += "         COMDAT; sym= \"int __cdecl Add(int,int)\" (?Add@@YAHHH@Z)\r\n";
    // These lines resemble machine lines but do not hold the exact text " machine (", so by the
    // rule KeptByLines follows they are dropped as well.
    for (int i = 0; i < 20000; ++i)
        listing += "  Machine      : 8664 (x64) " + std::to_string(i) + "\r\n";
    listing += "FILE HEADER VALUES\r\n             14C machine (x86)\r\n";  // line 60005
    WriteFileBytes("big.dump.txt", listing);
    WriteFileBytes("add.inc", "Add PROTO C :DWORD, :DWORD\r\n");
    const CliRun run = RunTool({"--report", "add.inc", "big.dump.txt", "-o", "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "\t\t?Add@@YAHHH@Z PROTO :DWORD, :DWORD\r\n\t\tAdd TEXTEQU <?Add@@YAHHH@Z>\r\n");
    EXPECT_NE(run.err.find("big.dump.txt: machine x64 (8664, listing line 40002)\n"), std::string::npos)
        << run.err;
    // The second machine differs from the first, which gives a warning that starts with the
    // listing's name and this line number.
    EXPECT_NE(run.err.find("big.dump.txt:60005: "), std::string::npos) << run.err;
}

TEST_F(CliTest, IncludeInUtf16IsRefusedAndNothingIsWritten) {
    for (const std::string &mark : {std::string("\xFF\xFE"), std::string("\xFE\xFF")}) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(mark[0])));
        std::string include = mark;
        for (char c : std::string("foo PROTO C :DWORD\r\n"))
            include += mark[0] == '\xFF' ? std::string{c, '\0'} : std::string{'\0', c};
        WriteFileBytes("wide.inc", include);
        WriteFileBytes("out.txt", "previous\r\n");
        const CliRun run = RunTool({"wide.inc", "lib.dump.txt", "-o", "out.txt"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("include file 'wide.inc': the include file is UTF-16 text (it starts with a UTF-16 "
                               "byte-order mark); save it as ANSI or UTF-8"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(ReadFileBytes("out.txt"), "previous\r\n");
        EXPECT_EQ(ReadFileBytes("wide.inc"), include);
    }
}

// The CLI writes the golden bytes the conversion must give, as the dialog
// does: the one conversion behind both. Both refuse, by design, the
// includes that have no lines or a line that ends in LF alone.
TEST(CliGolden, WritesTheBytesOfEveryGoldenCase) {
    const fs::path root = fs::path(SYMBRIDGE_SOURCE_DIR) / "tests" / "protoconv" / "golden";
    const std::vector<std::string> refused = {"one-byte-include", "two-byte-include", "lone-lf-tail"};
    size_t checked = 0;
    for (const auto &entry : fs::directory_iterator(root)) {
        if (!entry.is_directory())
            continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        // Outputs go to the system's temporary directory, so the golden directory is only read;
        // the case's name in the file name keeps the outputs apart.
        const fs::path out = fs::temp_directory_path() / ("symbridge-cli-golden-" + name + ".out");
        // A file left by an earlier run must not pass for this run's output, nor make a refused
        // case look as if it had written one.
        fs::remove(out);
        const CliRun run = RunTool({(entry.path() / "include.inc").string(),
                                    (entry.path() / "listing.txt").string(), "-o", out.string()});
        if (std::find(refused.begin(), refused.end(), name) != refused.end()) {
            EXPECT_EQ(run.status, 1);
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(FileBytes(out) == FileBytes(entry.path() / "expected.out")) << "differs from expected.out";
        fs::remove(out);
        ++checked;
    }
    // Refused cases do not count here. The lower bound keeps the test from passing when the
    // directory holds few cases to compare, or none.
    EXPECT_GE(checked, 20u);
}

std::vector<std::string> GoldenCaseNames() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry :
         fs::directory_iterator(fs::path(SYMBRIDGE_SOURCE_DIR) / "tests" / "protoconv" / "golden", ec))
        if (entry.is_directory())
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every golden case with LF line ends: its include and listing with each CR
// LF turned into a LF give its expected output with each CR LF turned into
// a LF, and either text alone with LF gives the output in the include's
// line ends. A case the CLI refuses is refused so too.
class CliLfGoldenTest : public TempDirTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CliLfGoldenTest, GivesTheExpectedBytesInTheIncludesLineEnds) {
    const fs::path source = fs::path(SYMBRIDGE_SOURCE_DIR) / "tests" / "protoconv" / "golden" / GetParam();
    const std::string include = FileBytes(source / "include.inc");
    const std::string listing = FileBytes(source / "listing.txt");
    const std::string expected = FileBytes(source / "expected.out");
    // An include with a LF alone of its own has no CR LF form among the cases.
    if (WithCrLf(WithLf(include)) != include)
        GTEST_SKIP() << "the include has a line that ends in LF alone";
    struct Way {
        const char *name;
        bool lfInclude, lfListing;
    };
    for (const Way &way : {Way{"both with LF", true, true}, Way{"the include with LF", true, false},
                           Way{"the listing with LF", false, true}}) {
        SCOPED_TRACE(way.name);
        WriteFileBytes("include.inc", way.lfInclude ? WithLf(include) : include);
        WriteFileBytes("listing.txt", way.lfListing ? WithLf(listing) : listing);
        fs::remove("out.txt");
        const CliRun run = RunTool({"include.inc", "listing.txt", "-o", "out.txt"});
        if (expected.empty()) {
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_FALSE(fs::exists("out.txt"));
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(FileBytes("out.txt"), way.lfInclude ? WithLf(expected) : expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Golden, CliLfGoldenTest, ::testing::ValuesIn(GoldenCaseNames()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace

namespace {

// --generate on listings written here: where the include goes, what it
// warns about, and the failures that leave every file as it was.
const std::string kGenerateListing =
    "FILE HEADER VALUES\r\n"
    "             14C machine (x86)\r\n"
    "         COMDAT; sym= \"int __cdecl geo::Area(int,int)\" (?Area@geo@@YAHHH@Z)\r\n"
    "         COMDAT; sym= \"int __fastcall Square(int)\" (?Square@@YIHH@Z)\r\n";

const std::string kGenerated =
    "; Functions and variables of gen.txt (x86), generated by Symbridge.\r\n"
    "; 2 functions (1 with a PROTO, 1 called by hand as their comments say), 0 variables.\r\n"
    "; Assemble with option casemap:none (or /Cx): the names are case-sensitive.\r\n"
    "; int __fastcall Square(int)\r\n"
    "; no PROTO: __fastcall: the first two arguments of up to 4 bytes go in ECX and EDX, the others are pushed "
    "(the last first); the callee removes them\r\n"
    "\t\tEXTERNDEF SYSCALL ?Square@@YIHH@Z:NEAR\r\n"
    "\t\tSquare TEXTEQU <?Square@@YIHH@Z>\r\n"
    "; int __cdecl geo::Area(int, int)\r\n"
    "\t\t?Area@geo@@YAHHH@Z PROTO SysCall :SDWORD, :SDWORD\r\n"
    "\t\tgeo_Area TEXTEQU <?Area@geo@@YAHHH@Z>\r\n";

const char kSquareWarning[] = "gen.txt: warning: Square (?Square@@YIHH@Z): no PROTO: __fastcall";

class CliGenerateTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        WriteFileBytes("gen.txt", kGenerateListing);
        WriteFileBytes("nothing.txt", "FILE HEADER VALUES\r\n             14C machine (x86)\r\n");
        WriteFileBytes("previous.inc", "previous\r\n");
    }
};

TEST_F(CliGenerateTest, WritesToStandardOutputOrTheNamedFileAndWarnsWhatGetsNoProto) {
    const CliRun toStdout = RunTool({"--generate", "gen.txt"});
    EXPECT_EQ(toStdout.status, 0) << toStdout.err;
    EXPECT_EQ(toStdout.out, kGenerated);
    EXPECT_EQ(toStdout.err.rfind(kSquareWarning, 0), 0u) << toStdout.err;
    EXPECT_EQ(std::count(toStdout.err.begin(), toStdout.err.end(), '\n'), 1);

    const CliRun toFile = RunTool({"gen.txt", "-o", "previous.inc", "--generate"});
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(ReadFileBytes("previous.inc"), toStdout.out);

    // A listing with LF line ends reads as its CR LF form.
    WriteFileBytes("lf.txt", WithLf(kGenerateListing));
    const CliRun lf = RunTool({"--generate", "lf.txt", "--match", "geo::*"});
    EXPECT_EQ(lf.status, 0) << lf.err;
    EXPECT_NE(lf.out.find("geo_Area TEXTEQU"), std::string::npos);
    EXPECT_EQ(lf.out.find("Square"), std::string::npos) << lf.out;
    EXPECT_EQ(lf.err, "");
}

TEST_F(CliGenerateTest, FailuresExitWithOneAndTouchNothing) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const std::vector<Case> cases = {
        {{"--generate", "missing.txt", "-o", "previous.inc"}, "input 'missing.txt'"},
        {{"--generate", "nothing.txt", "-o", "previous.inc"},
         "input 'nothing.txt' has no function and no variable to write; 'previous.inc' was not changed"},
        {{"--generate", "gen.txt", "--match", "none::*", "-o", "previous.inc"},
         "input 'gen.txt' has no function and no variable to write that --match keeps"},
        {{"--generate", "gen.txt", "-o", "gen.txt"}, "the output 'gen.txt' is the input 'gen.txt'"},
    };
    const auto before = Snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const CliRun run = RunTool(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(std::string("symbridge-cli: error: ") + c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(Snapshot(), before);
    // --strict tells the warnings as errors, and writes nothing.
    const CliRun strict = RunTool({"--generate", "--strict", "gen.txt", "-o", "previous.inc"});
    EXPECT_EQ(strict.status, 3);
    EXPECT_EQ(strict.err.rfind("gen.txt: error: Square (?Square@@YIHH@Z): no PROTO", 0), 0u) << strict.err;
    EXPECT_NE(strict.err.find("symbridge-cli: error: --strict: 1 warning; 'previous.inc' was not changed"),
              std::string::npos)
        << strict.err;
    EXPECT_EQ(Snapshot(), before);
}

}  // namespace

// The Linux program as a whole: answers piped into its terminal dialog, a
// viewer stand-in that records its arguments, and the exit code; the editor
// run on a terminal of its own; and the command line it answers.
#include "support/tempdir.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

const char kHeader[] =
    "; tiny include\r\n"
    "\t\tfoo PROTO :DWORD,:DWORD\r\n"
    "bar PROTO C :DWORD\r\n";
const char kListing[] =
    "SECTION HEADER #3\r\n"
    "60501020 flags\r\n"
    "         COMDAT; sym= \"void __cdecl foo(int,int)\" (?foo@@YAXHH@Z)\r\n";
const char kOutput[] =
    "; tiny include\r\n"
    "\t\t?foo@@YAXHH@Z PROTO SysCall :DWORD,:DWORD\r\n"
    "\t\tfoo TEXTEQU <?foo@@YAXHH@Z>\r\n"
    "bar PROTO C :DWORD\r\n";

const char kRecorder[] =
    "#!/bin/sh\n"
    "{ for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"$RECORD_FILE.tmp\"\n"
    "mv \"$RECORD_FILE.tmp\" \"$RECORD_FILE\"\n";

const char kRefusal[] = "[Nom de Fichier Incorrecte] ";

struct ProgramCase {
    const char *label;
    std::string answers;  // piped into the program
    bool viewerWorks;     // VISUAL is the recorder, or a program that does not exist
    int exitCode;
    std::string errors;    // standard error: the message boxes
    std::string recorded;  // the viewer's arguments; empty: not started
    std::string output;    // Tool_mylib.txt's bytes; "-" for no such file
    std::string include = kHeader;
    std::string listing = kListing;
};

// An include long enough to be converted in parts on several threads, whose
// memory the program then leaves to its end (the sanitizer build's leak
// check must find all of it still reachable), with its listing and output.
ProgramCase ConvertedInParts() {
    ProgramCase c{"ConvertsInParts", "tiny.inc\nmylib.dump.txt\nOK\n", true, 0, "", "[Tool_mylib.txt]\n", ""};
    c.include = "; long include\r\n";
    c.listing.clear();
    c.output = c.include;
    for (int i = 0; i < 600; ++i) {
        const std::string name = "foo" + std::to_string(i), symbol = "?" + name + "@@YAXHH@Z";
        c.include += "\t\t" + name + " PROTO :DWORD,:DWORD\r\n";
        c.listing += "SECTION HEADER #" + std::to_string(i + 3) + "\r\n60501020 flags\r\n" +
                     "         COMDAT; sym= \"void __cdecl " + name + "(int,int)\" (" + symbol + ")\r\n";
        c.output +=
            "\t\t" + symbol + " PROTO SysCall :DWORD,:DWORD\r\n\t\t" + name + " TEXTEQU <" + symbol + ">\r\n";
    }
    return c;
}

// A listing without CR LF lines converts nothing, and the box says why:
// the include written as it stands would look like a conversion.
ProgramCase ListingWithoutLines() {
    ProgramCase c{
        "ListingWithoutLinesFails",
        "tiny.inc\nmylib.dump.txt\nOK\n",
        true,
        1,
        "[Symbridge: cannot read the lines of mylib.dump.txt] mylib.dump.txt: its lines end in LF alone, "
        "not in CR LF, so no COMDAT line can be read from it; a Windows text file needs CR LF line ends\n",
        "",
        "-"};
    c.listing = "         COMDAT; sym= \"void __cdecl foo(int,int)\" (?foo@@YAXHH@Z)\n";
    return c;
}

// Test logs name the case, not its bytes.
void PrintTo(const ProgramCase &c, std::ostream *os) { *os << c.label; }

class ProgramTest : public TempDirTest, public ::testing::WithParamInterface<ProgramCase> {};
using DialogProgramTest = TempDirTest;

std::string Quote(const fs::path &path) { return "'" + path.string() + "'"; }

TEST_P(ProgramTest, RunsFromPipedAnswers) {
    const ProgramCase &c = GetParam();
    WriteFileBytes("tiny.inc", c.include);
    WriteFileBytes("mylib.dump.txt", c.listing);
    fs::create_directory("incdir");
    WriteFileBytes("answers.txt", c.answers);
    WriteFileBytes("recorder", kRecorder);
    fs::permissions("recorder", fs::perms::owner_all);

    std::string viewer = c.viewerWorks ? (Dir() / "recorder").string() : "/nonexistent/viewer";
    std::string command = "cd " + Quote(Dir()) + " && env -u EDITOR VISUAL=" + Quote(viewer) +
                          " RECORD_FILE=" + Quote(Dir() / "record.txt") + " " + SYMBRIDGE_PROGRAM +
                          " < answers.txt > shown.txt 2> errors.txt";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    EXPECT_EQ(ReadFileBytes("errors.txt"), c.errors);
    std::string shown = ReadFileBytes("shown.txt");
    EXPECT_NE(shown.find("== Symbridge,Replace  proto C by undecorate SYSCALL =="), std::string::npos) << shown;

    if (c.recorded.empty()) {
        EXPECT_FALSE(fs::exists("record.txt"));
    } else {
        // The viewer is not waited for: give it up to ten seconds to record.
        for (int i = 0; i < 1000 && !fs::exists("record.txt"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(ReadFileBytes("record.txt"), c.recorded);
    }
    if (c.output == "-") {
        EXPECT_FALSE(fs::exists("Tool_mylib.txt"));
    } else {
        EXPECT_EQ(ReadFileBytes("Tool_mylib.txt"), c.output);
    }
    EXPECT_EQ(ReadFileBytes("tiny.inc"), c.include);
    EXPECT_EQ(ReadFileBytes("mylib.dump.txt"), c.listing);
}

const std::string k262(262, 'h');

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgramTest,
    ::testing::Values(
        // A shell tool's exit codes: 0 converted, or left without a
        // conversion; 1 a conversion that failed.
        ProgramCase{"Converts", "tiny.inc\nmylib.dump.txt\nOK\n", true, 0, "", "[Tool_mylib.txt]\n", kOutput},
        // Enter alone at the button prompt is OK, the terminal's default.
        ProgramCase{"EnterMeansOk", "tiny.inc\nmylib.dump.txt\n\n", true, 0, "", "[Tool_mylib.txt]\n", kOutput},
        ProgramCase{"RefusedThenCorrected", "missing.inc\nmylib.dump.txt\nOK\ntiny.inc\n\nOK\n", true, 0,
                    std::string(kRefusal) + "missing.inc\n", "[Tool_mylib.txt]\n", kOutput},
        ProgramCase{"BlankNamesRefused", "   \nmylib.dump.txt\nOK\ntiny.inc\n \nOK\n", true, 0,
                    std::string(kRefusal) + "\n" + kRefusal + "Name of dumpbin file ?\n", "", "-"},
        ProgramCase{"Quitter", "tiny.inc\nmylib.dump.txt\nQuitter\n", true, 0, "", "", "-"},
        ProgramCase{"CloseBoxAtEndOfInput", "tiny.inc\n", true, 0, "", "", "-"},
        ProgramCase{"ListingMissing", "tiny.inc\nnolist\nOK\n", true, 0, std::string(kRefusal) + "nolist\n", "",
                    "-"},
        // The edit takes 261 characters and 260 are read back.
        ProgramCase{"HeaderCutToItsLimit", k262 + "\nmylib.dump.txt\nOK\n", true, 0,
                    std::string(kRefusal) + std::string(260, 'h') + "\n", "", "-"},
        ProgramCase{"ViewerCannotStart", "tiny.inc\nmylib.dump.txt\nOK\n", false, 0, "", "", kOutput},
        // A conversion that fails after the names were accepted is reported;
        // it leaves no output, so the viewer has nothing to open.
        ProgramCase{"ConversionFails", "incdir\nmylib.dump.txt\nOK\n", true, 1,
                    "[Symbridge: cannot read incdir] incdir: Access to the file or folder was refused.\n", "",
                    "-"},
        ConvertedInParts(), ListingWithoutLines()),
    [](const ::testing::TestParamInfo<ProgramCase> &info) { return std::string(info.param.label); });

}  // namespace

namespace {

TEST_F(DialogProgramTest, HelpVersionAndOtherArgumentsAnswerWithoutTheDialog) {
    WriteFileBytes("tiny.inc", kHeader);
    WriteFileBytes("mylib.dump.txt", kListing);
    // The answers would convert if the dialog ran.
    WriteFileBytes("answers.txt", "tiny.inc\nmylib.dump.txt\nOK\n");
    struct Case {
        const char *args;
        int exitCode;
        const char *outStarts;  // standard output starts with this
        const char *err;        // standard error starts with this
    };
    const Case cases[] = {
        {"--version", 0, "symbridge 1.0", ""},
        {"--help", 0, "Usage: symbridge [--help | --version]\n", ""},
        {"tiny.inc", 2, "", "symbridge: error: unknown argument 'tiny.inc'\nUsage: symbridge"},
        {"--version --help", 2, "", "symbridge: error: too many arguments\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        std::string command = "cd " + Quote(Dir()) + " && env VISUAL=true " + SYMBRIDGE_PROGRAM + " " + c.args +
                              " < answers.txt > shown.txt 2> errors.txt";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << command;
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        const std::string shown = ReadFileBytes("shown.txt"), errors = ReadFileBytes("errors.txt");
        EXPECT_EQ(shown.rfind(c.outStarts, 0), 0u) << shown;
        EXPECT_EQ(errors.rfind(c.err, 0), 0u) << errors;
        EXPECT_EQ(*c.err == '\0', errors.empty()) << errors;
        EXPECT_EQ(shown.find("== Symbridge"), std::string::npos) << shown;
        EXPECT_FALSE(fs::exists("Tool_mylib.txt"));
    }
}

TEST_F(DialogProgramTest, WithoutAnyViewerTheOutputNameIsPrinted) {
    WriteFileBytes("tiny.inc", kHeader);
    WriteFileBytes("mylib.dump.txt", kListing);
    WriteFileBytes("answers.txt", "tiny.inc\nmylib.dump.txt\nOK\n");
    fs::create_directory("emptybin");
    // No VISUAL, no EDITOR, and no xdg-open on the search path.
    std::string command = "cd " + Quote(Dir()) + " && env -u VISUAL -u EDITOR PATH=" + Quote(Dir() / "emptybin") +
                          " " + SYMBRIDGE_PROGRAM + " < answers.txt > shown.txt 2> errors.txt";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFileBytes("errors.txt"), "");
    const std::string shown = ReadFileBytes("shown.txt");
    EXPECT_NE(shown.find("\nOutput file: Tool_mylib.txt\n"), std::string::npos) << shown;
    EXPECT_EQ(ReadFileBytes("Tool_mylib.txt"), kOutput);
}

// The editor's stand-in: after a while (so that a program that does not wait
// for it has ended by then), it records whether its process group was the
// one in the foreground of the terminal, whether it read from that terminal,
// and the file it was given.
const char kTerminalEditor[] =
    "#!/bin/sh\n"
    "file=$1\n"
    "sleep 0.5\n"
    "read -r stat < /proc/$$/stat\n"
    "set -- $stat\n"
    "if [ \"$5\" = \"$8\" ]; then group=foreground; else group=\"background($5/$8)\"; fi\n"
    "if [ -t 0 ]; then input=terminal; else input=other; fi\n"
    "printf '%s %s [%s]\\n' \"$group\" \"$input\" \"$file\" > \"$RECORD_FILE.tmp\"\n"
    "mv \"$RECORD_FILE.tmp\" \"$RECORD_FILE\"\n";

TEST_F(DialogProgramTest, TerminalEditorHasTheTerminalAndIsWaitedFor) {
    WriteFileBytes("tiny.inc", kHeader);
    WriteFileBytes("mylib.dump.txt", kListing);
    WriteFileBytes("editor", kTerminalEditor);
    fs::permissions("editor", fs::perms::owner_all);
    const std::string record = (Dir() / "record.txt").string();

    // Everything the child needs is made before it is forked.
    std::vector<std::string> env = {"VISUAL=" + (Dir() / "editor").string(), "RECORD_FILE=" + record,
                                    "PATH=/usr/bin:/bin", "TERM=dumb"};
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = SYMBRIDGE_PROGRAM;
    char *argv[] = {program.data(), nullptr};
    const std::string dir = Dir().string();

    // The program on a terminal of its own, as a shell starts it: the leader
    // of a new session whose process group holds the terminal.
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        if (chdir(dir.c_str()) == 0)
            execve(argv[0], argv, envp.data());
        _exit(127);
    }
    const std::string answers = "tiny.inc\nmylib.dump.txt\nOK\n";
    ASSERT_EQ(write(master, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    // Read what the terminal shows until the program's side is closed.
    std::string screen;
    char buffer[512];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            screen.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Looked at only once the program has ended: it must have waited.
    const bool recorded = fs::exists(record);
    close(master);
    ASSERT_TRUE(WIFEXITED(status)) << screen;
    EXPECT_EQ(WEXITSTATUS(status), 0) << screen;
    ASSERT_TRUE(recorded) << "the program ended before its editor did\n" << screen;
    EXPECT_EQ(ReadFileBytes(record), "foreground terminal [Tool_mylib.txt]\n") << screen;
    EXPECT_EQ(ReadFileBytes("Tool_mylib.txt"), kOutput);
}

}  // namespace

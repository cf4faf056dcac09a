// The Linux program as a whole: answers piped into its terminal dialog, a
// viewer stand-in that records its arguments, and the exit code.
#include "support/tempdir.h"

#include <sys/wait.h>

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
    std::string answers;     // piped into the program
    bool viewerWorks;        // VISUAL is the recorder, or a program that does not exist
    int exitCode;
    std::string errors;      // standard error: the message boxes
    std::string recorded;    // the viewer's arguments; empty: not started
    std::string output;      // Tool_mylib.txt's bytes; "-" for no such file
};

// Test logs name the case, not its bytes.
void PrintTo(const ProgramCase &c, std::ostream *os) { *os << c.label; }

class ProgramTest : public TempDirTest, public ::testing::WithParamInterface<ProgramCase> {};

std::string Quote(const fs::path &path) { return "'" + path.string() + "'"; }

TEST_P(ProgramTest, RunsFromPipedAnswers) {
    const ProgramCase &c = GetParam();
    WriteFileBytes("tiny.inc", kHeader);
    WriteFileBytes("mylib.dump.txt", kListing);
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
    EXPECT_EQ(ReadFileBytes("tiny.inc"), kHeader);
    EXPECT_EQ(ReadFileBytes("mylib.dump.txt"), kListing);
}

const std::string k262(262, 'h');

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgramTest,
    ::testing::Values(
        ProgramCase{"Converts", "tiny.inc\nmylib.dump.txt\nOK\n", true, 1, "", "[Tool_mylib.txt]\n", kOutput},
        ProgramCase{"RefusedThenCorrected", "missing.inc\nmylib.dump.txt\nOK\ntiny.inc\n\nOK\n", true, 1,
                    std::string(kRefusal) + "missing.inc\n", "[Tool_mylib.txt]\n", kOutput},
        ProgramCase{"BlankNamesRefused", "   \nmylib.dump.txt\nOK\ntiny.inc\n \nOK\n", true, 1,
                    std::string(kRefusal) + "\n" + kRefusal + "Name of dumpbin file ?\n", "", "-"},
        ProgramCase{"Quitter", "tiny.inc\nmylib.dump.txt\nQuitter\n", true, 1, "", "", "-"},
        ProgramCase{"CloseBoxAtEndOfInput", "tiny.inc\n", true, 1, "", "", "-"},
        ProgramCase{"ListingMissing", "tiny.inc\nnolist\nOK\n", true, 1, std::string(kRefusal) + "nolist\n", "", "-"},
        // The edit takes 261 characters and 260 are read back.
        ProgramCase{"HeaderCutToItsLimit", k262 + "\nmylib.dump.txt\nOK\n", true, 1,
                    std::string(kRefusal) + std::string(260, 'h') + "\n", "", "-"},
        ProgramCase{"ViewerCannotStart", "tiny.inc\nmylib.dump.txt\nOK\n", false, 0, "", "", kOutput},
        // A conversion that fails after the names were accepted is reported,
        // and still opens the viewer on the (empty) output.
        ProgramCase{"ConversionFails", "incdir\nmylib.dump.txt\nOK\n", true, 1,
                    "[LoadFileToMemory CreateFileA] incdir: Access to the file or folder was refused.\n",
                    "[Tool_mylib.txt]\n", ""}),
    [](const ::testing::TestParamInfo<ProgramCase> &info) { return std::string(info.param.label); });

}  // namespace

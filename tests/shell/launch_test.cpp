// Starting the viewer: LaunchCommandLine hands "notepad.exe " + the output
// name to CreateProcessA, which the POSIX layer maps to the user's viewer
// (VISUAL, EDITOR, xdg-open), started without a shell: the editor is waited
// for, xdg-open is not.
#include "shell_test_util.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Restores one environment variable when it goes.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char *name_;
    std::optional<std::string> old_;
};

// The viewer's stand-in: writes its arguments, one per line in brackets, to
// the file RECORD_FILE names, in one rename so that a reader sees all or none.
const char kRecorder[] =
    "#!/bin/sh\n"
    "{ for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"$RECORD_FILE.tmp\"\n"
    "mv \"$RECORD_FILE.tmp\" \"$RECORD_FILE\"\n";

class LaunchTest : public MainDialogTest {
protected:
    void SetUp() override {
        MainDialogTest::SetUp();
        recorder_ = (Dir() / "recorder").string();
        WriteFileBytes(recorder_, kRecorder);
        fs::permissions(recorder_, fs::perms::owner_all);
        record_ = (Dir() / "record.txt").string();
        recordEnv_.emplace("RECORD_FILE", record_.c_str());
    }
    void TearDown() override {
        recordEnv_.reset();
        MainDialogTest::TearDown();
    }

    // What the stand-in recorded; xdg-open is not waited for, so this
    // waits for its record, for at most ten seconds.
    std::string Recorded() {
        for (int i = 0; i < 1000 && !fs::exists(record_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return fs::exists(record_) ? ReadFileBytes(record_) : "<viewer not started>";
    }

    std::string recorder_;
    std::string record_;
    std::optional<ScopedEnv> recordEnv_;
};

struct ViewerCase {
    const char *label;
    const char *visual;  // "@" stands for the recorder
    const char *editor;
    const char *outputName;
    const char *recorded;
};

std::string Resolve(const char *value, const std::string &recorder) {
    if (value == nullptr)
        return std::string();
    std::string s = value;
    size_t at = s.find('@');
    if (at != std::string::npos)
        s.replace(at, 1, recorder);
    return s;
}

TEST_F(LaunchTest, StartsTheUsersViewerOnTheOutputName) {
    const ViewerCase cases[] = {
        {"visual", "@", "/nonexistent/editor", "Tool_mylib.txt", "[Tool_mylib.txt]\n"},
        {"editor when visual is empty", "", "@", "Tool_mylib.txt", "[Tool_mylib.txt]\n"},
        {"editor when visual is unset", nullptr, "@", "Tool_x.txt", "[Tool_x.txt]\n"},
        {"viewer with arguments of its own", "@ --wait -n", nullptr, "Tool_x.txt",
         "[--wait]\n[-n]\n[Tool_x.txt]\n"},
        // Blanks and shell syntax in the name reach the viewer as they are.
        {"name with blanks", "@", nullptr, "Tool_my lib  .txt", "[Tool_my lib  .txt]\n"},
        {"name with shell syntax", "@", nullptr, "Tool_$(touch pwned);`touch pwned2`'\".txt",
         "[Tool_$(touch pwned);`touch pwned2`'\".txt]\n"},
    };
    for (const ViewerCase &c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(record_);
        std::string visual = Resolve(c.visual, recorder_);
        std::string editor = Resolve(c.editor, recorder_);
        ScopedEnv visualEnv("VISUAL", c.visual ? visual.c_str() : nullptr);
        ScopedEnv editorEnv("EDITOR", c.editor ? editor.c_str() : nullptr);
        lstrcpyA(OutputName, c.outputName);
        EXPECT_EQ(LaunchCommandLine(ViewerCommand), 1u);
        EXPECT_EQ(Recorded(), c.recorded);
    }
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
}

TEST_F(LaunchTest, FallsBackToXdgOpenInASessionOfItsOwn) {
    // The stand-in records its arguments and whether it left this process's
    // session, so that the terminal's signals and hang-up do not reach it.
    fs::create_directory("bin");
    WriteFileBytes("bin/xdg-open",
                   "#!/bin/sh\n"
                   "read -r stat < /proc/$$/stat\n"
                   "file=$1\n"
                   "set -- $stat\n"
                   "if [ \"$6\" = \"$EXPECT_NOT_SESSION\" ]; then s=same; else s=own; fi\n"
                   "printf '[%s] %s session\\n' \"$file\" \"$s\" > \"$RECORD_FILE.tmp\"\n"
                   "mv \"$RECORD_FILE.tmp\" \"$RECORD_FILE\"\n");
    fs::permissions("bin/xdg-open", fs::perms::owner_all);
    const std::string session = std::to_string(getsid(0));
    ScopedEnv sessionEnv("EXPECT_NOT_SESSION", session.c_str());
    ScopedEnv visualEnv("VISUAL", nullptr);
    ScopedEnv editorEnv("EDITOR", nullptr);
    std::string path =
        (Dir() / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ScopedEnv pathEnv("PATH", path.c_str());
    lstrcpyA(OutputName, "Tool_dump.txt");
    EXPECT_EQ(LaunchCommandLine(ViewerCommand), 1u);
    EXPECT_EQ(Recorded(), "[Tool_dump.txt] own session\n");
}

TEST_F(LaunchTest, ViewerThatCannotStartGivesZero) {
    const char *viewers[] = {"/nonexistent/viewer", "no-such-viewer-program-here"};
    for (const char *viewer : viewers) {
        SCOPED_TRACE(viewer);
        ScopedEnv visualEnv("VISUAL", viewer);
        lstrcpyA(OutputName, "Tool_mylib.txt");
        EXPECT_EQ(LaunchCommandLine(ViewerCommand), 0u);
    }
}

TEST_F(LaunchTest, NotepadIsKnownByItsFileNameInAnyDirectoryAndCase) {
    ScopedEnv visualEnv("VISUAL", recorder_.c_str());
    struct Case {
        const char *application;
        const char *commandLine;
        const char *recorded;
    };
    const Case cases[] = {
        {"C:\\WINDOWS\\NOTEPAD.EXE", "notepad.exe Tool_a.txt", "[Tool_a.txt]\n"},
        {"/usr/bin\\notepad.exe", "notepad.exe Tool_b.txt", "[Tool_b.txt]\n"},
        {nullptr, "NotePad.Exe Tool_c.txt", "[Tool_c.txt]\n"},
        {nullptr, "\"C:\\Program Files\\notepad.exe\" Tool_d .txt", "[Tool_d .txt]\n"},
        {nullptr, "sub/notepad.exe", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.commandLine);
        fs::remove(record_);
        std::string line = c.commandLine;
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        ASSERT_TRUE(CreateProcessA(c.application, &line[0], nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                                   nullptr, nullptr, &si, &pi));
        EXPECT_EQ(line, c.commandLine);
        EXPECT_NE(pi.dwProcessId, 0u);
        EXPECT_EQ(Recorded(), c.recorded);
        // Both handles close once, as real ones do.
        EXPECT_TRUE(CloseHandle(pi.hProcess));
        EXPECT_TRUE(CloseHandle(pi.hThread));
        EXPECT_FALSE(CloseHandle(pi.hProcess));
        EXPECT_FALSE(CloseHandle(pi.hThread));
    }
}

TEST(SystemDirectory, IsReportedLikeAnyBufferedText) {
    struct Call {
        const char *label;
        UINT(WINAPI *get)(LPSTR, UINT);
    };
    // The viewer is looked for in the shared one.
    const Call calls[] = {{"GetWindowsDirectoryA", GetWindowsDirectoryA},
                          {"GetSystemWindowsDirectoryA", GetSystemWindowsDirectoryA}};
    for (const Call &call : calls) {
        SCOPED_TRACE(call.label);
        char buffer[MAX_PATH];
        UINT cch = call.get(buffer, sizeof buffer);
        ASSERT_GT(cch, 0u);
        EXPECT_EQ(cch, std::strlen(buffer));
        EXPECT_TRUE(fs::is_directory(buffer));
        char small[2] = {'X', 'X'};
        // Too small: the size needed, terminator included, and nothing written.
        EXPECT_EQ(call.get(small, sizeof small), cch + 1);
        EXPECT_EQ(small[0], 'X');
    }
}

}  // namespace

// What symbridge-cli does with outputs that are not plain new files, and with
// runs that end early, as real processes: devices and FIFOs are written in
// place, links are followed, permission bits stay, signals and closed pipes
// leave no temporary file, and every refusal says why.
#include "child_process.h"
#include "support/repeat.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kListing =
    "SECTION HEADER #3\r\n   .text name\r\n60501020 flags\r\n"
    "         COMDAT; sym= \"void __cdecl foo(int,int)\" (?foo@@YAXHH@Z)\r\n\r\n";
const std::string kInclude = "; test include\r\nfoo PROTO :DWORD,:DWORD\r\n";
const std::string kConverted =
    "; test include\r\n\t\t?foo@@YAXHH@Z PROTO SysCall :DWORD,:DWORD\r\n\t\tfoo TEXTEQU <?foo@@YAXHH@Z>\r\n";

std::string ReadBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names of the temporary files a run may have left in dir.
std::vector<std::string> Leftovers(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
            names.push_back(entry.path().string());
    }
    return names;
}

mode_t ModeOf(const fs::path &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class OutputFaultsTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        WriteFileBytes("inc.inc", kInclude);
        WriteFileBytes("lib.dump.txt", kListing);
    }
    ChildResult Cli(const std::vector<std::string> &args, const std::string &input = "") {
        return RunChild(SYMBRIDGE_CLI_EXE, args, Dir().string(), input);
    }
};

TEST_F(OutputFaultsTest, DeviceIsWrittenInPlaceAndStaysADevice) {
    if (geteuid() != 0)
        GTEST_SKIP() << "SKIPPED: making a character device needs root";
    // The same device as /dev/null, made here so that a fault cannot cost
    // the system its own.
    ASSERT_EQ(mknod("null", S_IFCHR | 0666, makedev(1, 3)), 0) << strerror(errno);
    const ChildResult r = Cli({"inc.inc", "lib.dump.txt", "-o", "null"});
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    EXPECT_TRUE(S_ISCHR(ModeOf(Dir() / "null")));
    EXPECT_EQ(Leftovers(Dir()), std::vector<std::string>());
}

TEST_F(OutputFaultsTest, FifoWithAReaderGetsTheOutputAndStaysAFifo) {
    ASSERT_EQ(mkfifo("out.fifo", 0600), 0);
    std::string got;
    std::thread reader([&got, this] { got = ReadBytes(Dir() / "out.fifo"); });
    const ChildResult r = Cli({"inc.inc", "lib.dump.txt", "-o", "out.fifo"});
    // A run that failed before it opened the FIFO would leave the reader
    // waiting for a writer: one that writes nothing lets it go.
    const int release = open("out.fifo", O_WRONLY | O_NONBLOCK);
    if (release >= 0)
        close(release);
    reader.join();
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    EXPECT_EQ(got, kConverted);
    EXPECT_TRUE(S_ISFIFO(ModeOf(Dir() / "out.fifo")));
    EXPECT_EQ(Leftovers(Dir()), std::vector<std::string>());
}

TEST_F(OutputFaultsTest, LinkIsFollowedAndItsTargetReplacedInTheTargetsDirectory) {
    fs::create_directory("elsewhere");
    WriteFileBytes("elsewhere/target.txt", "old\r\n");
    struct Case {
        const char *link;
        const char *target;  // as the link holds it
        const char *replaced;
    };
    const std::vector<Case> cases = {
        {"out.txt", "elsewhere/target.txt", "elsewhere/target.txt"},
        {"chain.txt", "out.txt", "elsewhere/target.txt"},             // a link to a link
        {"elsewhere/rel.txt", "target.txt", "elsewhere/target.txt"},  // relative to the link
        {"dangling.txt", "elsewhere/new.txt", "elsewhere/new.txt"},   // made where it points
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        fs::create_symlink(c.target, c.link);
        WriteFileBytes("elsewhere/target.txt", "old\r\n");
        const ChildResult r = Cli({"inc.inc", "lib.dump.txt", "-o", c.link});
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(c.link)));
        EXPECT_EQ(fs::read_symlink(c.link).string(), c.target);
        EXPECT_EQ(ReadBytes(c.replaced), kConverted);
        EXPECT_EQ(Leftovers(Dir()), std::vector<std::string>());
    }
}

TEST_F(OutputFaultsTest, OutputThatHoldsTheResultIsLeftAndGivenTheRunsTime) {
    // Only the very bytes leave the file itself in place; anything else,
    // even of the same size or the result with a byte more or less, is a
    // new file.
    std::string sameSize = kConverted;
    sameSize[sameSize.size() / 2] ^= 1;
    struct Case {
        const char *what;
        std::string old;
        bool left;
    };
    const std::vector<Case> cases = {
        {"the result", kConverted, true},
        {"the same size", sameSize, false},
        {"a byte short", kConverted.substr(0, kConverted.size() - 1), false},
        {"a byte more", kConverted + "\n", false},
        {"empty", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes("out.txt", c.old);
        // An hour back, so that the run's time is seen to be set.
        const auto before = fs::last_write_time("out.txt") - std::chrono::hours(1);
        fs::last_write_time("out.txt", before);
        struct stat old;
        ASSERT_EQ(stat("out.txt", &old), 0);
        const ChildResult r = Cli({"inc.inc", "lib.dump.txt", "-o", "out.txt"});
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
        EXPECT_EQ(ReadBytes("out.txt"), kConverted);
        struct stat now;
        ASSERT_EQ(stat("out.txt", &now), 0);
        EXPECT_EQ(now.st_ino == old.st_ino, c.left);
        EXPECT_GT(fs::last_write_time("out.txt"), before + std::chrono::minutes(30));
        EXPECT_EQ(Leftovers(Dir()), std::vector<std::string>());
        fs::remove("out.txt");
    }
}

TEST_F(OutputFaultsTest, ReplacedFileKeepsItsPermissionBits) {
    for (const mode_t mode : {mode_t(0444), mode_t(0600), mode_t(0640)}) {
        SCOPED_TRACE(mode);
        WriteFileBytes("out.txt", "old\r\n");
        ASSERT_EQ(chmod("out.txt", mode), 0);
        const ChildResult r = Cli({"inc.inc", "lib.dump.txt", "-o", "out.txt"});
        // Root may write any file; anyone else is refused a read-only one.
        if (geteuid() != 0 && !(mode & S_IWUSR)) {
            EXPECT_TRUE(r.exited && r.exitCode == 1);
            EXPECT_NE(r.err.find("cannot write 'out.txt': Permission denied"), std::string::npos) << r.err;
            EXPECT_EQ(ReadBytes("out.txt"), "old\r\n");
        } else {
            EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
            EXPECT_EQ(ReadBytes("out.txt"), kConverted);
        }
        EXPECT_EQ(ModeOf(Dir() / "out.txt") & 07777, mode);
        EXPECT_EQ(Leftovers(Dir()), std::vector<std::string>());
        chmod("out.txt", 0644);
        fs::remove("out.txt");
    }
}

// Runs the command line as another user, where the test runs as root, so
// that refusals by permission can be seen at all. The program is run from a
// copy in the directory: the checkout may lie under a directory only root
// can enter (a mktemp -d clone is 0700).
ChildResult RunAsNobody(const std::vector<std::string> &args, const fs::path &dir) {
    // Copied once: writing over a program that has just run can fail while
    // the system still holds it.
    const fs::path program = dir / "symbridge-cli-copy";
    std::error_code ec;
    if (!fs::exists(program) &&
        (!fs::copy_file(SYMBRIDGE_CLI_EXE, program, ec) || chmod(program.c_str(), 0755) != 0)) {
        ChildResult failed;
        failed.err = "cannot copy the program: " + ec.message();
        return failed;
    }
    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (std::string &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int errPipe[2];
    if (pipe(errPipe) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(errPipe[1], 2);
        close(errPipe[0]);
        if (chdir(dir.c_str()) != 0 || (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)))
            _exit(125);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    close(errPipe[1]);
    ChildResult result;
    char buffer[4096];
    for (ssize_t n; (n = read(errPipe[0], buffer, sizeof buffer)) > 0;)
        result.err.append(buffer, static_cast<size_t>(n));
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    return result;
}

TEST_F(OutputFaultsTest, RefusalsByPermissionGiveTheSystemsReason) {
    // Readable for the other user, and a sticky shared directory in which
    // another user's file may be written but not replaced: the rename fails,
    // and the message must say why (it once said "Success").
    fs::permissions(Dir(), fs::perms::all);
    fs::create_directory("sticky");
    ASSERT_EQ(chmod("sticky", 01777), 0);
    WriteFileBytes("sticky/out.txt", "old\r\n");
    ASSERT_EQ(chmod("sticky/out.txt", 0666), 0);
    WriteFileBytes("readonly.txt", "old\r\n");
    ASSERT_EQ(chmod("readonly.txt", 0444), 0);
    fs::create_directory("closed");
    ASSERT_EQ(chmod("closed", 0555), 0);
    struct Case {
        const char *output;
        const char *says;
    };
    const std::vector<Case> cases = {
        {"sticky/out.txt",
         "cannot replace 'sticky/out.txt': Operation not permitted; 'sticky/out.txt' was not "
         "changed"},
        {"readonly.txt", "cannot write 'readonly.txt': Permission denied"},
        {"closed/out.txt", "cannot create a temporary file in 'closed' for 'closed/out.txt': Permission denied"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        const ChildResult r = RunAsNobody({"inc.inc", "lib.dump.txt", "-o", c.output}, Dir());
        ASSERT_TRUE(r.exited) << r.err;
        if (r.exitCode == 125)
            GTEST_SKIP() << "SKIPPED: cannot run as another user";
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Success"), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadBytes("sticky/out.txt"), "old\r\n");
    EXPECT_EQ(ReadBytes("readonly.txt"), "old\r\n");
    EXPECT_EQ(Leftovers(Dir()), std::vector<std::string>());
}

TEST_F(OutputFaultsTest, OutputNameOfAnyLengthTheSystemTakes) {
    // 244 characters once failed: the temporary name beside it passed the
    // file-name limit.
    for (const size_t length : {size_t(244), size_t(255)}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'o');
        const ChildResult r = Cli({"inc.inc", "lib.dump.txt", "-o", name});
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
        EXPECT_EQ(ReadBytes(name), kConverted);
        fs::remove(name);
    }
    EXPECT_EQ(Leftovers(Dir()), std::vector<std::string>());
}

// A run of the held program (symbridge-cli-held), stepped from one moment
// to the next through its standard input and output. It starts with every
// signal at its default but those in ignored: what this test was started
// with must not pass on (a background job of a script ignores SIGINT and
// SIGQUIT, nohup SIGHUP), or a signal meant to end the run would be ignored
// and the run wait for ever.
class HeldRun {
public:
    HeldRun(const fs::path &dir, const std::vector<std::string> &args, const std::vector<int> &ignored = {}) {
        std::vector<std::string> argv = {SYMBRIDGE_HELD_CLI_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> cargv;
        for (std::string &a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            for (int signal = 1; signal < NSIG; ++signal)
                std::signal(signal, SIG_DFL);
            for (const int signal : ignored)
                std::signal(signal, SIG_IGN);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(toChild[1]);
            close(fromChild[0]);
            if (chdir(dir.c_str()) != 0)
                _exit(125);
            execv(cargv[0], cargv.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        commands_ = toChild[1];
        moments_ = fromChild[0];
    }
    ~HeldRun() {
        CloseCommands();
        CloseMoments();
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    // The next line the program says, empty at its end.
    std::string Next() {
        std::string line;
        char c;
        while (moments_ >= 0 && read(moments_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    void Send(char command) {
        ssize_t unused = write(commands_, &command, 1);
        (void)unused;
    }
    // The reader of what it says leaves: its next word raises SIGPIPE.
    void CloseMoments() {
        if (moments_ >= 0)
            close(moments_);
        moments_ = -1;
    }
    void CloseCommands() {
        if (commands_ >= 0)
            close(commands_);
        commands_ = -1;
    }
    pid_t Pid() const { return pid_; }
    int Wait() {
        if (status_ < 0) {
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = status;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int commands_ = -1;
    int moments_ = -1;
    int status_ = -1;
};

TEST_F(OutputFaultsTest, TemporaryFileExistsOnlyFromTheFinishedResultToItsRename) {
    WriteFileBytes("out.txt", "old\r\n");
    HeldRun run(Dir(), {"inc.inc", "lib.dump.txt", "-o", "out.txt"});
    ASSERT_EQ(run.Next(), "before-conversion");
    // Checked to be writable, but nothing made while the conversion runs.
    EXPECT_EQ(Leftovers(Dir()), std::vector<std::string>());
    run.Send('g');
    ASSERT_EQ(run.Next(), "going on");
    ASSERT_EQ(run.Next(), "before-rename");
    const std::vector<std::string> temporaries = Leftovers(Dir());
    ASSERT_EQ(temporaries.size(), 1u);
    EXPECT_EQ(ReadBytes(temporaries[0]), kConverted);
    EXPECT_EQ(ReadBytes("out.txt"), "old\r\n");
    run.Send('g');
    const int status = run.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadBytes("out.txt"), kConverted);
    EXPECT_EQ(Leftovers(Dir()), std::vector<std::string>());
}

TEST_F(OutputFaultsTest, EverySignalThatEndsTheRunRemovesTheTemporaryFile) {
    // Sent while the temporary file is complete and about to be renamed, the
    // one moment it exists; the run ends by the signal itself, the old output
    // as it was.
    struct Case {
        int signal;
        const char *how;  // "kill", "reader leaves", "terminate"
    };
    const std::vector<Case> cases = {
        {SIGINT, "kill"},
        {SIGTERM, "kill"},
        {SIGHUP, "kill"},
        {SIGQUIT, "kill"},
        {SIGUSR1, "kill"},
        {SIGUSR2, "kill"},
        {SIGALRM, "kill"},
        {SIGPIPE, "kill"},
        {SIGXCPU, "kill"},
        {SIGRTMIN + 3, "kill"},
        // Raised by the system: the program writes to a pipe whose reader
        // has left.
        {SIGPIPE, "reader leaves"},
        // std::terminate, which aborts.
        {SIGABRT, "terminate"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + ", " + c.how);
        WriteFileBytes("out.txt", "old\r\n");
        HeldRun run(Dir(), {"inc.inc", "lib.dump.txt", "-o", "out.txt"});
        ASSERT_EQ(run.Next(), "before-conversion");
        run.Send('g');
        ASSERT_EQ(run.Next(), "going on");
        ASSERT_EQ(run.Next(), "before-rename");
        ASSERT_EQ(Leftovers(Dir()).size(), 1u);
        if (std::string(c.how) == "kill") {
            kill(run.Pid(), c.signal);
        } else if (std::string(c.how) == "reader leaves") {
            run.CloseMoments();
            run.Send('g');
        } else {
            run.Send('t');
        }
        const int status = run.Wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_EQ(Leftovers(Dir()), std::vector<std::string>());
        EXPECT_EQ(ReadBytes("out.txt"), "old\r\n");
    }
}

TEST_F(OutputFaultsTest, SignalIgnoredAtTheStartStaysIgnored) {
    // As under nohup: the run goes on through the signal and puts its
    // output in place.
    WriteFileBytes("out.txt", "old\r\n");
    HeldRun run(Dir(), {"inc.inc", "lib.dump.txt", "-o", "out.txt"}, {SIGHUP});
    ASSERT_EQ(run.Next(), "before-conversion");
    run.Send('g');
    ASSERT_EQ(run.Next(), "going on");
    ASSERT_EQ(run.Next(), "before-rename");
    kill(run.Pid(), SIGHUP);
    run.Send('g');
    const int status = run.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadBytes("out.txt"), kConverted);
    EXPECT_EQ(Leftovers(Dir()), std::vector<std::string>());
}

TEST_F(OutputFaultsTest, SignalBeforeTheResultIsCompleteLeavesNothingToRemove) {
    // The run ends with the output never touched, since no temporary file
    // exists yet.
    WriteFileBytes("out.txt", "old\r\n");
    HeldRun run(Dir(), {"inc.inc", "lib.dump.txt", "-o", "out.txt"});
    ASSERT_EQ(run.Next(), "before-conversion");
    kill(run.Pid(), SIGUSR1);
    const int status = run.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << status;
    EXPECT_EQ(Leftovers(Dir()), std::vector<std::string>());
    EXPECT_EQ(ReadBytes("out.txt"), "old\r\n");
}

struct StatOf {
    explicit StatOf(const fs::path &path) { ok = stat(path.c_str(), &st) == 0; }
    bool ok;
    struct stat st;
};

TEST_F(OutputFaultsTest, ReplacedFileKeepsItsOwnerAndGroup) {
    if (geteuid() != 0)
        GTEST_SKIP() << "SKIPPED: giving a file to another user needs root";
    // Another user's file, another group's, and both, each with bits that a
    // change of owner would clear.
    struct Case {
        uid_t user;
        gid_t group;
        mode_t mode;
    };
    const std::vector<Case> cases = {
        {65534, 65534, 0640},
        {0, 65534, 02664},
        {4242, 4343, 04755},
        {4242, 0, 0600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.user) + ":" + std::to_string(c.group));
        WriteFileBytes("out.txt", "old\r\n");
        ASSERT_EQ(chown("out.txt", c.user, c.group), 0) << strerror(errno);
        ASSERT_EQ(chmod("out.txt", c.mode), 0);
        const ChildResult r = Cli({"inc.inc", "lib.dump.txt", "-o", "out.txt"});
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
        EXPECT_EQ(ReadBytes("out.txt"), kConverted);
        const StatOf after(Dir() / "out.txt");
        ASSERT_TRUE(after.ok);
        EXPECT_EQ(after.st.st_uid, c.user);
        EXPECT_EQ(after.st.st_gid, c.group);
        EXPECT_EQ(after.st.st_mode & 07777, c.mode);
        fs::remove("out.txt");
    }
    // A new output is the running user's.
    const ChildResult r = Cli({"inc.inc", "lib.dump.txt", "-o", "new.txt"});
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    const StatOf made(Dir() / "new.txt");
    EXPECT_EQ(made.st.st_uid, 0u);
    EXPECT_EQ(Leftovers(Dir()), std::vector<std::string>());
}

TEST_F(OutputFaultsTest, UserWhoMayNotGiveTheOwnerStillReplacesTheFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "SKIPPED: a file of another user, replaced by one who is not root, needs root to set up";
    // Someone else's file that this user may replace (an open directory):
    // the replacement is theirs, as with `sed -i`, and no error.
    fs::permissions(Dir(), fs::perms::all);
    fs::create_directory("open");
    ASSERT_EQ(chmod("open", 0777), 0);
    WriteFileBytes("open/out.txt", "old\r\n");
    ASSERT_EQ(chown("open/out.txt", 4242, 4343), 0);
    ASSERT_EQ(chmod("open/out.txt", 0666), 0);
    const ChildResult r = RunAsNobody({"inc.inc", "lib.dump.txt", "-o", "open/out.txt"}, Dir());
    ASSERT_TRUE(r.exited) << r.err;
    if (r.exitCode == 125)
        GTEST_SKIP() << "SKIPPED: cannot run as another user";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadBytes("open/out.txt"), kConverted);
    const StatOf after(Dir() / "open/out.txt");
    EXPECT_EQ(after.st.st_uid, 65534u);
    EXPECT_EQ(after.st.st_mode & 07777, 0666u);
    EXPECT_EQ(Leftovers(Dir()), std::vector<std::string>());
}

TEST_F(OutputFaultsTest, StandardOutputThatCannotBeWrittenSaysWhy) {
    WriteFileBytes("readonly.txt", "");
    struct Case {
        const char *name;
        const char *says;
    };
    const std::vector<Case> cases = {
        {"/dev/full", "cannot write to standard output: No space left on device"},
        {"closed", "cannot write to standard output: Bad file descriptor"},
        {"read-only", "cannot write to standard output: Bad file descriptor"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int errPipe[2];
        ASSERT_EQ(pipe(errPipe), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(errPipe[1], 2);
            close(errPipe[0]);
            if (chdir(Dir().c_str()) != 0)
                _exit(125);
            close(1);
            const std::string name = c.name;
            if (name == "/dev/full" && open("/dev/full", O_WRONLY) != 1)
                _exit(125);
            if (name == "read-only" && open("readonly.txt", O_RDONLY) != 1)
                _exit(125);
            execl(SYMBRIDGE_CLI_EXE, SYMBRIDGE_CLI_EXE, "inc.inc", "lib.dump.txt", "-o", "-",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(errPipe[1]);
        std::string err;
        char buffer[512];
        for (ssize_t n; (n = read(errPipe[0], buffer, sizeof buffer)) > 0;)
            err.append(buffer, static_cast<size_t>(n));
        close(errPipe[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_NE(err.find(std::string("symbridge-cli: error: ") + c.says + "\n"), std::string::npos) << err;
    }
    EXPECT_EQ(ReadBytes("readonly.txt"), "");
}

TEST_F(OutputFaultsTest, ClosedPipeOnStandardOutputEndsQuietlyWithoutATemporaryFile) {
    WriteFileBytes("many.inc", Repeat("foo PROTO :DWORD,:DWORD\r\n", 50000));
    fs::create_directory("tmp");
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE as it comes");
        int outPipe[2], errPipe[2];
        ASSERT_EQ(pipe(outPipe), 0);
        ASSERT_EQ(pipe(errPipe), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(outPipe[1], 1);
            dup2(errPipe[1], 2);
            close(outPipe[0]);
            close(errPipe[0]);
            if (chdir(Dir().c_str()) != 0)
                _exit(125);
            signal(SIGPIPE, ignored ? SIG_IGN : SIG_DFL);
            setenv("TMPDIR", (Dir() / "tmp").c_str(), 1);
            execl(SYMBRIDGE_CLI_EXE, SYMBRIDGE_CLI_EXE, "many.inc", "lib.dump.txt", "-o", "-",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(outPipe[1]);
        close(errPipe[1]);
        // What head -c 100 does: take a little, then close.
        char buffer[100];
        size_t got = 0;
        for (ssize_t n; got < sizeof buffer && (n = read(outPipe[0], buffer + got, sizeof buffer - got)) > 0;)
            got += static_cast<size_t>(n);
        close(outPipe[0]);
        std::string err;
        for (ssize_t n; (n = read(errPipe[0], buffer, sizeof buffer)) > 0;)
            err.append(buffer, static_cast<size_t>(n));
        close(errPipe[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(got, sizeof buffer);
        if (ignored)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
        EXPECT_EQ(err, "");
        EXPECT_EQ(Leftovers(Dir()), std::vector<std::string>());
        EXPECT_TRUE(fs::is_empty(Dir() / "tmp"));
    }
}

TEST_F(OutputFaultsTest, ListingFromStandardInput) {
    // Text, with a Ctrl-Z and a zero byte that a text-mode read would stop at.
    const std::string piped = std::string("\x1a\0\r\n", 4) + kListing;
    const ChildResult named = Cli({"inc.inc", "-", "-o", "out.txt"}, piped);
    EXPECT_TRUE(named.exited && named.exitCode == 0) << named.err;
    EXPECT_EQ(ReadBytes(Dir() / "out.txt"), kConverted);
    // Without -o the include names the output: the listing has no name.
    const ChildResult formed = Cli({"inc.inc", "-"}, piped);
    EXPECT_TRUE(formed.exited && formed.exitCode == 0) << formed.err;
    EXPECT_EQ(ReadBytes(Dir() / "Tool_inc.txt"), kConverted);
    // Only one input can come from there.
    const ChildResult both = Cli({"-", "-"}, piped);
    EXPECT_TRUE(both.exited && both.exitCode == 2);
    EXPECT_NE(both.err.find("only one input can be read from standard input ('-')"), std::string::npos)
        << both.err;
}

TEST_F(OutputFaultsTest, IncludeFromStandardInput) {
    const ChildResult named = Cli({"-", "lib.dump.txt", "-o", "out.txt"}, kInclude);
    EXPECT_TRUE(named.exited && named.exitCode == 0) << named.err;
    EXPECT_EQ(ReadBytes(Dir() / "out.txt"), kConverted);
    // Without -o the listing names the output, as always; a file named "-"
    // is not the include, and is replaced like any other output.
    WriteFileBytes("-", "an earlier output\r\n");
    const ChildResult formed = Cli({"-", "lib.dump.txt"}, kInclude);
    EXPECT_TRUE(formed.exited && formed.exitCode == 0) << formed.err;
    EXPECT_EQ(ReadBytes(Dir() / "Tool_lib.txt"), kConverted);
    const ChildResult dashOutput = Cli({"-", "lib.dump.txt", "-o", "./-"}, kInclude);
    EXPECT_TRUE(dashOutput.exited && dashOutput.exitCode == 0) << dashOutput.err;
    EXPECT_EQ(ReadBytes(Dir() / "-"), kConverted);
}

// What is read from standard input is "<stdin>" at the start of its
// diagnostics, as compilers name it; --strict ends the process with the exit
// code of its own, and a run with notes alone succeeds.
TEST_F(OutputFaultsTest, DiagnosticsNameStandardInput) {
    WriteFileBytes("calls.dump.txt",
                   "         COMDAT; sym= \"int __stdcall Gcd(int,int)\" (?Gcd@@YGHHH@Z)\r\n"
                   "         COMDAT; sym= \"double Half\" (?Half@@3NA)\r\n");
    const std::string include = "Gcd PROTO STDCALL :DWORD, :DWORD\r\nHalf PROTO C\r\n";
    const std::string note = "<stdin>:1: note: Gcd: ?Gcd@@YGHHH@Z";
    const std::string risk = ": Half: the listing has this name only as data";
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int exitCode;
        std::vector<std::string> lines;  // the beginnings of the first lines of standard error
    };
    const std::vector<Case> cases = {
        {{"-", "calls.dump.txt", "-o", "out.txt"}, include, 0, {"<stdin>:2: warning" + risk}},
        {{"-v", "-", "calls.dump.txt", "-o", "out.txt"}, include, 0, {note, "<stdin>:2: warning" + risk}},
        {{"--strict", "-", "calls.dump.txt", "-o", "out.txt"},
         include,
         3,
         {"<stdin>:2: error" + risk, "symbridge-cli: error: --strict: 1 warning; 'out.txt' was not changed"}},
        {{"--strict", "-v", "-", "calls.dump.txt", "-o", "out.txt"},
         "Gcd PROTO STDCALL :DWORD, :DWORD\r\n",
         0,
         {note, "symbridge-cli: out.txt: 1 prototype line, 1 converted"}},
        {{"inc.inc", "-", "-o", "out.txt"},
         "FILE HEADER VALUES\r\n             14C machine (x86)\r\n",
         0,
         {"<stdin>: warning: the listing has no COMDAT line at all"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        WriteFileBytes("out.txt", "previous\r\n");
        const ChildResult r = Cli(c.args, c.input);
        EXPECT_TRUE(r.exited && r.exitCode == c.exitCode) << r.exitCode << "\n" << r.err;
        std::istringstream lines(r.err);
        std::string line;
        for (const std::string &want : c.lines) {
            ASSERT_TRUE(static_cast<bool>(std::getline(lines, line))) << r.err;
            EXPECT_EQ(line.rfind(want, 0), 0u) << line;
        }
        EXPECT_EQ(ReadBytes(Dir() / "out.txt") == "previous\r\n", c.exitCode != 0);
    }
}

}  // namespace

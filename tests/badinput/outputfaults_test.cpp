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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// A pair large enough that the run lasts while a signal is sent.
void WriteLargePair(const fs::path &dir, size_t sections) {
    std::string listing;
    listing.reserve(sections * 120);
    for (size_t i = 0; i < sections; ++i)
        listing += "SECTION HEADER #" + std::to_string(i) +
                   "\r\n60501020 flags\r\n         COMDAT; sym= \"void "
                   "__cdecl f" +
                   std::to_string(i) + "(int)\" (?f" + std::to_string(i) + "@@YAXH@Z)\r\n";
    std::string include;
    for (size_t i = 0; i < sections; i += 7)
        include += "f" + std::to_string(i) + " PROTO :DWORD\r\n";
    std::ofstream(dir / "big.dump.txt", std::ios::binary) << listing;
    std::ofstream(dir / "big.inc", std::ios::binary) << include;
}

TEST_F(OutputFaultsTest, SignalsLeaveNoTemporaryFileAndEndTheRunByTheSignal) {
    WriteLargePair(Dir(), 400000);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        WriteFileBytes("out.txt", "old\r\n");
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(Dir().c_str()) != 0)
                _exit(125);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl(SYMBRIDGE_CLI_EXE, SYMBRIDGE_CLI_EXE, "big.inc", "big.dump.txt", "-o", "out.txt",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        // The signal goes out as soon as the temporary file is there.
        bool sent = false;
        int status = 0;
        for (;;) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                break;
            if (!sent && !Leftovers(Dir()).empty()) {
                kill(pid, signal);
                sent = true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_TRUE(sent) << "the run ended before its temporary file was seen";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(Leftovers(Dir()), std::vector<std::string>());
        EXPECT_EQ(ReadBytes("out.txt"), "old\r\n");
    }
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
    EXPECT_NE(both.err.find("only the listing can be read from standard input"), std::string::npos) << both.err;
}

}  // namespace

// Faults a user or the system brings to a conversion, natively: memory that
// runs out at any one allocation of a whole conversion of the command line
// (in-process, through the POSIX layer's heap fault hook) or under a limit
// set with ulimit -v, and for the dialog program inputs that are not files,
// files that read short and files another process holds. Every run must end
// as a success with exactly the expected output or as a failure that says
// why and for which file, with every existing file as it was.
#include "bench/benchgen.h"
#include "cli/run.h"
#include "platform/winapi.h"
#include "support/system_text.h"
#include "support/tempdir.h"
#include "badinput/child_process.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SYMBRIDGE_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SYMBRIDGE_UNDER_ASAN 1
#endif

const char kPrevious[] = "the output of an earlier run\r\n";

std::set<std::string> Entries(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// As a terminal box and the command line show it: without its CR LF.
std::string SystemTextLine(DWORD code) {
    std::string result = SystemText(code);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r'))
        result.pop_back();
    return result;
}

// A listing and an include from the benchmarks' generator, small enough for
// thousands of runs and large enough for masks, tables and a growing output.
struct Pair {
    std::string include;
    std::string listing;
};

Pair GeneratedPair(uint32_t sections, uint32_t prototypes) {
    benchgen::ListingShape listingShape;
    listingShape.seed = 7;
    listingShape.sections = sections;
    const benchgen::Listing listing = benchgen::GenerateListing(listingShape);
    benchgen::IncludeShape includeShape;
    includeShape.seed = 8;
    includeShape.prototypes = prototypes;
    includeShape.otherLines = prototypes / 4;
    return {benchgen::GenerateInclude(listing, includeShape), listing.text};
}

class FaultsTest : public TempDirTest {
protected:
    void TearDown() override {
        PosixFailHeapAfter(-1);
        TempDirTest::TearDown();
    }
};

// The n-th allocation of the layer (global blocks, heap blocks, heap growth)
// fails, for n = 0, 1, 2, ... until a run needs fewer allocations than n.
TEST_F(FaultsTest, CommandLineEndsCleanlyWhicheverAllocationFails) {
    const Pair pair = GeneratedPair(40, 30);
    WriteFileBytes("inc.inc", pair.include);
    WriteFileBytes("lib.txt", pair.listing);
    const std::vector<std::string> args = {"inc.inc", "lib.txt", "-o", "out.txt"};

    std::string expected;
    {
        std::ostringstream out, err;
        ASSERT_EQ(RunCli(args, out, err), 0) << err.str();
        expected = ReadFileBytes("out.txt");
        ASSERT_NE(expected.find(" PROTO SysCall "), std::string::npos);
        ASSERT_GT(expected.size(), 1000u) << "too small for the output to grow";
    }
    const std::set<std::string> files = Entries(Dir());

    int failed = 0, toleratedFailures = 0;
    for (int n = 0;; ++n) {
        ASSERT_LT(n, 100000) << "the sweep does not end";
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        WriteFileBytes("out.txt", kPrevious);
        std::ostringstream out, err;
        PosixFailHeapAfter(n);
        const int code = RunCli(args, out, err);
        const bool failureCame = PosixFailHeapAfter(-1) == -1;

        EXPECT_EQ(Entries(Dir()), files) << "a file was left behind or removed";
        EXPECT_EQ(ReadFileBytes("inc.inc"), pair.include);
        EXPECT_EQ(ReadFileBytes("lib.txt"), pair.listing);
        if (!failureCame) {
            // Fewer allocations than n: the sweep has covered them all.
            EXPECT_EQ(code, 0) << err.str();
            EXPECT_TRUE(ReadFileBytes("out.txt") == expected);
            break;
        }
        if (code == 0) {
            // Only scratch memory may be done without.
            ++toleratedFailures;
            EXPECT_TRUE(ReadFileBytes("out.txt") == expected) << "exit 0 with other bytes";
            continue;
        }
        ++failed;
        EXPECT_EQ(code, 1) << err.str();
        EXPECT_EQ(ReadFileBytes("out.txt"), kPrevious) << "the earlier output was changed";
        const std::string message = err.str();
        EXPECT_NE(message.find("symbridge-cli: error: memory ran out"), std::string::npos) << message;
        EXPECT_TRUE(message.find("'inc.inc'") != std::string::npos ||
                    message.find("'lib.txt'") != std::string::npos)
            << message;
        EXPECT_EQ(message.find(" prototype lines, "), std::string::npos) << message;
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << "one error line: " << message;
    }
    // The loads, the two tables and the growing output at the least.
    RecordProperty("failedRuns", failed);
    EXPECT_GE(failed, 5);
    EXPECT_LE(toleratedFailures, 2) << "only the two texts' masks are scratch";
}

// A library, read into its text form and then indexed, runs out of memory
// in either step: each failure is one error line naming the library.
TEST_F(FaultsTest, CommandLineOnALibraryTellsRunningOutOfMemoryInOneLine) {
    const fs::path library = fs::path(SYMBRIDGE_COFF_FIXTURES) / "ab-x86.lib";
    if (!fs::exists(library))
        GTEST_SKIP() << "the reader's fixtures were not built (no clang-14 or llvm-14 tools)";
    fs::copy_file(library, "ab.lib");
    WriteFileBytes("inc.inc", "AddInts PROTO C :SDWORD, :SDWORD\r\nReset PROTO C\r\nShared PROTO C :SDWORD\r\n");
    const std::vector<std::string> args = {"inc.inc", "ab.lib", "-o", "out.txt"};
    std::string expected;
    {
        std::ostringstream out, err;
        ASSERT_EQ(RunCli(args, out, err), 0) << err.str();
        expected = ReadFileBytes("out.txt");
    }
    int failed = 0;
    for (int n = 0;; ++n) {
        ASSERT_LT(n, 100000) << "the sweep does not end";
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        WriteFileBytes("out.txt", kPrevious);
        std::ostringstream out, err;
        PosixFailHeapAfter(n);
        const int code = RunCli(args, out, err);
        const bool failureCame = PosixFailHeapAfter(-1) == -1;
        if (!failureCame) {
            EXPECT_EQ(code, 0) << err.str();
            break;
        }
        if (code == 0) {
            EXPECT_TRUE(ReadFileBytes("out.txt") == expected) << "exit 0 with other bytes";
            continue;
        }
        ++failed;
        const std::string message = err.str();
        EXPECT_EQ(code, 1) << message;
        EXPECT_EQ(ReadFileBytes("out.txt"), kPrevious);
        EXPECT_EQ(message.rfind("symbridge-cli: error: memory ran out", 0), 0u) << message;
        EXPECT_TRUE(message.find("'ab.lib'") != std::string::npos ||
                    message.find("'inc.inc'") != std::string::npos)
            << message;
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << "one error line: " << message;
    }
    EXPECT_GE(failed, 3);
}

// A child's standard error and status under a virtual memory limit of kb.
ChildResult RunLimited(unsigned long kb, const std::vector<std::string> &args) {
    std::vector<std::string> shellArgs = {"-c", "ulimit -v " + std::to_string(kb) + " && exec \"$0\" \"$@\"",
                                          SYMBRIDGE_CLI_EXE};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return RunChild("/bin/sh", shellArgs, fs::current_path().string(), "");
}

// Under ulimit -v the conversion of a large listing runs out of memory in
// its C++ parts as well as in the layer's calls. From the least limit the
// program starts at up to one that leaves room for the whole conversion,
// every run converts exactly or fails as running out of memory.
TEST_F(FaultsTest, CommandLineUnderAMemoryLimitConvertsOrSaysMemoryRanOut) {
#ifdef SYMBRIDGE_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here allows";
#endif
    const Pair pair = GeneratedPair(20000, 2000);
    WriteFileBytes("inc.inc", pair.include);
    WriteFileBytes("lib.txt", pair.listing);
    const std::vector<std::string> args = {"inc.inc", "lib.txt", "-o", "out.txt"};

    ChildResult free = RunChild(SYMBRIDGE_CLI_EXE, args, Dir().string(), "");
    ASSERT_TRUE(free.exited && free.exitCode == 0) << free.err;
    const std::string expected = ReadFileBytes("out.txt");
    const std::set<std::string> files = Entries(Dir());

    // The least limit at which the program starts at all.
    unsigned long low = 1024, high = 1024 * 1024;
    ChildResult probe = RunLimited(high, {"--version"});
    ASSERT_TRUE(probe.exited && probe.exitCode == 0) << "does not even start within 1 GiB: " << probe.err;
    while (high - low > 256) {
        const unsigned long mid = (low + high) / 2;
        probe = RunLimited(mid, {"--version"});
        (probe.exited && probe.exitCode == 0 ? high : low) = mid;
    }

    // The listing is held about twice (the check's copy and the loaded
    // text), with its masks and table: some 3 times its size, in steps.
    const unsigned long span = 3 * pair.listing.size() / 1024 + 8192;
    const unsigned long step = span / 48;
    int outOfMemory = 0, converted = 0;
    for (unsigned long kb = high; kb <= high + span; kb += step) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kb));
        WriteFileBytes("out.txt", kPrevious);
        const ChildResult r = RunLimited(kb, args);
        ASSERT_TRUE(r.exited) << "killed by signal " << r.signal << "\n" << r.err;
        EXPECT_EQ(Entries(Dir()), files) << "a file was left behind or removed";
        if (r.exitCode == 0) {
            ++converted;
            EXPECT_TRUE(ReadFileBytes("out.txt") == expected) << "exit 0 with other bytes";
            continue;
        }
        ++outOfMemory;
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("symbridge-cli: error: memory ran out"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFileBytes("out.txt"), kPrevious);
    }
    RecordProperty("outOfMemoryRuns", outOfMemory);
    RecordProperty("convertedRuns", converted);
    EXPECT_GT(outOfMemory, 0) << "no limit was low enough to run out of memory in the conversion";
    EXPECT_GT(converted, 0) << "no limit was high enough for the conversion";
}

// The dialog program --------------------------------------------------------

const char kInclude[] = "; include\r\n\t\tfoo PROTO :DWORD,:DWORD\r\nbar PROTO C :DWORD\r\n";
const char kListing[] =
    "SECTION HEADER #3\r\n60501020 flags\r\n         COMDAT; sym= \"void __cdecl foo(int,int)\" (?foo@@YAXHH@Z)\r\n";

// Its answers, run with a bound on its time: a run that waits on a FIFO
// fails instead of hanging the suite.
ChildResult RunDialog(const std::string &include, const std::string &listing, const std::string &dir) {
    return RunChild("/usr/bin/timeout", {"20", SYMBRIDGE_DIALOG_EXE}, dir, include + "\n" + listing + "\nOK\n",
                    {{"VISUAL", "true"}, {"EDITOR", "true"}});
}

bool MakeSocket(const std::string &name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
    const bool bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

// A regular file whose directory entry tells more bytes than it reads.
const char kShortReading[] = "/sys/devices/system/cpu/online";

bool ReadsShort(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return static_cast<uintmax_t>(st.st_size) > bytes.size();
}

struct DialogFault {
    const char *label;
    const char *kind;     // "fifo", "socket", or "" for the pair as files
    std::string include;  // as answered; made as kind when kind is set
    std::string listing;
    const char *held;    // held open, sharing nothing, by the test, or null
    std::string report;  // on standard error, as the terminal box shows it
    const char *output;  // Tool_lib.txt afterwards; null: never created
};

class DialogFaultTest : public FaultsTest, public ::testing::WithParamInterface<DialogFault> {};

void PrintTo(const DialogFault &c, std::ostream *os) { *os << c.label; }

// The program reports the failure in a box naming the file with the
// system's reason, then ends as it would otherwise, the viewer included.
TEST_P(DialogFaultTest, ReportsTheFileAndTheReason) {
    const DialogFault &c = GetParam();
    if (c.include == kShortReading && !ReadsShort(kShortReading))
        GTEST_SKIP() << kShortReading << " does not read short here";
    WriteFileBytes("inc.inc", kInclude);
    WriteFileBytes("lib.txt", kListing);
    if (c.held != nullptr && std::string(c.held) == "Tool_lib.txt")
        WriteFileBytes("Tool_lib.txt", kPrevious);
    const std::string special = std::string(c.kind) == "" ? "" : c.include != "inc.inc" ? c.include : c.listing;
    if (std::string(c.kind) == "fifo") {
        ASSERT_EQ(mkfifo(special.c_str(), 0644), 0);
    } else if (std::string(c.kind) == "socket") {
        ASSERT_TRUE(MakeSocket(special));
    }

    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.held != nullptr) {
        held = CreateFileA(c.held, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    const ChildResult r = RunDialog(c.include, c.listing, Dir().string());
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);

    ASSERT_TRUE(r.exited) << "killed by signal " << r.signal;
    EXPECT_NE(r.exitCode, 124) << "the dialog program hung";
    // The terminal program tells a script that the conversion failed.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.report + "\n"), std::string::npos) << "standard error lacks '" << c.report << "':\n"
                                                              << r.err;
    EXPECT_EQ(ReadFileBytes("inc.inc"), kInclude);
    EXPECT_EQ(ReadFileBytes("lib.txt"), kListing);
    if (c.output == nullptr) {
        EXPECT_FALSE(fs::exists("Tool_lib.txt"));
    } else {
        EXPECT_EQ(ReadFileBytes("Tool_lib.txt"), c.output);
    }
}

const std::string kNotSupported = SystemTextLine(ERROR_NOT_SUPPORTED);
const std::string kSharing = SystemTextLine(ERROR_SHARING_VIOLATION);

INSTANTIATE_TEST_SUITE_P(
    Faults, DialogFaultTest,
    ::testing::Values(DialogFault{"FifoAsInclude", "fifo", "pipe.inc", "lib.txt", nullptr,
                                  "[Symbridge: cannot read pipe.inc] pipe.inc: " + kNotSupported, ""},
                      DialogFault{"FifoAsListing", "fifo", "inc.inc", "pipe.txt", nullptr,
                                  "[Symbridge: cannot read pipe.txt] pipe.txt: " + kNotSupported, ""},
                      DialogFault{"DeviceAsInclude", "", "/dev/null", "lib.txt", nullptr,
                                  "[Symbridge: cannot read /dev/null] /dev/null: " + kNotSupported, ""},
                      DialogFault{"SocketAsListing", "socket", "inc.inc", "lib.sock", nullptr,
                                  "[Symbridge: cannot read lib.sock] lib.sock: " + kNotSupported, ""},
                      DialogFault{"IncludeReadsShort", "", kShortReading, "lib.txt", nullptr,
                                  std::string("[Symbridge: cannot read ") + kShortReading + "] " + kShortReading +
                                      ": " + SystemTextLine(ERROR_HANDLE_EOF),
                                  ""},
                      // Held by this test's process: the program is a second one.
                      DialogFault{"IncludeHeldByAnotherProcess", "", "inc.inc", "lib.txt", "inc.inc",
                                  "[Symbridge: cannot read inc.inc] inc.inc: " + kSharing, ""},
                      DialogFault{"ListingHeldByAnotherProcess", "", "inc.inc", "lib.txt", "lib.txt",
                                  "[Symbridge: cannot read lib.txt] lib.txt: " + kSharing, ""},
                      DialogFault{"OutputHeldByAnotherProcess", "", "inc.inc", "lib.txt", "Tool_lib.txt",
                                  "[Symbridge: cannot create Tool_lib.txt] Tool_lib.txt: " + kSharing, kPrevious}),
    [](const ::testing::TestParamInfo<DialogFault> &info) { return std::string(info.param.label); });

// A current directory the program may not write in: the output cannot be
// created, which is reported; the inputs are named with their full paths.
TEST_F(FaultsTest, DialogReportsAnOutputItCannotCreate) {
    WriteFileBytes("inc.inc", kInclude);
    WriteFileBytes("lib.txt", kListing);
    const ChildResult r = RunDialog((Dir() / "inc.inc").string(), (Dir() / "lib.txt").string(), "/proc");
    ASSERT_TRUE(r.exited);
    EXPECT_NE(r.err.find("[Symbridge: cannot create Tool_lib.txt] Tool_lib.txt: "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists("/proc/Tool_lib.txt"));
}

}  // namespace

namespace {

// The whole program on a library-sized pair: the listing read in chunks on
// several threads, the index, the lookups, the include in parts and the
// warnings, against the same run on one thread, byte for byte, with the
// report and the warnings on standard error.
TEST_F(FaultsTest, CommandLineOnAllThreadsWritesWhatOneThreadWrites) {
    const Pair pair = GeneratedPair(60000, 12000);
    WriteFileBytes("inc.inc", pair.include);
    WriteFileBytes("lib.txt", pair.listing);
    const std::string limits[] = {"1", "3", "16"};
    std::string outputs[3], errors[3];
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("SYMBRIDGE_THREADS=" + limits[i]);
        setenv("SYMBRIDGE_THREADS", limits[i].c_str(), 1);
        const ChildResult r = RunChild(
            SYMBRIDGE_CLI_EXE, {"inc.inc", "lib.txt", "-o", "out.txt", "--report", "-v"}, Dir().string(), "");
        unsetenv("SYMBRIDGE_THREADS");
        ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
        outputs[i] = ReadFileBytes("out.txt");
        errors[i] = r.err;
    }
    ASSERT_GT(outputs[0].size(), pair.include.size());
    EXPECT_NE(errors[0].find("warning"), std::string::npos);
    for (int i = 1; i < 3; ++i) {
        EXPECT_TRUE(outputs[i] == outputs[0]) << "SYMBRIDGE_THREADS=" << limits[i] << ": other bytes";
        EXPECT_TRUE(errors[i] == errors[0]) << "SYMBRIDGE_THREADS=" << limits[i] << ": other messages";
    }
}

}  // namespace

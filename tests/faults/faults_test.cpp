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
#include "support/worker_limit.h"
#include "badinput/child_process.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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
        PosixFailUndecoratorAllocationAfter(-1);
        TempDirTest::TearDown();
    }

    static void WritePair(const Pair &pair) {
        WriteFileBytes("inc.inc", pair.include);
        WriteFileBytes("lib.txt", pair.listing);
    }

    // What a run without faults writes to out.txt: the bytes every run that
    // succeeds under a fault must write too.
    void ConvertWithoutFaults(const std::vector<std::string> &args, std::string *expected) {
        std::ostringstream out, err;
        ASSERT_EQ(RunCli(args, out, err), 0) << err.str();
        *expected = ReadFileBytes("out.txt");
    }

    // The program without a limit: what every run under one must leave.
    void ConvertWithoutLimit(const std::vector<std::string> &args);
    // The program under a virtual memory limit of kb, over an earlier
    // output, leaves the files as they were without a limit: either it
    // converted, to the same bytes, or it failed with exit code 1 and kept
    // the earlier output, saying *err.
    void RunUnderLimit(unsigned long kb, const std::vector<std::string> &args, const char *threads,
                       bool *converted, std::string *err);
    std::string unlimitedOutput_;
    std::set<std::string> unlimitedFiles_;

    // Runs the command line with the n-th allocation of a layer failing, for
    // n = 0, stride, 2 * stride, ... until a run needs fewer allocations than
    // n (failAfter is the layer's fault hook: -1 turns it off and returns -1
    // once the failure came). Each run starts over an earlier output; check
    // sees its exit code, its standard error and whether the failure came.
    template <typename FailAfter, typename Check>
    void SweepAllocations(const std::vector<std::string> &args, FailAfter failAfter, int stride, int limit,
                          Check check) {
        for (int n = 0;; n += stride) {
            ASSERT_LT(n, limit) << "the sweep does not end";
            SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
            WriteFileBytes("out.txt", kPrevious);
            std::ostringstream out, err;
            failAfter(n);
            const int code = RunCli(args, out, err);
            const bool failureCame = failAfter(-1) == -1;
            check(code, err.str(), failureCame);
            if (!failureCame)
                return;
        }
    }
};

// The n-th allocation of the layer (global blocks, heap blocks, heap growth)
// fails, for n = 0, 1, 2, ... until a run needs fewer allocations than n.
TEST_F(FaultsTest, CommandLineEndsCleanlyWhicheverAllocationFails) {
    const Pair pair = GeneratedPair(40, 30);
    WritePair(pair);
    const std::vector<std::string> args = {"inc.inc", "lib.txt", "-o", "out.txt"};

    std::string expected;
    ASSERT_NO_FATAL_FAILURE(ConvertWithoutFaults(args, &expected));
    ASSERT_NE(expected.find(" PROTO SysCall "), std::string::npos);
    ASSERT_GT(expected.size(), 1000u) << "too small for the output to grow";
    const std::set<std::string> files = Entries(Dir());

    int failed = 0, toleratedFailures = 0;
    std::set<std::string> messages;
    SweepAllocations(
        args, PosixFailHeapAfter, 1, 100000, [&](int code, const std::string &message, bool failureCame) {
            EXPECT_EQ(Entries(Dir()), files) << "a file was left behind or removed";
            EXPECT_EQ(ReadFileBytes("inc.inc"), pair.include);
            EXPECT_EQ(ReadFileBytes("lib.txt"), pair.listing);
            if (!failureCame) {
                // Fewer allocations than n: the sweep has covered them all.
                EXPECT_EQ(code, 0) << message;
                EXPECT_TRUE(ReadFileBytes("out.txt") == expected);
                return;
            }
            if (code == 0) {
                // Only scratch memory may be done without.
                ++toleratedFailures;
                EXPECT_TRUE(ReadFileBytes("out.txt") == expected) << "exit 0 with other bytes";
                return;
            }
            ++failed;
            EXPECT_EQ(code, 1) << message;
            EXPECT_EQ(ReadFileBytes("out.txt"), kPrevious) << "the earlier output was changed";
            EXPECT_NE(message.find("symbridge-cli: error: memory ran out"), std::string::npos) << message;
            EXPECT_TRUE(message.find("'inc.inc'") != std::string::npos ||
                        message.find("'lib.txt'") != std::string::npos)
                << message;
            EXPECT_EQ(message.find(" prototype lines, "), std::string::npos) << message;
            EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << "one error line: " << message;
            messages.insert(message);
        });
    if (HasFatalFailure())
        return;
    // One line in the user's words, naming the file, for each step that
    // needs memory; never the routine that asked for it.
    const std::set<std::string> kMessages = {
        "symbridge-cli: error: memory ran out reading include file 'inc.inc'\n",
        "symbridge-cli: error: memory ran out reading listing 'lib.txt'\n",
        "symbridge-cli: error: memory ran out indexing include file 'inc.inc'; 'out.txt' was not changed\n",
        "symbridge-cli: error: memory ran out collecting the converted text of include file 'inc.inc'; 'out.txt' "
        "was not changed\n",
    };
    EXPECT_EQ(messages, kMessages);
    // The loads, the two tables and the growing output at the least.
    RecordProperty("failedRuns", failed);
    EXPECT_GE(failed, 5);
    EXPECT_LE(toleratedFailures, 2) << "only the two texts' masks are scratch";
}

// A library, read into its candidates and then indexed, runs out of memory
// in either step: each failure is one error line naming the library.
TEST_F(FaultsTest, CommandLineOnALibraryTellsRunningOutOfMemoryInOneLine) {
    const fs::path library = fs::path(SYMBRIDGE_COFF_FIXTURES) / "ab-x86.lib";
    if (!fs::exists(library))
        GTEST_SKIP() << "the reader's fixtures were not built (no clang-14 or llvm-14 tools)";
    fs::copy_file(library, "ab.lib");
    WriteFileBytes("inc.inc", "AddInts PROTO C :SDWORD, :SDWORD\r\nReset PROTO C\r\nShared PROTO C :SDWORD\r\n");
    const std::vector<std::string> args = {"inc.inc", "ab.lib", "-o", "out.txt"};
    std::string expected;
    ASSERT_NO_FATAL_FAILURE(ConvertWithoutFaults(args, &expected));
    int failed = 0;
    SweepAllocations(
        args, PosixFailHeapAfter, 1, 100000, [&](int code, const std::string &message, bool failureCame) {
            if (!failureCame) {
                EXPECT_EQ(code, 0) << message;
                return;
            }
            if (code == 0) {
                EXPECT_TRUE(ReadFileBytes("out.txt") == expected) << "exit 0 with other bytes";
                return;
            }
            ++failed;
            EXPECT_EQ(code, 1) << message;
            EXPECT_EQ(ReadFileBytes("out.txt"), kPrevious);
            EXPECT_EQ(message.rfind("symbridge-cli: error: memory ran out", 0), 0u) << message;
            EXPECT_TRUE(message.find("'ab.lib'") != std::string::npos ||
                        message.find("'inc.inc'") != std::string::npos)
                << message;
            EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << "one error line: " << message;
        });
    if (HasFatalFailure())
        return;
    EXPECT_GE(failed, 3);
}

// A listing of functions whose parameters are templates of templates, whose
// names the undecorator remembers as it parses (allocating for each), and an
// include of a prototype for every third of them.
Pair TemplatePair(int functions) {
    Pair pair;
    for (int i = 0; i < functions; ++i) {
        const std::string name = "f" + std::to_string(i);
        pair.listing += "SECTION HEADER #" + std::to_string(i + 1) +
                        "\r\n60501020 flags\r\n         COMDAT; sym= \"void __cdecl " + name +
                        "(struct Box<struct Box<int> >)\" (?" + name + "@@YAXU?$Box@U?$Box@H@@@@@Z)\r\n";
        if (i % 3 == 0)
            pair.include += name + " PROTO C :DWORD\r\n";
    }
    return pair;
}

// Whichever allocation of the undecorator fails (inside LLVM's demangler,
// which ends the process in its own build), on one thread or on all of them
// (the failure then comes on one of the pool's threads and is carried to
// the caller), the run fails as out of memory in one line naming the files,
// with the earlier output as it was and no temporary left.
TEST_F(FaultsTest, CommandLineEndsCleanlyWhicheverAllocationOfTheUndecoratorFails) {
    struct Case {
        const char *what;
        unsigned threads;  // 0: the hardware's count
        int functions;
        int stride;  // every stride-th allocation is made to fail
    };
    const Case cases[] = {
        {"one thread", 1, 60, 1},
        {"all threads", 0, 3000, 97},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WorkerLimitScope threads(c.threads);
        WritePair(TemplatePair(c.functions));
        const std::vector<std::string> args = {"inc.inc", "lib.txt", "-o", "out.txt"};
        std::string expected;
        ASSERT_NO_FATAL_FAILURE(ConvertWithoutFaults(args, &expected));
        ASSERT_NE(expected.find("?f0@@YAXU?$Box@U?$Box@H@@@@@Z PROTO SysCall :DWORD"), std::string::npos);
        const std::set<std::string> files = Entries(Dir());

        int failed = 0;
        SweepAllocations(args, PosixFailUndecoratorAllocationAfter, c.stride, 1000000,
                         [&](int code, const std::string &message, bool failureCame) {
                             EXPECT_EQ(Entries(Dir()), files) << "a file was left behind or removed";
                             if (!failureCame) {
                                 EXPECT_EQ(code, 0) << message;
                                 EXPECT_TRUE(ReadFileBytes("out.txt") == expected);
                                 return;
                             }
                             ++failed;
                             EXPECT_EQ(code, 1) << message;
                             EXPECT_EQ(ReadFileBytes("out.txt"), kPrevious) << "the earlier output was changed";
                             EXPECT_EQ(message,
                                       "symbridge-cli: error: memory ran out looking up the prototypes of include "
                                       "file 'inc.inc' in listing 'lib.txt'; 'out.txt' was not changed\n");
                         });
        if (HasFatalFailure())
            return;
        RecordProperty(std::string("failedRuns ") + c.what, failed);
        EXPECT_GE(failed, 2) << "the undecorator's allocations were not reached";
    }
}

// The least limit in KiB, to within 256, at which fits(kb) holds, given that
// it holds at high and not at low.
template <typename Fits>
unsigned long LeastLimit(unsigned long low, unsigned long high, Fits fits) {
    while (high - low > 256) {
        const unsigned long mid = (low + high) / 2;
        (fits(mid) ? high : low) = mid;
    }
    return high;
}

// A child's standard error and status under a virtual memory limit of kb.
// threads, when given, is asked for through SYMBRIDGE_THREADS: a small
// input otherwise runs on one thread.
ChildResult RunLimited(unsigned long kb, const std::vector<std::string> &args, const char *threads = nullptr) {
    const std::string ask = threads != nullptr ? std::string("SYMBRIDGE_THREADS=") + threads + " " : "";
    std::vector<std::string> shellArgs = {
        "-c", "ulimit -v " + std::to_string(kb) + " && " + ask + "exec \"$0\" \"$@\"", SYMBRIDGE_CLI_EXE};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return RunChild("/bin/sh", shellArgs, fs::current_path().string(), "");
}

void FaultsTest::ConvertWithoutLimit(const std::vector<std::string> &args) {
    const ChildResult free = RunChild(SYMBRIDGE_CLI_EXE, args, Dir().string(), "");
    ASSERT_TRUE(free.exited && free.exitCode == 0) << free.err;
    unlimitedOutput_ = ReadFileBytes("out.txt");
    unlimitedFiles_ = Entries(Dir());
}

void FaultsTest::RunUnderLimit(unsigned long kb, const std::vector<std::string> &args, const char *threads,
                               bool *converted, std::string *err) {
    WriteFileBytes("out.txt", kPrevious);
    const ChildResult r = RunLimited(kb, args, threads);
    ASSERT_TRUE(r.exited) << "killed by signal " << r.signal << "\n" << r.err;
    EXPECT_EQ(Entries(Dir()), unlimitedFiles_) << "a file was left behind or removed";
    *converted = r.exitCode == 0;
    *err = r.err;
    if (*converted) {
        EXPECT_TRUE(ReadFileBytes("out.txt") == unlimitedOutput_) << "exit 0 with other bytes";
        return;
    }
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(ReadFileBytes("out.txt"), kPrevious) << "the earlier output was changed";
}

bool StartsUnder(unsigned long kb) {
    const ChildResult r = RunLimited(kb, {"--version"});
    return r.exited && r.exitCode == 0;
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
    WritePair(pair);
    const std::vector<std::string> args = {"inc.inc", "lib.txt", "-o", "out.txt"};

    ASSERT_NO_FATAL_FAILURE(ConvertWithoutLimit(args));

    // The least limit at which the program starts at all.
    ChildResult probe = RunLimited(1024 * 1024, {"--version"});
    ASSERT_TRUE(probe.exited && probe.exitCode == 0) << "does not even start within 1 GiB: " << probe.err;
    const unsigned long high = LeastLimit(1024, 1024 * 1024, StartsUnder);

    // The listing is held about twice (the check's copy and the loaded
    // text), with its masks and table: some 3 times its size, in steps.
    const unsigned long span = 3 * pair.listing.size() / 1024 + 8192;
    const unsigned long step = span / 48;
    int outOfMemory = 0, converted = 0;
    for (unsigned long kb = high; kb <= high + span; kb += step) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kb));
        bool convertedNow = false;
        std::string err;
        ASSERT_NO_FATAL_FAILURE(RunUnderLimit(kb, args, nullptr, &convertedNow, &err));
        if (convertedNow) {
            ++converted;
            continue;
        }
        ++outOfMemory;
        EXPECT_NE(err.find("symbridge-cli: error: memory ran out"), std::string::npos) << err;
    }
    RecordProperty("outOfMemoryRuns", outOfMemory);
    RecordProperty("convertedRuns", converted);
    EXPECT_GT(outOfMemory, 0) << "no limit was low enough to run out of memory in the conversion";
    EXPECT_GT(converted, 0) << "no limit was high enough for the conversion";
}

// The same under limits the system sets, on the pool's threads, where the
// undecorator's allocations fail among all the others: from the least limit
// the program starts at up to one at which it converts, every run converts
// exactly or fails in one line saying memory ran out, never by a signal.
TEST_F(FaultsTest, CommandLineUnderAMemoryLimitNeverAbortsInTheLookups) {
#ifdef SYMBRIDGE_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here allows";
#endif
    const Pair pair = TemplatePair(10000);
    WritePair(pair);
    const std::vector<std::string> args = {"inc.inc", "lib.txt", "-o", "out.txt"};
    // On every thread, as a library's listing runs: each thread's heap then
    // takes address space of its own, which puts the lookups' allocations
    // where a limit catches them.
    const char *threads = "16";
    ASSERT_NO_FATAL_FAILURE(ConvertWithoutLimit(args));

    ChildResult probe = RunLimited(4 * 1024 * 1024, {"--version"});
    ASSERT_TRUE(probe.exited && probe.exitCode == 0) << "does not even start within 4 GiB: " << probe.err;
    const unsigned long high = LeastLimit(1024, 4 * 1024 * 1024, StartsUnder);
    // A limit at which it converts every time: each thread's heap takes
    // address space of its own, so this is far above what the texts need,
    // and how much the threads take differs from run to run, so that a
    // limit below it may convert once by chance.
    unsigned long converts = high;
    for (int inARow = 0; inARow < 3;) {
        probe = RunLimited(converts, args, threads);
        ASSERT_TRUE(probe.exited) << "killed by signal " << probe.signal << "\n" << probe.err;
        if (probe.exitCode == 0) {
            ++inARow;
            continue;
        }
        inARow = 0;
        ASSERT_LT(converts, 4ul * 1024 * 1024) << "does not convert within 4 GiB";
        converts *= 2;
    }

    // More room starts more of the pool's threads, each with a heap of its
    // own, so limits well above that one still run out, in other places.
    // The limits grow by the same factor from one to the next, so that the
    // low ones, where the first of the pool's threads just fits, are swept
    // as finely however high the limit that always converts lies.
    const unsigned long top = std::min(converts * 16, 4ul * 1024 * 1024);
    const double factor = std::pow(static_cast<double>(top) / static_cast<double>(high), 1.0 / 32);
    int inLookups = 0, converted = 0;
    for (int round = 0; round < 2; ++round)
        for (double limit = static_cast<double>(high); limit <= static_cast<double>(top) * 1.0001;
             limit *= factor) {
            const unsigned long kb = static_cast<unsigned long>(limit);
            SCOPED_TRACE("ulimit -v " + std::to_string(kb));
            bool convertedNow = false;
            std::string err;
            ASSERT_NO_FATAL_FAILURE(RunUnderLimit(kb, args, threads, &convertedNow, &err));
            if (convertedNow) {
                ++converted;
                continue;
            }
            EXPECT_EQ(err.rfind("symbridge-cli: error: memory ran out ", 0), 0u) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            if (err.find("looking up the prototypes") != std::string::npos)
                ++inLookups;
        }
    RecordProperty("outOfMemoryInTheLookups", inLookups);
    RecordProperty("convertedRuns", converted);
    EXPECT_GT(inLookups, 0) << "no limit ran out of memory where the undecorator works";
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
    const char *kind;     // "fifo", "socket", "dir", or "" for the pair as files
    std::string include;  // as answered; made as kind when kind is set
    std::string listing;
    const char *held;    // held open, sharing nothing, by the test, or null
    std::string report;  // on standard error, as the terminal box shows it
    std::string includeBytes = kInclude;
    std::string listingBytes = kListing;
};

class DialogFaultTest : public FaultsTest, public ::testing::WithParamInterface<DialogFault> {};

void PrintTo(const DialogFault &c, std::ostream *os) { *os << c.label; }

// The program reports the failure in a box naming the file with the
// system's reason, then ends as it would otherwise, the viewer included.
// An earlier output is kept byte for byte; without one, none is left.
TEST_P(DialogFaultTest, ReportsTheFileAndTheReasonAndKeepsTheEarlierOutput) {
    const DialogFault &c = GetParam();
    if (c.include == kShortReading && !ReadsShort(kShortReading))
        GTEST_SKIP() << kShortReading << " does not read short here";
    WriteFileBytes("inc.inc", c.includeBytes);
    WriteFileBytes("lib.txt", c.listingBytes);
    const std::string special = std::string(c.kind) == "" ? "" : c.include != "inc.inc" ? c.include : c.listing;
    if (std::string(c.kind) == "fifo") {
        ASSERT_EQ(mkfifo(special.c_str(), 0644), 0);
    } else if (std::string(c.kind) == "socket") {
        ASSERT_TRUE(MakeSocket(special));
    } else if (std::string(c.kind) == "dir") {
        ASSERT_TRUE(fs::create_directory(special));
    }
    const bool outputHeld = c.held != nullptr && std::string(c.held) == "Tool_lib.txt";
    for (bool earlier : {true, false}) {
        if (!earlier && outputHeld)
            continue;
        SCOPED_TRACE(earlier ? "with an earlier output" : "without an earlier output");
        if (earlier)
            WriteFileBytes("Tool_lib.txt", kPrevious);
        else
            fs::remove("Tool_lib.txt");
        const std::set<std::string> files = Entries(Dir());

        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.held != nullptr) {
            held = CreateFileA(c.held, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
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
        EXPECT_EQ(ReadFileBytes("inc.inc"), c.includeBytes);
        EXPECT_EQ(ReadFileBytes("lib.txt"), c.listingBytes);
        EXPECT_EQ(Entries(Dir()), files) << "a file was left behind or removed";
        if (earlier) {
            EXPECT_EQ(ReadFileBytes("Tool_lib.txt"), kPrevious) << "the earlier output was changed";
        } else {
            EXPECT_FALSE(fs::exists("Tool_lib.txt")) << "a failed run left an output behind";
        }
    }
}

const std::string kNotSupported = SystemTextLine(ERROR_NOT_SUPPORTED);
const std::string kSharing = SystemTextLine(ERROR_SHARING_VIOLATION);
const std::string kDenied = SystemTextLine(ERROR_ACCESS_DENIED);
const char kNeedsCrLf[] = "; a Windows text file needs CR LF line ends";

INSTANTIATE_TEST_SUITE_P(
    Faults, DialogFaultTest,
    ::testing::Values(
        DialogFault{"FifoAsInclude", "fifo", "pipe.inc", "lib.txt", nullptr,
                    "[Symbridge: cannot read pipe.inc] pipe.inc: " + kNotSupported},
        DialogFault{"FifoAsListing", "fifo", "inc.inc", "pipe.txt", nullptr,
                    "[Symbridge: cannot read pipe.txt] pipe.txt: " + kNotSupported},
        DialogFault{"DeviceAsInclude", "", "/dev/null", "lib.txt", nullptr,
                    "[Symbridge: cannot read /dev/null] /dev/null: " + kNotSupported},
        DialogFault{"SocketAsListing", "socket", "inc.inc", "lib.sock", nullptr,
                    "[Symbridge: cannot read lib.sock] lib.sock: " + kNotSupported},
        DialogFault{"DirectoryAsInclude", "dir", "incdir", "lib.txt", nullptr,
                    "[Symbridge: cannot read incdir] incdir: " + kDenied},
        DialogFault{"DirectoryAsListing", "dir", "inc.inc", "libdir", nullptr,
                    "[Symbridge: cannot read libdir] libdir: " + kDenied},
        DialogFault{"IncludeReadsShort", "", kShortReading, "lib.txt", nullptr,
                    std::string("[Symbridge: cannot read ") + kShortReading + "] " + kShortReading + ": " +
                        SystemTextLine(ERROR_HANDLE_EOF)},
        DialogFault{
            "LfOnlyInclude", "", "inc.inc", "lib.txt", nullptr,
            std::string(
                "[Symbridge: cannot read the lines of inc.inc] inc.inc: its lines end in LF alone, not in CR LF") +
                kNeedsCrLf,
            "; include\n\t\tfoo PROTO :DWORD,:DWORD\nbar PROTO C :DWORD\n"},
        // Told as an error: the include copied unconverted would look like a
        // conversion that found no function.
        DialogFault{
            "LfOnlyListing", "", "inc.inc", "lib.txt", nullptr,
            std::string(
                "[Symbridge: cannot read the lines of lib.txt] lib.txt: its lines end in LF alone, not in CR LF, so no COMDAT "
                "line can be read from it") +
                kNeedsCrLf,
            kInclude, "60501020 flags\n         COMDAT; sym= \"void __cdecl foo(int,int)\" (?foo@@YAXHH@Z)\n"},
        DialogFault{"EmptyListing", "", "inc.inc", "lib.txt", nullptr,
                    "[Symbridge: cannot read the lines of lib.txt] lib.txt: it is empty", kInclude, ""},
        // Held by this test's process: the program is a second one.
        DialogFault{"IncludeHeldByAnotherProcess", "", "inc.inc", "lib.txt", "inc.inc",
                    "[Symbridge: cannot read inc.inc] inc.inc: " + kSharing},
        DialogFault{"ListingHeldByAnotherProcess", "", "inc.inc", "lib.txt", "lib.txt",
                    "[Symbridge: cannot read lib.txt] lib.txt: " + kSharing},
        DialogFault{"OutputHeldByAnotherProcess", "", "inc.inc", "lib.txt", "Tool_lib.txt",
                    "[Symbridge: cannot create Tool_lib.txt] Tool_lib.txt: " + kSharing}),
    [](const ::testing::TestParamInfo<DialogFault> &info) { return std::string(info.param.label); });

// The dialog program under ulimit -v, from the least limit at which it
// converts a tiny pair up to one that leaves room for a large conversion:
// every run writes exactly the converted bytes or tells that memory ran out
// and leaves the earlier output as it was (or none where there was none).
TEST_F(FaultsTest, DialogUnderAMemoryLimitConvertsOrKeepsTheEarlierOutput) {
#ifdef SYMBRIDGE_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here allows";
#endif
    const Pair pair = GeneratedPair(20000, 2000);
    WriteFileBytes("big.inc", pair.include);
    WriteFileBytes("big.txt", pair.listing);
    WriteFileBytes("inc.inc", kInclude);
    WriteFileBytes("lib.txt", kListing);
    auto run = [&](unsigned long kb, const std::string &include, const std::string &listing) {
        return RunChild(
            "/bin/sh", {"-c", "ulimit -v " + std::to_string(kb) + " && exec \"$0\"", SYMBRIDGE_DIALOG_EXE},
            Dir().string(), include + "\n" + listing + "\nOK\n", {{"VISUAL", "true"}, {"EDITOR", "true"}});
    };
    ChildResult free = run(4 * 1024 * 1024, "big.inc", "big.txt");
    ASSERT_TRUE(free.exited) << free.err;
    const std::string expected = ReadFileBytes("Tool_big.txt");
    ASSERT_NE(expected.find(" PROTO SysCall "), std::string::npos) << free.err;
    ASSERT_TRUE(fs::remove("Tool_big.txt"));

    // The least limit at which the tiny pair converts.
    auto tinyConverts = [&](unsigned long kb) {
        fs::remove("Tool_lib.txt");
        const ChildResult r = run(kb, "inc.inc", "lib.txt");
        return r.exited && ReadFileBytes("Tool_lib.txt").find("TEXTEQU") != std::string::npos;
    };
    ASSERT_TRUE(tinyConverts(1024 * 1024)) << "does not even convert a tiny pair within 1 GiB";
    const unsigned long high = LeastLimit(1024, 1024 * 1024, tinyConverts);

    const unsigned long span = 3 * pair.listing.size() / 1024 + 8192;
    const unsigned long step = span / 40;
    int outOfMemory = 0, converted = 0, nRun = 0;
    for (unsigned long kb = high; kb <= high + span; kb += step, ++nRun) {
        const bool earlier = nRun % 2 == 0;
        SCOPED_TRACE("ulimit -v " + std::to_string(kb) + (earlier ? ", earlier output" : ", no earlier output"));
        if (earlier)
            WriteFileBytes("Tool_big.txt", kPrevious);
        else
            fs::remove("Tool_big.txt");
        const ChildResult r = run(kb, "big.inc", "big.txt");
        ASSERT_TRUE(r.exited) << "killed by signal " << r.signal << "\n" << r.err;
        EXPECT_EQ(ReadFileBytes("big.inc"), pair.include);
        EXPECT_EQ(ReadFileBytes("big.txt"), pair.listing);
        const bool exists = fs::exists("Tool_big.txt");
        const std::string output = ReadFileBytes("Tool_big.txt");
        if (exists && output == expected) {
            ++converted;
            EXPECT_EQ(r.err.find("memory"), std::string::npos) << r.err;
            continue;
        }
        ++outOfMemory;
        EXPECT_NE(r.err.find(SystemTextLine(ERROR_NOT_ENOUGH_MEMORY)), std::string::npos) << r.err;
        if (earlier)
            EXPECT_EQ(output, kPrevious) << "the earlier output was changed";
        else
            EXPECT_FALSE(exists) << "a failed run left an output behind";
    }
    RecordProperty("outOfMemoryRuns", outOfMemory);
    RecordProperty("convertedRuns", converted);
    EXPECT_GT(outOfMemory, 0) << "no limit was low enough to run out of memory in the conversion";
    EXPECT_GT(converted, 0) << "no limit was high enough for the conversion";
}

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

// The job driver: output file, load, index, hand-over and the cleanup when
// the job ends early.
#include "support/report_capture.h"
#include "support/tempdir.h"
#include "textkit_test_util.h"

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;

namespace {

// What the per-file routine saw on entry.
struct Seen {
    int calls = 0;
    HWND hOwner = nullptr;
    bool hadOutFile = false;
    DWORD nLine = 0;
    DWORD nCommand = 0;
    char *pLine = nullptr;
    DWORD cLines = 0;
    std::vector<std::string> lines;
};
Seen g_seen;

// Records the entry state, writes every line to the output file when there
// is one (collected, then rewritten whole, as a per-file routine must), and
// releases the record as its contract demands.
DWORD RecordingPerFile(HWND hOwner, LineIndex *pRecord) {
    ++g_seen.calls;
    g_seen.hOwner = hOwner;
    g_seen.hadOutFile = pRecord->hOutFile != nullptr;
    g_seen.nLine = pRecord->nLine;
    g_seen.nCommand = pRecord->nCommand;
    g_seen.pLine = pRecord->pLine;
    g_seen.cLines = pRecord->cCrLfLines + pRecord->cTailLines;
    std::string output;
    for (DWORD n = 1; n <= g_seen.cLines; ++n) {
        pRecord->nLine = n;
        const SelectedLine line = LineIndexSelect(pRecord);
        g_seen.lines.emplace_back(line.pLine, line.cchLine);
        output.append(line.pLine, line.cchLine).append("|");
    }
    if (pRecord->hOutFile != nullptr)
        RewriteJobOutput(pRecord->hOutFile, output.data(), static_cast<DWORD>(output.size()));
    pRecord->nCommand = LI_RELEASE;
    LineIndexCommand(pRecord);
    return 42;
}

#ifndef _WIN32
int OpenDescriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}
#endif

class LineJobTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        g_seen = Seen();
    }
    HWND Owner() const { return reinterpret_cast<HWND>(static_cast<intptr_t>(0x1234)); }
};

TEST_F(LineJobTest, LoadsIndexesAndHandsTheRecordOver) {
    WriteFileBytes("in.txt", "first\r\nsecond\r\nthird");
    for (bool withOutput : {true, false}) {
        SCOPED_TRACE(withOutput ? "with output file" : "without output file");
        g_seen = Seen();
        LineIndex record = {};
        ReportCapture capture;
        const DWORD result =
            RunLineJob(Owner(), "in.txt", &record, withOutput ? "out.txt" : nullptr, RecordingPerFile);
        EXPECT_EQ(result, 42u);
        EXPECT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.hOwner, Owner());
        EXPECT_EQ(g_seen.hadOutFile, withOutput);
        EXPECT_EQ(g_seen.nLine, 1u);
        EXPECT_EQ(g_seen.nCommand, static_cast<DWORD>(LI_SELECT));
        EXPECT_EQ(g_seen.pLine, nullptr) << "no line is selected yet";
        EXPECT_EQ(g_seen.lines, (std::vector<std::string>{"first", "second", "third"}));
        EXPECT_TRUE(capture.reports().empty());
        if (withOutput) {
            EXPECT_EQ(ReadFileBytes("out.txt"), "first|second|third|");
            EXPECT_TRUE(ClosedAndRemovable("out.txt"));
        } else {
            EXPECT_FALSE(fs::exists("out.txt"));
        }
        EXPECT_EQ(ReadFileBytes("in.txt"), "first\r\nsecond\r\nthird");
    }
}

// A job that fails keeps an earlier output byte for byte, and one it
// created goes again: no empty file is left that looks like a conversion.
TEST_F(LineJobTest, JobsThatFailKeepAnEarlierOutputAndLeaveNoNewOne) {
    fs::create_directory("folder");
    struct Case {
        const char *what;
        const char *input;
        const char *bytes;    // written to in.txt; null: no in.txt
        const char *caption;  // of the one report; null: any
        const char *text;     // its text behind the name, null: the system's
        DWORD code;           // the error that system text is for, 0: the one the job left
    };
    const std::vector<Case> cases = {
        {"empty input", "in.txt", "", "Symbridge: cannot read the lines of in.txt", "it is empty", 0},
        {"two-byte input", "in.txt", "\r\n", "Symbridge: cannot read the lines of in.txt",
         "it has no lines (2 bytes); a Windows text file needs CR LF line ends", 0},
        {"one-byte input", "in.txt", "a", "Symbridge: cannot read the lines of in.txt",
         "it has no lines (1 bytes); a Windows text file needs CR LF line ends", 0},
        {"LF-only input", "in.txt", "one\ntwo\n", "Symbridge: cannot read the lines of in.txt",
         "its lines end in LF alone, not in CR LF; a Windows text file needs CR LF line ends", 0},
        {"CR-only input", "in.txt", "one\rtwo\r", "Symbridge: cannot read the lines of in.txt",
         "its lines end in CR alone, not in CR LF; a Windows text file needs CR LF line ends", 0},
        // The index would read the line behind the LF as a part of line 2.
        {"input with a LF alone among CR LF lines", "in.txt", "one\r\ntwo\nthree\r\nfour\nfive",
         "Symbridge: cannot read the lines of in.txt",
         "line 2 ends in LF alone, other lines in CR LF; a Windows text file needs CR LF line ends", 0},
        {"input whose last line ends in a LF alone", "in.txt", "one\r\ntwo\n",
         "Symbridge: cannot read the lines of in.txt",
         "line 2 ends in LF alone, other lines in CR LF; a Windows text file needs CR LF line ends", 0},
        {"missing input", "missing.txt", nullptr, nullptr, nullptr, ERROR_FILE_NOT_FOUND},
        {"directory as input", "folder", nullptr, "Symbridge: cannot read folder", nullptr, 0},
        {"wildcard input", "i?.txt", "a\r\nb\r\n", "Symbridge: cannot read i?.txt", nullptr, 0},
    };
    for (const Case &c : cases)
        for (bool earlier : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (earlier ? ", earlier output" : ", no earlier output"));
            g_seen = Seen();
            if (c.bytes != nullptr)
                WriteFileBytes("in.txt", c.bytes);
            if (earlier)
                WriteFileBytes("out.txt", "previous run");
#ifndef _WIN32
            const int descriptors = OpenDescriptors();
#endif
            LineIndex record = {};
            ReportCapture capture;
            EXPECT_EQ(RunLineJob(Owner(), c.input, &record, "out.txt", RecordingPerFile), 0u);
            EXPECT_EQ(g_seen.calls, 0);
            const LineIndex zero = {};
            EXPECT_EQ(std::memcmp(&record, &zero, sizeof record), 0) << "the record is left empty";
            const DWORD code = GetLastError();
            if (c.code != 0) {
                EXPECT_EQ(code, c.code);
            }
            ASSERT_EQ(capture.reports().size(), 1u);
            if (c.caption != nullptr) {
                EXPECT_EQ(capture.reports()[0].caption, c.caption);
            }
            EXPECT_EQ(capture.reports()[0].text,
                      std::string(c.input) + ": " + (c.text != nullptr ? std::string(c.text) : SystemText(code)));
#ifndef _WIN32
            EXPECT_EQ(OpenDescriptors(), descriptors);
#endif
            if (earlier) {
                EXPECT_EQ(ReadFileBytes("out.txt"), "previous run");
                EXPECT_TRUE(ClosedAndRemovable("out.txt"));
            } else {
                EXPECT_FALSE(fs::exists("out.txt"));
            }
            if (c.bytes != nullptr)
                fs::remove("in.txt");
        }
}

// The per-file routine's result replaces an earlier output whatever their
// lengths: longer, shorter (cut to the new end) and of the same length.
TEST_F(LineJobTest, RewrittenOutputHoldsExactlyTheNewBytes) {
    WriteFileBytes("in.txt", "first\r\nsecond\r\nthird");
    for (const std::string &earlier :
         std::vector<std::string>{"", "x", std::string(200, 'e'), "first|second|third|"}) {
        SCOPED_TRACE(earlier.size());
        WriteFileBytes("out.txt", earlier);
        LineIndex record = {};
        EXPECT_EQ(RunLineJob(Owner(), "in.txt", &record, "out.txt", RecordingPerFile), 42u);
        EXPECT_EQ(ReadFileBytes("out.txt"), "first|second|third|");
        EXPECT_TRUE(ClosedAndRemovable("out.txt"));
    }
}

#ifndef _WIN32
// A file that may not grow past a limit stands for a disk that runs out of
// room during the rewrite: one that must grow is left exactly as it was,
// and one that does not grow needs no room and is rewritten.
TEST_F(LineJobTest, RewriteThatRunsOutOfRoomLeavesTheOldBytes) {
    struct Case {
        const char *what;
        std::string old;
        std::string replacement;
        bool written;
    };
    const std::vector<Case> cases = {
        {"grows past the limit", std::string(100, 'o'), std::string(300, 'n'), false},
        {"grows from nothing past the limit", "", std::string(300, 'n'), false},
        {"shrinks", std::string(250, 'o'), std::string(50, 'n'), true},
        {"keeps its length", std::string(250, 'o'), std::string(250, 'n'), true},
    };
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before), 0);
    rlimit limit = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes("out.txt", c.old);
        DWORD created = 1;
        HANDLE h = OpenOutputKeepingContent("out.txt", &created);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(created, 0u);
        rlimit small = limit;
        small.rlim_cur = 200 + (c.old.size() > 200 ? c.old.size() : 0);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const DWORD ok = RewriteOutputFile(h, c.replacement.data(), static_cast<DWORD>(c.replacement.size()));
        const DWORD code = GetLastError();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        CloseHandle(h);
        EXPECT_EQ(ok, c.written ? 1u : 0u);
        if (!c.written) {
            EXPECT_EQ(code, static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
        }
        EXPECT_EQ(ReadFileBytes("out.txt"), c.written ? c.replacement : c.old);
    }
    sigaction(SIGXFSZ, &before, nullptr);
}
#endif

TEST_F(LineJobTest, OutputThatCannotBeCreatedStopsTheJobBeforeTheInputIsRead) {
    // A missing input would be reported the moment the job tried to load it.
    fs::create_directory("folder");
    for (const char *output : {"missing-dir\\out.txt", "missing-dir/out.txt", "folder"}) {
        SCOPED_TRACE(output);
        LineIndex record = {};
        ReportCapture capture;
        EXPECT_EQ(RunLineJob(Owner(), "missing.txt", &record, output, RecordingPerFile), 0u);
        // Only the output is reported, with the system's reason.
        const DWORD code = GetLastError();
        ASSERT_EQ(capture.reports().size(), 1u);
        EXPECT_EQ(capture.reports()[0].caption, std::string("Symbridge: cannot create ") + output);
        EXPECT_EQ(capture.reports()[0].text, std::string(output) + ": " + SystemText(code));
        EXPECT_EQ(g_seen.calls, 0);
        EXPECT_EQ(record.hOutFile, nullptr);
        EXPECT_FALSE(fs::exists("missing-dir"));
    }
    EXPECT_TRUE(fs::is_directory("folder"));
}

TEST_F(LineJobTest, OutputNamingTheInputFileIsRefusedAndTheInputKept) {
    const std::string text = "keep\r\nme\r\n";
    WriteFileBytes("in.txt", text);
    std::error_code ec;
    fs::create_hard_link("in.txt", "alias.txt", ec);
    std::vector<std::string> outputs = {"in.txt", ".\\in.txt", "./in.txt", WithBackslashes(Dir() / "in.txt")};
    if (!ec)
        outputs.push_back("alias.txt");
    for (const std::string &output : outputs) {
        SCOPED_TRACE(output);
        LineIndex record = {};
        ReportCapture capture;
        EXPECT_EQ(RunLineJob(Owner(), "in.txt", &record, output.c_str(), RecordingPerFile), 0u);
        EXPECT_EQ(g_seen.calls, 0);
        EXPECT_EQ(record.hOutFile, nullptr);
        EXPECT_EQ(ReadFileBytes("in.txt"), text);
    }
    // A wildcard input opens nothing, but the lookup resolves it to the
    // output file, which must not be rewritten for a job that cannot run.
    for (const char *input : {"i?.txt", "in.tx*", ".\\i?.txt"}) {
        SCOPED_TRACE(input);
        LineIndex record = {};
        ReportCapture capture;
        EXPECT_EQ(RunLineJob(Owner(), input, &record, "in.txt", RecordingPerFile), 0u);
        EXPECT_EQ(g_seen.calls, 0);
        EXPECT_EQ(record.hOutFile, nullptr);
        EXPECT_EQ(ReadFileBytes("in.txt"), text);
    }
    // A different file of the same content is no obstacle.
    WriteFileBytes("copy.txt", text);
    LineIndex record = {};
    EXPECT_EQ(RunLineJob(Owner(), "in.txt", &record, "copy.txt", RecordingPerFile), 42u);
    EXPECT_EQ(ReadFileBytes("copy.txt"), "keep|me|");
}

}  // namespace

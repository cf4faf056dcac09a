// Name resolution, whole-file loading and the two opening routines.
#include "support/change_file.h"
#include "support/cut_file.h"
#include "support/report_capture.h"
#include "support/tempdir.h"
#include "support/worker_limit.h"
#include "textkit_test_util.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// The compiler may take any strlen of a 260-byte array to be below 260, so
// the terminator is looked for inside the buffer instead.
bool TerminatedInside(const char (&buffer)[kResolvedNameSize]) {
    return std::memchr(buffer, '\0', sizeof buffer) != nullptr;
}

// The block as the system holds it: every byte behind the text is zero, and
// there are at least the 18 that scans may read past the end.
void ExpectZerosBehindTheText(const TextBlock &block) {
    const size_t cbBlock = GlobalSize(block.hMem);
    ASSERT_GE(cbBlock, size_t(block.cbText) + 18);
    const char *end = block.pText + block.cbText;
    const size_t cbZeros = cbBlock - block.cbText;
    EXPECT_EQ(std::count(end, end + cbZeros, '\0'), static_cast<std::ptrdiff_t>(cbZeros));
}

class FileLoadTest : public TempDirTest {
protected:
    // Makes a file of the given size without writing its bytes; false where
    // the file system cannot.
    static bool MakeSparseFile(const char *name, uint64_t size) {
        // resize_file needs an existing file, so an empty one is made first. Growing it adds zeros
        // that many file systems keep without using disk space.
        WriteFileBytes(name, "");
        std::error_code ec;
        fs::resize_file(name, size, ec);
        // The order of the tests matters: the first !ec judges the resize, then file_size
        // overwrites ec, and the last !ec judges that call.
        return !ec && fs::file_size(name, ec) == size && !ec;
    }
};

TEST_F(FileLoadTest, ResolvesNamesAgainstCurrentDirectoryOrUsesThemAsTyped) {
    fs::create_directory("sub");
    WriteFileBytes("lib.txt", "x");
    WriteFileBytes(fs::path("sub") / "lib.txt", "y");
    const std::string cwd = CurrentDirectory();
    const std::string absolute = WithBackslashes(Dir() / "sub" / "lib.txt");
    const std::string absoluteSlashes = WithSlashes(Dir() / "sub" / "lib.txt");

    struct Case {
        std::string name;
        std::string resolved;
    };
    // Only the bare name gets the current directory and a backslash in front. A name with a
    // directory part must come back byte for byte, relative or absolute.
    const std::vector<Case> cases = {
        {"lib.txt", cwd + "\\lib.txt"},
        {"sub\\lib.txt", "sub\\lib.txt"},
        {absolute, absolute},
        // A forward slash marks a directory part just as a backslash does.
        {"sub/lib.txt", "sub/lib.txt"},
        {absoluteSlashes, absoluteSlashes},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture capture;
        char *result = SetTestFichier(c.name.c_str());
        // Compared as pointers: success returns the shared buffer itself, so the text lasts only
        // until the next name is resolved.
        ASSERT_EQ(result, ResolvedName);
        EXPECT_EQ(std::string(ResolvedName), c.resolved);
        // The lookup fills FindData with the entry's own name, without directories, which is why
        // one expected value serves all five cases.
        EXPECT_STREQ(FindData.cFileName, "lib.txt");
        EXPECT_TRUE(capture.reports().empty());
    }
}

TEST_F(FileLoadTest, AtDriveRootTheSeparatorIsStillAppended) {
    // The temp directory's first component is an entry that surely exists at
    // the root of its drive.
    const fs::path root = Dir().root_path();
    // relative_path drops the root, so its first part is the top-level entry: "tmp" for
    // /tmp/symbridge-test-7.
    const std::string entry = Dir().relative_path().begin()->string();
    fs::current_path(root);
    const std::string cwd = CurrentDirectory();
    ASSERT_FALSE(cwd.empty());
    // A root is the one current directory that already ends in a separator. The expected name then
    // has two in a row: "C:\" and "Users" give "C:\\Users".
    ASSERT_TRUE(cwd.back() == '\\' || cwd.back() == '/') << cwd;

    ReportCapture capture;
    ASSERT_EQ(SetTestFichier(entry.c_str()), ResolvedName);
    EXPECT_EQ(std::string(ResolvedName), cwd + "\\" + entry);
    EXPECT_TRUE(capture.reports().empty());
}

TEST_F(FileLoadTest, MissingNameReportsTheSystemTextAndLoadsNothing) {
    ReportCapture capture;
    EXPECT_EQ(SetTestFichier("no-such-file.txt"), nullptr);
    // The error code has to survive the reporting, because callers read it after the report was
    // shown.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].caption, "SetTestFichier");
    // The report names the file as it was given.
    EXPECT_EQ(capture.reports()[0].text, "no-such-file.txt: " + SystemText(ERROR_FILE_NOT_FOUND));

    TextBlock block = {};
    EXPECT_EQ(LoadFileToMemory("no-such-file.txt", &block), 0u);
    EXPECT_EQ(block.hMem, nullptr);
    EXPECT_EQ(block.pText, nullptr);
    // The capture still holds the report of the direct call above, so 2 means that the load added
    // exactly one.
    EXPECT_EQ(capture.reports().size(), 2u);
}

// Largest name length that still fits behind the current directory and the
// separator in 259 characters.
size_t RoomForName() { return kResolvedNameSize - 1 - CurrentDirectory().size() - 1; }

TEST_F(FileLoadTest, NameThatFitsExactlyResolvesOneMoreFailsAsTooLong) {
    const size_t room = RoomForName();
    ASSERT_GT(room, 10u);
    ASSERT_LT(room, 250u) << "the file system would refuse the name itself";
    const std::string fits(room, 'f');
    WriteFileBytes(fits, "abc");

    {
        ReportCapture capture;
        ASSERT_EQ(SetTestFichier(fits.c_str()), ResolvedName);
        EXPECT_EQ(std::string(ResolvedName), CurrentDirectory() + "\\" + fits);
        EXPECT_EQ(std::strlen(ResolvedName), kResolvedNameSize - 1);
        EXPECT_TRUE(capture.reports().empty());
    }

    struct Case {
        const char *what;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"one more than fits", std::string(room + 1, 'f')},
        {"far beyond the buffer", std::string(1000, 'g')},
        {"with a directory part", "sub\\" + std::string(300, 'h')},
        {"forward slashes", "sub/" + std::string(300, 'h')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReportCapture capture;
        EXPECT_EQ(SetTestFichier(c.name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
        EXPECT_TRUE(TerminatedInside(ResolvedName));
        ASSERT_EQ(capture.reports().size(), 1u);
        EXPECT_EQ(capture.reports()[0].text, c.name + ": " + SystemText(ERROR_FILENAME_EXCED_RANGE));
        TextBlock block = {};
        EXPECT_EQ(LoadFileToMemory(c.name.c_str(), &block), 0u);
        EXPECT_EQ(block.hMem, nullptr);
    }
}

#ifndef _WIN32
// Windows refuses a current directory this long in the first place.
TEST_F(FileLoadTest, CurrentDirectoryLongerThanTheBufferFailsOnlyNamesWithoutPath) {
    const std::string target = WithSlashes(Dir() / "t.txt");
    WriteFileBytes("t.txt", "abc");
    fs::path deep = Dir();
    for (int i = 0; i < 6; ++i) {
        deep /= std::string(60, static_cast<char>('a' + i));
        fs::create_directory(deep);
    }
    fs::current_path(deep);
    WriteFileBytes("t.txt", "abc");
    ASSERT_GT(fs::current_path().string().size(), static_cast<size_t>(kResolvedNameSize));

    ReportCapture capture;
    EXPECT_EQ(SetTestFichier("t.txt"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].text, "t.txt: " + SystemText(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_TRUE(TerminatedInside(ResolvedName));

    EXPECT_EQ(SetTestFichier(target.c_str()), ResolvedName);
    EXPECT_EQ(std::string(ResolvedName), target);
}
#endif

TEST_F(FileLoadTest, LoadsWholeFileFollowedByZeroBytes) {
    for (size_t size : {0u, 1u, 2u, 14u, 15u, 16u, 17u, 18u, 31u, 32u, 33u, 100u, 4095u, 70000u}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>("ab\r\n\xff"[i % 5]);
        WriteFileBytes("data.bin", bytes);

        TextBlock block = {};
        ASSERT_EQ(LoadFileToMemory("data.bin", &block), 1u);
        ASSERT_NE(block.hMem, nullptr);
        ASSERT_NE(block.pText, nullptr);
        EXPECT_EQ(block.cbText, size);
        EXPECT_EQ(std::string(block.pText, size), bytes);
        ExpectZerosBehindTheText(block);
        GlobalUnlock(block.hMem);
        GlobalFree(block.hMem);
    }
}

// Large files are read in parts on several threads: every part must land in
// its place, the last one short, with the zero bytes behind the text, for
// any number of threads (the bytes tell their offset, so a part read into
// the wrong place shows).
TEST_F(FileLoadTest, LargeFilesLoadTheSameOnAnyNumberOfThreads) {
    constexpr size_t kMiB = size_t(1) << 20;
    for (size_t size : {8 * kMiB - 1, 8 * kMiB, 9 * kMiB + 13}) {
        const std::string bytes = BytesTellingTheirOffsets(size);
        WriteFileBytes("large.bin", bytes);
        for (unsigned threads : {1u, 3u, 8u}) {
            SCOPED_TRACE(testing::Message() << size << " bytes on " << threads << " threads");
            TextBlock block = {};
            {
                WorkerLimitScope scope(threads);
                ASSERT_EQ(LoadFileToMemory("large.bin", &block), 1u);
            }
            EXPECT_EQ(block.cbText, size);
            EXPECT_TRUE(std::memcmp(block.pText, bytes.data(), size) == 0);
            ExpectZerosBehindTheText(block);
            GlobalUnlock(block.hMem);
            GlobalFree(block.hMem);
        }
    }
}

// A file cut short while its parts are read loads nothing, or all it held
// when it was looked up (or when it was cut): never a text with zeros where
// the cut part was. When the cut comes is sought from round to round, as
// by bisection: later after a refusal or a load of the cut file, earlier
// after a load of the whole one; near where the two loads meet the cut
// falls into the read (or its checks), so that both outcomes come. Where
// files are shared by mode, the load's open keeps the cut out until the
// read is done: a refusal there needs the cut to fall between the lookup
// and the open, too narrow to wait for, and the rounds show only that no
// cut gives a mixed text.
TEST_F(FileLoadTest, AFileCutWhileItIsReadInPartsLoadsWholeOrNothing) {
    constexpr size_t kMiB = size_t(1) << 20;
    const std::string bytes = BytesTellingTheirOffsets(24 * kMiB);
    WorkerLimitScope scope(8);
    constexpr int64_t kLatest = 200000;  // microseconds: long after any read
    int64_t early = 0, late = kLatest;
    int loaded = 0, loadedWhole = 0, refused = 0, cutShort = 0;
    int round = 0;
#ifdef _WIN32
    auto done = [&] { return round >= 16 && loaded > 0; };
#else
    auto done = [&] { return loaded > 0 && refused > 0; };
#endif
    for (; round < 300 && !done(); ++round) {
        if (late - early < 2) {
            // The two loads met without a refusal between them: seek anew.
            early = 0;
            late = kLatest;
        }
        const int64_t delay = (early + late) / 2;
        SCOPED_TRACE(testing::Message() << "round " << round << ", cut after " << delay << " us");
        WriteFileBytes("cut.bin", bytes);
        ReportCapture capture;
        TextBlock block = {};
        DWORD ok, error;
        {
            CutFileLater cut("cut.bin", 4 * kMiB, std::chrono::microseconds(delay));
            cut.Start();
            ok = LoadFileToMemory("cut.bin", &block);
            error = GetLastError();
        }
        if (!ok) {
            // Cut short during the read, cut between the lookup and the end
            // of the read, or (where files are shared by mode) held open for
            // the cut when the load came to open it.
            EXPECT_TRUE(error == ERROR_HANDLE_EOF || error == ERROR_FILE_INVALID ||
                        error == ERROR_SHARING_VIOLATION)
                << error;
            EXPECT_EQ(block.hMem, nullptr);
            ++refused;
            cutShort += error == ERROR_HANDLE_EOF ? 1 : 0;
            early = delay;
            continue;
        }
        ++loaded;
        loadedWhole += block.cbText == bytes.size() ? 1 : 0;
        ASSERT_TRUE(block.cbText == bytes.size() || block.cbText == 4 * kMiB) << block.cbText;
        EXPECT_TRUE(std::memcmp(block.pText, bytes.data(), block.cbText) == 0);
        (block.cbText == bytes.size() ? late : early) = delay;
        GlobalUnlock(block.hMem);
        GlobalFree(block.hMem);
    }
    EXPECT_TRUE(done()) << loaded << " loaded, " << loadedWhole << " of them whole, " << refused << " refused";
    RecordProperty("loaded", loaded);
    RecordProperty("loaded whole", loadedWhole);
    RecordProperty("refused", refused);
    RecordProperty("cut short while read", cutShort);
}

// What the load's hook does to the test's file, between the read and the
// check that the file is as it was opened.
struct ChangeAtCheck {
    const char *name = nullptr;
    FileChange change = FileChange::None;
    int calls = 0;
    bool applied = false;
} g_changeAtCheck;

void ChangeTheLoadedFile(const char *) {
    ++g_changeAtCheck.calls;
    g_changeAtCheck.applied = ApplyFileChange(g_changeAtCheck.name, g_changeAtCheck.change);
}

class LoadCheckHookScope {
public:
    explicit LoadCheckHookScope(LoadCheckHook hook) { SetLoadCheckHookForTests(hook); }
    ~LoadCheckHookScope() { SetLoadCheckHookForTests(nullptr); }
    LoadCheckHookScope(const LoadCheckHookScope &) = delete;
    LoadCheckHookScope &operator=(const LoadCheckHookScope &) = delete;
};

// A file written while it is read, even in place to the same size, loads
// nothing, reported as a file that changed; one left alone loads. Where the
// load's open keeps writers out (Windows shares files by mode), the write
// is refused and the file loads as it was: either way no text of two
// versions. Small files are read at once, large ones in parts.
TEST_F(FileLoadTest, AFileWrittenWhileItIsReadLoadsNothing) {
    constexpr size_t kMiB = size_t(1) << 20;
    LoadCheckHookScope hook(ChangeTheLoadedFile);
    WorkerLimitScope threads(4);
    for (size_t size : {size_t(100), 9 * kMiB + 13}) {
        const std::string bytes = BytesTellingTheirOffsets(size);
        for (FileChange change : {FileChange::None, FileChange::RewrittenInPlace, FileChange::TimesMoved,
                                  FileChange::GrownByOne, FileChange::CutByOne}) {
            SCOPED_TRACE(testing::Message() << size << " bytes, " << FileChangeName(change));
            WriteFileBytes("data.bin", bytes);
            g_changeAtCheck = ChangeAtCheck{"data.bin", change, 0, false};
            ReportCapture capture;
            TextBlock block = {};
            const DWORD ok = LoadFileToMemory("data.bin", &block);
            const DWORD error = GetLastError();
            EXPECT_EQ(g_changeAtCheck.calls, 1);
#ifndef _WIN32
            EXPECT_TRUE(g_changeAtCheck.applied);
#endif
            if (change == FileChange::None || !g_changeAtCheck.applied) {
                ASSERT_EQ(ok, 1u);
                EXPECT_EQ(block.cbText, size);
                EXPECT_TRUE(std::memcmp(block.pText, bytes.data(), size) == 0);
                EXPECT_TRUE(capture.reports().empty());
                GlobalUnlock(block.hMem);
                GlobalFree(block.hMem);
                continue;
            }
            EXPECT_EQ(ok, 0u);
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_INVALID));
            EXPECT_EQ(block.hMem, nullptr);
            EXPECT_EQ(block.pText, nullptr);
            ASSERT_EQ(capture.reports().size(), 1u);
            EXPECT_EQ(capture.reports()[0].caption, "Symbridge: cannot read data.bin");
            EXPECT_EQ(capture.reports()[0].text, "data.bin: the file changed while it was read");
            EXPECT_TRUE(ClosedAndRemovable("data.bin"));
        }
    }
}

TEST_F(FileLoadTest, EmptyFileLoadsButTheLineIndexRejectsIt) {
    WriteFileBytes("empty.txt", "");
    LineIndex record = {};
    // The cast relies on LineIndex beginning with the same fields as TextBlock, so that the loader
    // fills the record's text fields in place.
    ASSERT_EQ(LoadFileToMemory("empty.txt", reinterpret_cast<TextBlock *>(&record)), 1u);
    EXPECT_EQ(record.cbText, 0u);
    record.nCommand = LI_INDEX;
    EXPECT_EQ(LineIndexCommand(&record), 0u);
    EXPECT_EQ(record.pTable, nullptr);
    // LI_RELEASE is refused for so short a text just as LI_INDEX is, so the text has to be freed
    // directly.
    FreeRecordText(record);
}

TEST_F(FileLoadTest, WildcardOrDirectoryNamePassesTheLookupAndFailsTheOpen) {
    WriteFileBytes("lib.txt", "twelve bytes");
    fs::create_directory("folder");
    struct Case {
        const char *name;
        bool directory;
    };
    const std::vector<Case> cases = {{"li?.txt", false}, {"*.txt", false}, {"folder", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture capture;
        ASSERT_EQ(SetTestFichier(c.name), ResolvedName);
        EXPECT_EQ((FindData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, c.directory);
        if (!c.directory) {
            EXPECT_STREQ(FindData.cFileName, "lib.txt");
            EXPECT_EQ(FindData.nFileSizeLow, 12u);
        }
        TextBlock block = {};
        EXPECT_EQ(LoadFileToMemory(c.name, &block), 0u);
        EXPECT_EQ(block.hMem, nullptr);
        // The failed open is reported with the system's reason.
        const DWORD code = GetLastError();
        EXPECT_NE(code, static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_EQ(capture.reports().size(), 1u);
        EXPECT_EQ(capture.reports()[0].caption, std::string("Symbridge: cannot read ") + c.name);
        EXPECT_EQ(capture.reports()[0].text, std::string(c.name) + ": " + SystemText(code));
    }
}

TEST_F(FileLoadTest, FilesOf4GiBOrSizesThatWouldWrapFailToLoad) {
    struct Case {
        const char *what;
        uint64_t size;
    };
    // A loader that looked at the low 32 bits alone would see 0 and 5 bytes in the first two
    // files. In the third, 0xFFFFFFF0 + 33 is 0x11 in 32 bits and rounds down to a block of 16
    // bytes.
    const std::vector<Case> cases = {
        {"exactly 4 GiB (low part zero)", 0x100000000ull},
        {"4 GiB and 5 bytes (low part 5)", 0x100000005ull},
        {"block size would wrap to a few bytes", 0xFFFFFFF0ull},
        {"largest 32-bit size", 0xFFFFFFFFull},
    };
    // Too large to have a 32-bit size, or too large for a block with its
    // zero bytes: either way reported, under the file's name.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!MakeSparseFile("huge.bin", c.size))
            GTEST_SKIP() << "no sparse files here";
        ReportCapture capture;
        TextBlock block = {};
        EXPECT_EQ(LoadFileToMemory("huge.bin", &block), 0u);
        EXPECT_EQ(block.hMem, nullptr);
        // 0xFFFFFFFF itself still fits 32 bits, so that file fails for its block and not for its
        // size.
        const DWORD code = c.size > 0xFFFFFFFFull ? ERROR_FILE_TOO_LARGE : ERROR_NOT_ENOUGH_MEMORY;
        // Checked before SystemText runs, since FormatMessageA may set the last error itself.
        EXPECT_EQ(GetLastError(), code);
        ASSERT_EQ(capture.reports().size(), 1u);
        // Wine has no text for ERROR_FILE_TOO_LARGE; the number stands in.
        const std::string text = SystemText(code).empty() ? "Error " + std::to_string(code) : SystemText(code);
        EXPECT_EQ(capture.reports()[0].text, "huge.bin: " + text);
        // The file is closed again: it can be deleted.
        std::error_code ec;
        EXPECT_TRUE(fs::remove("huge.bin", ec)) << ec.message();
    }
}

// What is not a file of the disk, or reads fewer bytes than its directory
// entry tells, loads nothing: zeros in place of text would be converted as
// if they were the file. Each failure is reported under the file's name.
TEST_F(FileLoadTest, ShortReadsAndFilesNotOnDiskLoadNothing) {
    struct Case {
        std::string name;
        const char *caption;
        DWORD code;
    };
    std::vector<Case> cases;
#ifdef _WIN32
    const std::string shortReading = "Z:\\sys\\devices\\system\\cpu\\online";
#else
    const std::string shortReading = "/sys/devices/system/cpu/online";
    ASSERT_EQ(mkfifo("pipe", 0644), 0);
    cases.push_back({"pipe", "Symbridge: cannot read ", ERROR_NOT_SUPPORTED});
    cases.push_back({"/dev/null", "Symbridge: cannot read ", ERROR_NOT_SUPPORTED});
#endif
    WIN32_FIND_DATAA found;
    HANDLE hFind = FindFirstFileA(shortReading.c_str(), &found);
    if (hFind != INVALID_HANDLE_VALUE) {
        FindClose(hFind);
        if (found.nFileSizeLow > ReadFileBytes(shortReading).size())
            cases.push_back({shortReading, "Symbridge: cannot read ", ERROR_HANDLE_EOF});
    }
    if (cases.empty())
        GTEST_SKIP() << "nothing here reads short";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture capture;
        TextBlock block = {};
        EXPECT_EQ(LoadFileToMemory(c.name.c_str(), &block), 0u);
        EXPECT_EQ(GetLastError(), c.code);
        EXPECT_EQ(block.hMem, nullptr);
        EXPECT_EQ(block.pText, nullptr);
        ASSERT_EQ(capture.reports().size(), 1u);
        EXPECT_EQ(capture.reports()[0].caption, c.caption + c.name);
        EXPECT_EQ(capture.reports()[0].text, c.name + ": " + SystemText(c.code));
    }
}

TEST_F(FileLoadTest, CreateAlwaysTruncatesAndOpenExistingNeedsAFile) {
    WriteFileBytes("out.txt", "old content");
    HANDLE h = CreateAlwaysForWrite("out.txt");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(ReadFileBytes("out.txt"), "");

    h = OpenExistingForRead("out.txt");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(OpenExistingForRead("missing.txt"), INVALID_HANDLE_VALUE);
    // A failed open for reading must not leave an empty file behind.
    EXPECT_FALSE(fs::exists("missing.txt"));
    EXPECT_EQ(CreateAlwaysForWrite("missing-dir\\out.txt"), INVALID_HANDLE_VALUE);
}

TEST_F(FileLoadTest, NamesSameFileComparesIdentityNotSpelling) {
    fs::create_directory("sub");
    WriteFileBytes("a.txt", "same bytes");
    // Equal contents on purpose: a comparison by bytes would wrongly match a.txt and b.txt.
    WriteFileBytes("b.txt", "same bytes");
    WriteFileBytes(fs::path("sub") / "c.txt", "c");
    std::error_code ec;
    // Some file systems have no hard links; ec then drops that one case and the others still run.
    fs::create_hard_link("a.txt", "link.txt", ec);
    const bool haveLink = !ec;
    const std::string absoluteA = WithBackslashes(Dir() / "a.txt");

    struct Case {
        std::string a, b;
        DWORD same;
    };
    // A match needs an entry that exists on both sides, so even "missing.txt" against itself gives
    // 0. Parts such as "sub\.." and "." must not matter, and directories are compared like files.
    std::vector<Case> cases = {
        {"a.txt", "a.txt", 1},
        {"a.txt", ".\\a.txt", 1},
        {"a.txt", "sub\\..\\a.txt", 1},
        {"a.txt", "sub/../a.txt", 1},
        {absoluteA, "a.txt", 1},
        {"a.txt", "b.txt", 0},
        {"sub\\c.txt", "c.txt", 0},
        {"a.txt", "missing.txt", 0},
        {"missing.txt", "a.txt", 0},
        {"missing.txt", "missing.txt", 0},
        {"sub", "sub\\.", 1},
        {"sub", "a.txt", 0},
        // A wildcard name stands for the first entry the lookup finds.
        {"a.tx?", "a.txt", 1},
        {"a.txt", "a.t?t", 1},
        {"sub\\c.tx?", "sub/c.txt", 1},
        {"sub/c*", "sub\\c.txt", 1},
        {"b.tx?", "a.txt", 0},
        {"*.none", "*.none", 0},
        {"q*\\a.txt", "a.txt", 0},
    };
    if (haveLink)
        cases.push_back({"a.txt", "link.txt", 1});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(NamesSameFile(c.a.c_str(), c.b.c_str()), c.same);
    }

    // Works while another handle holds the file without sharing.
    HANDLE h = OpenExistingForRead("a.txt");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(NamesSameFile("a.txt", ".\\a.txt"), 1u);
    CloseHandle(h);
}

}  // namespace

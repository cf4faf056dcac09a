// Name resolution, whole-file loading and the two opening routines.
#include "support/cut_file.h"
#include "support/report_capture.h"
#include "support/tempdir.h"
#include "support/worker_limit.h"
#include "textkit_test_util.h"

#include <chrono>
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

class FileLoadTest : public TempDirTest {
protected:
    // Makes a file of the given size without writing its bytes; false where
    // the file system cannot.
    static bool MakeSparseFile(const char *name, uint64_t size) {
        WriteFileBytes(name, "");
        std::error_code ec;
        fs::resize_file(name, size, ec);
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
        ASSERT_EQ(result, ResolvedName);
        EXPECT_EQ(std::string(ResolvedName), c.resolved);
        EXPECT_STREQ(FindData.cFileName, "lib.txt");
        EXPECT_TRUE(capture.reports().empty());
    }
}

TEST_F(FileLoadTest, AtDriveRootTheSeparatorIsStillAppended) {
    // The temp directory's first component is an entry that surely exists at
    // the root of its drive.
    const fs::path root = Dir().root_path();
    const std::string entry = Dir().relative_path().begin()->string();
    fs::current_path(root);
    const std::string cwd = CurrentDirectory();
    ASSERT_FALSE(cwd.empty());
    ASSERT_TRUE(cwd.back() == '\\' || cwd.back() == '/') << cwd;

    ReportCapture capture;
    ASSERT_EQ(SetTestFichier(entry.c_str()), ResolvedName);
    EXPECT_EQ(std::string(ResolvedName), cwd + "\\" + entry);
    EXPECT_TRUE(capture.reports().empty());
}

TEST_F(FileLoadTest, MissingNameReportsTheSystemTextAndLoadsNothing) {
    ReportCapture capture;
    EXPECT_EQ(SetTestFichier("no-such-file.txt"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].caption, "SetTestFichier");
    // The report names the file as it was given.
    EXPECT_EQ(capture.reports()[0].text, "no-such-file.txt: " + SystemText(ERROR_FILE_NOT_FOUND));

    TextBlock block = {};
    EXPECT_EQ(LoadFileToMemory("no-such-file.txt", &block), 0u);
    EXPECT_EQ(block.hMem, nullptr);
    EXPECT_EQ(block.pText, nullptr);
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
        EXPECT_EQ(capture.reports()[0].caption, "SetTestFichier");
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
    EXPECT_EQ(capture.reports()[0].caption, "SetTestFichier");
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
        // The whole rounded block behind the text is zero: at least 18 bytes,
        // 32 for an empty file.
        const size_t cbBlock = (size + 33) & ~static_cast<size_t>(15);
        EXPECT_GE(cbBlock - size, 18u);
        if (size == 0) {
            EXPECT_EQ(cbBlock, 32u);
        }
        for (size_t i = size; i < cbBlock; ++i)
            ASSERT_EQ(block.pText[i], '\0') << "offset " << i;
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
            const size_t cbBlock = (size + 33) & ~static_cast<size_t>(15);
            for (size_t i = size; i < cbBlock; ++i)
                ASSERT_EQ(block.pText[i], '\0') << "offset " << i;
            GlobalUnlock(block.hMem);
            GlobalFree(block.hMem);
        }
    }
}

// A file cut short while its parts are read loads nothing, or all it held
// when it was looked up (or when it was cut): never a text with zeros where
// the cut part was. When the cut comes varies from round to round.
TEST_F(FileLoadTest, AFileCutWhileItIsReadInPartsLoadsWholeOrNothing) {
    constexpr size_t kMiB = size_t(1) << 20;
    const std::string bytes = BytesTellingTheirOffsets(24 * kMiB);
    WorkerLimitScope scope(8);
    int loaded = 0, refused = 0;
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        WriteFileBytes("cut.bin", bytes);
        ReportCapture capture;
        TextBlock block = {};
        DWORD ok, error;
        {
            CutFileLater cut("cut.bin", 4 * kMiB, std::chrono::microseconds(round * 400));
            cut.Start();
            ok = LoadFileToMemory("cut.bin", &block);
            error = GetLastError();
        }
        if (!ok) {
            // Cut short, or (where files are shared by mode) held open for
            // the cut when the load came to open it.
            EXPECT_TRUE(error == ERROR_HANDLE_EOF || error == ERROR_SHARING_VIOLATION) << error;
            ++refused;
            continue;
        }
        ++loaded;
        ASSERT_TRUE(block.cbText == bytes.size() || block.cbText == 4 * kMiB) << block.cbText;
        EXPECT_TRUE(std::memcmp(block.pText, bytes.data(), block.cbText) == 0);
        GlobalUnlock(block.hMem);
        GlobalFree(block.hMem);
    }
    RecordProperty("loaded", loaded);
    RecordProperty("refused", refused);
}

TEST_F(FileLoadTest, EmptyFileLoadsButTheLineIndexRejectsIt) {
    WriteFileBytes("empty.txt", "");
    LineIndex record = {};
    ASSERT_EQ(LoadFileToMemory("empty.txt", reinterpret_cast<TextBlock *>(&record)), 1u);
    EXPECT_EQ(record.cbText, 0u);
    record.nCommand = LI_INDEX;
    EXPECT_EQ(LineIndexCommand(&record), 0u);
    EXPECT_EQ(record.pTable, nullptr);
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
        EXPECT_EQ(capture.reports()[0].caption, "LoadFileToMemory CreateFileA");
        EXPECT_EQ(capture.reports()[0].text, std::string(c.name) + ": " + SystemText(code));
    }
}

TEST_F(FileLoadTest, FilesOf4GiBOrSizesThatWouldWrapFailToLoad) {
    struct Case {
        const char *what;
        uint64_t size;
    };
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
        const DWORD code = c.size > 0xFFFFFFFFull ? ERROR_FILE_TOO_LARGE : ERROR_NOT_ENOUGH_MEMORY;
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
    cases.push_back({"pipe", "LoadFileToMemory GetFileType", ERROR_NOT_SUPPORTED});
    cases.push_back({"/dev/null", "LoadFileToMemory GetFileType", ERROR_NOT_SUPPORTED});
#endif
    WIN32_FIND_DATAA found;
    HANDLE hFind = FindFirstFileA(shortReading.c_str(), &found);
    if (hFind != INVALID_HANDLE_VALUE) {
        FindClose(hFind);
        if (found.nFileSizeLow > ReadFileBytes(shortReading).size())
            cases.push_back({shortReading, "LoadFileToMemory ReadFile", ERROR_HANDLE_EOF});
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
        EXPECT_EQ(capture.reports()[0].caption, c.caption);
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
    EXPECT_FALSE(fs::exists("missing.txt"));
    EXPECT_EQ(CreateAlwaysForWrite("missing-dir\\out.txt"), INVALID_HANDLE_VALUE);
}

TEST_F(FileLoadTest, NamesSameFileComparesIdentityNotSpelling) {
    fs::create_directory("sub");
    WriteFileBytes("a.txt", "same bytes");
    WriteFileBytes("b.txt", "same bytes");
    WriteFileBytes(fs::path("sub") / "c.txt", "c");
    std::error_code ec;
    fs::create_hard_link("a.txt", "link.txt", ec);
    const bool haveLink = !ec;
    const std::string absoluteA = WithBackslashes(Dir() / "a.txt");

    struct Case {
        std::string a, b;
        DWORD same;
    };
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

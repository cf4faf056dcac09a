// CreateFileA, ReadFile, WriteFile, CloseHandle, GetFileInformationByHandle and
// GetFileInformationByHandleEx.
#include "platform_test_util.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

class FilesTest : public TempDirTest {};

HANDLE Open(const char *name, DWORD access, DWORD share, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
}

TEST_F(FilesTest, WriteThenReadRoundTrip) {
    const std::string text = "first line\r\nsecond\r\n\0binary\xff tail";
    {
        ScopedHandle out(Open("round.txt", GENERIC_WRITE, 0, CREATE_ALWAYS));
        ASSERT_TRUE(out.valid()) << GetLastError();
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(out.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
        EXPECT_EQ(written, text.size());
    }
    EXPECT_EQ(ReadFileBytes("round.txt"), text);

    ScopedHandle in(Open("round.txt", GENERIC_READ, 0, OPEN_EXISTING));
    ASSERT_TRUE(in.valid()) << GetLastError();
    std::vector<char> buffer(text.size() + 100, 'x');
    DWORD read = 12345;
    ASSERT_TRUE(ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr));
    ASSERT_EQ(read, text.size());
    EXPECT_EQ(std::string(buffer.data(), read), text);
    // At the end of the file a read succeeds with nothing.
    read = 12345;
    ASSERT_TRUE(ReadFile(in.get(), buffer.data(), 10, &read, nullptr));
    EXPECT_EQ(read, 0u);
}

TEST_F(FilesTest, LargeTransferIsComplete) {
    std::string text(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * 131 + 7);
    {
        ScopedHandle out(Open("big.bin", GENERIC_WRITE, 0, CREATE_NEW));
        ASSERT_TRUE(out.valid());
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(out.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
        EXPECT_EQ(written, text.size());
    }
    ScopedHandle in(Open("big.bin", GENERIC_READ, 0, OPEN_EXISTING));
    std::string back(text.size(), 'x');
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(in.get(), back.data(), static_cast<DWORD>(back.size()), &read, nullptr));
    EXPECT_EQ(read, text.size());
    EXPECT_TRUE(back == text);
}

// A read that gives its offset, on a handle opened for synchronous use:
// what it reads, what the record and the last error say, and where a read
// that got bytes leaves the file pointer (seen by a plain read that follows).
TEST_F(FilesTest, ReadsAtAnOffsetReadThereAndMoveThePointerBehind) {
    WriteFileBytes("digits.txt", "0123456789");
    struct Case {
        DWORD offset;
        DWORD count;
        BOOL ok;
        std::string bytes;
        DWORD error;        // the last error of a failed read
        ULONG_PTR status;   // the record's Internal
        const char *after;  // what a plain read of 4 bytes then gives, where known
    };
    const Case cases[] = {
        {3, 4, TRUE, "3456", 0, 0, "789"},
        {8, 5, TRUE, "89", 0, 0, ""},
        {0, 0, TRUE, "", 0, 0, "0123"},
        // Where a read that reaches nothing leaves the pointer differs: Wine
        // moves it to the offset, and nothing here relies on either.
        {10, 4, FALSE, "", ERROR_HANDLE_EOF, 0xC0000011u, nullptr},
        {25, 1, FALSE, "", ERROR_HANDLE_EOF, 0xC0000011u, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", " << c.count << " bytes");
        ScopedHandle in(Open("digits.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
        ASSERT_TRUE(in.valid()) << GetLastError();
        OVERLAPPED at = {};
        at.Offset = c.offset;
        char buffer[16] = {};
        DWORD got = 12345;
        SetLastError(0);
        EXPECT_EQ(ReadFile(in.get(), buffer, c.count, &got, &at), c.ok);
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_EQ(std::string(buffer, got), c.bytes);
        EXPECT_EQ(at.Internal, c.status);
        EXPECT_EQ(at.InternalHigh, c.bytes.size());
        if (c.after == nullptr)
            continue;
        DWORD next = 0;
        ASSERT_TRUE(ReadFile(in.get(), buffer, 4, &next, nullptr));
        EXPECT_EQ(std::string(buffer, next), c.after);
    }
}

// Threads reading their own parts of one handle at once, each at its offset,
// get the whole file between them: no part depends on the shared pointer.
TEST_F(FilesTest, ReadsAtOffsetsOnSeveralThreadsGetEveryPart) {
    std::string text(1 << 20, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * 7 + i / 4096);
    WriteFileBytes("parts.bin", text);
    ScopedHandle in(Open("parts.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    ASSERT_TRUE(in.valid()) << GetLastError();
    constexpr size_t kParts = 16;
    const size_t part = text.size() / kParts;
    std::string back(text.size(), 'x');
    std::vector<BOOL> ok(kParts, FALSE);
    std::vector<DWORD> got(kParts, 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kParts; ++i)
        threads.emplace_back([&, i] {
            OVERLAPPED at = {};
            at.Offset = static_cast<DWORD>(i * part);
            ok[i] = ReadFile(in.get(), &back[i * part], static_cast<DWORD>(part), &got[i], &at);
        });
    for (std::thread &t : threads)
        t.join();
    for (size_t i = 0; i < kParts; ++i) {
        EXPECT_TRUE(ok[i]) << i;
        EXPECT_EQ(got[i], part) << i;
    }
    EXPECT_TRUE(back == text);
}

struct DispositionCase {
    const char *label;
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;               // after success too: 0, or ERROR_ALREADY_EXISTS
    const char *contentAfter;  // null: no file afterwards
};

TEST_F(FilesTest, EachDispositionCreatesOpensOrTruncatesAsWindowsDoes) {
    const std::vector<DispositionCase> cases = {
        {"create new, exists", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {"create new, absent", CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {"create always, exists", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {"create always, absent", CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {"open existing, exists", OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {"open existing, absent", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {"open always, exists", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {"open always, absent", OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {"truncate existing, exists", TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
        {"truncate existing, absent", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
    };
    int n = 0;
    for (const DispositionCase &c : cases) {
        SCOPED_TRACE(c.label);
        std::string name = "disp" + std::to_string(n++) + ".txt";
        if (c.exists)
            WriteFileBytes(name, "old");
        SetLastError(12345);
        ScopedHandle h(Open(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, c.disposition));
        EXPECT_EQ(h.valid(), c.opens);
        EXPECT_EQ(GetLastError(), c.error);
        h.reset();
        if (c.contentAfter) {
            ASSERT_TRUE(std::filesystem::exists(name));
            EXPECT_EQ(ReadFileBytes(name), c.contentAfter);
        } else {
            EXPECT_FALSE(std::filesystem::exists(name));
        }
    }
}

struct ShareCase {
    const char *label;
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
};

TEST_F(FilesTest, ShareModesWithinTheProcess) {
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
    const std::vector<ShareCase> cases = {
        {"exclusive read twice", R, 0, R, 0, false},
        {"both share read", R, SR, R, SR, true},
        {"writer not shared", R, SR, W, SR, false},
        {"second refuses the first's read", R, SR, R, 0, false},
        {"writer shares read, reader shares write", W, SR, R, SW, true},
        {"exclusive write then read", W, 0, R, SR | SW, false},
        {"query open does not block", 0, 0, R, 0, true},
        {"query open is not blocked", R, 0, 0, 0, true},
    };
    WriteFileBytes("shared.txt", "data");
    for (const ShareCase &c : cases) {
        SCOPED_TRACE(c.label);
        ScopedHandle first(Open("shared.txt", c.firstAccess, c.firstShare, OPEN_EXISTING));
        ASSERT_TRUE(first.valid()) << GetLastError();
        ScopedHandle second(Open("shared.txt", c.secondAccess, c.secondShare, OPEN_EXISTING));
        EXPECT_EQ(second.valid(), c.secondOpens);
        if (!c.secondOpens) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
    }
    // Closing the first open lifts the restriction.
    ScopedHandle first(Open("shared.txt", R, 0, OPEN_EXISTING));
    ASSERT_TRUE(first.valid());
    first.reset();
    ScopedHandle again(Open("shared.txt", R, 0, OPEN_EXISTING));
    EXPECT_TRUE(again.valid());
}

TEST_F(FilesTest, RefusedOpenDoesNotTruncate) {
    WriteFileBytes("keep.txt", "precious");
    ScopedHandle reader(Open("keep.txt", GENERIC_READ, 0, OPEN_EXISTING));
    ASSERT_TRUE(reader.valid());
    ScopedHandle writer(Open("keep.txt", GENERIC_WRITE, 0, CREATE_ALWAYS));
    EXPECT_FALSE(writer.valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    reader.reset();
    EXPECT_EQ(ReadFileBytes("keep.txt"), "precious");
}

struct RefusedOpenCase {
    const char *label;
    const char *name;
    DWORD access;
    DWORD disposition;
    DWORD error;
};

TEST_F(FilesTest, RefusedNames) {
    std::filesystem::create_directory("folder");
    WriteFileBytes("ab.txt", "x");
    const std::vector<RefusedOpenCase> cases = {
        {"directory for reading", "folder", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"directory for writing", "folder", GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
        {"star", "*.txt", GENERIC_READ, OPEN_EXISTING, ERROR_INVALID_NAME},
        {"question mark", "a?.txt", GENERIC_READ, OPEN_EXISTING, ERROR_INVALID_NAME},
        {"wildcard to create", "new*.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_INVALID_NAME},
        {"missing file", "absent.txt", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"missing directory", "nodir\\absent.txt", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"create in missing directory", "nodir\\new.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"file as directory", "ab.txt\\x", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"file with separator", "ab.txt\\", GENERIC_READ, OPEN_EXISTING, ERROR_INVALID_NAME},
        {"directory with separator", "folder\\", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"missing with separator", "nodir\\", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"create with separator", "new\\", GENERIC_WRITE, CREATE_ALWAYS, ERROR_INVALID_NAME},
        {"empty name", "", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"less-than", "a<b", GENERIC_READ, OPEN_EXISTING, ERROR_INVALID_NAME},
        {"bar", "a|b", GENERIC_WRITE, CREATE_ALWAYS, ERROR_INVALID_NAME},
        {"quote", "a\"b", GENERIC_READ, OPEN_EXISTING, ERROR_INVALID_NAME},
        // No Windows name holds a control character, so none is made here.
        {"tab to create", "new\tname.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_INVALID_NAME},
        {"control byte to create", "new\x01.txt", GENERIC_WRITE, OPEN_ALWAYS, ERROR_INVALID_NAME},
        {"unit separator to open", "ab\x1f.txt", GENERIC_READ, OPEN_EXISTING, ERROR_INVALID_NAME},
        {"tab in the directory part", "fold\ter\new.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_INVALID_NAME},
        {"no disposition", "ab.txt", GENERIC_READ, 0, ERROR_INVALID_PARAMETER},
        {"unknown disposition", "ab.txt", GENERIC_READ, 6, ERROR_INVALID_PARAMETER},
    };
    for (const RefusedOpenCase &c : cases) {
        SCOPED_TRACE(c.label);
        SetLastError(0);
        ScopedHandle h(Open(c.name, c.access, 0, c.disposition));
        EXPECT_FALSE(h.valid());
        EXPECT_EQ(h.get(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_FALSE(std::filesystem::exists("new.txt"));
    EXPECT_FALSE(std::filesystem::exists("new"));
    EXPECT_FALSE(std::filesystem::exists("new\tname.txt"));
    EXPECT_FALSE(std::filesystem::exists("new\x01.txt"));
    EXPECT_EQ(ReadFileBytes("ab.txt"), "x");
}

TEST_F(FilesTest, TrailingDotsAndSpacesAreDropped) {
    std::filesystem::create_directory("dir");
    WriteFileBytes("dir/f.txt", "content");
    for (const char *name : {"dir\\f.txt.", "dir\\f.txt .", "dir.\\f.txt", "dir.\\f.txt. ."}) {
        SCOPED_TRACE(name);
        ScopedHandle h(Open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
        ASSERT_TRUE(h.valid()) << GetLastError();
        char buffer[16];
        DWORD n = 0;
        ASSERT_TRUE(ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr));
        EXPECT_EQ(std::string(buffer, n), "content");
    }
    ScopedHandle created(Open("made.", GENERIC_WRITE, 0, CREATE_NEW));
    EXPECT_TRUE(created.valid());
    created.reset();
    EXPECT_TRUE(std::filesystem::exists("made"));
}

TEST_F(FilesTest, DirectoryOpensWithBackupSemantics) {
    std::filesystem::create_directory("folder");
    ScopedHandle h(
        Open("folder", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    ASSERT_TRUE(h.valid()) << GetLastError();
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(h.get(), &info));
    EXPECT_NE(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(FilesTest, BackslashAndSlashSeparators) {
    std::filesystem::create_directories("one/two");
    WriteFileBytes("one/two/f.txt", "abc");
    // "." and ".." are settled on the text: the parts they cancel need not
    // exist, nor be directories.
    for (const char *name :
         {"one\\two\\f.txt", "one/two/f.txt", ".\\one\\..\\one\\two\\f.txt", "nodir\\..\\one\\two\\f.txt",
          "one\\two\\f.txt\\..\\f.txt", "one\\.\\two\\nodir\\nodir\\..\\..\\f.txt"}) {
        SCOPED_TRACE(name);
        ScopedHandle h(Open(name, GENERIC_READ, 0, OPEN_EXISTING));
        ASSERT_TRUE(h.valid()) << GetLastError();
        char buffer[8] = {};
        DWORD read = 0;
        ASSERT_TRUE(ReadFile(h.get(), buffer, sizeof buffer, &read, nullptr));
        EXPECT_EQ(std::string(buffer, read), "abc");
    }
}

TEST_F(FilesTest, AccessIsCheckedPerHandle) {
    WriteFileBytes("a.txt", "abc");
    char buffer[4];
    DWORD n = 99;
    {
        ScopedHandle reader(Open("a.txt", GENERIC_READ, 0, OPEN_EXISTING));
        EXPECT_FALSE(WriteFile(reader.get(), "x", 1, &n, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(n, 0u);
    }
    {
        ScopedHandle writer(Open("a.txt", GENERIC_WRITE, 0, OPEN_EXISTING));
        n = 99;
        EXPECT_FALSE(ReadFile(writer.get(), buffer, sizeof buffer, &n, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(n, 0u);
    }
    EXPECT_EQ(ReadFileBytes("a.txt"), "abc");
}

TEST_F(FilesTest, InvalidOrClosedHandlesFailWithInvalidHandle) {
    char buffer[4];
    DWORD n = 0;
    SetLastError(0);
    EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    HANDLE h = Open("c.txt", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
    SetLastError(0);
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FilesTest, FileInformationTellsOneFileAcrossHandlesFromAnother) {
    WriteFileBytes("known.bin", std::string(1234, 'k'));
    WriteFileBytes("other.bin", "o");
    const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;
    ScopedHandle a(Open("known.bin", GENERIC_READ, shareAll, OPEN_EXISTING));
    ScopedHandle b(Open("known.bin", 0, shareAll, OPEN_EXISTING));
    ScopedHandle c(Open("other.bin", GENERIC_READ, shareAll, OPEN_EXISTING));
    ASSERT_TRUE(a.valid() && b.valid() && c.valid());
    BY_HANDLE_FILE_INFORMATION ia{}, ib{}, ic{};
    ASSERT_TRUE(GetFileInformationByHandle(a.get(), &ia));
    ASSERT_TRUE(GetFileInformationByHandle(b.get(), &ib));
    ASSERT_TRUE(GetFileInformationByHandle(c.get(), &ic));
    EXPECT_EQ(ia.nFileSizeLow, 1234u);
    EXPECT_EQ(ia.nFileSizeHigh, 0u);
    EXPECT_EQ(ia.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(ia.nNumberOfLinks, 1u);
    // One file through two handles, and another file on the same volume.
    EXPECT_EQ(ia.dwVolumeSerialNumber, ib.dwVolumeSerialNumber);
    EXPECT_EQ(ia.nFileIndexLow, ib.nFileIndexLow);
    EXPECT_EQ(ia.nFileIndexHigh, ib.nFileIndexHigh);
    EXPECT_EQ(ia.dwVolumeSerialNumber, ic.dwVolumeSerialNumber);
    EXPECT_TRUE(ia.nFileIndexLow != ic.nFileIndexLow || ia.nFileIndexHigh != ic.nFileIndexHigh);
    EXPECT_TRUE(ia.ftLastWriteTime.dwLowDateTime != 0 || ia.ftLastWriteTime.dwHighDateTime != 0);
}

uint64_t TicksOf(const FILETIME &time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The basic information tells the times and attributes the file information
// does, and a change time of its own: a last write moved into the past
// leaves the change at the moment it was moved.
TEST_F(FilesTest, BasicInformationAgreesAndTellsTheChangeApart) {
    WriteFileBytes("known.bin", "abc");
    std::error_code ec;
    const auto past = std::filesystem::last_write_time("known.bin", ec) - std::chrono::hours(24 * 365 * 10);
    ASSERT_FALSE(ec);
    std::filesystem::last_write_time("known.bin", past, ec);
    ASSERT_FALSE(ec) << ec.message();
    ScopedHandle h(Open("known.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    ASSERT_TRUE(h.valid());
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(h.get(), &info));
    FILE_BASIC_INFO basic{};
    ASSERT_TRUE(GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic)) << GetLastError();
    EXPECT_EQ(static_cast<uint64_t>(basic.LastWriteTime.QuadPart), TicksOf(info.ftLastWriteTime));
    EXPECT_EQ(static_cast<uint64_t>(basic.LastAccessTime.QuadPart), TicksOf(info.ftLastAccessTime));
    EXPECT_EQ(static_cast<uint64_t>(basic.CreationTime.QuadPart), TicksOf(info.ftCreationTime));
    EXPECT_EQ(basic.FileAttributes, info.dwFileAttributes);
    // Ten years apart, less a day for clocks and rounding.
    constexpr uint64_t kNineYears = uint64_t(10000000) * 3600 * 24 * 365 * 9;
    EXPECT_GT(static_cast<uint64_t>(basic.ChangeTime.QuadPart), TicksOf(info.ftLastWriteTime) + kNineYears);

    struct Case {
        const char *what;
        FILE_INFO_BY_HANDLE_CLASS kind;
        DWORD cb;
        DWORD error;
    };
    const std::vector<Case> cases = {
        {"a buffer a byte short", FileBasicInfo, sizeof(FILE_BASIC_INFO) - 1, ERROR_BAD_LENGTH},
        {"a class that is only set", FileRenameInfo, sizeof(FILE_BASIC_INFO), ERROR_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FILE_BASIC_INFO unused{};
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(GetFileInformationByHandleEx(h.get(), c.kind, &unused, c.cb));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(FilesTest, NameLongerThanMaxPath) {
    std::string name(MAX_PATH + 20, 'n');
    ScopedHandle h(Open(name.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS));
    EXPECT_FALSE(h.valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

}  // namespace

namespace {

class ReadOnlyFileTest : public TempDirTest {
protected:
    void TearDown() override {
        std::error_code ec;
        std::filesystem::permissions("ro.txt", std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
        TempDirTest::TearDown();
    }
};

TEST_F(ReadOnlyFileTest, RefusesWritingButNotReading) {
    WriteFileBytes("ro.txt", "fixed");
    std::filesystem::permissions("ro.txt",
                                 std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    struct Case {
        DWORD access;
        DWORD disposition;
        bool opens;
    };
    std::vector<Case> cases = {
        {GENERIC_READ, OPEN_EXISTING, true},
        {0, OPEN_EXISTING, true},
    };
#ifndef _WIN32
    // Windows refuses these too, but Wine run as root lets them through.
    cases.push_back({GENERIC_WRITE, OPEN_EXISTING, false});
    cases.push_back({GENERIC_WRITE, CREATE_ALWAYS, false});
    cases.push_back({GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, false});
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.access) + " " + std::to_string(c.disposition));
        ScopedHandle h(Open("ro.txt", c.access, FILE_SHARE_READ, c.disposition));
        EXPECT_EQ(h.valid(), c.opens);
        if (!c.opens) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        }
    }
    EXPECT_EQ(ReadFileBytes("ro.txt"), "fixed");
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA("ro.txt", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY, 0u);
}

#ifndef _WIN32
TEST(DeviceFiles, FullDeviceReportsDiskFull) {
    ScopedHandle h(Open("/dev/full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
    if (!h.valid())
        GTEST_SKIP() << "no /dev/full";
    DWORD written = 99;
    SetLastError(0);
    EXPECT_FALSE(WriteFile(h.get(), "abc", 3, &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(written, 0u);
}

// Share modes hold between processes too: an open that shares nothing
// excludes every other data open of the file in another process, and the
// exclusion ends with the handle. The child is forked before the parent
// opens, so that only the cross-process lock can refuse it.
TEST_F(FilesTest, ExclusiveOpenExcludesOtherProcesses) {
    WriteFileBytes("shared.txt", "content");
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Each result is one byte back: '1' opened, 'S' sharing violation,
        // 'E' anything else.
        auto attempt = [&](DWORD access, DWORD share) {
            char go;
            if (read(toChild[0], &go, 1) != 1)
                _exit(2);
            HANDLE h = Open("shared.txt", access, share, OPEN_EXISTING);
            const char result = h != INVALID_HANDLE_VALUE                   ? '1'
                                : GetLastError() == ERROR_SHARING_VIOLATION ? 'S'
                                                                            : 'E';
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
            if (write(toParent[1], &result, 1) != 1)
                _exit(2);
        };
        attempt(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);  // while the parent holds it
        attempt(GENERIC_WRITE, 0);                                  // same
        attempt(GENERIC_WRITE, 0);                                  // after the parent closed it
        attempt(GENERIC_READ, FILE_SHARE_READ);                     // both share: no conflict
        _exit(0);
    }
    auto ask = [&]() {
        const char go = 'g';
        char result = '?';
        if (write(toChild[1], &go, 1) != 1 || read(toParent[0], &result, 1) != 1)
            return '?';
        return result;
    };
    {
        ScopedHandle held(Open("shared.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING));
        ASSERT_TRUE(held.valid());
        EXPECT_EQ(ask(), 'S');
        EXPECT_EQ(ask(), 'S');
    }
    EXPECT_EQ(ask(), '1');
    ScopedHandle sharing(Open("shared.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    EXPECT_EQ(ask(), '1');
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFileBytes("shared.txt"), "content");
}

// A link that leads nowhere is neither opened nor followed to a new file:
// every disposition that may create fails at once and leaves the link.
TEST_F(FilesTest, DanglingLinkIsNotCreatedThrough) {
    ASSERT_EQ(symlink("nowhere.txt", "dangling.txt"), 0);
    for (DWORD disposition : {DWORD(OPEN_ALWAYS), DWORD(CREATE_ALWAYS), DWORD(OPEN_EXISTING)}) {
        SCOPED_TRACE(disposition);
        ScopedHandle h(Open("dangling.txt", GENERIC_WRITE, 0, disposition));
        EXPECT_FALSE(h.valid());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
    EXPECT_FALSE(std::filesystem::exists("nowhere.txt"));
    EXPECT_TRUE(std::filesystem::is_symlink("dangling.txt"));
}

// No open waits on a FIFO's other end: for reading it opens at once, for
// writing it fails without a reader; either way it stays a FIFO.
TEST_F(FilesTest, FifoOpensNeverWait) {
    ASSERT_EQ(mkfifo("pipe", 0644), 0);
    {
        ScopedHandle writer(Open("pipe", GENERIC_WRITE, 0, OPEN_EXISTING));
        EXPECT_FALSE(writer.valid());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
    }
    ScopedHandle reader(Open("pipe", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
    ASSERT_TRUE(reader.valid()) << GetLastError();
    EXPECT_EQ(GetFileType(reader.get()), static_cast<DWORD>(FILE_TYPE_PIPE));
    // With a reader the FIFO is written in place, not cut or replaced.
    ScopedHandle writer(Open("pipe", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS));
    ASSERT_TRUE(writer.valid()) << GetLastError();
    DWORD written = 0, got = 0;
    ASSERT_TRUE(WriteFile(writer.get(), "abc", 3, &written, nullptr));
    char buffer[8] = {};
    ASSERT_TRUE(ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "abc");
    struct stat st;
    ASSERT_EQ(stat("pipe", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(FilesTest, DiskAndCharacterFilesHaveTheirTypesAndBadHandlesNone) {
    WriteFileBytes("plain.txt", "x");
    struct Case {
        const char *name;
        DWORD type;
    };
    for (const Case &c : {Case{"plain.txt", FILE_TYPE_DISK}, Case{"/dev/null", FILE_TYPE_CHAR}}) {
        SCOPED_TRACE(c.name);
        ScopedHandle h(Open(c.name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
        ASSERT_TRUE(h.valid());
        EXPECT_EQ(GetFileType(h.get()), c.type);
    }
    EXPECT_EQ(GetFileType(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x77))),
              static_cast<DWORD>(FILE_TYPE_UNKNOWN));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}
#endif

}  // namespace

namespace {

// Where the pointer ends for each move, with a high part and without one;
// a move before the start is refused and leaves the pointer where it was.
TEST_F(FilesTest, FilePointerMovesAsAskedAndRefusesPositionsBeforeTheStart) {
    WriteFileBytes("ten.txt", "0123456789");
    ScopedHandle h(Open("ten.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING));
    ASSERT_TRUE(h.valid());
    struct Case {
        const char *what;
        LONG distance;
        DWORD method;
        DWORD result;  // INVALID_SET_FILE_POINTER: refused
        DWORD error;   // of a refused move
        DWORD at;      // the pointer afterwards
    };
    const Case cases[] = {
        {"from the start", 4, FILE_BEGIN, 4, 0, 4},
        {"on from there", 3, FILE_CURRENT, 7, 0, 7},
        {"back from there", -5, FILE_CURRENT, 2, 0, 2},
        {"from the end", -1, FILE_END, 9, 0, 9},
        {"past the end", 5, FILE_END, 15, 0, 15},
        {"before the start", -20, FILE_CURRENT, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK, 15},
        {"an unknown method", 0, 7, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER, 15},
        {"to the start", 0, FILE_BEGIN, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(12345);
        EXPECT_EQ(SetFilePointer(h.get(), c.distance, nullptr, c.method), c.result);
        if (c.result == INVALID_SET_FILE_POINTER) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_EQ(SetFilePointer(h.get(), 0, nullptr, FILE_CURRENT), c.at);
    }
    // With a high part the distance is 64 bits wide, and the high part of
    // the position comes back in it.
    LONG high = 0;
    EXPECT_EQ(SetFilePointer(h.get(), 6, &high, FILE_BEGIN), 6u);
    EXPECT_EQ(high, 0);
    high = -1;
    EXPECT_EQ(SetFilePointer(h.get(), -2, &high, FILE_CURRENT), 4u);
    EXPECT_EQ(high, 0);
    // A read goes on from the pointer.
    char bytes[3] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h.get(), bytes, 3, &read, nullptr));
    EXPECT_EQ(std::string(bytes, read), "456");
}

// The end of the file moves to the pointer: shorter, longer (the new bytes
// are zeros) and the same; only a handle that may write moves it.
TEST_F(FilesTest, EndOfFileMovesToThePointer) {
    WriteFileBytes("end.txt", "0123456789");
    {
        ScopedHandle h(Open("end.txt", GENERIC_WRITE, 0, OPEN_EXISTING));
        ASSERT_TRUE(h.valid());
        ASSERT_EQ(SetFilePointer(h.get(), 4, nullptr, FILE_BEGIN), 4u);
        ASSERT_TRUE(SetEndOfFile(h.get())) << GetLastError();
        // The pointer stays where it was, now at the end.
        EXPECT_EQ(SetFilePointer(h.get(), 0, nullptr, FILE_CURRENT), 4u);
    }
    EXPECT_EQ(ReadFileBytes("end.txt"), "0123");
    {
        ScopedHandle h(Open("end.txt", GENERIC_WRITE, 0, OPEN_EXISTING));
        ASSERT_EQ(SetFilePointer(h.get(), 6, nullptr, FILE_BEGIN), 6u);
        ASSERT_TRUE(SetEndOfFile(h.get()));
        ASSERT_TRUE(SetEndOfFile(h.get()));
    }
    EXPECT_EQ(ReadFileBytes("end.txt"), std::string("0123\0\0", 6));
    {
        ScopedHandle h(Open("end.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
        ASSERT_EQ(SetFilePointer(h.get(), 1, nullptr, FILE_BEGIN), 1u);
        // Refused; the code differs (Wine says the parameter is wrong).
        EXPECT_FALSE(SetEndOfFile(h.get()));
    }
    EXPECT_EQ(ReadFileBytes("end.txt"), std::string("0123\0\0", 6));
}

// A file is deleted unless an open of it does not share deleting; a
// directory, a missing name and a read-only file are refused.
TEST_F(FilesTest, DeleteRemovesAFileNobodyHoldsAndRefusesTheRest) {
    std::filesystem::create_directory("folder");
    WriteFileBytes("plain.txt", "x");
    EXPECT_TRUE(DeleteFileA("plain.txt")) << GetLastError();
    EXPECT_FALSE(std::filesystem::exists("plain.txt"));

    struct Case {
        const char *what;
        const char *name;
        DWORD error;
    };
    for (const Case &c : {Case{"missing file", "none.txt", ERROR_FILE_NOT_FOUND},
                          Case{"missing folder", "none\\x.txt", ERROR_PATH_NOT_FOUND},
                          Case{"a folder", "folder", ERROR_ACCESS_DENIED}}) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DeleteFileA(c.name));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_TRUE(std::filesystem::is_directory("folder"));

    WriteFileBytes("held.txt", "held");
    for (DWORD share : {DWORD(0), DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE)}) {
        SCOPED_TRACE(share);
        ScopedHandle h(Open("held.txt", GENERIC_READ, share, OPEN_EXISTING));
        ASSERT_TRUE(h.valid());
        EXPECT_FALSE(DeleteFileA("held.txt"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    EXPECT_EQ(ReadFileBytes("held.txt"), "held");
    EXPECT_TRUE(DeleteFileA("held.txt"));
    EXPECT_FALSE(std::filesystem::exists("held.txt"));

    ScopedHandle readOnly(Open("ro.txt", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(readOnly.valid());
    readOnly.reset();
    EXPECT_FALSE(DeleteFileA("ro.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(std::filesystem::exists("ro.txt"));
    std::filesystem::permissions("ro.txt", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

}  // namespace

// FindFirstFileA and FindClose.
#include "platform_test_util.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Builds a small temporary tree before each test, a 5-byte file, an empty file and a folder
// holding a 3-byte file, and runs FindFirstFileA against it. Name and pattern rules sit in one
// table, whose rows pair a pattern with either the entry it yields or the error it leaves.
// Separate tests cover times, several matches, sizes above 4 GiB and a bad handle. Successful
// searches are closed before their result is examined, because the result lives in the caller's
// structure.
class FindTest : public TempDirTest {
protected:
    void SetUp() override {
        // The base goes first, so that the relative names below resolve in the state it sets up.
        TempDirTest::SetUp();
        WriteFileBytes("alpha.txt", "12345");
        WriteFileBytes("beta.log", "");
        // The folder has to exist before a file can be written into it.
        std::filesystem::create_directory("sub");
        WriteFileBytes("sub/inner.txt", "abc");
    }
};

struct FindCase {
    std::string pattern;
    const char *name;  // null: the lookup fails
    // Compared only when name is null; rows that succeed leave it 0.
    DWORD error;
    bool directory;
    // Low word only. The loop expects a zero high word, so a row cannot describe a file of 4 GiB
    // or more.
    DWORD size;
};

TEST_F(FindTest, PatternsAndRelativeNamesFindTheirEntries) {
    const std::string abs = CurrentDir() + kSep;
    // Last part of the current directory's path. It lets a row climb out and come back: with a
    // directory named t, "sub\..\..\t\alpha.txt" goes into sub, up twice to the parent of t, then
    // down to alpha.txt again.
    const std::string here = std::filesystem::current_path().filename().string();
#ifndef _WIN32
    // Entries Windows could not hold stay out of sight, even where they exist.
    WriteFileBytes("alpha\t.txt", "x");
    // Both names begin with "al" and sort before "alpha.txt", as a tab and 0x01 are lower than '.'
    // and 'p'. If they were visible, the "a*" row could return one of them instead.
    WriteFileBytes("al\x01pha.txt", "x");
#endif
    const std::vector<FindCase> cases = {
        {"alpha.txt", "alpha.txt", 0, false, 5},
        {"*.log", "beta.log", 0, false, 0},
        {"alph?.txt", "alpha.txt", 0, false, 5},
        {"alpha.tx?", "alpha.txt", 0, false, 5},
        {"a*", "alpha.txt", 0, false, 5},
        {"*ha.t*", "alpha.txt", 0, false, 5},
        {"sub", "sub", 0, true, 0},
        {"su?", "sub", 0, true, 0},
        {"sub\\inner.txt", "inner.txt", 0, false, 3},
        {"sub/inner.txt", "inner.txt", 0, false, 3},
        {"sub\\*.txt", "inner.txt", 0, false, 3},
        {".\\sub\\..\\alpha.txt", "alpha.txt", 0, false, 5},
        // "." and ".." are settled on the text, whatever the parts name.
        {"nodir\\..\\alpha.txt", "alpha.txt", 0, false, 5},
        {"alpha.txt\\..\\alpha.txt", "alpha.txt", 0, false, 5},
        {"sub\\..\\..\\" + here + "\\alpha.txt", "alpha.txt", 0, false, 5},
        {"sub\\.", "sub", 0, true, 0},
        {"sub\\inner.txt\\..\\.\\inner.txt", "inner.txt", 0, false, 3},
        {"nodir\\..\\*.log", "beta.log", 0, false, 0},
        {abs + "alpha.txt", "alpha.txt", 0, false, 5},
        {abs + "sub\\i*", "inner.txt", 0, false, 3},
        {"*.none", nullptr, ERROR_FILE_NOT_FOUND, false, 0},
        {"alpha.tx", nullptr, ERROR_FILE_NOT_FOUND, false, 0},
        {"alpha.txt?x", nullptr, ERROR_FILE_NOT_FOUND, false, 0},
        {"missing.txt", nullptr, ERROR_FILE_NOT_FOUND, false, 0},
        {"sub\\missing.txt", nullptr, ERROR_FILE_NOT_FOUND, false, 0},
        {"nodir\\*.txt", nullptr, ERROR_PATH_NOT_FOUND, false, 0},
        {"nodir\\x.txt", nullptr, ERROR_PATH_NOT_FOUND, false, 0},
        {abs + "nodir\\x.txt", nullptr, ERROR_PATH_NOT_FOUND, false, 0},
        {std::string(MAX_PATH + 20, 'n'), nullptr, ERROR_FILENAME_EXCED_RANGE, false, 0},
        {"*", ".", 0, true, 0},
        {"alpha.txt.", "alpha.txt", 0, false, 5},
        {"alpha.txt .", "alpha.txt", 0, false, 5},
        {"sub.\\inner.txt", "inner.txt", 0, false, 3},
        {"alpha.t>t", "alpha.txt", 0, false, 5},
        {"alpha<", nullptr, ERROR_FILE_NOT_FOUND, false, 0},
        {"alpha.txt\\", nullptr, ERROR_FILE_NOT_FOUND, false, 0},
        {"sub\\", nullptr, ERROR_FILE_NOT_FOUND, false, 0},
        {"nodir\\", nullptr, ERROR_FILE_NOT_FOUND, false, 0},
        {"alpha.txt\\x", nullptr, ERROR_INVALID_NAME, false, 0},
        {"alpha.txt\\*", nullptr, ERROR_INVALID_NAME, false, 0},
        {"s*\\inner.txt", nullptr, ERROR_INVALID_NAME, false, 0},
        {"", nullptr, ERROR_PATH_NOT_FOUND, false, 0},
        // No Windows entry holds a control character.
        {"alpha\t.txt", nullptr, ERROR_FILE_NOT_FOUND, false, 0},
        {"alph\x01*", nullptr, ERROR_FILE_NOT_FOUND, false, 0},
        {"al?pha.txt", nullptr, ERROR_FILE_NOT_FOUND, false, 0},
        {"s\tb\\alpha.txt", nullptr, ERROR_INVALID_NAME, false, 0},
    };
    for (const FindCase &c : cases) {
        SCOPED_TRACE(c.pattern);
        WIN32_FIND_DATAA data;
        // The filler exposes fields the call leaves unwritten: a skipped high size word would read
        // 0x55555555 instead of 0, and 0x55 has the directory bit 0x10 set, so a plain file would
        // pass for a folder.
        memset(&data, 0x55, sizeof data);
        // Cleared for each row, so that an error left by the previous row cannot satisfy this one.
        SetLastError(0);
        HANDLE h = FindFirstFileA(c.pattern.c_str(), &data);
        if (!c.name) {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
            // A failed lookup gives no handle to close and no data to compare.
            continue;
        }
        // Ends the whole test at the first unexpected failure, as the code below needs a real
        // handle; the EXPECT checks let later rows run.
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_TRUE(FindClose(h));
        EXPECT_STREQ(data.cFileName, c.name);
        // Only the directory bit is compared, because other attribute bits may differ between
        // systems.
        EXPECT_EQ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, c.directory);
        EXPECT_EQ(data.nFileSizeLow, c.size);
        EXPECT_EQ(data.nFileSizeHigh, 0u);
    }
}

// Nothing writes to the file between the two queries, so the search and the open handle must
// report the same write time and attributes.
TEST_F(FindTest, TimesMatchTheOpenFile) {
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA("alpha.txt", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    ScopedHandle file(CreateFileA("alpha.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(file.get(), &info));
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, info.ftLastWriteTime.dwLowDateTime);
    EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwHighDateTime);
    EXPECT_EQ(data.dwFileAttributes, info.dwFileAttributes);
    // A plain file, not a folder, and written after 2020 (high word of the
    // 100 ns count since 1601 then exceeds 0x01D5'0000).
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_GT(data.ftLastWriteTime.dwHighDateTime, 0x01D50000u);
}

TEST_F(FindTest, FirstOfSeveralMatches) {
    std::filesystem::create_directory("many");
    // Created as c, a, b, so that creation order differs from name order and cannot pass for it.
    for (const char *name : {"many/c.dat", "many/a.dat", "many/b.dat"})
        WriteFileBytes(name, "x");
    WIN32_FIND_DATAA data{};
    HANDLE h = FindFirstFileA("many\\*.dat", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FindClose(h);
    std::string first = data.cFileName;
    // The API promises no order among matches, so any of the three is accepted here.
    EXPECT_TRUE(first == "a.dat" || first == "b.dat" || first == "c.dat") << first;
#ifndef _WIN32
    // Matches come in name order, whatever the directory's own order.
    EXPECT_EQ(first, "a.dat");
#endif
}

TEST_F(FindTest, SizeAbove4GiBFillsTheHighWord) {
    // 5 * 2^32 + 7 splits into high word 5 and low word 7. The two differ, so swapped or truncated
    // words are noticed.
    const std::uintmax_t size = (std::uintmax_t{1} << 32) * 5 + 7;
    std::error_code ec;
    WriteFileBytes("huge.bin", "");
    // The error_code form reports a refusal without throwing, which lets the test skip where the
    // file system cannot hold such a size.
    std::filesystem::resize_file("huge.bin", size, ec);
    if (ec)
        GTEST_SKIP() << "no sparse file of 20 GiB here: " << ec.message();
    WIN32_FIND_DATAA data{};
    HANDLE h = FindFirstFileA("huge.bin", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FindClose(h);
    EXPECT_EQ(data.nFileSizeHigh, 5u);
    EXPECT_EQ(data.nFileSizeLow, 7u);
}

TEST_F(FindTest, FindCloseRefusesAnInvalidHandle) {
    // Zero beforehand, so the error seen below must come from FindClose.
    SetLastError(0);
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace

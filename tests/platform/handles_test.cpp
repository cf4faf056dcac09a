// The POSIX layer's handle table, which files, searches and processes share.
#ifndef _WIN32
#include "platform/internal/posix_handles.h"
#include "platform/winapi.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <set>

namespace {

int closed = 0;
void CountClose(void *object) { closed += *static_cast<int *>(object); }

TEST(Handles, KindsAreKeptApart) {
    closed = 0;
    int weight = 1;
    HANDLE process = PosixHandleNew(POSIX_HANDLE_PROCESS, &weight, CountClose);
    HANDLE find = PosixHandleNew(POSIX_HANDLE_FIND, &weight, CountClose);
    ASSERT_NE(process, nullptr);
    ASSERT_NE(process, INVALID_HANDLE_VALUE);
    EXPECT_NE(process, find);
    EXPECT_EQ(PosixHandleGet(process, POSIX_HANDLE_PROCESS), &weight);
    EXPECT_EQ(PosixHandleGet(process, POSIX_HANDLE_PROCESS | POSIX_HANDLE_THREAD), &weight);
    SetLastError(0);
    EXPECT_EQ(PosixHandleGet(process, POSIX_HANDLE_FILE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(PosixHandleKindOf(find), static_cast<unsigned>(POSIX_HANDLE_FIND));

    // A search ends only with FindClose, a process only with CloseHandle.
    EXPECT_FALSE(CloseHandle(find));
    EXPECT_FALSE(FindClose(process));
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(CloseHandle(process));
    EXPECT_TRUE(FindClose(find));
    EXPECT_EQ(closed, 2);
    // Closed is closed: the closer runs once.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(process));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(PosixHandleGet(process, POSIX_HANDLE_PROCESS), nullptr);
    EXPECT_EQ(PosixHandleKindOf(process), 0u);
}

TEST(Handles, ValuesThatAreNeverHandles) {
    for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(1),
                     reinterpret_cast<HANDLE>(4), reinterpret_cast<HANDLE>(0x1001)}) {
        EXPECT_EQ(PosixHandleKindOf(h), 0u);
        EXPECT_FALSE(CloseHandle(h));
    }
}

TEST(Handles, ManyLiveHandlesAreDistinct) {
    int weight = 0;
    std::set<HANDLE> handles;
    for (int i = 0; i < 1000; ++i)
        handles.insert(PosixHandleNew(POSIX_HANDLE_THREAD, &weight, nullptr));
    EXPECT_EQ(handles.size(), 1000u);
    for (HANDLE h : handles)
        EXPECT_TRUE(CloseHandle(h));
}

class HandlesFileTest : public TempDirTest {};

TEST_F(HandlesFileTest, FileAndSearchHandlesAreNotInterchangeable) {
    WriteFileBytes("f.txt", "x");
    HANDLE file = CreateFileA("f.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA("f.txt", &data);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FindClose(file));
    EXPECT_FALSE(CloseHandle(find));
    char c;
    DWORD n;
    EXPECT_FALSE(ReadFile(find, &c, 1, &n, nullptr));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_TRUE(FindClose(find));
}

}  // namespace
#endif

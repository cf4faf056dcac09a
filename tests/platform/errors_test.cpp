// Last error, system message texts, the kernel32 string calls and, on POSIX,
// the errno mapping and message boxes.
#include "platform/winapi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exercises the error layer of the platform code: the last-error slot, the texts FormatMessageA
// finds for codes, the lstr string calls and, off Windows, the errno translation and message
// boxes. SystemText is the shared probe for message texts, used by the message tests and the errno
// sweep alike; an empty result means the code has no text. The message-box tests depend on a
// process-wide hook, which has to be taken out again before the default output to standard error
// can be seen.
constexpr DWORD kSystemAllocate = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM;
constexpr DWORD kLanguage = 0x0400;

// The text as ReportLastError asks for it, or "" when there is none.
std::string SystemText(DWORD code) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of this
    // pointer, hence the cast, and the size 0 is only a minimum for the block allocated.
    LPSTR text = nullptr;
    DWORD n =
        FormatMessageA(kSystemAllocate, nullptr, code, kLanguage, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (n == 0)
        return "";
    EXPECT_NE(text, nullptr);
    std::string result(text, n);
    // The returned count leaves out the terminator, so equality also shows that no NUL sits inside
    // the text.
    EXPECT_EQ(strlen(text), n);
    EXPECT_EQ(LocalFree(text), nullptr);
    return result;
}

TEST(LastError, GetReturnsTheCodeLastSet) {
    for (DWORD code : {0u, 2u, 206u, 0xdeadbeefu}) {
        SetLastError(code);
        EXPECT_EQ(GetLastError(), code);
    }
}

TEST(LastError, IsPerThread) {
    // The main thread reads its error before joining: joining is itself a
    // system call that may set it.
    std::atomic<int> step{0};
    DWORD seenInThread = 0;
    std::thread other([&] {
        // The two spin loops force one order: main sets 111, the thread sets 222, then main reads.
        // A slot shared by both threads would give main 222.
        while (step.load() != 1) {
        }
        SetLastError(222);
        seenInThread = GetLastError();
        step.store(2);
    });
    SetLastError(111);
    step.store(1);
    while (step.load() != 2) {
    }
    DWORD seenInMain = GetLastError();
    other.join();
    EXPECT_EQ(seenInThread, 222u);
    EXPECT_EQ(seenInMain, 111u);
}

TEST(SystemMessages, TextsOfTheCodesTheProgramReports) {
    std::vector<std::string> seen;
    for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_FILENAME_EXCED_RANGE,
                       ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_NAME, ERROR_SHARING_VIOLATION, ERROR_FILE_EXISTS}) {
        SCOPED_TRACE(code);
        std::string text = SystemText(code);
        // This must stop the test on failure: for a shorter text, size() - 2 below would wrap
        // round.
        ASSERT_GT(text.size(), 2u);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        // One sentence per code, not one text for all.
        for (const std::string &other : seen)
            EXPECT_NE(text, other);
        seen.push_back(text);
    }
}

TEST(SystemMessages, CallerBuffer) {
    const std::string allocated = SystemText(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(allocated.empty());
    char buffer[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, kLanguage, buffer,
                             sizeof buffer, nullptr);
    EXPECT_EQ(n, allocated.size());
    EXPECT_EQ(std::string(buffer), allocated);
    // Too small for the text and its terminator.
    SetLastError(0);
    // The size passed is exactly the text length, one short of what the terminator needs, so the
    // call must fail instead of cutting the text.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, kLanguage, buffer,
                             static_cast<DWORD>(allocated.size()), nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(SystemMessages, UnknownCodeHasNoText) {
    // The customer bit: no system message ever has it.
    const DWORD unknown = 0x20001234u;
    LPSTR text = nullptr;
    SetLastError(0);
    EXPECT_EQ(
        FormatMessageA(kSystemAllocate, nullptr, unknown, kLanguage, reinterpret_cast<LPSTR>(&text), 0, nullptr),
        0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    EXPECT_EQ(text, nullptr);
}

TEST(Strings, CopyAppendAndLengthOfAnsiStrings) {
    char buffer[32];
    EXPECT_EQ(lstrcpyA(buffer, "abc"), buffer);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(lstrcatA(buffer, "\\de"), buffer);
    EXPECT_STREQ(buffer, "abc\\de");
    EXPECT_EQ(lstrcatA(buffer, ""), buffer);
    // The escaped backslash is one character: 3 for "abc" plus 3 for "\de".
    EXPECT_EQ(lstrlenA(buffer), 6);
    EXPECT_EQ(lstrlenA(""), 0);
    EXPECT_EQ(lstrlenA(nullptr), 0);
    EXPECT_EQ(lstrcpyA(buffer, ""), buffer);
    EXPECT_STREQ(buffer, "");
}

#ifndef _WIN32
TEST(ErrnoMapping, EachErrnoHasItsCodeAndEveryCodeAText) {
    struct Case {
        int error;
        DWORD code;
    };
    // The mapping is many to one (EACCES, EPERM and EISDIR share a code), so an errno cannot be
    // recovered from it.
    const std::vector<Case> cases = {
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {EISDIR, ERROR_ACCESS_DENIED},
        {EBADF, ERROR_INVALID_HANDLE},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {EEXIST, ERROR_FILE_EXISTS},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {ENOSPC, ERROR_DISK_FULL},
        {EROFS, ERROR_WRITE_PROTECT},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {0, ERROR_SUCCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(PosixErrorFromErrno(c.error), c.code);
    }
    // Whatever errno a call meets, the report has a text to show.
    for (int error = 1; error < 256; ++error) {
        SCOPED_TRACE(error);
        EXPECT_FALSE(SystemText(PosixErrorFromErrno(error)).empty());
    }
}

// The hook is a plain function with no argument for test state, so its record has to be reachable
// globally.
std::vector<std::string> &Boxes() {
    static std::vector<std::string> boxes;
    return boxes;
}

// Answers IDCANCEL, which the default box does not give for MB_OK, so the test can tell that the
// hook's own answer reaches the caller.
int RecordBox(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    Boxes().push_back(std::string(caption) + "|" + text + "|" + std::to_string(type));
    return IDCANCEL;
}

TEST(MessageBoxes, HookSeesEveryCall) {
    Boxes().clear();
    PosixSetMessageBoxHook(RecordBox);
    EXPECT_EQ(MessageBoxA(nullptr, "first", "One", MB_OK | MB_ICONERROR), IDCANCEL);
    EXPECT_EQ(MessageBoxA(nullptr, "second", "Two", MB_OK), IDCANCEL);
    PosixSetMessageBoxHook(nullptr);
    // 16 is MB_ICONERROR combined with MB_OK, which is 0.
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"One|first|16", "Two|second|0"}));
}

TEST(MessageBoxes, DefaultWritesToStandardError) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "No file of that name.\r\n", "SetTestFichier", MB_OK | MB_ICONERROR), IDOK);
    EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OK), IDOK);
    // The trailing CR LF shrinks to one newline; a null caption becomes "Error" and a null text an
    // empty one.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[SetTestFichier] No file of that name.\n[Error] \n");
}
#endif

}  // namespace

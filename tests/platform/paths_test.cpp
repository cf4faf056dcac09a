// GetFullPathNameA and GetCurrentDirectoryA.
#include "platform_test_util.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Pins what GetCurrentDirectoryA and GetFullPathNameA return, write and leave alone for good,
// short and refused input. Expected names are built from the directory the test runs in, with Join
// and the platform's kSep, so the same cases serve Windows and the POSIX layer. Buffers are filled
// with 'x' where a test has to tell an untouched buffer from a written one. Both calls return the
// length without the terminator on success and the size with it when the buffer is short.
class PathsTest : public TempDirTest {};

// The separator goes in only once there is text in front of it. Parts are not normalised, so a
// ".." stays in the result, which lets one case build an absolute input name that still has to be
// resolved.
std::string Join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string &p : parts)
        out += (out.empty() ? "" : std::string(1, kSep)) + p;
    return out;
}

TEST_F(PathsTest, CurrentDirectoryOrTheSizeItNeedsWhenTheBufferIsShort) {
    const std::string expected = std::filesystem::current_path().string();
    const DWORD len = static_cast<DWORD>(expected.size());
    // Asking with no buffer, or one too small, gives the size with terminator
    // and writes nothing.
    EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), len + 1);
    // Exactly the text's length, so the only thing that does not fit is the terminator.
    std::vector<char> small(len, 'x');
    EXPECT_EQ(GetCurrentDirectoryA(len, small.data()), len + 1);
    EXPECT_EQ(std::string(small.data(), len), std::string(len, 'x'));
    std::vector<char> exact(len + 1, 'x');
    EXPECT_EQ(GetCurrentDirectoryA(len + 1, exact.data()), len);
    EXPECT_STREQ(exact.data(), expected.c_str());
}

struct FullPathCase {
    std::string name;
    std::string full;
    std::string filePart;  // empty: none
};

TEST_F(PathsTest, FullPathNamesResolveAgainstTheCurrentDirectory) {
    const std::string cwd = CurrentDir();
    // Cutting at the last separator gives the expected result for ".."; what follows it is the
    // file part expected for ".".
    const std::string parent = cwd.substr(0, cwd.rfind(kSep));
    const std::string leaf = cwd.substr(cwd.rfind(kSep) + 1);
    const std::vector<FullPathCase> cases = {
        {"a.txt", Join({cwd, "a.txt"}), "a.txt"},
        {"sub\\a.txt", Join({cwd, "sub", "a.txt"}), "a.txt"},
        {"sub/a.txt", Join({cwd, "sub", "a.txt"}), "a.txt"},
        {"sub\\..\\a.txt", Join({cwd, "a.txt"}), "a.txt"},
        {".\\x\\.\\y\\..\\a.txt", Join({cwd, "x", "a.txt"}), "a.txt"},
        {"sub\\\\a.txt", Join({cwd, "sub", "a.txt"}), "a.txt"},
        {"sub\\", Join({cwd, "sub"}) + kSep, ""},
        {"no\\such\\dir.d", Join({cwd, "no", "such", "dir.d"}), "dir.d"},
        {".", cwd, leaf},
        {"..", parent, parent.substr(parent.rfind(kSep) + 1)},
        {"..\\b.txt", Join({parent, "b.txt"}), "b.txt"},
        {Join({cwd, "q", "..", "r.txt"}), Join({cwd, "r.txt"}), "r.txt"},
        {"a.txt.", Join({cwd, "a.txt"}), "a.txt"},
        {"a.txt  ", Join({cwd, "a.txt"}), "a.txt"},
        {"x\\y.\\z", Join({cwd, "x", "y", "z"}), "z"},
        {"x\\y \\z", Join({cwd, "x", "y ", "z"}), "z"},
    };
    for (const FullPathCase &c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[1024];
        memset(buffer, 'x', sizeof buffer);
        // A start value that is neither null nor inside the buffer, so the null check for "sub\"
        // proves that the call stored a null itself.
        char *filePart = reinterpret_cast<char *>(1);
        DWORD n = GetFullPathNameA(c.name.c_str(), sizeof buffer, buffer, &filePart);
        ASSERT_EQ(n, c.full.size());
        EXPECT_EQ(std::string(buffer), c.full);
        if (!c.filePart.empty()) {
            ASSERT_NE(filePart, nullptr);
            // The file part has to point into the output buffer, not into the name passed in.
            ASSERT_GE(filePart, buffer);
            ASSERT_LT(filePart, buffer + n);
            EXPECT_EQ(std::string(filePart), c.filePart);
        } else {
            EXPECT_EQ(filePart, nullptr);
        }
    }
}

#ifndef _WIN32
// Rooted names do not depend on the current directory. Backslashes count as separators here too,
// ".." at the root stays at the root, and a trailing separator is kept and leaves no file part.
TEST_F(PathsTest, AbsolutePosixNames) {
    const std::vector<FullPathCase> cases = {
        {"/a/./b//c/../d", "/a/b/d", "d"},
        {"\\a\\b", "/a/b", "b"},
        {"/..", "/", ""},
        {"/", "/", ""},
        {"/a/b/", "/a/b/", ""},
    };
    for (const FullPathCase &c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[64];
        char *filePart = buffer;
        ASSERT_EQ(GetFullPathNameA(c.name.c_str(), sizeof buffer, buffer, &filePart), c.full.size());
        EXPECT_EQ(std::string(buffer), c.full);
        if (!c.filePart.empty())
            EXPECT_EQ(std::string(filePart ? filePart : "(null)"), c.filePart);
        else
            EXPECT_EQ(filePart, nullptr);
    }
}
#endif

// With a full name of 30 characters, sizes 30 and 0 both return 31, and size 31 returns 30.
TEST_F(PathsTest, FullPathBufferTooSmall) {
    const std::string full = Join({CurrentDir(), "name.txt"});
    const DWORD len = static_cast<DWORD>(full.size());
    std::vector<char> buffer(len + 1, 'x');
    // Room for the name but not the terminator: the size needed, nothing written.
    EXPECT_EQ(GetFullPathNameA("name.txt", len, buffer.data(), nullptr), len + 1);
    EXPECT_EQ(std::string(buffer.data(), len), std::string(len, 'x'));
    EXPECT_EQ(GetFullPathNameA("name.txt", 0, nullptr, nullptr), len + 1);
    EXPECT_EQ(GetFullPathNameA("name.txt", len + 1, buffer.data(), nullptr), len);
    EXPECT_STREQ(buffer.data(), full.c_str());
}

TEST_F(PathsTest, FullNameMustFitMaxPath) {
    const std::string cwd = CurrentDir();
    // Keeps the unsigned subtraction for the length of the name below from wrapping round.
    ASSERT_LT(cwd.size(), 200u);
    char buffer[1024];
    // The longest full name the A call gives has MAX_PATH - 1 characters.
    const std::string fits(MAX_PATH - 1 - cwd.size() - 1, 'f');
    // With MAX_PATH at 260 and a directory of 50 characters the name has 208: 50 + 1 + 208 = 259.
    EXPECT_EQ(GetFullPathNameA(fits.c_str(), sizeof buffer, buffer, nullptr), static_cast<DWORD>(MAX_PATH - 1));
    const std::string tooLong = fits + "g";
    // Cleared first, so that an error code left by an earlier call cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(GetFullPathNameA(tooLong.c_str(), sizeof buffer, buffer, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    // Asking for the size fails as well, instead of returning a size the caller could never use.
    EXPECT_EQ(GetFullPathNameA(tooLong.c_str(), 0, nullptr, nullptr), 0u);
}

TEST_F(PathsTest, EmptyAndTooLongNamesHaveNoFullPath) {
    char buffer[1024];
    EXPECT_EQ(GetFullPathNameA("", sizeof buffer, buffer, nullptr), 0u);
    SetLastError(0);
    // Too long by itself, whatever the length of the current directory.
    EXPECT_EQ(GetFullPathNameA(std::string(MAX_PATH + 20, 'n').c_str(), sizeof buffer, buffer, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

}  // namespace

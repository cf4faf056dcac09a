// WideCharToMultiByte into the ANSI code page as the reader of UTF-16
// listings calls it: code page 1252 (the POSIX layer's, and Wine's in the
// test environment), no best-fit look-alikes, one byte per UTF-16 unit.
#include "platform_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct AnsiCase {
    const char *label;
    std::vector<WCHAR> text;
    std::string ansi;
    bool usedDefault;
};

TEST(StringsTest, WideToAnsiCodePage) {
    const AnsiCase cases[] = {
        {"Ascii", {'?', 'f', '@', '@', 'Y', 'A', 'X', 'Z'}, "?f@@YAXZ", false},
        {"Latin1AndTheCodePagesOwn", {0xE9, 0x20AC, 0x2122, 0x0178, 0xFF}, "\xE9\x80\x99\x9F\xFF", false},
        // A macron has the best fit "A", which must not be taken.
        {"NoBestFit", {'x', 0x0100, 0x3042, 'y'}, "x??y", true},
        {"SurrogatePairIsTwoUnits", {'a', 0xD83D, 0xDE00, 'b'}, "a??b", true},
    };
    for (const AnsiCase &c : cases) {
        SCOPED_TRACE(c.label);
        const int cch = static_cast<int>(c.text.size());
        EXPECT_EQ(
            WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, c.text.data(), cch, nullptr, 0, nullptr, nullptr),
            static_cast<int>(c.ansi.size()));
        char out[32] = {};
        BOOL used = FALSE;
        const int cb =
            WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, c.text.data(), cch, out, sizeof out, nullptr, &used);
        EXPECT_EQ(std::string(out, cb > 0 ? cb : 0), c.ansi);
        EXPECT_EQ(used != FALSE, c.usedDefault);
    }
}

TEST(StringsTest, WideToAnsiTerminatorAndShortBuffer) {
    const WCHAR text[] = {'a', 'b', 'c', 0};
    char out[8] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, out, sizeof out, nullptr, nullptr), 4);
    EXPECT_STREQ(out, "abc");
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, 3, out, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace

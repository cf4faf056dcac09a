// The output name formed from the listing's name.
#include "protoconv/protoconv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct OutputNameCase {
    const char *listing;
    DWORD cchOut;
    DWORD expectedLength;  // 0: does not fit
    const char *expected;
};

TEST(FormOutputName, FormsToolNameFromTheListingsFileNamePart) {
    const std::string longPart = std::string(300, 'k') + ".txt";
    // "Tool_" + 252 + ".txt" is 261 characters. The names sit at the root (of
    // the current drive on Windows), since the system's ANSI path calls take
    // no more than 259 characters in all.
    const std::string fits = "/" + std::string(252, 'f');
    const std::string tooLong = "/" + std::string(253, 'g');
    const std::vector<OutputNameCase> cases = {
        {"C:\\lib\\mylib.dump.txt", kOutputNameSize, 14, "Tool_mylib.txt"},
        {"dump", kOutputNameSize, 13, "Tool_dump.txt"},
        {".dump", kOutputNameSize, 9, "Tool_.txt"},
        {"sub/dir/lib.a.b.c", kOutputNameSize, 12, "Tool_lib.txt"},
        {"mylib.txt", 15, 14, "Tool_mylib.txt"},  // exactly room for the terminator
        {"mylib.txt", 14, 0, ""},                 // one byte short
        {fits.c_str(), kOutputNameSize, 261, nullptr},
        {tooLong.c_str(), kOutputNameSize, 0, ""},
        {longPart.c_str(), kOutputNameSize, 0, ""},
    };
    for (const OutputNameCase &c : cases) {
        SCOPED_TRACE(std::string("listing '") + c.listing + "', room " + std::to_string(c.cchOut));
        std::vector<char> out(c.cchOut + 1, 'X');
        const DWORD cch = FormOutputName(c.listing, out.data(), c.cchOut);
        EXPECT_EQ(cch, c.expectedLength);
        const std::string expected = c.expected != nullptr ? c.expected : "Tool_" + fits.substr(1) + ".txt";
        EXPECT_EQ(std::string(out.data()), expected);
        // Nothing is written past the room given.
        EXPECT_EQ(out[c.cchOut], 'X');
    }
}

}  // namespace

// The Windows build links its own 16-byte memchr in place of the runtime's
// (the native build keeps the C library's): it must answer exactly as a
// byte-by-byte search at every alignment, every length and every place of
// the byte, and never see the byte just past the range it is given.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

const void *Naive(const void *p, int c, size_t n) {
    const unsigned char *s = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (s[i] == static_cast<unsigned char>(c))
            return s + i;
    return nullptr;
}

// Through a pointer the compiler cannot see through, so that the call is
// the linked function's, not a builtin worked out at compile time.
const void *(*volatile g_search)(const void *, int, size_t) = [](const void *p, int c, size_t n) -> const
    void * { return std::memchr(p, c, n); };

TEST(MemchrTest, AnswersAsAByteByByteSearchAtEveryAlignment) {
    constexpr size_t kMaxLength = 80;
    alignas(64) unsigned char buffer[64 + kMaxLength + 64];
    for (size_t start = 0; start < 32; ++start) {
        for (size_t length = 0; length <= kMaxLength; ++length) {
            // -1: the byte is nowhere in the range; length: just behind it.
            for (long place = -1; place <= static_cast<long>(length); ++place) {
                for (const int wanted : {0x00, 0x0D, 0x80, 0xFF}) {
                    std::memset(buffer, 0x41, sizeof buffer);
                    // The byte before the range must not be found either.
                    buffer[start + 31] = static_cast<unsigned char>(wanted);
                    unsigned char *range = buffer + start + 32;
                    if (place >= 0)
                        range[place] = static_cast<unsigned char>(wanted);
                    // The same byte again further on: the first is the answer.
                    if (place >= 0 && place + 3 < static_cast<long>(length))
                        range[place + 3] = static_cast<unsigned char>(wanted);
                    const void *got = g_search(range, wanted, length);
                    const void *expected = Naive(range, wanted, length);
                    if (got != expected) {
                        ADD_FAILURE() << "start " << start << ", length " << length << ", place " << place
                                      << ", byte " << wanted;
                        return;
                    }
                }
            }
        }
    }
}

TEST(MemchrTest, TakesTheByteAsAnUnsignedChar) {
    const unsigned char text[] = {1, 2, 0xFE, 3};
    EXPECT_EQ(g_search(text, -2, sizeof text), text + 2);
    EXPECT_EQ(g_search(text, 0x1FE, sizeof text), text + 2);
}

}  // namespace

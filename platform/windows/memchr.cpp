// Linked into the console program. The program looks for bytes with
// memchr everywhere in its text (a CR behind every COMDAT flag, a listing
// line's ")"), and the C runtime's memchr looks at one byte at a time: under
// Wine it was an eighth of the conversion of a 48 MB listing. This one looks
// at 16 bytes at a time and takes its place at link time.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

// Its own loops must stay loops: the compiler may turn a search for a byte
// into a call of the very function.
extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns"))) void *memchr(const void *p, int c,
                                                                                      size_t n) {
    const unsigned char *s = static_cast<const unsigned char *>(p);
    const unsigned char byte = static_cast<unsigned char>(c);
    // One at a time up to a 16-byte boundary, so that every load lies in
    // the range asked for.
    for (; n != 0 && (reinterpret_cast<uintptr_t>(s) & 15) != 0; ++s, --n)
        if (*s == byte)
            return const_cast<unsigned char *>(s);
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
    for (; n >= 16; s += 16, n -= 16) {
        const unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(s)), wanted)));
        if (mask != 0)
            return const_cast<unsigned char *>(s + __builtin_ctz(mask));
    }
    for (; n != 0; ++s, --n)
        if (*s == byte)
            return const_cast<unsigned char *>(s);
    return nullptr;
}

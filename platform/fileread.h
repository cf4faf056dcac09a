// Reads at a given offset of an open stream, without its file position: so
// that several threads can read one file at once, each its own part; and
// what tells whether an open file changed while it was read. Not Windows
// calls, like ascii.h: the standard library has neither, and the program
// reads its files through stdio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Reads cb bytes of f from offset into p; fewer only where the file ends.
// The stream's position and buffer are left alone (give f no buffer).
// False on a read error, with its errno in *pErrno.
bool ReadAt(std::FILE *f, void *p, size_t cb, uint64_t offset, size_t *pcbRead, int *pErrno);

// Which file an open stream reads, its size and the times its data and its
// record last changed, as finely as the system keeps them (nanoseconds on
// POSIX; 100 ns on Windows, which has no other change time than the one of
// its basic file information, 0 where the file system keeps none). Taken
// before and after a read, two stamps that differ in anything mean the file
// was written meanwhile: what was read may be of neither version.
struct FileStamp {
    uint64_t device = 0;
    uint64_t file = 0;
    uint64_t size = 0;
    int64_t writeSeconds = 0;
    uint32_t writeNanoseconds = 0;
    int64_t changeSeconds = 0;
    uint32_t changeNanoseconds = 0;
};

inline bool operator==(const FileStamp &a, const FileStamp &b) {
    return a.device == b.device && a.file == b.file && a.size == b.size && a.writeSeconds == b.writeSeconds &&
           a.writeNanoseconds == b.writeNanoseconds && a.changeSeconds == b.changeSeconds &&
           a.changeNanoseconds == b.changeNanoseconds;
}
inline bool operator!=(const FileStamp &a, const FileStamp &b) { return !(a == b); }

// The stamp of the file f reads; false with its errno in *pErrno when the
// system cannot tell it.
bool StampOf(std::FILE *f, FileStamp *pStamp, int *pErrno);

// Reads at a given offset of an open stream, without its file position: so
// that several threads can read one file at once, each its own part. Not a
// Windows call, like ascii.h: the standard library has no such read, and
// the program reads its files through stdio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Reads cb bytes of f from offset into p; fewer only where the file ends.
// The stream's position and buffer are left alone (give f no buffer).
// False on a read error, with its errno in *pErrno.
bool ReadAt(std::FILE *f, void *p, size_t cb, uint64_t offset, size_t *pcbRead, int *pErrno);

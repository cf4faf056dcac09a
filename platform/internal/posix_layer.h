// Helpers shared by the files of the POSIX layer, internal to it.
#pragma once

#include <mutex>
#include <stddef.h>
#include <string>

// A table the layer's calls share, with the lock that guards it.
template <typename Items>
struct PosixLockedTable {
    std::mutex lock;
    Items items;
};

// The one table of its kind, Owner telling tables of the same Items apart.
// Made on first use, so that calls from static constructors find it ready.
template <typename Owner, typename Items>
PosixLockedTable<Items> &PosixSharedTable() {
    static PosixLockedTable<Items> table;
    return table;
}

// A block LocalFree accepts, zero-filled, or null; for the layer's calls that
// hand the caller a buffer (FormatMessageA). The heap failure hook of tests
// does not apply to it.
void *PosixLocalAllocate(size_t size);

// A path as the layer was given it, read by the Windows rules for names:
// every backslash becomes a slash (the layer takes both as separators),
// trailing dots of each component are dropped, and trailing dots and spaces
// of the last ("dir.\\a.txt ." names "dir/a.txt"), except in "." and "..";
// then "." parts and empty parts vanish and ".." takes back the part before
// it, on the text alone ("x\\..\\a.txt" names "a.txt").
std::string PosixNativePath(const char *name);

// Names the Windows A calls refuse outright, with ERROR_FILENAME_EXCED_RANGE,
// because they do not fit their MAX_PATH name buffer with its terminator.
bool PosixNameTooLong(const char *name);

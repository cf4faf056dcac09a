// Helpers shared by the files of the POSIX layer. Internal to platform/posix.
#pragma once

#include <stddef.h>
#include <string>

// A block LocalFree accepts, zero-filled, or null; for the layer's calls that
// hand the caller a buffer (FormatMessageA). The heap failure hook of tests
// does not apply to it.
void *PosixLocalAllocate(size_t size);

// A path as the layer was given it, with every backslash turned into a slash:
// the layer takes both as separators.
std::string PosixNativePath(const char *name);

// Names the Windows A calls refuse outright because they are longer than
// their name buffer.
bool PosixNameTooLong(const char *name);

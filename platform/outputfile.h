// What putting an output in place needs of the system beyond the standard
// library: whether a file may be made in a directory at all, a new file made
// exclusively, a replaced file's owner, and a temporary file that an abrupt
// end of the process removes. Not Windows calls, like fileread.h: the
// program writes its files through stdio.
#pragma once

#include <cstdio>

// Whether the process may make a file in directory ("" for the current
// one), asked without making one, so that a run that could never write its
// output fails before its work. False with the errno that says why in
// *pErrno. A yes is no promise: the disk may still be full.
bool MayCreateFileIn(const char *directory, int *pErrno);

// Creates path for writing, failing with EEXIST when anything, even a
// dangling link, is there: a name merely checked first could be taken in
// between. The stream has no buffer of its own. Null with errno in *pErrno.
std::FILE *CreateNewFile(const char *path, int *pErrno);

// The user and group that own a file, where the system has them.
struct FileOwner {
    bool known = false;
    unsigned long long user = 0;
    unsigned long long group = 0;
};

// The owner of the file at path, links followed; not known where the system
// gives none (Windows) or the file cannot be asked.
FileOwner OwnerOf(const char *path);

// Gives the open file f owner's user and group, or only the group where the
// process may set that alone (a member of it), or neither (a process that is
// not root may give its files to no one else): those refusals are not
// failures. False with errno in *pErrno on any other failure.
bool GiveOwner(std::FILE *f, const FileOwner &owner, int *pErrno);

// Gives the file at path this moment as its last write and access, as
// writing it would (the system's own clock, to its full precision: a time
// cut to whole seconds may lie before that of an input written just
// earlier). Write access to the file is enough. False with errno in *pErrno.
bool MarkWrittenNow(const char *path, int *pErrno);

// The temporary file that must not outlive an abrupt end of the process:
// every signal whose default is to end it and that can be caught, and
// std::terminate, remove it first. Guard it just before it is created (a
// signal between the two would otherwise leave it), release it once it has
// been renamed or removed. One at a time; path is copied into a fixed buffer
// that the handlers read, and false means it is too long to be guarded.
// Signals the caller ignores stay ignored, and the handlers that were there
// come back on release.
bool GuardTemporaryFile(const char *path);
void ReleaseTemporaryFile();

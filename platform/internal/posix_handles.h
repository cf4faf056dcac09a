// Handles of the POSIX layer: small opaque values standing for files, directory
// searches, processes and threads, so that CloseHandle, FindClose and the rest
// can tell a live handle of the right kind from anything else, as Windows does.
// Internal to the POSIX layer; the rest of the program sees only HANDLE.
#pragma once

#include "platform/posix/wintypes.h"

enum PosixHandleKind : unsigned {
    POSIX_HANDLE_FILE = 1u,
    POSIX_HANDLE_FIND = 2u,
    POSIX_HANDLE_PROCESS = 4u,
    POSIX_HANDLE_THREAD = 8u,
};

// What CloseHandle accepts: everything but a search, which only FindClose ends.
#define POSIX_HANDLE_CLOSABLE (POSIX_HANDLE_FILE | POSIX_HANDLE_PROCESS | POSIX_HANDLE_THREAD)

// Releases the object behind a handle; runs once, when the handle is closed.
typedef void (*PosixHandleCloser)(void *object);

// Registers object under a new handle. Never returns null or
// INVALID_HANDLE_VALUE; when no handle can be made it returns null with last
// error ERROR_NOT_ENOUGH_MEMORY and the object is left to the caller.
HANDLE PosixHandleNew(PosixHandleKind kind, void *object, PosixHandleCloser closer);

// The object behind a live handle of one of the kinds in kindMask, or null with
// last error ERROR_INVALID_HANDLE. The object stays valid until the handle is
// closed, so a handle must not be closed while another thread still uses it.
void *PosixHandleGet(HANDLE handle, unsigned kindMask);

// The kind of a live handle, or 0 for anything else; sets no error.
unsigned PosixHandleKindOf(HANDLE handle);

// Ends a live handle of one of the kinds in kindMask and runs its closer
// (outside the table's lock). Anything else: FALSE with ERROR_INVALID_HANDLE.
BOOL PosixHandleClose(HANDLE handle, unsigned kindMask);

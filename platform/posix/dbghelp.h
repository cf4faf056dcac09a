// dbghelp's undecorator, for Microsoft C++ decorated names, in the POSIX layer.
#pragma once

#include "wintypes.h"

#define UNDNAME_COMPLETE 0x0000u
#define UNDNAME_NAME_ONLY 0x1000u

#ifdef __cplusplus
extern "C" {
#endif

DWORD WINAPI UnDecorateSymbolName(PCSTR name, PSTR outputString, DWORD maxStringLength, DWORD flags);

// Layer extra, not a Windows call, for tests of out-of-memory paths: after n
// more successful allocations of the demangler behind UnDecorateSymbolName
// (its malloc and realloc calls, which end the process in LLVM's own build
// when they fail) the next one fails, once; n = -1, the default, never
// fails. Returns the count left of the countdown it replaces: -1 when that
// one has made its allocation fail (or there was none).
int PosixFailUndecoratorAllocationAfter(int n);

#ifdef __cplusplus
}
#endif

// dbghelp's undecorator, for Microsoft C++ decorated names, in the POSIX layer.
#pragma once

#include "wintypes.h"

#define UNDNAME_COMPLETE 0x0000u
#define UNDNAME_NAME_ONLY 0x1000u

#ifdef __cplusplus
extern "C" {
#endif

DWORD WINAPI UnDecorateSymbolName(PCSTR name, PSTR outputString, DWORD maxStringLength, DWORD flags);

#ifdef __cplusplus
}
#endif

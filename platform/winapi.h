// The one place that decides where the Windows API comes from.
// On Windows it is the real <windows.h> and <dbghelp.h>; elsewhere our own
// POSIX layer declares the handful of calls and types the program uses.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <dbghelp.h>
#else
#include "posix/winapi_posix.h"
#endif

// Our own stand-in for <windows.h> on POSIX systems: the types, constants and
// calls this program uses, with the meanings the Windows documentation gives
// them. Nothing here is copied from a Windows SDK; it is written from the
// behaviour the program relies on.
#pragma once

#include "wintypes.h"
#include "kernel32.h"
#include "user32.h"
#include "dbghelp.h"

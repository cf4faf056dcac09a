// How memory is set up for a program's one conversion on many threads. Not
// Windows calls, like ascii.h: they tune the runtime and the system the
// program runs on, and do nothing where there is nothing to tune.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Every thread's heap then grows by several megabytes at a time: grown by
// the default 128 KiB, the heaps of a dozen threads changed their mappings
// over a hundred times in a run, and each change holds up the page faults
// of every other thread. Pages not touched cost nothing.
inline void PrepareHeapForThreads() {
#if defined(__GLIBC__)
    mallopt(M_TOP_PAD, 4 << 20);
#endif
}

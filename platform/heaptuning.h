// How the C runtime's heap is set up for a process that runs one
// conversion on many threads and ends. Not a Windows call, like ascii.h:
// it tunes the runtime the program is built on.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Every thread's heap then grows by several megabytes at a time: grown by
// the default 128 KiB, the heaps of a dozen threads changed their mappings
// over a hundred times in a run, and each change holds up the page faults
// of every other thread. Pages not touched cost nothing. Elsewhere nothing
// changes.
inline void PrepareHeapForThreads() {
#if defined(__GLIBC__)
    mallopt(M_TOP_PAD, 4 << 20);
#endif
}

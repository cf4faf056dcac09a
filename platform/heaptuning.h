// How memory is set up for a program's one conversion on many threads. Not
// Windows calls, like ascii.h: they tune the runtime and the system the
// program runs on, and do nothing where there is nothing to tune.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>

inline std::atomic<bool> g_heapForThreadsWanted{false};

// Every thread's heap then grows by several megabytes at a time, once the
// threads start (PrepareHeapAsThreadsStart): grown by the default 128 KiB,
// the heaps of a dozen threads changed their mappings over a hundred times
// in a run, and each change holds up the page faults of every other thread.
// A run that starts no threads (a small one) is left as it is.
inline void PrepareHeapForThreads() { g_heapForThreadsWanted.store(true, std::memory_order_relaxed); }

// Called by whatever starts the threads, before it starts them.
inline void PrepareHeapAsThreadsStart() {
#if defined(__GLIBC__)
    if (g_heapForThreadsWanted.exchange(false, std::memory_order_relaxed))
        mallopt(M_TOP_PAD, 4 << 20);
#endif
}

// How memory is set up for the command line's one run on many threads. Not
// Windows calls, like ascii.h: they tune the runtime and the system the
// program runs on, and do nothing where there is nothing to tune.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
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

// A block that several threads write at once, each a little at a time, is
// kept on small pages: each first touch of a huge page held up every thread
// writing near it while the page was cleared (the whole run took 5 to 12 %
// longer at 25,000 sections).
inline void KeepSmallPages(void *p, size_t cb) {
#if defined(__linux__) && defined(MADV_NOHUGEPAGE)
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + cb) & ~(page - 1);
    if (p != nullptr && end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_NOHUGEPAGE);
#else
    (void)p;
    (void)cb;
#endif
}

// What the system allows, and what pays, when the program's work runs on
// several threads: the policies that differ between Windows and our POSIX
// layer, stated here so that the layers above ask instead of testing for
// the system themselves.
#pragma once

// Whether UnDecorateSymbolName must be called by one thread at a time.
// dbghelp's functions may be; LLVM's demangler, which stands in for it
// elsewhere, keeps each thread's state apart.
constexpr bool UndecoratorTakesOneCallerAtATime() {
#if defined(_WIN32)
    return true;
#else
    return false;
#endif
}

// Whether a pass whose parts allocate for every item (or undecorate) runs
// on the calling thread alone, unless threads were asked for. Measured under
// Wine, whose heap and the undecorator's lock make such parts wait for each
// other: on four threads the lookups took twice as long as on one, the
// warnings five times. The read and the index, which do not allocate per
// item, took half as long, and run on every thread everywhere.
constexpr bool AllocatingPassesRunOnOneThread() {
#if defined(_WIN32)
    return true;
#else
    return false;
#endif
}

// The most threads any pass runs on unless threads were asked for; 0: as
// many as the process may run on. Under Wine on 15 processors, reading and
// indexing a 48 MB listing took 148 ms on every processor, 97 ms on two and
// 106 ms on one: the threads' first writes to fresh pages waited for each
// other's page-table locks (41 % of the run's samples were in that lock),
// and every unmapping stopped them all.
constexpr unsigned MostThreadsUnlessAsked() {
#if defined(_WIN32)
    return 2;
#else
    return 0;
#endif
}

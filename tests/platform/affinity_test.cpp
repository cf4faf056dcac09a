// The processors a process may run on, which sizes the program's threads.
#include "platform/winapi.h"

#include <gtest/gtest.h>

#include <thread>

#ifndef _WIN32
#include <pthread.h>
#include <sched.h>
#endif

namespace {

unsigned Bits(DWORD_PTR mask) {
    unsigned n = 0;
    for (; mask != 0; mask &= mask - 1)
        ++n;
    return n;
}

TEST(ProcessAffinity, CurrentProcessMaskIsPartOfTheSystems) {
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) << GetLastError();
    EXPECT_NE(process, DWORD_PTR{0});
    EXPECT_EQ(process & ~system, DWORD_PTR{0}) << "a processor the system does not have";
    const unsigned hardware = std::thread::hardware_concurrency();
    if (hardware != 0 && hardware < sizeof(DWORD_PTR) * 8) {
        EXPECT_LE(Bits(process), hardware);
    }
}

TEST(ProcessAffinity, HandleThatIsNoProcessFails) {
    DWORD_PTR process = 7, system = 7;
    SetLastError(0);
    EXPECT_FALSE(GetProcessAffinityMask(nullptr, &process, &system));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

#ifndef _WIN32
// A process held to fewer processors (as by taskset) tells those, not the
// hardware's count. The mask is the calling thread's, which is where taskset
// puts it; narrowed on a thread of its own so that the suite's other tests
// keep every processor.
TEST(ProcessAffinity, NarrowedMaskIsTold) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int first = -1;
    for (int cpu = 0; cpu < static_cast<int>(sizeof(DWORD_PTR) * 8) && first < 0; ++cpu)
        if (CPU_ISSET(cpu, &all))
            first = cpu;
    if (first < 0)
        GTEST_SKIP() << "no processor below the mask's width";
    DWORD_PTR process = 0, system = 0;
    BOOL ok = FALSE;
    std::thread narrowed([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0)
            ok = GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
    });
    narrowed.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(process, DWORD_PTR{1} << first);
    EXPECT_NE(system & process, DWORD_PTR{0});
}
#endif

}  // namespace

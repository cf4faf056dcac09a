#include "textkit/parallel.h"
#include "platform/threads.h"

#include "platform/winapi.h"
#include "support/worker_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(RunPartsTest, RunsEveryPartOnceWhateverTheThreads) {
    for (unsigned limit : {1u, 2u, 3u, 16u}) {
        for (size_t parts : {size_t(0), size_t(1), size_t(2), size_t(5), size_t(100)}) {
            SCOPED_TRACE(testing::Message() << limit << " threads, " << parts << " parts");
            WorkerLimitScope scope(limit);
            std::vector<std::atomic<int>> runs(parts);
            RunParts(parts, [&](size_t part) { runs[part].fetch_add(1); });
            for (size_t part = 0; part < parts; ++part)
                EXPECT_EQ(runs[part].load(), 1) << "part " << part;
        }
    }
}

TEST(RunPartsTest, ThrowsWhatAPartThrewAfterThePartsThatStartedHaveEnded) {
    for (unsigned limit : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << limit << " threads");
        WorkerLimitScope scope(limit);
        std::atomic<int> running{0};
        std::atomic<int> stillRunningAtThrow{-1};
        try {
            RunParts(64, [&](size_t part) {
                running.fetch_add(1);
                if (part == 3)
                    throw std::runtime_error("part 3");
                running.fetch_sub(1);
            });
            FAIL() << "nothing was thrown";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "part 3");
            // Only the throwing part is left counted: every other one ended.
            stillRunningAtThrow = running.load();
        }
        EXPECT_EQ(stillRunningAtThrow.load(), 1);
    }
}

// Passes handed to helpers that are still looking for the next one, and to
// helpers that went to sleep after a pause (and must be woken), each run
// every part once; a pass that failed leaves nothing behind that runs in the
// next one. Two callers at once: the one that finds the pool busy runs its
// own parts.
TEST(RunPartsTest, PassesInARowAfterPausesAndFailuresRunEveryPartOnce) {
    struct Case {
        const char *name;
        unsigned limit;
        std::chrono::microseconds pause;
    };
    const Case cases[] = {
        {"in a row, 2 threads", 2, std::chrono::microseconds(0)},
        {"in a row, 16 threads", 16, std::chrono::microseconds(0)},
        {"after pauses, 16 threads", 16, std::chrono::microseconds(3000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WorkerLimitScope scope(c.limit);
        const int passes = c.pause.count() == 0 ? 300 : 20;
        for (int pass = 0; pass < passes; ++pass) {
            const size_t parts = 1 + static_cast<size_t>(pass % 37);
            std::vector<std::atomic<int>> runs(parts);
            const bool fails = pass % 7 == 3;
            try {
                RunParts(parts, [&](size_t part) {
                    runs[part].fetch_add(1);
                    if (fails && part == 0)
                        throw std::runtime_error("first part");
                });
                EXPECT_FALSE(fails) << "pass " << pass << " threw nothing";
            } catch (const std::runtime_error &) {
                EXPECT_TRUE(fails) << "pass " << pass;
            }
            for (size_t part = 0; part < parts; ++part) {
                // A failed pass may leave parts behind the failure unrun.
                const int expected = runs[part].load();
                ASSERT_TRUE(fails ? expected <= 1 : expected == 1) << "pass " << pass << ", part " << part;
            }
            if (c.pause.count() == 0)
                continue;
            std::this_thread::sleep_for(c.pause);
            // The helpers have gone to sleep: woken, one takes the part the
            // caller does not, which meets the caller's (a wait of its own
            // would otherwise end only at the deadline).
            std::atomic<int> arrived{0};
            std::atomic<int> met{0};
            RunParts(2, [&](size_t) {
                arrived.fetch_add(1);
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (arrived.load() < 2 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                if (arrived.load() == 2)
                    met.fetch_add(1);
            });
            ASSERT_EQ(met.load(), 2) << "no helper woke for the pass after pause " << pass;
        }
    }
    WorkerLimitScope scope(8);
    std::vector<std::atomic<int>> runs(2 * 500);
    std::thread other([&] { RunParts(500, [&](size_t part) { runs[500 + part].fetch_add(1); }); });
    RunParts(500, [&](size_t part) { runs[part].fetch_add(1); });
    other.join();
    for (size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(runs[i].load(), 1) << "part " << i;
}

// A part that runs parts of its own runs them itself, on its own thread,
// whether it is a helper or the job's caller (which must not wait for the
// pool it holds).
TEST(RunPartsTest, PartsOfAPartRunOnItsThread) {
    for (unsigned limit : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << limit << " threads");
        WorkerLimitScope scope(limit);
        std::vector<std::atomic<int>> runs(16 * 8);
        std::atomic<int> elsewhere{0};
        RunParts(16, [&](size_t outer) {
            const std::thread::id mine = std::this_thread::get_id();
            RunParts(8, [&](size_t inner) {
                runs[outer * 8 + inner].fetch_add(1);
                if (std::this_thread::get_id() != mine)
                    elsewhere.fetch_add(1);
            });
        });
        for (size_t i = 0; i < runs.size(); ++i)
            EXPECT_EQ(runs[i].load(), 1) << "part " << i;
        EXPECT_EQ(elsewhere.load(), 0);
    }
}

// Passes whose parts allocate for every item run on one thread on Windows,
// unless threads were asked for; elsewhere the scope changes nothing, and a
// count set for the tests always holds.
TEST(RunPartsTest, AllocatingPassesTakeOneThreadOnlyOnWindows) {
    const unsigned everywhere = WorkerLimit();
#if defined(_WIN32)
    // Asked for only with a number of 1 or more, as the program reads it.
    const char *pszAsked = std::getenv("SYMBRIDGE_THREADS");
    char *end = nullptr;
    const bool asked =
        pszAsked != nullptr && std::strtoul(pszAsked, &end, 10) >= 1 && end != pszAsked && *end == '\0';
    const unsigned inScope = asked ? everywhere : 1u;
#else
    const unsigned inScope = everywhere;
#endif
    {
        AllocatingPassScope allocating;
        EXPECT_EQ(WorkerLimit(), inScope);
        {
            AllocatingPassScope nested;
            EXPECT_EQ(WorkerLimit(), inScope);
        }
        EXPECT_EQ(WorkerLimit(), inScope);
        WorkerLimitScope set(3);
        EXPECT_EQ(WorkerLimit(), 3u);
    }
    EXPECT_EQ(WorkerLimit(), everywhere);
}

bool ThreadsAsked() {
    const char *pszAsked = std::getenv("SYMBRIDGE_THREADS");
    char *end = nullptr;
    return pszAsked != nullptr && std::strtoul(pszAsked, &end, 10) >= 1 && end != pszAsked && *end == '\0';
}

// The threads are as many as the processors the process may run on (under
// taskset, not the hardware's count), at most 16, and on Windows at most
// the two that pay there.
TEST(RunPartsTest, ThreadsAreTheProcessorsOfTheAffinityMask) {
    if (ThreadsAsked())
        GTEST_SKIP() << "SYMBRIDGE_THREADS sets the count";
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    unsigned processors = 0;
    for (; process != 0; process &= process - 1)
        ++processors;
    const unsigned most = MostThreadsUnlessAsked() != 0 ? MostThreadsUnlessAsked() : 16u;
    EXPECT_EQ(WorkerLimit(), std::min(processors, most));
}

// A small run starts no threads unless they were asked for; the scope ends
// with the run, and a count set for the tests always holds.
TEST(RunPartsTest, SmallRunTakesOneThreadForItsLength) {
    const unsigned everywhere = WorkerLimit();
    const unsigned small = ThreadsAsked() ? everywhere : 1u;
    {
        RunInputSizeScope run(kThreadsPayFrom - 1);
        EXPECT_EQ(WorkerLimit(), small);
        {
            RunInputSizeScope large(kThreadsPayFrom);
            EXPECT_EQ(WorkerLimit(), everywhere);
        }
        EXPECT_EQ(WorkerLimit(), small);
        WorkerLimitScope set(3);
        EXPECT_EQ(WorkerLimit(), 3u);
        std::atomic<int> ran{0};
        RunParts(8, [&](size_t) { ++ran; });
        EXPECT_EQ(ran.load(), 8);
    }
    EXPECT_EQ(WorkerLimit(), everywhere);
}

}  // namespace

#include "textkit/parallel.h"

#include "support/worker_limit.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace

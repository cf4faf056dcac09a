#include "textkit/parallel.h"

#include "support/worker_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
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

}  // namespace

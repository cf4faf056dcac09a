#include "textkit/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

std::atomic<unsigned> g_limit{0};

unsigned HardwareWorkers() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : std::min(n, 16u);
}

}  // namespace

unsigned WorkerLimit() {
    const unsigned limit = g_limit.load(std::memory_order_relaxed);
    return limit != 0 ? limit : HardwareWorkers();
}

void SetWorkerLimit(unsigned limit) { g_limit.store(limit, std::memory_order_relaxed); }

void RunParts(size_t parts, const std::function<void(size_t part)> &work) {
    if (parts == 0)
        return;
    const size_t threads = std::min<size_t>(parts, WorkerLimit());
    if (threads <= 1) {
        for (size_t part = 0; part < parts; ++part)
            work(part);
        return;
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex errorLock;
    auto runner = [&]() {
        for (;;) {
            if (failed.load(std::memory_order_relaxed))
                return;
            const size_t part = next.fetch_add(1, std::memory_order_relaxed);
            if (part >= parts)
                return;
            try {
                work(part);
            } catch (...) {
                std::lock_guard<std::mutex> hold(errorLock);
                if (!error)
                    error = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
    };
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(threads - 1);
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back(runner);
    } catch (const std::system_error &) {
        // Fewer threads: the parts are shared among those that started.
    } catch (const std::bad_alloc &) {
    }
    runner();
    for (std::thread &helper : helpers)
        helper.join();
    if (error)
        std::rethrow_exception(error);
}

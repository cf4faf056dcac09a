#include "textkit/parallel.h"

#include "platform/heaptuning.h"
#include "platform/threads.h"
#include "platform/winapi.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

std::atomic<unsigned> g_limit{0};
// The run under way reads too little for threads to pay.
std::atomic<bool> g_smallRun{false};
// Allocating passes under way (their scopes nest); only the calling thread
// starts passes, but the pool's threads read it too.
std::atomic<int> g_allocatingPasses{0};

struct Workers {
    unsigned count;
    bool asked;  // SYMBRIDGE_THREADS chose the count
};

// The processors the process may run on. The hardware's count ignores the
// affinity mask: under `taskset -c 0,1` on 15 cores it gave 15, and 14
// helpers then took turns on two cores.
unsigned ProcessorsOfProcess() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned n = 0;
        for (; process != 0; process &= process - 1)
            ++n;
        return n;
    }
    // No mask (threads in several processor groups): every processor.
    return std::thread::hardware_concurrency();
}

const Workers &HardwareWorkers() {
    // SYMBRIDGE_THREADS caps the threads, for build steps that share the
    // machine with others (1: everything on the calling thread).
    static const Workers workers = [] {
        unsigned n = ProcessorsOfProcess();
        n = n == 0 ? 1 : std::min(n, 16u);
        const char *pszCap = std::getenv("SYMBRIDGE_THREADS");
        char *end = nullptr;
        const unsigned long cap = pszCap != nullptr ? std::strtoul(pszCap, &end, 10) : 0;
        if (pszCap != nullptr && end != pszCap && *end == '\0' && cap >= 1)
            return Workers{static_cast<unsigned>(std::min<unsigned long>(cap, n)), true};
        return Workers{n, false};
    }();
    return workers;
}

// Threads started once and kept for the passes that follow: a conversion runs
// several passes, and starting threads for each costs more than some of them
// take (under Wine, far more). Never destroyed (see RunParts): its threads
// wait for the next job until the process ends.
//
// A job is handed over through atomics: the caller fills in the job, sets
// the seats and then the generation; a helper that sees a new generation
// counts itself running before it takes a seat, so that a caller that has
// closed the seats and counts none running knows that no helper can still
// join its job. All of these are sequentially consistent, which the two
// counts' handshake needs. The locks are only for sleeping.
class Pool {
public:
    // Runs the job on the calling thread and up to helpers others; false,
    // running nothing, when another job has the pool.
    bool Run(size_t parts, const std::function<void(size_t)> &work, size_t helpers) {
        // A part that runs parts of its own runs them itself: on a helper the
        // pool is busy, and the job's caller must not try its own lock. Told
        // by the caller's id rather than a thread_local flag, which the
        // Windows runtime makes from the heap on a thread's first touch and
        // ends the process when it has no room.
        if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id())
            return false;
        std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
        if (!busy.owns_lock())
            return false;
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        struct OwnerScope {
            std::atomic<std::thread::id> &owner;
            ~OwnerScope() { owner.store(std::thread::id(), std::memory_order_relaxed); }
        } ownerScope{owner_};
        // All the threads a later pass may ask for, started before this one
        // runs: started inside the passes that first need them, they would
        // change the mappings while other threads are at work. Only the
        // caller, holding busy_, touches the list.
        const size_t wanted = std::max<size_t>(helpers, WorkerLimit() - 1);
        if (threads_.size() < wanted)
            PrepareHeapAsThreadsStart();
        while (threads_.size() < wanted) {
            try {
                threads_.emplace_back([this] { Serve(); });
            } catch (const std::system_error &) {
                break;  // fewer threads: the parts are shared among those there are
            } catch (const std::bad_alloc &) {
                break;
            }
        }
        work_ = &work;
        parts_ = parts;
        next_.store(0, std::memory_order_relaxed);
        failed_.store(false, std::memory_order_relaxed);
        error_ = nullptr;
        seats_.store(std::min(helpers, threads_.size()));
        generation_.fetch_add(1);
        if (sleepers_.load() > 0) {
            // Taken and left so that a helper between its check and its
            // sleep has gone to sleep, and hears this.
            { std::lock_guard<std::mutex> hold(lock_); }
            wake_.notify_all();
        }
        RunJob();
        // No helper may take a seat once the caller has run out of parts.
        seats_.store(0);
        if (!SpinUntil([this] { return running_.load() == 0; })) {
            std::unique_lock<std::mutex> hold(lock_);
            finished_.wait(hold, [this] { return running_.load() == 0; });
        }
        work_ = nullptr;
        const std::exception_ptr error = error_;
        error_ = nullptr;
        if (error)
            std::rethrow_exception(error);
        return true;
    }

private:
    // How long a thread that waits for the others, or a helper for the next
    // job, keeps looking before it sleeps: a conversion's passes follow one
    // another within this, and a thread put to sleep and woken again took
    // longer than many a pass (the passes of a 12 MB listing 1 ms less in
    // all). It gives way to other work while it looks.
    static constexpr auto kLookBeforeSleep = std::chrono::microseconds(200);

    template <class Done>
    static bool SpinUntil(Done done) {
        const auto until = std::chrono::steady_clock::now() + kLookBeforeSleep;
        for (unsigned i = 0;; ++i) {
            if (done())
                return true;
            if (i % 16 == 15 && std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::yield();
        }
    }

    void Serve() {
        // The C runtime makes a thread its own heap on the thread's first
        // allocation, changing the process's mappings; made now, as the
        // thread starts, that does not hold up the page faults of the
        // threads already at work on a part.
        delete new (std::nothrow) char;
        unsigned long long seen = 0;
        for (;;) {
            if (!SpinUntil([&] { return generation_.load() != seen; })) {
                std::unique_lock<std::mutex> hold(lock_);
                sleepers_.fetch_add(1);
                wake_.wait(hold, [&] { return generation_.load() != seen; });
                sleepers_.fetch_sub(1);
            }
            seen = generation_.load();
            running_.fetch_add(1);
            size_t seat = seats_.load();
            while (seat > 0 && !seats_.compare_exchange_weak(seat, seat - 1)) {
            }
            if (seat > 0)
                RunJob();
            if (running_.fetch_sub(1) == 1) {
                std::lock_guard<std::mutex> hold(lock_);
                finished_.notify_all();
            }
        }
    }

    void RunJob() {
        for (;;) {
            if (failed_.load(std::memory_order_relaxed))
                break;
            const size_t part = next_.fetch_add(1, std::memory_order_relaxed);
            if (part >= parts_)
                break;
            try {
                (*work_)(part);
            } catch (...) {
                std::lock_guard<std::mutex> hold(errorLock_);
                if (!error_)
                    error_ = std::current_exception();
                failed_.store(true, std::memory_order_relaxed);
            }
        }
    }

    std::mutex busy_;  // held by the job's caller
    std::atomic<std::thread::id> owner_{};
    std::vector<std::thread> threads_;
    std::atomic<unsigned long long> generation_{0};
    std::atomic<size_t> seats_{0};    // helpers that may still join the job
    std::atomic<size_t> running_{0};  // helpers in the job, or about to see whether they may join it
    std::atomic<int> sleepers_{0};
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    const std::function<void(size_t)> *work_ = nullptr;
    size_t parts_ = 0;
    std::atomic<size_t> next_{0};
    std::atomic<bool> failed_{false};
    std::mutex errorLock_;
    std::exception_ptr error_;
};

}  // namespace

unsigned WorkerLimit() {
    const unsigned limit = g_limit.load(std::memory_order_relaxed);
    if (limit != 0)
        return limit;
    const Workers &workers = HardwareWorkers();
    if (workers.asked)
        return workers.count;
    if (g_smallRun.load(std::memory_order_relaxed))
        return 1;
    if (AllocatingPassesRunOnOneThread() && g_allocatingPasses.load(std::memory_order_relaxed) > 0)
        return 1;
    if (MostThreadsUnlessAsked() != 0)
        return std::min(MostThreadsUnlessAsked(), workers.count);
    return workers.count;
}

RunInputSizeScope::RunInputSizeScope(unsigned long long cbInputs)
    : wasSmall_(g_smallRun.exchange(cbInputs < kThreadsPayFrom, std::memory_order_relaxed)) {}

RunInputSizeScope::~RunInputSizeScope() { g_smallRun.store(wasSmall_, std::memory_order_relaxed); }

AllocatingPassScope::AllocatingPassScope() { g_allocatingPasses.fetch_add(1, std::memory_order_relaxed); }

AllocatingPassScope::~AllocatingPassScope() { g_allocatingPasses.fetch_sub(1, std::memory_order_relaxed); }

void SetWorkerLimit(unsigned limit) { g_limit.store(limit, std::memory_order_relaxed); }

size_t PerPartFor(size_t count, size_t least) {
    constexpr size_t kPartsPerThread = 4;
    const size_t share = PartsOf(count, size_t{WorkerLimit()} * kPartsPerThread);
    return std::max<size_t>({share, least, 1});
}

void RunRanges(size_t count, size_t perPart,
               const std::function<void(size_t part, size_t first, size_t end)> &work) {
    RunParts(PartsOf(count, perPart), [&](size_t part) {
        const size_t first = part * perPart;
        work(part, first, std::min(count, first + perPart));
    });
}

void RunParts(size_t parts, const std::function<void(size_t part)> &work) {
    if (parts == 0)
        return;
    const size_t threads = std::min<size_t>(parts, WorkerLimit());
    if (threads > 1) {
        // Never destroyed: its threads wait between jobs, and the process's
        // end takes them with it. Stopping and joining them one by one,
        // each stack unmapped on its own, took a millisecond or more of
        // every run's end.
        static Pool &pool = *new Pool;
        if (pool.Run(parts, work, threads - 1))
            return;
    }
    for (size_t part = 0; part < parts; ++part)
        work(part);
}

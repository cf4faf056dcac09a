// Work split into parts that run on several threads at once, for the passes
// over a library's listing and include that would otherwise keep one core
// busy while the others wait. Every caller's result must be the same for any
// number of threads: the parts write only their own results, which the caller
// then combines in part order.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>

// The threads a pass may use, the calling one included: the processors the
// process may run on (its affinity mask, so that a process held to two cores
// starts no more threads than they run; at most 16; on Windows 1 inside an
// AllocatingPassScope; 1 in a small run, see RunInputSizeScope), unless the
// environment variable SYMBRIDGE_THREADS holds a number (then that, within
// the processors' count) or SetWorkerLimit set one; at least 1.
unsigned WorkerLimit();

// The bytes the run under way reads, for as long as it lasts. Below
// kThreadsPayFrom every pass runs on the calling thread, and no thread is
// started: for a small include and listing, starting the threads took
// longer than all the passes together. A number of threads that was asked
// for (SYMBRIDGE_THREADS, SetWorkerLimit) still holds.
constexpr unsigned long long kThreadsPayFrom = 4ull << 20;
class RunInputSizeScope {
public:
    explicit RunInputSizeScope(unsigned long long cbInputs);
    ~RunInputSizeScope();
    RunInputSizeScope(const RunInputSizeScope &) = delete;
    RunInputSizeScope &operator=(const RunInputSizeScope &) = delete;

private:
    bool wasSmall_;
};

// Marks a pass whose parts allocate for every item or undecorate (the
// lookups, the conversion in parts, the warnings): on Windows it then runs
// on the calling thread unless threads were asked for. Elsewhere it changes
// nothing.
class AllocatingPassScope {
public:
    AllocatingPassScope();
    ~AllocatingPassScope();
    AllocatingPassScope(const AllocatingPassScope &) = delete;
    AllocatingPassScope &operator=(const AllocatingPassScope &) = delete;
};
// 0 gives back the hardware's count; 1 makes every pass run on the calling
// thread alone (the tests' reference, and the allocation sweeps, which need
// the same order of allocations at every run).
void SetWorkerLimit(unsigned limit);

// Runs work(part) for every part in [0, parts), on up to WorkerLimit()
// threads, and returns when all have run. A thread that cannot be started
// leaves its parts to the others (the calling thread runs any part at all),
// so a process short of threads or address space still gets every part run.
// The first exception a part throws is thrown again here, after every
// started part has ended; the parts not yet started are then not run.
void RunParts(size_t parts, const std::function<void(size_t part)> &work);

// How many parts of perPart items count items make.
inline size_t PartsOf(size_t count, size_t perPart) { return (count + perPart - 1) / perPart; }
// The items per part for count items: parts enough that every thread takes
// several, so that parts of uneven cost still share out evenly, and no fewer
// than least items each, where handing out a part would cost more than its
// work.
size_t PerPartFor(size_t count, size_t least);
// PerPartFor rounded up to a whole number of units (a power of two), so
// that the parts of a block read from a file start on its page boundaries.
inline size_t PerPartInUnits(size_t count, size_t least, size_t unit) {
    return (PerPartFor(count, least) + unit - 1) & ~(unit - 1);
}
// RunParts over count items in parts of perPart: work(part, first, end) for
// the items [first, end) of each part.
void RunRanges(size_t count, size_t perPart,
               const std::function<void(size_t part, size_t first, size_t end)> &work);

// The failure of the earliest part that failed, told by parts that may run
// on several threads: what a run of the parts one after another would have
// stopped at first.
template <class Failure>
class EarliestFailure {
public:
    void Tell(size_t part, Failure failure) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!failed_ || part < part_) {
            failed_ = true;
            part_ = part;
            failure_ = std::move(failure);
        }
    }
    // Once the parts have run.
    bool Failed() const { return failed_; }
    Failure &What() { return failure_; }

private:
    std::mutex lock_;
    bool failed_ = false;
    size_t part_ = 0;
    Failure failure_{};
};

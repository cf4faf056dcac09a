// State that each thread keeps from call to call, for code that must keep
// working when memory has run out.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

// A thread_local object with a destructor would have the C library register
// the destructor on the thread's first touch, which ends the process when
// memory has run out ("failed to register TLS destructor"). A plain pointer
// needs nothing registered: each thread's T is made on its first Get() and
// kept, reachable from one list, for the few threads there are. A T that
// cannot be made throws std::bad_alloc and leaves the thread without one.
template <typename T>
class KeptPerThread {
public:
    static T &Get() {
        if (mine_ != nullptr)
            return *mine_;
        static std::mutex *lock = new std::mutex;
        static std::vector<std::unique_ptr<T>> *kept = new std::vector<std::unique_ptr<T>>;
        std::unique_ptr<T> made(new T);
        std::lock_guard<std::mutex> hold(*lock);
        kept->push_back(std::move(made));
        mine_ = kept->back().get();
        return *mine_;
    }

    // The calling thread's T, or null before its first Get(): for the paths
    // that must not allocate.
    static T *Peek() { return mine_; }

private:
    static inline thread_local T *mine_ = nullptr;
};

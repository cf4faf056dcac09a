// A zeroed heap block of exactly the size asked for, starting a chosen number
// of bytes past a 16-byte boundary, so that AddressSanitizer reports the first
// byte read or written behind its end.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

class ExactBuffer {
public:
    explicit ExactBuffer(size_t size, size_t misalign = 0) : size_(size) {
        void *p = nullptr;
        // A zero-sized request still gives a block of its own: any access is
        // then behind its end.
        if (posix_memalign(&p, 16, misalign + size) != 0 || p == nullptr)
            abort();
        base_ = static_cast<char *>(p);
        memset(base_, 0, misalign + size);
        data_ = base_ + misalign;
    }
    ~ExactBuffer() { free(base_); }
    ExactBuffer(const ExactBuffer &) = delete;
    ExactBuffer &operator=(const ExactBuffer &) = delete;

    char *data() { return data_; }
    size_t size() const { return size_; }

private:
    char *base_ = nullptr;
    char *data_ = nullptr;
    size_t size_;
};

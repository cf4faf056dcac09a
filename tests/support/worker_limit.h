// The threads a test runs the passes on, given back to the hardware's count
// when the scope ends, also when a failed assertion leaves the test early.
#pragma once

#include "textkit/parallel.h"

class WorkerLimitScope {
public:
    explicit WorkerLimitScope(unsigned limit) { SetWorkerLimit(limit); }
    ~WorkerLimitScope() { SetWorkerLimit(0); }
    WorkerLimitScope(const WorkerLimitScope &) = delete;
    WorkerLimitScope &operator=(const WorkerLimitScope &) = delete;
};

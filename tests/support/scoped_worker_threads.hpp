// ScopedWorkerThreads: sets the worker threads of numerics::parallelFor for one scope and
// puts the default back however the scope ends, an assertion's early return included, so
// that a failing test cannot leave its thread count to the next.
#pragma once

#include "numerics/parallel_for.hpp"

namespace calyndra::test_support {

class ScopedWorkerThreads {
public:
    explicit ScopedWorkerThreads(unsigned threads) { numerics::setWorkerThreads(threads); }
    // Back to 0, the default (every core), where each test starts: workerThreads() answers
    // the cores when nothing is set, so there is no earlier setting to read back.
    ~ScopedWorkerThreads() { numerics::setWorkerThreads(0); }
    ScopedWorkerThreads(const ScopedWorkerThreads&) = delete;
    ScopedWorkerThreads& operator=(const ScopedWorkerThreads&) = delete;
};

}  // namespace calyndra::test_support

// parallelFor: runs independent tasks 0 ... n-1 on worker threads. Results must depend
// only on the task index, never on which thread ran it or when, so that any number of
// threads gives the same answer.
#pragma once

#include <cstddef>
#include <functional>

namespace calyndra::numerics {

// Worker threads parallelFor uses: the hardware's cores unless set (tests and benchmarks
// compare thread counts; 0 restores the default).
unsigned workerThreads();
void setWorkerThreads(unsigned threads);

// Runs task(i) for every i < n and calls progress(done) on the calling thread after tasks
// finish (done counts finished tasks; calls may skip counts but the last is n). If tasks
// throw, the exception of the lowest failing index is rethrown after every thread has
// stopped, as a sequential loop would have thrown it; tasks above a failed index may be
// skipped. maxThreads > 0 caps the threads below workerThreads(), where tasks need memory
// that only so many may hold at once. Called from within a task of another parallelFor
// (a bootstrap inside one of a batch's groups), it runs its tasks in order on that task's
// thread: the outer tasks hold the threads and the memory already, and the results are the
// same either way.
void parallelFor(std::size_t n, const std::function<void(std::size_t)>& task,
                 const std::function<void(std::size_t)>& progress = {}, unsigned maxThreads = 0);

}  // namespace calyndra::numerics

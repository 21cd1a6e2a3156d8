#include "platform/WorkerBudget.h"

#include <algorithm>
#include <atomic>

#include "platform/WorkerPool.h"

namespace platform {
namespace {
thread_local int tBudget = 1;
}  // namespace

int WorkerBudget() { return std::max(1, tBudget); }

ScopedWorkerBudget::ScopedWorkerBudget(int threads) : previous_(tBudget) { tBudget = std::max(1, threads); }
ScopedWorkerBudget::~ScopedWorkerBudget() { tBudget = previous_; }

bool ParallelFor(int count, const std::function<void(int)>& task) {
    if (count <= 0) return true;
    const int threads = std::min(WorkerBudget(), count);
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    // Nothing may leave a task, nor the caller's own share before the helpers are done.
    auto work = [&]() noexcept {
        ScopedWorkerBudget one(1);
        for (int i = next++; i < count; i = next++) {
            try {
                task(i);
            } catch (...) {
                failed = true;
            }
        }
    };
    if (threads > 1) {
        // Helpers from the pool join as they come; those that have not started when the caller
        // has run out of indices are not waited for.
        WorkerGroup helpers;
        for (int t = 1; t < threads; ++t)
            if (!helpers.Run(work)) break;  // no thread to be had: fewer helpers
        work();
        helpers.Dismiss();
    } else {
        work();
    }
    return !failed;
}

}  // namespace platform

#include "platform/WorkerBudget.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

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
    // Nothing may leave a thread's function (that ends the process), nor the caller's own share
    // before the helpers are joined.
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
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (...) {
            break;  // no thread to be had: fewer helpers
        }
    }
    work();
    for (std::thread& h : helpers) h.join();
    return !failed;
}

}  // namespace platform

#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/WorkerBudget.h"
#include "platform/WorkerPool.h"

// Items 0 … count - 1 made ahead of their use on the worker pool and taken in order: the caller
// takes item i once it is ready, and the pool's tasks stay at most a few items ahead of it. An
// item no task has started when the caller wants it is made on the caller's thread. The function
// must not throw (a throw counts as an empty result).
template <typename Result>
class OrderedWork {
public:
    OrderedWork(int count, std::function<Result(int)> make) : make_(std::move(make)), results_(count), ready_(count) {
        const int processors = platform::ProcessorCount();
        threads_ = std::clamp(std::min(count, processors), 1, 8);
        lookahead_ = 2 * threads_;
        budget_ = std::max(1, processors / threads_);
        std::lock_guard<std::mutex> lock(mutex_);
        TopUp();
    }
    // Items being made are finished; those not started are not.
    ~OrderedWork() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        tasks_.Dismiss();
    }
    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    // Item i, made; each is taken once, in order.
    Result Take(int i) {
        std::unique_lock<std::mutex> lock(mutex_);
        taken_ = std::max(taken_, i);
        TopUp();
        while (!ready_[static_cast<std::size_t>(i)]) {
            if (next_ <= i) {
                // Nobody has started it (the pool is busy with other work): it is made here.
                const int j = next_++;
                lock.unlock();
                Result result = Make(j);
                lock.lock();
                Store(j, std::move(result));
                continue;
            }
            changed_.wait(lock);
        }
        return std::move(results_[static_cast<std::size_t>(i)]);
    }

private:
    // With the lock held: tasks for the items the caller may want next, up to the threads'.
    void TopUp() {
        while (running_ < threads_ && !stop_ && next_ < Count() && next_ <= taken_ + lookahead_) {
            ++running_;
            if (!tasks_.Run([this] { Run(); })) {
                --running_;  // no thread to be had: the caller makes them
                break;
            }
        }
    }
    // A task of the pool: makes the next items while they are within reach of the caller.
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_ && next_ < Count() && next_ <= taken_ + lookahead_) {
            const int i = next_++;
            lock.unlock();
            Result result = Make(i);
            lock.lock();
            Store(i, std::move(result));
        }
        --running_;
    }
    Result Make(int i) {
        platform::ScopedWorkerBudget scope(budget_);
        try {
            return make_(i);
        } catch (...) {
            return Result{};
        }
    }
    void Store(int i, Result&& result) {
        results_[static_cast<std::size_t>(i)] = std::move(result);
        ready_[static_cast<std::size_t>(i)] = true;
        changed_.notify_all();
    }
    int Count() const { return static_cast<int>(results_.size()); }

    std::function<Result(int)> make_;
    std::vector<Result> results_;
    std::vector<bool> ready_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int threads_ = 1;
    int running_ = 0;  // tasks handed to the pool and not yet done
    int next_ = 0;
    int taken_ = -1;
    int lookahead_ = 2;
    int budget_ = 1;
    bool stop_ = false;
    platform::WorkerGroup tasks_;  // last: its tasks are done before the rest goes
};

#include "engine/OperationQueue.h"

#include <algorithm>

#include "platform/BufferPool.h"

OperationQueue::OperationQueue(int maxConcurrentOperations) : max_(std::max(1, maxConcurrentOperations)) {}

OperationQueue::~OperationQueue() { WaitUntilAllOperationsAreFinished(); }

void OperationQueue::AddOperation(std::function<void()> operation) {
    {
        std::lock_guard lock(mutex_);
        operations_.push_back(std::move(operation));
        // A new task on the pool only when every one there has an operation already.
        const int wanted = std::min(max_, static_cast<int>(operations_.size()) + running_);
        if (drainers_ >= wanted) return;
        ++drainers_;
    }
    if (tasks_.Run([this] { Drain(); })) return;
    std::unique_lock lock(mutex_);
    --drainers_;
    if (drainers_ > 0) return;  // those there take it in their turn
    // No thread to be had (the process limit, say): the operations run here and now.
    ++drainers_;
    lock.unlock();
    Drain();
}

void OperationQueue::Drain() {
    std::unique_lock lock(mutex_);
    while (!operations_.empty()) {
        std::function<void()> operation = std::move(operations_.front());
        operations_.pop_front();
        ++running_;
        lock.unlock();
        platform::AdviseHeapHugePages();
        try {
            operation();
        } catch (...) {
            // Operations report their own failures; one that throws ends neither the others nor
            // the thread.
        }
        operation = nullptr;  // its captures go with the page, not with the next one
        lock.lock();
        --running_;
    }
    --drainers_;
}

void OperationQueue::StartThreads(int threads) { platform::StartPoolThreads(std::clamp(threads, 0, max_)); }

void OperationQueue::WaitUntilAllOperationsAreFinished() { tasks_.Wait(); }

int PageQueueWidth(unsigned processors) { return processors > 2 ? static_cast<int>(processors) - 1 : 1; }

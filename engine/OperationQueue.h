#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/WorkerPool.h"

// A private queue of operations run by at most a given number of the worker pool's threads at
// once. The page loop puts one operation per page on it and waits for them all.
class OperationQueue {
public:
    explicit OperationQueue(int maxConcurrentOperations);
    // Waits for every operation.
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    int MaxConcurrentOperationCount() const { return max_; }
    // Queues the operation; when the pool has no thread and none can be started, runs it on the
    // calling thread before returning.
    void AddOperation(std::function<void()> operation);
    // Runs here the queue's share no worker of the pool has started yet (the pool may be busy
    // with other work), and waits for the operations being run.
    void WaitUntilAllOperationsAreFinished();
    // Has the pool start threads now, up to `threads` (and the queue's width), for work about to
    // come: the operations then find them waiting, rather than each starting one while the
    // earlier ones run. One is started here and it starts the others, so that the caller goes
    // on meanwhile.
    void StartThreads(int threads);

private:
    // A task on the pool that runs the queue's operations one after another until none is left.
    void Drain();

    const int max_;
    std::mutex mutex_;
    std::deque<std::function<void()>> operations_;
    int drainers_ = 0;  // handed to the pool and not yet done
    int running_ = 0;
    platform::WorkerGroup tasks_;
};

// The width of the page loop's queue on a machine with `processors` processors: one fewer,
// at least one.
int PageQueueWidth(unsigned processors);

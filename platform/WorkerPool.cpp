#include "platform/WorkerPool.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

int ProcessorCount() {
    static const int processors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    return processors;
}

namespace {

struct Pool {
    std::mutex mutex;
    std::condition_variable work;
    std::deque<std::function<void()>> tasks;
    const int most = ProcessorCount();
    int threads = 0;  // started (or being started), never ending
    int idle = 0;     // waiting for a task
    int toStart = 0;  // asked for ahead of the work, to be started by the pool's own threads
    // The parent's pool in a child made by fork: its threads are not in the child, and what it
    // holds stays reachable here.
    Pool* forsaken = nullptr;
};

// Never destroyed: its threads may still be at work while the program exits. A child made by
// fork has none of its parent's threads: it starts a pool of its own.
Pool*& PoolSlot();
void NewPoolInChild() {
    Pool* fresh = new Pool;
    fresh->forsaken = PoolSlot();
    PoolSlot() = fresh;
}
Pool*& PoolSlot() {
    static Pool* pool = [] {
        pthread_atfork(nullptr, nullptr, NewPoolInChild);
        return new Pool;
    }();
    return pool;
}

void Work(Pool* p);

// A thread of the pool; false when none could be had.
bool Launch(Pool* p) {
    try {
        std::thread(Work, p).detach();
        return true;
    } catch (...) {
        return false;
    }
}

void Work(Pool* p) {
    std::unique_lock lock(p->mutex);
    // Threads asked for ahead of the work are started here, outside the lock, so that the one
    // who asked goes on meanwhile.
    while (p->toStart > 0) {
        --p->toStart;
        ++p->threads;
        lock.unlock();
        const bool launched = Launch(p);
        lock.lock();
        if (!launched) {
            --p->threads;
            p->toStart = 0;
        }
    }
    for (;;) {
        ++p->idle;
        p->work.wait(lock, [p] { return !p->tasks.empty(); });
        --p->idle;
        std::function<void()> task = std::move(p->tasks.front());
        p->tasks.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // The task's own group has seen it fail; nothing may leave a thread's function.
        }
        task = nullptr;  // what it holds goes now, not with the next task
        lock.lock();
    }
}

// Queues the task; false when the pool has no thread and none can be started.
bool Post(std::function<void()>&& task) {
    Pool* p = PoolSlot();
    {
        std::lock_guard lock(p->mutex);
        try {
            p->tasks.push_back(std::move(task));
        } catch (...) {
            return false;
        }
        // A new thread only when every one there has a task already.
        if (static_cast<int>(p->tasks.size()) > p->idle + p->toStart && p->threads < p->most) {
            ++p->threads;
            if (!Launch(p)) {
                --p->threads;
                if (p->threads == 0) {
                    task = std::move(p->tasks.back());
                    p->tasks.pop_back();
                    return false;
                }
            }
        }
    }
    p->work.notify_one();
    return true;
}

}  // namespace

bool PostToPool(std::function<void()> task) { return Post(std::move(task)); }

void StartPoolThreads(int threads) {
    Pool* p = PoolSlot();
    std::lock_guard lock(p->mutex);
    const int wanted = std::min(threads, p->most) - p->threads - p->toStart;
    if (wanted <= 0) return;
    // One thread is launched here, and it starts the others: threads that are already there
    // are waiting for work, and would never start them.
    p->toStart += wanted - 1;
    ++p->threads;
    if (!Launch(p)) {
        --p->threads;
        p->toStart = 0;  // no thread to be had: work starts them, or runs where it is waited for
    }
}

struct WorkerGroup::Shared {
    struct Entry {
        std::function<void()> task;
        bool taken = false;  // by a worker or a waiter, or dropped
    };

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Entry>> waiting;  // handed over, perhaps taken meanwhile
    int running = 0;
    bool failed = false;

    // With the lock held: the entry is the caller's to run, unless someone took it before.
    bool Take(Entry& e) {
        if (e.taken) return false;
        e.taken = true;
        ++running;
        return true;
    }
    // With the lock held: the first entry nobody has taken, taken, or null.
    std::shared_ptr<Entry> TakeFirst() {
        while (!waiting.empty()) {
            std::shared_ptr<Entry> e = std::move(waiting.front());
            waiting.pop_front();
            if (Take(*e)) return e;
        }
        return nullptr;
    }
    // Runs a taken entry, without the lock.
    void RunTaken(Entry& e) {
        bool threw = false;
        try {
            e.task();
        } catch (...) {
            threw = true;
        }
        e.task = nullptr;
        {
            std::lock_guard lock(mutex);
            if (threw) failed = true;
            --running;
        }
        changed.notify_all();
    }
};

WorkerGroup::WorkerGroup() : shared_(std::make_shared<Shared>()) {}

WorkerGroup::~WorkerGroup() { Wait(); }

bool WorkerGroup::Run(std::function<void()> task) {
    std::shared_ptr<Shared::Entry> entry;
    try {
        entry = std::make_shared<Shared::Entry>();
        entry->task = std::move(task);
        std::lock_guard lock(shared_->mutex);
        while (!shared_->waiting.empty() && shared_->waiting.front()->taken) shared_->waiting.pop_front();
        shared_->waiting.push_back(entry);
    } catch (...) {
        return false;
    }
    std::function<void()> run;
    try {
        run = [shared = shared_, entry] {
            {
                std::lock_guard lock(shared->mutex);
                if (!shared->Take(*entry)) return;
            }
            shared->RunTaken(*entry);
        };
    } catch (...) {
    }
    if (run && Post(std::move(run))) {
        shared_->changed.notify_all();  // a waiter may take it meanwhile
        return true;
    }
    std::lock_guard lock(shared_->mutex);
    if (entry->taken) return true;  // a waiter on another thread took it already
    entry->taken = true;
    entry->task = nullptr;
    shared_->waiting.erase(std::find(shared_->waiting.begin(), shared_->waiting.end(), entry));
    return false;
}

void WorkerGroup::RunUnstartedHere() {
    Shared& s = *shared_;
    for (;;) {
        std::shared_ptr<Shared::Entry> e;
        {
            std::lock_guard lock(s.mutex);
            e = s.TakeFirst();
        }
        if (!e) return;
        s.RunTaken(*e);
    }
}

bool WorkerGroup::Wait() {
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (std::shared_ptr<Shared::Entry> e = s.TakeFirst()) {
            lock.unlock();
            s.RunTaken(*e);
            lock.lock();
            continue;
        }
        if (s.running == 0) return !s.failed;
        s.changed.wait(lock);
    }
}

bool WorkerGroup::Dismiss() {
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    for (const std::shared_ptr<Shared::Entry>& e : s.waiting) {
        if (e->taken) continue;
        e->taken = true;
        e->task = nullptr;
    }
    s.waiting.clear();
    s.changed.wait(lock, [&s] { return s.running == 0; });
    return !s.failed;
}

int WorkerGroup::Pending() const {
    const Shared& s = *shared_;
    std::lock_guard lock(s.mutex);
    int pending = s.running;
    for (const std::shared_ptr<Shared::Entry>& e : s.waiting)
        if (!e->taken) ++pending;
    return pending;
}

}  // namespace platform

#pragma once

#include <functional>
#include <memory>

// The program's one pool of worker threads. Every piece of compute work that runs beside its
// caller (the page loop's pages, a page's bands, the encoders' and readers' parallel loops, the
// merge's pictures made ahead, the text export's pages read ahead, memory given back in the
// background) runs on it; nothing else starts threads for such work but the merge, whose
// documents live on a thread of their own (one heap a merge, see DocumentThread).
//
// The pool has ProcessorCount() threads at most, started as work arrives and kept for the
// program's life (a child made by fork starts a pool of its own). A task that throws has failed:
// the pool catches it at the task's boundary, the task's group reports it, and the thread goes
// on. Work waited for is never left to the pool alone: a thread that waits for tasks of a group
// runs those no worker has started yet itself, so that work waiting for other work on the same
// pool (a page waiting for its bands, a parallel loop inside another) cannot starve it.
namespace platform {

// The machine's processors, read once for the whole program; at least 1.
int ProcessorCount();

// Starts up to `threads` of the pool's threads now (at most the pool's size), for work about to
// come, without waiting for them: one is started here and it starts the others.
void StartPoolThreads(int threads);

// Hands the task to the pool, for nobody to wait for. False when the pool has no thread and none
// can be started: the task is then not taken.
bool PostToPool(std::function<void()> task);

// A set of tasks handed to the pool together and waited for together.
class WorkerGroup {
public:
    WorkerGroup();
    // Waits for every task as Wait() does.
    ~WorkerGroup();
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;

    // Hands the task to the pool. False when the pool has no thread and none can be started:
    // the task is then not taken (the caller runs it or does without).
    bool Run(std::function<void()> task);
    // Runs here every task of the group no worker has started yet, then waits for those the
    // workers run. True when no task threw.
    bool Wait();
    // Tasks no worker has started yet are dropped, never run; waits for those running. True when
    // none of the tasks that ran threw.
    bool Dismiss();
    // Runs here the tasks no worker has started yet, and returns without waiting for the others.
    void RunUnstartedHere();
    // Tasks handed over and not yet finished or dropped.
    int Pending() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace platform

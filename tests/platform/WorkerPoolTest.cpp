#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/OperationQueue.h"
#include "engine/pdfassembly/OrderedWork.h"
#include "platform/BufferPool.h"
#include "platform/WorkerBudget.h"
#include "platform/WorkerPool.h"
#include "support/Isolation.h"

namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, TheProcessorCountIsReadOnce) {
    EXPECT_GE(platform::ProcessorCount(), 1);
    EXPECT_EQ(platform::ProcessorCount(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

TEST(WorkerPool, ATaskThatThrowsFailsItsGroupAlone) {
    // The throw is caught at the task's boundary: the process goes on, the other tasks run, the
    // group says so, and the pool's threads take later work.
    for (const bool wait : {true, false}) {
        platform::WorkerGroup group;
        std::atomic<int> ran{0}, threw{0};
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(group.Run([&ran, &threw, i] {
                if (i % 7 == 3) {
                    ++threw;
                    throw std::runtime_error("no memory for its buffers");
                }
                if (i % 7 == 4) {
                    ++threw;
                    throw 42;
                }
                ++ran;
            }));
        // Dismissed, the tasks not yet started never run: the group failed if one that ran threw.
        const bool ok = wait ? group.Wait() : group.Dismiss();
        EXPECT_EQ(ok, threw.load() == 0);
        if (wait) {
            EXPECT_EQ(ran.load(), 14);
            EXPECT_EQ(threw.load(), 6);
        }
        EXPECT_EQ(group.Pending(), 0);
    }
    platform::WorkerGroup later;
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i) later.Run([&ran] { ++ran; });
    EXPECT_TRUE(later.Wait());
    EXPECT_EQ(ran.load(), 50);
}

TEST(WorkerPool, ParallelForCatchesAtTheBoundary) {
    platform::ScopedWorkerBudget budget(platform::ProcessorCount() + 2);
    std::vector<std::atomic<int>> runs(200);
    const bool done = platform::ParallelFor(200, [&](int i) {
        ++runs[static_cast<std::size_t>(i)];
        if (i == 199 || i == 0) throw std::bad_alloc();
    });
    EXPECT_FALSE(done);
    for (const std::atomic<int>& r : runs) EXPECT_EQ(r.load(), 1);
}

TEST(WorkerPool, WaitingThreadsRunWhatTheBusyPoolHasNotStarted) {
    // Every thread of the pool is held by a task waiting for a gate; work handed over after them
    // is waited for all the same: the waiters run it.
    testiso::HeldPool held;

    // A parallel loop with helpers that do not come.
    {
        platform::ScopedWorkerBudget budget(4);
        std::atomic<int> sum{0};
        EXPECT_TRUE(platform::ParallelFor(100, [&](int i) { sum += i; }));
        EXPECT_EQ(sum.load(), 4950);
    }
    // Ordered work whose tasks do not start: the taker makes each item.
    {
        OrderedWork<std::optional<int>> work(12, [](int i) { return std::optional<int>(i * i); });
        for (int i = 0; i < 12; ++i) EXPECT_EQ(work.Take(i), i * i);
    }
    // A queue whose operations nobody has started.
    {
        OperationQueue queue(3);
        std::atomic<int> done{0};
        for (int i = 0; i < 10; ++i) queue.AddOperation([&done] { ++done; });
        queue.WaitUntilAllOperationsAreFinished();
        EXPECT_EQ(done.load(), 10);
    }
    EXPECT_TRUE(held.Release());
}

TEST(WorkerPool, NestedWorkDoesNotStarve) {
    // Each operation of a queue as wide as the pool runs a parallel loop whose tasks run ordered
    // work and another loop: every level waits for work on the same pool.
    const int n = platform::ProcessorCount();
    OperationQueue queue(n);
    std::atomic<long> total{0};
    std::atomic<int> failures{0};
    for (int op = 0; op < 3 * n; ++op) {
        queue.AddOperation([&] {
            platform::ScopedWorkerBudget budget(n);
            const bool ok = platform::ParallelFor(8, [&](int i) {
                // Inside a task the budget is 1: a loop here runs inline.
                EXPECT_EQ(platform::WorkerBudget(), 1);
                platform::ParallelFor(4, [&](int j) { total += j; });
                OrderedWork<std::optional<int>> items(5, [i](int k) {
                    platform::ScopedWorkerBudget inner(3);
                    std::atomic<int> s{0};
                    platform::ParallelFor(3, [&](int m) { s += m; });
                    return std::optional<int>(i + k + s);
                });
                for (int k = 0; k < 5; ++k) total += *items.Take(k);
            });
            if (!ok) ++failures;
        });
    }
    queue.WaitUntilAllOperationsAreFinished();
    EXPECT_EQ(failures.load(), 0);
    // Per operation: 8 × (6 + Σk(i + k + 3)) = 8 × 6 + Σi (5i + 10 + 15) = 48 + 5 × 28 + 200.
    EXPECT_EQ(total.load(), 3L * n * (48 + 140 + 200));
}

TEST(OrderedWork, ResultsComeInOrderAndStayWithinReach) {
    // Items take uneven times; each is taken in order, with its own result, and the tasks never
    // run further ahead of the taker than their reach.
    for (const int count : {0, 1, 2, 7, 60}) {
        std::atomic<int> made{0};
        std::atomic<int> taken{-1};
        std::atomic<int> furthest{0};
        {
            OrderedWork<std::optional<std::string>> work(count, [&](int i) -> std::optional<std::string> {
                ++made;
                const int ahead = i - taken.load();
                int seen = furthest.load();
                while (ahead > seen && !furthest.compare_exchange_weak(seen, ahead)) {
                }
                std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 3000));
                if (i % 11 == 5) throw std::runtime_error("a throw is an empty result");
                return "item " + std::to_string(i);
            });
            for (int i = 0; i < count; ++i) {
                const std::optional<std::string> r = work.Take(i);
                taken = i;
                if (i % 11 == 5)
                    EXPECT_FALSE(r.has_value()) << i;
                else
                    EXPECT_EQ(r, "item " + std::to_string(i));
            }
        }
        EXPECT_EQ(made.load(), count);
        EXPECT_LE(furthest.load(), 2 * 8 + 1);
    }
}

TEST(OrderedWork, LeftEarlyItFinishesWhatRunsAndStartsNothingMore) {
    std::atomic<int> running{0}, made{0};
    {
        OrderedWork<int> work(1000, [&](int i) {
            ++running;
            std::this_thread::sleep_for(2ms);
            ++made;
            --running;
            return i;
        });
        EXPECT_EQ(work.Take(0), 0);
        EXPECT_EQ(work.Take(1), 1);
    }
    EXPECT_EQ(running.load(), 0);
    const int after = made.load();
    EXPECT_LT(after, 100);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(made.load(), after);
}

TEST(OperationQueue, ADestroyedQueueHasRunEveryOperation) {
    std::atomic<int> done{0};
    for (int round = 0; round < 20; ++round) {
        OperationQueue queue(1 + round % 4);
        for (int i = 0; i < 10; ++i)
            queue.AddOperation([&done, i] {
                if (i % 3 == 0) std::this_thread::sleep_for(1ms);
                ++done;
            });
    }
    EXPECT_EQ(done.load(), 200);
}

TEST(WorkerPool, BackgroundReleasesRunOneAtATimeInOrderBesideTheWork) {
    // Jobs given from the pool's own tasks and from here, while loops keep the pool busy: they run
    // one after another in the order given, and the wait for them sees them all done.
    std::mutex order;
    std::vector<int> seen;
    std::atomic<int> inside{0}, most{0};
    const auto job = [&](int k) {
        return [&, k] {
            const int now = ++inside;
            int m = most.load();
            while (now > m && !most.compare_exchange_weak(m, now)) {
            }
            {
                std::lock_guard lock(order);
                seen.push_back(k);
            }
            --inside;
        };
    };
    platform::ScopedWorkerBudget budget(platform::ProcessorCount());
    for (int round = 0; round < 5; ++round) {
        platform::ReleaseInBackground(job(2 * round));
        platform::ParallelFor(16, [&](int i) {
            if (i == 3) platform::ReleaseInBackground(job(2 * round + 1));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
    }
    platform::WaitForBackgroundRelease(std::chrono::seconds(30));
    std::lock_guard lock(order);
    ASSERT_EQ(seen.size(), 10u);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(seen[static_cast<std::size_t>(k)], k);
    EXPECT_EQ(most.load(), 1);
}

TEST(WorkerPool, ThreadsAskedForLaterAreStartedToo) {
    // A conversion that asks for one thread, then one that asks for four: four tasks that wait
    // for each other all run at once. In a child made by fork, whose pool starts empty.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60);
        platform::StartPoolThreads(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        platform::StartPoolThreads(4);
        std::mutex mutex;
        std::condition_variable changed;
        int arrived = 0;
        for (int i = 0; i < 4; ++i)
            platform::PostToPool([&] {
                std::unique_lock lock(mutex);
                ++arrived;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == 4; });
            });
        std::unique_lock lock(mutex);
        const bool together = changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == 4; });
        ::_exit(together ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WorkerPool, WithoutThreadsEverythingRunsOnTheCaller) {
    // A child process that may start no thread at all (as nobody, when we are root) runs each
    // kind of work on its own thread. Its own pool is new: the parent's threads are not in it.
    platform::WorkerGroup warm;
    warm.Run([] {});
    warm.Wait();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(11);
        try {
            std::thread probe([] {});
            probe.join();
            ::_exit(12);
        } catch (...) {
        }
        int failed = 0;
        platform::WorkerGroup group;
        if (group.Run([] {})) failed |= 1;
        platform::ScopedWorkerBudget budget(4);
        std::atomic<int> sum{0};
        if (!platform::ParallelFor(10, [&](int i) { sum += i; }) || sum != 45) failed |= 2;
        OrderedWork<int> work(5, [](int i) { return i + 1; });
        for (int i = 0; i < 5; ++i)
            if (work.Take(i) != i + 1) failed |= 4;
        OperationQueue queue(3);
        int done = 0;  // no other thread: a plain int
        for (int i = 0; i < 4; ++i) queue.AddOperation([&done] { ++done; });
        if (done != 4) failed |= 8;  // run as they were added
        queue.WaitUntilAllOperationsAreFinished();
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

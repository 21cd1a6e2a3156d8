#include "platform/BufferPool.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/LargeAllocations.h"
#include "platform/WorkerPool.h"

namespace platform {
namespace {

// Buffers from this size on are mapped on their own, sized in whole huge pages (so that pages of
// nearly one size share them), and in huge pages only where ordinary pages are measured to be
// slow and huge ones faster (HugePagesPay). Which kind of page costs less to write first differs
// from machine to machine by several times either way: on a virtual machine whose ordinary pages
// each cost a trip to the host, huge pages are much the faster. On one that hands freed memory
// back to its host, ordinary pages come fast, and huge ones mostly faster still but now and then
// many times slower: a huge page freed by another program has gone back to the host and comes
// back a small page at a time, and that tail decides. A single huge page can time fast there all
// the same, so huge pages are not tried at all where ordinary ones come fast.
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

// Pool buffers in huge pages: unknown until measured (ordinary pages meanwhile), then yes or no.
enum : int { kPagesUnmeasured, kPagesOrdinary, kPagesHuge };
std::atomic<int> gPoolPages{kPagesUnmeasured};

using Clock = std::chrono::steady_clock;

// The rate, in bytes a second, at which the first writes of `bytes` at `at` (a page apart) go.
double FirstWriteRate(volatile std::uint8_t* at, std::size_t bytes) {
    constexpr std::size_t kPage = 4096;
    const auto t0 = Clock::now();
    for (std::size_t offset = 0; offset < bytes; offset += kPage) at[offset] = 1;
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return static_cast<double>(bytes) / std::max(seconds, 1e-9);
}

// Times the first writes of ordinary pages and, only where they are slow, those of one huge
// page, each in a mapping of its own; whether huge pages pay. Ordinary pages are tried up to
// kOrdinaryTries times, some milliseconds apart, and the fastest counts: a process starting while
// the host is slow for a moment would otherwise take them for slow, choose huge pages, and spend
// several times the usual system time on the huge pages such a host hands back a small page at
// a time. Where the kernel gives no huge page the two measure alike (ordinary pages both).
bool MeasureWhetherHugePagesPay() {
    constexpr std::size_t kOrdinaryBytes = std::size_t{1} << 20;
    constexpr int kOrdinaryTries = 4;
    constexpr auto kApart = std::chrono::milliseconds(5);
    const std::size_t span = 2 * kHugePage + kOrdinaryTries * kOrdinaryBytes;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return false;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    auto* huge = reinterpret_cast<volatile std::uint8_t*>((start + kHugePage - 1) & ~(kHugePage - 1));
    volatile std::uint8_t* ordinary = huge + kHugePage;
    ::madvise(const_cast<std::uint8_t*>(ordinary), kOrdinaryTries * kOrdinaryBytes, MADV_NOHUGEPAGE);
    double ordinaryRate = 0;
    for (int i = 0; i < kOrdinaryTries && ordinaryRate < kSlowOrdinaryPages; ++i) {
        if (i > 0) std::this_thread::sleep_for(kApart);
        ordinaryRate = std::max(ordinaryRate, FirstWriteRate(ordinary + i * kOrdinaryBytes, kOrdinaryBytes));
    }
    double hugeRate = 0;
    if (ordinaryRate < kSlowOrdinaryPages) {
        ::madvise(const_cast<std::uint8_t*>(huge), kHugePage, MADV_HUGEPAGE);
        hugeRate = FirstWriteRate(huge, kHugePage);
    }
    munmap(raw, span);
    return HugePagesPay(ordinaryRate, hugeRate);
}

struct Free {
    std::uint8_t* data;
    std::size_t capacity;
    BufferUse use;
};

struct Pool {
    std::mutex mutex;
    std::vector<Free> free;
    std::size_t kept = 0;     // bytes of the free buffers
    std::size_t inUse = 0;    // bytes of the buffers handed out
    std::size_t peak = 0;     // the most handed out at once since the last trim
    // What the pool may hold, free and handed out together: the idle limit, or the most that
    // was in use at once when that is more. Keeping a worker's buffers for its next page then
    // never makes the process larger than its busiest moment.
    std::size_t Cap() const { return std::max(kBufferPoolLimit, peak); }
};

// Never destroyed: buffers may come back while the program exits.
Pool& ThePool() {
    static Pool* pool = new Pool;
    return *pool;
}

// Shared memory of the process's own, for a buffer read before it is written: a read of fresh
// private memory maps the kernel's zero page, and the first write then replaces it, flushing
// the address translations of every processor running the process, one interrupt each for
// every 4 KiB (a page drawn in bands spends much of its processor time on those interrupts).
// Shared memory gets a page of its own at the first read, written in place
// afterwards. Null when none can be had.
std::uint8_t* MapShared(std::size_t capacity) {
    const int fd = memfd_create("vellipse-buffer", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    void* data = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(capacity)) == 0)
        data = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);  // the mapping keeps the memory; unmapping it gives the memory back
    return data == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(data);
}

std::uint8_t* Allocate(std::size_t capacity, BufferUse use) {
    if (capacity < kMappedFrom) return static_cast<std::uint8_t*>(std::malloc(capacity));
    // In huge pages a read maps a huge zero page, replaced once for 2 MiB: private memory then.
    if (use == BufferUse::ReadFirst && gPoolPages.load(std::memory_order_relaxed) != kPagesHuge)
        if (std::uint8_t* shared = MapShared(capacity)) return shared;
    // Mapped a huge page larger and trimmed to a huge-page boundary at both ends, where the
    // kernel may still back it with huge pages of its own accord (transparent huge pages set to
    // "always").
    const std::size_t span = capacity + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const std::size_t tail = span - (aligned - start) - capacity;
    if (tail) munmap(reinterpret_cast<void*>(aligned + capacity), tail);
    if (gPoolPages.load(std::memory_order_relaxed) == kPagesHuge)
        ::madvise(reinterpret_cast<void*>(aligned), capacity, MADV_HUGEPAGE);
    return reinterpret_cast<std::uint8_t*>(aligned);
}

void Release(std::uint8_t* data, std::size_t capacity) {
    if (capacity < kMappedFrom)
        std::free(data);
    else
        munmap(data, capacity);
}

// Large buffers are sized in whole huge pages, so that pages of nearly one size share them.
std::size_t CapacityFor(std::size_t bytes) {
    return bytes < kMappedFrom ? bytes : (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

void Return(std::uint8_t* data, std::size_t capacity, BufferUse use) {
    Pool& pool = ThePool();
    {
        std::lock_guard lock(pool.mutex);
        pool.inUse -= capacity;
        if (pool.kept + pool.inUse + capacity <= pool.Cap()) {
            try {
                pool.free.push_back({data, capacity, use});
                pool.kept += capacity;
                return;
            } catch (...) {
            }
        }
    }
    Release(data, capacity);
}

}  // namespace

namespace {
std::atomic<std::size_t> largestBuffer{0};
}  // namespace

void SetLargestBuffer(std::size_t bytes) { largestBuffer.store(bytes, std::memory_order_relaxed); }

std::shared_ptr<std::uint8_t> AcquireBuffer(std::size_t bytes, BufferUse use) {
    if (const std::size_t largest = largestBuffer.load(std::memory_order_relaxed); largest > 0 && bytes > largest)
        return nullptr;
    if (bytes == 0) bytes = 1;
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;
    std::vector<Free> dropped;
    Pool& pool = ThePool();
    {
        std::lock_guard lock(pool.mutex);
        // The smallest kept buffer that fits and is at most twice as large as a new one would be
        // (pages of A4 and A3 share buffers, and so do a page and its halves; a small scratch
        // buffer does not tie up a page's).
        const std::size_t wanted = CapacityFor(bytes);
        std::size_t best = pool.free.size();
        for (std::size_t i = 0; i < pool.free.size(); ++i) {
            const std::size_t c = pool.free[i].capacity;
            if (c >= bytes && c / 2 <= wanted && pool.free[i].use == use &&
                (best == pool.free.size() || c < pool.free[best].capacity))
                best = i;
        }
        if (best != pool.free.size()) {
            data = pool.free[best].data;
            capacity = pool.free[best].capacity;
            pool.kept -= capacity;
            pool.free[best] = pool.free.back();
            pool.free.pop_back();
        } else {
            capacity = CapacityFor(bytes);
            // Room for the new buffer: kept buffers of other sizes go first, the largest first.
            std::sort(pool.free.begin(), pool.free.end(),
                      [](const Free& a, const Free& b) { return a.capacity < b.capacity; });
            while (!pool.free.empty() && pool.kept + pool.inUse + capacity > pool.Cap()) {
                dropped.push_back(pool.free.back());
                pool.kept -= pool.free.back().capacity;
                pool.free.pop_back();
            }
        }
        pool.inUse += capacity;
        pool.peak = std::max(pool.peak, pool.inUse);
    }
    for (const Free& f : dropped) Release(f.data, f.capacity);
    if (!data) data = Allocate(capacity, use);
    if (!data) {
        std::lock_guard lock(pool.mutex);
        pool.inUse -= capacity;
        return {};
    }
    try {
        return std::shared_ptr<std::uint8_t>(data, [capacity, use](std::uint8_t* p) { Return(p, capacity, use); });
    } catch (...) {
        Return(data, capacity, use);
        return {};
    }
}

bool HugePagesPay(double ordinaryRate, double hugeRate) {
    return ordinaryRate < kSlowOrdinaryPages && hugeRate >= 2 * ordinaryRate;
}

void MeasurePoolPages() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!PostToPool([] {
                gPoolPages.store(MeasureWhetherHugePagesPay() ? kPagesHuge : kPagesOrdinary, std::memory_order_relaxed);
            }))
            gPoolPages.store(kPagesOrdinary, std::memory_order_relaxed);
    });
}

std::optional<bool> PoolUsesHugePages() {
    const int pages = gPoolPages.load(std::memory_order_relaxed);
    if (pages == kPagesUnmeasured) return std::nullopt;
    return pages == kPagesHuge;
}

void AdviseHeapHugePages() {
#if !defined(__SANITIZE_ADDRESS__)
    if (gPoolPages.load(std::memory_order_relaxed) != kPagesHuge) return;
    // glibc serves a thread from a heap of its arena: a reservation of kArenaHeap bytes, aligned
    // to its size, whose pages are made usable as the heap grows into it (an arena that fills
    // one takes another). A chunk of such a heap says so in the word before it, where a chunk
    // of the program's main heap or one mapped on its own does not. The heap's first huge page
    // was written in ordinary pages before this thread could ask (the arena's own records are
    // there), and would stay so: it is made one huge page now, while little of it is written.
    constexpr std::size_t kArenaHeap = std::size_t{64} << 20;
    constexpr std::size_t kChunkMapped = 2, kChunkInArenaHeap = 4;
    thread_local std::uintptr_t advised = 0;
    void* probe = std::malloc(64);
    if (!probe) return;
    const auto at = reinterpret_cast<std::uintptr_t>(probe);
    const std::size_t word = *reinterpret_cast<const std::size_t*>(at - sizeof(std::size_t));
    std::free(probe);
    const std::uintptr_t heap = at & ~(kArenaHeap - 1);
    if (!(word & kChunkInArenaHeap) || (word & kChunkMapped) || heap == advised) return;
    advised = heap;
    ::madvise(reinterpret_cast<void*>(heap), kArenaHeap, MADV_HUGEPAGE);
    constexpr int kAdviseCollapse = 25;  // MADV_COLLAPSE, Linux 6.1; refused by older kernels
    ::madvise(reinterpret_cast<void*>(heap), kHugePage, kAdviseCollapse);
#endif
}

void LimitHeaps(int heaps) {
    const int processors = std::max(2, ProcessorCount());
    mallopt(M_ARENA_MAX, heaps > 0 ? std::min(heaps, processors) : processors);
    // The readers' working memory (display lists, shading tables, group pixmaps, encoded
    // pages) comes and goes by the megabyte on every page. Left to its defaults glibc maps each
    // such block afresh and hands the top of a heap back as soon as it is free, so every page
    // faults its memory in again, page by page, and the workers queue on the kernel's lock of
    // the address space. Blocks up to 32 MiB come from the heaps and stay there for the next
    // page (the most glibc's own adjustment would reach); larger ones are still mapped each.
    // A heap also grows in steps of 8 MiB rather than 128 KiB: each step changes the address
    // space under that same lock (some 1500 times a document at 72 dpi), and what a step adds
    // takes no memory until it is used. Fewer heaps keep the defaults: their memory is shared
    // by threads that need it at different times.
    mallopt(M_MMAP_THRESHOLD, heaps > 0 ? 128 * 1024 : 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, heaps > 0 ? 128 * 1024 : 64 * 1024 * 1024);
    mallopt(M_TOP_PAD, heaps > 0 ? 128 * 1024 : 8 * 1024 * 1024);
}

namespace {

// The blocks handed out as plain pointers, each held by its buffer until it is given back.
struct Blocks {
    struct Held {
        std::shared_ptr<std::uint8_t> buffer;
        std::size_t size;  // as asked for
    };
    std::mutex mutex;
    std::unordered_map<const void*, Held> held;
};

Blocks& TheBlocks() {
    static Blocks* blocks = new Blocks;  // never destroyed: blocks may come back while the program exits
    return *blocks;
}

std::atomic<std::size_t> gBlocksHeld{0};

// Whether `block` may be one of the pool's: a large buffer is a mapping of its own starting on a
// huge-page boundary. Any other address of the C allocator's is answered without a lock.
bool MayBePooledBlock(const void* block) {
    return block && gBlocksHeld.load(std::memory_order_relaxed) != 0 &&
           (reinterpret_cast<std::uintptr_t>(block) & (kHugePage - 1)) == 0;
}

}  // namespace

void* AcquirePooledBlock(std::size_t bytes) {
    std::shared_ptr<std::uint8_t> buffer;
    try {
        buffer = AcquireBuffer(std::max(bytes, kMappedFrom));
    } catch (...) {
        return nullptr;
    }
    if (!buffer) return nullptr;
    void* block = buffer.get();
    {
        Blocks& blocks = TheBlocks();
        std::lock_guard lock(blocks.mutex);
        try {
            blocks.held.emplace(block, Blocks::Held{buffer, bytes});
            gBlocksHeld.fetch_add(1, std::memory_order_relaxed);
            return block;
        } catch (...) {
        }
    }
    return nullptr;  // the buffer goes back to the pool here, outside the lock
}

std::size_t PooledBlockSize(const void* block) {
    if (!MayBePooledBlock(block)) return 0;
    Blocks& blocks = TheBlocks();
    std::lock_guard lock(blocks.mutex);
    const auto found = blocks.held.find(block);
    return found == blocks.held.end() ? 0 : found->second.size;
}

bool ReleasePooledBlock(void* block) {
    if (!MayBePooledBlock(block)) return false;
    std::shared_ptr<std::uint8_t> buffer;
    {
        Blocks& blocks = TheBlocks();
        std::lock_guard lock(blocks.mutex);
        const auto found = blocks.held.find(block);
        if (found == blocks.held.end()) return false;
        buffer = std::move(found->second.buffer);
        blocks.held.erase(found);
        gBlocksHeld.fetch_sub(1, std::memory_order_relaxed);
    }
    return true;  // back to the pool as `buffer` goes, outside the lock
}

void TrimBufferPool() {
    Pool& pool = ThePool();
    std::vector<Free> freed;
    {
        std::lock_guard lock(pool.mutex);
        freed.swap(pool.free);
        pool.kept = 0;
        pool.peak = pool.inUse;
    }
    if (freed.empty()) return;
    std::shared_ptr<std::vector<Free>> held;
    try {
        held = std::make_shared<std::vector<Free>>(std::move(freed));
        ReleaseInBackground([held] {
            for (const Free& f : *held) Release(f.data, f.capacity);
        });
        return;
    } catch (...) {
        // No memory to hand them over: they go here.
    }
    for (const Free& f : held ? *held : freed) Release(f.data, f.capacity);
}

namespace {

// The jobs are run one after another by a task on the worker pool, handed over when the first
// of them comes after none were left.
struct Releaser {
    std::mutex mutex;
    std::condition_variable done;  // no job left, none running
    std::deque<std::function<void()>> jobs;
    bool started = false;
    bool draining = false;  // a task runs the jobs or is handed over to
    WorkerGroup task;
};

// Never destroyed: its task may still be giving memory back while the program exits. A child
// made by fork has no thread of the parent's pool: it starts with a releaser of its own (the
// parent's jobs stay the parent's).
Releaser*& ReleaserSlot();
void NewReleaserInChild() { ReleaserSlot() = new Releaser; }
Releaser*& ReleaserSlot() {
    static Releaser* releaser = [] {
        pthread_atfork(nullptr, nullptr, NewReleaserInChild);
        return new Releaser;
    }();
    return releaser;
}
Releaser& TheReleaser() { return *ReleaserSlot(); }

void RunReleaser(Releaser& r) {
    std::unique_lock lock(r.mutex);
    while (!r.jobs.empty()) {
        std::function<void()> job = std::move(r.jobs.front());
        r.jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // Memory that could not be given back stays; the jobs after it go on.
        }
        job = nullptr;  // what it holds goes here too
        lock.lock();
    }
    r.draining = false;
    r.done.notify_all();
}

// At exit, the jobs given finish first (for a second at most): the libraries whose memory they
// give back may tear down their own state meanwhile.
void FinishReleasing() { WaitForBackgroundRelease(std::chrono::seconds(1)); }

}  // namespace

void WaitForBackgroundRelease(std::chrono::milliseconds limit) {
    Releaser& r = TheReleaser();
    std::unique_lock lock(r.mutex);
    if (!r.started) return;
    r.done.wait_for(lock, limit, [&r] { return !r.draining; });
}

void ReleaseInBackground(std::function<void()> job) {
    if (!job) return;
    Releaser& r = TheReleaser();
    {
        std::unique_lock lock(r.mutex);
        bool queued = false;
        try {
            // Moved, not copied: what the job holds is freed where it runs, never by the
            // caller's copy going out of scope after the job has run.
            r.jobs.push_back(std::move(job));
            queued = true;
        } catch (...) {
        }
        if (queued && !r.draining) {
            r.draining = r.task.Run([&r] { RunReleaser(r); });
            if (r.draining && !r.started) {
                r.started = true;
                std::atexit(FinishReleasing);
            }
            if (!r.draining) {  // no thread to be had: the job runs here
                job = std::move(r.jobs.back());
                r.jobs.pop_back();
            }
            queued = r.draining;
        }
        if (!queued) {
            lock.unlock();
            job();
            return;
        }
    }
}

}  // namespace platform

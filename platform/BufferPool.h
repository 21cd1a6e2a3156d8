#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Page-sized buffers kept for reuse between pages. A fresh buffer of several megabytes costs a
// page fault and a cleared page from the kernel for every 4 KiB the first time it is written;
// a page loop that takes its pixel and scratch buffers from here pays that once per worker.
// Buffers of a megabyte and more are mapped on their own.
namespace platform {

// How a buffer's memory is first touched. Most buffers are written first (cleared, filled, copied
// into); a buffer that parts of are read before anything is written there (a band's scratch
// picture, blended into by drawing that reaches past the band's cleared rows) is better in
// memory of another kind on a fresh mapping.
enum class BufferUse { WrittenFirst, ReadFirst };
// A buffer of at least `bytes` bytes (contents undefined); it goes back to the pool when the
// last reference is dropped. Empty on allocation failure.
std::shared_ptr<std::uint8_t> AcquireBuffer(std::size_t bytes, BufferUse use = BufferUse::WrittenFirst);
// Refuses buffers larger than `bytes` from now on, as a machine short of memory would (0: no
// bound). Process-wide; for tests of what short memory does.
void SetLargestBuffer(std::size_t bytes);

// The pool's buffers for another library's allocator, as plain blocks given back by address.
// A block of at least kPooledBlockBytes drawn and freed on every page (MuPDF's picture of a
// transparency group, page-sized) would otherwise come fresh from the kernel each time, every
// 4 KiB of it a fault and a page cleared. Null when none can be had.
inline constexpr std::size_t kPooledBlockBytes = std::size_t{4} << 20;
void* AcquirePooledBlock(std::size_t bytes);
// The size a block of AcquirePooledBlock's was asked for, 0 for any other address.
std::size_t PooledBlockSize(const void* block);
// Gives a block of AcquirePooledBlock's back to the pool; false, and nothing done, for any other
// address.
bool ReleasePooledBlock(void* block);

// Frees every buffer the pool keeps (buffers in use return later and are kept again), and
// forgets how much was in use at once. The buffers leave the pool at once and go back to the
// system in the background (ReleaseInBackground).
void TrimBufferPool();

// Runs `job`, work that only gives memory back, on a thread kept for it, after the jobs given
// before; the caller goes on at once. Giving back a conversion's memory takes milliseconds (a
// page buffer of 4 KiB pages is hundreds of pages to unmap, a reader thousands of blocks to
// free) that nobody needs to wait for. Without a thread to be had, the job runs here. A program
// that exits waits for the jobs given (a second at most).
void ReleaseInBackground(std::function<void()> job);

// Returns once the jobs given so far are done, or after `limit`. A conversion calls it before its
// pages start, so that the memory of the one before is back with the system first and the two
// never add up.
void WaitForBackgroundRelease(std::chrono::milliseconds limit);

// Bounds the heaps glibc keeps: it gives each new thread a heap of its own (up to 8 a processor)
// and keeps what is freed there for that heap alone. `heaps` 0 means one a processor: the page
// readers allocate all the time, and with fewer heaps than workers they would spend most of
// their waits on the heaps' locks. Fewer heaps suit work whose freed memory is better shared:
// OpenJPEG's working memory (some 20 bytes a pixel of what it holds) stays resident once a heap
// when it holds whole pages. A tile at a time it takes one a processor too: with fewer, its
// blocks pass the heaps' mapping threshold and come fresh from the kernel each time.
// Process-wide; called before the page workers start. Heaps once made stay: with fewer allowed
// than there are, new threads share the existing ones. The heaps are given huge pages only
// where the pool chose them (HugePagesPay, AdviseHeapHugePages): they are written sparsely, and
// on a machine whose ordinary pages come fast, huge heaps would multiply the kernel's share of a
// conversion's processor time.
void LimitHeaps(int heaps = 0);

// Measures, once a process and on a thread of its own, whether the pool's large buffers are
// better in huge pages than in ordinary ones (HugePagesPay); buffers mapped after the
// measurement is done are mapped in the kind that won. Until then they are in ordinary pages.
void MeasurePoolPages();

// The first-write rate of ordinary pages, in bytes a second, below which huge pages are tried.
inline constexpr double kSlowOrdinaryPages = 0.6e9;

// Whether huge pages are worth having, given the rates at which fresh ordinary pages and a fresh
// huge page were first written (bytes a second; 0 for a kind not measured): only where ordinary
// pages are slow (below kSlowOrdinaryPages) and a huge page came at least twice as fast. Where
// ordinary pages come fast, a huge page that also measured fast is no reason: huge pages can
// come back from a virtual machine's host a small page at a time, many times slower.
bool HugePagesPay(double ordinaryRate, double hugeRate);

// Whether the measurement chose huge pages; nothing until it is done.
std::optional<bool> PoolUsesHugePages();

// Asks for huge pages in the heap that serves the calling thread, where the pool measured them
// to pay (PoolUsesHugePages): the readers' working memory comes from there. Cheap when done
// already; a thread calls it as it takes up work.
void AdviseHeapHugePages();

// What the pool may hold, free and in use together, unless more than that was in use at once
// since the last trim: then as much as was (the pool follows the size of the pages).
inline constexpr std::size_t kBufferPoolLimit = std::size_t{32} << 20;

}  // namespace platform

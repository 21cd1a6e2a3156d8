// The page-buffer pool: a buffer given back is handed out again for a page of its size, buffers
// in use are never shared, every size, small or mapped on its own, is usable to its end, and
// a trim gives the buffers back to the system behind the caller's back, in order with the other
// work given to the background.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/BufferPool.h"
#include "platform/PdfDocument.h"
#include "support/Mappings.h"
#include "support/TestPdf.h"

namespace {

TEST(BufferPool, ReusesReturnedBuffersAndNeverSharesOnesInUse) {
    platform::TrimBufferPool();
    // A small buffer (from malloc) and page-sized ones (mapped), one of an odd size.
    for (const std::size_t bytes : {std::size_t{4000}, std::size_t{6} << 20, (std::size_t{25} << 20) + 12345}) {
        SCOPED_TRACE(bytes);
        std::uint8_t* first = nullptr;
        {
            std::shared_ptr<std::uint8_t> a = platform::AcquireBuffer(bytes);
            ASSERT_TRUE(a);
            first = a.get();
            std::memset(a.get(), 0xA5, bytes);  // the whole size is ours
            std::shared_ptr<std::uint8_t> b = platform::AcquireBuffer(bytes);
            ASSERT_TRUE(b);
            // Distinct and not overlapping.
            EXPECT_TRUE(b.get() + bytes <= a.get() || a.get() + bytes <= b.get());
            std::memset(b.get(), 0x5A, bytes);
            EXPECT_EQ(a.get()[0], 0xA5);
            EXPECT_EQ(a.get()[bytes - 1], 0xA5);
        }
        // The next page of that size gets a kept buffer, not fresh memory.
        std::shared_ptr<std::uint8_t> again = platform::AcquireBuffer(bytes);
        ASSERT_TRUE(again);
        std::shared_ptr<std::uint8_t> other = platform::AcquireBuffer(bytes);
        ASSERT_TRUE(other);
        EXPECT_TRUE(again.get() == first || other.get() == first);
    }
    platform::TrimBufferPool();
}

// The address of a buffer of `bytes` taken from the pool, written and given back to it (null
// when none could be had).
std::uint8_t* ReturnedBuffer(std::size_t bytes) {
    std::shared_ptr<std::uint8_t> a = platform::AcquireBuffer(bytes);
    if (a) a.get()[0] = 1;
    return a.get();
}

TEST(BufferPool, AMuchSmallerRequestDoesNotTieUpALargeBuffer) {
    platform::TrimBufferPool();
    std::uint8_t* large = ReturnedBuffer(std::size_t{20} << 20);
    ASSERT_TRUE(large);
    // A buffer of a tenth of the size is not served from the large one, which stays for the
    // next large page.
    std::shared_ptr<std::uint8_t> small = platform::AcquireBuffer(std::size_t{2} << 20);
    ASSERT_TRUE(small);
    EXPECT_NE(small.get(), large);
    std::shared_ptr<std::uint8_t> next = platform::AcquireBuffer(std::size_t{20} << 20);
    ASSERT_TRUE(next);
    EXPECT_EQ(next.get(), large);
    platform::TrimBufferPool();
}

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

TEST(BufferPool, BuffersReadBeforeTheyAreWrittenTakeOneFaultAPage) {
    platform::TrimBufferPool();
    if (platform::PoolUsesHugePages().value_or(false)) GTEST_SKIP() << "the pool is in huge pages here";
    // Fresh memory read first, then written, as drawing blends into a band's scratch rows: one
    // fault a page, where private memory takes two (a zero page, then a copy of it). Buffers of
    // the two kinds are kept apart, and one read first is usable to its end.
    const std::size_t bytes = std::size_t{16} << 20;
    const long pages = static_cast<long>(bytes / static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
    std::shared_ptr<std::uint8_t> written = platform::AcquireBuffer(bytes);
    std::shared_ptr<std::uint8_t> read = platform::AcquireBuffer(bytes, platform::BufferUse::ReadFirst);
    ASSERT_TRUE(written && read);
    EXPECT_NE(written.get(), read.get());
    const long before = MinorFaults();
    volatile std::uint8_t* p = read.get();
    std::uint64_t sum = 0;
    for (std::size_t at = 0; at < bytes; at += 4096) sum += p[at];
    for (std::size_t at = 0; at < bytes; at += 4096) p[at] = static_cast<std::uint8_t>(sum + 1);
    const long faults = MinorFaults() - before;
    EXPECT_LE(faults, pages + pages / 8) << faults << " faults for " << pages << " pages";
    std::memset(read.get(), 0x5A, bytes);
    EXPECT_EQ(read.get()[bytes - 1], 0x5A);

    // Given back, each kind comes back for its own kind only.
    std::uint8_t* const writtenAt = written.get();
    std::uint8_t* const readAt = read.get();
    written.reset();
    read.reset();
    std::shared_ptr<std::uint8_t> again = platform::AcquireBuffer(bytes, platform::BufferUse::ReadFirst);
    std::shared_ptr<std::uint8_t> plain = platform::AcquireBuffer(bytes);
    EXPECT_EQ(again.get(), readAt);
    EXPECT_EQ(plain.get(), writtenAt);
    platform::TrimBufferPool();
}

// Blocks for another library's allocator are pool buffers handed out and given back by address;
// any other address is left to the C allocator.
TEST(BufferPool, PooledBlocksGoBackByTheirAddress) {
    platform::TrimBufferPool();
    const std::size_t bytes = (std::size_t{9} << 20) + 7;
    void* block = platform::AcquirePooledBlock(bytes);
    ASSERT_TRUE(block);
    EXPECT_EQ(platform::PooledBlockSize(block), bytes);
    std::memset(block, 0x3C, bytes);
    void* other = std::malloc(bytes);
    ASSERT_TRUE(other);
    EXPECT_EQ(platform::PooledBlockSize(other), 0u);
    EXPECT_FALSE(platform::ReleasePooledBlock(other));
    std::free(other);
    void* inside = static_cast<std::uint8_t*>(block) + (std::size_t{2} << 20);
    EXPECT_EQ(platform::PooledBlockSize(inside), 0u);
    EXPECT_FALSE(platform::ReleasePooledBlock(inside));
    EXPECT_TRUE(platform::ReleasePooledBlock(block));
    EXPECT_FALSE(platform::ReleasePooledBlock(block)) << "given back once only";
    EXPECT_EQ(platform::PooledBlockSize(block), 0u);
    // The next block of that size is the same memory.
    void* again = platform::AcquirePooledBlock(bytes);
    EXPECT_EQ(again, block);
    EXPECT_TRUE(platform::ReleasePooledBlock(again));
    platform::TrimBufferPool();
}

// MuPDF's picture of a page's transparency group (36 MB here: past what the C allocator keeps in
// its heaps, so it came fresh from the kernel on every page) is a pool block: the page drawn
// again takes no fresh memory for it, and comes out the same from memory that held it before.
TEST(BufferPool, APageDrawnAgainTakesItsGroupFromThePool) {
    platform::TrimBufferPool();
    if (platform::PoolUsesHugePages().value_or(false)) GTEST_SKIP() << "the pool is in huge pages here";
    testpdf::TempDir dir;
    const std::filesystem::path pdf = testpdf::WriteRaw(
        dir / "group.pdf",
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 720 720] /Contents 4 0 R /Group << /S /Transparency /CS "
         "/DeviceRGB >> /Resources << /ExtGState << /H << /ca 0.5 >> >> >> >>",
         testpdf::RawStream("0.9 0.9 0.2 rg 0 0 720 720 re f /H gs 1 0 0 rg 100 100 300 300 re f "
                            "0 0 1 rg 250 250 300 300 re f")});
    const auto doc = platform::PdfDocument::Open(pdf);
    ASSERT_TRUE(doc);
    platform::PdfDocument::RenderRequest request;
    request.width = request.height = 3000;
    request.scale = 3000.0f / 720;
    std::vector<std::uint8_t> first;
    {
        const platform::Bitmap page = doc->RenderPage(request);
        ASSERT_TRUE(page);
        first.assign(page.data, page.data + page.stride * page.height);
    }
    const long before = MinorFaults();
    const platform::Bitmap again = doc->RenderPage(request);
    const long faults = MinorFaults() - before;
    ASSERT_TRUE(again);
    const long groupPages = 3000L * 3000 * 4 / sysconf(_SC_PAGESIZE);
    EXPECT_LT(faults, groupPages / 4) << faults << " faults; the group alone is " << groupPages << " pages";
    EXPECT_TRUE(std::equal(first.begin(), first.end(), again.data));
    // The overlap of the two translucent squares is blended, not painted over.
    const std::uint8_t* overlap = again.row(3000 - 1500) + 1500 * 3;
    EXPECT_GT(overlap[0], 40);
    EXPECT_GT(overlap[2], 40);
    platform::TrimBufferPool();
}

// Huge pages only where ordinary ones are slow and a huge page came much faster: a machine whose
// ordinary pages come fast keeps them even when a huge page measured faster still (its huge
// pages can come back from the host a small page at a time).
TEST(BufferPool, HugePagesOnlyWhereOrdinaryPagesAreSlowAndHugeOnesFaster) {
    constexpr double GB = 1e9;
    const struct {
        double ordinary, huge;
        bool pays;
    } cases[] = {
        {3.0 * GB, 11.0 * GB, false},  // ordinary pages fast: huge ones not wanted however fast
        {1.0 * GB, 11.0 * GB, false},  // ordinary pages in a slow stretch of a fast machine
        {3.0 * GB, 0, false},          // ordinary pages fast, huge ones not measured
        {0.4 * GB, 0.8 * GB, true},    // ordinary pages a trip to the host each
        {0.4 * GB, 11.0 * GB, true},
        {0.4 * GB, 0.7 * GB, false},   // huge ones not enough faster for their risk
        {0.4 * GB, 0.3 * GB, false},   // both slow, huge ones slower
        {0.4 * GB, 0, false},          // no huge page to be had
        {platform::kSlowOrdinaryPages, 5.0 * GB, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::HugePagesPay(c.ordinary, c.huge), c.pays) << c.ordinary << " " << c.huge;
}

// Large buffers, and the heap of a thread that takes up work, are asked for in huge pages where
// the pool measured those to be faster to write first, and left in ordinary pages elsewhere.
TEST(BufferPool, LargeBuffersAndWorkerHeapsInHugePagesExactlyWhereThoseMeasuredFaster) {
    if (::access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) != 0) GTEST_SKIP() << "no huge pages";
    platform::MeasurePoolPages();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!platform::PoolUsesHugePages() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::optional<bool> huge = platform::PoolUsesHugePages();
    ASSERT_TRUE(huge.has_value());

    // A size of its own, mapped after the measurement.
    platform::TrimBufferPool();
    const std::size_t bytes = (std::size_t{13} << 20) + 12345;
    std::shared_ptr<std::uint8_t> buffer = platform::AcquireBuffer(bytes);
    ASSERT_TRUE(buffer);
    const MappingInfo mapping = MappingOf(buffer.get() + bytes / 2);
    ASSERT_TRUE(mapping.found);
    EXPECT_EQ(mapping.flags.find(" hg ") != std::string::npos, *huge) << mapping.flags;
    buffer.reset();
    platform::TrimBufferPool();

#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps heaps of its own";
#endif
    MappingInfo heap;
    std::thread([&heap] {
        platform::AdviseHeapHugePages();
        void* block = std::calloc(1, 1000);
        if (block) heap = MappingOf(block);
        std::free(block);
    }).join();
    ASSERT_TRUE(heap.found);
    // A thread served from the program's main heap has nothing of its own to advise.
    if (heap.name != "[heap]") {
        EXPECT_EQ(heap.flags.find(" hg ") != std::string::npos, *huge) << heap.flags;
    }
}

// Whether the page at `address` is mapped: mincore refuses a range that is not.
bool Mapped(const void* address) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(page - 1));
    unsigned char resident = 0;
    return ::mincore(start, page, &resident) == 0 || errno != ENOMEM;
}

TEST(BufferPool, TrimmedBuffersGoBackInTheBackgroundInOrder) {
    platform::TrimBufferPool();
    std::uint8_t* kept = ReturnedBuffer(std::size_t{6} << 20);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(Mapped(kept));
    // The background is held up: the trim returns all the same, and the buffer is still there.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    platform::ReleaseInBackground([opened] { opened.wait(); });
    platform::TrimBufferPool();
    EXPECT_TRUE(Mapped(kept));
    // A new buffer of that size is fresh: the trimmed one has left the pool.
    std::shared_ptr<std::uint8_t> fresh = platform::AcquireBuffer(std::size_t{6} << 20);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh.get(), kept);
    fresh.reset();
    // Once the background goes on, the trim's work is done before the job given after it.
    // Held by the job too: the promise must outlive its set_value, which may still be running
    // when the test has its answer.
    auto after = std::make_shared<std::promise<bool>>();
    std::future<bool> seen = after->get_future();
    platform::ReleaseInBackground([after, kept] { after->set_value(Mapped(kept)); });
    gate.set_value();
    ASSERT_EQ(seen.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(seen.get()) << "the trimmed buffer is still mapped";
    platform::TrimBufferPool();
}

TEST(BufferPool, WaitingForTheBackgroundReturnsWhenItsJobsAreDoneOrAtTheLimit) {
    std::atomic<bool> done{false};
    platform::ReleaseInBackground([&done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        done = true;
    });
    platform::WaitForBackgroundRelease(std::chrono::seconds(30));
    EXPECT_TRUE(done);
    // A job held up: the wait ends at its limit, and the job goes on afterwards.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<bool> finished{false};
    platform::ReleaseInBackground([opened, &finished] {
        opened.wait();
        finished = true;
    });
    platform::WaitForBackgroundRelease(std::chrono::milliseconds(100));
    EXPECT_FALSE(finished);
    gate.set_value();
    platform::WaitForBackgroundRelease(std::chrono::seconds(30));
    EXPECT_TRUE(finished);
}

// A file name of our own under /tmp, not yet made.
std::string FreshMarker() {
    char pattern[] = "/tmp/vellipse-release-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) return {};
    ::close(fd);
    ::unlink(pattern);
    return pattern;
}

// A job that leaves `marker` behind, slowly.
std::function<void()> SlowMarkerJob(const std::string& marker) {
    return [marker] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (std::FILE* f = std::fopen(marker.c_str(), "w")) std::fclose(f);
    };
}

// Runs `body` with a fresh marker's name in a forked child, which ends the process itself, and
// expects the child to exit with 0 having left the marker behind (removed here).
void ExpectChildLeavesMarker(const std::function<void(const std::string&)>& body, const char* otherwise) {
    const std::string marker = FreshMarker();
    ASSERT_FALSE(marker.empty());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60);
        body(marker);
        ::_exit(126);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(::access(marker.c_str(), F_OK), 0) << otherwise;
    ::unlink(marker.c_str());
}

TEST(BufferPool, AForkedChildRunsItsOwnBackgroundJobs) {
    // The background thread is running here already; the child has none of it.
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> seen = ran->get_future();
    platform::ReleaseInBackground([ran] { ran->set_value(); });
    ASSERT_EQ(seen.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ExpectChildLeavesMarker(
        [](const std::string& marker) {
            platform::ReleaseInBackground(SlowMarkerJob(marker));
            platform::WaitForBackgroundRelease(std::chrono::seconds(10));
            ::_exit(0);
        },
        "the child's job never ran");
}

// Run as a program of its own by the next test: gives a slow job and exits at once.
TEST(BufferPool, ExitingProgramHelper) {
    const char* marker = std::getenv("VELLIPSE_RELEASE_MARKER");
    if (!marker) GTEST_SKIP() << "run by BufferPool.AProgramThatExitsWaitsForItsBackgroundJobs";
    platform::ReleaseInBackground(SlowMarkerJob(marker));
    std::exit(0);
}

TEST(BufferPool, AProgramThatExitsWaitsForItsBackgroundJobs) {
    ExpectChildLeavesMarker(
        [](const std::string& marker) {
            ::setenv("VELLIPSE_RELEASE_MARKER", marker.c_str(), 1);
            char self[] = "/proc/self/exe";
            char filter[] = "--gtest_filter=BufferPool.ExitingProgramHelper";
            char* const argv[] = {self, filter, nullptr};
            ::execv(self, argv);
            ::_exit(127);
        },
        "the program exited before its job was done");
}

}  // namespace

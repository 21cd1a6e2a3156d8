// The page loop: the pages, as the page planner plans them, handed to the renderer one after
// another or on a private queue, and the multi-page TIFF's pages to its writer in order.

#include <algorithm>
#include <string>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Common UI Code/OVXUtil.h"
#include "engine/ImageConverter.h"
#include "engine/MultiPageTiffWriter.h"
#include "engine/OperationQueue.h"
#include "engine/OutputFile.h"
#include "platform/BufferPool.h"
#include "platform/SharedGlyphs.h"
#include "platform/WorkerBudget.h"

namespace {

// One page's work on the queue: copies of everything it needs, no TIFF file.
struct RenderPageBlock {
    ImageConverter* converter;
    long page;
    long index;
    long count;
    std::uint8_t resizeEnabled;
    ImageResizeOptions resizeOptions;
    float scale;
    std::filesystem::path url;
    int threads;  // the page's share of the workers
    std::atomic<long>* unstarted;  // the loop's pages not started yet

    void operator()() const {
        platform::ScopedWorkerBudget budget(threads);
        unstarted->fetch_sub(1);
        converter->RenderPage(page, resizeEnabled, nullptr, index, count, scale, resizeOptions, url);
        // Once no page is left to start, the readers go here, on the workers side by side.
        if (unstarted->load() == 0) converter->pdfDocument->DropReaders();
    }
};

}  // namespace

std::uint8_t ImageConverter::ConvertPages(std::uint8_t resizeEnabled, ImageResizeOptions resizeOptions) {
    if (resizeEnabled && resizeOptions.sizeUnit != kSizePixels && resizeOptions.sizeUnit != kSizePoints) {
        resizeOptions.targetWidth = LengthToPoints(resizeOptions.sizeUnit, resizeOptions.targetWidth);
        resizeOptions.targetHeight = LengthToPoints(resizeOptions.sizeUnit, resizeOptions.targetHeight);
    }

    // Whether huge pages pay here is measured once, alongside.
    platform::MeasurePoolPages();
    // What the conversion before gave back in the background is gone before this one takes more.
    platform::WaitForBackgroundRelease(std::chrono::seconds(10));
    platform::LimitHeaps();
    OperationQueue queue(PageQueueWidth(platform::ProcessorCount()));
    const int workers = queue.MaxConcurrentOperationCount();
    // The workers, and a reader each, are made ready while the page tree is walked here: both
    // take milliseconds, a tenth of a conversion of small pages. The pages the tree's root
    // claims tell how many workers the range will have.
    if (pdfDocument && workers > 1 && imageType != kOutputMultiPageTIFF) {
        if (const int claimed = pdfDocument->ClaimedPageCount(); claimed > 1) {
            const long expected = std::min<long>(PlanPageRange(startPage, endPage, pageRangeType, claimed).count(), workers);
            if (expected > 1) {
                queue.StartThreads(static_cast<int>(expected));
                for (long w = 0; w < expected; ++w)
                    queue.AddOperation([document = pdfDocument.get()] { document->PrepareReader(); });
            }
        }
    }

    const std::optional<int> pages = pdfDocument ? pdfDocument->ReadPageCount() : std::nullopt;
    // A page tree that cannot be read is no document without pages.
    if (!pages) {
        MarkFailed(ConversionFailure::UnreadablePageTree);
        return success.load();
    }
    const long n = *pages;
    // A document without pages has nothing to convert, whatever the range asks.
    if (n < 1) return success.load();

    const PageRangePlan range = PlanPageRange(startPage, endPage, pageRangeType, n);
    const long first = range.first;
    const long count = range.count();
    const PageResolutionPlan resolution = PlanPageResolution(resolutionX, resolutionY);
    resolutionX = resolution.x;
    resolutionY = resolution.y;
    const float scale = resolution.scale();

    // What a conversion killed while it replaced a file left here goes before this one writes.
    RemovePendingFileLeftovers(destinationURL);
    if (count == 1 && imageType == kOutputMultiPageTIFF) imageType = kOutputTIFF;
    const bool multiPageTiff = imageType == kOutputMultiPageTIFF;
    PageNamePlan names;
    names.baseName = outputBaseName ? *outputBaseName : FileNameWithoutExtension(sourceURL);
    names.documentPages = n;
    names.numbered = n >= 2 && !multiPageTiff;
    names.numberFromRangeStart = numberPagesFromRangeStart != 0;
    names.rangeStart = startPage;

    // The pages of a multi-page TIFF are drawn ahead on the workers and written here in order.
    const bool synchronous = count < 2 || workers == 1;
    // Pages one after another on this thread may split their encoding over all the workers;
    // with fewer pages than workers on the queue, each page over its share of them.
    const int threadsPerPage = static_cast<int>(std::max<long>(1, workers / std::min<long>(count, workers)));
    platform::ScopedWorkerBudget budget(synchronous ? workers : 1);
    if (!synchronous && !multiPageTiff) queue.StartThreads(static_cast<int>(std::min<long>(count, workers)));

    std::atomic<long> unstarted{count};
    long queued = 0;
    std::optional<MultiPageTiffWriter> tiffWriter;
    const std::string extension = ImageFileExtensionForType(imageType);
    // On the queue the last pages go heaviest first, so that the last ones started are light
    // and no worker is left with a long page while the others have nothing to do. Those before
    // them keep the document's order and start at once; the last ones are weighed on this
    // thread meanwhile.
    const long lastStretch = !synchronous && !multiPageTiff ? std::min<long>(16L * workers, count - workers) : 0;
    std::vector<long> order;  // the last stretch's pages (indices into the range), heaviest first
    for (long k = 0; k < count; ++k) {
        // A cancel starts nothing more; a failed page does not stop the others, so the same
        // document gives the same files whatever the timing.
        if (IsCancelled()) break;

        long i = k;
        if (lastStretch > 0 && k >= count - lastStretch) {
            if (order.empty()) {
                std::vector<std::pair<std::size_t, long>> weighed;
                for (long j = k; j < count; ++j)
                    weighed.emplace_back(pdfDocument->PageWeight(static_cast<int>(first + j - 1)), j);
                std::stable_sort(weighed.begin(), weighed.end(),
                                 [](const auto& a, const auto& b) { return a.first > b.first; });
                for (const auto& w : weighed) order.push_back(w.second);
            }
            i = order[static_cast<std::size_t>(k - (count - lastStretch))];
        }

        const long page = first + i;
        std::filesystem::path url;
        if (!multiPageTiff || i == 0)
            // With overwriting, an existing file keeps its name until its replacement is complete;
            // the document being converted is never replaced by its own pages, nor a file the
            // caller keeps.
            url = GetReplaceableFileURL(destinationURL, names.NameOf(page), extension, overwriteExistingFile != 0,
                                        sourceURL, keepExistingFile);

        if (synchronous || multiPageTiff) {
            if (multiPageTiff && i == 0) {
                tiffWriter.emplace(multiPageTiffPages, multiPageTiffWriteError);
                PageOutcome failed;
                if (!tiffWriter->Open(url, &failed)) {
                    tiffWriter.reset();
                    MarkFailed(failed.failure.kind, 0, failed.failure.detail);
                    break;
                }
            }
            if (!synchronous) {
                ConvertMultiPageTiffAhead(first, count, resizeEnabled, resizeOptions, scale, *tiffWriter, queue);
                break;
            }
            if (!multiPageTiff) {
                RenderPage(page, resizeEnabled, nullptr, i, count, scale, resizeOptions, url);
                continue;
            }
            tiffWriter->BeginPage();
            PageOutcome outcome =
                RenderPageOnce(page, resizeEnabled, tiffWriter->tiff(), i, count, scale, resizeOptions, url);
            bool open = EndMultiPageTiffPage(*tiffWriter);
            // Short of memory: tried again alone in bands, once the file is back at its last page.
            if (open && FailedForMemory(outcome) && !IsCancelled()) {
                tiffWriter->BeginPage();
                outcome = RetryAlone([&] {
                    return RenderPageOnce(page, resizeEnabled, tiffWriter->tiff(), i, count, scale, resizeOptions,
                                          url, true);
                });
                open = EndMultiPageTiffPage(*tiffWriter);
            }
            FinishPage(page, std::move(outcome));
            if (!open) break;
        } else {
            ++queued;
            queue.AddOperation(RenderPageBlock{this, page, i, count, resizeEnabled, resizeOptions, scale, url,
                                               threadsPerPage, &unstarted});
        }
    }
    // Pages the loop did not queue are never started: the count of the others is what remains.
    if (queued > 0) unstarted -= count - queued;
    queue.WaitUntilAllOperationsAreFinished();
    // The page buffers kept for the next page, and the glyphs drawn for the document's fonts, go
    // back to the system with the document.
    platform::TrimBufferPool();
    platform::ForgetSharedGlyphs();

    // Only the loop closes the file; the document still reports the pages that failed.
    PageOutcome failed;
    if (tiffWriter && !tiffWriter->Close(overwriteExistingFile != 0, &failed))
        MarkFailed(failed.failure.kind, 0, failed.failure.detail);
    return success.load();
}

namespace {

// One page drawn ahead: its result, once its worker is done with it.
struct AheadPage {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    DrawnPage drawn;
    std::atomic<bool> abandon{false};
};

}  // namespace

bool ImageConverter::EndMultiPageTiffPage(MultiPageTiffWriter& writer) {
    PageOutcome failed;
    if (writer.EndPage(&failed)) return true;
    MarkFailed(failed.failure.kind, 0, failed.failure.detail);
    return false;
}

void ImageConverter::ConvertMultiPageTiffAhead(long first, long count, std::uint8_t resizeEnabled,
                                               const ImageResizeOptions& resizeOptions, float scale,
                                               MultiPageTiffWriter& writer, OperationQueue& queue) {
    // As many pages drawn ahead as there are workers, and the one being written: a few page
    // buffers a worker, as when each worker writes its own pages.
    const long ahead = std::max(1, queue.MaxConcurrentOperationCount());
    std::vector<std::shared_ptr<AheadPage>> pages(static_cast<std::size_t>(count));
    long dispatched = 0;
    const auto dispatch = [&](long i) {
        auto slot = std::make_shared<AheadPage>();
        pages[static_cast<std::size_t>(i)] = slot;
        queue.AddOperation([this, slot, page = first + i, index = i, count, resizeEnabled, resizeOptions, scale] {
            platform::ScopedWorkerBudget budget(1);
            DrawnPage drawn;
            EnterPage();
            try {
                drawn = DrawPageSteps(page, resizeEnabled, scale, resizeOptions, &slot->abandon);
                CompressMultiPageTiffPage(drawn, index, count);
            } catch (...) {
                drawn = DrawnPage{};
                drawn.outcome = PageOutcome::Failed(ConversionFailure::NoResources);
            }
            LeavePage();
            {
                std::lock_guard lock(slot->mutex);
                slot->drawn = std::move(drawn);
                slot->done = true;
            }
            slot->ready.notify_all();
        });
    };

    for (long i = 0; i < count; ++i) {
        // Between pages: a cancel here ends the file quietly with the pages written.
        if (IsCancelled()) break;
        while (dispatched < count && dispatched <= i + ahead) dispatch(dispatched++);
        const long page = first + i;
        ReportPageStart(page);
        AheadPage& slot = *pages[static_cast<std::size_t>(i)];
        {
            // Inside the page: a cancel stops its drawing.
            std::unique_lock lock(slot.mutex);
            while (!slot.done) {
                if (!slot.abandon && IsCancelled()) slot.abandon = true;
                slot.ready.wait_for(lock, std::chrono::milliseconds(20));
            }
        }
        PageOutcome outcome = std::move(slot.drawn.outcome);
        writer.BeginPage();
        if (outcome.kind == PageOutcome::Kind::Written) {
            if (IsCancelled() || slot.abandon)
                outcome = PageOutcome::Cancelled();
            else
                outcome = WriteDrawnPage(slot.drawn, writer.tiff(), i, count, {});
        }
        pages[static_cast<std::size_t>(i)].reset();  // its memory goes now
        bool open = EndMultiPageTiffPage(writer);
        // Short of memory: tried again alone in bands, once the file is back at its last page.
        if (open && FailedForMemory(outcome) && !IsCancelled()) {
            writer.BeginPage();
            outcome = RetryAlone([&] {
                DrawnPage again = DrawPageSteps(page, resizeEnabled, scale, resizeOptions, nullptr, true);
                if (again.outcome.kind != PageOutcome::Kind::Written) return again.outcome;
                return WriteDrawnPage(again, writer.tiff(), i, count, {});
            });
            open = EndMultiPageTiffPage(writer);
        }
        FinishPage(page, std::move(outcome));
        if (!open) break;
    }
    // Pages drawn ahead that will not be written stop where they are.
    for (const std::shared_ptr<AheadPage>& slot : pages)
        if (slot) slot->abandon = true;
    queue.WaitUntilAllOperationsAreFinished();
}

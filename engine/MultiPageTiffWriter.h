#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "engine/OutputFile.h"
#include "engine/PagePlan.h"

typedef struct tiff TIFF;
class MultiPageTiffFile;

// A document that holds several pages, written a page at a time between BeginPage and EndPage:
// the multi-page TIFF. The file is written unnamed and takes its name at Close when it holds a
// complete page; a page that fails, or is cancelled, once its directory has begun is cut off,
// and the pages after it are still appended.
class MultiPageTiffWriter {
public:
    // `pagesWritten` is raised by the page writers for every complete page; `writeError` holds
    // the errno of the first write to the file that failed.
    MultiPageTiffWriter(const long& pagesWritten, std::atomic<int>& writeError);
    ~MultiPageTiffWriter();
    MultiPageTiffWriter(const MultiPageTiffWriter&) = delete;
    MultiPageTiffWriter& operator=(const MultiPageTiffWriter&) = delete;

    // Creates the file for `url`; false, with the reason in `failure`, when it cannot be.
    bool Open(const std::filesystem::path& url, PageOutcome* failure);
    // The open file, for the page's writer.
    TIFF* tiff() const { return tiff_; }
    void BeginPage();
    // After a page: a written page is kept; one that failed with its directory begun is dropped
    // from the file. False, with the reason in `failure`, when the file cannot be taken up again.
    bool EndPage(PageOutcome* failure);
    // Finishes the file: named (over an old file only with `replace`) when it holds a page,
    // removed otherwise. False, with the reason in `failure`, when it could not be finished.
    bool Close(bool replace, PageOutcome* failure);

private:
    const long& pagesWritten_;
    std::atomic<int>& writeError_;
    long pagesBefore_ = 0;
    std::optional<PendingFile> file_;
    std::unique_ptr<MultiPageTiffFile> io_;
    TIFF* tiff_ = nullptr;
};

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/ConversionReport.h"
#include "engine/ImageConversion.h"
#include "platform/Bitmap.h"
#include "platform/PdfDocument.h"

// The pure steps of rendering a page: what size it comes out at, and whether and how the
// chosen format can take it. Nothing here touches a document or a file.

// What becomes of a page, once its steps have run.
struct PageOutcome {
    enum class Kind { Written, Skipped, Cancelled, Failed } kind = Kind::Written;
    platform::Failure failure;  // why, when Failed (Cancelled when Cancelled)

    static PageOutcome Written() { return {}; }
    static PageOutcome Skipped() { return {Kind::Skipped, {}}; }
    static PageOutcome Cancelled() { return {Kind::Cancelled, ConversionFailure::Cancelled}; }
    static PageOutcome Failed(platform::Failure why) { return {Kind::Failed, std::move(why)}; }
    static PageOutcome Failed(ConversionFailure why, std::string detail = {}) {
        return {Kind::Failed, {why, std::move(detail)}};
    }
    // Whether the document fails with this page.
    bool FailsDocument() const { return kind == Kind::Failed || kind == Kind::Cancelled; }
};

// The pixel size of a page.
struct PageSizePlan {
    enum class Kind { Draw, Skip, Fail } kind = Kind::Fail;
    int width = 0;
    int height = 0;
    double scale = 0;  // pixels per point
    ConversionFailure failure = ConversionFailure::None;
    std::string detail;
};

// The page's size from its boxes (the crop box, or the media box when the crop box is empty;
// skipped when both are), its rotation, the size of its unit, the loop's scale (pixels per
// point) and, with `resize`, the target size as the page loop prepared it (in pixels for unit
// 2, else in points at the output resolution), fitted with the aspect ratio kept. Lengths are
// rounded in single precision, ties to even.
PageSizePlan PlanPageSize(const platform::PdfPageGeometry& geometry, float scale, bool resize,
                          const ImageResizeOptions& target);

// What a format can take: the longest side it stores (0: no limit of its own), and whether its
// writer takes rows a band at a time or needs the whole picture in memory.
struct FormatLimits {
    const char* name = "";
    int maxSide = 0;
    bool streamsRows = false;
    bool smallBands = false;  // whole pictures go in bands of kCachedBandBytes when no thread is spare
};

// How a page of this size reaches its writer: the whole picture at once, or bands of
// `bandRows` rows; or a failure when the format cannot hold it (`maxPictureBytes` bounds a
// whole picture).
struct PageWritePlan {
    bool ok = false;
    bool banded = false;
    int bandRows = 0;
    ConversionFailure failure = ConversionFailure::None;
    std::string detail;
};

// Pictures up to this size are drawn whole: MuPDF then draws them exactly as its own tools do
// (a drawing cut into bands decodes and scales images band by band, and a few pixels near the
// band edges come out one step apart). It holds A4 and Letter pages in RGB at 600 dpi.
inline constexpr std::size_t kWholePictureBytes = std::size_t{128} << 20;

// Larger pictures go to writers that stream in bands of about this size.
inline constexpr std::size_t kBandBytes = std::size_t{16} << 20;

// A picture drawn whole goes to a writer that takes small bands (FormatLimits::smallBands) in
// bands of this size when its page has no threads to spare. With threads to spare it goes in
// bands of kBandBytes, whose rows are compressed in pieces side by side.
inline constexpr std::size_t kCachedBandBytes = std::size_t{2} << 20;

PageWritePlan PlanPageWrite(int width, int height, int bytesPerPixel, const FormatLimits& format,
                            std::size_t maxPictureBytes = platform::kMaxBitmapBytes,
                            std::size_t bandBytes = kBandBytes, std::size_t wholeBytes = kWholePictureBytes);

// The size up to which the page loop draws pictures whole: kWholePictureBytes unless set
// (process-wide; tests lower it to reach the banded path with small pages). 0 restores it.
std::size_t WholePictureLimit();
void SetWholePictureLimit(std::size_t bytes);

// The pages of one conversion, planned before any is drawn: the range clamped to the document,
// the resolution, and the name of each page's file.
struct PageRangePlan {
    long first = 1;  // pages numbered from 1
    long last = 0;
    long count() const { return last - first + 1; }
};

// The range of a document of `pages` pages (at least 1) that the settings ask for. Page numbers
// compare unsigned: a negative last page means the last page of the document. A "from-to" range
// whose last page is 0 ends at page 1.
PageRangePlan PlanPageRange(std::int64_t startPage, std::int64_t endPage, std::int32_t rangeType, long pages);

// The resolution the pages are drawn at: a missing one (0) is the other's, 72 dpi when both
// are; the drawing's scale (pixels per point) is the larger of the two over 72.
struct PageResolutionPlan {
    float x = 72;
    float y = 72;
    float scale() const;
};
PageResolutionPlan PlanPageResolution(float x, float y);

// What the files of a document's pages are called: the base name alone for a document of one
// page (or a file that holds every page), else the base name and the page's number padded to the
// digits of the page count ("name-07"); the number counted from the range's first page when
// asked.
struct PageNamePlan {
    std::string baseName;
    long documentPages = 1;
    bool numbered = false;           // several files
    bool numberFromRangeStart = false;
    std::int64_t rangeStart = 0;     // the page the settings' range starts at

    // The number a page is shown under (in progress reports too).
    long NumberOf(long page) const { return numberFromRangeStart ? page + static_cast<long>(rangeStart) - 1 : page; }
    std::string NameOf(long page) const;
};

/*
 * Turns document and settings values into the numbers a conversion works with: a page's pixel size
 * and scale, whether a page is written whole or in bands, which pages a range covers, the
 * resolution, and each page's file name. The only shared state is the whole-picture limit, an
 * atomic that any thread may set and read. Failures come back inside the plans as a kind and a
 * readable detail, not as exceptions.
 */
#include "engine/PagePlan.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

// A pixel length from a size in single precision, ties to even; nothing when it is not a
// usable length (below 1, not a number, or beyond what a bitmap may address).
std::optional<int> PixelLength(double length) {
    // Rounding is done in single precision, so 2.5 gives 2 and 3.5 gives 4. The test is negated so
    // that not-a-number, which compares false, fails it too.
    const float rounded = std::nearbyintf(static_cast<float>(length));
    if (!(rounded >= 1.0f) || rounded > static_cast<float>(INT_MAX / 8)) return std::nullopt;
    return static_cast<int>(rounded);
}

std::string Size(long long width, long long height) { return std::to_string(width) + " x " + std::to_string(height) + " pixels"; }

}  // namespace

PageSizePlan PlanPageSize(const platform::PdfPageGeometry& geometry, float scale, bool resize,
                          const ImageResizeOptions& target) {
    PageSizePlan plan;
    platform::PdfRect box = geometry.cropBox;
    if (box.width() == 0 || box.height() == 0) {
        box = geometry.mediaBox;
        if (box.width() == 0 || box.height() == 0) {
            plan.kind = PageSizePlan::Kind::Skip;
            return plan;
        }
    }
    const double unit = geometry.userUnit;
    double W = box.width() * unit, H = box.height() * unit;
    // Integer division gives odd quotients for 90 and 270, and also for -90 (-1 % 2 is -1), so
    // width and height swap; 0 and 180 keep them.
    if ((geometry.rotation / 90) % 2 != 0) std::swap(W, H);

    double s = scale;
    if (resize) {
        const double tw = target.targetWidth, th = target.targetHeight;
        double f;
        // The factor fits the one target side that is given. With both given, it fits the width
        // unless the rounded height would then exceed the target: a 600 x 800 page into 300 x 300
        // first gets 0.5, but 400 rows exceed 300, so 0.375 gives 225 x 300. Both sides zero make
        // the factor 0, which PixelLength turns into UnusableSize.
        if (th == 0 && tw > 0) {
            f = tw / W;
        } else if (tw == 0 && th > 0) {
            f = th / H;
        } else {
            f = tw / W;
            if (std::nearbyintf(static_cast<float>(f * H)) > th) f = th / H;
        }
        // W and H are in points, so a pixel target's factor is the final scale; a point target's
        // factor is applied on top of the resolution's scale.
        s = target.sizeUnit == kSizePixels ? f : scale * f;
    }
    const std::optional<int> width = PixelLength(s * W);
    const std::optional<int> height = PixelLength(s * H);
    if (!width || !height) {
        plan.failure = ConversionFailure::UnusableSize;
        plan.detail = std::to_string(s * W) + " x " + std::to_string(s * H) + " pixels";
        return plan;
    }
    plan.kind = PageSizePlan::Kind::Draw;
    plan.width = *width;
    plan.height = *height;
    plan.scale = s;
    return plan;
}

namespace {
std::atomic<std::size_t> wholePictureLimit{kWholePictureBytes};
}  // namespace

std::size_t WholePictureLimit() { return wholePictureLimit.load(std::memory_order_relaxed); }

void SetWholePictureLimit(std::size_t bytes) {
    wholePictureLimit.store(bytes ? bytes : kWholePictureBytes, std::memory_order_relaxed);
}

PageWritePlan PlanPageWrite(int width, int height, int bytesPerPixel, const FormatLimits& format,
                            std::size_t maxPictureBytes, std::size_t bandBytes, std::size_t wholeBytes) {
    PageWritePlan plan;
    if (format.maxSide > 0 && (width > format.maxSide || height > format.maxSide)) {
        plan.failure = ConversionFailure::TooLargeForFormat;
        plan.detail = Size(width, height) + "; " + format.name + " holds at most " + std::to_string(format.maxSide) +
                      " pixels a side";
        return plan;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel);
    // Dividing rather than multiplying keeps rowBytes times height from overflowing; height must
    // be positive.
    const bool fitsWhole = rowBytes <= maxPictureBytes / static_cast<std::size_t>(height);
    const bool small = fitsWhole && rowBytes * static_cast<std::size_t>(height) <= wholeBytes;
    if (format.streamsRows && !small && rowBytes <= maxPictureBytes) {
        plan.ok = true;
        plan.banded = true;
        // The rows a band holds, at least one and at most the whole page: 4 MiB bands of
        // 40,000-byte rows hold 104 rows.
        plan.bandRows = static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(bandBytes / rowBytes, height)));
        return plan;
    }
    // Formats that cannot stream, and pictures within wholeBytes, are written whole and must fit
    // in maxPictureBytes.
    if (!fitsWhole) {
        plan.failure = ConversionFailure::PageTooLarge;
        plan.detail = Size(width, height) + "; " + format.name + " needs the whole picture in memory, at most " +
                      std::to_string(maxPictureBytes >> 20) + " MB";
        return plan;
    }
    plan.ok = true;
    return plan;
}

PageRangePlan PlanPageRange(std::int64_t startPage, std::int64_t endPage, std::int32_t rangeType, long n) {
    const auto unsignedPage = [](std::int64_t p) { return static_cast<std::uint64_t>(p); };
    PageRangePlan range;
    if (rangeType == kPageRangeFromTo) {
        const std::int64_t end = endPage == 0 ? 1 : endPage;
        range.first = (startPage >= 1 && startPage <= n) ? static_cast<long>(startPage) : 1;
        // The unsigned cast turns a negative end into a huge value, so it clamps to n. A start
        // outside 1..n becomes 1, and a start past the end is pulled back: start 7, end 3 of 10
        // pages gives pages 3 to 3.
        range.last = unsignedPage(end) < static_cast<std::uint64_t>(n) ? static_cast<long>(end) : n;
        if (range.first > range.last) range.first = range.last;
    } else if (rangeType == kPageRangeSingle) {
        range.first = range.last = (startPage >= 1 && startPage <= n) ? static_cast<long>(startPage) : 1;
    } else {
        range.first = 1;
        range.last = n;
    }
    return range;
}

// A resolution of 300 x 150 gives 300 / 72, about 4.17: the larger resolution sets the scale.
float PageResolutionPlan::scale() const { return std::max(x, y) / 72.0f; }

PageResolutionPlan PlanPageResolution(float x, float y) {
    // An unset axis takes the other axis's resolution, or 72 when both are unset.
    if (x == 0 && y == 0) return {72, 72};
    if (x == 0) return {y, y};
    if (y == 0) return {x, x};
    return {x, y};
}

std::string PageNamePlan::NameOf(long page) const {
    if (!numbered) return baseName;
    // "%@-%%0%ldd" formatted with the digits of the page count, then with the base and a number.
    const long digits = static_cast<long>(std::to_string(documentPages).size());
    char text[32];
    // The number is zero-padded to the page count's width: number 7 in a 120-page document gives
    // base-007.
    std::snprintf(text, sizeof text, "%0*ld", static_cast<int>(digits), NumberOf(page));
    return baseName + "-" + text;
}

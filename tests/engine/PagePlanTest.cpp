// The page's size and its way to the writer, planned without a document.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/PagePlan.h"

namespace {

// Builds a page whose media box runs from the origin to w by h, with the given rotation and
// UserUnit; cases that need a crop box set it afterwards.
platform::PdfPageGeometry Box(float w, float h, int rotation = 0, float userUnit = 1) {
    platform::PdfPageGeometry g;
    g.mediaBox = {0, 0, w, h};
    g.rotation = rotation;
    g.userUnit = userUnit;
    return g;
}

// Builds resize options; a side of 0 keeps the page's aspect, so 200 x 0 pixels on a 612 x 792
// page gives 200 x 259, since 792 * 200 / 612 = 258.8.
ImageResizeOptions Target(double w, double h, std::int32_t unit) {
    ImageResizeOptions o;
    o.targetWidth = w;
    o.targetHeight = h;
    o.sizeUnit = unit;
    return o;
}

}  // namespace

// Each row is passed to PlanPageSize, and all four outputs are checked against it.
TEST(PagePlan, SizeFromBoxesRotationUnitResolutionAndTarget) {
    using Kind = PageSizePlan::Kind;
    platform::PdfPageGeometry cropped = Box(612, 792);
    // The box is given as two corners, so this crop is 110 - 10 = 100 wide and 70 - 20 = 50 high,
    // and it replaces the 612 x 792 media box.
    cropped.cropBox = {10, 20, 110, 70};
    platform::PdfPageGeometry emptyCrop = Box(300, 200);
    // Zero width (5 to 5), so the crop counts as empty and the 300 x 200 media box is used.
    emptyCrop.cropBox = {5, 5, 5, 50};
    struct Case {
        const char* what;
        platform::PdfPageGeometry page;
        float scale;
        bool resize;
        ImageResizeOptions target;
        Kind kind;
        int width, height;
        ConversionFailure failure;
    };
    // At 300 dpi, a 144-point target is 600 pixels. The 792 side decides, and 612 * 600 / 792 =
    // 463.6 rounds to 464.
    const float k300 = 300.0f / 72.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Rotations of 90 and -270 swap the sides, but 45 does not. UserUnit 72 turns 8.5 x 11 into
    // 612 x 792. Rounding takes 2.5 to 2 and 3.5 to 4. A zero-width media box with no crop gives
    // Skip rather than Fail.
    const Case cases[] = {
        {"Letter at 72 dpi", Box(612, 792), 1, false, {}, Kind::Draw, 612, 792, ConversionFailure::None},
        {"Letter at 150 dpi", Box(612, 792), 150.0f / 72, false, {}, Kind::Draw, 1275, 1650, ConversionFailure::None},
        {"rotation 90", Box(612, 792, 90), 1, false, {}, Kind::Draw, 792, 612, ConversionFailure::None},
        {"rotation -270", Box(612, 792, -270), 1, false, {}, Kind::Draw, 792, 612, ConversionFailure::None},
        {"rotation 45 counts no quarter turn", Box(612, 792, 45), 1, false, {}, Kind::Draw, 612, 792,
         ConversionFailure::None},
        {"the crop box wins", cropped, 1, false, {}, Kind::Draw, 100, 50, ConversionFailure::None},
        {"an empty crop box gives the media box", emptyCrop, 1, false, {}, Kind::Draw, 300, 200, ConversionFailure::None},
        {"both boxes empty: skipped", Box(0, 792), 1, false, {}, Kind::Skip, 0, 0, ConversionFailure::None},
        {"UserUnit 72 on 8.5 x 11", Box(8.5f, 11, 0, 72), 1, false, {}, Kind::Draw, 612, 792, ConversionFailure::None},
        {"200 x 0 pixels", Box(612, 792), 1, true, Target(200, 0, kSizePixels), Kind::Draw, 200, 259,
         ConversionFailure::None},
        {"200 x 200 pixels: the height decides", Box(612, 792), 1, true, Target(200, 200, kSizePixels), Kind::Draw, 155,
         200, ConversionFailure::None},
        {"144 x 144 points at 300 dpi", Box(612, 792), k300, true, Target(144, 144, kSizePoints), Kind::Draw, 464, 600,
         ConversionFailure::None},
        {"a turned page into 200 x 200 pixels", Box(612, 792, 90), 1, true, Target(200, 200, kSizePixels), Kind::Draw,
         200, 155, ConversionFailure::None},
        {"ties round to even", Box(2.5f, 3.5f), 1, false, {}, Kind::Draw, 2, 4, ConversionFailure::None},
        {"below one pixel", Box(612, 792), 1, true, Target(0.4, 0.4, kSizePixels), Kind::Fail, 0, 0,
         ConversionFailure::UnusableSize},
        {"a negative resolution", Box(612, 792), -1, false, {}, Kind::Fail, 0, 0, ConversionFailure::UnusableSize},
        {"no number", Box(612, 792), nan, false, {}, Kind::Fail, 0, 0, ConversionFailure::UnusableSize},
        {"an infinite target", Box(612, 792), 1, true, Target(1e300, 0, kSizePixels), Kind::Fail, 0, 0,
         ConversionFailure::UnusableSize},
    };
    // The case name is streamed into each expectation, so a failure names its row.
    for (const Case& c : cases) {
        const PageSizePlan plan = PlanPageSize(c.page, c.scale, c.resize, c.target);
        EXPECT_EQ(plan.kind, c.kind) << c.what;
        EXPECT_EQ(plan.width, c.width) << c.what;
        EXPECT_EQ(plan.height, c.height) << c.what;
        EXPECT_EQ(plan.failure, c.failure) << c.what;
    }
}

TEST(PagePlan, WholePicturesBandsAndFormatLimits) {
    // The third field is true for JPEG and PNG, which are written by rows, and false for GIF.
    // PNG's side limit of 0 never causes TooLargeForFormat in these cases.
    const FormatLimits jpeg{"JPEG", 65500, true};
    const FormatLimits gif{"GIF", 65535, false};
    const FormatLimits png{"PNG", 0, true};
    struct Case {
        const char* what;
        int width, height, bytes;
        FormatLimits format;
        bool ok, banded;
        ConversionFailure failure;
    };
    // The whole RGB A4 page at 600 dpi is 4961 * 7016 * 3 = 104,419,128 bytes and is drawn whole,
    // but the CMYK page at 139,225,504 bytes is split into bands. GIF's 20000 x 20000 x 3 = 1.2e9
    // bytes cannot be banded, so it fails as PageTooLarge. A single 400,000,000-pixel row is
    // refused even for PNG.
    const Case cases[] = {
        {"a page at 150 dpi is written whole", 1275, 1650, 3, png, true, false, ConversionFailure::None},
        {"an A4 page at 600 dpi is drawn whole", 4961, 7016, 3, png, true, false, ConversionFailure::None},
        {"a CMYK A4 page at 600 dpi goes in bands", 4961, 7016, 4, png, true, true, ConversionFailure::None},
        {"a large page goes in bands", 17000, 22000, 3, png, true, true, ConversionFailure::None},
        {"a large page for a format without rows stays whole", 4000, 4000, 3, gif, true, false,
         ConversionFailure::None},
        {"beyond the cap without rows", 20000, 20000, 3, gif, false, false, ConversionFailure::PageTooLarge},
        {"beyond the cap with rows", 20000, 20000, 3, png, true, true, ConversionFailure::None},
        {"JPEG at its limit", 65500, 10, 3, jpeg, true, false, ConversionFailure::None},
        {"JPEG beyond its limit", 65501, 10, 3, jpeg, false, false, ConversionFailure::TooLargeForFormat},
        {"one row beyond the cap", 400000000, 1, 3, png, false, false, ConversionFailure::PageTooLarge},
    };
    for (const Case& c : cases) {
        const PageWritePlan plan = PlanPageWrite(c.width, c.height, c.bytes, c.format);
        EXPECT_EQ(plan.ok, c.ok) << c.what;
        EXPECT_EQ(plan.banded, c.banded) << c.what;
        EXPECT_EQ(plan.failure, c.failure) << c.what;
        // Every band holds at least one row and fits in kBandBytes. The product is taken in size_t
        // so that rows times width times bytes cannot overflow int.
        if (plan.banded) {
            EXPECT_GE(plan.bandRows, 1) << c.what;
            EXPECT_LE(static_cast<std::size_t>(plan.bandRows) * c.width * c.bytes, kBandBytes) << c.what;
        }
        // A failed plan must carry a message in detail.
        if (!plan.ok) {
            EXPECT_FALSE(plan.detail.empty()) << c.what;
        }
    }
}

// The range clamped to the document, the resolution, and the names of the pages' files, as the
// page loop takes them.
TEST(PagePlan, RangeResolutionAndNames) {
    struct RangeCase {
        std::int64_t start, end;
        std::int32_t type;
        long pages, first, last;
    } ranges[] = {
        {3, 5, kPageRangeFromTo, 10, 3, 5},
        {0, 5, kPageRangeFromTo, 10, 1, 5},     // no first page: from the first
        {3, 0, kPageRangeFromTo, 10, 1, 1},     // a last page of 0 is page 1
        {3, -1, kPageRangeFromTo, 10, 3, 10},   // a negative last page: the document's last
        {3, 50, kPageRangeFromTo, 10, 3, 10},
        {8, 4, kPageRangeFromTo, 10, 4, 4},     // first past last: the last alone
        {12, 20, kPageRangeFromTo, 10, 1, 10},  // beyond the document: from the first
        {4, 0, kPageRangeSingle, 10, 4, 4},
        {11, 0, kPageRangeSingle, 10, 1, 1},
        {4, 6, kPageRangeAll, 10, 1, 10},
    };
    for (const RangeCase& c : ranges) {
        // In these cases, a start of 0 means page 1, and an end of 0 means page 1. A negative end,
        // or one past the document, means the last page. A start past the end keeps only the end,
        // and a start past the document restarts at page 1. Single uses only start, and All
        // ignores both.
        const PageRangePlan r = PlanPageRange(c.start, c.end, c.type, c.pages);
        EXPECT_EQ(r.first, c.first) << c.start << ".." << c.end << " type " << c.type;
        EXPECT_EQ(r.last, c.last) << c.start << ".." << c.end << " type " << c.type;
        // The count includes both ends, so 3..5 is 3 pages.
        EXPECT_EQ(r.count(), c.last - c.first + 1);
    }

    // When no resolution is given, both axes fall back to 72 dpi, giving a scale of 1.
    const PageResolutionPlan none = PlanPageResolution(0, 0);
    EXPECT_EQ(none.x, 72);
    EXPECT_EQ(none.y, 72);
    EXPECT_EQ(none.scale(), 1.0f);
    // Only y is given, so x copies it.
    const PageResolutionPlan onlyY = PlanPageResolution(0, 300);
    EXPECT_EQ(onlyY.x, 300);
    EXPECT_EQ(onlyY.scale(), 300 / 72.0f);
    const PageResolutionPlan both = PlanPageResolution(144, 300);
    EXPECT_EQ(both.x, 144);
    EXPECT_EQ(both.y, 300);
    // The scale follows y over 72 here, even though x is 144.
    EXPECT_EQ(both.scale(), 300 / 72.0f);

    PageNamePlan names;
    names.baseName = "report";
    names.documentPages = 120;
    // Without numbering, every page gets the bare base name.
    EXPECT_EQ(names.NameOf(7), "report");
    names.numbered = true;
    // The page number is padded to three digits for this 120-page document.
    EXPECT_EQ(names.NameOf(7), "report-007");
    names.numberFromRangeStart = true;
    names.rangeStart = 5;
    // Counting from the range start of 5, page 7 becomes 7 + 5 - 1 = 11.
    EXPECT_EQ(names.NameOf(7), "report-011");
    EXPECT_EQ(names.NumberOf(7), 11);
}

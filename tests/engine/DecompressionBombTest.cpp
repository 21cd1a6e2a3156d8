// Pages whose images unpack to far more than their files hold: a few kilobytes of JBIG2 that
// decode to hundreds of megabytes. Such a page fails as too large where it would take
// gigabytes, and a cancel stops it in the middle of decoding.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/ConversionReport.h"
#include "platform/PdfDocument.h"
#include "support/ConversionSupport.h"
#include "support/TestPdf.h"
#include "../../tools/Jbig2Bomb.h"

namespace {

using namespace conversiontest;

// A Letter page drawing one JBIG2 image of width x (rows x regions) pixels, made of `regions`
// generic regions of `rows` rows each: a file of a few kilobytes whose image, and every region
// of it, takes megabytes to decode.
fs::path WriteBomb(const fs::path& path, int width, int rows, int regions = 1) {
    std::ofstream(path, std::ios::binary) << jbig2bomb::BombPdf(static_cast<std::uint32_t>(width),
                                                                static_cast<std::uint32_t>(rows),
                                                                static_cast<std::uint32_t>(regions));
    return path;
}

class PageMemoryLimit : public testing::Test {
protected:
    void TearDown() override { platform::SetPageMemoryLimit(0); }
};

// With a limit of 16 MiB, an image of 112 MB decoded fails its page as too large, and one of
// 0.5 MB draws; the limit back at its default, the large one draws too.
TEST_F(PageMemoryLimit, AnImageBeyondTheLimitFailsItsPageAsTooLarge) {
    testpdf::TempDir dir;
    const fs::path bomb = WriteBomb(dir / "bomb.pdf", 30000, 30000);
    const fs::path small = WriteBomb(dir / "small.pdf", 2000, 2000);
    ASSERT_LT(fs::file_size(bomb), 8 * 1024);
    platform::SetPageMemoryLimit(std::size_t{16} << 20);

    const fs::path out = dir / "out";
    fs::create_directory(out);
    for (int type : {kOutputPNG, kOutputGIF, kOutputTIFF}) {
        SCOPED_TRACE(type);
        ImageConversion record = Record(bomb, out, type);
        const ConversionReport report = ConvertPDFToImagesWithReport(&record);
        EXPECT_EQ(report.success, 0);
        EXPECT_EQ(report.failure, ConversionFailure::PageTooLarge);
        EXPECT_EQ(report.page, 1);
        EXPECT_NE(DescribeConversionReport(report).find("too large"), std::string::npos)
            << DescribeConversionReport(report);
        EXPECT_TRUE(Names(out).empty());

        ImageConversion fits = Record(small, out, type);
        EXPECT_EQ(ConvertPDFToImagesWithReport(&fits).success, 1);
        EXPECT_EQ(Names(out).size(), 1u);
        fs::remove_all(out);
        fs::create_directory(out);
    }

    platform::SetPageMemoryLimit(0);
    ImageConversion record = Record(bomb, out);
    const ConversionReport report = ConvertPDFToImagesWithReport(&record);
    EXPECT_EQ(report.success, 1) << DescribeConversionReport(report);
    EXPECT_TRUE(SameAsMutoolDraw(out / "bomb.png", bomb, 1, 72));
}

// A cancel that arrives while the image is decoded stops the page there: the document reports
// the cancel, writes nothing, and the next conversion of the same file (on a fresh reader)
// draws it whole.
TEST_F(PageMemoryLimit, ACancelStopsThePageInTheMiddleOfDecoding) {
    testpdf::TempDir dir;
    // 30000 x 60000 pixels in regions of 2000 rows: each region's picture is allocated as it
    // comes, and there the cancel stops the decoder.
    const fs::path bomb = WriteBomb(dir / "bomb.pdf", 30000, 2000, 30);
    const fs::path out = dir / "out";
    fs::create_directory(out);

    Target target;
    std::atomic<int> questions{0};
    // The watcher asks every 20 ms while the page is in MuPDF's hands: a few questions in, the
    // page is being drawn.
    target.onQuestion = [&questions](Target& t) {
        if (++questions == 8) t.cancelled = true;
    };
    ImageConversion record = Record(bomb, out);
    record.progressCallback = {&target, &ProgressTarget::UpdatePageProgressStatus};
    const ConversionReport report = ConvertPDFToImagesWithReport(&record);
    EXPECT_EQ(report.success, 0);
    EXPECT_EQ(report.failure, ConversionFailure::Cancelled) << DescribeConversionReport(report);
    EXPECT_TRUE(Names(out).empty());

    // Drawn through the platform layer too: the same document, a cancel mid-way, then the page
    // again on the same document.
    auto doc = platform::PdfDocument::Open(bomb);
    ASSERT_TRUE(doc);
    platform::PdfDocument::RenderRequest request;
    request.width = 306;
    request.height = 396;
    request.scale = 0.5f;
    std::atomic<int> polls{0};
    platform::Failure error;
    auto page = doc->PreparePage(request, [&polls] { return ++polls > 4; }, &error);
    if (page) {
        std::vector<std::uint8_t> pixels(306 * 396 * 3);
        EXPECT_FALSE(page->DrawRows(0, 396, pixels.data(), 306 * 3, &error));
    }
    EXPECT_EQ(error.kind, platform::FailureKind::Cancelled);
    page.reset();
    const platform::Bitmap whole = doc->RenderPage(request);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole.row(200)[150 * 3], 255);  // the image is blank
}

// One region of 60000 x 60000 pixels is decoded in one step after one allocation (seconds of
// work): nothing in it can be refused. A cancel half a second in returns all the same, long
// before the decoder is done; the drawing left behind finishes on its own, with the pixels it
// draws into, the page and its reader, after the caller and its cancel function are gone; the
// next document starts meanwhile. The bound on the wait is loose (a cancel returns in about a
// third of a second; the bench measures it), the decoding takes seconds longer.
TEST_F(PageMemoryLimit, ACancelReturnsWhileOneImageIsStillDecoding) {
    using Clock = std::chrono::steady_clock;
    testpdf::TempDir dir;
    const fs::path bomb = WriteBomb(dir / "bomb.pdf", 60000, 60000);
    const fs::path small = WriteBomb(dir / "small.pdf", 2000, 2000);
    const fs::path out = dir / "out";
    fs::create_directory(out);
    const auto cancelLater = [](std::atomic<bool>& flag, Clock::time_point& when) {
        return std::thread([&flag, &when] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            when = Clock::now();
            flag = true;
        });
    };

    // Through the platform layer: the pixels are the caller's, and go before the drawing ends.
    {
        auto doc = platform::PdfDocument::Open(bomb);
        ASSERT_TRUE(doc);
        platform::PdfDocument::RenderRequest request;
        request.width = 612;
        request.height = 792;
        auto cancelled = std::make_unique<std::atomic<bool>>(false);
        platform::Failure error;
        auto page = doc->PreparePage(request, [flag = cancelled.get()] { return flag->load(); }, &error);
        ASSERT_TRUE(page);
        auto pixels = std::shared_ptr<std::uint8_t>(new std::uint8_t[612 * 792 * 3], std::default_delete<std::uint8_t[]>());
        Clock::time_point when;
        std::thread canceller = cancelLater(*cancelled, when);
        EXPECT_FALSE(page->DrawRows(0, 792, pixels, 612 * 3, &error));
        const double waited = std::chrono::duration<double>(Clock::now() - when).count();
        canceller.join();
        EXPECT_EQ(error.kind, platform::FailureKind::Cancelled);
        EXPECT_LT(waited, 2.0);
        page.reset();
        pixels.reset();
        cancelled.reset();  // the cancel function's state: asked no more
        doc.reset();
        EXPECT_TRUE(platform::WaitForCancelledDrawings(std::chrono::minutes(2)));
    }

    // Through a conversion, whose converter and cancel target go at its end; the next document
    // converts while the drawing left behind still runs.
    {
        Target target;
        Clock::time_point when;
        std::thread canceller = cancelLater(target.cancelled, when);
        ImageConversion record = Record(bomb, out);
        record.progressCallback = {&target, &ProgressTarget::UpdatePageProgressStatus};
        const ConversionReport report = ConvertPDFToImagesWithReport(&record);
        const double waited = std::chrono::duration<double>(Clock::now() - when).count();
        canceller.join();
        EXPECT_EQ(report.failure, ConversionFailure::Cancelled) << DescribeConversionReport(report);
        EXPECT_LT(waited, 2.0);
        EXPECT_TRUE(Names(out).empty());
    }
    ImageConversion next = Record(small, out);
    EXPECT_EQ(ConvertPDFToImagesWithReport(&next).success, 1);
    EXPECT_EQ(Names(out).size(), 1u);
    EXPECT_TRUE(platform::WaitForCancelledDrawings(std::chrono::minutes(2)));
}

}  // namespace

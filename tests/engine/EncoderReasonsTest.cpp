// An encoder's reason for failing reaches its caller: the writer layer's entries give it, and the
// converter's page outcome carries it after the format's name, with its result code unchanged.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ImageConverter.h"
#include "engine/OutputTypes.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/imageio/OutputFormat.h"
#include "platform/imageio/RowEncoder.h"
#include "support/PagePatches.h"
#include "support/TestPdf.h"

namespace {

namespace fs = std::filesystem;
using platform::FailureKind;

// Takes `room` bytes, then fails as a full disk does.
class FullSink final : public platform::ByteSink {
public:
    explicit FullSink(std::uint64_t room) : room_(room) {}
    bool WriteAt(std::uint64_t offset, const std::uint8_t*, std::size_t size) override {
        if (offset + size > room_) {
            error = ENOSPC;
            return false;
        }
        size_ = std::max(size_, offset + size);
        return true;
    }
    std::size_t ReadAt(std::uint64_t, std::uint8_t* data, std::size_t size) override {
        std::memset(data, 0, size);
        return size;
    }
    std::uint64_t Size() const override { return size_; }

private:
    std::uint64_t room_;
    std::uint64_t size_ = 0;
};

platform::Bitmap Strip(int width, int height) { return testpage::MakePage(platform::ColorModel::RGB, width, height, false); }

}  // namespace

// Sides beyond a format's own fields, a picture whose samples do not match its model, and an
// identifier no encoder has: each says which.
TEST(EncoderReasons, WhatTheEncodersCannotTake) {
    struct Case {
        const char* identifier;
        int width, height;
        FailureKind kind;
        const char* detail;
    };
    const Case cases[] = {
        {"public.jpeg", 65501, 1, FailureKind::TooLargeForFormat, "JPEG: at most 65500 pixels a side"},
        {"public.jpeg", 1, 65501, FailureKind::TooLargeForFormat, "JPEG: at most 65500 pixels a side"},
        {"com.compuserve.gif", 65536, 1, FailureKind::TooLargeForFormat, "GIF: at most 65535 pixels a side"},
        {"com.apple.pict", 1, 32768, FailureKind::TooLargeForFormat, "PICT: at most 32767 pixels a side"},
        {"com.truevision.tga-image", 65536, 1, FailureKind::TooLargeForFormat, "TGA: at most 65535 pixels a side"},
        {"com.sgi.sgi-image", 1, 65536, FailureKind::TooLargeForFormat, "SGI: at most 65535 pixels a side"},
        {"com.apple.quicktime-image", 65536, 1, FailureKind::TooLargeForFormat,
         "QuickTime image: at most 65535 pixels a side"},
        {"org.webmproject.webp", 4, 4, FailureKind::Unsupported, "no encoder for org.webmproject.webp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identifier) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        std::vector<std::uint8_t> out{1, 2, 3};
        platform::Failure why;
        EXPECT_FALSE(platform::EncodeImageData(c.identifier, Strip(c.width, c.height), {}, out, &why));
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(why.kind, c.kind);
        EXPECT_EQ(why.detail, c.detail);
    }

    // Malformed pictures: three components given for a grey picture, and rows shorter than their
    // samples. Every encoder refuses them before reading a row (GIF and JPEG 2000 read past the
    // rows of the second).
    platform::Bitmap mismatched = Strip(8, 8);
    mismatched.model = platform::ColorModel::Monochrome;
    platform::Bitmap overlapping = Strip(8, 8);
    overlapping.stride = 8;
    for (const platform::OutputFormat* format : platform::OutputFormats()) {
        if (!format->encode) continue;
        SCOPED_TRACE(format->typeIdentifier);
        for (const platform::Bitmap& malformed : {mismatched, overlapping}) {
            std::vector<std::uint8_t> out;
            platform::Failure why;
            EXPECT_FALSE(platform::EncodeImageData(format->typeIdentifier, malformed, {}, out, &why));
            EXPECT_EQ(why.kind, FailureKind::Unsupported);
            EXPECT_EQ(why.detail, platform::UnusablePicture().detail);
            if (format->into) {
                std::vector<std::uint8_t> bytes;
                platform::MemorySink sink(bytes);
                EXPECT_FALSE(platform::EncodeImageInto(format->typeIdentifier, malformed, {}, sink, &why));
            }
        }
    }
}

// A sink that fails mid-file gives the system's words; a row encoder that cannot start says why.
TEST(EncoderReasons, FailingSinksAndRowEncoders) {
    for (const char* identifier : {"com.compuserve.gif", "com.adobe.photoshop-image"}) {
        SCOPED_TRACE(identifier);
        FullSink sink(100);
        platform::Failure why;
        EXPECT_FALSE(platform::EncodeImageInto(identifier, Strip(64, 64), {}, sink, &why));
        EXPECT_EQ(why.kind, FailureKind::WriterError);
        EXPECT_EQ(why.detail, std::strerror(ENOSPC));
    }
    // libtiff's own words when its file cannot be written.
    {
        FullSink sink(100);
        platform::Failure why;
        EXPECT_FALSE(platform::EncodeImageInto("public.camera-raw-image", Strip(64, 64), {}, sink, &why));
        EXPECT_EQ(why.kind, FailureKind::WriterError);
        EXPECT_FALSE(why.detail.empty());
    }
    std::vector<std::uint8_t> bytes;
    platform::MemorySink memory(bytes);
    platform::Failure why;
    EXPECT_EQ(platform::OpenRowEncoder("public.jpeg", Strip(70000, 1), {}, memory, &why), nullptr);
    EXPECT_EQ(why.kind, FailureKind::TooLargeForFormat);
    EXPECT_EQ(why.detail, "JPEG: at most 65500 pixels a side");
    EXPECT_EQ(platform::OpenRowEncoder("public.png", platform::Bitmap{}, {}, memory, &why), nullptr);
    EXPECT_EQ(why.kind, FailureKind::Unsupported);
    // Without a place for the reason, the same refusal.
    EXPECT_EQ(platform::OpenRowEncoder("public.jpeg", Strip(70000, 1), {}, memory), nullptr);
}

// The converter's outcome keeps its result code (the writer's error) and carries the reason after
// the format's name; no file is left behind.
TEST(EncoderReasons, TheWritersOutcomeCarriesTheReason) {
    testpdf::TempDir dir;
    ImageConverter c;
    c.imageType = kOutputJPEG;
    c.resolutionX = c.resolutionY = 72;
    const PageOutcome outcome = c.WriteImageFile(Strip(65501, 1), dir / "wide.jpg");
    EXPECT_EQ(outcome.kind, PageOutcome::Kind::Failed);
    EXPECT_EQ(outcome.failure.kind, ConversionFailure::WriterError);
    EXPECT_EQ(outcome.failure.detail, "the JPEG encoder failed: JPEG: at most 65500 pixels a side");
    EXPECT_FALSE(fs::exists(dir / "wide.jpg"));

    c.imageType = kOutputGIF;
    const PageOutcome gif = c.WriteImageFile(Strip(65536, 1), dir / "wide.gif");
    EXPECT_EQ(gif.failure.kind, ConversionFailure::WriterError);
    EXPECT_EQ(gif.failure.detail, "the GIF encoder failed: GIF: at most 65535 pixels a side");
    EXPECT_FALSE(fs::exists(dir / "wide.gif"));
}

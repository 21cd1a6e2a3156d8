// BMP: 24-bit BGR rows bottom to top, or 8-bit with a grey palette for grey pages. BMP has no
// CMYK and no alpha in its common form: CMYK becomes RGB, alpha is laid over white.
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/imageio/ByteWriter.h"
#include "platform/imageio/encoders/Encoders.h"
#include "platform/imageio/PixelRows.h"
#include "platform/imageio/RowEncoder.h"

namespace platform {
namespace {

using bytes::StoreLE16;
using bytes::StoreLE32;

// The rows are stored bottom first: each band goes to its place from the end of the file.
class BmpRowEncoder final : public RowEncoder {
public:
    // Monochrome shapes get one byte per pixel and a 256-entry palette, all others 3-byte BGR.
    // Rows are padded to a multiple of 4: width 10 in BGR gives 30 bytes, padded to 32. Pixels
    // start after the 14-byte file header and 40-byte info header, plus 1024 palette bytes for
    // grey, so at 1078 or 54.
    BmpRowEncoder(const Bitmap& shape, ByteSink& sink)
        : sink_(sink),
          height_(shape.height),
          layout_(shape.model == ColorModel::Monochrome ? PixelLayout::Gray : PixelLayout::BGR),
          rowBytes_(static_cast<std::size_t>(shape.width) * BytesPerPixel(layout_)),
          padded_((rowBytes_ + 3) & ~std::size_t{3}),
          offset_(14 + 40 + (layout_ == PixelLayout::Gray ? 256 * 4 : 0)) {}

    // Must run once before WriteRows: it writes the header and palette and refuses pictures whose
    // size the header's 32-bit fields cannot hold.
    bool Start(int width, const DestinationProperties& properties) {
        const bool grey = layout_ == PixelLayout::Gray;
        // Computed in 64 bits so that the check below sees totals that overflow 32 bits.
        const std::uint64_t total = offset_ + padded_ * static_cast<std::uint64_t>(height_);
        if (total > 0xFFFFFFFFu) return Fail("beyond the 4 GB a BMP file can hold");
        std::vector<std::uint8_t> head(offset_, 0);
        std::uint8_t* h = head.data();
        h[0] = 'B';
        h[1] = 'M';
        StoreLE32(h + 2, static_cast<std::uint32_t>(total));
        StoreLE32(h + 10, static_cast<std::uint32_t>(offset_));
        std::uint8_t* info = h + 14;
        StoreLE32(info, 40);
        StoreLE32(info + 4, static_cast<std::uint32_t>(width));
        StoreLE32(info + 8, static_cast<std::uint32_t>(height_));  // positive: bottom-up rows
        StoreLE16(info + 12, 1);
        StoreLE16(info + 14, grey ? 8 : 24);
        StoreLE32(info + 16, 0);  // no compression
        StoreLE32(info + 20, static_cast<std::uint32_t>(padded_ * static_cast<std::size_t>(height_)));
        // A missing resolution takes the other's value; when both are missing, the
        // pixels-per-metre fields stay zero.
        const float dpiX = properties.dpiWidth.value_or(properties.dpiHeight.value_or(0));
        const float dpiY = properties.dpiHeight.value_or(dpiX);
        if (dpiX > 0 && dpiY > 0) {
            // Dots per inch divided by 0.0254 gives pixels per metre: 72 dpi gives 2835.
            StoreLE32(info + 24, static_cast<std::uint32_t>(std::lround(dpiX / 0.0254)));
            StoreLE32(info + 28, static_cast<std::uint32_t>(std::lround(dpiY / 0.0254)));
        }
        if (grey) {
            StoreLE32(info + 32, 256);
            std::uint8_t* palette = info + 40;
            for (int i = 0; i < 256; ++i) {
                // Entries are blue, green, red and a reserved byte, which stays zero from the
                // header's initialisation; index i is grey level i.
                palette[i * 4] = palette[i * 4 + 1] = palette[i * 4 + 2] = static_cast<std::uint8_t>(i);
            }
        }
        // The whole size at once: the first band lands at the end.
        return sink_.WriteAt(0, head.data(), head.size()) || Fail("the file could not be written");
    }

    bool WriteRows(const Bitmap& band) override {
        // Rejecting empty bands and bands past the declared height keeps the file offset computed
        // below within the pixel area.
        if (band.height < 1 || rows_ + band.height > height_) return Fail("rows beyond the picture");
        // The band's rows in file order, its last row first, converted straight into place;
        // only the padding is cleared.
        buffer_.resize(padded_ * static_cast<std::size_t>(band.height));
        PixelRows rows(band, layout_);
        for (int y = 0; y < band.height; ++y) {
            // Row y of the band goes to slot band.height-1-y, reversing the band so that its
            // bottom row comes first.
            std::uint8_t* dest = buffer_.data() + padded_ * static_cast<std::size_t>(band.height - 1 - y);
            rows.RowInto(y, dest);
            std::memset(dest + rowBytes_, 0, padded_ - rowBytes_);
        }
        // Bands arrive top to bottom, but the file holds rows bottom first, so each band lands
        // before the ones already written. With height 100, 30 rows done and a band of 20, it goes
        // at file row 50, where picture rows 49 down to 30 occupy file rows 50 to 69.
        const std::uint64_t at = offset_ + padded_ * static_cast<std::uint64_t>(height_ - rows_ - band.height);
        rows_ += band.height;
        return sink_.WriteAt(at, buffer_.data(), buffer_.size()) || Fail("the file could not be written");
    }

    // The header was complete from Start, so finishing only checks that every row arrived.
    bool Finish() override { return rows_ == height_ || Fail("rows missing"); }

private:
    bool Fail(const char* why) {
        // Keeps the first reason; later failures do not overwrite it.
        if (message_.empty()) message_ = why;
        return false;
    }

    ByteSink& sink_;
    int height_;
    PixelLayout layout_;
    std::size_t rowBytes_, padded_, offset_;
    int rows_ = 0;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace

namespace encoders {

std::unique_ptr<RowEncoder> OpenBMPRows(const Bitmap& shape, const DestinationProperties& properties, ByteSink& sink,
                                        Failure* why) {
    // Empty pictures are refused before anything is written to the sink.
    if (shape.width < 1 || shape.height < 1) return NotOpened(UnusablePicture(), why);
    auto encoder = std::make_unique<BmpRowEncoder>(shape, sink);
    if (!encoder->Start(shape.width, properties)) return NotOpened(EncoderError(encoder->message()), why);
    return encoder;
}

Failure EncodeBMP(const Bitmap& image, const DestinationProperties& properties, std::vector<std::uint8_t>& out) {
    // The row encoder fed the whole bitmap as one band into memory.
    return EncodeInOneBand(OpenBMPRows, image, properties, out);
}

const OutputFormat kBMPFormat{
    .code = 11,
    .menuTitle = "BMP",
    .menuPosition = 8,
    .typeIdentifier = "com.microsoft.bmp",
    .resolutionEditable = true,
    .recordCarriesResolution = true,
    .bitmapRepWrites = true,
    .bitmapFileType = BitmapFileType::BMP,
    .extension = "bmp",
    .source = SourceKind::Common,
    .name = "BMP",
    .smallBands = true,
    .encode = EncodeBMP,
    .rows = OpenBMPRows,
};

}  // namespace encoders
}  // namespace platform

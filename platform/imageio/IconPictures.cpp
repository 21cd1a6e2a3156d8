#include "platform/imageio/IconPictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/BufferPool.h"
#include "platform/imageio/encoders/Encoders.h"

namespace platform {
namespace {

struct Size {
    int width = 0, height = 0;
};

// The size of a picture of width × height fitted into a square of `side`, keeping its aspect ratio.
Size FittedSize(int width, int height, int side) {
    const double scale = std::min(static_cast<double>(side) / width, static_cast<double>(side) / height);
    return {std::clamp(static_cast<int>(std::lround(width * scale)), 1, side),
            std::clamp(static_cast<int>(std::lround(height * scale)), 1, side)};
}

}  // namespace

IconPictures::IconPictures(const Bitmap& page) {
    if (!raster::IsUsable(page)) return;
    const bool opaqueGreyOrRgb = !page.hasAlpha && (page.model == ColorModel::RGB || page.model == ColorModel::Monochrome);
    const bool premultipliedRgba = page.hasAlpha && page.model == ColorModel::RGB && page.components == 4;
    if (opaqueGreyOrRgb || premultipliedRgba) {
        source_ = {page.width, page.height, page.components, page.data, static_cast<std::size_t>(page.stride)};
    } else if (raster::ToPremultipliedRgba(page, converted_)) {
        source_ = raster::ViewOf(converted_);
    }
}

bool IconPictures::Png(int side, std::vector<std::uint8_t>& out) {
    if (side < 1 || !source_.data) return false;
    const Size fit = FittedSize(source_.width, source_.height, side);
    const int w = fit.width, h = fit.height;
    const std::size_t rowBytes = static_cast<std::size_t>(side) * 4;
    std::shared_ptr<std::uint8_t> box = AcquireBuffer(rowBytes * static_cast<std::size_t>(side));
    if (!box) return false;

    // Transparent around the picture, which goes in the middle.
    const int left = (side - w) / 2, top = (side - h) / 2;
    std::uint8_t* const pixels = box.get();
    std::memset(pixels, 0, rowBytes * static_cast<std::size_t>(top));
    std::memset(pixels + rowBytes * static_cast<std::size_t>(top + h), 0, rowBytes * static_cast<std::size_t>(side - top - h));
    for (int y = top; y < top + h; ++y) {
        std::uint8_t* row = pixels + rowBytes * static_cast<std::size_t>(y);
        std::memset(row, 0, static_cast<std::size_t>(left) * 4);
        std::memset(row + static_cast<std::size_t>(left + w) * 4, 0, static_cast<std::size_t>(side - left - w) * 4);
    }
    std::uint8_t* const inside = pixels + rowBytes * static_cast<std::size_t>(top) + static_cast<std::size_t>(left) * 4;
    if (w <= source_.width && h <= source_.height) {
        if (!raster::ShrinkToRgba(source_, w, h, inside, rowBytes)) return false;
    } else {
        // A page smaller than the icon grows by the linear resampler, in floating point (8 bits
        // drift on semi-transparent colours). Such pages are small, so this is cheap.
        raster::Pixels rgba;
        rgba.width = source_.width;
        rgba.height = source_.height;
        rgba.channels = 4;
        rgba.data.resize(rgba.rowBytes() * static_cast<std::size_t>(rgba.height));
        if (!raster::ShrinkToRgba(source_, rgba.width, rgba.height, rgba.data.data(), rgba.rowBytes())) return false;
        const raster::Pixels grown = raster::Resize(rgba, w, h);
        for (int y = 0; y < h; ++y) std::memcpy(inside + rowBytes * static_cast<std::size_t>(y), grown.row(y), grown.rowBytes());
    }

    Bitmap picture;
    picture.width = side;
    picture.height = side;
    picture.model = ColorModel::RGB;
    picture.components = 4;
    picture.hasAlpha = true;
    picture.stride = static_cast<std::ptrdiff_t>(rowBytes);
    picture.data = pixels;
    DestinationProperties properties;
    properties.hasAlpha = true;
    if (encoders::EncodePNG(picture, properties, out).failed()) return false;
    if (!square_) {
        // Every smaller square comes from this one; the page's converted copy is no longer needed.
        square_ = std::move(box);
        source_ = {side, side, 4, square_.get(), rowBytes};
        converted_ = {};
    } else if (source_.width == 2 * side) {
        // Half of half is the quarter (up to rounding): the next halving reads a quarter as much.
        square_ = std::move(box);
        source_ = {side, side, 4, square_.get(), rowBytes};
    }
    return true;
}

}  // namespace platform

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/imageio/RasterPrep.h"

// The square pictures of the icon formats: the page scaled to fit each side, keeping its aspect
// ratio, centred on transparency, and written as PNG. Shrinking is the writer layer's
// fixed-point area averaging, straight from the page's own rows when they are grey or RGB; each
// square is made from the largest made before it, so the sides must come largest first. The
// page must outlive the object.
namespace platform {

class IconPictures {
public:
    explicit IconPictures(const Bitmap& page);
    // The PNG of the square of `side` pixels; false when it could not be made.
    bool Png(int side, std::vector<std::uint8_t>& out);

private:
    raster::PixelsView source_;  // the page, or the largest square so far
    raster::Pixels converted_;   // the page as premultiplied RGBA, when its rows are not usable as they lie
    std::shared_ptr<std::uint8_t> square_;  // the largest square's pixels, once made
};

}  // namespace platform

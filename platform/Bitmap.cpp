#include "platform/Bitmap.h"

#include <cstring>

#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace platform {

std::uint8_t* AllocateLarge(std::size_t bytes) {
    // Large buffers in whole huge pages: each first touch of a fresh page is a fault, and a
    // picture of tens of megabytes would otherwise take thousands of them.
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (bytes < 2 * kHuge) return static_cast<std::uint8_t*>(std::malloc(bytes ? bytes : 1));
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* memory = std::aligned_alloc(kHuge, rounded);
    if (memory) ::madvise(memory, rounded, MADV_HUGEPAGE);
    return static_cast<std::uint8_t*>(memory);
}

Bitmap Bitmap::Allocate(int width, int height, ColorModel model, bool alpha) {
    Bitmap b;
    if (width < 1 || height < 1) return b;
    const int components = ComponentsOf(model) + (alpha ? 1 : 0);
    const std::size_t stride = static_cast<std::size_t>(width) * components;
    if (stride > kMaxBitmapBytes / static_cast<std::size_t>(height)) return b;
    std::uint8_t* memory = AllocateLarge(stride * height);
    if (!memory) return b;
    b.width = width;
    b.height = height;
    b.model = model;
    b.components = components;
    b.hasAlpha = alpha;
    b.stride = static_cast<std::ptrdiff_t>(stride);
    b.data = memory;
    b.owner = std::shared_ptr<void>(memory, std::free);
    return b;
}

Bitmap OrientedBitmap(const Bitmap& image, int orientation) {
    if (!image || orientation < 2 || orientation > 8) return image;
    const bool transposed = orientation >= 5;
    Bitmap out = Bitmap::Allocate(transposed ? image.height : image.width, transposed ? image.width : image.height,
                                  image.model, image.hasAlpha);
    if (!out) return out;
    const int w = image.width, h = image.height, n = image.components;
    // Output pixel (x, y) comes from stored column c and row r.
    for (int y = 0; y < out.height; ++y) {
        std::uint8_t* to = out.row(y);
        for (int x = 0; x < out.width; ++x, to += n) {
            int c = x, r = y;
            switch (orientation) {
                case 2: c = w - 1 - x; break;
                case 3: c = w - 1 - x; r = h - 1 - y; break;
                case 4: r = h - 1 - y; break;
                case 5: c = y; r = x; break;
                case 6: c = y; r = h - 1 - x; break;
                case 7: c = w - 1 - y; r = h - 1 - x; break;
                default: c = w - 1 - y; r = x; break;  // 8
            }
            std::memcpy(to, image.row(r) + static_cast<std::size_t>(c) * n, static_cast<std::size_t>(n));
        }
    }
    return out;
}

}  // namespace platform

#include "platform/Bitmap.h"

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

Bitmap Premultiplied(const Bitmap& image) {
    if (!image.hasAlpha || !image.straightAlpha) return image;
    Bitmap out = Bitmap::Allocate(image.width, image.height, image.model, true);
    if (!out) return out;
    const int n = image.components;
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* in = image.row(y);
        std::uint8_t* o = out.row(y);
        for (int x = 0; x < image.width; ++x, in += n, o += n) {
            const unsigned a = in[n - 1];
            for (int c = 0; c < n - 1; ++c) o[c] = static_cast<std::uint8_t>((in[c] * a + 127) / 255);
            o[n - 1] = static_cast<std::uint8_t>(a);
        }
    }
    return out;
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

}  // namespace platform

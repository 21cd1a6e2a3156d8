/*
 * Allocates packed 8-bit pixel buffers, placing large ones in huge-page-aligned memory, and
 * derives new bitmaps from existing ones by premultiplying straight alpha or applying an EXIF
 * orientation. Allocate checks the size against kMaxBitmapBytes and gives memory from
 * AllocateLarge to a shared owner freed with std::free. Premultiplied and OrientedBitmap both
 * build their results through Allocate, so their rows are packed even when the source has a wider
 * stride. OrientedBitmap dispatches on the sample count to a tiled Orient, whose bands of tile
 * rows run through ParallelFor.
 */
#include "platform/Bitmap.h"

#include <algorithm>
#include <cstring>

#include "platform/WorkerBudget.h"

#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace platform {

std::uint8_t* AllocateLarge(std::size_t bytes) {
    // Large buffers in whole huge pages: each first touch of a fresh page is a fault, and a
    // picture of tens of megabytes would otherwise take thousands of them.
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    // Below 4 MiB a plain malloc is used; zero bytes asks for one, so a null return always means
    // failure.
    if (bytes < 2 * kHuge) return static_cast<std::uint8_t*>(std::malloc(bytes ? bytes : 1));
    // Rounded up to whole huge pages, which aligned_alloc needs as a multiple of the alignment:
    // 5,000,000 bytes becomes 6 MiB.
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
            // Rounds to nearest: colour 200 with alpha 128 gives (25600 + 127) / 255 = 100.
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
    // Compared by division so stride * height cannot overflow: RGBA 20000 wide (stride 80000) by
    // 20000 high is 1.6 GB and is refused.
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
    // std::free matches both malloc and aligned_alloc from AllocateLarge.
    b.owner = std::shared_ptr<void>(memory, std::free);
    return b;
}

namespace {

// Turns the pixels of N bytes: output pixel (x, y) from stored column c and row r. The output is
// walked in square tiles, so that the columns a transposing turn reads stay in the cache.
template <int N>
void Orient(const Bitmap& image, Bitmap& out, int orientation) {
    const int w = image.width, h = image.height;
    constexpr int kTile = 64;
    const int tileRows = (out.height + kTile - 1) / kTile;
    // Each task writes only its own band of output rows, so tasks never share output memory.
    ParallelFor(tileRows, [&](int tileRow) {
        const int y0 = tileRow * kTile, y1 = std::min(out.height, y0 + kTile);
        for (int x0 = 0; x0 < out.width; x0 += kTile) {
            const int x1 = std::min(out.width, x0 + kTile);
            for (int y = y0; y < y1; ++y) {
                std::uint8_t* to = out.row(y) + static_cast<std::size_t>(x0) * N;
                for (int x = x0; x < x1; ++x, to += N) {
                    int c = x, r = y;
                    switch (orientation) {
                        case 2: c = w - 1 - x; break;
                        case 3: c = w - 1 - x; r = h - 1 - y; break;
                        case 4: r = h - 1 - y; break;
                        // Orientations 5 to 8 swap axes: for 6, a 4 by 3 source gives a 3 by 4
                        // output whose pixel (0,0) reads column 0, row 2.
                        case 5: c = y; r = x; break;
                        case 6: c = y; r = h - 1 - x; break;
                        case 7: c = w - 1 - y; r = h - 1 - x; break;
                        default: c = w - 1 - y; r = x; break;  // 8
                    }
                    std::memcpy(to, image.row(r) + static_cast<std::size_t>(c) * N, N);
                }
            }
        }
    });
}

}  // namespace

Bitmap OrientedBitmap(const Bitmap& image, int orientation) {
    // The source is returned as is, sharing its memory through owner.
    if (!image || orientation < 2 || orientation > 8) return image;
    const bool transposed = orientation >= 5;
    Bitmap out = Bitmap::Allocate(transposed ? image.height : image.width, transposed ? image.width : image.height,
                                  image.model, image.hasAlpha);
    if (!out) return out;
    // Samples are only moved, never changed, so the alpha kind carries over.
    out.straightAlpha = image.straightAlpha;
    switch (image.components) {
        case 1: Orient<1>(image, out, orientation); break;
        case 2: Orient<2>(image, out, orientation); break;
        case 3: Orient<3>(image, out, orientation); break;
        case 4: Orient<4>(image, out, orientation); break;
        case 5: Orient<5>(image, out, orientation); break;
        // Any other sample count yields an empty bitmap, and out's memory is freed as it goes.
        default: return {};
    }
    return out;
}

}  // namespace platform

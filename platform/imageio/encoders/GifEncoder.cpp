// GIF: grey pages map straight onto a grey palette, colour pages are reduced to a palette by
// giflib's median cut (of a sample of a large page's pixels); the file is written here, its codes by our LZW (giflib's takes about as long as
// drawing the page). A file asked to carry alpha declares a transparent index
// (255, kept out of the palette's colours) that the pixels with alpha below one half take.
#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "platform/BufferPool.h"
#include "platform/imageio/ByteWriter.h"
#include "platform/imageio/encoders/Encoders.h"
#include "platform/imageio/LzwStrip.h"
#include "platform/imageio/PixelRows.h"
#include "platform/imageio/RasterPrep.h"
#include "platform/imageio/RowEncoder.h"

namespace platform {
namespace {

struct MapDeleter {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// A page of more pixels than this has its palette chosen from a sample of them, rows and
// columns at even steps; every pixel then takes the entry giflib gave its colour cell in the
// sample, or the nearest entry for a cell the sample missed. A page's colours lie in few cells
// and large areas; the whole page cut apart into planes would take three more bytes a pixel.
constexpr std::size_t kPaletteSample = std::size_t{4} << 20;

// giflib's colour cells: 5 bits a primary.
inline int CellOf(const std::uint8_t* rgb) { return ((rgb[0] >> 3) << 10) | ((rgb[1] >> 3) << 5) | (rgb[2] >> 3); }

int NearestEntry(int cell, const GifColorType* colours, int size) {
    const int r = ((cell >> 10) << 3) + 4, g = (((cell >> 5) & 31) << 3) + 4, b = ((cell & 31) << 3) + 4;
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < size; ++i) {
        const long dr = r - colours[i].Red, dg = g - colours[i].Green, db = b - colours[i].Blue;
        const long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

}  // namespace

namespace encoders {

// Out of memory is said as such (std::bad_alloc), not as a refusal of the picture.
Failure EncodeGIFInto(const Bitmap& image, const DestinationProperties& properties, ByteSink& sink) {
    if (!raster::IsUsable(image)) return UnusablePicture();
    if (image.width > 65535 || image.height > 65535) return SideBeyondFormat("GIF", 65535);
    const bool transparency = properties.hasAlpha || image.hasAlpha;
    const int colours = transparency ? 255 : 256;
    const std::size_t width = static_cast<std::size_t>(image.width);
    const std::size_t pixels = width * static_cast<std::size_t>(image.height);

    // The page-sized buffer comes from the pool: kept for the next page, not faulted in afresh.
    std::shared_ptr<std::uint8_t> indexBuffer = AcquireBuffer(pixels);
    if (!indexBuffer) throw std::bad_alloc();
    GifByteType* const indices = indexBuffer.get();
    std::unique_ptr<ColorMapObject, MapDeleter> map(GifMakeMapObject(256, nullptr));
    if (!map) throw std::bad_alloc();
    std::memset(map->Colors, 0, sizeof(GifColorType) * 256);

    // The pixels with alpha below one half take the transparent entry, once their colours have
    // counted in the palette.
    if (image.model == ColorModel::Monochrome) {
        for (int i = 0; i < colours; ++i) {
            const auto v = static_cast<GifByteType>((i * 255 + (colours - 1) / 2) / (colours - 1));
            map->Colors[i] = GifColorType{v, v, v};
        }
        PixelRows rows(image, image.hasAlpha ? PixelLayout::GrayAlpha : PixelLayout::Gray);
        const int step = image.hasAlpha ? 2 : 1;
        for (int y = 0; y < image.height; ++y) {
            const std::uint8_t* row = rows.Row(y);
            GifByteType* dest = indices + static_cast<std::size_t>(y) * width;
            for (std::size_t x = 0; x < width; ++x) {
                dest[x] = static_cast<GifByteType>((row[x * step] * (colours - 1) + 127) / 255);
                if (image.hasAlpha && row[x * step + 1] < 128) dest[x] = 255;
            }
        }
    } else {
        PixelRows rows(image, image.hasAlpha ? PixelLayout::RGBA : PixelLayout::RGB);
        const int step = image.hasAlpha ? 4 : 3;
        // giflib's quantiser takes the three colour planes of the sample apart.
        std::size_t every = 1;
        while (pixels / (every * every) > kPaletteSample) ++every;
        const std::size_t sampleWidth = (width + every - 1) / every;
        const std::size_t sampleHeight = (static_cast<std::size_t>(image.height) + every - 1) / every;
        const std::size_t samples = sampleWidth * sampleHeight;
        std::vector<GifByteType> planes(samples * 4);
        GifByteType* red = planes.data();
        GifByteType* green = red + samples;
        GifByteType* blue = green + samples;
        GifByteType* sampleIndices = blue + samples;
        for (std::size_t sy = 0; sy < sampleHeight; ++sy) {
            const std::uint8_t* row = rows.Row(static_cast<int>(sy * every));
            for (std::size_t sx = 0; sx < sampleWidth; ++sx) {
                const std::uint8_t* p = row + sx * every * step;
                red[sy * sampleWidth + sx] = p[0];
                green[sy * sampleWidth + sx] = p[1];
                blue[sy * sampleWidth + sx] = p[2];
            }
        }
        int size = colours;
        // giflib fails only for want of memory.
        if (GifQuantizeBuffer(static_cast<unsigned>(sampleWidth), static_cast<unsigned>(sampleHeight), &size, red,
                              green, blue, sampleIndices, map->Colors) != GIF_OK)
            throw std::bad_alloc();
        std::vector<std::int16_t> entryOfCell(32768, -1);
        for (std::size_t i = 0; i < samples; ++i) {
            const std::uint8_t rgb[3] = {red[i], green[i], blue[i]};
            entryOfCell[static_cast<std::size_t>(CellOf(rgb))] = static_cast<std::int16_t>(sampleIndices[i]);
        }
        const std::vector<GifColorType> cut(map->Colors, map->Colors + size);
        std::vector<GifByteType>().swap(planes);

        // giflib builds its palette from colours cut to 5 bits a primary (white comes out as
        // 248): each entry becomes the mean of the page's own colours that took it, which is
        // the exact colour wherever an entry holds one colour.
        // Summed a stretch of one index at a time: a page is mostly long stretches of one
        // entry (white), and adding into one entry pixel after pixel waits on each addition.
        std::vector<std::uint64_t> sums(256 * 4, 0);
        for (int y = 0; y < image.height; ++y) {
            const std::uint8_t* row = rows.Row(y);
            GifByteType* dest = indices + static_cast<std::size_t>(y) * width;
            for (std::size_t x = 0; x < width;) {
                const std::uint8_t* p = row + x * step;
                const int cell = CellOf(p);
                std::int16_t& entry = entryOfCell[static_cast<std::size_t>(cell)];
                if (entry < 0) entry = static_cast<std::int16_t>(NearestEntry(cell, cut.data(), size));
                const auto index = static_cast<GifByteType>(entry);
                std::uint64_t r = 0, g = 0, b = 0;
                const std::size_t from = x;
                for (; x < width; ++x) {
                    const std::uint8_t* q = row + x * step;
                    if (x > from && CellOf(q) != cell) break;
                    r += q[0];
                    g += q[1];
                    b += q[2];
                    dest[x] = image.hasAlpha && q[3] < 128 ? 255 : index;
                }
                std::uint64_t* s = &sums[index * 4];
                s[0] += r;
                s[1] += g;
                s[2] += b;
                s[3] += x - from;
            }
        }
        for (int i = 0; i < size; ++i) {
            const std::uint64_t* s = &sums[static_cast<std::size_t>(i) * 4];
            if (s[3] == 0) continue;
            map->Colors[i] = GifColorType{static_cast<GifByteType>((s[0] + s[3] / 2) / s[3]),
                                          static_cast<GifByteType>((s[1] + s[3] / 2) / s[3]),
                                          static_cast<GifByteType>((s[2] + s[3] / 2) / s[3])};
        }
    }

    // The file: header, screen with the palette, the transparent index, the picture's codes
    // in sub-blocks of up to 255 bytes, trailer.
    std::vector<std::uint8_t> codes;
    CompressGifLzw(indices, pixels, codes);
    indexBuffer.reset();
    std::vector<std::uint8_t> out;
    out.reserve(800);
    for (char c : std::string_view("GIF89a")) out.push_back(static_cast<std::uint8_t>(c));
    bytes::PutLE16(out, static_cast<unsigned>(image.width));
    bytes::PutLE16(out, static_cast<unsigned>(image.height));
    out.push_back(0xF7);  // a palette of 256 entries follows; 8 bits a primary
    out.push_back(0);     // background: entry 0
    out.push_back(0);     // no aspect ratio given
    for (int i = 0; i < 256; ++i) {
        out.push_back(map->Colors[i].Red);
        out.push_back(map->Colors[i].Green);
        out.push_back(map->Colors[i].Blue);
    }
    if (transparency) {
        // Graphic control: no disposal, no delay, entry 255 transparent.
        for (std::uint8_t b : {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0xFF, 0x00}) out.push_back(b);
    }
    out.push_back(0x2C);  // the picture: at 0, 0, the screen's size, no palette of its own, not interlaced
    bytes::PutLE16(out, 0);
    bytes::PutLE16(out, 0);
    bytes::PutLE16(out, static_cast<unsigned>(image.width));
    bytes::PutLE16(out, static_cast<unsigned>(image.height));
    out.push_back(0);
    out.push_back(8);  // the codes' minimum size
    // The sub-blocks go out a few thousand at a time.
    constexpr std::size_t kBlocksAtOnce = 4096;
    for (std::size_t at = 0; at < codes.size();) {
        for (std::size_t blocks = 0; blocks < kBlocksAtOnce && at < codes.size(); ++blocks) {
            const std::size_t n = std::min<std::size_t>(255, codes.size() - at);
            out.push_back(static_cast<std::uint8_t>(n));
            out.insert(out.end(), codes.begin() + static_cast<std::ptrdiff_t>(at),
                       codes.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
        }
        if (!sink.Append(out.data(), out.size())) return SinkFailure(sink);
        out.clear();
    }
    out.push_back(0);
    out.push_back(0x3B);
    if (!sink.Append(out.data(), out.size())) return SinkFailure(sink);
    return {};
}

Failure EncodeGIF(const Bitmap& image, const DestinationProperties& properties, std::vector<std::uint8_t>& out) {
    out.clear();
    MemorySink sink(out);
    return EncodeGIFInto(image, properties, sink);
}

const OutputFormat kGIFFormat{
    .code = 2,
    .menuTitle = "GIF",
    .menuPosition = 7,
    .typeIdentifier = "com.compuserve.gif",
    .colorModels = {true, false, true},
    .alpha = true,
    .keepsMetadata = true,
    .bitmapRepWrites = true,
    .bitmapFileType = BitmapFileType::GIF,
    .extension = "gif",
    .source = SourceKind::Common,
    .name = "GIF",
    .maxSide = 65535,  // its sides are 16-bit fields
    .encode = EncodeGIF,
    .into = EncodeGIFInto,
};

}  // namespace encoders
}  // namespace platform

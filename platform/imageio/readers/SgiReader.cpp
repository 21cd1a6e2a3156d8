// SGI images: 1 to 4 channels (grey, grey + alpha, RGB, RGBA) of 8 or 16 bits, verbatim or
// run-length coded, rows stored bottom up. No maintained library for this format is packaged.
#include <algorithm>
#include <cstring>

#include "platform/imageio/readers/Readers.h"

namespace platform::readers {
namespace {

// Reads a big-endian 16-bit value. For example, the bytes 0x01 0xDA give 474, the value the header
// check in OpenSgi expects.
std::uint32_t Be16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] << 8 | p[1]); }
// Reads a big-endian 32-bit value by joining two 16-bit halves, high half first.
std::uint32_t Be32(const std::uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }

// One run-length coded row of `width` samples of `bpc` bytes from `at`.
bool UnpackRow(const std::uint8_t* d, std::size_t size, std::size_t at, std::size_t length, int bpc, int width,
               std::uint16_t* out) {
    // Rejects a row whose table offset or length runs past the buffer. The check is written as a
    // subtraction so that at + length cannot overflow.
    if (at > size || length > size - at) return false;
    const std::uint8_t* p = d + at;
    const std::uint8_t* end = p + length;
    int x = 0;
    // Run codes and samples alike are bpc bytes wide, and big-endian when bpc is 2.
    auto sample = [&](const std::uint8_t* s) { return static_cast<std::uint16_t>(bpc == 2 ? Be16(s) : *s); };
    while (p + bpc <= end) {
        const std::uint16_t code = sample(p);
        p += bpc;
        // The low seven bits count samples. With bit 0x80 set, that many literal samples follow;
        // with it clear, the next single sample repeats. For example, 0x83 copies the next three
        // samples, and 0x05 followed by 9 writes five 9s.
        const int count = code & 0x7F;
        // A zero count ends the row, even if bytes of its stated length remain.
        if (count == 0) break;
        // A run that would pass the row width fails the row instead of writing beyond out.
        if (x + count > width) return false;
        if (code & 0x80) {
            if (p + count * bpc > end) return false;
            for (int i = 0; i < count; ++i, p += bpc) out[x++] = sample(p);
        } else {
            if (p + bpc > end) return false;
            const std::uint16_t v = sample(p);
            p += bpc;
            for (int i = 0; i < count; ++i) out[x++] = v;
        }
    }
    // A row that ends short of width, whether at a zero code or at the end of its bytes, is
    // treated as damaged.
    return x == width;
}

}  // namespace

std::unique_ptr<ImageSource> OpenSgi(Bytes bytes) {
    const std::uint8_t* d = bytes->data();
    const std::size_t size = bytes->size();
    // The header takes the first 512 bytes and opens with the 16-bit value 474.
    if (size < 512 || Be16(d) != 474) return nullptr;
    // Byte 2 gives the storage, 0 verbatim and 1 run-length; byte 3 gives the bytes per sample.
    const int storage = d[2], bpc = d[3];
    const int dimension = static_cast<int>(Be16(d + 4));
    const int width = static_cast<int>(Be16(d + 6));
    // A dimension of 1 means a single row, and a dimension below 3 means one channel, so height
    // and channels fall back to 1.
    const int height = dimension >= 2 ? static_cast<int>(Be16(d + 8)) : 1;
    const int channels = dimension >= 3 ? static_cast<int>(Be16(d + 10)) : 1;
    // Only files whose colour map field is 0 are accepted.
    const std::uint32_t colormap = Be32(d + 104);
    if ((storage != 0 && storage != 1) || (bpc != 1 && bpc != 2) || width == 0 || height == 0 || channels < 1 ||
        channels > 4 || colormap != 0)
        return nullptr;
    const bool grey = channels <= 2;
    const bool alpha = channels == 2 || channels == 4;
    // The cap is checked with 4 components, the most any accepted file has, before anything is
    // allocated.
    if (!FitsBitmapCap(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), 4)) return nullptr;
    Bitmap bitmap = Bitmap::Allocate(width, height, grey ? ColorModel::Monochrome : ColorModel::RGB, alpha);
    if (!bitmap) return nullptr;
    std::vector<std::uint16_t> row(static_cast<std::size_t>(width));
    // There is one table entry per row of each channel; height 100 with 3 channels gives 300
    // entries.
    const std::size_t tableEntries = static_cast<std::size_t>(height) * channels;
    // Run-length files hold two tables after the header, the start offsets and then the lengths,
    // each tableEntries 4-byte values. Height 100 with 3 channels therefore needs 512 + 300 * 8 =
    // 2912 bytes.
    if (storage == 1 && 512 + tableEntries * 8 > size) return nullptr;
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < height; ++y) {
            const std::size_t line = static_cast<std::size_t>(c) * height + y;
            if (storage == 1) {
                const std::size_t start = Be32(d + 512 + line * 4), length = Be32(d + 512 + tableEntries * 4 + line * 4);
                if (!UnpackRow(d, size, start, length, bpc, width, row.data())) return nullptr;
            } else {
                const std::size_t at = 512 + line * width * bpc;
                if (at + static_cast<std::size_t>(width) * bpc > size) return nullptr;
                for (int x = 0; x < width; ++x)
                    row[x] = static_cast<std::uint16_t>(bpc == 2 ? Be16(d + at + 2 * x) : d[at + x]);
            }
            // The bitmap is filled one channel at a time, so each bitmap row is visited once per
            // channel, and each visit writes every channels-th byte.
            std::uint8_t* out = bitmap.row(height - 1 - y);  // stored bottom up
            // Samples span their whole width: PIXMIN and PIXMAX describe the picture's range
            // and do not scale it (writers fill them in loosely).
            for (int x = 0; x < width; ++x)
                out[x * channels + c] = static_cast<std::uint8_t>(bpc == 2 ? Scale16To8(row[x]) : row[x]);
        }
    bitmap.straightAlpha = alpha;  // as the file stores it (premultiplied when read, unless kept)
    ImageRepresentation rep;
    rep.bitmap = std::move(bitmap);
    rep.colorKind = grey ? SourceColorKind::Grey : SourceColorKind::RGB;
    // Reports the stored depth, 8 or 16, even though the bitmap holds 8-bit samples.
    rep.bitsPerSample = bpc * 8;
    rep.hasAlpha = alpha;
    rep.metadata = NoMetadata();
    std::vector<ImageRepresentation> reps;
    reps.push_back(std::move(rep));
    return MakeDecodedSource("com.sgi.sgi-image", std::move(reps));
}

}  // namespace platform::readers

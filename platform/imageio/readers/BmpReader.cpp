// Windows and OS/2 bitmaps, and the Windows icon files built of them: every info header size
// (OS/2 12 and 16 to 64 bytes, Windows 40, 52, 56, 108 and 124), palettes of 1 to 8 bits with 3-
// or 4-byte entries, 16, 24 and 32 bits with the default or declared bit fields (each field
// scaled from its own width, so that a full field is 255), run-length coded 4- and 8-bit images,
// and PNG or JPEG data inside. Icon entries are bitmaps of twice the height with a transparency
// mask after the colour, or PNG files.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/imageio/readers/Readers.h"

namespace platform::readers {
namespace {

std::uint32_t Le16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5, kAlphaBitFields = 6 };

// One field of a pixel: where it lies and how to widen it to 8 bits.
struct Field {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t top = 0;  // the field's largest value
    explicit Field(std::uint32_t m = 0) : mask(m) {
        if (!m) return;
        shift = std::countr_zero(m);
        top = m >> shift;
    }
    std::uint8_t operator()(std::uint32_t pixel) const {
        if (!top) return 0;
        const std::uint64_t v = (pixel & mask) >> shift;
        return static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (v * 255 + top / 2) / top));
    }
};

// Straight RGBA pixels, top row first, as the bitmap of a representation: grey when every colour
// is, alpha only when some pixel is not opaque, colour premultiplied.
bool ToRepresentation(const std::vector<std::uint8_t>& rgba, int width, int height, bool mayHaveAlpha,
                      bool indexed, int bits, ImageRepresentation& rep) {
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    bool alpha = false, grey = true;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = &rgba[i * 4];
        alpha = alpha || (mayHaveAlpha && p[3] != 255);
        grey = grey && p[0] == p[1] && p[1] == p[2];
    }
    // Grey only for palette images, as other readers take them; true-colour files stay RGB.
    grey = grey && indexed;
    Bitmap bitmap = Bitmap::Allocate(width, height, grey ? ColorModel::Monochrome : ColorModel::RGB, alpha);
    if (!bitmap) return false;
    const int n = bitmap.components;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = bitmap.row(y);
        const std::uint8_t* in = &rgba[static_cast<std::size_t>(y) * width * 4];
        for (int x = 0; x < width; ++x, in += 4, out += n) {
            if (grey)
                out[0] = in[0];
            else
                std::memcpy(out, in, 3);
            if (alpha) out[n - 1] = in[3];
        }
    }
    bitmap.straightAlpha = alpha;  // as the file stores it (premultiplied when read, unless kept)
    rep.bitmap = std::move(bitmap);
    rep.colorKind = indexed ? SourceColorKind::Indexed : grey ? SourceColorKind::Grey : SourceColorKind::RGB;
    rep.bitsPerSample = bits;
    rep.hasAlpha = alpha;
    if (!rep.metadata) rep.metadata = NoMetadata();
    return true;
}

// Expands run-length coded rows (`bits` 4 or 8) into one palette index a pixel, rows in file
// order (bottom up). Pixels the codes skip keep index 0.
bool DecodeRle(const std::uint8_t* p, std::size_t n, int bits, int width, int height, std::vector<std::uint8_t>& out) {
    out.assign(static_cast<std::size_t>(width) * height, 0);
    std::size_t at = 0;
    int x = 0, y = 0;
    auto put = [&](int index) {
        if (x < width && y < height) out[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(index);
        ++x;
    };
    while (at + 2 <= n && y < height) {
        const int count = p[at], value = p[at + 1];
        at += 2;
        if (count > 0) {
            for (int i = 0; i < count; ++i) put(bits == 8 ? value : (i & 1 ? value & 15 : value >> 4));
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            return true;
        } else if (value == 2) {  // delta
            if (at + 2 > n) return false;
            x += p[at];
            y += p[at + 1];
            at += 2;
        } else {  // `value` pixels as they are, padded to a whole 16-bit word
            const std::size_t bytes = bits == 8 ? static_cast<std::size_t>(value) : (static_cast<std::size_t>(value) + 1) / 2;
            if (at + bytes > n) return false;
            for (int i = 0; i < value; ++i)
                put(bits == 8 ? p[at + i] : (i & 1 ? p[at + i / 2] & 15 : p[at + i / 2] >> 4));
            at += (bytes + 1) & ~std::size_t{1};
        }
    }
    return true;  // data that end without an end-of-bitmap code keep what they gave
}

// The picture inside a bitmap that holds PNG or JPEG data.
bool DecodeEmbedded(const std::uint8_t* p, std::size_t n, ImageRepresentation& rep) {
    std::unique_ptr<ImageSource> inner = OpenImageBytes(ImageBytes::Copy(p, n), {});
    if (!inner || (inner->typeIdentifier() != "public.png" && inner->typeIdentifier() != "public.jpeg")) return false;
    return inner->Read(0, rep);
}

// A device-independent bitmap whose info header starts at `header`. `pixelsAt` is where the
// pixels start (a file header's offset), or 0 when they follow the palette (icons). For an icon
// entry the height counts the colour and mask rows, and the mask makes pixels transparent.
bool DecodeDib(const std::uint8_t* d, std::size_t n, std::size_t header, std::size_t pixelsAt, bool icon,
               ImageRepresentation& rep) {
    if (header > n || n - header < 12) return false;
    const std::uint8_t* h = d + header;
    const std::uint32_t size = Le32(h);
    const bool os2v1 = size == 12;
    const bool windows = size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
    if (!os2v1 && !windows && (size < 16 || size > 64)) return false;
    if (n - header < size) return false;
    std::int64_t width, height;
    std::uint32_t bpp, compression = kRgb, xppm = 0, yppm = 0, colours = 0;
    if (os2v1) {
        width = Le16(h + 4);
        height = static_cast<std::int16_t>(Le16(h + 6));
        bpp = Le16(h + 10);
    } else {
        width = static_cast<std::int32_t>(Le32(h + 4));
        height = static_cast<std::int32_t>(Le32(h + 8));
        bpp = Le16(h + 14);
        auto field = [&](std::uint32_t at) { return at + 4 <= size ? Le32(h + at) : 0u; };
        compression = field(16);
        xppm = field(24);
        yppm = field(28);
        colours = field(32);
        // OS/2's own codes 3 and 4 are Huffman and 24-bit run lengths, which nobody reads.
        if (!windows && compression != kRgb && compression != kRle8 && compression != kRle4) return false;
    }
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (icon) height /= 2;
    if (width <= 0 || height <= 0 || !FitsBitmapCap(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), 4))
        return false;
    const int w = static_cast<int>(width), ht = static_cast<int>(height);
    if (xppm > 0 && yppm > 0) {
        rep.dpiX = static_cast<float>(xppm * 0.0254);
        rep.dpiY = static_cast<float>(yppm * 0.0254);
    }

    // Bit fields: in the header from 52 bytes on, else after a 40-byte header.
    std::size_t at = header + size;
    std::uint32_t masks[4] = {0, 0, 0, 0};
    const bool fields = compression == kBitFields || compression == kAlphaBitFields;
    if (fields) {
        if (bpp != 16 && bpp != 32) return false;
        if (size >= 52) {
            for (int i = 0; i < (size >= 56 ? 4 : 3); ++i) masks[i] = Le32(h + 40 + 4 * i);
        } else {
            const int count = compression == kAlphaBitFields ? 4 : 3;
            if (n - at < static_cast<std::size_t>(4 * count)) return false;
            for (int i = 0; i < count; ++i) masks[i] = Le32(d + at + 4 * i);
            at += static_cast<std::size_t>(4 * count);
        }
    }
    // Without bit fields, or with no colour field declared, the depth's own layout.
    if (!fields || (masks[0] | masks[1] | masks[2]) == 0) {
        if (bpp == 16) {
            masks[0] = 0x7C00;
            masks[1] = 0x03E0;
            masks[2] = 0x001F;
        } else if (bpp == 32) {
            masks[0] = 0x00FF0000;
            masks[1] = 0x0000FF00;
            masks[2] = 0x000000FF;
        }
    }

    // The palette.
    std::vector<std::uint8_t> palette;  // RGBA entries
    if (bpp <= 8) {
        if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8) return false;
        const std::size_t entry = os2v1 ? 3 : 4;
        std::size_t count = colours && colours < (1u << bpp) ? colours : std::size_t{1} << bpp;
        std::size_t room = (n - std::min(n, at)) / entry;
        if (pixelsAt > at) room = std::min(room, (pixelsAt - at) / entry);
        count = std::min(count, room);
        if (count == 0) return false;
        palette.resize(count * 4);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* e = d + at + i * entry;
            palette[i * 4] = e[2];
            palette[i * 4 + 1] = e[1];
            palette[i * 4 + 2] = e[0];
            palette[i * 4 + 3] = 255;
        }
        at += count * entry;
    } else if (bpp != 16 && bpp != 24 && bpp != 32) {
        return false;
    }
    if (pixelsAt == 0 || pixelsAt < at) pixelsAt = at;
    if (pixelsAt >= n) return false;
    const std::uint8_t* pixels = d + pixelsAt;
    const std::size_t available = n - pixelsAt;

    if (compression == kPng || compression == kJpeg) return !icon && DecodeEmbedded(pixels, available, rep);
    if ((compression == kRle8 && bpp != 8) || (compression == kRle4 && bpp != 4)) return false;
    if (compression != kRgb && compression != kRle8 && compression != kRle4 && !fields) return false;

    const std::size_t stride = (static_cast<std::size_t>(w) * bpp + 31) / 32 * 4;
    std::vector<std::uint8_t> rle;
    if (compression == kRle8 || compression == kRle4) {
        if (!DecodeRle(pixels, available, static_cast<int>(bpp), w, ht, rle)) return false;
    } else if (stride * (ht - 1) + (static_cast<std::size_t>(w) * bpp + 7) / 8 > available) {
        return false;
    }
    const Field red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    const std::size_t entries = palette.size() / 4;
    // Straight RGBA of the picture's row y (top first).
    auto decodeRow = [&](int y, std::uint8_t* out) {
        const int stored = topDown ? y : ht - 1 - y;  // the file's row
        if (!rle.empty()) {
            const std::uint8_t* in = &rle[static_cast<std::size_t>(stored) * w];
            for (int x = 0; x < w; ++x, out += 4) {
                const std::size_t i = in[x] < entries ? in[x] : 0;
                std::memcpy(out, &palette[i * 4], 4);
            }
            return;
        }
        const std::uint8_t* in = pixels + stride * stored;
        for (int x = 0; x < w; ++x, out += 4) {
            if (bpp <= 8) {
                const std::size_t bit = static_cast<std::size_t>(x) * bpp;
                const unsigned index = (in[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                std::memcpy(out, &palette[(index < entries ? index : 0) * 4], 4);
            } else if (bpp == 24) {
                out[0] = in[3 * x + 2];
                out[1] = in[3 * x + 1];
                out[2] = in[3 * x];
                out[3] = 255;
            } else {
                const std::uint32_t v = bpp == 16 ? Le16(in + 2 * x) : Le32(in + 4 * x);
                out[0] = red(v);
                out[1] = green(v);
                out[2] = blue(v);
                out[3] = masks[3] ? alpha(v) : 255;
            }
        }
    };
    const int bits = bpp <= 8 ? static_cast<int>(bpp) : 8;
    if (!icon && masks[3] == 0) {
        // Opaque: each row straight into the bitmap, grey when the palette is.
        bool grey = bpp <= 8;
        for (std::size_t i = 0; i < entries && grey; ++i)
            grey = palette[i * 4] == palette[i * 4 + 1] && palette[i * 4 + 1] == palette[i * 4 + 2];
        Bitmap bitmap = Bitmap::Allocate(w, ht, grey ? ColorModel::Monochrome : ColorModel::RGB, false);
        if (!bitmap) return false;
        std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 4);
        for (int y = 0; y < ht; ++y) {
            decodeRow(y, row.data());
            std::uint8_t* out = bitmap.row(y);
            for (int x = 0; x < w; ++x) {
                if (grey)
                    out[x] = row[static_cast<std::size_t>(x) * 4];
                else
                    std::memcpy(out + 3 * x, &row[static_cast<std::size_t>(x) * 4], 3);
            }
        }
        rep.bitmap = std::move(bitmap);
        rep.colorKind = bpp <= 8 ? SourceColorKind::Indexed : SourceColorKind::RGB;
        rep.bitsPerSample = bits;
        rep.hasAlpha = false;
        if (!rep.metadata) rep.metadata = NoMetadata();
        return true;
    }
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * ht * 4);
    for (int y = 0; y < ht; ++y) decodeRow(y, &rgba[static_cast<std::size_t>(y) * w * 4]);
    bool mayHaveAlpha = masks[3] != 0;
    if (icon) {
        // 32-bit entries carry their alpha in the fourth byte (unless it is all zero); the others
        // have the mask's set bits transparent.
        bool ownAlpha = false;
        if (bpp == 32) {
            for (int y = 0; y < ht && !ownAlpha; ++y)
                for (int x = 0; x < w && !ownAlpha; ++x) ownAlpha = pixels[stride * y + 4 * x + 3] != 0;
            if (ownAlpha)
                for (int y = 0; y < ht; ++y) {
                    const int stored = topDown ? y : ht - 1 - y;
                    for (int x = 0; x < w; ++x)
                        rgba[(static_cast<std::size_t>(y) * w + x) * 4 + 3] = pixels[stride * stored + 4 * x + 3];
                }
        }
        const std::size_t maskStride = (static_cast<std::size_t>(w) + 31) / 32 * 4;
        const std::size_t maskAt = stride * ht;
        if (!ownAlpha && maskAt <= available && maskStride * ht <= available - maskAt) {
            const std::uint8_t* mask = pixels + maskAt;
            for (int y = 0; y < ht; ++y) {
                const int stored = topDown ? y : ht - 1 - y;
                for (int x = 0; x < w; ++x)
                    if (mask[maskStride * stored + x / 8] & (0x80 >> (x % 8))) {
                        std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
                        p[0] = p[1] = p[2] = p[3] = 0;
                    }
            }
        }
        mayHaveAlpha = true;
    }
    return ToRepresentation(rgba, w, ht, mayHaveAlpha, bpp <= 8, bits, rep);
}

}  // namespace

std::unique_ptr<ImageSource> OpenBmp(Bytes bytes) {
    const std::uint8_t* d = bytes->data();
    const std::size_t n = bytes->size();
    if (n < 26 || d[0] != 'B' || d[1] != 'M') return nullptr;
    ImageRepresentation rep;
    if (!DecodeDib(d, n, 14, Le32(d + 10), false, rep)) return nullptr;
    std::vector<ImageRepresentation> reps;
    reps.push_back(std::move(rep));
    return MakeDecodedSource("com.microsoft.bmp", std::move(reps));
}

namespace {

// One entry of an icon file's directory: where its data lie.
struct IconEntry {
    std::size_t offset, size;
    bool png;
};

bool IsPng(const std::uint8_t* p, std::size_t n) { return n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0; }

// Whether the data of an entry start with a header a picture can be read from: a PNG file's, or
// a bitmap info header of a known size, depth and a size under the bitmap cap.
bool EntryLooksReadable(const std::uint8_t* p, std::size_t n) {
    if (IsPng(p, n)) return true;
    if (n < 40) return false;
    const std::uint32_t size = Le32(p);
    if (size != 40 && size != 52 && size != 56 && size != 108 && size != 124) return false;
    const std::int64_t width = static_cast<std::int32_t>(Le32(p + 4));
    const std::int64_t height = static_cast<std::int32_t>(Le32(p + 8));
    const std::uint32_t bpp = Le16(p + 14);
    if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
    return width > 0 && height != 0 &&
           FitsBitmapCap(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height < 0 ? -height : height), 4);
}

// The entries are decoded one at a time, when asked for.
class IcoSource : public ImageSource {
public:
    IcoSource(Bytes bytes, std::vector<IconEntry> entries)
        : ImageSource("com.microsoft.ico"), bytes_(std::move(bytes)), entries_(std::move(entries)) {}
    std::size_t count() const override { return entries_.size(); }
    bool DecodeRepresentation(std::size_t index, ImageRepresentation& out) override {
        out = {};
        if (index >= entries_.size()) return false;
        const IconEntry& e = entries_[index];
        const std::uint8_t* p = bytes_->data() + e.offset;
        bool ok;
        if (e.png) {
            std::unique_ptr<ImageSource> png = OpenPng(ImageBytes::Copy(p, e.size));
            if (png) png->KeepStraightAlpha(keepStraightAlpha());
            ok = png && png->Read(0, out);
        } else {
            ok = DecodeDib(p, e.size, 0, 0, true, out);
            if (ok && !keepStraightAlpha()) PremultiplyStraight(out.bitmap);
        }
        // An icon states no resolution of its own.
        out.dpiX = out.dpiY = 0;
        if (!ok) out = {};
        return ok;
    }

private:
    Bytes bytes_;
    std::vector<IconEntry> entries_;
};

}  // namespace

// Every entry of the directory whose data can be read, in the directory's order; entries whose
// data lie outside the file or start with no header a picture can be read from are left out.
std::unique_ptr<ImageSource> OpenIco(Bytes bytes) {
    const std::uint8_t* d = bytes->data();
    const std::size_t n = bytes->size();
    if (n < 6 || Le16(d) != 0 || Le16(d + 2) != 1) return nullptr;
    const std::size_t count = Le16(d + 4);
    std::vector<IconEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 16 * i;
        if (entry + 16 > n) break;
        const std::size_t length = Le32(d + entry + 8), offset = Le32(d + entry + 12);
        if (offset >= n) continue;
        // A size past the end of the file is taken as running to it.
        const std::size_t size = std::min(length ? length : n - offset, n - offset);
        if (EntryLooksReadable(d + offset, size)) entries.push_back({offset, size, IsPng(d + offset, size)});
    }
    if (entries.empty()) return nullptr;
    return std::make_unique<IcoSource>(std::move(bytes), std::move(entries));
}

}  // namespace platform::readers

/*
 * Reads and rewrites a few facts from an EXIF block's first directory (orientation, resolution and
 * its unit), and names the colour space of an ICC profile. TiffView checks the byte-order mark and
 * the bounds of each read. ForEachEntry walks the first directory's 12-byte entries through it,
 * stopping at the first entry that runs past the block. The rewriting functions copy the block and
 * patch existing values in place, never adding or removing entries, so every offset in the block
 * stays valid.
 */
#include "platform/imageio/ImageMetadata.h"

#include <cmath>
#include <cstring>

namespace platform {
namespace {

// A bounds-checked view of a TIFF structure in either byte order.
struct TiffView {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool little = true;

    // Checking `at <= size` first and then comparing `n` with `size - at` keeps `at + n` from
    // overflowing.
    bool Has(std::size_t at, std::size_t n) const { return at <= size && n <= size - at; }
    // Unchecked reads: callers test Has first, and Open's 8-byte minimum covers the header read at
    // offset 4.
    std::uint32_t U16(std::size_t at) const {
        return little ? data[at] | data[at + 1] << 8 : data[at] << 8 | data[at + 1];
    }
    std::uint32_t U32(std::size_t at) const {
        return little ? U16(at) | U16(at + 2) << 16 : U16(at) << 16 | U16(at + 2);
    }
    static bool Open(const std::uint8_t* p, std::size_t n, TiffView& view) {
        // A TIFF header is 8 bytes: the byte-order mark, 42 in that order, and the offset of the
        // first directory.
        if (!p || n < 8) return false;
        if (p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0)
            view.little = true;
        else if (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42)
            view.little = false;
        else
            return false;
        view.data = p;
        view.size = n;
        return true;
    }
};

// Calls `visit(tag, type, count, entryOffset)` for each entry of the first directory.
template <typename Visit>
void ForEachEntry(const TiffView& t, Visit visit) {
    const std::size_t ifd = t.U32(4);
    if (!t.Has(ifd, 2)) return;
    const std::size_t entries = t.U16(ifd);
    for (std::size_t i = 0; i < entries; ++i) {
        // Entries follow the 2-byte count, each holding a tag, a type, a count and a 4-byte value
        // or offset. With the directory at 8, entry 0 starts at 10 and entry 1 at 22.
        const std::size_t e = ifd + 2 + 12 * i;
        if (!t.Has(e, 12)) return;
        visit(t.U16(e), t.U16(e + 2), t.U32(e + 4), e);
    }
}

}  // namespace

IccSpace IccColorSpace(const std::vector<std::uint8_t>& profile) {
    // An ICC header is 128 bytes, and its data colour space signature sits at offset 16.
    if (profile.size() < 128) return IccSpace::Unknown;
    const char* space = reinterpret_cast<const char*>(profile.data() + 16);
    if (std::memcmp(space, "GRAY", 4) == 0) return IccSpace::Grey;
    if (std::memcmp(space, "RGB ", 4) == 0) return IccSpace::RGB;
    if (std::memcmp(space, "CMYK", 4) == 0) return IccSpace::CMYK;
    return IccSpace::Unknown;
}

ExifFacts ReadExifFacts(const std::uint8_t* data, std::size_t size) {
    ExifFacts facts;
    TiffView t;
    if (!TiffView::Open(data, size, t)) return facts;
    float xres = 0, yres = 0;
    // Without a ResolutionUnit entry (296), the unit is taken as inches (2).
    int unit = 2;
    ForEachEntry(t, [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::size_t e) {
        // Orientation (274) is a single SHORT held in the first two bytes of the value field.
        // Values outside 1..8 leave it 0.
        if (tag == 274 && type == 3 && count == 1) {
            const int v = static_cast<int>(t.U16(e + 8));
            if (v >= 1 && v <= 8) facts.orientation = v;
        } else if ((tag == 282 || tag == 283) && type == 5 && count == 1) {
            // A RATIONAL does not fit in the value field, which holds an offset to the numerator
            // and the denominator instead. For example, 300/1 gives 300, while a zero denominator
            // gives 0, which the check below drops.
            const std::size_t at = t.U32(e + 8);
            if (!t.Has(at, 8)) return;
            const std::uint32_t den = t.U32(at + 4);
            const float v = den ? static_cast<float>(t.U32(at)) / static_cast<float>(den) : 0.0f;
            (tag == 282 ? xres : yres) = v;
        } else if (tag == 296 && type == 3 && count == 1) {
            unit = static_cast<int>(t.U16(e + 8));
        }
    });
    // For example, 118.11 per centimetre times 2.54 gives about 300 dpi. Any unit other than
    // inches or centimetres clears both values, so no resolution is reported.
    if (unit == 3) {  // centimetres
        xres *= 2.54f;
        yres *= 2.54f;
    } else if (unit != 2) {
        xres = yres = 0;
    }
    // Both resolutions must be positive and finite, so a directory with only one resolution entry
    // reports neither.
    if (std::isfinite(xres) && std::isfinite(yres) && xres > 0 && yres > 0) {
        facts.dpiX = xres;
        facts.dpiY = yres;
    }
    return facts;
}

std::vector<std::uint8_t> ExifWithResolution(const std::vector<std::uint8_t>& exif, float dpiX, float dpiY) {
    std::vector<std::uint8_t> out = exif;
    TiffView t;
    // Writing `!(x > 0)` also refuses NaN. The view is opened over the copy, so every write below
    // lands in `out` and leaves `exif` untouched.
    if (!(dpiX > 0) || !(dpiY > 0) || !TiffView::Open(out.data(), out.size(), t)) return out;
    // Both helpers write in the block's own byte order.
    auto put16 = [&](std::size_t at, std::uint32_t v) {
        if (t.little) {
            out[at] = static_cast<std::uint8_t>(v);
            out[at + 1] = static_cast<std::uint8_t>(v >> 8);
        } else {
            out[at] = static_cast<std::uint8_t>(v >> 8);
            out[at + 1] = static_cast<std::uint8_t>(v);
        }
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        if (t.little) {
            put16(at, v & 0xFFFF);
            put16(at + 2, v >> 16);
        } else {
            put16(at, v >> 16);
            put16(at + 2, v & 0xFFFF);
        }
    };
    ForEachEntry(t, [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::size_t e) {
        if ((tag == 282 || tag == 283) && type == 5 && count == 1) {
            const std::size_t at = t.U32(e + 8);
            if (!t.Has(at, 8)) return;
            const float dpi = tag == 282 ? dpiX : dpiY;
            // Stored as dpi×100 over 100, so two decimals survive; for example, 72.5 dpi becomes
            // 7250/100.
            put32(at, static_cast<std::uint32_t>(std::lround(dpi * 100.0f)));
            put32(at + 4, 100);
        } else if (tag == 296 && type == 3 && count == 1) {
            // The unit is set to inches to match the values just written. A block without a unit
            // entry is read as inches anyway.
            put16(e + 8, 2);  // inches
        }
    });
    return out;
}

std::vector<std::uint8_t> ExifWithOrientation(const std::vector<std::uint8_t>& exif, int orientation) {
    std::vector<std::uint8_t> out = exif;
    TiffView t;
    // An out-of-range orientation, or a block that is not TIFF, returns an unchanged copy.
    if (orientation < 1 || orientation > 8 || !TiffView::Open(out.data(), out.size(), t)) return out;
    ForEachEntry(t, [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::size_t e) {
        if (tag != 274 || type != 3 || count != 1) return;
        // The SHORT occupies the first two bytes of the value field, so orientation 6 is written
        // as 06 00 in little-endian order and 00 06 in big-endian order.
        out[e + 8] = static_cast<std::uint8_t>(t.little ? orientation : 0);
        out[e + 9] = static_cast<std::uint8_t>(t.little ? 0 : orientation);
    });
    return out;
}

}  // namespace platform

// Apple icon files: the entries that hold PNG or JPEG 2000 data (whatever their type code), the
// run-length coded 24-bit entries (is32, il32, ih32, it32) with their 8-bit masks, and the
// ARGB entries (ic04, ic05). The representations run from the largest to the smallest, so that
// the first one, which a conversion takes, is the best picture of the file. A file of none of
// these (only the old palette entries) goes to Qt's reader. Entries are decoded when read.
#include <algorithm>
#include <cstring>

#include "platform/imageio/readers/Readers.h"

namespace platform::readers {
namespace {

std::uint32_t Be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
}

bool Is(const std::uint8_t* type, const char* code) { return std::memcmp(type, code, 4) == 0; }

// Apple's run-length coding of one channel: a byte below 128 copies that many + 1 bytes, one of
// 128 or more repeats the next byte that many − 125 times.
bool UnpackChannel(const std::uint8_t*& p, const std::uint8_t* end, std::uint8_t* out, std::size_t n, std::size_t step) {
    std::size_t o = 0;
    while (o < n) {
        if (p >= end) return false;
        const unsigned code = *p++;
        if (code < 0x80) {
            const std::size_t count = code + 1;
            if (static_cast<std::size_t>(end - p) < count || o + count > n) return false;
            for (std::size_t i = 0; i < count; ++i) out[(o++) * step] = *p++;
        } else {
            const std::size_t count = code - 125;
            if (p >= end || o + count > n) return false;
            const std::uint8_t v = *p++;
            for (std::size_t i = 0; i < count; ++i) out[(o++) * step] = v;
        }
    }
    return true;
}

// The picture of a PNG or JPEG 2000 entry.
bool DecodeEmbedded(const std::uint8_t* p, std::size_t n, ImageRepresentation& rep, bool straight) {
    const bool png = n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0;
    const bool jp2 = (n >= 12 && std::memcmp(p, "\0\0\0\x0CjP  \r\n\x87\n", 12) == 0) ||
                     (n >= 4 && std::memcmp(p, "\xFF\x4F\xFF\x51", 4) == 0);
    if (!png && !jp2) return false;
    Bytes bytes = ImageBytes::Copy(p, n);
    std::unique_ptr<ImageSource> inner = png ? OpenPng(bytes) : OpenJpeg2000(bytes);
    if (inner) inner->KeepStraightAlpha(straight);
    return inner && inner->Read(0, rep);
}

// Straight RGBA pixels of a side × side square as a representation.
bool FromRgba(const std::vector<std::uint8_t>& rgba, int side, ImageRepresentation& rep) {
    bool alpha = false;
    for (std::size_t i = 3; i < rgba.size() && !alpha; i += 4) alpha = rgba[i] != 255;
    Bitmap bitmap = Bitmap::Allocate(side, side, ColorModel::RGB, alpha);
    if (!bitmap) return false;
    for (int y = 0; y < side; ++y) {
        std::uint8_t* out = bitmap.row(y);
        for (int x = 0; x < side; ++x) {
            const std::uint8_t* in = &rgba[(static_cast<std::size_t>(y) * side + x) * 4];
            std::memcpy(out + x * bitmap.components, in, static_cast<std::size_t>(bitmap.components));
        }
    }
    bitmap.straightAlpha = alpha;  // as stored: premultiplied when read, unless kept straight
    rep.bitmap = std::move(bitmap);
    rep.colorKind = SourceColorKind::RGB;
    rep.bitsPerSample = 8;
    rep.hasAlpha = alpha;
    rep.metadata = NoMetadata();
    return true;
}

// The size of a PNG or JPEG 2000 entry from its header; false for other data.
bool EmbeddedSize(const std::uint8_t* p, std::size_t n, std::uint64_t& width, std::uint64_t& height) {
    if (n >= 24 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0 && std::memcmp(p + 12, "IHDR", 4) == 0) {
        width = Be32(p + 16);
        height = Be32(p + 20);
        return true;
    }
    if (n >= 16 && std::memcmp(p, "\xFF\x4F\xFF\x51", 4) == 0) {  // SIZ: Xsiz, Ysiz, XOsiz, YOsiz
        const std::uint32_t x = Be32(p + 8), y = Be32(p + 12), x0 = n >= 24 ? Be32(p + 16) : 0,
                            y0 = n >= 24 ? Be32(p + 20) : 0;
        width = x > x0 ? x - x0 : 0;
        height = y > y0 ? y - y0 : 0;
        return true;
    }
    if (n < 12 || std::memcmp(p, "\0\0\0\x0CjP  \r\n\x87\n", 12) != 0) return false;
    // The image header box inside the header box: height, then width.
    for (std::size_t at = 12; at + 8 <= n;) {
        std::uint64_t length = Be32(p + at);
        const bool header = std::memcmp(p + at + 4, "jp2h", 4) == 0;
        if (header) {
            at += 8;
            continue;  // into the super box
        }
        if (std::memcmp(p + at + 4, "ihdr", 4) == 0 && at + 16 <= n) {
            height = Be32(p + at + 8);
            width = Be32(p + at + 12);
            return true;
        }
        if (length < 8) return false;
        at += length;
    }
    return false;
}

enum class Kind { Embedded, Rle, Argb };

struct Entry {
    Kind kind;
    std::size_t at, size;     // the entry's data
    std::size_t maskAt = 0;   // the 8-bit mask of a run-length coded entry (0: none)
    int side = 0;             // of the coded entries
    std::uint64_t area = 0;
};

// The side of a run-length coded 24-bit entry type, and the type of its mask; 0 for others.
int RleSide(const std::uint8_t* type, const char** mask) {
    static constexpr struct {
        const char* type;
        const char* mask;
        int side;
    } kTypes[] = {{"is32", "s8mk", 16}, {"il32", "l8mk", 32}, {"ih32", "h8mk", 48}, {"it32", "t8mk", 128}};
    for (const auto& t : kTypes)
        if (Is(type, t.type)) {
            *mask = t.mask;
            return t.side;
        }
    return 0;
}

// The entries are decoded one at a time, when asked for.
class IcnsSource : public ImageSource {
public:
    IcnsSource(Bytes bytes, std::vector<Entry> entries)
        : ImageSource("com.apple.icns"), bytes_(std::move(bytes)), entries_(std::move(entries)) {}
    std::size_t count() const override { return entries_.size(); }
    bool DecodeRepresentation(std::size_t index, ImageRepresentation& out) override {
        out = {};
        if (index >= entries_.size()) return false;
        const Entry& e = entries_[index];
        const std::uint8_t* data = bytes_->data() + e.at;
        bool ok = false;
        if (e.kind == Kind::Embedded) {
            ok = DecodeEmbedded(data, e.size, out, keepStraightAlpha());
        } else {
            const std::size_t pixels = static_cast<std::size_t>(e.side) * e.side;
            std::vector<std::uint8_t> rgba(pixels * 4, 255);
            const std::uint8_t* p = data;
            const std::uint8_t* stop = data + e.size;
            if (e.kind == Kind::Argb) {
                p += 4;  // "ARGB"; alpha first, then red, green and blue
                ok = true;
                for (int c : {3, 0, 1, 2})
                    if (ok) ok = UnpackChannel(p, stop, rgba.data() + c, pixels, 4);
            } else {
                if (e.side == 128) p += std::min<std::size_t>(4, e.size);  // four zero bytes first
                ok = true;
                for (int c = 0; c < 3 && ok; ++c) ok = UnpackChannel(p, stop, rgba.data() + c, pixels, 4);
                if (ok && e.maskAt)
                    for (std::size_t i = 0; i < pixels; ++i) rgba[i * 4 + 3] = bytes_->data()[e.maskAt + i];
            }
            ok = ok && FromRgba(rgba, e.side, out);
            if (ok && !keepStraightAlpha()) PremultiplyStraight(out.bitmap);
        }
        // An icon states no resolution of its own.
        out.dpiX = out.dpiY = 0;
        if (!ok) out = {};
        return ok;
    }

private:
    Bytes bytes_;
    std::vector<Entry> entries_;
};

}  // namespace

std::unique_ptr<ImageSource> OpenIcns(Bytes bytes) {
    const std::uint8_t* d = bytes->data();
    const std::size_t n = bytes->size();
    if (n < 8 || !Is(d, "icns")) return nullptr;
    const std::size_t end = std::min<std::size_t>(n, std::max<std::uint32_t>(8, Be32(d + 4)));
    struct Raw {
        const std::uint8_t* type;
        std::size_t at, size;
    };
    std::vector<Raw> raw;
    for (std::size_t at = 8; at + 8 <= end;) {
        const std::size_t length = Be32(d + at + 4);
        if (length < 8 || length > end - at) break;
        raw.push_back({d + at, at + 8, length - 8});
        at += length;
    }
    std::vector<Entry> entries;
    for (const Raw& r : raw) {
        const std::uint8_t* data = d + r.at;
        std::uint64_t width = 0, height = 0;
        const char* maskType = nullptr;
        const int side = RleSide(r.type, &maskType);
        if (EmbeddedSize(data, r.size, width, height)) {
            if (FitsBitmapCap(width, height, 4)) entries.push_back({Kind::Embedded, r.at, r.size, 0, 0, width * height});
        } else if (side > 0) {
            Entry e{Kind::Rle, r.at, r.size, 0, side, static_cast<std::uint64_t>(side) * side};
            for (const Raw& m : raw)
                if (Is(m.type, maskType) && m.size >= e.area) {
                    e.maskAt = m.at;
                    break;
                }
            entries.push_back(e);
        } else if ((Is(r.type, "ic04") || Is(r.type, "ic05")) && r.size >= 4 && Is(data, "ARGB")) {
            const int argbSide = Is(r.type, "ic04") ? 16 : 32;
            entries.push_back({Kind::Argb, r.at, r.size, 0, argbSide, static_cast<std::uint64_t>(argbSide) * argbSide});
        }
    }
    if (entries.empty()) return OpenWithQt(std::move(bytes), "icns", "com.apple.icns");
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.area > b.area; });
    return std::make_unique<IcnsSource>(std::move(bytes), std::move(entries));
}

}  // namespace platform::readers

// The formats Qt's image readers serve (ICNS, PNM, X bitmaps): every image of the
// file, wrapped without copying its pixels.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cctype>
#include <cstring>

#include "platform/imageio/readers/Readers.h"

namespace platform::readers {
namespace {

// XBM and PBM hold one bit a pixel; ToRepresentation reports them grey at 1 bit whatever QImage
// format Qt loads them into.
bool IsBilevelFormat(const char* format) {
    return std::strcmp(format, "xbm") == 0 || std::strcmp(format, "pbm") == 0;
}

// The cap is checked at 4 bytes a pixel, the widest format converted to below, before any
// conversion is made.
bool ToRepresentation(QImage image, const char* format, bool stated, int maxval, ImageRepresentation& rep) {
    if (image.isNull() || !FitsBitmapCap(static_cast<std::uint64_t>(image.width()),
                                         static_cast<std::uint64_t>(image.height()), 4))
        return false;
    const QImage::Format source = image.format();
    const bool indexed = source == QImage::Format_Indexed8 || source == QImage::Format_Mono ||
                         source == QImage::Format_MonoLSB;
    bool alpha = false;  // an alpha channel of opaque pixels only is none
    // An alpha channel counts only if some pixel is not fully opaque; the scan converts to ARGB32
    // and stops at the first such pixel, so an icon whose alpha is all 255 becomes RGB888.
    if (image.hasAlphaChannel()) {
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < argb.height() && !alpha; ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            for (int x = 0; x < argb.width() && !alpha; ++x) alpha = qAlpha(row[x]) != 255;
        }
    }
    // Grey only without alpha, since the grey target has no alpha channel.
    const bool grey = !alpha && (image.isGrayscale() || IsBilevelFormat(format));
    const bool wide = source == QImage::Format_Grayscale16 || source == QImage::Format_RGBX64 ||
                      source == QImage::Format_RGBA64 || source == QImage::Format_RGBA64_Premultiplied;
    rep.colorKind = IsBilevelFormat(format) ? SourceColorKind::Grey
                    : indexed               ? SourceColorKind::Indexed
                    : grey                  ? SourceColorKind::Grey
                                            : SourceColorKind::RGB;
    // A PNM maxval above 255, e.g. 65535, gives 16 bits even when Qt's image is 8-bit; bilevel
    // formats give 1.
    rep.bitsPerSample = IsBilevelFormat(format) ? 1 : wide || maxval > 255 ? 16 : source == QImage::Format_Mono ? 1 : 8;
    rep.hasAlpha = alpha;
    // Qt gives every image a resolution; none of these formats states one.
    if (stated && image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0) {
        // OpenWithQt passes `stated` as false, so no resolution is reported from there.
        rep.dpiX = static_cast<float>(image.dotsPerMeterX() * 0.0254);
        rep.dpiY = static_cast<float>(image.dotsPerMeterY() * 0.0254);
    }
    // Premultiplied RGBA with straightAlpha left unset, so DecodedSource's PremultiplyStraight
    // leaves these bitmaps as they are.
    const QImage::Format target = grey    ? QImage::Format_Grayscale8
                                  : alpha ? QImage::Format_RGBA8888_Premultiplied
                                          : QImage::Format_RGB888;
    // The converted image is held by shared_ptr and kept as the bitmap's owner, so `data` stays
    // valid as long as the bitmap without copying pixels.
    auto converted = std::make_shared<QImage>(image.convertToFormat(target));
    if (converted->isNull()) return false;
    Bitmap& b = rep.bitmap;
    b.width = converted->width();
    b.height = converted->height();
    b.model = grey ? ColorModel::Monochrome : ColorModel::RGB;
    b.hasAlpha = alpha;
    b.components = ComponentsOf(b.model) + (alpha ? 1 : 0);
    b.stride = converted->bytesPerLine();
    b.data = converted->bits();
    b.owner = converted;
    rep.metadata = NoMetadata();
    return true;
}

// The maximum sample value of a grey or colour PNM header ("P2", "P3", "P5", "P6"); 0 otherwise.
int PnmMaxval(const ImageBytes& bytes) {
    const char* p = reinterpret_cast<const char*>(bytes.data());
    const std::size_t n = bytes.size();
    // Only P2, P3, P5 and P6 carry a maxval; P1 and P4 are bilevel.
    if (n < 3 || p[0] != 'P' || !std::strchr("2356", p[1])) return 0;
    std::size_t at = 2;
    long values[3] = {0, 0, 0};
    // Width, height and maxval in turn, skipping whitespace and '#' comments up to their line end
    // before each; "P5 4 2 65535" gives 65535, and a missing number stays 0. Digits stop being
    // taken once a value reaches 100000.
    for (long& v : values) {
        while (at < n && (std::isspace(static_cast<unsigned char>(p[at])) || p[at] == '#')) {
            if (p[at] == '#')
                while (at < n && p[at] != '\n') ++at;
            else
                ++at;
        }
        while (at < n && std::isdigit(static_cast<unsigned char>(p[at])) && v < 100000) v = v * 10 + (p[at++] - '0');
    }
    return static_cast<int>(values[2]);
}

// Whether every length an ICNS file states (its entries' and those its table of contents lists)
// holds at least its own header and lies within the file: Qt's reader allocates what a length
// says before it reads (8 GB for a table of contents listing an entry of 4 bytes).
bool IcnsLengthsFit(const ImageBytes& bytes) {
    const std::uint8_t* d = bytes.data();
    const std::size_t n = bytes.size();
    auto be32 = [d](std::size_t at) {
        return static_cast<std::uint32_t>(d[at]) << 24 | static_cast<std::uint32_t>(d[at + 1]) << 16 |
               static_cast<std::uint32_t>(d[at + 2]) << 8 | d[at + 3];
    };
    // Entries start after the 8-byte file header; each is a 4-byte type and a 4-byte big-endian
    // length that includes those 8 bytes. A length of at least 8 keeps the loop moving forward.
    for (std::size_t at = 8; at + 8 <= n;) {
        const std::uint32_t length = be32(at + 4);
        if (length < 8 || length > n - at) return false;
        // The table of contents lists 8-byte pairs of type and length; each listed length must
        // also be at least 8 and no more than the file.
        if (std::memcmp(d + at, "TOC ", 4) == 0)
            for (std::size_t e = at + 8; e + 8 <= at + length; e += 8)
                if (be32(e + 4) < 8 || be32(e + 4) > n) return false;
        at += length;
    }
    return true;
}

}  // namespace

std::unique_ptr<ImageSource> OpenWithQt(Bytes bytes, const char* format, const char* typeIdentifier) {
    if (std::strcmp(format, "icns") == 0 && !IcnsLengthsFit(*bytes)) return nullptr;
    // fromRawData wraps the bytes without copying, so they must outlive the buffer and reader;
    // both end with this call, after every image is decoded.
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes->data()),
                                                    static_cast<qsizetype>(bytes->size()));
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) return nullptr;
    QImageReader reader(&buffer, format);
    // Orientation is left to the caller, not applied by Qt.
    reader.setAutoTransform(false);
    // Qt's allocation limit is in megabytes, hence the shift by 20.
    reader.setAllocationLimit(static_cast<int>(kMaxBitmapBytes >> 20));
    if (!reader.canRead()) return nullptr;
    const QSize size = reader.size();
    // Only when Qt knows the size from the header; 1 byte a pixel is the least any image takes.
    if (size.isValid() && !FitsBitmapCap(static_cast<std::uint64_t>(size.width()),
                                         static_cast<std::uint64_t>(size.height()), 1))
        return nullptr;
    const bool stated = false;
    const int maxval = PnmMaxval(*bytes);
    std::vector<ImageRepresentation> representations;
    // Qt may report 0 images for single-image formats, so at least one read is tried.
    const int count = std::max(1, reader.imageCount());
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToNextImage()) break;
        ImageRepresentation rep;
        // A failed first image refuses the file; a later failure keeps the images already read.
        if (!ToRepresentation(reader.read(), format, stated, maxval, rep)) {
            if (i == 0) return nullptr;
            break;
        }
        representations.push_back(std::move(rep));
    }
    return MakeDecodedSource(typeIdentifier, std::move(representations));
}

}  // namespace platform::readers

// TIFF through libtiff: every directory of the file. Grey, RGB and CMYK images in strips or tiles
// are read as they are stored (MinIsWhite inverted, wider samples scaled, unassociated alpha
// premultiplied, associated alpha kept): unsigned samples of 8 to 32 bits over their whole range,
// signed ones from 0 to their largest value, floating-point ones (16, 32 or 64 bits) from 0 to 1.
// Everything else (palettes, bilevel and small depths, planar files, YCbCr) goes through
// libtiff's RGBA reader.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/WorkerBudget.h"
#include "platform/imageio/readers/Readers.h"

namespace platform::readers {
namespace {

// A read-only file in memory; libtiff reads strips from the mapping without copying them.
struct MemoryFile {
    // The bytes are borrowed from the Bytes held by the Handle's creator, which must outlive it.
    const std::uint8_t* data;
    std::uint64_t size;
    // A seek can move this past size; reads there return 0.
    std::uint64_t position = 0;
};

// Copies up to size bytes from the current position, fewer near the end, and advances the position
// by the amount copied.
tmsize_t Read(thandle_t h, void* buf, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (size <= 0 || f->position >= f->size) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f->size - f->position);
    std::memcpy(buf, f->data + f->position, n);
    f->position += n;
    return static_cast<tmsize_t>(n);
}
// Every write fails, since files are opened read-only.
tmsize_t Write(thandle_t, void*, tmsize_t) { return -1; }
// Sets the position relative to the start, the current position or the end, with no range check.
toff_t Seek(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    const std::uint64_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->size : 0;
    f->position = base + offset;
    return f->position;
}
int Close(thandle_t) { return 0; }
toff_t Size(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
// Hands libtiff the buffer itself, so mapped reads bypass Read.
int Map(thandle_t h, void** base, toff_t* size) {
    auto* f = static_cast<MemoryFile*>(h);
    *base = const_cast<std::uint8_t*>(f->data);
    *size = f->size;
    return 1;
}
void Unmap(thandle_t, void*, toff_t) {}
// Drops every error and warning message; failures reach callers through libtiff's return values
// instead.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// One libtiff handle over the bytes.
class Handle {
public:
    // file_ is declared before tiff_, so it exists before libtiff receives its address. Copying is
    // deleted because the handle points into this object.
    explicit Handle(const Bytes& bytes) : file_{bytes->data(), bytes->size()} {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
        // No buffer of libtiff's own (a strip, a tile, a directory's arrays) beyond what we would
        // allocate for a picture.
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxBitmapBytes));
        // The name "memory" only labels the handle; all I/O goes through the callbacks above.
        tiff_ = TIFFClientOpenExt("memory", "r", &file_, Read, Write, Seek, Close, Size, Map, Unmap, options);
        // The options are needed only while opening, so they are freed right after.
        TIFFOpenOptionsFree(options);
    }
    // tiff_ stays null when opening fails; get() then returns null, and callers check for it.
    ~Handle() {
        if (tiff_) TIFFClose(tiff_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    TIFF* get() const { return tiff_; }

private:
    MemoryFile file_;
    TIFF* tiff_ = nullptr;
};

// Holds the tags of one directory, with the defaults used where a tag is absent.
struct Directory {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE, inkSet = INKSET_CMYK;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    int colours = 1;            // colour samples
    int alphaKind = 0;          // 0 none, EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA
    bool tiled = false;
    bool straight = false;      // the bitmap keeps straight colour (read directly, asked for)
};

// Reads the current directory. Width and height stay 0 if their tags are missing, and a missing
// photometric tag becomes RGB for 3 or more samples, grey otherwise.
Directory ReadDirectory(TIFF* tif) {
    Directory d;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &d.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &d.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &d.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &d.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &d.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &d.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &d.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &d.orientation);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &d.photometric))
        d.photometric = d.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &d.inkSet);
    d.tiled = TIFFIsTiled(tif) != 0;
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    // Only the first extra sample is examined, and only an associated or unassociated alpha
    // counts.
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0 && extra &&
        (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA))
        d.alphaKind = extra[0];
    switch (d.photometric) {
        case PHOTOMETRIC_RGB:
        case PHOTOMETRIC_YCBCR:
        // A palette image has one index sample; YCbCr, like RGB, has three colours.
        case PHOTOMETRIC_PALETTE: d.colours = d.photometric == PHOTOMETRIC_PALETTE ? 1 : 3; break;
        case PHOTOMETRIC_SEPARATED: d.colours = 4; break;
        default: d.colours = 1; break;
    }
    // Drops the alpha when the samples cannot hold it, for example an RGB directory of 3 samples
    // that declares an extra sample.
    if (d.samples < d.colours + (d.alphaKind ? 1 : 0)) d.alphaKind = 0;
    return d;
}

// Whether the directory's samples are of a kind SampleTo8 reads.
bool KnownSamples(const Directory& d) {
    switch (d.sampleFormat) {
        // Unsigned depths such as 12 bits are accepted and read packed by SampleTo8.
        case SAMPLEFORMAT_UINT: return d.bits >= 8 && d.bits <= 32;
        case SAMPLEFORMAT_INT: return d.bits == 8 || d.bits == 16 || d.bits == 32;
        case SAMPLEFORMAT_IEEEFP: return d.bits == 16 || d.bits == 32 || d.bits == 64;
        default: return false;
    }
}

// Whether the samples can be read as they are stored.
bool Direct(const Directory& d) {
    if (!KnownSamples(d)) return false;
    // Planar-separate files and directories with fewer samples than colours go through the RGBA
    // reader.
    if (d.planar != PLANARCONFIG_CONTIG || d.samples < d.colours) return false;
    if (d.compression == COMPRESSION_OJPEG) return false;
    switch (d.photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_RGB: return true;
        // Separated images are read directly only as CMYK ink with at least four samples.
        case PHOTOMETRIC_SEPARATED: return d.inkSet == INKSET_CMYK && d.samples >= 4;
        default: return false;
    }
}

// Decodes a half float: 5 exponent bits, 10 mantissa bits, bias 15. 0x3C00 has exponent 15 and
// mantissa 0, giving 1024 * 2^-10 = 1.0; exponent 0 gives mantissa * 2^-24.
float HalfToFloat(std::uint16_t h) {
    const int exponent = h >> 10 & 0x1F, mantissa = h & 0x3FF;
    const float sign = h & 0x8000 ? -1.0f : 1.0f;
    if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
    if (exponent == 31) return mantissa ? std::numeric_limits<float>::quiet_NaN() : sign * INFINITY;
    return sign * std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
}

// Sample `i` of a row as decoded by libtiff (in the machine's byte order; depths that are not
// whole bytes packed from the high bit), scaled to 8 bits.
std::uint8_t SampleTo8(const Directory& d, const std::uint8_t* row, std::size_t i) {
    if (d.sampleFormat == SAMPLEFORMAT_IEEEFP) {
        double v;
        if (d.bits == 16) {
            std::uint16_t h;
            std::memcpy(&h, row + 2 * i, 2);
            v = HalfToFloat(h);
        } else if (d.bits == 32) {
            float f;
            std::memcpy(&f, row + 4 * i, 4);
            v = f;
        } else {
            std::memcpy(&v, row + 8 * i, 8);
        }
        // Negative values, zero and NaN give 0, values from 1 up give 255, and the rest round; 0.5
        // becomes 128.
        if (!(v > 0)) return 0;  // NaN too
        return v >= 1 ? 255 : static_cast<std::uint8_t>(v * 255 + 0.5);
    }
    if (d.sampleFormat == SAMPLEFORMAT_INT) {
        std::int64_t v;
        if (d.bits == 8) {
            v = static_cast<std::int8_t>(row[i]);
        } else if (d.bits == 16) {
            std::int16_t s;
            std::memcpy(&s, row + 2 * i, 2);
            v = s;
        } else {
            std::int32_t s;
            std::memcpy(&s, row + 4 * i, 4);
            v = s;
        }
        // top is the largest positive value, 32767 for 16 bits, and negatives clamp to 0. 16384
        // gives (16384 * 255 + 16383) / 32767 = 128.
        const std::int64_t top = (std::int64_t{1} << (d.bits - 1)) - 1;
        return v <= 0 ? 0 : static_cast<std::uint8_t>((v * 255 + top / 2) / top);
    }
    std::uint64_t v;
    switch (d.bits) {
        // Eight-bit samples pass unchanged and 16-bit ones use Scale16To8; 32-bit and odd depths
        // fall through to the rounded scaling below.
        case 8: return row[i];
        case 16: {
            std::uint16_t s;
            std::memcpy(&s, row + 2 * i, 2);
            return Scale16To8(s);
        }
        case 32: {
            std::uint32_t s;
            std::memcpy(&s, row + 4 * i, 4);
            v = s;
            break;
        }
        default: {
            // Packed from the high bit of the first byte on.
            const std::size_t bit = i * d.bits;
            // window gathers the bytes that hold the sample. For 12 bits and i = 1, the bits start
            // at 12, bytes 1 and 2 are read, tail is 0, and the low 12 bits are kept.
            std::uint64_t window = 0;
            const std::size_t first = bit / 8, last = (bit + d.bits - 1) / 8;
            for (std::size_t b = first; b <= last; ++b) window = window << 8 | row[b];
            const unsigned tail = static_cast<unsigned>((last + 1) * 8 - (bit + d.bits));
            v = (window >> tail) & ((std::uint64_t{1} << d.bits) - 1);
            break;
        }
    }
    // Rounded scaling by 255 / top; a 12-bit 2048 gives (522240 + 2047) / 4095 = 128. v * 255 fits
    // in 64 bits even at 32-bit depth.
    const std::uint64_t top = (std::uint64_t{1} << d.bits) - 1;
    return static_cast<std::uint8_t>((v * 255 + top / 2) / top);
}

// Bytes of `columns` stored pixels.
std::size_t RowBytes(const Directory& d, std::uint32_t columns) {
    // Rounds up to whole bytes, so 3 columns of one 12-bit sample take 5 bytes.
    return (static_cast<std::size_t>(columns) * d.samples * d.bits + 7) / 8;
}

// Turns `rows` rows of stored samples into bitmap rows.
void ConvertRows(const Directory& d, const std::uint8_t* in, std::size_t inStride, int rows, int x0, int columns,
                 Bitmap& out, int y0) {
    const int outComponents = out.components;
    const bool invert = d.photometric == PHOTOMETRIC_MINISWHITE;
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* src = in + inStride * r;
        // x0 is nonzero only for tiles, placing them within the bitmap row.
        std::uint8_t* dst = out.row(y0 + r) + static_cast<std::size_t>(x0) * outComponents;
        const bool premultiplied = d.alphaKind == EXTRASAMPLE_ASSOCALPHA;
        // Copies rows as they are when the 8-bit unsigned samples already match the bitmap's
        // layout and no premultiplication is due.
        if (d.bits == 8 && d.sampleFormat == SAMPLEFORMAT_UINT && !invert && d.samples == outComponents &&
            (d.alphaKind != EXTRASAMPLE_UNASSALPHA || d.straight)) {
            std::memcpy(dst, src, static_cast<std::size_t>(columns) * outComponents);
        } else if (d.straight && premultiplied && d.bits == 16 && d.sampleFormat == SAMPLEFORMAT_UINT) {
            // Made straight at the samples' own precision, then scaled: dividing 8-bit samples
            // would lose most of the colour where the alpha is small.
            const auto* s16 = reinterpret_cast<const std::uint16_t*>(src);
            for (int x = 0; x < columns; ++x) {
                // The alpha is the sample right after the colours. 16384 over an alpha of 32768
                // becomes 32768, and colours above their alpha clamp at 65535.
                const std::uint32_t a = s16[x * d.samples + d.colours];
                for (int c = 0; c < d.colours; ++c) {
                    std::uint32_t v = s16[x * d.samples + c];
                    if (invert) v = 65535 - v;
                    const std::uint32_t straight = a == 0 ? 0 : std::min<std::uint32_t>(65535, (v * 65535u + a / 2) / a);
                    dst[x * outComponents + c] = Scale16To8(straight);
                }
                dst[x * outComponents + d.colours] = Scale16To8(a);
            }
        } else {
            for (int x = 0; x < columns; ++x) {
                const std::size_t first = static_cast<std::size_t>(x) * d.samples;
                for (int c = 0; c < d.colours; ++c) {
                    const unsigned v = SampleTo8(d, src, first + c);
                    dst[x * outComponents + c] = static_cast<std::uint8_t>(invert ? 255 - v : v);
                }
                if (d.alphaKind) dst[x * outComponents + d.colours] = SampleTo8(d, src, first + d.colours);
            }
            // Unassociated alpha is premultiplied with PremultiplyRow unless straight colour is
            // kept.
            if (d.alphaKind == EXTRASAMPLE_UNASSALPHA && !d.straight) PremultiplyRow(dst, columns, outComponents);
        }
        // Runs after every branch above, including the plain copy.
        if (premultiplied && !d.straight) {
            // Stored premultiplied; a colour above its alpha is out of range.
            for (int x = 0; x < columns; ++x) {
                const std::uint8_t a = dst[x * outComponents + d.colours];
                for (int c = 0; c < d.colours; ++c)
                    dst[x * outComponents + c] = std::min(dst[x * outComponents + c], a);
            }
        }
    }
}

// Decodes strips [first, last) of the current directory into `out`.
bool ReadStrips(TIFF* tif, const Directory& d, std::uint32_t first, std::uint32_t last, Bitmap& out) {
    // Rows per strip default to the height and are clamped, so a value of 0 or one beyond the
    // height still gives whole strips.
    std::uint32_t rowsPerStrip = d.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, d.height);
    const std::size_t rowBytes = RowBytes(d, d.width);
    // The header's sizes (65535 samples a pixel, say) are checked before the strip is allocated.
    if (rowBytes == 0 || rowBytes > kMaxBitmapBytes / rowsPerStrip) return false;
    std::vector<std::uint8_t> buffer(rowBytes * rowsPerStrip);
    for (std::uint32_t s = first; s < last; ++s) {
        // Strip s starts at row s * rowsPerStrip, and the last strip may be shorter: with height
        // 100 and 16 rows a strip, strip 6 holds 4 rows.
        const std::uint32_t y0 = s * rowsPerStrip;
        if (y0 >= d.height) break;
        const int rows = static_cast<int>(std::min(rowsPerStrip, d.height - y0));
        const tmsize_t want = static_cast<tmsize_t>(rowBytes * rows);
        // Asks for exactly the rows present; a short or failed read fails the whole directory.
        if (TIFFReadEncodedStrip(tif, s, buffer.data(), want) < want) return false;
        ConvertRows(d, buffer.data(), rowBytes, rows, 0, static_cast<int>(d.width), out, static_cast<int>(y0));
    }
    return true;
}

bool ReadTiles(TIFF* tif, const Directory& d, Bitmap& out) {
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0) return false;
    const std::size_t tileRow = RowBytes(d, tw);
    // The tile buffer must hold th rows of tileRow bytes so that ConvertRows stays inside it.
    if (tileRow == 0 || tileRow > kMaxBitmapBytes / th) return false;
    const tmsize_t tileSize = TIFFTileSize(tif);
    if (tileSize <= 0 || static_cast<std::uint64_t>(tileSize) > kMaxBitmapBytes ||
        static_cast<std::size_t>(tileSize) < tileRow * th)
        return false;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(tileSize));
    // Edge tiles are clipped to the image in both directions, while the stride stays a full tile
    // row.
    for (std::uint32_t y = 0; y < d.height; y += th)
        for (std::uint32_t x = 0; x < d.width; x += tw) {
            if (TIFFReadTile(tif, buffer.data(), x, y, 0, 0) < 0) return false;
            ConvertRows(d, buffer.data(), tileRow, static_cast<int>(std::min(th, d.height - y)), static_cast<int>(x),
                        static_cast<int>(std::min(tw, d.width - x)), out, static_cast<int>(y));
        }
    return true;
}

// libtiff's RGBA reader: colour premultiplied by the alpha whatever the file's kind of alpha.
// The pixels come out as stored (the file's own orientation asked for, so that libtiff turns
// nothing), their orientation left for the caller as for the directly read images.
bool ReadRgba(TIFF* tif, const Directory& d, Bitmap& out) {
    // Needs 4 bytes per pixel; the caller checks this size against the cap before calling.
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(d.width) * d.height);
    // An orientation outside 1 to 8 is read as top-left, matching the orientation reported for the
    // image.
    const int origin = d.orientation >= 1 && d.orientation <= 8 ? d.orientation : ORIENTATION_TOPLEFT;
    if (!TIFFReadRGBAImageOriented(tif, d.width, d.height, raster.data(), origin, 0)) return false;
    const int n = out.components;
    for (std::uint32_t y = 0; y < d.height; ++y) {
        std::uint8_t* dst = out.row(static_cast<int>(y));
        const std::uint32_t* src = raster.data() + static_cast<std::size_t>(y) * d.width;
        for (std::uint32_t x = 0; x < d.width; ++x, dst += n) {
            const std::uint32_t p = src[x];
            // A grey bitmap keeps only the red channel of each RGBA value.
            if (out.model == ColorModel::Monochrome) {
                dst[0] = static_cast<std::uint8_t>(TIFFGetR(p));
            } else {
                dst[0] = static_cast<std::uint8_t>(TIFFGetR(p));
                dst[1] = static_cast<std::uint8_t>(TIFFGetG(p));
                dst[2] = static_cast<std::uint8_t>(TIFFGetB(p));
            }
            if (out.hasAlpha) dst[n - 1] = static_cast<std::uint8_t>(TIFFGetA(p));
        }
    }
    return true;
}

// Keeps the file's bytes and the directory count, and opens a fresh libtiff handle for each
// decode.
class TiffSource : public ImageSource {
public:
    TiffSource(Bytes bytes, std::size_t directories)
        : ImageSource("public.tiff"), bytes_(std::move(bytes)), directories_(directories) {}
    std::size_t count() const override { return directories_; }

    // Selects the directory, reads its pixels directly or through libtiff's RGBA reader, then adds
    // resolution, ICC profile and XMP.
    bool DecodeRepresentation(std::size_t index, ImageRepresentation& out) override {
        out = {};
        Handle handle(bytes_);
        TIFF* tif = handle.get();
        // Rejects an index above 0xFFFF before it is cast to tdir_t.
        if (!tif || index > 0xFFFF || !TIFFSetDirectory(tif, static_cast<tdir_t>(index))) return false;
        Directory d = ReadDirectory(tif);
        const bool direct = Direct(d);
        // Straight colour stays straight when asked for; associated alpha of 16 bits is made
        // straight before it is scaled to 8 bits.
        d.straight = direct && keepStraightAlpha() &&
                     (d.alphaKind == EXTRASAMPLE_UNASSALPHA ||
                      (d.alphaKind == EXTRASAMPLE_ASSOCALPHA && d.bits == 16 && d.sampleFormat == SAMPLEFORMAT_UINT));
        const bool grey = d.photometric == PHOTOMETRIC_MINISBLACK || d.photometric == PHOTOMETRIC_MINISWHITE;
        // Separated images become CMYK only when read directly; otherwise they come from the RGBA
        // reader as RGB.
        const ColorModel model = direct && d.photometric == PHOTOMETRIC_SEPARATED ? ColorModel::CMYK
                                 : grey                                           ? ColorModel::Monochrome
                                                                                  : ColorModel::RGB;
        const bool alpha = d.alphaKind != 0;
        // Both the bitmap and, for indirect reads, the 4-byte-per-pixel raster must fit the cap.
        if (!FitsBitmapCap(d.width, d.height, ComponentsOf(model) + (alpha ? 1 : 0)) ||
            (!direct && !FitsBitmapCap(d.width, d.height, 4)))
            return Fail(TooLargeToRead(d.width, d.height));
        Bitmap bitmap = Bitmap::Allocate(static_cast<int>(d.width), static_cast<int>(d.height), model, alpha);
        if (!bitmap) return Fail(FailureKind::NoResources);
        bool ok;
        if (!direct)
            ok = ReadRgba(tif, d, bitmap);
        else if (d.tiled)
            ok = ReadTiles(tif, d, bitmap);
        else
            ok = ReadStripsInParallel(tif, d, index, bitmap);
        if (!ok) {
            bytes_->Evict();
            return false;
        }

        bitmap.straightAlpha = d.straight;
        out.bitmap = std::move(bitmap);
        out.colorKind = d.photometric == PHOTOMETRIC_PALETTE    ? SourceColorKind::Indexed
                        : d.photometric == PHOTOMETRIC_SEPARATED ? SourceColorKind::CMYK
                        : grey                                   ? SourceColorKind::Grey
                                                                 : SourceColorKind::RGB;
        out.bitsPerSample = d.bits;
        out.hasAlpha = alpha;
        // The orientation is reported, not applied to the pixels.
        out.orientation = d.orientation >= 1 && d.orientation <= 8 ? d.orientation : 1;
        float xres = 0, yres = 0;
        std::uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) &&
            xres > 0 && yres > 0 && unit != RESUNIT_NONE) {
            // Converts centimetre units to inches, so 118.11 per centimetre gives about 300 dpi.
            const float scale = unit == RESUNIT_CENTIMETER ? 2.54f : 1.0f;
            out.dpiX = xres * scale;
            out.dpiY = yres * scale;
        }
        auto metadata = std::make_shared<ImageMetadata>();
        std::uint32_t length = 0;
        void* data = nullptr;
        if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &data) && data && length) {
            const auto* p = static_cast<const std::uint8_t*>(data);
            metadata->icc.assign(p, p + length);
        }
        if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &length, &data) && data && length)
            metadata->xmp.assign(static_cast<const char*>(data), length);
        out.metadata = std::move(metadata);
        bytes_->Evict();
        return true;
    }

private:
    // Strips are independent: a large image is decoded by the threads the caller's budget
    // allows (platform/WorkerBudget.h), each with a handle of its own over the same bytes.
    bool ReadStripsInParallel(TIFF* tif, const Directory& d, std::size_t index, Bitmap& out) {
        // Strips are the unit that reading is divided by.
        const std::uint32_t strips = TIFFNumberOfStrips(tif);
        const std::uint64_t pixels = static_cast<std::uint64_t>(d.width) * d.height;
        // Splits only images of at least 2^20 pixels (1024 by 1024) with at least 8 strips, into
        // no more parts than the budget or a quarter of the strips.
        const int parts = pixels < (1u << 20) || strips < 8
                              ? 1
                              : static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(WorkerBudget()), strips / 4));
        if (parts <= 1) return ReadStrips(tif, d, 0, strips, out);
        // Each part's share rounds up, so 50 strips in 4 parts give 13, 13, 13 and 11.
        const std::uint32_t share = (strips + static_cast<std::uint32_t>(parts) - 1) / static_cast<std::uint32_t>(parts);
        // Uses char rather than vector<bool> so that each part writes its own byte, not a bit
        // shared with another part.
        std::vector<char> ok(static_cast<std::size_t>(parts), 0);
        ParallelFor(parts, [&](int k) {
            const std::uint32_t first = static_cast<std::uint32_t>(k) * share;
            const std::uint32_t last = std::min(strips, first + share);
            // Part 0 uses the caller's handle, and each other part opens its own, since a TIFF
            // handle keeps a position and a current directory. Parts write disjoint rows of out.
            if (k == 0) {
                ok[0] = ReadStrips(tif, d, first, last, out);
                return;
            }
            Handle own(bytes_);
            ok[static_cast<std::size_t>(k)] = own.get() && TIFFSetDirectory(own.get(), static_cast<tdir_t>(index)) &&
                                              ReadStrips(own.get(), d, first, last, out);
        });
        // A failure in any part fails the whole image.
        return std::all_of(ok.begin(), ok.end(), [](char v) { return v != 0; });
    }

    Bytes bytes_;
    std::size_t directories_;
};

}  // namespace

// A handle that fails to open counts as zero directories and reports damage. The handle is closed
// on return, and the source keeps the bytes to reopen later.
std::unique_ptr<ImageSource> OpenTiff(Bytes bytes, Failure* why) {
    Handle handle(bytes);
    const tdir_t directories = handle.get() ? TIFFNumberOfDirectories(handle.get()) : 0;
    if (directories == 0) {
        if (why) *why = {FailureKind::Damaged, "no picture directory that libtiff can read"};
        return nullptr;
    }
    const Directory first = ReadDirectory(handle.get());
    // Only the first directory's size is checked here; each directory is checked again when it is
    // decoded.
    if (!FitsBitmapCap(first.width, first.height, 1)) {
        if (why) *why = TooLargeToRead(first.width, first.height);
        return nullptr;
    }
    return std::make_unique<TiffSource>(std::move(bytes), directories);
}

}  // namespace platform::readers

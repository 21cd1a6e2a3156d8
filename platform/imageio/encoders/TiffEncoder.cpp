// TIFF through libtiff's client interface, into memory or a file as the rows arrive.
#include <tiffio.h>

#include <algorithm>
#include <atomic>

#include "platform/WorkerBudget.h"
#include "platform/imageio/LzwStrip.h"
#include "platform/imageio/encoders/Encoders.h"
#include "platform/imageio/PixelRows.h"
#include "platform/imageio/RowEncoder.h"
#include "platform/imageio/TiffSink.h"
#include "platform/imageio/TiffWriter.h"

namespace platform {

// Target size of an uncompressed strip, 256 << 10 = 262144 bytes. Begin divides it by the row size
// to pick the rows per strip.
constexpr std::size_t kStripBytes = std::size_t{256} << 10;

// Sets every tag of one directory and resets the row count. Begin must come before WriteRows and
// End on the same writer. It returns true whatever TIFFSetField reports.
bool TiffDirectoryWriter::Begin(TIFF* tiff, const Bitmap& shape, const TiffDirectoryOptions& options) {
    tiff_ = tiff;
    height_ = shape.height;
    // Rows written so far. WriteRows uses it to place each band, and End only closes the directory
    // once it reaches height_.
    rows_ = 0;
    // CMYK with alpha stays CMYK, its alpha an extra sample.
    layout_ = shape.model == ColorModel::CMYK && shape.hasAlpha && options.cmykAllowed
                  ? PixelLayout::CMYKA
                  : LayoutFor(shape, options.alpha, options.cmykAllowed);
    // With 8 bits per sample, the bytes per pixel also serve as the samples per pixel; RGBA gives
    // 4.
    const int samples = BytesPerPixel(layout_);
    const bool alpha = layout_ == PixelLayout::GrayAlpha || layout_ == PixelLayout::RGBA || layout_ == PixelLayout::CMYKA;
    const bool separated = layout_ == PixelLayout::CMYK || layout_ == PixelLayout::CMYKA;
    // Separated for both CMYK layouts, min-is-black for both grey layouts, and RGB for the rest.
    const std::uint16_t photometric = separated ? PHOTOMETRIC_SEPARATED
                                      : (layout_ == PixelLayout::Gray || layout_ == PixelLayout::GrayAlpha)
                                          ? PHOTOMETRIC_MINISBLACK
                                          : PHOTOMETRIC_RGB;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(shape.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(shape.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    if (separated) TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(options.orientation));
    // Resolution tags are written only when both values are positive. Otherwise the file carries
    // no resolution at all.
    if (options.dpiX > 0 && options.dpiY > 0) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, options.dpiX);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, options.dpiY);
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(options.compression));
    // The one extra sample is declared unassociated alpha, that is, colour not premultiplied by
    // it.
    if (alpha) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (options.metadata) {
        const IccSpace space = IccColorSpace(options.metadata->icc);
        const bool grey = layout_ == PixelLayout::Gray || layout_ == PixelLayout::GrayAlpha;
        const bool cmyk = separated;
        // The profile is embedded only when its colour space matches the written layout. For
        // example, an RGB profile with a grey layout is left out, because readers would apply it
        // to samples of another space.
        if ((space == IccSpace::Grey && grey) || (space == IccSpace::CMYK && cmyk) ||
            (space == IccSpace::RGB && !grey && !cmyk))
            TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(options.metadata->icc.size()),
                         options.metadata->icc.data());
        // An empty XMP packet is not written.
        if (!options.metadata->xmp.empty())
            TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(options.metadata->xmp.size()),
                         options.metadata->xmp.data());
    }
    // Page tags only when a page index is given; the count comes with it.
    if (options.pageIndex) {
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, *options.pageIndex, options.pageCount);
    }
    // LZW starts afresh in every strip: libtiff's default of about 8 KiB (2 rows of a wide page)
    // makes the files much larger, 64 KiB strips still somewhat. 256 KiB, and at least 64 rows,
    // make them as small as tiffcp's 64-row strips, and no slower.
    const std::size_t rowBytes = static_cast<std::size_t>(shape.width) * samples;
    // Example: a 1000-pixel RGB row is 3000 bytes, and 262144 / 3000 gives 87 rows. An 8000-pixel
    // RGBA row is 32000 bytes, giving 8 rows, which is raised to 64.
    const std::size_t rowsPerStrip = std::max<std::size_t>(64, kStripBytes / rowBytes);
    // Capped at the height, so a 40-row picture becomes one strip of 40 rows.
    rowsPerStrip_ = static_cast<int>(std::min(rowsPerStrip, static_cast<std::size_t>(shape.height)));
    // Kept so that WriteRows can choose the parallel LZW path.
    compression_ = options.compression;
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rowsPerStrip_));
    return true;
}

// The whole picture at once in LZW: its strips compressed side by side on the call's threads, a
// few at a time (so that only those are held compressed), and written in order as raw strips.
bool TiffDirectoryWriter::WriteLzwStrips(const Bitmap& image) {
    // libtiff's strip count must equal the height divided by the rows per strip, rounded up; 1000
    // rows at 87 per strip make 12. Otherwise strip k would not cover rows from k × rowsPerStrip,
    // and nothing is written.
    const std::uint32_t strips = TIFFNumberOfStrips(tiff_);
    if (rowsPerStrip_ < 1 || strips != static_cast<std::uint32_t>((height_ + rowsPerStrip_ - 1) / rowsPerStrip_))
        return false;
    // Twice the worker budget, at least 2. It bounds how many compressed strips are held at once,
    // and their buffers are reused from batch to batch.
    const int batch = std::max(1, WorkerBudget()) * 2;
    std::vector<std::vector<std::uint8_t>> compressed(static_cast<std::size_t>(batch));
    for (std::uint32_t first = 0; first < strips; first += static_cast<std::uint32_t>(batch)) {
        const int count = static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(batch), strips - first));
        std::atomic<bool> failed{false};
        // Each task builds its own PixelRows and writes only compressed[k], so the tasks share
        // nothing but the source bitmap and the failure flag.
        ParallelFor(count, [&](int k) {
            const int top = static_cast<int>(first + static_cast<std::uint32_t>(k)) * rowsPerStrip_;
            const int rows = std::min(rowsPerStrip_, height_ - top);
            std::vector<std::uint8_t>& out = compressed[static_cast<std::size_t>(k)];
            try {
                PixelRows source(image, layout_);
                const std::size_t rowBytes = static_cast<std::size_t>(source.RowBytes());
                const std::size_t bytes = rowBytes * static_cast<std::size_t>(rows);
                // Rows already in the file's layout, one after the other, are compressed where they lie.
                if (source.Row(top) == image.row(top) && static_cast<std::size_t>(image.stride) == rowBytes) {
                    CompressLzwStrip(image.row(top), bytes, out);
                    return;
                }
                // Otherwise the rows are converted one by one into a contiguous buffer of the
                // strip's size.
                std::vector<std::uint8_t> strip(bytes);
                for (int y = 0; y < rows; ++y)
                    source.RowInto(top + y, strip.data() + rowBytes * static_cast<std::size_t>(y));
                CompressLzwStrip(strip.data(), strip.size(), out);
            } catch (...) {
                // An exception is recorded in the flag instead of leaving the task, and the whole
                // write fails once the batch ends.
                failed = true;  // no memory for the strip
            }
        });
        if (failed) return false;
        // Strips are written in index order after their batch. Raw strips are stored as given, so
        // libtiff does not compress them again.
        for (int k = 0; k < count; ++k) {
            std::vector<std::uint8_t>& out = compressed[static_cast<std::size_t>(k)];
            if (TIFFWriteRawStrip(tiff_, first + static_cast<std::uint32_t>(k), out.data(),
                                  static_cast<tmsize_t>(out.size())) < 0)
                return false;
        }
    }
    return true;
}

// Bands must arrive top to bottom, after Begin. A band that would run past the height is refused.
bool TiffDirectoryWriter::WriteRows(const Bitmap& band) {
    if (!tiff_ || rows_ + band.height > height_) return false;
    // The parallel path is taken only for LZW when the whole picture arrives as the first band.
    // Other bands go scanline by scanline, compressed by libtiff.
    if (compression_ == COMPRESSION_LZW && rows_ == 0 && band.height == height_) {
        if (!WriteLzwStrips(band)) return false;
        rows_ = height_;
        return true;
    }
    PixelRows rows(band, layout_);
    for (int y = 0; y < band.height; ++y) {
        // libtiff only reads the row (it encodes from its own buffer).
        auto* row = const_cast<std::uint8_t*>(rows.Row(y));
        // The row number is absolute, rows_ + y, so each band continues where the last one
        // stopped.
        if (TIFFWriteScanline(tiff_, row, static_cast<std::uint32_t>(rows_ + y), 0) < 0) return false;
    }
    rows_ += band.height;
    return true;
}

// Fails unless every row has been written. TIFFWriteDirectory then completes this directory, so
// that another may follow.
bool TiffDirectoryWriter::End() { return tiff_ && rows_ == height_ && TIFFWriteDirectory(tiff_) != 0; }

// Writes the whole picture as one band, so an LZW directory takes the parallel strip path.
bool WriteTiffDirectory(TIFF* tiff, const Bitmap& image, const TiffDirectoryOptions& options) {
    TiffDirectoryWriter writer;
    return writer.Begin(tiff, image, options) && writer.WriteRows(image) && writer.End();
}

// Compresses the picture once into an in-memory TIFF and copies out each strip's bytes.
// WriteCompressedTiffDirectory can then store them in another file without compressing again. Any
// failure gives nullopt.
std::optional<CompressedTiffStrips> CompressTiffStrips(const Bitmap& image, const TiffDirectoryOptions& options) {
    // The picture as a TIFF in memory, whose strips are taken out before it is closed.
    std::vector<std::uint8_t> file;
    raster::TiffSink sink(file);
    TIFF* tiff = sink.tiff();
    TiffDirectoryWriter writer;
    // TIFFFlushData writes the strip data without the directory, which fixes the strip offsets and
    // byte counts read next.
    if (!tiff || !writer.Begin(tiff, image, options) || !writer.WriteRows(image) || !TIFFFlushData(tiff) ||
        sink.failed())
        return std::nullopt;
    const std::uint32_t count = TIFFNumberOfStrips(tiff);
    std::uint64_t* offsets = nullptr;
    std::uint64_t* sizes = nullptr;
    // The offsets and counts are read as 64-bit arrays.
    if (!TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &sizes) ||
        !offsets || !sizes)
        return std::nullopt;
    CompressedTiffStrips compressed;
    compressed.strips.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each strip must lie inside the buffer. Comparing size with file.size() - offset avoids
        // overflowing offset + size.
        if (offsets[i] > file.size() || sizes[i] > file.size() - offsets[i]) return std::nullopt;
        const auto from = file.begin() + static_cast<std::ptrdiff_t>(offsets[i]);
        compressed.strips.emplace_back(from, from + static_cast<std::ptrdiff_t>(sizes[i]));
    }
    return compressed;
}

// The shape and options must match those given to CompressTiffStrips, since Begin recomputes the
// strip layout and only the strip count is checked here.
bool WriteCompressedTiffDirectory(TIFF* tiff, const Bitmap& shape, const TiffDirectoryOptions& options,
                                  const CompressedTiffStrips& compressed) {
    TiffDirectoryWriter writer;
    if (!writer.Begin(tiff, shape, options) || compressed.strips.size() != TIFFNumberOfStrips(tiff)) return false;
    for (std::size_t i = 0; i < compressed.strips.size(); ++i) {
        const std::vector<std::uint8_t>& strip = compressed.strips[i];
        // libtiff only reads the data.
        if (TIFFWriteRawStrip(tiff, static_cast<std::uint32_t>(i), const_cast<std::uint8_t*>(strip.data()),
                              static_cast<tmsize_t>(strip.size())) < 0)
            return false;
    }
    return TIFFWriteDirectory(tiff) != 0;
}

namespace {

// One TIFF image written as its rows arrive.
class TiffRowEncoder final : public RowEncoder {
public:
    TiffRowEncoder(ByteSink& sink) : file_(sink) {}

    // Must succeed before WriteRows or Finish. A failure leaves its message in message_.
    bool Start(const Bitmap& shape, const DestinationProperties& properties) {
        if (!file_.tiff()) return Failed();
        TiffDirectoryOptions options;
        // Either resolution stands in for the other when it is missing; only a height of 300 gives
        // 300 × 300. With neither, both are 0, and Begin writes no resolution.
        options.dpiX = properties.dpiWidth.value_or(properties.dpiHeight.value_or(0));
        options.dpiY = properties.dpiHeight.value_or(options.dpiX);
        // Without a compression in the properties, the strips are stored uncompressed.
        options.compression = properties.tiffCompression.value_or(COMPRESSION_NONE);
        options.orientation = properties.orientation.value_or(1);
        options.alpha = properties.hasAlpha;
        options.metadata = properties.metadata.get();
        return writer_.Begin(file_.tiff(), shape, options) || Failed();
    }
    // A failure already reported by the sink stops further rows.
    bool WriteRows(const Bitmap& band) override { return (!file_.failed() && writer_.WriteRows(band)) || Failed(); }
    // End writes the directory before the file is closed.
    bool Finish() override { return (writer_.End() && file_.Close()) || Failed(); }

private:
    // Always returns false, so it can end an || chain. Only the first message is kept, taken from
    // the sink when it has one.
    bool Failed() {
        if (message_.empty()) message_ = file_.message().empty() ? "libtiff refused the image" : file_.message();
        return false;
    }
    raster::TiffSink file_;
    TiffDirectoryWriter writer_;
};

}  // namespace

namespace encoders {

std::unique_ptr<RowEncoder> OpenTIFFRows(const Bitmap& shape, const DestinationProperties& properties, ByteSink& sink,
                                         Failure* why) {
    // An empty shape is refused before the sink is touched.
    if (shape.width < 1 || shape.height < 1) return NotOpened(UnusablePicture(), why);
    auto encoder = std::make_unique<TiffRowEncoder>(sink);
    if (!encoder->Start(shape, properties)) return NotOpened(EncoderError(encoder->message()), why);
    return encoder;
}

Failure EncodeTIFF(const Bitmap& image, const DestinationProperties& properties, std::vector<std::uint8_t>& out) {
    // A run that reports success but leaves out empty is still turned into a failure.
    Failure failure = EncodeInOneBand(OpenTIFFRows, image, properties, out);
    if (failure.ok() && out.empty()) return EncoderError("libtiff wrote nothing");
    return failure;
}

const OutputFormat kTIFFFormat{
    .code = 10,
    .menuTitle = "TIFF",
    .menuPosition = 4,
    .typeIdentifier = "public.tiff",
    .colorModels = {true, true, true},
    .resolutionEditable = true,
    .recordCarriesResolution = true,
    .tiffCompression = COMPRESSION_LZW,
    .keepsMetadata = true,
    .bitmapRepWrites = true,
    .bitmapFileType = BitmapFileType::TIFF,
    .extension = "tif",
    .source = SourceKind::Common,
    .name = "TIFF",
    .encode = EncodeTIFF,
    .rows = OpenTIFFRows,
};

// Rendered in CMYK whatever the colour model, and written at 72 dots per inch although its
// resolution box is usable.
const OutputFormat kTIFFCMYKFormat{
    .code = 13,
    .menuTitle = "TIFF (CMYK)",
    .menuPosition = 5,
    .typeIdentifier = "public.tiff",
    .resolutionEditable = true,
    .tiffCompression = COMPRESSION_LZW,
    .keepsMetadata = true,
    .bitmapRepWrites = true,
    .bitmapFileType = BitmapFileType::TIFF,
    .extension = "tif",
    .source = SourceKind::Common,
    .name = "TIFF",
    .encode = EncodeTIFF,
    .rows = OpenTIFFRows,
};

// One file per document (a range of one page is written as type 10).
const OutputFormat kMultiPageTIFFFormat{
    .code = 23,
    .menuTitle = "Multi-Page TIFF",
    .menuPosition = 6,
    .typeIdentifier = "public.tiff",
    .colorModels = {true, true, true},
    .resolutionEditable = true,
    .recordCarriesResolution = true,
    .tiffCompression = COMPRESSION_LZW,
    .bitmapFileType = BitmapFileType::TIFF,
    .extension = "tif",
    .source = SourceKind::Common,
    .name = "TIFF",
    .encode = EncodeTIFF,
    .rows = OpenTIFFRows,
};

}  // namespace encoders
}  // namespace platform

// Photoshop document: one flattened image, no layers.
// Format: Adobe Photoshop File Formats Specification (header, colour mode data, image resources,
// layer and mask information, image data). Pages wider or taller than 30000 pixels are written as
// the large document variant (version 2), which allows 300000.
#include <algorithm>
#include <iterator>
#include <memory>

#include "platform/imageio/RowEncoder.h"
#include "platform/imageio/ByteWriter.h"
#include "platform/imageio/encoders/Encoders.h"
#include "platform/imageio/RasterPrep.h"

namespace platform::encoders {
namespace {

using bytes::PutBE16;
using bytes::PutBE32;

constexpr int kPsdLimit = 30000;
constexpr int kPsbLimit = 300000;

// Rows converted at a time: the channels are written one after the other, each a band of the
// page at a time, so that the encoder holds a band and its PackBits rows, never a copy of the
// page (the planes of the whole page and their compressed rows would take several times the
// picture).
constexpr std::size_t kBandBytes = std::size_t{4} << 20;

// Rows [y0, y0 + rows) of `image`, as a bitmap of their own over the same memory.
Bitmap BandOf(const Bitmap& image, int y0, int rows) {
    Bitmap band = image;
    band.data = const_cast<std::uint8_t*>(image.row(y0));
    band.height = rows;
    return band;
}

}  // namespace

Failure EncodePhotoshopInto(const Bitmap& image, const DestinationProperties& properties, ByteSink& sink) {
    if (image.width < 1 || image.height < 1) return UnusablePicture();
    if (image.width > kPsbLimit || image.height > kPsbLimit) return SideBeyondFormat("Photoshop", kPsbLimit);
    const bool large = image.width > kPsdLimit || image.height > kPsdLimit;
    const int mode = image.model == ColorModel::Monochrome ? 1 : image.model == ColorModel::CMYK ? 4 : 3;
    // Straight alpha, when kept, is the last channel.
    raster::Pixels first;
    if (!raster::ToNative(BandOf(image, 0, 1), raster::Alpha::Straight, first)) return UnusablePicture();
    const int channels = first.channels;
    const int inks = mode == 4 ? 4 : 0;

    std::vector<std::uint8_t> out;
    static constexpr std::uint8_t kSignature[] = {'8', 'B', 'P', 'S'};
    out.assign(std::begin(kSignature), std::end(kSignature));
    PutBE16(out, large ? 2 : 1);
    out.insert(out.end(), 6, 0);
    PutBE16(out, static_cast<std::uint32_t>(channels));
    PutBE32(out, static_cast<std::uint32_t>(image.height));
    PutBE32(out, static_cast<std::uint32_t>(image.width));
    PutBE16(out, 8);
    PutBE16(out, static_cast<std::uint32_t>(mode));

    PutBE32(out, 0);  // colour mode data: none

    // Image resources: ResolutionInfo (0x03ED), pixels per inch shown in inches.
    PutBE32(out, 28);
    out.insert(out.end(), {'8', 'B', 'I', 'M'});
    PutBE16(out, 0x03ED);
    PutBE16(out, 0);  // empty name, padded to even
    PutBE32(out, 16);
    PutBE32(out, bytes::Fixed16(raster::DpiOr72(properties.dpiWidth)));
    PutBE16(out, 1);
    PutBE16(out, 1);
    PutBE32(out, bytes::Fixed16(raster::DpiOr72(properties.dpiHeight)));
    PutBE16(out, 1);
    PutBE16(out, 1);

    // Layer and mask information: none.
    if (large) PutBE32(out, 0);
    PutBE32(out, 0);

    // Image data, PackBits per row: all row byte counts first, then the rows, channel by
    // channel. The counts are written once the rows are.
    PutBE16(out, 1);
    const std::uint64_t countsAt = sink.Size() + out.size();
    const std::size_t countSize = large ? 4 : 2;
    const std::size_t rows = static_cast<std::size_t>(channels) * static_cast<std::size_t>(image.height);
    std::vector<std::uint8_t> counts(rows * countSize, 0);
    out.insert(out.end(), counts.begin(), counts.end());
    if (!sink.Append(out.data(), out.size())) return SinkFailure(sink);

    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(channels);
    const int bandRows = static_cast<int>(std::clamp<std::size_t>(kBandBytes / rowBytes, 1, static_cast<std::size_t>(image.height)));
    raster::Pixels band;
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(image.width));
    std::size_t row = 0;
    for (int c = 0; c < channels; ++c) {
        for (int y0 = 0; y0 < image.height; y0 += bandRows) {
            const int n = std::min(bandRows, image.height - y0);
            if (!raster::ToNative(BandOf(image, y0, n), raster::Alpha::Straight, band)) return UnusablePicture();
            out.clear();
            for (int y = 0; y < n; ++y, ++row) {
                const std::uint8_t* from = band.row(y) + c;
                if (c < inks) {
                    for (int x = 0; x < image.width; ++x) plane[x] = static_cast<std::uint8_t>(255 - from[x * channels]);  // ink stored as 255 = none
                } else {
                    for (int x = 0; x < image.width; ++x) plane[x] = from[x * channels];
                }
                const std::size_t before = out.size();
                raster::PackBits(plane.data(), plane.size(), out);
                const std::size_t length = out.size() - before;
                for (std::size_t b = 0; b < countSize; ++b)
                    counts[row * countSize + b] = static_cast<std::uint8_t>(length >> (8 * (countSize - 1 - b)));
            }
            if (!sink.Append(out.data(), out.size())) return SinkFailure(sink);
        }
    }
    if (!sink.WriteAt(countsAt, counts.data(), counts.size())) return SinkFailure(sink);
    return {};
}

Failure EncodePhotoshop(const Bitmap& image, const DestinationProperties& properties, std::vector<std::uint8_t>& out) {
    out.clear();
    MemorySink sink(out);
    return EncodePhotoshopInto(image, properties, sink);
}

const OutputFormat kPhotoshopFormat{
    .code = 1,
    .menuTitle = "Photoshop (PSD)",
    .menuPosition = 10,
    .typeIdentifier = "com.adobe.photoshop-image",
    .colorModels = {true, true, true},
    .resolutionEditable = true,
    .recordCarriesResolution = true,
    .keepsMetadata = true,
    .extension = "psd",
    .source = SourceKind::Common,
    .name = "Photoshop",
    .maxSide = kPsbLimit,
    .encode = EncodePhotoshop,
    .into = EncodePhotoshopInto,
};

}  // namespace platform::encoders

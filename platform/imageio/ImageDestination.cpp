#include "platform/imageio/ImageDestination.h"

#include <cstdio>
#include <utility>

#include "platform/imageio/RowEncoder.h"
#include "platform/imageio/OutputFormat.h"

namespace platform {
namespace {

// The encoder of a type identifier: that of the first format registered under it (the formats
// that share an identifier share their encoder); an identifier no format has is refused.
const OutputFormat* FindRow(std::string_view typeIdentifier) {
    if (typeIdentifier.empty()) return nullptr;
    for (const OutputFormat* format : OutputFormats())
        if (format->typeIdentifier && format->encode && format->typeIdentifier == typeIdentifier) return format;
    return nullptr;
}

}  // namespace

ImageEncoder FindImageEncoder(std::string_view typeIdentifier) {
    const OutputFormat* row = FindRow(typeIdentifier);
    return row ? row->encode : nullptr;
}

EncoderFacts FactsOfEncoder(std::string_view typeIdentifier) {
    const OutputFormat* row = FindRow(typeIdentifier);
    return row ? EncoderFacts{row->name, row->maxSide, row->rows != nullptr, row->smallBands} : EncoderFacts{};
}

std::unique_ptr<RowEncoder> OpenRowEncoder(std::string_view typeIdentifier, const Bitmap& shape,
                                           const DestinationProperties& properties, ByteSink& sink) {
    const OutputFormat* row = FindRow(typeIdentifier);
    return row && row->rows ? row->rows(shape, properties, sink) : nullptr;
}

std::vector<std::string_view> EncoderTypeIdentifiers() {
    std::vector<std::string_view> identifiers;
    for (const OutputFormat* format : OutputFormats())
        if (FindRow(format->typeIdentifier ? format->typeIdentifier : "") == format)
            identifiers.push_back(format->typeIdentifier);
    return identifiers;
}

bool EncodesIntoSink(std::string_view typeIdentifier) {
    const OutputFormat* row = FindRow(typeIdentifier);
    return row && row->into;
}

bool EncodeImageInto(std::string_view typeIdentifier, const Bitmap& image, const DestinationProperties& properties,
                     ByteSink& sink) {
    const OutputFormat* row = FindRow(typeIdentifier);
    return row && row->into && image && row->into(image, properties, sink);
}

bool EncodeImageData(std::string_view typeIdentifier, const Bitmap& image,
                     const DestinationProperties& properties, std::vector<std::uint8_t>& out) {
    out.clear();
    ImageEncoder encoder = FindImageEncoder(typeIdentifier);
    if (!encoder || !image) return false;
    if (!encoder(image, properties, out)) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace platform

/*
 * Looks up the registered output formats by type identifier and hands out their encoders, facts
 * and entry points. It also wraps the whole-picture and into-sink encoders with the checks and
 * failure reporting their callers rely on. Every lookup goes through FindRow, so the first format
 * with a matching identifier and a whole-picture encoder answers for all formats sharing that
 * identifier. The failures encoders return are built here too, each with its kind and its words.
 */
#include "platform/imageio/ImageDestination.h"

#include <cstdio>
#include <string>
#include <utility>

#include "platform/imageio/RowEncoder.h"
#include "platform/imageio/OutputFormat.h"
#include "platform/imageio/RasterPrep.h"

namespace platform {
namespace {

// The encoder of a type identifier: that of the first format registered under it (the formats
// that share an identifier share their encoder); an identifier no format has is refused.
const OutputFormat* FindRow(std::string_view typeIdentifier) {
    // An empty identifier is refused before the scan; EncoderTypeIdentifiers passes "" for formats
    // without an identifier, so those never match.
    if (typeIdentifier.empty()) return nullptr;
    // A format matches only when it has both an identifier and a whole-picture encoder. A format
    // with only a rows or into entry point is therefore never found here, nor by OpenRowEncoder or
    // EncodeImageInto.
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
    // A refused identifier gets the default facts: an empty name, maxSide 0 and no streaming.
    return row ? EncoderFacts{row->name, row->maxSide, row->rows != nullptr, row->smallBands} : EncoderFacts{};
}

std::unique_ptr<RowEncoder> OpenRowEncoder(std::string_view typeIdentifier, const Bitmap& shape,
                                           const DestinationProperties& properties, ByteSink& sink, Failure* why) {
    const OutputFormat* row = FindRow(typeIdentifier);
    // A refused identifier, or a format without a rows opener, gives nullptr and leaves `why`
    // untouched; only the opener fills it.
    return row && row->rows ? row->rows(shape, properties, sink, why) : nullptr;
}

std::vector<std::string_view> EncoderTypeIdentifiers() {
    std::vector<std::string_view> identifiers;
    // A format is listed only when FindRow returns that very descriptor. Of two formats sharing an
    // identifier, only the first is listed, and formats without an identifier or encoder are
    // skipped.
    for (const OutputFormat* format : OutputFormats())
        if (FindRow(format->typeIdentifier ? format->typeIdentifier : "") == format)
            identifiers.push_back(format->typeIdentifier);
    return identifiers;
}

bool EncodesIntoSink(std::string_view typeIdentifier) {
    const OutputFormat* row = FindRow(typeIdentifier);
    return row && row->into;
}

namespace {

// Stores the failure when `why` is given and returns false, so callers can write `return
// Refused(...)`, or `ok() || Refused(...)` to return true on success.
bool Refused(Failure failure, Failure* why) {
    if (why) *why = std::move(failure);
    return false;
}

}  // namespace

bool EncodeImageInto(std::string_view typeIdentifier, const Bitmap& image, const DestinationProperties& properties,
                     ByteSink& sink, Failure* why) {
    const OutputFormat* row = FindRow(typeIdentifier);
    // The identifier is checked before the picture, so an unknown type reports Unsupported even
    // for an unusable picture.
    if (!row || !row->into) return Refused({FailureKind::Unsupported, "no encoder writes it into a file"}, why);
    if (!raster::IsUsable(image)) return Refused(UnusablePicture(), why);
    Failure failure = row->into(image, properties, sink);
    return failure.ok() || Refused(std::move(failure), why);
}

bool EncodeImageData(std::string_view typeIdentifier, const Bitmap& image,
                     const DestinationProperties& properties, std::vector<std::uint8_t>& out, Failure* why) {
    // Emptied first, so that every refused call leaves `out` empty, as the header promises.
    out.clear();
    ImageEncoder encoder = FindImageEncoder(typeIdentifier);
    if (!encoder) return Refused({FailureKind::Unsupported, "no encoder for " + std::string(typeIdentifier)}, why);
    // A picture whose rows are shorter than its samples, or whose samples do not match its
    // colour model, would be read past its rows.
    if (!raster::IsUsable(image)) return Refused(UnusablePicture(), why);
    Failure failure = encoder(image, properties, out);
    if (failure.failed()) {
        // The encoder may have appended part of a file before failing, so `out` is emptied again.
        out.clear();
        return Refused(std::move(failure), why);
    }
    return true;
}

Failure UnusablePicture() {
    return {FailureKind::Unsupported, "a picture without pixels, or whose samples do not match its colour model"};
}

Failure SideBeyondFormat(const char* format, int maxSide) {
    return {FailureKind::TooLargeForFormat, std::string(format) + ": at most " + std::to_string(maxSide) + " pixels a side"};
}

Failure NoMemoryToEncode() { return {FailureKind::NoResources, "no memory"}; }

Failure EncoderError(std::string words) { return {FailureKind::WriterError, std::move(words)}; }

}  // namespace platform

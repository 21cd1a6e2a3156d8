// The writer layer of the converter: destination properties, type identifiers and the file.
#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "engine/ImageConverter.h"
#include "engine/OutputFile.h"
#include "engine/OutputTypes.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/imageio/RowEncoder.h"

std::string ImageConverter::CreateUTIForOutputType() const { return TypeIdentifierForOutputType(imageType); }

// Metadata is copied whole only when it was asked for and the output type can hold it; otherwise
// only the source's profile is carried. The type's facts and the converter's settings are laid
// over that afterwards, so they win over anything copied.
platform::DestinationProperties ImageConverter::CreateDestinationProperties() const {
    platform::DestinationProperties properties;
    if (keepMetadata && TypeKeepsMetadata(imageType))
        CopySourceImageProperties(properties);
    else
        CarrySourceProfile(properties);
    const OutputTypeFacts& type = WriterFactsForOutputType(imageType);
    if (orientation != 0) properties.orientation = orientation;
    if (type.alpha && !alphaOnlyFromImage) properties.hasAlpha = true;
    // Both values are written when either is nonzero: resolutionX 300 with resolutionY 0 gives
    // dpiWidth 300 and dpiHeight 0.
    if (resolutionX != 0 || resolutionY != 0) {
        properties.dpiWidth = resolutionX;
        properties.dpiHeight = resolutionY;
    }
    if (type.tiffCompression != 0) properties.tiffCompression = type.tiffCompression;
    // Quality reaches the encoder only for lossy types; lossless types ignore the setting.
    if (type.lossy) properties.lossyQuality = quality;
    return properties;
}

// Encodes into memory only, with no failure reason and no out-of-memory handling, unlike
// WriteImageFile.
bool ImageConverter::EncodeImage(const platform::Bitmap& image, std::vector<std::uint8_t>& data) {
    const platform::DestinationProperties properties = CreateDestinationProperties();
    const std::string identifier = CreateUTIForOutputType();
    return platform::EncodeImageData(identifier, image, properties, data);
}

bool ImageConverter::WriteImage(const platform::Bitmap& image, const std::filesystem::path& url) {
    // Collapses every failure kind to false, so the reason is lost.
    return WriteImageFile(image, url).kind == PageOutcome::Kind::Written;
}

PageOutcome ImageConverter::WriteImageFile(const platform::Bitmap& image, const std::filesystem::path& url) {
    try {
        return WriteImageFileSteps(image, url);
    } catch (const std::bad_alloc&) {
        // An encoder out of memory says so, rather than that it refused the picture.
        return PageOutcome::Failed(ConversionFailure::NoResources,
                                   "no memory for the " +
                                       std::string(platform::FactsOfEncoder(CreateUTIForOutputType()).name) + " encoder");
    }
}

PageOutcome ImageConverter::WriteImageFileSteps(const platform::Bitmap& image, const std::filesystem::path& url) {
    // Hands back a copy of the bitmap instead of encoding it; no file is touched and
    // destinationURL is unused.
    if (returnImageInstead) {
        if (!image) return PageOutcome::Failed(ConversionFailure::WriterError, "no image");
        outputImage = std::make_shared<platform::Bitmap>(image);
        return PageOutcome::Written();
    }
    const std::string identifier = CreateUTIForOutputType();
    // The encoder's reason after the format's name; out of memory stays a lack of resources.
    platform::Failure why;
    // Reads `why` when called, so it reports what the encoder stored in it after failing.
    const auto refused = [&] {
        std::string detail = "the " + std::string(platform::FactsOfEncoder(identifier).name) + " encoder failed";
        if (!why.detail.empty()) detail += ": " + why.detail;
        return PageOutcome::Failed(why.kind == ConversionFailure::NoResources ? ConversionFailure::NoResources
                                                                               : ConversionFailure::WriterError,
                                   std::move(detail));
    };
    // An empty `url` means the converter's own destination.
    const std::filesystem::path& path = url.empty() ? destinationURL : url;
    // Streaming applies only when the encoded bytes need not be kept and the encoder can write
    // into a sink.
    if (!keepEncodedData && platform::EncodesIntoSink(identifier)) {
        // Straight into the file: an uncompressed picture's bytes are not held in memory too.
        std::optional<PendingFile> file = PendingFile::Create(path);
        if (!file) return FileOutcome(errno);
        platform::FileSink fileSink(file->descriptor());
        platform::BufferedSink sink(fileSink);
        const bool encoded = platform::EncodeImageInto(identifier, image, CreateDestinationProperties(), sink, &why);
        // The sink is flushed before the encoder's result is checked, so a file write error is
        // reported ahead of the encoder's refusal. A failed flush that records no error falls
        // through to the checks below.
        if (!sink.Flush() && sink.error) return FileOutcome(sink.error);
        if (!encoded) return refused();
        // Reached only when encoding succeeded, so the name is given only to a complete file.
        if (!file->Commit(true, outputFileAttributes)) return FileOutcome(file->error());
        return PageOutcome::Written();
    }
    std::vector<std::uint8_t> data;
    const bool encoded = platform::EncodeImageData(identifier, image, CreateDestinationProperties(), data, &why);
    // The bytes are stored even when encoding failed, and no file is written on this path.
    if (keepEncodedData) {
        encodedData = std::move(data);
        return encoded ? PageOutcome::Written() : refused();
    }
    if (!encoded) return refused();
    // The file is created only after encoding succeeds, so a refused picture leaves nothing at the
    // path.
    std::optional<PendingFile> file = PendingFile::Create(path);
    if (!file) return FileOutcome(errno);
    if (!file->Write(data.data(), data.size())) return FileOutcome(file->error());
    // Free names are chosen before; a file at the name is replaced, and only by a complete one.
    if (!file->Commit(true, outputFileAttributes)) return FileOutcome(file->error());
    return PageOutcome::Written();
}

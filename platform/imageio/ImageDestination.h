#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <memory>

#include "platform/Bitmap.h"
#include "platform/Failure.h"
#include "platform/imageio/ImageMetadata.h"

// Our stand-in for the system image writer: encoders registered by uniform type identifier,
// each turning one bitmap into the bytes of a file of its type.
namespace platform {

// What the caller asks of the encoded file; an unset entry is not asked for.
struct DestinationProperties {
    std::optional<int> orientation;        // EXIF orientation 1..8
    bool hasAlpha = false;                 // the file carries an alpha channel
    std::optional<float> dpiWidth;         // resolution in dots per inch
    std::optional<float> dpiHeight;
    std::optional<int> tiffCompression;    // TIFF compression code (5 = LZW)
    std::optional<float> lossyQuality;     // 0..1
    // ICC profile, EXIF and XMP to embed, by the formats that hold them (a profile only where
    // its colour space is the one written).
    std::shared_ptr<const ImageMetadata> metadata;
};

// An encoder: no failure, or why it could not encode the picture (the picture it cannot take, a
// side beyond its format, no memory, its library's words).
using ImageEncoder = Failure (*)(const Bitmap& image, const DestinationProperties& properties,
                                 std::vector<std::uint8_t>& out);

// The failures encoders give: a picture without pixels or whose samples do not match its colour
// model; a side beyond what `format` stores ("JPEG: at most 65500 pixels a side"); no memory; and
// the failure of their library or sink, in its words.
Failure UnusablePicture();
Failure SideBeyondFormat(const char* format, int maxSide);
Failure NoMemoryToEncode();
Failure EncoderError(std::string words);

// What an encoder can take: its format's name for messages, the longest side the format
// stores (0: no limit of its own), and whether it needs the whole picture.
struct EncoderFacts {
    const char* name = "";
    int maxSide = 0;
    bool streamsRows = false;  // takes the picture a band of rows at a time (RowEncoder.h)
    // Faster given bands of a couple of megabytes than large ones when no thread is spare: its
    // rows, converted, stay in the processor's cache until they are compressed or written.
    // (TIFF's strips come out larger and slower in such bands; JPEG's time is the same.)
    bool smallBands = false;
};

// The facts of the encoder for a type identifier; a refused identifier has no name.
EncoderFacts FactsOfEncoder(std::string_view typeIdentifier);

// The encoder for a type identifier, or nullptr when the identifier is refused.
ImageEncoder FindImageEncoder(std::string_view typeIdentifier);

// The identifiers of the registered encoders, each once, in registry order.
std::vector<std::string_view> EncoderTypeIdentifiers();

// Encodes `image` under `typeIdentifier` into `out` (replacing its contents). False when the
// identifier is refused or the encoder fails; `out` is then empty, and `why` (when given) says
// why.
bool EncodeImageData(std::string_view typeIdentifier, const Bitmap& image,
                     const DestinationProperties& properties, std::vector<std::uint8_t>& out,
                     Failure* why = nullptr);

}  // namespace platform

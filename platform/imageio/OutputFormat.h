#pragma once

#include <cstdint>
#include <span>

#include "platform/imageio/ImageDestination.h"
#include "platform/imageio/RowEncoder.h"

// One descriptor per output format, defined in its encoder's file beside the encoder's code,
// and the registry that lists them (platform/imageio/encoders/FormatList.h). Every table of the
// output types (the writer's encoders by type identifier, the engine's type facts and menus,
// the identifiers of source files) is read from here.
namespace platform {

// The bitmap file types of the image-file path, numbered as the original platform's.
enum class BitmapFileType : int { TIFF = 0, BMP = 1, GIF = 2, JPEG = 3, PNG = 4, JPEG2000 = 5 };

// The colour models a type offers in the colour menu.
struct OutputColorModels {
    bool rgb = false;
    bool cmyk = false;
    bool gray = false;
    friend bool operator==(const OutputColorModels&, const OutputColorModels&) = default;
};

// How the image-file path takes a source file of a format's type.
enum class SourceKind : std::uint8_t {
    None,      // never a source type (a document, not an image file)
    Contents,  // known by its contents only
    Common,    // one of the common types, also known by the file's name
};

struct OutputFormat {
    // The output type code: stored in settings files, never reused or renumbered. The codes
    // callers name have an OutputImageType value; a later format's lives only here.
    std::int32_t code = 0;
    // The title in the output type menus and the place there (from 1); nullptr and 0 for a type
    // the application never produces.
    const char* menuTitle = nullptr;
    int menuPosition = 0;
    // The uniform type identifier its encoder is registered under; nullptr for a type that has
    // none, which the image-file path writes through an encoder of its own (the writer takes
    // such a code as an unknown one).
    const char* typeIdentifier = nullptr;
    OutputColorModels colorModels{true, false, false};
    bool resolutionEditable = false;       // the resolution box is usable
    bool recordCarriesResolution = false;  // the record takes the box's resolution; else 72
    bool lossy = false;                    // takes the compression quality
    bool alpha = false;                    // the output is flagged as having alpha
    int tiffCompression = 0;               // TIFF compression asked of the writer (5 LZW); 0 none
    bool keepsMetadata = false;            // the image-file path copies the source's metadata
    bool bitmapRepWrites = false;          // a bitmap image representation writes it
    BitmapFileType bitmapFileType = BitmapFileType::JPEG;  // as which
    // The file extension without the dot: the type's entry in the "ImageExtension" resource,
    // which the build writes from these; nullptr for a type that has no entry there.
    const char* extension = nullptr;
    SourceKind source = SourceKind::Contents;
    // The encoder: the format's name for messages, the longest side the format stores (0: no
    // limit of its own), whether bands of a couple of megabytes suit it better than large ones
    // when no thread is spare (EncoderFacts), and its entry points. `encode` takes the whole
    // picture; `rows`, where the format streams, takes it a band of rows at a time; `into`,
    // where it has one, writes the whole picture straight into a sink.
    const char* name = "";
    int maxSide = 0;
    bool smallBands = false;
    ImageEncoder encode = nullptr;
    RowEncoderOpener rows = nullptr;
    SinkEncoder into = nullptr;
};

// Every output format, in the registry's order: codes rising from 1.
std::span<const OutputFormat* const> OutputFormats();

// The descriptor of a code; nullptr when it has none.
const OutputFormat* FindOutputFormat(std::int32_t code);

}  // namespace platform

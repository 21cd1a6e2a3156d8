#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ImageConversion.h"
#include "platform/Bitmap.h"
#include "platform/Failure.h"
#include "platform/imageio/readers/ImageSource.h"

// The engine's image-file operations: a raster image file written in another output type, and
// (with the redraw) written at another size or handed back.

// Writes every representation of `sourceURL` in the output type at `outputFolderURL` (the output
// FILE), with the record's resolution or the source's own when it is 0, the source's metadata
// when `keepMetadata` is set. Several representations go into a folder named after the output
// file ("name.ext", "name 1.ext", ...), or into one PDF of one page each. 1 when every
// representation was written.
std::uint8_t ConvertImageFile(const ImageConversion* conversion);

// What ConvertImageFile did, and why it failed, for the callers that want more than the
// success byte.
struct ImageFileReport {
    std::uint8_t success = 0;        // what ConvertImageFile returns
    platform::Failure failure;       // the first failure, when success is 0
    std::size_t representation = 0;  // the representation it happened on (1 for the first), 0 for the file
};

// ConvertImageFile, telling why it failed. Never throws.
ImageFileReport ConvertImageFileWithReport(const ImageConversion* conversion);

// A sentence for a report: "picture 2: the data is damaged (...)"; "" for success.
std::string DescribeImageFileReport(const ImageFileReport& report);

// Writes the source at the record's target size, or hands the image back in `outputImage`
// (`returnImageInstead`). 1 on success.
std::uint8_t RenderImageFileToImage(ImageConversion* conversion);
// RenderImageFileToImage, telling why it failed (the opening's reason; the redraw's writing
// fails as a whole). Never throws.
ImageFileReport RenderImageFileToImageWithReport(ImageConversion* conversion);

// The output type code of a uniform type identifier (exact comparison), the lowest of the codes
// that share it, 0 for any other and for a type that is never a source (PDF); with
// `commonTypesOnly` the common types only (SourceKind::Common: JPEG, TIFF, PNG, GIF, JPEG 2000,
// BMP, Photoshop, OpenEXR, TGA, ICNS).
std::int32_t ImageTypeForUTI(std::string_view typeIdentifier, bool commonTypesOnly);
// The type identifier the name of an existing file gives, "" when none.
std::string TypeIdentifierOfURL(const std::filesystem::path& url);
// ImageTypeForUTI of the file's type identifier, common types only; 0 when it has none.
std::int32_t ImageTypeOfURL(const std::filesystem::path& url);

// The first image of encoded image data; false (and `image` untouched) when none can be read.
bool CreateImageFromData(const std::vector<std::uint8_t>& data, std::shared_ptr<platform::Bitmap>& image);

// The first representation of an opened source, or null.
std::shared_ptr<const platform::ImageRepresentation> BitmapImageRepForImage(platform::ImageSource* image);

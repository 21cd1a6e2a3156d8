#pragma once

#include <cstdint>
#include <vector>

#include "platform/imageio/OutputFormat.h"

// The output formats, one file each under platform/imageio/encoders/: each file holds its
// encoder and, beside it, its format's descriptor, declared here and listed in the registry
// (Registry.cpp).
namespace platform::encoders {

extern const OutputFormat kPhotoshopFormat;
extern const OutputFormat kGIFFormat;
extern const OutputFormat kJPEG2000Format;
extern const OutputFormat kJPEGFormat;
extern const OutputFormat kOpenExrFormat;
extern const OutputFormat kIcnsFormat;
extern const OutputFormat kPNGFormat;
extern const OutputFormat kPDFFormat;
extern const OutputFormat kTgaFormat;
extern const OutputFormat kTIFFFormat;
extern const OutputFormat kBMPFormat;
extern const OutputFormat kSgiFormat;
extern const OutputFormat kTIFFCMYKFormat;
extern const OutputFormat kPictFormat;
extern const OutputFormat kIllustratorFormat;
extern const OutputFormat kMacPaintFormat;
extern const OutputFormat kQuickTimeImageFormat;
extern const OutputFormat kIcoFormat;
extern const OutputFormat kXbmFormat;
extern const OutputFormat kFlashPixFormat;
extern const OutputFormat kFaxFormat;
extern const OutputFormat kDngFormat;
extern const OutputFormat kMultiPageTIFFFormat;
extern const OutputFormat kWebPFormat;

// The PNG encoder, which the icon formats use for their pictures too.
Failure EncodePNG(const Bitmap& image, const DestinationProperties& properties, std::vector<std::uint8_t>& out);

}  // namespace platform::encoders

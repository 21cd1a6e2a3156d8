#pragma once

#include <cstdint>
#include <vector>

#include "platform/imageio/OutputFormat.h"

// The output formats, one file each under platform/imageio/encoders/: each file holds its
// encoder and, beside it, its format's descriptor, declared here from the registry's list
// (FormatList.h).
namespace platform::encoders {

#define VELLIPSE_OUTPUT_FORMAT(descriptor) extern const OutputFormat descriptor;
#include "platform/imageio/encoders/FormatList.h"
#undef VELLIPSE_OUTPUT_FORMAT

// The PNG encoder, which the icon formats use for their pictures too.
Failure EncodePNG(const Bitmap& image, const DestinationProperties& properties, std::vector<std::uint8_t>& out);

}  // namespace platform::encoders

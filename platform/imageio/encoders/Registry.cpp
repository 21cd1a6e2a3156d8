// The registry of output formats: one line a format, in code order from 1.
#include "platform/imageio/encoders/Encoders.h"

namespace platform {
namespace {

using namespace encoders;

constexpr const OutputFormat* kRegistry[] = {
    &kPhotoshopFormat,
    &kGIFFormat,
    &kJPEG2000Format,
    &kJPEGFormat,
    &kOpenExrFormat,
    &kIcnsFormat,
    &kPNGFormat,
    &kPDFFormat,
    &kTgaFormat,
    &kTIFFFormat,
    &kBMPFormat,
    &kSgiFormat,
    &kTIFFCMYKFormat,
    &kPictFormat,
    &kIllustratorFormat,
    &kMacPaintFormat,
    &kQuickTimeImageFormat,
    &kIcoFormat,
    &kXbmFormat,
    &kFlashPixFormat,
    &kFaxFormat,
    &kDngFormat,
    &kMultiPageTIFFFormat,
    &kWebPFormat,
};

}  // namespace

std::span<const OutputFormat* const> OutputFormats() { return kRegistry; }

const OutputFormat* FindOutputFormat(std::int32_t code) {
    for (const OutputFormat* format : kRegistry)
        if (format->code == code) return format;
    return nullptr;
}

}  // namespace platform

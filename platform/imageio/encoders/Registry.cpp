// The registry of output formats: the table of the descriptors FormatList.h names, in its order.
#include "platform/imageio/encoders/Encoders.h"

namespace platform {
namespace {

using namespace encoders;

constexpr const OutputFormat* kRegistry[] = {
#define VELLIPSE_OUTPUT_FORMAT(descriptor) &descriptor,
#include "platform/imageio/encoders/FormatList.h"
#undef VELLIPSE_OUTPUT_FORMAT
};

}  // namespace

std::span<const OutputFormat* const> OutputFormats() { return kRegistry; }

const OutputFormat* FindOutputFormat(std::int32_t code) {
    for (const OutputFormat* format : kRegistry)
        if (format->code == code) return format;
    return nullptr;
}

}  // namespace platform

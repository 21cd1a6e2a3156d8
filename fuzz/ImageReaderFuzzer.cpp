// The picture readers: any bytes, recognised by their first bytes, every representation decoded
// (the first few of a file of many), premultiplied or straight.
#include <cstddef>
#include <cstdint>

#include "platform/imageio/readers/ImageSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A TGA file has no signature: its name tells. The colour is asked for straight on odd sizes.
    for (const char* hint : {"", "picture.tga"}) {
        std::unique_ptr<platform::ImageSource> source = platform::OpenImageData(data, size, hint);
        if (!source) continue;
        source->KeepStraightAlpha(size % 2 == 1);
        const std::size_t count = source->count() < 4 ? source->count() : 4;
        for (std::size_t i = 0; i < count; ++i) {
            platform::ImageRepresentation picture;
            source->Read(i, picture);
        }
        break;
    }
    return 0;
}

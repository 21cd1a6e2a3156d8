// The WebP container and its decoding: the size read from the header, the picture decoded to
// RGBA, the intermediate TIFF; the container rewritten with metadata chunks, and the EXIF and
// ICC facts read from the same bytes.
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "FuzzSupport.h"
#include "platform/imageio/ImageMetadata.h"
#include "platform/imageio/encoders/WebPEncoder.h"
#include "platform/imageio/readers/PictureReaders.h"
#include "platform/imageio/readers/WebPDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int width = 0, height = 0;
    platform::GetWebPDimensions(data, size, &width, &height);
    {
        WebPDecoderConfig config;
        if (WebPInitDecoderConfig(&config)) {
            platform::DecodeWebPToRGBA(data, size, &config);
            WebPFreeDecBuffer(&config.output);
        }
    }
    {
        WebPDecoderConfig config;
        if (WebPInitDecoderConfig(&config)) {
            const std::string tiff = (fuzzing::WorkFolder() / "decoded.tif").string();
            platform::DecodeWebPToTIFFFile(data, size, &config, tiff.c_str());
            WebPFreeDecBuffer(&config.output);
        }
    }
    {
        // The bytes as the encoder's stream, given every metadata blob.
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.width = width > 0 ? width : 16;
        picture.height = height > 0 ? height : 16;
        WebPMemoryWriter stream;
        WebPMemoryWriterInit(&stream);
        stream.mem = const_cast<std::uint8_t*>(data);
        stream.size = size;
        std::uint8_t icc[128] = {}, exif[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}, xmp[] = {'<', 'x', '/', '>', ' '};
        platform::PictureMetadata metadata;
        metadata.icc = {icc, sizeof icc};
        metadata.exif = {exif, sizeof exif};
        metadata.xmp = {xmp, sizeof xmp};
        if (std::FILE* file = std::fopen("/dev/null", "wb")) {
            platform::KeepMetadataBits written = 0;
            platform::WriteWebPFileWithMetadata(file, &picture, &stream, &metadata, platform::kKeepMetadataAll,
                                                &written);
            std::fclose(file);
        }
    }
    platform::ReadExifFacts(data, size);
    platform::ExifWithResolution(std::vector<std::uint8_t>(data, data + size), 300, 150);
    platform::IccColorSpace(std::vector<std::uint8_t>(data, data + size));
    fuzzing::ClearWorkFolder();
    return 0;
}

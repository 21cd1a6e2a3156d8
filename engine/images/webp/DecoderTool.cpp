// The command-line WebP decoder.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "engine/images/webp/ToolArguments.h"
#include "engine/images/webp/WebPTools.h"
#include "platform/Bitmap.h"
#include "platform/imageio/readers/WebPDecoder.h"

// libwebp's processor-feature probe: exported by the library, declared in no public header.
extern "C" {
typedef int (*WebPProcessorProbe)(int feature);
extern WebPProcessorProbe VP8GetCPUInfo;
}

namespace {

using platform::DecodedOutputFormat;

// The usage text goes to standard output for -h and after a missing input file or an unknown
// option.
const char kUsage[] =
    "Usage: dwebp in_file [options] [-o out_file]\n\n"
    "Decodes the WebP image file to PNG format [Default]\n"
    "Use the following options to choose another output format:\n"
    "  -pam ......... PAM: RGBA samples, with a header\n"
    "  -ppm ......... PPM: RGB samples\n"
    "  -bmp ......... BMP\n"
    "  -tiff ........ TIFF, uncompressed\n"
    "  -pgm ......... PGM: the Y plane, then the U and V planes side by side (and alpha)\n"
    "  -yuv ......... the raw Y, U and V planes (and alpha), without a header\n"
    "  -alpha ....... PGM of the alpha plane alone\n"
    " Other options are:\n"
    "  -version ..... print the decoder library's version and exit\n"
    "  -nofancy ..... upsample the chroma without smoothing\n"
    "  -nofilter .... skip the in-loop filtering\n"
    "  -nodither .... no dithering\n"
    "  -dither <d> .. dithering strength, 0 to 100\n"
    "  -mt .......... decode with threads\n"
    "  -crop <x> <y> <w> <h> ... decode only this rectangle\n"
    "  -scale <w> <h> .......... scale the picture (after any cropping) to this size\n"
    "  -incremental . decode through the incremental decoder\n"
    "  -v ........... verbose: the time of decoding and of writing\n"
    "  -noasm ....... use no processor-specific instructions\n"
    "  -h, -help .... this help\n"
    "  -- <file> .... the next argument is the input file, even when it begins with '-'\n"
    "  -o <file> .... the output file ('-' for standard output)\n";

const char* StatusName(int status) {
    static const char* const names[] = {"OK",        "OUT_OF_MEMORY", "INVALID_PARAM",  "BITSTREAM_ERROR",
                                        "UNSUPPORTED_FEATURE", "SUSPENDED", "USER_ABORT", "NOT_ENOUGH_DATA"};
    // The index follows the order of libwebp's VP8StatusCode values, and a status outside the
    // table prints as UNKNOWN.
    return status >= 0 && status < static_cast<int>(std::size(names)) ? names[status] : "UNKNOWN";
}

const char* StreamFormatName(int format) {
    static const char* const names[] = {"unspecified", "lossy", "lossless"};
    // These are the values of the bitstream features' format field, 0 to 2.
    return format >= 0 && format < static_cast<int>(std::size(names)) ? names[format] : "unknown";
}


// PAM always asks for RGBA and the alpha PGM always asks for YUVA, because those two write an
// alpha plane; the other formats ask for alpha only when the file has it. TIFF takes premultiplied
// rgbA and BMP takes BGR order.
WEBP_CSP_MODE ModeFor(DecodedOutputFormat format, bool alpha) {
    switch (format) {
        case platform::kDecodedPNG: return alpha ? MODE_RGBA : MODE_RGB;
        case platform::kDecodedPAM: return MODE_RGBA;
        case platform::kDecodedPPM: return MODE_RGB;
        case platform::kDecodedPGM:
        case platform::kDecodedRawYUV: return alpha ? MODE_YUVA : MODE_YUV;
        case platform::kDecodedBMP: return alpha ? MODE_BGRA : MODE_BGR;
        case platform::kDecodedTIFF: return alpha ? MODE_rgbA : MODE_RGB;
        case platform::kDecodedAlphaPGM: return MODE_YUVA;
    }
    return MODE_RGB;
}

// The size the picture will have after cropping and scaling, and whether the output format's
// header can hold it: a size it cannot hold is refused before the picture is decoded, which for
// a large scale would take as many gigabytes as the file can never hold. A side the scaling
// leaves at 0 follows the aspect ratio, rounded down here: the saver checks the exact size again.
bool OutputSize(const WebPDecoderConfig& config, DecodedOutputFormat format, int* width, int* height) {
    // The cropped size replaces the input size, and scaling then replaces it in turn: 1000 by 500
    // scaled to 200 by 0 gives 500 * 200 / 1000 = 100 rows, computed in 64 bits so that the
    // products cannot overflow.
    std::int64_t w = config.input.width, h = config.input.height;
    const WebPDecoderOptions& o = config.options;
    if (o.use_cropping) {
        w = o.crop_width;
        h = o.crop_height;
    }
    if (o.use_scaling && w > 0 && h > 0) {
        const std::int64_t sw = o.scaled_width, sh = o.scaled_height;
        if (sw > 0 || sh > 0) {
            const std::int64_t nw = sw > 0 ? sw : w * sh / h, nh = sh > 0 ? sh : h * sw / w;
            w = nw;
            h = nh;
        }
    }
    // Sizes libwebp itself refuses are left to it.
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return true;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return platform::DecodedSizeFits(format, config.output.colorspace, *width, *height);
}

// Whether the decoded picture stays within the memory a picture may take (every picture of
// the format's largest size does; a scaled one may ask for many gigabytes).
bool DecodedBufferFits(const WebPDecoderConfig& config, int width, int height) {
    // Products are taken in 64 bits: RGB and BGR take 3 bytes per pixel and the other RGB modes 4;
    // YUV takes 1.5 bytes per pixel and YUVA 2.5, so 1000 by 1000 in YUVA needs 2,500,000 bytes.
    const WEBP_CSP_MODE mode = config.output.colorspace;
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::uint64_t bytes = WebPIsRGBMode(mode) ? pixels * (mode == MODE_RGB || mode == MODE_BGR ? 3 : 4)
                                                    : pixels * (mode == MODE_YUVA ? 5 : 3) / 2;
    return bytes <= platform::kMaxBitmapBytes;
}

}  // namespace

// Clearing the probe leaves libwebp with no processor features to detect; the tool sets it during
// argument parsing, before any decode.
void DisableWebPProcessorFeatures() { VP8GetCPUInfo = nullptr; }

// The outputs are cleared first, so every failure leaves a null pointer and a size of 0; on
// success the caller frees the bytes with free.
bool ReadWholeFile(const char* path, const std::uint8_t** data, std::size_t* size) {
    if (!path || !data || !size) return false;
    *data = nullptr;
    *size = 0;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::fprintf(stderr, "cannot open input file '%s'\n", path);
        return false;
    }
    // A folder opens, but holds no bytes to read (seeking to its end gives a size of up to 2^63).
    struct stat st {};
    // If fstat fails, the seek below decides instead.
    if (::fstat(::fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "Could not read %d bytes of data from file %s\n", 0, path);
        std::fclose(file);
        return false;
    }
    // ftell gives -1 on failure, and that is refused along with a failed seek back to the start.
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return false;
    }
    // An empty file still gets a 1-byte allocation, so success always returns a non-null pointer,
    // with a size of 0.
    std::uint8_t* bytes = static_cast<std::uint8_t*>(std::malloc(length > 0 ? static_cast<std::size_t>(length) : 1));
    if (!bytes) {
        std::fclose(file);
        return false;
    }
    const std::size_t read = std::fread(bytes, 1, static_cast<std::size_t>(length), file);
    std::fclose(file);
    if (read != static_cast<std::size_t>(length)) {
        std::fprintf(stderr, "Could not read %d bytes of data from file %s\n", static_cast<int>(length), path);
        std::free(bytes);
        return false;
    }
    *data = bytes;
    *size = static_cast<std::size_t>(length);
    return true;
}

bool WriteWholeFile(const char* path, const std::uint8_t* data, std::size_t size) {
    if (!path || !data) return false;
    std::FILE* file = std::fopen(path, "wb");
    if (!file) {
        std::fprintf(stderr, "Error! Cannot open output file '%s'\n", path);
        return false;
    }
    // The write result is taken first so that fclose runs every time; success needs a complete
    // write and a clean close.
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

// The flow is: check the library version, parse the arguments, read the whole input, read its
// features, choose the colour space, check the size, decode, free the input, and then save or
// report. Every failure returns -1.
int DecoderToolMain(int argc, const char* const argv[]) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        std::fprintf(stderr, "Library version mismatch!\n");
        return -1;
    }
    const char* input = nullptr;
    const char* output = nullptr;
    DecodedOutputFormat format = platform::kDecodedPNG;
    bool incremental = false, verbose = false;
    webptools::ToolArguments args(argc, argv);
    // Arguments are handled in order, so a later format flag replaces an earlier one and the last
    // bare argument is the input; "--" takes the next argument as the input and ends the parsing.
    while (args.Next()) {
        if (args.Is("-h") || args.Is("-help")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (args.Is("-o", 1)) {
            output = args.Value();
        } else if (args.Is("-pam")) {
            format = platform::kDecodedPAM;
        } else if (args.Is("-ppm")) {
            format = platform::kDecodedPPM;
        } else if (args.Is("-bmp")) {
            format = platform::kDecodedBMP;
        } else if (args.Is("-tiff")) {
            format = platform::kDecodedTIFF;
        } else if (args.Is("-pgm")) {
            format = platform::kDecodedPGM;
        } else if (args.Is("-yuv")) {
            format = platform::kDecodedRawYUV;
        } else if (args.Is("-alpha")) {
            format = platform::kDecodedAlphaPGM;
        } else if (args.Is("-version")) {
            webptools::PrintPackedVersion(WebPGetDecoderVersion());
            return 0;
        } else if (args.Is("-nofancy")) {
            config.options.no_fancy_upsampling = 1;
        } else if (args.Is("-nofilter")) {
            config.options.bypass_filtering = 1;
        } else if (args.Is("-nodither")) {
            config.options.dithering_strength = 0;
        } else if (args.Is("-dither", 1)) {
            config.options.dithering_strength = args.Integer();
        } else if (args.Is("-mt")) {
            config.options.use_threads = 1;
        } else if (args.Is("-crop", 4)) {
            config.options.use_cropping = 1;
            config.options.crop_left = args.Integer();
            config.options.crop_top = args.Integer();
            config.options.crop_width = args.Integer();
            config.options.crop_height = args.Integer();
        } else if (args.Is("-scale", 2)) {
            config.options.use_scaling = 1;
            config.options.scaled_width = args.Integer();
            config.options.scaled_height = args.Integer();
        } else if (args.Is("-incremental")) {
            incremental = true;
        } else if (args.Is("-v")) {
            verbose = true;
            platform::SetDecodedBufferVerbose(true);
        } else if (args.Is("-noasm")) {
            DisableWebPProcessorFeatures();
        } else if (args.Is("--", 1)) {
            input = args.Value();
            break;
        } else if (args.Current()[0] == '-') {
            std::fprintf(stderr, "Unknown option '%s'\n", args.Current());
            std::fputs(kUsage, stdout);
            return -1;
        } else {
            input = args.Current();
        }
    }
    if (!input) {
        std::fprintf(stderr, "missing input file!!\n");
        std::fputs(kUsage, stdout);
        return -1;
    }
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // When the file cannot be opened, ReadWholeFile prints the message itself.
    if (!ReadWholeFile(input, &data, &size)) return -1;
    const double start = verbose ? webptools::ToolSeconds() : 0;

    VP8StatusCode status = WebPGetFeatures(data, size, &config.input);
    if (status == VP8_STATUS_OK) {
        // An animation only prints this message; decoding is still attempted.
        if (config.input.has_animation)
            std::fprintf(stderr,
                         "Error! Decoding of an animated WebP file is not supported.\n"
                         "       Use webpmux to extract the individual frames or\n"
                         "       vwebp to view this image.\n");
        // The colour space must be set before OutputSize and DecodedBufferFits, because both read
        // it.
        config.output.colorspace = ModeFor(format, config.input.has_alpha != 0);
        int width = 0, height = 0;
        const bool formatHoldsIt = OutputSize(config, format, &width, &height);
        // The format check matters only when something will be written; the memory check below
        // applies in both cases, and it is skipped when OutputSize left the size at 0 for libwebp
        // to judge.
        if (output && !formatHoldsIt) {
            std::fprintf(stderr, "Error! A %d x %d picture cannot be written in this format.\n", width, height);
            std::free(const_cast<std::uint8_t*>(data));
            return -1;
        }
        if (width > 0 && height > 0 && !DecodedBufferFits(config, width, height)) {
            std::fprintf(stderr, "Error! A %d x %d picture is too large to be decoded (at most %d MiB of samples).\n",
                         width, height, static_cast<int>(platform::kMaxBitmapBytes >> 20));
            std::free(const_cast<std::uint8_t*>(data));
            return -1;
        }
        // The incremental decoder is given the whole buffer in a single update, and the status of
        // that update is the result.
        if (incremental) {
            WebPIDecoder* decoder = WebPIDecode(data, size, &config);
            if (!decoder) {
                std::fprintf(stderr, "Failed during WebPINewDecoder().\n");
                status = VP8_STATUS_OUT_OF_MEMORY;
            } else {
                status = WebPIUpdate(decoder, data, size);
                WebPIDelete(decoder);
            }
        } else {
            status = WebPDecode(data, size, &config);
        }
        if (verbose) std::fprintf(stderr, "Time to decode picture: %.3fs\n", webptools::ToolSeconds() - start);
    }
    // The input bytes are freed here whether WebPGetFeatures succeeded or not.
    std::free(const_cast<std::uint8_t*>(data));

    int result = 0;
    // A failed WebPGetFeatures also reaches this branch, with its own status.
    if (status != VP8_STATUS_OK) {
        std::fprintf(stderr, "Decoding of %s failed.\n", input);
        std::fprintf(stderr, "Status: %d (%s)\n", static_cast<int>(status), StatusName(status));
        result = -1;
    } else if (output) {
        std::fprintf(stderr, "Decoded %s. Dimensions: %d x %d %s. Format: %s. Now saving...\n", input,
                     config.output.width, config.output.height, config.input.has_alpha ? " (with alpha)" : "",
                     StreamFormatName(config.input.format));
        // The output path is handed to SaveDecodedBuffer as given, including "-", which the usage
        // text lists as standard output.
        result = platform::SaveDecodedBuffer(&config.output, format, output) ? 0 : -1;
    } else {
        std::fprintf(stderr, "File %s can be decoded (dimensions: %d x %d %s. Format: %s).\n", input,
                     config.output.width, config.output.height, config.input.has_alpha ? " (with alpha)" : "",
                     StreamFormatName(config.input.format));
        std::fprintf(stderr, "Nothing written; use -o flag to save the result as e.g. PNG.\n");
    }
    // The decoded buffer is freed on every path that reaches here, failed decodes included.
    WebPFreeDecBuffer(&config.output);
    return result;
}

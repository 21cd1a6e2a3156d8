/*
 * Decodes WebP streams with libwebp and writes decoded buffers out as PNG, PAM, PPM, PGM, BMP, raw
 * YUV, an alpha-plane PGM or the uncompressed intermediate TIFF. SaveDecodedBuffer is the single
 * writing path. It rejects unknown formats, then has Suits check the buffer's colour mode, planes
 * and size against the format before any output is opened. Only then does WriteFormat dispatch to
 * one writer, which streams rows straight from the buffer, honouring its strides. Output goes to
 * standard output for "-", or through a ReplacingFile that is committed only after a complete
 * write, while DecodeWebPToTIFFFile chains feature probing, decoding, saving and freeing of the
 * output buffer.
 */
#include "platform/imageio/readers/WebPDecoder.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <png.h>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/imageio/ReplacingFile.h"

namespace platform {

namespace {

// Read once at the start of each save, so a change takes effect from the next save; atomic so that
// setting it and reading it from different threads do not race.
std::atomic<bool> verboseSave{false};

// Stores the low 16 bits of v, least significant byte first; higher bits are dropped, so callers
// pass values that already fit.
void PutLE16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Little-endian 32-bit store built from two 16-bit halves: 0x11223344 becomes the bytes 44 33 22
// 11.
void PutLE32(std::uint8_t* p, std::uint32_t v) {
    PutLE16(p, v);
    PutLE16(p + 2, v >> 16);
}

// The intermediate TIFF's header: one directory of SHORT, LONG and RATIONAL entries, the
// BitsPerSample values at 194 and the resolution 72/1 at 202. Three samples a pixel write 14
// entries, the ExtraSamples entry's place then holding the end of the directory.
void MakeIntermediateTIFFHeader(std::uint8_t (&h)[kIntermediateTIFFHeader], std::uint32_t width,
                                std::uint32_t height, std::uint32_t samples, std::uint32_t extraSample) {
    // Zeroing matters because not every byte is written below: with three samples the four bytes
    // at 190..193 are never touched.
    std::memset(h, 0, sizeof h);
    // Little-endian TIFF signature, followed by the offset 8 of the only directory, right after
    // these 8 bytes.
    std::memcpy(h, "II*\0", 4);
    PutLE32(h + 4, 8);
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    // Each entry is tag, field type, count and value; the sample sizes and the two rationals do
    // not fit in four bytes, so their entries give the offsets 194 and 202 into this same header,
    // filled in below. TIFF readers require the tags in ascending order, as listed here.
    const Entry entries[] = {
        {256, 3, 1, width},   {257, 3, 1, height},  {258, 3, samples, 194},
        {259, 3, 1, 1},       {262, 3, 1, 2},       {273, 4, 1, static_cast<std::uint32_t>(kIntermediateTIFFHeader)},
        {274, 3, 1, 1},       {277, 3, 1, samples}, {278, 3, 1, height},
        {279, 4, 1, width * height * samples},      {282, 5, 1, 202},
        {283, 5, 1, 202},     {284, 3, 1, 1},       {296, 3, 1, 2},
        {338, 3, 1, extraSample},
    };
    // Entries start at 10, after the 2-byte count at 8. All 15 are written even for three samples;
    // the count and terminator below then cut off the 15th.
    std::uint8_t* p = h + 10;
    for (const Entry& e : entries) {
        PutLE16(p, e.tag);
        PutLE16(p + 2, e.type);
        PutLE32(p + 4, e.count);
        PutLE32(p + 8, e.value);
        p += 12;
    }
    // Worked layout for four samples: 10 + 12 * 15 = 190, so the zero next-directory offset takes
    // 190..193, the four 8-bit sizes 194..201 and the rational 72/1 202..209, ending exactly at
    // 210. With three samples the terminator lands at 178, over the start of the 15th entry.
    const std::uint32_t count = samples == 4 ? 15 : 14;
    PutLE16(h + 8, count);
    PutLE32(h + 10 + 12 * count, 0);  // no further directory
    // Four sizes are always written; with three samples the entry's count of 3 makes readers take
    // only the first three.
    for (int i = 0; i < 4; ++i) PutLE16(h + 194 + 2 * i, 8);
    PutLE32(h + 202, 72);
    PutLE32(h + 206, 1);
}

// Writes the header, then width * samples bytes of each row. Any stride bytes beyond that are
// skipped, so the strip is packed exactly as its byte-count entry states: a 3 x 2 RGBA picture
// gives 210 + 24 bytes. The samples value must match the buffer's mode, as WriteFormat chooses it.
bool WriteIntermediateTIFF(std::FILE* file, const WebPDecBuffer* buffer, std::uint32_t samples) {
    const WebPRGBABuffer& rgba = buffer->u.RGBA;
    std::uint8_t header[kIntermediateTIFFHeader];
    // Premultiplied colour (rgbA) is associated alpha, straight colour (RGBA) unassociated.
    MakeIntermediateTIFFHeader(header, static_cast<std::uint32_t>(buffer->width),
                               static_cast<std::uint32_t>(buffer->height), samples,
                               buffer->colorspace == MODE_RGBA ? 2 : 1);
    // A short write of the header or of any row fails the whole save.
    if (std::fwrite(header, 1, sizeof header, file) != sizeof header) return false;
    const std::size_t row = static_cast<std::size_t>(buffer->width) * samples;
    for (int y = 0; y < buffer->height; ++y)
        if (std::fwrite(rgba.rgba + static_cast<std::ptrdiff_t>(y) * rgba.stride, 1, row, file) != row) return false;
    return true;
}

// A zero size succeeds without calling fwrite, so rows without padding cost nothing extra.
bool Put(std::FILE* file, const void* bytes, std::size_t size) {
    return size == 0 || std::fwrite(bytes, 1, size, file) == size;
}

// Writes count rows of rowBytes each, stepping by stride, and follows each row with padding zero
// bytes. Padding must stay within the 4-byte zero block: BMP uses up to 3, the YUV PGM up to 1.
bool PutRows(std::FILE* file, const std::uint8_t* rows, int stride, std::size_t rowBytes, int count,
             std::size_t padding = 0) {
    static const std::uint8_t zeros[4] = {};
    for (int y = 0; y < count; ++y)
        if (!Put(file, rows + static_cast<std::ptrdiff_t>(y) * stride, rowBytes) || !Put(file, zeros, padding))
            return false;
    return true;
}

// Every format string passed here holds exactly two %ld; int sizes widen to long at the call. A
// return of 0 or less counts as failure.
bool PutText(std::FILE* file, const char* format, long a, long b) { return std::fprintf(file, format, a, b) > 0; }

// PNG: libpng ends a failed write with a longjmp back here; no object with a destructor lives in
// this frame.
void PNGWriteErrorExit(png_structp png, png_const_charp message) {
    // Reported on standard error, never on standard output, which may be carrying the picture when
    // saving to "-".
    if (message) std::fprintf(stderr, "libpng error: %s\n", message);
    // Must not return: libpng needs its error handler to leave by a jump, which lands in
    // WritePNG's setjmp branch.
    png_longjmp(png, 1);
}

// Writes an 8-bit, non-interlaced RGB or RGBA PNG. Any libpng error jumps back to the setjmp
// below, which frees both structures and reports failure.
bool WritePNG(std::FILE* file, const WebPDecBuffer* buffer) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PNGWriteErrorExit, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // Without an info struct, only the write struct exists to free.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // setjmp returns nonzero only when PNGWriteErrorExit jumps back. png and info are not changed
    // between here and any jump, so their values are still valid in this branch.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    // Suits lets only MODE_RGB and MODE_RGBA through for PNG, so anything but RGBA means three
    // samples.
    const bool alpha = buffer->colorspace == MODE_RGBA;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(buffer->width), static_cast<png_uint_32>(buffer->height), 8,
                 alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < buffer->height; ++y) {
        png_bytep row = buffer->u.RGBA.rgba + static_cast<std::ptrdiff_t>(y) * buffer->u.RGBA.stride;
        // One row pointer per call, so the rows need not be contiguous and the stride is honoured.
        png_write_rows(png, &row, 1);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Binary netpbm: PAM (P7) with a four-channel RGB_ALPHA tuple when withAlpha is set, else PPM
// (P6). The && means a failed header writes no pixels. PAM is also reached with premultiplied
// rgbA, whose bytes go out unchanged.
bool WritePNM(std::FILE* file, const WebPDecBuffer* buffer, bool withAlpha) {
    const WebPRGBABuffer& rgba = buffer->u.RGBA;
    const bool header = withAlpha ? PutText(file, "P7\nWIDTH %ld\nHEIGHT %ld\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                                            buffer->width, buffer->height)
                                  : PutText(file, "P6\n%ld %ld\n255\n", buffer->width, buffer->height);
    return header && PutRows(file, rgba.rgba, rgba.stride, static_cast<std::size_t>(buffer->width) * (withAlpha ? 4 : 3),
                             buffer->height);
}

// Lays the Y, U and V planes out as one grey picture. First come the Y rows padded to an even
// width, then each half-height U row beside the matching V row, then the alpha plane, if any,
// padded like Y. Worked: 5 x 3 without alpha gives a 6 x 5 picture, made of three Y rows of 5
// bytes plus one zero, then two rows of 3 U and 3 V bytes.
bool WriteYUVPlanesAsPGM(std::FILE* file, const WebPDecBuffer* buffer) {
    const WebPYUVABuffer& yuv = buffer->u.YUVA;
    const int w = buffer->width, h = buffer->height, uvWidth = (w + 1) / 2, uvHeight = (h + 1) / 2;
    const bool alpha = yuv.a != nullptr;
    const std::size_t pad = w & 1;
    // The width rounds up to even so that U and V side by side fill it exactly: (5 + 1) & ~1 = 6 =
    // 2 * 3.
    if (!PutText(file, "P5\n%ld %ld\n255\n", (w + 1) & ~1, h + uvHeight + (alpha ? h : 0))) return false;
    if (!PutRows(file, yuv.y, yuv.y_stride, static_cast<std::size_t>(w), h, pad)) return false;
    for (int y = 0; y < uvHeight; ++y)
        if (!Put(file, yuv.u + static_cast<std::ptrdiff_t>(y) * yuv.u_stride, static_cast<std::size_t>(uvWidth)) ||
            !Put(file, yuv.v + static_cast<std::ptrdiff_t>(y) * yuv.v_stride, static_cast<std::size_t>(uvWidth)))
            return false;
    return !alpha || PutRows(file, yuv.a, yuv.a_stride, static_cast<std::size_t>(w), h, pad);
}

// Top-down BMP of 3 (BGR) or 4 (BGRA) bytes a pixel, each row padded to a multiple of 4. For width
// 5 in BGR, 15 bytes become 16, so one zero byte follows each row.
bool WriteBMP(std::FILE* file, const WebPDecBuffer* buffer) {
    const std::uint32_t b = buffer->colorspace == MODE_BGR ? 3 : 4;
    const std::uint32_t w = static_cast<std::uint32_t>(buffer->width), h = static_cast<std::uint32_t>(buffer->height);
    const std::uint32_t rowSize = (w * b + 3) & ~3u;
    // 54 bytes: the 14-byte file header, then the 40-byte info header; fields not set below, such
    // as compression, stay zero from this initialiser.
    std::uint8_t header[54] = {'B', 'M'};
    // File size; DecodedSizeFits has already checked that rowSize * h + 54 fits in 32 bits.
    PutLE32(header + 2, rowSize * h + 54);
    PutLE32(header + 10, 54);
    PutLE32(header + 14, 40);
    PutLE32(header + 18, w);
    // A negative height marks the rows as stored top to bottom, the buffer's own order, so no row
    // reversal is needed.
    PutLE32(header + 22, static_cast<std::uint32_t>(-static_cast<std::int32_t>(h)));
    PutLE16(header + 26, 1);
    PutLE16(header + 28, b * 8);
    PutLE32(header + 38, 2400);
    PutLE32(header + 42, 2400);
    return Put(file, header, sizeof header) &&
           PutRows(file, buffer->u.RGBA.rgba, buffer->u.RGBA.stride, std::size_t{w} * b, buffer->height, rowSize - w * b);
}

// Planes back to back with no header: Y at full size, then U and V at half size rounded up, then
// alpha when present. A reader must know the size to split them.
bool WriteRawYUV(std::FILE* file, const WebPDecBuffer* buffer) {
    const WebPYUVABuffer& yuv = buffer->u.YUVA;
    const int w = buffer->width, h = buffer->height, uvWidth = (w + 1) / 2, uvHeight = (h + 1) / 2;
    return PutRows(file, yuv.y, yuv.y_stride, static_cast<std::size_t>(w), h) &&
           PutRows(file, yuv.u, yuv.u_stride, static_cast<std::size_t>(uvWidth), uvHeight) &&
           PutRows(file, yuv.v, yuv.v_stride, static_cast<std::size_t>(uvWidth), uvHeight) &&
           (!yuv.a || PutRows(file, yuv.a, yuv.a_stride, static_cast<std::size_t>(w), h));
}

// Only the alpha plane, as a grey picture of the full size; Suits has required it to exist.
bool WriteAlphaPGM(std::FILE* file, const WebPDecBuffer* buffer) {
    const WebPYUVABuffer& yuv = buffer->u.YUVA;
    return PutText(file, "P5\n%ld %ld\n255\n", buffer->width, buffer->height) &&
           PutRows(file, yuv.a, yuv.a_stride, static_cast<std::size_t>(buffer->width), buffer->height);
}

// Whether the buffer's colour mode suits the format and its size the format's header fields:
// checked before a file is made.
bool Suits(const WebPDecBuffer* buffer, DecodedOutputFormat format) {
    const WEBP_CSP_MODE mode = buffer->colorspace;
    // RGB-family modes need a packed pixel buffer.
    const bool rgb = WebPIsRGBMode(mode) && buffer->u.RGBA.rgba;
    // YUV modes need all three planes; alpha is required only for the alpha PGM, while the other
    // two YUV writers add it when present.
    const bool yuv = (mode == MODE_YUV || mode == MODE_YUVA) && buffer->u.YUVA.y && buffer->u.YUVA.u && buffer->u.YUVA.v;
    bool planes = false;
    switch (format) {
        // PAM also takes premultiplied rgbA, and TIFF takes all three RGB modes; any mode not
        // listed for a format leaves planes false.
        case kDecodedPNG: planes = rgb && (mode == MODE_RGB || mode == MODE_RGBA); break;
        case kDecodedPAM: planes = rgb && (mode == MODE_RGBA || mode == MODE_rgbA); break;
        case kDecodedPPM: planes = rgb && mode == MODE_RGB; break;
        case kDecodedPGM:
        case kDecodedRawYUV: planes = yuv; break;
        case kDecodedAlphaPGM: planes = yuv && buffer->u.YUVA.a; break;
        case kDecodedBMP: planes = rgb && (mode == MODE_BGR || mode == MODE_BGRA); break;
        case kDecodedTIFF: planes = rgb && (mode == MODE_RGB || mode == MODE_RGBA || mode == MODE_rgbA); break;
    }
    // Size is checked last, and it limits only the formats whose header fields are bounded.
    return planes && DecodedSizeFits(format, mode, buffer->width, buffer->height);
}

// Suits has already ruled out any mismatch; the trailing false covers a value outside the enum,
// which SaveDecodedBuffer also rejects earlier.
bool WriteFormat(std::FILE* file, const WebPDecBuffer* buffer, DecodedOutputFormat format) {
    switch (format) {
        case kDecodedPNG: return WritePNG(file, buffer);
        case kDecodedPAM: return WritePNM(file, buffer, true);
        case kDecodedPPM: return WritePNM(file, buffer, false);
        case kDecodedPGM: return WriteYUVPlanesAsPGM(file, buffer);
        case kDecodedBMP: return WriteBMP(file, buffer);
        // Three samples for RGB, four for RGBA or rgbA.
        case kDecodedTIFF: return WriteIntermediateTIFF(file, buffer, buffer->colorspace == MODE_RGB ? 3 : 4);
        case kDecodedRawYUV: return WriteRawYUV(file, buffer);
        case kDecodedAlphaPGM: return WriteAlphaPGM(file, buffer);
    }
    return false;
}

void PrintAnimationMessage() {
    std::fprintf(stderr,
                 "Error! Decoding of an animated WebP file is not supported.\n"
                 "       Use webpmux to extract the individual frames or\n"
                 "       vwebp to view this image.\n");
}

// Microseconds become a fraction: 1 s and 250000 µs give 1.25.
double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1000000.0; }

}  // namespace

bool DecodedSizeFits(DecodedOutputFormat format, WEBP_CSP_MODE mode, int width, int height) {
    // Empty or negative sizes fail for every format.
    if (width <= 0 || height <= 0) return false;
    const std::uint64_t w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height);
    switch (format) {
        case kDecodedBMP: {
            // Computed in 64 bits, so int sizes cannot overflow here. Worked: 5 wide in BGR gives
            // (15 + 3) & ~3 = 16 bytes a row.
            const std::uint64_t row = (w * (mode == MODE_BGR ? 3 : 4) + 3) & ~std::uint64_t{3};
            return row * h + 54 <= 0xFFFFFFFFu;
        }
        // Width and height go into 16-bit entries and the strip byte count into a 32-bit one;
        // 65535 x 65535 RGBA, about 17 GB, fails the last test.
        case kDecodedTIFF: return w <= 0xFFFF && h <= 0xFFFF && w * h * (mode == MODE_RGB ? 3 : 4) <= 0xFFFFFFFFu;
        // Other formats get no limit here.
        default: return true;
    }
}

void SetDecodedBufferVerbose(bool verbose) { verboseSave.store(verbose); }

bool SaveDecodedBuffer(const WebPDecBuffer* buffer, DecodedOutputFormat format, const char* path) {
    // A null buffer or path fails silently, before any message.
    if (!buffer || !path) return false;
    // "-" is the only name meaning standard output; any other string is a path.
    const bool toStdout = std::strcmp(path, "-") == 0;
    // Checked before Suits, so an unknown value never reaches its switch.
    if (format < kDecodedPNG || format > kDecodedAlphaPGM) {
        std::fprintf(stderr, "Error! Unknown output format %d\n", static_cast<int>(format));
        return false;
    }
    if (!Suits(buffer, format)) {
        std::fprintf(stderr, "Error! A %d x %d picture cannot be written in this format.\n", buffer->width,
                     buffer->height);
        return false;
    }
    // A file is written beside its destination and replaces it only once complete: a failed
    // write leaves the file that was there as it was.
    std::optional<ReplacingFile> output;
    // The optional stays empty for standard output, so output is dereferenced only when toStdout
    // is false.
    if (!toStdout) output.emplace(path);
    std::FILE* file = toStdout ? stdout : output->file();
    // A null FILE means the output could not be opened.
    if (!file) {
        std::fprintf(stderr, "Error opening output file %s\n", path);
        return false;
    }
    timeval start{};
    const bool verbose = verboseSave.load();
    if (verbose) gettimeofday(&start, nullptr);
    bool ok = WriteFormat(file, buffer, format);
    // Standard output is flushed even after a failed write, and a failed flush fails the save. For
    // a file, Commit runs only after a complete write, so a failed write never replaces the
    // destination.
    if (toStdout)
        ok = std::fflush(file) == 0 && ok;
    else
        ok = ok && output->Commit();
    // Success is also reported on standard error.
    if (ok) {
        if (toStdout)
            std::fprintf(stderr, "Saved to stdout\n");
        else
            std::fprintf(stderr, "Saved file %s\n", path);
        if (verbose) {
            timeval end{};
            gettimeofday(&end, nullptr);
            std::fprintf(stderr, "Time to write output: %.3fs\n", Seconds(end) - Seconds(start));
        }
    } else if (toStdout) {
        std::fprintf(stderr, "Error writing to stdout !!\n");
    } else {
        std::fprintf(stderr, "Error writing file %s !!\n", path);
    }
    return ok;
}

int DecodeWebPToTIFFFile(const std::uint8_t* data, std::size_t size, WebPDecoderConfig* config, const char* tiffPath) {
    // The probe fills config->input. Null pointers or non-WebP data return here, before anything
    // is decoded or allocated.
    if (!data || !config || WebPGetFeatures(data, size, &config->input) != VP8_STATUS_OK) return kWebPNoFeatures;
    const bool animated = config->input.has_animation != 0;
    // An animation only prints the message here; decoding is still tried, and a failure then
    // yields kWebPAnimated rather than kWebPDecodeFailed.
    if (animated) PrintAnimationMessage();
    // Straight colour, written as unassociated alpha: premultiplied 8-bit samples would lose most
    // of the colour of nearly transparent pixels.
    config->output.colorspace = config->input.has_alpha ? MODE_RGBA : MODE_RGB;
    int result = kWebPDecodeDone;
    // tiffPath may be null, to decode without writing.
    if (WebPDecode(data, size, config) != VP8_STATUS_OK)
        result = animated ? kWebPAnimated : kWebPDecodeFailed;
    else if (tiffPath && !SaveDecodedBuffer(&config->output, kDecodedTIFF, tiffPath))
        result = kWebPWriteFailed;
    // Runs on every path after the probe, including a failed decoding, so the caller never owns
    // config->output afterwards.
    WebPFreeDecBuffer(&config->output);
    return result;
}

int DecodeWebPToRGBA(const std::uint8_t* data, std::size_t size, WebPDecoderConfig* config) {
    if (!data || !config || WebPGetFeatures(data, size, &config->input) != VP8_STATUS_OK) return kWebPNoFeatures;
    if (config->input.has_animation) PrintAnimationMessage();
    // Straight, not premultiplied, RGBA whatever the stream's alpha.
    config->output.colorspace = MODE_RGBA;
    WebPDecode(data, size, config);
    return kWebPDecodeDone;
}

int GetWebPDimensions(const std::uint8_t* data, std::size_t size, int* width, int* height) {
    // Only the input features are filled; nothing is decoded, so nothing needs freeing.
    WebPDecoderConfig config;
    // libwebp fails this when its ABI version does not match the one its header was built with.
    if (!WebPInitDecoderConfig(&config)) return kWebPNoDecoderConfig;
    if (!data || WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK) return kWebPNoFeatures;
    // Either out pointer may be null to skip it.
    if (width) *width = config.input.width;
    if (height) *height = config.input.height;
    return kWebPDecodeDone;
}

}  // namespace platform

// PNG through libspng: every colour type and depth, transparency chunks as alpha, 16-bit samples
// scaled to 8, the resolution from pHYs and the ICC profile, EXIF and XMP chunks. The common
// 8-bit grey and truecolour images without interlacing have their image data inflated by
// libdeflate in one call (several times faster than the zlib stream libspng reads through) and
// unfiltered in place; libspng still reads their header and chunks.
#include <libdeflate.h>
#include <spng.h>

#include <cstdlib>

#include <cmath>
#include <cstring>
#include <memory>

#include "platform/imageio/readers/Readers.h"

namespace platform::readers {
namespace {

// Reads a PNG in two stages: OpenPng parses only the header with libspng and refuses pictures past
// the bitmap cap, and the PngSource it returns keeps the bytes until its one representation is
// asked for. Decode then picks a path. DecodeFast takes 8-bit grey or truecolour without
// interlacing or tRNS. Otherwise libspng decodes straight into the bitmap at 8 bits, or through a
// 16-bit buffer that is scaled down, whole when interlaced and row by row when not. Alpha is then
// premultiplied unless straight colour is kept, and ReadMetadata runs last on the chunks libspng
// has parsed.
struct SpngFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, SpngFree>;

// Null when libspng cannot make a context or refuses the buffer; OpenPng reports that as
// NoResources. The context reads from `bytes` in place, so they must outlive it.
Context OpenContext(const Bytes& bytes) {
    Context ctx(spng_ctx_new(0));
    if (!ctx) return nullptr;
    // Chunks whose CRC does not match are used rather than refused, both critical and ancillary
    // ones.
    spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
    // At most 64 MiB for any one chunk and 256 MiB for all the chunk data libspng keeps in memory.
    spng_set_chunk_limits(ctx.get(), std::size_t{64} << 20, std::size_t{256} << 20);
    if (spng_set_png_buffer(ctx.get(), bytes->data(), bytes->size()) != 0) return nullptr;
    return ctx;
}

void ReadMetadata(spng_ctx* ctx, ImageRepresentation& rep) {
    auto metadata = std::make_shared<ImageMetadata>();
    spng_iccp iccp{};
    if (spng_get_iccp(ctx, &iccp) == 0 && iccp.profile && iccp.profile_len)
        metadata->icc.assign(iccp.profile, iccp.profile + iccp.profile_len);
    spng_exif exif{};
    if (spng_get_exif(ctx, &exif) == 0 && exif.data && exif.length) {
        const auto* d = reinterpret_cast<const std::uint8_t*>(exif.data);
        metadata->exif.assign(d, d + exif.length);
    }
    std::uint32_t texts = 0;
    // A first call with no array only counts the text chunks; the second fills an array of that
    // size.
    if (spng_get_text(ctx, nullptr, &texts) == 0 && texts > 0) {
        std::vector<spng_text> text(texts);
        // When several text chunks carry the XMP keyword, the last one wins.
        if (spng_get_text(ctx, text.data(), &texts) == 0)
            for (const spng_text& t : text)
                if (std::strcmp(t.keyword, "XML:com.adobe.xmp") == 0 && t.text) metadata->xmp.assign(t.text, t.length);
    }
    spng_phys phys{};
    // Unit 1 is the metre; pixels per metre times 0.0254 give dots per inch, so 2835 gives about
    // 72.
    if (spng_get_phys(ctx, &phys) == 0 && phys.unit_specifier == 1 && phys.ppu_x && phys.ppu_y) {
        rep.dpiX = static_cast<float>(phys.ppu_x * 0.0254);
        rep.dpiY = static_cast<float>(phys.ppu_y * 0.0254);
    }
    // Any orientation below 1 becomes 1; without EXIF the orientation of `rep` is left as it was.
    if (!metadata->exif.empty()) rep.orientation = std::max(1, ReadExifFacts(metadata->exif.data(), metadata->exif.size()).orientation);
    rep.metadata = std::move(metadata);
}

// Reads a big-endian 32-bit value, the byte order of PNG chunk lengths.
std::uint32_t Be32(const std::uint8_t* p) { return std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Picks whichever of left, up and upper-left is nearest to left + up - upper-left, ties going to
// left, then up. For a=10, b=20, c=15, p is 15 and c wins with distance 0.
inline std::uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Reverses the filter of one row in place (`prev` the row above, unfiltered, or null).
bool Unfilter(int filter, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, int bpp) {
    // `bpp` is the bytes of a whole pixel, so each byte is predicted from the same sample of the
    // pixel to its left; bytes with no such pixel take 0 for left.
    const std::size_t b = static_cast<std::size_t>(bpp);
    switch (filter) {
        case 0: return true;
        case 1:
            // Sub: the first pixel's bytes have no left neighbour and stay as they are.
            for (std::size_t i = b; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - b]);
            return true;
        case 2:
            // With no row above (the first row) Up adds zero, so the row stays as it is.
            if (prev)
                for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
            return true;
        case 3:
            for (std::size_t i = 0; i < n; ++i) {
                const int left = i >= b ? row[i - b] : 0, up = prev ? prev[i] : 0;
                // The sum is taken in int, so 200 + 200 averages to 200 rather than wrapping.
                row[i] = static_cast<std::uint8_t>(row[i] + ((left + up) >> 1));
            }
            return true;
        case 4:
            // With no row above, up and upper-left are 0 and Paeth picks left every time, which is
            // the Sub filter.
            if (!prev) {
                for (std::size_t i = b; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - b]);
                return true;
            }
            // For the first pixel left and upper-left are 0, so Paeth yields up.
            for (std::size_t i = 0; i < b && i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
            for (std::size_t i = b; i < n; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + Paeth(row[i - b], prev[i], prev[i - b]));
            return true;
        // Filter types above 4 are not PNG's; false sends the file back to libspng.
        default: return false;
    }
}

// The fast path: false when the file is not of the kind it takes (or its data are damaged), for
// libspng to read instead.
bool DecodeFast(const Bytes& bytes, const spng_ihdr& ihdr, int components, Bitmap& bitmap) {
    const std::uint8_t* d = bytes->data();
    const std::size_t n = bytes->size();
    // The IDAT chunks, and no chunk after them but IEND (chunks there are libspng's to read).
    std::vector<std::pair<std::size_t, std::size_t>> idat;
    // Starts past the 8-byte signature; each chunk is a 4-byte length, a 4-byte type, its data and
    // a 4-byte CRC, so 12 bytes plus the length. CRCs are not checked here.
    for (std::size_t at = 8; at + 12 <= n;) {
        const std::size_t length = Be32(d + at);
        // Written as n - at - 12 so that a huge length cannot overflow the sum; a chunk running
        // past the end sends the file to libspng.
        if (length > n - at - 12) return false;
        if (std::memcmp(d + at + 4, "IEND", 4) == 0) break;
        // Any other chunk once IDAT has begun ends the fast path, since libspng has read only the
        // chunks before the image data.
        if (std::memcmp(d + at + 4, "IDAT", 4) == 0)
            idat.emplace_back(at + 8, length);
        else if (!idat.empty())
            return false;
        at += 12 + length;
    }
    if (idat.empty()) return false;
    std::shared_ptr<std::uint8_t> joined;
    const std::uint8_t* stream = d + idat[0].first;
    std::size_t streamSize = idat[0].second;
    // Several IDAT chunks are one zlib stream split up; libdeflate needs it in one buffer, so they
    // are copied together in order.
    if (idat.size() > 1) {
        streamSize = 0;
        for (const auto& chunk : idat) streamSize += chunk.second;
        joined.reset(AllocateLarge(streamSize), std::free);
        if (!joined) return false;
        std::size_t to = 0;
        for (const auto& [at, length] : idat) {
            std::memcpy(joined.get() + to, d + at, length);
            to += length;
        }
        stream = joined.get();
    }
    // Samples are 8-bit, so a row is width × components bytes, plus one filter byte in front: 100
    // RGB pixels give 300 and a stride of 301.
    const std::size_t rowBytes = static_cast<std::size_t>(ihdr.width) * components;
    const std::size_t stride = rowBytes + 1;
    const std::size_t size = stride * ihdr.height;
    std::uint8_t* memory = AllocateLarge(size);
    if (!memory) return false;
    std::shared_ptr<void> owner(memory, std::free);
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    // With no count of bytes written asked for, libdeflate succeeds only when the stream fills
    // `size` exactly, so short or overlong data fail here.
    if (!inflater || libdeflate_zlib_decompress(inflater.get(), stream, streamSize, memory, size, nullptr) !=
                         LIBDEFLATE_SUCCESS)
        return false;
    // The joined copy is freed once inflated, before unfiltering.
    joined.reset();
    for (std::uint32_t y = 0; y < ihdr.height; ++y) {
        std::uint8_t* row = memory + stride * y;
        // Rows go top-down, so the row above is already unfiltered when it serves as `prev`; the
        // first row has none.
        if (!Unfilter(row[0], row + 1, y ? row + 1 - stride : nullptr, rowBytes, components)) return false;
    }
    bitmap.width = static_cast<int>(ihdr.width);
    bitmap.height = static_cast<int>(ihdr.height);
    // With tRNS and indexed images kept off this path, components follows from the colour type
    // alone: 1 or 2 grey, 3 or 4 RGB.
    bitmap.model = components <= 2 ? ColorModel::Monochrome : ColorModel::RGB;
    bitmap.hasAlpha = components == 2 || components == 4;
    bitmap.components = components;
    bitmap.stride = static_cast<std::ptrdiff_t>(stride);
    // Pixels start after the first row's filter byte; since the stride includes that byte, every
    // row's filter byte stays just before its pixels, and `owner` frees the whole block.
    bitmap.data = memory + 1;
    bitmap.owner = std::move(owner);
    return true;
}

// `straight`: the colour is kept as the file stores it, not premultiplied (Bitmap::straightAlpha).
// `why` says why not when it cannot.
bool Decode(const Bytes& bytes, ImageRepresentation& rep, bool straight, Failure& why) {
    Context ctx = OpenContext(bytes);
    if (!ctx) return false;
    spng_ihdr ihdr{};
    if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return false;
    spng_trns trns{};
    // A tRNS chunk counts as alpha for every colour type, so an RGB image with one transparent
    // colour is read as RGBA.
    const bool hasTrns = spng_get_trns(ctx.get(), &trns) == 0;
    const bool grey = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
    const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                       ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || hasTrns;
    const bool wide = ihdr.bit_depth == 16;
    // Indexed images are not grey, so they become 3 or 4 RGB components.
    const int components = (grey ? 1 : 3) + (alpha ? 1 : 0);
    // Checked at the widest sample, e.g. 16-bit RGBA at 8 bytes a pixel, which bounds the 16-bit
    // buffers used below.
    if (!FitsBitmapCap(ihdr.width, ihdr.height, components * (wide ? 2 : 1))) {
        why = TooLargeToRead(ihdr.width, ihdr.height);
        return false;
    }

    // libspng's grey + alpha formats add a tRNS alpha to grey samples; grey + alpha images are
    // decoded in their own layout (host-order samples when 16 bits wide).
    int format;
    // 16-bit grey or RGB without alpha are decoded in the file's own layout (SPNG_FMT_PNG), which
    // the scaling below reads as 1 or 3 samples a pixel.
    if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA)
        format = SPNG_FMT_PNG;
    else if (grey)
        format = alpha ? (wide ? SPNG_FMT_GA16 : SPNG_FMT_GA8) : (wide ? SPNG_FMT_PNG : SPNG_FMT_G8);
    else
        format = alpha ? (wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8) : (wide ? SPNG_FMT_PNG : SPNG_FMT_RGB8);
    // Samples per pixel in the 16-bit buffers below; equal to components.
    const int decodedComponents = components;

    Bitmap bitmap;
    // The conditions run left to right, so DecodeFast runs only after spng_decode_chunks has read
    // the chunks before the image data; when it declines, libspng decodes the same file from that
    // state.
    const bool fast = ihdr.bit_depth == 8 && ihdr.interlace_method == 0 && !hasTrns &&
                      ihdr.color_type != SPNG_COLOR_TYPE_INDEXED && spng_decode_chunks(ctx.get()) == 0 &&
                      DecodeFast(bytes, ihdr, components, bitmap);
    if (!fast) {
        // Bitmap::Allocate picks the stride; the 8-bit path below requires it to equal libspng's
        // packed row size.
        bitmap = Bitmap::Allocate(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height),
                                  grey ? ColorModel::Monochrome : ColorModel::RGB, alpha);
        if (!bitmap) {
            why = FailureKind::NoResources;
            return false;
        }
    }
    // SPNG_DECODE_TRNS turns a tRNS chunk into the alpha samples the formats above make room for.
    const int flags = alpha ? SPNG_DECODE_TRNS : 0;
    if (fast) {
        // Decoded above; the chunks before the image data are read.
    } else if (!wide) {
        std::size_t size = 0;
        // libspng writes rows packed with no padding, so a bitmap whose stride is wider than a row
        // is not read here; this returns false without setting `why`.
        if (spng_decoded_image_size(ctx.get(), format, &size) != 0 ||
            size != static_cast<std::size_t>(bitmap.stride) * bitmap.height)
            return false;
        if (const int rc = spng_decode_image(ctx.get(), bitmap.data, size, format, flags); rc != 0) {
            why = {FailureKind::Damaged, spng_strerror(rc)};
            return false;
        }
    } else if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
        // The passes fill the picture in a scattered order: decoded whole at 16 bits, then scaled.
        std::size_t size = 0;
        if (spng_decoded_image_size(ctx.get(), format, &size) != 0 ||
            size != static_cast<std::size_t>(bitmap.width) * bitmap.height * decodedComponents * 2)
            return false;
        // `size` is in bytes, so the buffer holds size / 2 samples.
        std::vector<std::uint16_t> image(size / 2);
        if (const int rc = spng_decode_image(ctx.get(), image.data(), size, format, flags); rc != 0) {
            why = {FailureKind::Damaged, spng_strerror(rc)};
            return false;
        }
        for (int y = 0; y < bitmap.height; ++y) {
            const std::uint16_t* in = image.data() + static_cast<std::size_t>(y) * bitmap.width * decodedComponents;
            std::uint8_t* out = bitmap.row(y);
            // Bitmap rows may be padded, so input and output rows are located separately before
            // each sample is rounded to 8 bits.
            for (int x = 0; x < bitmap.width * components; ++x) out[x] = Scale16To8(in[x]);
        }
    } else {
        // Row by row into a 16-bit buffer, each row scaled into the bitmap.
        if (spng_decode_image(ctx.get(), nullptr, 0, format, flags | SPNG_DECODE_PROGRESSIVE) != 0) return false;
        std::vector<std::uint16_t> row(static_cast<std::size_t>(bitmap.width) * decodedComponents);
        for (int y = 0; y < bitmap.height; ++y) {
            // Buffer size in bytes, two per sample.
            const int rc = spng_decode_row(ctx.get(), row.data(), row.size() * 2);
            // libspng may answer the last row with SPNG_EOI, meaning the image is complete; that
            // is not a failure.
            if (rc != 0 && !(rc == SPNG_EOI && y == bitmap.height - 1)) {
                why = {FailureKind::Damaged, spng_strerror(rc)};
                return false;
            }
            std::uint8_t* out = bitmap.row(y);
            for (int x = 0; x < bitmap.width; ++x)
                for (int c = 0; c < components; ++c)
                    out[x * components + c] = Scale16To8(row[static_cast<std::size_t>(x) * decodedComponents + c]);
        }
    }
    // Straight colour is only marked, not converted; otherwise colour is premultiplied row by row,
    // with alpha as the last sample.
    if (alpha && straight)
        bitmap.straightAlpha = true;
    else if (alpha)
        for (int y = 0; y < bitmap.height; ++y) PremultiplyRow(bitmap.row(y), bitmap.width, components);

    rep.bitmap = std::move(bitmap);
    rep.colorKind = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED ? SourceColorKind::Indexed
                    : grey                                     ? SourceColorKind::Grey
                                                               : SourceColorKind::RGB;
    // The file's depth, up to 16, even though the bitmap always holds 8-bit samples.
    rep.bitsPerSample = ihdr.bit_depth;
    rep.hasAlpha = alpha;
    // Last, after decoding, so that libspng has parsed the chunks it holds.
    ReadMetadata(ctx.get(), rep);
    return true;
}

class PngSource : public ImageSource {
public:
    explicit PngSource(Bytes bytes) : ImageSource("public.png"), bytes_(std::move(bytes)) {}
    std::size_t count() const override { return 1; }
    // Only index 0 exists. The bytes are evicted after each attempt, success or not, and on
    // failure `out` is cleared so no partial bitmap is left; the result then is what Fail returns
    // for `why`.
    bool DecodeRepresentation(std::size_t index, ImageRepresentation& out) override {
        out = {};
        Failure why;
        const bool ok = index == 0 && Decode(bytes_, out, keepStraightAlpha(), why);
        bytes_->Evict();
        if (!ok) out = {};
        return ok || Fail(std::move(why));
    }

private:
    Bytes bytes_;
};

}  // namespace

std::unique_ptr<ImageSource> OpenPng(Bytes bytes, Failure* why) {
    // A null context (allocation or buffer refused) is reported as NoResources before the header
    // is read.
    Context ctx = OpenContext(bytes);
    spng_ihdr ihdr{};
    if (!ctx) {
        if (why) *why = FailureKind::NoResources;
        return nullptr;
    }
    if (const int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0) {
        if (why) *why = {FailureKind::Damaged, spng_strerror(rc)};
        return nullptr;
    }
    // Refused from the header alone when even grey pixels would pass the bitmap cap.
    if (!FitsBitmapCap(ihdr.width, ihdr.height, 1)) {
        if (why) *why = TooLargeToRead(ihdr.width, ihdr.height);
        return nullptr;
    }
    return std::make_unique<PngSource>(std::move(bytes));
}

}  // namespace platform::readers

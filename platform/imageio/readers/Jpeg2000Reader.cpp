// JPEG 2000 (JP2 files and bare codestreams) through OpenJPEG: grey, RGB, sYCC and CMYK
// components of any precision scaled to 8 bits, alpha, and the capture resolution box.
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/imageio/readers/Readers.h"

namespace platform::readers {
namespace {

// Read cursor over the whole file for OpenJPEG's callbacks; the three callbacks keep `position`
// within 0..size.
struct Stream {
    const std::uint8_t* data;
    OPJ_SIZE_T size;
    OPJ_SIZE_T position;
};

OPJ_SIZE_T StreamRead(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* s = static_cast<Stream*>(user);
    // At the end, OpenJPEG expects its end-of-stream value, (OPJ_SIZE_T)-1, rather than 0.
    if (s->position >= s->size) return static_cast<OPJ_SIZE_T>(-1);
    // A short read near the end: asking for 100 bytes with 40 left copies 40 and reports 40.
    n = std::min(n, s->size - s->position);
    std::memcpy(buffer, s->data + s->position, n);
    s->position += n;
    return n;
}
OPJ_OFF_T StreamSkip(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<Stream*>(user);
    // Skips are clamped to the buffer in either direction, and the distance actually moved is
    // returned, which may be less than asked.
    const OPJ_OFF_T to = std::clamp<OPJ_OFF_T>(static_cast<OPJ_OFF_T>(s->position) + n, 0, static_cast<OPJ_OFF_T>(s->size));
    const OPJ_OFF_T moved = to - static_cast<OPJ_OFF_T>(s->position);
    s->position = static_cast<OPJ_SIZE_T>(to);
    return moved;
}
OPJ_BOOL StreamSeek(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<Stream*>(user);
    // Seeking to `size` itself (the end of the data) is allowed; beyond it is refused.
    if (n < 0 || static_cast<OPJ_SIZE_T>(n) > s->size) return OPJ_FALSE;
    s->position = static_cast<OPJ_SIZE_T>(n);
    return OPJ_TRUE;
}
// Handler for OpenJPEG's info, warning and error messages, which are dropped so that decoding
// prints nothing.
void Quiet(const char*, void*) {}

// Box lengths and types in a JP2 file are big-endian.
std::uint32_t Be32(const std::uint8_t* p) { return std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The capture (or else display) resolution of a JP2 header, in dots per inch.
void ReadResolution(const std::uint8_t* d, std::size_t n, float& dpiX, float& dpiY) {
    // Walks the sibling boxes of one level. A length of 0 stretches the box to the end of the
    // level, and a length under 8 or past the end stops the search.
    auto find = [](const std::uint8_t* p, std::size_t size, const char* type, std::size_t& at, std::size_t& length) {
        std::size_t i = 0;
        while (i + 8 <= size) {
            std::size_t box = Be32(p + i);
            if (box == 0) box = size - i;
            if (box < 8 || box > size - i) return false;
            if (std::memcmp(p + i + 4, type, 4) == 0) {
                at = i + 8;
                length = box - 8;
                return true;
            }
            i += box;
        }
        return false;
    };
    std::size_t hAt, hLen, rAt, rLen, cAt, cLen;
    // Nested search: the header box at the top level, then the resolution box inside it. A bare
    // codestream has neither, so the dpi stay as they were.
    if (!find(d, n, "jp2h", hAt, hLen) || !find(d + hAt, hLen, "res ", rAt, rLen)) return;
    const std::uint8_t* res = d + hAt + rAt;
    // The capture resolution is preferred; the display resolution is used only when no capture box
    // is found.
    if (!find(res, rLen, "resc", cAt, cLen) && !find(res, rLen, "resd", cAt, cLen)) return;
    if (cLen < 10) return;
    const std::uint8_t* r = res + cAt;
    // Each value is numerator / denominator × 10^exponent samples per metre, turned into inches by
    // 0.0254: 3780 / 1 × 10^0 gives about 96 dpi. The exponent is a signed byte.
    auto value = [&](int at, int exponentAt) {
        const unsigned num = r[at] << 8 | r[at + 1], den = r[at + 2] << 8 | r[at + 3];
        if (!num || !den) return 0.0f;
        const double perMetre = static_cast<double>(num) / den * std::pow(10.0, static_cast<std::int8_t>(r[exponentAt]));
        return static_cast<float>(perMetre * 0.0254);
    };
    // The box stores the vertical resolution first, with its exponent at byte 8 and the horizontal
    // one's at byte 9.
    dpiY = value(0, 8);
    dpiX = value(4, 9);
    // Both or neither: a zero in either direction sets both to 0, meaning no stated resolution.
    if (!(dpiX > 0) || !(dpiY > 0)) dpiX = dpiY = 0;
}

struct ImageFree {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};

// Opens a codec on the file's bytes and reads the header, and, with headerOnly false, decodes all
// the components too. It returns nullptr on any failure; the codec and stream are freed on every
// path, and the image is owned by the returned pointer.
std::unique_ptr<opj_image_t, ImageFree> Decode(const Bytes& bytes, bool headerOnly) {
    // A bare codestream starts with the 0xFF4F marker; anything else is tried as a JP2 file.
    const bool codestream = bytes->size() >= 2 && bytes->data()[0] == 0xFF && bytes->data()[1] == 0x4F;
    opj_codec_t* codec = opj_create_decompress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    if (!codec) return nullptr;
    opj_set_info_handler(codec, Quiet, nullptr);
    opj_set_warning_handler(codec, Quiet, nullptr);
    opj_set_error_handler(codec, Quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    Stream state{bytes->data(), bytes->size(), 0};
    // A 64 KiB internal buffer; OPJ_TRUE makes it an input stream.
    opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_TRUE);
    opj_stream_set_user_data(stream, &state, nullptr);
    // The length tells OpenJPEG where the data ends.
    opj_stream_set_user_data_length(stream, bytes->size());
    opj_stream_set_read_function(stream, StreamRead);
    opj_stream_set_skip_function(stream, StreamSkip);
    opj_stream_set_seek_function(stream, StreamSeek);
    opj_image_t* raw = nullptr;
    bool ok = opj_setup_decoder(codec, &parameters) && opj_read_header(stream, codec, &raw);
    // Owned at once, so that the header's image is freed if decoding fails below.
    std::unique_ptr<opj_image_t, ImageFree> image(raw);
    if (ok && !headerOnly) {
        // Up to four decoding threads, set once the header has been read.
        opj_codec_set_threads(codec, 4);
        ok = opj_decode(codec, stream, image.get()) && opj_end_decompress(codec, stream);
    }
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    // A partly decoded image is discarded rather than returned.
    if (!ok) image.reset();
    return image;
}

// Holds the file's bytes and decodes its single image afresh on each Read; nothing decoded is kept
// between calls.
class Jpeg2000Source : public ImageSource {
public:
    explicit Jpeg2000Source(Bytes bytes) : ImageSource("public.jpeg-2000"), bytes_(std::move(bytes)) {}
    std::size_t count() const override { return 1; }
    bool DecodeRepresentation(std::size_t index, ImageRepresentation& out) override {
        out = {};
        if (index != 0) return false;
        auto image = Decode(bytes_, false);
        if (!image || image->numcomps == 0) return false;
        const int numcomps = static_cast<int>(image->numcomps);
        const opj_image_comp_t* comps = image->comps;
        // All the components must match the first one's size, since the sample index below assumes
        // one shared grid.
        const std::uint32_t width = comps[0].w, height = comps[0].h;
        for (int c = 0; c < numcomps; ++c)
            if (!comps[c].data || comps[c].w != width || comps[c].h != height) return false;  // subsampled
        const bool cmyk = image->color_space == OPJ_CLRSPC_CMYK && numcomps >= 4;
        // CMYK only when the colour space says so and four components exist; otherwise three or
        // more components give RGB, and one or two give grey.
        const int colours = cmyk ? 4 : numcomps >= 3 ? 3 : 1;
        // The component after the colours is alpha when it is flagged so, or when it is the only
        // extra one; grey plus one component thus gives grey with alpha.
        bool alpha = numcomps > colours && (comps[colours].alpha || numcomps == colours + 1);
        const ColorModel model = cmyk ? ColorModel::CMYK : colours == 3 ? ColorModel::RGB : ColorModel::Monochrome;
        // Checked with the components actually kept, before allocation.
        if (!FitsBitmapCap(width, height, colours + (alpha ? 1 : 0))) return false;
        Bitmap bitmap = Bitmap::Allocate(static_cast<int>(width), static_cast<int>(height), model, alpha);
        if (!bitmap) return false;
        // At most 5 (CMYK with alpha), the size of `v`.
        const int n = bitmap.components;
        const bool ycc = image->color_space == OPJ_CLRSPC_SYCC && colours == 3;
        for (std::uint32_t y = 0; y < height; ++y) {
            std::uint8_t* row = bitmap.row(static_cast<int>(y));
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * width + x;
                int v[5];
                for (int c = 0; c < n; ++c) {
                    const opj_image_comp_t& comp = comps[c];
                    // Signed samples are shifted up by half their range, then clamped to 0..2^prec
                    // − 1 and scaled to 0..255 with rounding: a 12-bit 2048 gives (2048 × 255 +
                    // 2047) / 4095 = 128.
                    long s = comp.data[i] + (comp.sgnd ? 1L << (comp.prec - 1) : 0);
                    const long max = (1L << comp.prec) - 1;
                    s = std::clamp(s, 0L, max);
                    v[c] = static_cast<int>((s * 255 + max / 2) / max);
                }
                // sYCC becomes RGB by the full-range conversion, applied after scaling to 8 bits,
                // with the chroma centred on 128.
                if (ycc) {
                    const double yy = v[0], cb = v[1] - 128.0, cr = v[2] - 128.0;
                    v[0] = std::clamp(static_cast<int>(std::lround(yy + 1.402 * cr)), 0, 255);
                    v[1] = std::clamp(static_cast<int>(std::lround(yy - 0.344136 * cb - 0.714136 * cr)), 0, 255);
                    v[2] = std::clamp(static_cast<int>(std::lround(yy + 1.772 * cb)), 0, 255);
                }
                for (int c = 0; c < n; ++c) row[x * n + c] = static_cast<std::uint8_t>(v[c]);
            }
            // Premultiplied row by row unless straight colour was asked for; the flag below
            // records which.
            if (alpha && !keepStraightAlpha()) PremultiplyRow(row, static_cast<int>(width), n);
        }
        bitmap.straightAlpha = alpha && keepStraightAlpha();
        out.bitmap = std::move(bitmap);
        out.colorKind = cmyk ? SourceColorKind::CMYK : colours == 3 ? SourceColorKind::RGB : SourceColorKind::Grey;
        // The first component's precision stands for all of them.
        out.bitsPerSample = static_cast<int>(comps[0].prec);
        out.hasAlpha = alpha;
        // Parsed from the file's boxes directly.
        ReadResolution(bytes_->data(), bytes_->size(), out.dpiX, out.dpiY);
        auto metadata = std::make_shared<ImageMetadata>();
        // The embedded ICC profile, when OpenJPEG found one, is copied; the metadata is set even
        // when empty, so it is never null.
        if (image->icc_profile_buf && image->icc_profile_len)
            metadata->icc.assign(image->icc_profile_buf, image->icc_profile_buf + image->icc_profile_len);
        out.metadata = std::move(metadata);
        return true;
    }

private:
    Bytes bytes_;
};

}  // namespace

// Reads only the header to accept or refuse the file; the pixels wait for Read. The cap is tested
// here on the reference grid at one sample a pixel, and again on each decode with the real
// component count.
std::unique_ptr<ImageSource> OpenJpeg2000(Bytes bytes) {
    auto image = Decode(bytes, true);
    if (!image || image->numcomps == 0) return nullptr;
    if (!FitsBitmapCap(image->x1 - image->x0, image->y1 - image->y0, 1)) return nullptr;
    return std::make_unique<Jpeg2000Source>(std::move(bytes));
}

}  // namespace platform::readers

// JPEG through libjpeg-turbo: grey, RGB (YCbCr) and CMYK (YCCK too; Adobe files store their ink
// inverted), with the resolution from JFIF or EXIF, the EXIF orientation, and the ICC profile,
// EXIF and XMP markers.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "platform/imageio/readers/Readers.h"

namespace platform::readers {
namespace {

// Error handler the library reaches through cinfo->err. `pub` comes first, so that pointer is also
// the address of the whole struct, which is how ErrorExit finds `jump`.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Replaces the library's default exit. Control goes back to the setjmp in ReadJpeg, which formats
// the message and destroys the decompressor.
void ErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
// Drops the library's warnings and trace messages instead of printing them.
void Silent(j_common_ptr, int) {}

// sizeof is 6: the four letters, the written zero and the terminating zero. OnApp1 compares all
// six bytes and strips them from the payload.
constexpr char kExifId[] = "Exif\0";  // followed by a pad byte
// sizeof counts the terminating zero, so 29 bytes are compared: the namespace and the zero that
// ends it.
constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/";

// What the header says; filled by ReadJpeg, which holds only C state between setjmp and the
// library's longjmp.
struct JpegJob {
    const std::uint8_t* data;
    std::size_t size;
    bool decode;  // false: the header only
    // Out:
    int width, height, components;
    // The colour space stored in the file, before the out_color_space choice is made.
    J_COLOR_SPACE space;
    // DecodeRepresentation inverts CMYK samples only when this is set.
    bool adobe;
    // densityUnit is forced to 0 without a JFIF marker, and DecodeRepresentation then ignores
    // these values and uses EXIF's.
    int densityUnit, xDensity, yDensity;
    // Allocated by jpeg_read_icc_profile; ReadHeader copies it into the metadata and frees it.
    unsigned char* icc;
    unsigned int iccLength;
    // The APP1 markers, copied by the caller from the saved list before it is freed.
    void (*onMarker)(void* context, const std::uint8_t* data, unsigned length);
    void* context;
    // Rows are written here when decoding: `rows` of `stride` bytes.
    std::uint8_t* pixels;
    std::ptrdiff_t stride;
    char message[JMSG_LENGTH_MAX];  // the library's words when it gave up
};

// Returns 1 on success. It returns 0 when the header is not ok or the library bailed out, and only
// the latter fills `message`. The decompressor is declared before setjmp so the error branch can
// still destroy it.
int ReadJpeg(JpegJob* job) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = Silent;
    if (setjmp(err.jump)) {
        (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), job->message);
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, job->data, static_cast<unsigned long>(job->size));
    // Markers must be registered before jpeg_read_header. 0xFFFF keeps each APP1 and APP2 marker
    // whole, and jpeg_read_icc_profile reads the profile from the saved APP2 markers.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    job->width = static_cast<int>(cinfo.image_width);
    job->height = static_cast<int>(cinfo.image_height);
    job->space = cinfo.jpeg_color_space;
    job->adobe = cinfo.saw_Adobe_marker;
    job->densityUnit = cinfo.saw_JFIF_marker ? cinfo.density_unit : 0;
    job->xDensity = cinfo.X_density;
    job->yDensity = cinfo.Y_density;
    // Grey stays grey, and CMYK and YCCK come out as CMYK. Every other space (YCbCr, RGB or
    // unknown) is converted to RGB, and `components` follows from that choice.
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE: cinfo.out_color_space = JCS_GRAYSCALE; break;
        case JCS_CMYK:
        case JCS_YCCK: cinfo.out_color_space = JCS_CMYK; break;
        default: cinfo.out_color_space = JCS_RGB; break;
    }
    job->components = cinfo.out_color_space == JCS_GRAYSCALE ? 1 : cinfo.out_color_space == JCS_CMYK ? 4 : 3;
    // Hands every saved APP1 marker to the caller while the list still exists;
    // jpeg_destroy_decompress frees it.
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1) job->onMarker(job->context, m->data, m->data_length);
    // Cleared when there is no profile, so ReadHeader never copies or frees a stale pointer.
    if (!jpeg_read_icc_profile(&cinfo, &job->icc, &job->iccLength)) {
        job->icc = nullptr;
        job->iccLength = 0;
    }
    // Header-only call: the decompressor is destroyed without starting decompression.
    if (!job->decode) {
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    // The accurate integer DCT.
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Asks for up to four rows per call, and pointers past the last row are clamped to it.
        // With 6 rows, a second call after 4 asks for rows 4, 5, 5, 5, so nothing is written
        // outside the buffer. The loop follows output_scanline whatever count the library returns.
        JSAMPROW rows[4];
        for (int i = 0; i < 4; ++i)
            rows[i] = job->pixels + job->stride * std::min<int>(static_cast<int>(cinfo.output_scanline) + i,
                                                                static_cast<int>(cinfo.output_height) - 1);
        jpeg_read_scanlines(&cinfo, rows, 4);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 1;
}

// One read's state: the job, and the metadata that OnApp1 fills through job.context.
struct Header {
    JpegJob job{};
    std::shared_ptr<ImageMetadata> metadata = std::make_shared<ImageMetadata>();
};

// Keeps the first EXIF payload and the first XMP payload, each without its prefix. Later markers
// of the same kind are ignored, and a marker no longer than its prefix is skipped.
void OnApp1(void* context, const std::uint8_t* data, unsigned length) {
    auto* metadata = static_cast<ImageMetadata*>(context);
    if (length > 6 && std::memcmp(data, kExifId, 6) == 0 && metadata->exif.empty())
        metadata->exif.assign(data + 6, data + length);
    else if (length > sizeof kXmpId && std::memcmp(data, kXmpId, sizeof kXmpId) == 0 && metadata->xmp.empty())
        metadata->xmp.assign(reinterpret_cast<const char*>(data) + sizeof kXmpId, length - sizeof kXmpId);
}

// Each call starts from a cleared job and fresh metadata, so the decoding call gathers markers and
// ICC again rather than adding to the first read's. The library's ICC buffer is copied into the
// metadata and freed here, on success or failure.
bool ReadHeader(const Bytes& bytes, bool decode, Header& header, std::uint8_t* pixels = nullptr,
                std::ptrdiff_t stride = 0) {
    JpegJob& job = header.job;
    job = {};
    header.metadata = std::make_shared<ImageMetadata>();
    job.data = bytes->data();
    job.size = bytes->size();
    job.decode = decode;
    job.onMarker = OnApp1;
    job.context = header.metadata.get();
    job.pixels = pixels;
    job.stride = stride;
    const int ok = ReadJpeg(&job);
    if (job.icc) {
        header.metadata->icc.assign(job.icc, job.icc + job.iccLength);
        std::free(job.icc);
        job.icc = nullptr;
    }
    return ok == 1;
}

class JpegSource : public ImageSource {
public:
    explicit JpegSource(Bytes bytes) : ImageSource("public.jpeg"), bytes_(std::move(bytes)) {}
    std::size_t count() const override { return 1; }
    // Reads the header alone to size the bitmap, then does a second full read that decodes
    // straight into the bitmap.
    bool DecodeRepresentation(std::size_t index, ImageRepresentation& out) override {
        out = {};
        Header header;
        if (index != 0 || !ReadHeader(bytes_, false, header)) return false;
        const JpegJob& info = header.job;
        // Checked here with the real component count; OpenJpeg checked only one byte a pixel.
        if (!FitsBitmapCap(info.width, info.height, info.components))
            return Fail(TooLargeToRead(static_cast<std::uint64_t>(info.width), static_cast<std::uint64_t>(info.height)));
        const ColorModel model = info.components == 1   ? ColorModel::Monochrome
                                 : info.components == 4 ? ColorModel::CMYK
                                                        : ColorModel::RGB;
        Bitmap bitmap = Bitmap::Allocate(info.width, info.height, model, false);
        // The decoding read is skipped when allocation failed; that case is reported after the
        // eviction below.
        const bool decoded = bitmap && ReadHeader(bytes_, true, header, bitmap.data, bitmap.stride);
        // Runs once both reads are done, before either failure is reported.
        bytes_->Evict();
        if (!bitmap) return Fail(FailureKind::NoResources);
        if (!decoded) return Fail({FailureKind::Damaged, header.job.message});
        if (model == ColorModel::CMYK && header.job.adobe) {
            // Adobe's writers store ink inverted (255 = none).
            const std::size_t n = static_cast<std::size_t>(bitmap.stride) * bitmap.height;
            for (std::size_t i = 0; i < n; ++i) bitmap.data[i] = static_cast<std::uint8_t>(255 - bitmap.data[i]);
        }
        out.bitmap = std::move(bitmap);
        out.colorKind = model == ColorModel::Monochrome ? SourceColorKind::Grey
                        : model == ColorModel::CMYK     ? SourceColorKind::CMYK
                                                        : SourceColorKind::RGB;
        out.bitsPerSample = 8;
        const ExifFacts facts = header.metadata->exif.empty()
                                    ? ExifFacts{}
                                    : ReadExifFacts(header.metadata->exif.data(), header.metadata->exif.size());
        // 0 from the EXIF reader means no orientation; 1 is used then.
        out.orientation = facts.orientation ? facts.orientation : 1;
        // JFIF density wins when its unit is per inch (1) or per centimetre (2), the latter scaled
        // by 2.54: 118 per cm gives 299.72 dpi. Otherwise EXIF's values are used when positive.
        if ((header.job.densityUnit == 1 || header.job.densityUnit == 2) && header.job.xDensity > 0 &&
            header.job.yDensity > 0) {
            const float scale = header.job.densityUnit == 2 ? 2.54f : 1.0f;
            out.dpiX = static_cast<float>(header.job.xDensity) * scale;
            out.dpiY = static_cast<float>(header.job.yDensity) * scale;
        } else if (facts.dpiX > 0) {
            out.dpiX = facts.dpiX;
            out.dpiY = facts.dpiY;
        }
        out.metadata = std::move(header.metadata);
        return true;
    }

private:
    Bytes bytes_;
};

}  // namespace

// Reads only the header here; a failure carries the library's message. The size check assumes one
// byte a pixel, and the source keeps the bytes for the later decode.
std::unique_ptr<ImageSource> OpenJpeg(Bytes bytes, Failure* why) {
    Header header;
    if (!ReadHeader(bytes, false, header)) {
        if (why) *why = {FailureKind::Damaged, header.job.message};
        return nullptr;
    }
    if (!FitsBitmapCap(header.job.width, header.job.height, 1)) {
        if (why)
            *why = TooLargeToRead(static_cast<std::uint64_t>(header.job.width), static_cast<std::uint64_t>(header.job.height));
        return nullptr;
    }
    return std::make_unique<JpegSource>(std::move(bytes));
}

}  // namespace platform::readers

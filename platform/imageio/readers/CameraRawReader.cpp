// Camera raw files (DNG and the raw formats of common cameras) developed by LibRaw: white balance
// as shot, sRGB primaries and transfer curve, no automatic brightening, turned as the camera
// says, 8 bits a sample.
#include <libraw/libraw.h>

#include <cstring>

#include "platform/imageio/readers/Readers.h"

namespace platform::readers {
namespace {

// Sets the output options that dcraw_process later uses: the camera's own white balance, no
// automatic brightening, and 8-bit samples. gamm[0] is the sRGB curve's exponent (1/2.4) and
// gamm[1] is the slope of its linear toe (12.92).
void Configure(LibRaw& raw) {
    libraw_output_params_t& p = raw.imgdata.params;
    p.use_camera_wb = 1;
    p.no_auto_bright = 1;
    p.output_color = 1;  // sRGB
    p.output_bps = 8;
    p.gamm[0] = 1 / 2.4;
    p.gamm[1] = 12.92;
}

// Keeps only the file's bytes and has a single representation. Each request builds a fresh LibRaw,
// configures it, opens and develops the file again.
class CameraRawSource : public ImageSource {
public:
    explicit CameraRawSource(Bytes bytes) : ImageSource("public.camera-raw-image"), bytes_(std::move(bytes)) {}
    std::size_t count() const override { return 1; }
    bool DecodeRepresentation(std::size_t index, ImageRepresentation& out) override {
        out = {};
        if (index != 0) return false;
        auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
        Configure(*raw);
        if (raw->open_buffer(const_cast<std::uint8_t*>(bytes_->data()), bytes_->size()) != LIBRAW_SUCCESS) return false;
        // The size is checked at 8 bytes a pixel before unpack and dcraw_process, the costly
        // steps, are run on a picture too big to hold.
        if (!FitsBitmapCap(raw->imgdata.sizes.width, raw->imgdata.sizes.height, 8)) return false;
        if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS) return false;
        int error = 0;
        libraw_processed_image_t* image = raw->dcraw_make_mem_image(&error);
        if (!image) return false;
        // The bitmap's data point straight into LibRaw's buffer, so this owner goes into the
        // bitmap and frees the buffer with dcraw_clear_mem only when the last holder lets go. Any
        // early return after this line frees it too.
        std::shared_ptr<libraw_processed_image_t> owner(image, [](libraw_processed_image_t* p) {
            LibRaw::dcraw_clear_mem(p);
        });
        if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || (image->colors != 3 && image->colors != 1))
            return false;
        Bitmap& b = out.bitmap;
        b.width = image->width;
        b.height = image->height;
        b.model = image->colors == 1 ? ColorModel::Monochrome : ColorModel::RGB;
        b.components = image->colors;
        // Rows of the in-memory image are packed without padding, width times colours bytes each.
        b.stride = static_cast<std::ptrdiff_t>(image->width) * image->colors;
        b.data = image->data;
        b.owner = owner;
        out.colorKind = image->colors == 1 ? SourceColorKind::Grey : SourceColorKind::RGB;
        int bits = 8;
        // The depth reported is the number of bits needed to hold the raw white level, the
        // smallest count whose range exceeds it. For example, 4095 gives 12 and 16383 gives 14. A
        // maximum of 0 keeps 8.
        const unsigned maximum = raw->imgdata.rawdata.color.maximum;
        if (maximum > 0) {
            bits = 0;
            while (bits < 32 && (std::uint64_t{1} << bits) <= maximum) ++bits;
        }
        out.bitsPerSample = bits;
        out.metadata = NoMetadata();
        return true;
    }

private:
    Bytes bytes_;
};

}  // namespace

// Opening only parses the file's header and checks the size at 1 byte a pixel. Developing waits
// until a representation is read.
std::unique_ptr<ImageSource> OpenCameraRaw(Bytes bytes) {
    LibRaw raw(LIBRAW_OPTIONS_NONE);
    if (raw.open_buffer(const_cast<std::uint8_t*>(bytes->data()), bytes->size()) != LIBRAW_SUCCESS) {
        // A TIFF file that only its name called raw is still a TIFF.
        const std::uint8_t* d = bytes->data();
        if (bytes->size() >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0))
            return OpenTiff(std::move(bytes));
        return nullptr;
    }
    if (!FitsBitmapCap(raw.imgdata.sizes.width, raw.imgdata.sizes.height, 1)) return nullptr;
    return std::make_unique<CameraRawSource>(std::move(bytes));
}

}  // namespace platform::readers

// GIF through giflib: every frame, composed on the logical screen as a viewer shows it (each
// frame over what the previous frame's disposal left), transparent where no frame has drawn.
// Opening only walks the file (counting the frames, their pixels skipped undecoded); a frame is
// decoded when it is read, on the one canvas the frames are composed on, so that a file of many
// frames on a large screen holds one screen's worth of them, not all.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/imageio/readers/Readers.h"

namespace platform::readers {
namespace {

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

int ReadInput(GifFileType* gif, GifByteType* buffer, int length) {
    auto* in = static_cast<Input*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)), in->size - in->position);
    std::memcpy(buffer, in->data + in->position, n);
    in->position += n;
    return static_cast<int>(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// The palette a frame without a colour table of its own and none of the file's is drawn with:
// index i as the grey i, as other readers show such files.
const ColorMapObject& GreyRamp() {
    static const auto ramp = [] {
        static std::array<GifColorType, 256> colours;
        for (int i = 0; i < 256; ++i)
            colours[static_cast<std::size_t>(i)] = {static_cast<GifByteType>(i), static_cast<GifByteType>(i),
                                                    static_cast<GifByteType>(i)};
        ColorMapObject map{};
        map.ColorCount = 256;
        map.BitsPerPixel = 8;
        map.Colors = colours.data();
        return map;
    }();
    return ramp;
}

// Reads records up to the next image (its descriptor read, its pixels not yet), the graphic
// control block before it in `gcb`. False at the end of the file or on an error.
bool NextImage(GifFileType* gif, GraphicsControlBlock& gcb) {
    gcb = {};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) != GIF_OK) {
            // An empty sub-block after an extension's terminator (a comment ended twice) is
            // passed over, as other readers do; any other byte ends the file.
            const auto* in = static_cast<const Input*>(gif->UserData);
            if (in->position > 0 && in->position < in->size && in->data[in->position - 1] == 0) continue;
            return false;
        }
        switch (type) {
            case IMAGE_DESC_RECORD_TYPE: return DGifGetImageDesc(gif) == GIF_OK;
            case EXTENSION_RECORD_TYPE: {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
                if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                    DGifExtensionToGCB(4, block + 1, &gcb);
                // Every sub-block to the terminator; an empty extension has none.
                while (block)
                    if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
                break;
            }
            case TERMINATE_RECORD_TYPE: return false;
            default: return false;
        }
    }
}

// giflib keeps a copy of every image descriptor it reads: those already used are let go, so
// that a file of many frames does not gather them.
void ForgetSavedImages(GifFileType* gif) {
    GifFreeSavedImages(gif);
    gif->SavedImages = nullptr;
    gif->ImageCount = 0;
}

// Skips the current image's pixels; false when they are cut short.
bool SkipPixels(GifFileType* gif) {
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) != GIF_OK) return false;
    while (block)
        if (DGifGetCodeNext(gif, &block) != GIF_OK) return false;
    return true;
}

class GifSource : public ImageSource {
public:
    GifSource(Bytes bytes, int width, int height, std::size_t frames)
        : ImageSource("com.compuserve.gif"), bytes_(std::move(bytes)), width_(width), height_(height), frames_(frames) {}
    std::size_t count() const override { return frames_; }

    bool DecodeRepresentation(std::size_t index, ImageRepresentation& out) override {
        out = {};
        if (index >= frames_) return false;
        // Frames are composed in order: a frame before the last one read starts over.
        if (!gif_ || index < next_) Restart();
        if (!gif_) return false;
        while (next_ <= index) {
            GraphicsControlBlock gcb;
            const ColorMapObject* map = nullptr;
            if (!NextImage(gif_.get(), gcb) || !(map = Compose(gcb))) {
                const char* words = gif_->Error ? GifErrorString(gif_->Error) : nullptr;
                gif_.reset();
                return Fail({FailureKind::Damaged, words ? words : "frame " + std::to_string(next_ + 1) + " cannot be read"});
            }
            if (next_ == index && !Snapshot(*map, out)) {
                gif_.reset();
                return false;
            }
            Dispose(gcb);
            ForgetSavedImages(gif_.get());
            ++next_;
        }
        return true;
    }

private:
    void Restart() {
        gif_.reset();
        next_ = 0;
        input_ = {bytes_->data(), bytes_->size(), 0};
        int error = 0;
        gif_.reset(DGifOpen(&input_, ReadInput, &error));
        if (!gif_) return;
        try {
            canvas_.assign(static_cast<std::size_t>(width_) * height_ * 4, 0);
        } catch (...) {
            gif_.reset();
        }
        saved_.clear();
    }

    // Draws the current image over the canvas; the colour table it was drawn with.
    const ColorMapObject* Compose(const GraphicsControlBlock& gcb) {
        GifFileType* gif = gif_.get();
        const GifImageDesc& desc = gif->Image;
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap ? gif->SColorMap : &GreyRamp();
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved_ = canvas_;
        const int fw = desc.Width, fh = desc.Height;
        if (fw <= 0 || fh <= 0) return SkipPixels(gif) ? map : nullptr;
        std::vector<GifPixelType> line(static_cast<std::size_t>(fw));
        // Interlaced rows come in four passes.
        static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        const int passes = desc.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            for (int y = desc.Interlace ? kStart[pass] : 0; y < fh; y += desc.Interlace ? kStep[pass] : 1) {
                if (DGifGetLine(gif, line.data(), fw) != GIF_OK) return nullptr;
                const int cy = desc.Top + y;
                if (cy < 0 || cy >= height_) continue;
                for (int x = 0; x < fw; ++x) {
                    const int cx = desc.Left + x;
                    if (cx < 0 || cx >= width_) continue;
                    const int index = line[static_cast<std::size_t>(x)];
                    if (index == gcb.TransparentColor || index >= map->ColorCount) continue;
                    std::uint8_t* p = &canvas_[(static_cast<std::size_t>(cy) * width_ + cx) * 4];
                    p[0] = map->Colors[index].Red;
                    p[1] = map->Colors[index].Green;
                    p[2] = map->Colors[index].Blue;
                    p[3] = 255;
                }
            }
        }
        return map;
    }

    // The canvas as it now shows, premultiplied.
    bool Snapshot(const ColorMapObject& map, ImageRepresentation& out) const {
        bool opaque = true;
        for (std::size_t p = 3; p < canvas_.size() && opaque; p += 4) opaque = canvas_[p] == 255;
        Bitmap bitmap = Bitmap::Allocate(width_, height_, ColorModel::RGB, !opaque);
        if (!bitmap) return false;
        for (int y = 0; y < height_; ++y) {
            const std::uint8_t* src = &canvas_[static_cast<std::size_t>(y) * width_ * 4];
            std::uint8_t* dst = bitmap.row(y);
            for (int x = 0; x < width_; ++x, src += 4) {
                if (opaque) {
                    std::memcpy(dst + 3 * x, src, 3);
                } else {
                    // Alpha is 0 or 255: premultiplying zeroes the colour of transparent pixels.
                    for (int c = 0; c < 3; ++c) dst[4 * x + c] = src[3] ? src[c] : 0;
                    dst[4 * x + 3] = src[3];
                }
            }
        }
        out.bitmap = std::move(bitmap);
        out.colorKind = SourceColorKind::Indexed;
        out.bitsPerSample = map.BitsPerPixel;
        out.hasAlpha = !opaque;
        out.metadata = NoMetadata();
        return true;
    }

    // What the current frame leaves for the next one.
    void Dispose(const GraphicsControlBlock& gcb) {
        const GifImageDesc& desc = gif_->Image;
        if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = std::max(0, desc.Top); y < std::min(height_, desc.Top + desc.Height); ++y)
                for (int x = std::max(0, desc.Left); x < std::min(width_, desc.Left + desc.Width); ++x)
                    std::memset(&canvas_[(static_cast<std::size_t>(y) * width_ + x) * 4], 0, 4);
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS && !saved_.empty()) {
            canvas_.swap(saved_);
        }
    }

    Bytes bytes_;
    const int width_, height_;
    const std::size_t frames_;
    Input input_{};
    GifHandle gif_;
    std::size_t next_ = 0;               // the frame the decoder reaches next
    std::vector<std::uint8_t> canvas_;   // straight RGBA, the screen as the frames before left it
    std::vector<std::uint8_t> saved_;    // the canvas before a frame that restores it
};

}  // namespace

std::unique_ptr<ImageSource> OpenGif(Bytes bytes, Failure* why) {
    Input input{bytes->data(), bytes->size(), 0};
    int error = 0;
    GifHandle gif(DGifOpen(&input, ReadInput, &error));
    if (!gif) {
        const char* words = GifErrorString(error);
        if (why) *why = {FailureKind::Damaged, words ? words : ""};
        return nullptr;
    }
    const int width = gif->SWidth, height = gif->SHeight;
    if (!FitsBitmapCap(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), 4)) {
        if (why) *why = TooLargeToRead(static_cast<std::uint64_t>(std::max(width, 0)), static_cast<std::uint64_t>(std::max(height, 0)));
        return nullptr;
    }
    // The frames whose pixels are all there; the file's end, or an error, ends the list.
    std::size_t frames = 0;
    GraphicsControlBlock gcb;
    while (NextImage(gif.get(), gcb) && SkipPixels(gif.get())) {
        ++frames;
        ForgetSavedImages(gif.get());
    }
    if (frames == 0) {
        if (why) *why = {FailureKind::Damaged, "no frame whose pixels are all there"};
        return nullptr;
    }
    return std::make_unique<GifSource>(std::move(bytes), width, height, frames);
}

}  // namespace platform::readers

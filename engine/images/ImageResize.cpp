// Resize and fit: the target size of a conversion in pixels and the output resolution, the canvas
// and drawing rectangle each fit mode gives, handed to the redraw.
#include <cmath>
#include <limits>
#include <optional>

#include "engine/ImageConverter.h"
#include "engine/images/ImageFileConversion.h"
#include "engine/images/ImageRedraw.h"

namespace {

// The largest value a pixel count or offset is made from; beyond it the size is refused before
// anything is converted to an integer.
constexpr double kLargestCount = 1u << 30;

// v in single precision, rounded to the nearest integer (halves to even).
std::optional<std::int64_t> Nearest(double v) {
    // The value is narrowed to single precision before the range check, so the check and the
    // rounding both act on the float; a NaN, an infinity or a magnitude over 2^30 gives no value,
    // and, for example, 133.5 gives 134 while 132.5 gives 132.
    const float f = static_cast<float>(v);
    if (!std::isfinite(f) || std::fabs(f) > kLargestCount) return std::nullopt;
    return static_cast<std::int64_t>(std::nearbyintf(f));
}

// A pixel count made from a non-negative size: truncated.
std::optional<std::uint64_t> Truncated(double v) {
    // The negated comparison also refuses NaN, and the upper bound refuses infinity; the cast then
    // drops the fraction, so 99.9 gives 99.
    if (!(v >= 0) || v > kLargestCount) return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

// A failed rounding from Nearest passes through as no value, and a negative result is refused, so
// any failure ahead of it ends the fit.
std::optional<std::uint64_t> Count(std::optional<std::int64_t> v) {
    if (!v || *v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*v);
}

// Zero counts as usable, because in the fit code a side of 0 means that the other side decides the
// scale; NaN, infinities and negatives are refused.
bool UsableSize(double v) { return std::isfinite(v) && v >= 0; }

}  // namespace

// Millimetres and centimetres are multiplied by their inch factors, and every other unit is read
// as points at 72 per inch, so 144 gives 2.
double LengthToInches(std::int32_t unit, double length) {
    if (unit == kSizeMillimetres) return length * 0.03937007859349251;
    if (unit == kSizeCentimetres) return length * 0.3937007784843445;
    return length / 72;
}

// Each of these gives 0 (or false) when there is no source representation, and the fit code
// refuses a source side that is not above 0.
double ImageConverter::SourcePixelsWide() const { return sourceImageRep ? sourceImageRep->pixelsWide() : 0; }
double ImageConverter::SourcePixelsHigh() const { return sourceImageRep ? sourceImageRep->pixelsHigh() : 0; }
double ImageConverter::SourceWidth() const { return sourceImageRep ? sourceImageRep->widthInPoints() : 0; }
double ImageConverter::SourceHeight() const { return sourceImageRep ? sourceImageRep->heightInPoints() : 0; }
bool ImageConverter::SourceHasAlpha() const { return sourceImageRep && sourceImageRep->hasAlpha; }

// Pixels per point times 72 gives pixels per inch: 1000 pixels across 480 points gives 150; with
// no source or no width in points, 72 is used.
double ImageConverter::SourceResolutionX() const {
    const double points = SourceWidth();
    return sourceImageRep && points > 0 ? SourcePixelsWide() / points * 72 : 72;
}

double ImageConverter::SourceResolutionY() const {
    const double points = SourceHeight();
    return sourceImageRep && points > 0 ? SourcePixelsHigh() / points * 72 : 72;
}

void ImageConverter::SetUseSourceResolution(std::uint8_t value) { useSourceResolution = value; }

// The source representation is loaded on first use; a percentage goes to ResizeByPercent, and
// every other unit is brought to pixels here before the fit.
bool ImageConverter::ResizeAndWriteImage(ImageResizeOptions options) {
    if (!sourceImageRep) sourceImageRep = SourceBitmapRep();
    if (options.sizeUnit == kSizePercent) return ResizeByPercent(options);
    double width = options.targetWidth, height = options.targetHeight;
    if (!UsableSize(width) || !UsableSize(height)) return false;
    // Units other than pixels and points are turned into points first, so the scaling below only
    // ever has to go from points to pixels.
    if (options.sizeUnit != kSizePixels && options.sizeUnit != kSizePoints) {
        width = LengthToPoints(options.sizeUnit, width);
        height = LengthToPoints(options.sizeUnit, height);
    }
    // A positive target resolution sets both axes; otherwise each axis keeps the source's own,
    // which is 72 when the source gives none.
    if (options.targetResolution > 0) {
        resolutionX = resolutionY = static_cast<float>(options.targetResolution);
    } else {
        resolutionX = static_cast<float>(SourceResolutionX());
        resolutionY = static_cast<float>(SourceResolutionY());
    }
    // For example, 2 inches become 144 points, and at 300 per inch 144 * 300 / 72 gives 600
    // pixels; pixel sizes skip this step.
    if (options.sizeUnit != kSizePixels) {
        width *= resolutionX / 72.0f;
        height *= resolutionY / 72.0f;
    }
    return FitAndWriteImage(options, width, height);
}

// The percentage applies to the source's pixel counts, so 50 on an 800-pixel width gives 400; this
// path leaves resolutionX and resolutionY as they were.
bool ImageConverter::ResizeByPercent(ImageResizeOptions options) {
    if (!sourceImageRep) sourceImageRep = SourceBitmapRep();
    return FitAndWriteImage(options, options.targetWidth / 100 * SourcePixelsWide(),
                            options.targetHeight / 100 * SourcePixelsHigh());
}

bool ImageConverter::FitAndWriteImage(ImageResizeOptions options, double tw, double th) {
    if (!sourceImageRep) sourceImageRep = SourceBitmapRep();
    // A local copy of the shared pointer keeps the representation alive for the whole call,
    // including the redraw at the end.
    const std::shared_ptr<const platform::ImageRepresentation> rep = sourceImageRep;
    if (!rep || !rep->bitmap) return false;
    const double sw = SourcePixelsWide(), sh = SourcePixelsHigh();
    // The negated comparisons also refuse NaN source sides.
    if (!(sw > 0) || !(sh > 0) || !UsableSize(tw) || !UsableSize(th)) return false;
    const double fx = tw / sw, fy = th / sh;
    // R is the height the source would have at the width factor: with an 800 by 600 source and a
    // target width of 400, fx is 0.5 and R is 300; fit modes 2, 5 and 6 compare R with the target
    // height.
    const std::optional<std::int64_t> heightAtWidthFactor = Nearest(sh * fx);
    if (!heightAtWidthFactor) return false;
    const double R = static_cast<double>(*heightAtWidthFactor);

    if (options.resizeToTarget != 1) {
        // The pixels stay; the target size becomes the resolution, in the ratio the two had.
        // Without a target size the resolutions stay as they are.
        if (tw > 0 || th > 0) {
            // A target width of 0 makes the height decide; r is the resolution that makes the
            // source's pixels span the target read as points, e.g. 1200 pixels over 288 points
            // gives 1200 / 4 = 300.
            const bool byHeight = tw == 0;
            const float r = static_cast<float>(byHeight ? sh / (th / 72) : sw / (tw / 72));
            float& along = byHeight ? resolutionY : resolutionX;
            float& other = byHeight ? resolutionX : resolutionY;
            // With no resolution before (or none usable), the other axis takes the new one too.
            other = along > 0 && other > 0 && std::isfinite(along) && std::isfinite(other) ? r / along * other : r;
            along = r;
        }
        // A nonzero quarter turn or any flip needs a redraw.
        const bool turns = QuarterTurnsOfAngle(rotationAngle) != 0 || flipFlags != 0;
        // With no watermark, no CMYK TIFF, colour model 0 and no turn, the bitmap is written
        // without a redraw; otherwise it is redrawn at the source's own size over its full
        // rectangle, without sharpening.
        if (!textWatermarkEnabled && !imageWatermarkEnabled && imageType != kOutputTIFFCMYK && colorModel == 0 &&
            !turns) {
            // An output type of 0 takes the source's own type.
            if (imageType == 0) imageType = SourceImageType();
            const platform::Bitmap image = ColourForOutput(rep->bitmap);
            return image && WriteImage(image);
        }
        return RenderAndWriteImage(*rep, static_cast<std::uint64_t>(sw), static_cast<std::uint64_t>(sh), 0,
                                   {0, 0, sw, sh});
    }

    std::uint64_t canvasWidth = 0, canvasHeight = 0;
    DrawingRect rect;
    if (!options.keepAspectRatio) {
        // Mode 3 crops around the centre: with a 1000-pixel source and a 600-pixel target, W is
        // 600 and x is 200, so drawing from -200 puts the middle 600 columns on the canvas.
        if (options.fitMode == 3) {
            // The centre part at the source's own scale.
            const std::optional<std::uint64_t> W = Truncated(std::min(sw, tw)), H = Truncated(std::min(sh, th));
            if (!W || !H) return false;
            const std::optional<std::int64_t> x = Nearest((sw - static_cast<double>(*W)) * 0.5);
            const std::optional<std::int64_t> y = Nearest((sh - static_cast<double>(*H)) * 0.5);
            if (!x || !y) return false;
            canvasWidth = *W;
            canvasHeight = *H;
            rect = {-static_cast<double>(*x), -static_cast<double>(*y), sw, sh};
        } else {
            // When either side would grow and enlarging is off, the canvas keeps the source size
            // on both axes.
            if ((tw > sw || th > sh) && !options.allowEnlarging) {
                canvasWidth = static_cast<std::uint64_t>(sw);
                canvasHeight = static_cast<std::uint64_t>(sh);
            } else {
                const std::optional<std::uint64_t> W = Truncated(tw), H = Truncated(th);
                if (!W || !H) return false;
                canvasWidth = *W;
                canvasHeight = *H;
            }
            // The source is stretched over the whole canvas, so its aspect ratio is not kept.
            rect = {0, 0, static_cast<double>(canvasWidth), static_cast<double>(canvasHeight)};
        }
    } else {
        double f = 0;
        switch (options.fitMode) {
            // For example, an 800 by 600 source into 400 by 200 gives R = 300, which exceeds 200,
            // so mode 2 takes fy = 1/3 and gives 267 by 200, inside the target; modes 5 and 6 take
            // the larger factor. Otherwise the single given side decides, and when both or neither
            // are given f stays 0.
            case 2: f = R > th ? fy : fx; break;                 // inside the target
            case 5: case 6: f = th > R ? fy : fx; break;         // covering it
            default: f = tw > 0 && th == 0 ? fx : tw == 0 && th > 0 ? fy : 0; break;
        }
        // Both sides are rounded from the same factor, so the aspect ratio holds to within a
        // pixel.
        const std::optional<std::uint64_t> W = Count(Nearest(sw * f)), H = Count(Nearest(f * sh));
        if (!W || !H) return false;
        const double Wd = static_cast<double>(*W), Hd = static_cast<double>(*H);
        // A scaled size larger than the source on either axis, with enlarging off, falls back to
        // the source size drawn unscaled.
        if (!options.allowEnlarging && (Wd > sw || Hd > sh)) {
            canvasWidth = static_cast<std::uint64_t>(sw);
            canvasHeight = static_cast<std::uint64_t>(sh);
            rect = {0, 0, sw, sh};
        } else if (options.fitMode == 6) {
            // The scaled picture centred, its overflow cut off equally on both sides.
            const std::optional<std::uint64_t> cw = Wd > tw ? Truncated(tw) : W, ch = Hd > th ? Truncated(th) : H;
            const std::optional<std::int64_t> x = Wd > tw ? Nearest((Wd - tw) * 0.5) : std::optional<std::int64_t>(0);
            const std::optional<std::int64_t> y = Hd > th ? Nearest((Hd - th) * 0.5) : std::optional<std::int64_t>(0);
            if (!cw || !ch || !x || !y) return false;
            canvasWidth = *cw;
            canvasHeight = *ch;
            rect = {-static_cast<double>(*x), -static_cast<double>(*y), Wd, Hd};
        } else if (options.fitMode == 3) {
            // The canvas takes the scaled size, but the source is drawn at its own scale, offset
            // so that its centre falls on the canvas.
            const std::optional<std::int64_t> x = Nearest((sw - Wd) * 0.5), y = Nearest((sh - Hd) * 0.5);
            if (!x || !y) return false;
            canvasWidth = *W;
            canvasHeight = *H;
            rect = {-static_cast<double>(*x), -static_cast<double>(*y), sw, sh};
        } else {
            canvasWidth = *W;
            canvasHeight = *H;
            rect = {0, 0, Wd, Hd};
        }
    }
    // Only the fitted paths pass the sharpen option to the redraw.
    return RenderAndWriteImage(*rep, canvasWidth, canvasHeight, options.sharpen, rect);
}

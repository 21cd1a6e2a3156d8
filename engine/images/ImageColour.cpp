/*
 * Converts whole bitmaps between grey, RGB and CMYK, converts RGB pictures that carry an RGB
 * profile into sRGB, and sharpens luminance. Helpers map a colour model to ConvertRow's pixel
 * layouts and to lcms2 pixel formats, build an sRGB-toned grey profile and premultiply alpha. Each
 * conversion builds one uncached lcms2 transform, then processes rows in bands of 64 through
 * ParallelFor, each band with its own scratch rows; if ParallelFor fails, the result is an empty
 * bitmap. SharpenLuminance runs three ParallelFor passes in order (luminance, horizontal blur,
 * vertical blur with adjustment), each reading buffers the pass before filled.
 */
#include "engine/images/ImageColour.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/WorkerBudget.h"
#include "platform/imageio/ImageMetadata.h"
#include "platform/imageio/PixelRows.h"

namespace {

using platform::Bitmap;
using platform::ColorModel;
using platform::PixelLayout;

// Deleters for unique_ptr, so that profiles and transforms are released on every return path; a
// null handle is skipped.
struct ProfileCloser {
    void operator()(void* p) const { if (p) cmsCloseProfile(p); }
};
struct TransformDeleter {
    void operator()(void* t) const { if (t) cmsDeleteTransform(t); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformDeleter>;

// A bitmap's layout without its memory: what ConvertRow reads a row as.
Bitmap Layout(ColorModel model, bool alpha) {
    // Only the model, alpha flag and component count are set, which is all ConvertRow needs to
    // read a row in this model.
    Bitmap b;
    b.model = model;
    b.hasAlpha = alpha;
    b.components = platform::ComponentsOf(model) + (alpha ? 1 : 0);
    return b;
}

// Grey and CMYK map to their own layouts; every other model falls through to RGB.
PixelLayout PixelLayoutOf(ColorModel model, bool alpha) {
    switch (model) {
        case ColorModel::Monochrome: return alpha ? PixelLayout::GrayAlpha : PixelLayout::Gray;
        case ColorModel::CMYK: return alpha ? PixelLayout::CMYKA : PixelLayout::CMYK;
        case ColorModel::RGB: break;
    }
    return alpha ? PixelLayout::RGBA : PixelLayout::RGB;
}

cmsUInt32Number LcmsFormat(ColorModel model, bool alpha) {
    switch (model) {
        case ColorModel::Monochrome: return alpha ? TYPE_GRAYA_8 : TYPE_GRAY_8;
        case ColorModel::CMYK:
            // CMYK with alpha is put together from the format fields: four colour channels plus
            // one extra channel, one byte each.
            return alpha ? (COLORSPACE_SH(PT_CMYK) | EXTRA_SH(1) | CHANNELS_SH(4) | BYTES_SH(1)) : TYPE_CMYK_8;
        case ColorModel::RGB: break;
    }
    return alpha ? TYPE_RGBA_8 : TYPE_RGB_8;
}

// Grey with the sRGB tone curve and white point, the grey counterpart of sRGB.
Profile GreyProfile() {
    // Parameters of lcms2's parametric curve type 4, the sRGB curve: linear with slope 1/12.92
    // below 0.04045, and a 2.4 power with offset 0.055/1.055 above it.
    const double sRGB[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, sRGB);
    if (!curve) return Profile();
    cmsCIExyY d65;
    // 6504 K gives the D65 white point, the one sRGB uses.
    cmsWhitePointFromTemp(&d65, 6504);
    Profile p(cmsCreateGrayProfile(&d65, curve));
    cmsFreeToneCurve(curve);
    return p;
}

// True only when the profile's colour space is the bitmap's own model. An unknown space matches
// nothing, so no transform is made and only the device formulas apply.
bool ProfileMatches(const std::vector<std::uint8_t>& icc, ColorModel model) {
    switch (platform::IccColorSpace(icc)) {
        case platform::IccSpace::Grey: return model == ColorModel::Monochrome;
        case platform::IccSpace::RGB: return model == ColorModel::RGB;
        case platform::IccSpace::CMYK: return model == ColorModel::CMYK;
        case platform::IccSpace::Unknown: break;
    }
    return false;
}

// Premultiplies in place, with alpha as the last component, rounding to nearest: 200 at alpha 128
// gives (25600+127)/255 = 100. Opaque pixels are skipped because they would not change.
void Premultiply(std::uint8_t* row, int pixels, int components) {
    for (int p = 0; p < pixels; ++p, row += components) {
        const unsigned a = row[components - 1];
        if (a == 255) continue;
        for (int c = 0; c < components - 1; ++c) row[c] = static_cast<std::uint8_t>((row[c] * a + 127) / 255);
    }
}

// Premultiplied rows of `from` (straight colour with alpha) into `to`, dropping the alpha.
void PremultiplyDroppingAlpha(const std::uint8_t* in, int pixels, int components, std::uint8_t* out) {
    // Writes components-1 bytes per pixel with no alpha, so `out` must hold pixels*(components-1)
    // bytes.
    for (int p = 0; p < pixels; ++p, in += components) {
        const unsigned a = in[components - 1];
        for (int c = 0; c < components - 1; ++c) *out++ = static_cast<std::uint8_t>((in[c] * a + 127) / 255);
    }
}

}  // namespace

Bitmap ConvertToModel(const Bitmap& image, const std::vector<std::uint8_t>& icc, ColorModel model, bool alpha) {
    if (image.model == model && image.hasAlpha == alpha) return image;
    Bitmap out = Bitmap::Allocate(image.width, image.height, model, alpha);
    // When allocation fails, the empty `out` is returned.
    if (!out) return out;

    // Profile conversion into the model, or into RGB on the way to CMYK.
    Transform transform;
    ColorModel profiled = image.model;
    if (image.model != model && !icc.empty() && ProfileMatches(icc, image.model)) {
        // A grey target stays grey; RGB and CMYK targets both go through sRGB, and ConvertRow then
        // derives CMYK from the RGB rows.
        const ColorModel target = model == ColorModel::Monochrome ? ColorModel::Monochrome : ColorModel::RGB;
        Profile source(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
        // The grey profile's ownership moves into `dest`. If its curve could not be built it is
        // null, and no transform is made.
        Profile dest(target == ColorModel::Monochrome ? GreyProfile().release() : cmsCreate_sRGBProfile());
        if (source && dest) {
            // Without the cache a transform may be used by several threads at once.
            transform.reset(cmsCreateTransform(source.get(), LcmsFormat(image.model, image.hasAlpha), dest.get(),
                                               LcmsFormat(target, image.hasAlpha), INTENT_PERCEPTUAL,
                                               cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA));
            // `profiled` names the model the rows are in after the transform. If any lcms2 step
            // fails it stays the source model, and only the device formulas are used.
            if (transform) profiled = target;
        }
    }
    Bitmap straight = Layout(image.model, image.hasAlpha);  // the source's rows, as ConvertRow reads them
    straight.straightAlpha = image.straightAlpha;
    const Bitmap middle = Layout(profiled, image.hasAlpha);
    const int width = image.width;
    const int rows = image.height;
    // For example, 130 rows give 3 bands of 64, 64 and 2 rows.
    const int bandRows = 64;
    const bool converted = platform::ParallelFor((rows + bandRows - 1) / bandRows, [&](int band) {
        // Five bytes per pixel fits the widest layout, CMYK with alpha.
        std::vector<std::uint8_t> a(static_cast<std::size_t>(width) * 5), b(static_cast<std::size_t>(width) * 5);
        for (int y = band * bandRows; y < std::min(rows, (band + 1) * bandRows); ++y) {
            const std::uint8_t* in = image.row(y);
            std::uint8_t* dest = out.row(y);
            if (transform) {
                // lcms2 converts straight colour: the alpha is taken out and put back.
                const std::uint8_t* from = in;
                if (image.hasAlpha) {
                    platform::ConvertRow(straight, in, width, PixelLayoutOf(image.model, true), a.data());
                    from = a.data();
                }
                cmsDoTransform(transform.get(), from, b.data(), static_cast<cmsUInt32Number>(width));
                // cmsFLAGS_COPY_ALPHA carried the straight alpha through the transform, so the
                // colour is premultiplied again using the transformed model's component count.
                if (image.hasAlpha) Premultiply(b.data(), width, middle.components);
                in = b.data();
                // When the transform alone produced the wanted model and alpha (for example CMYK
                // with a CMYK profile into RGB, alpha unchanged), its rows are copied as they are.
                if (profiled == model && image.hasAlpha == alpha) {
                    std::memcpy(dest, in, static_cast<std::size_t>(width) * out.components);
                    continue;
                }
            }
            // Describes whatever `in` points to: the transformed rows in the profiled model, or
            // the source rows.
            const Bitmap& current = transform ? middle : straight;
            if (!current.hasAlpha) {
                platform::ConvertRow(current, in, width, PixelLayoutOf(model, alpha), dest);  // opaque: alpha 255
            } else if (alpha) {
                platform::ConvertRow(current, in, width, PixelLayoutOf(model, true), dest);
                // `out` holds premultiplied alpha, so the converted row is premultiplied in place.
                Premultiply(dest, width, out.components);
            } else {
                // Over zero: the colour converted straight, then weighted by its alpha.
                platform::ConvertRow(current, in, width, PixelLayoutOf(model, true), a.data());
                // The component count matches the alpha layout just written into the scratch row.
                PremultiplyDroppingAlpha(a.data(), width, platform::ComponentsOf(model) + 1, dest);
            }
        }
    });
    // If any band fails, the partly converted bitmap is discarded.
    if (!converted) return {};
    return out;
}

Bitmap ConvertToSRGB(const Bitmap& image, const std::vector<std::uint8_t>& icc) {
    if (!image || image.model != ColorModel::RGB || platform::IccColorSpace(icc) != platform::IccSpace::RGB) return image;
    Profile source(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    Profile dest(cmsCreate_sRGBProfile());
    if (!source || !dest) return image;
    // Without the cache a transform may be used by several threads at once.
    Transform transform(cmsCreateTransform(source.get(), LcmsFormat(ColorModel::RGB, image.hasAlpha), dest.get(),
                                           LcmsFormat(ColorModel::RGB, image.hasAlpha), INTENT_PERCEPTUAL,
                                           cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA));
    // A profile or transform that lcms2 cannot build leaves the image as it is; only a failed
    // allocation gives an empty bitmap.
    if (!transform) return image;
    Bitmap out = Bitmap::Allocate(image.width, image.height, ColorModel::RGB, image.hasAlpha);
    if (!out) return out;
    Bitmap layout = Layout(ColorModel::RGB, image.hasAlpha);  // the source's rows, as ConvertRow reads them
    layout.straightAlpha = image.straightAlpha;
    const int width = image.width, rows = image.height, bandRows = 64;
    const bool converted = platform::ParallelFor((rows + bandRows - 1) / bandRows, [&](int band) {
        // Four bytes per pixel for straight RGBA.
        std::vector<std::uint8_t> straight(static_cast<std::size_t>(width) * 4);
        for (int y = band * bandRows; y < std::min(rows, (band + 1) * bandRows); ++y) {
            const std::uint8_t* in = image.row(y);
            std::uint8_t* dest = out.row(y);
            if (image.hasAlpha) {
                // lcms2 converts straight colour: the alpha is taken out and put back.
                platform::ConvertRow(layout, in, width, PixelLayout::RGBA, straight.data());
                in = straight.data();
            }
            cmsDoTransform(transform.get(), in, dest, static_cast<cmsUInt32Number>(width));
            // The alpha was copied into `dest` by cmsFLAGS_COPY_ALPHA and is premultiplied again
            // here.
            if (image.hasAlpha) Premultiply(dest, width, 4);
        }
    });
    if (!converted) return {};
    return out;
}

bool IsSRGBProfile(const std::vector<std::uint8_t>& icc) {
    if (icc.empty()) return false;
    Profile profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!profile) return false;
    // The buffer is zero-filled, so a profile with no description still leaves a terminated, empty
    // string that does not match.
    char description[256] = {};
    cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", description, sizeof description);
    return std::strstr(description, "sRGB") != nullptr;
}

void SharpenLuminance(Bitmap& image, float amount) {
    if (!image || image.components < 1) return;
    const int w = image.width, h = image.height, n = image.components;
    const int colours = image.colorComponents();
    // Luminance by the device formulas, as the writers' grey is made.
    std::vector<std::uint8_t> luma(static_cast<std::size_t>(w) * h);
    std::vector<std::uint8_t> across(luma.size());
    const int bandRows = 64;
    const int bands = (h + bandRows - 1) / bandRows;
    const Bitmap noAlpha = Layout(image.model, false);
    // Without the whole luminance (no memory for a band's row) the image is left as it is.
    if (!platform::ParallelFor(bands, [&](int band) {
        // Four bytes per pixel fits the widest colour-only pixel (CMYK), because the alpha is
        // stripped before ConvertRow.
        std::vector<std::uint8_t> opaque(static_cast<std::size_t>(w) * 4);
        for (int y = band * bandRows; y < std::min(h, (band + 1) * bandRows); ++y) {
            const std::uint8_t* in = image.row(y);
            std::uint8_t* l = luma.data() + static_cast<std::size_t>(y) * w;
            if (image.model == ColorModel::Monochrome) {
                // For grey, the first component already is the luminance.
                for (int x = 0; x < w; ++x) l[x] = in[x * n];
                continue;
            }
            // Premultiplied colour taken as it is: the luminance is premultiplied too.
            const std::uint8_t* row = in;
            if (image.hasAlpha) {
                for (int x = 0; x < w; ++x) std::memcpy(&opaque[static_cast<std::size_t>(x) * colours], in + x * n, colours);
                row = opaque.data();
            }
            platform::ConvertRow(noAlpha, row, w, PixelLayout::Gray, l);
        }
    }))
        return;
    // A Gaussian of sigma 1 over seven taps, in 1/4096ths.
    int kernel[7];
    {
        double sum = 0, g[7];
        for (int i = 0; i < 7; ++i) sum += g[i] = std::exp(-(i - 3) * (i - 3) / 2.0);
        int total = 0;
        // The weights come out as 18, 221, 991, 1635, 991, 221, 18, which sum to 4095. The missing
        // 1 goes to the centre tap so that the sum is exactly 4096 and a flat area blurs to
        // itself.
        for (int i = 0; i < 7; ++i) total += kernel[i] = static_cast<int>(std::lround(g[i] / sum * 4096));
        kernel[3] += 4096 - total;
    }
    platform::ParallelFor(bands, [&](int band) {
        for (int y = band * bandRows; y < std::min(h, (band + 1) * bandRows); ++y) {
            const std::uint8_t* l = luma.data() + static_cast<std::size_t>(y) * w;
            std::uint8_t* o = across.data() + static_cast<std::size_t>(y) * w;
            for (int x = 0; x < w; ++x) {
                // 2048 is half of 4096, so the shift by 12 rounds to nearest.
                int acc = 2048;
                // Clamping repeats the edge pixels beyond the row's ends.
                for (int t = -3; t <= 3; ++t) acc += l[std::clamp(x + t, 0, w - 1)] * kernel[t + 3];
                o[x] = static_cast<std::uint8_t>(acc >> 12);
            }
        }
    });
    // `amount` in 256ths: 1.5 becomes 384.
    const int scaled = static_cast<int>(std::lround(amount * 256));
    platform::ParallelFor(bands, [&](int band) {
        for (int y = band * bandRows; y < std::min(h, (band + 1) * bandRows); ++y) {
            const std::uint8_t* l = luma.data() + static_cast<std::size_t>(y) * w;
            std::uint8_t* px = image.row(y);
            for (int x = 0; x < w; ++x, px += n) {
                int blur = 2048;
                for (int t = -3; t <= 3; ++t)
                    blur += across[static_cast<std::size_t>(std::clamp(y + t, 0, h - 1)) * w + x] * kernel[t + 3];
                blur >>= 12;
                const int diff = l[x] - blur;
                if (diff == 0) continue;
                // Rounds half away from zero: diff 10 with scaled 384 gives (3840+128)/256 = 15.
                const int delta = (diff * scaled + (diff > 0 ? 128 : -128)) / 256;
                if (delta == 0) continue;
                // With premultiplied alpha, a colour component never exceeds the alpha, so the
                // clamp stops there.
                const int top = image.hasAlpha ? px[n - 1] : 255;
                if (image.model == ColorModel::CMYK) {
                    // Lighter is less ink: the three colour inks move against the luminance.
                    for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(std::clamp(px[c] - delta, 0, top));
                } else {
                    // Grey and RGB move every colour component with the luminance.
                    for (int c = 0; c < colours; ++c) px[c] = static_cast<std::uint8_t>(std::clamp(px[c] + delta, 0, top));
                }
            }
        }
    });
}

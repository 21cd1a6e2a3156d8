/*
 * Resolves PDF colour-space objects (device names, page resource names, Indexed, ICCBased,
 * CalGray, CalRGB, Lab, Separation and DeviceN) into SampleSpace values whose converter turns
 * 8-bit samples into device samples. Build dispatches on the name or the array's first element,
 * recursing into resources, alternates and bases up to kMaxDepth. Each result pairs the resolved
 * space with a ValueColor for natural values, which tint and indexed spaces reuse as their
 * alternate or base. ValueColor has a device form and an lcms2 form that converts to sRGB or grey.
 * ValueConverter and TintConverter map codes through Decode pairs first, and Prepare must run
 * before Convert. The entry points that walk PDF objects catch standard exceptions and return
 * nothing.
 */
#include "engine/extraction/PDFColorSpaces.h"

#include <lcms2.h>
#include <qpdf/Buffer.hh>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/extraction/PDFFunction.h"

namespace extraction {
namespace {

using platform::ColorModel;

// Recursion through resource names, alternates and bases stops past this depth, so a space that
// refers back to itself resolves to nothing instead of recursing without end.
constexpr int kMaxDepth = 6;

// Non-numeric items are skipped, so later numbers move up a place; anything but an array gives an
// empty vector.
std::vector<double> Numbers(QPDFObjectHandle array) {
    std::vector<double> numbers;
    if (!array.isArray()) return numbers;
    for (QPDFObjectHandle item : array.aitems())
        if (item.isNumber()) numbers.push_back(item.getNumericValue());
    return numbers;
}

// Any NaN or infinity fails; an empty vector passes.
bool AllFiniteNumbers(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// `value` under the white point `white` adapted to D50 (Bradford). False when the white point
// gives no usable adaptation (a cone response near zero, values out of all proportion).
bool AdaptToD50(const cmsCIEXYZ& white, const cmsCIEXYZ& value, cmsCIEXYZ* out) {
    if (!cmsAdaptToIlluminant(out, &white, cmsD50_XYZ(), &value)) return false;
    for (double v : {out->X, out->Y, out->Z})
        if (!std::isfinite(v) || std::fabs(v) > 1000) return false;
    return true;
}

inline std::uint8_t Byte01(double v) {
    // NaN and negatives give 0; values inside the range round, so 0.5 gives lround(127.5) = 128.
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return static_cast<std::uint8_t>(std::lround(v * 255));
}

// ---- Colours of natural values: the device spaces and the lcms2 ones -------------------------

// Turns one colour of a space, given as the space's own values (0..1 for device and ICC
// components within their range, L* a* b* for Lab), into device samples.
class ValueColor {
public:
    virtual ~ValueColor() = default;
    // The device model of the bytes Convert writes, which can have fewer components than inputs():
    // a CMYK profile writes RGB.
    virtual ColorModel model() const = 0;
    virtual int inputs() const = 0;
    virtual void Convert(const double* values, std::size_t pixels, std::uint8_t* out) = 0;
    // Converts 8-bit codes that span 0..1 in every component straight from the codes; false
    // when the space cannot (the caller then converts values).
    virtual bool ConvertCodes(const std::uint8_t* codes, std::size_t pixels, std::uint8_t* out) {
        (void)codes;
        (void)pixels;
        (void)out;
        return false;
    }
    // The values a component takes over its whole code range, by default.
    virtual std::pair<double, double> DefaultRange(int component) const {
        (void)component;
        return {0, 1};
    }
};

class DeviceValueColor : public ValueColor {
public:
    explicit DeviceValueColor(ColorModel m) : model_(m) {}
    ColorModel model() const override { return model_; }
    int inputs() const override { return platform::ComponentsOf(model_); }
    // Values map one to one to bytes, so a device colour has as many outputs as inputs.
    void Convert(const double* values, std::size_t pixels, std::uint8_t* out) override {
        const std::size_t n = pixels * static_cast<std::size_t>(inputs());
        for (std::size_t i = 0; i < n; ++i) out[i] = Byte01(values[i]);
    }

private:
    ColorModel model_;
};

struct ProfileCloser {
    // lcms2 handles are held as void pointers; the deleters skip null, so a failed open or
    // transform can sit in the pointer.
    void operator()(void* p) const { if (p) cmsCloseProfile(p); }
};
struct TransformDeleter {
    void operator()(void* t) const { if (t) cmsDeleteTransform(t); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// The grey the writers take: sRGB's tone curve under a D65 white.
Profile GreyTarget() {
    // Parametric type 4 of lcms2: Y = (aX + b)^g for X ≥ d, else cX, with g = 2.4, a = 1/1.055, b
    // = 0.055/1.055, c = 1/12.92 and d = 0.04045.
    const double sRGB[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, sRGB);
    cmsCIExyY d65;
    // A correlated colour temperature of 6504 K gives the D65 chromaticity.
    cmsWhitePointFromTemp(&d65, 6504);
    Profile p(cmsCreateGrayProfile(&d65, curve));
    cmsFreeToneCurve(curve);
    return p;
}

// sRGB's primaries and white with a linear tone curve.
Profile LinearSrgb() {
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
    // A two-point table rather than a gamma of 1, which lcms2 would evaluate with pow().
    const cmsUInt16Number ends[2] = {0, 65535};
    cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, 2, ends);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile p(cmsCreateRGBProfile(&d65, &primaries, curves));
    cmsFreeToneCurve(curve);
    return p;
}

// 16-bit linear light to 8-bit sRGB codes.
const std::uint8_t* SrgbEncoding() {
    // Built on first use and then shared: 65536 entries indexed by linear light scaled to
    // 0..65535, so linear 0.5 encodes to about 188 and 1 to 255.
    static const std::vector<std::uint8_t> table = [] {
        std::vector<std::uint8_t> t(65536);
        for (int i = 0; i < 65536; ++i) {
            const double v = i / 65535.0;
            const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
            t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::lround(std::clamp(e, 0.0, 1.0) * 255));
        }
        return t;
    }();
    return table.data();
}

class LcmsValueColor : public ValueColor {
public:
    // `source` is the space's profile; its colours go to sRGB, grey ones to grey.
    static std::unique_ptr<LcmsValueColor> Create(Profile source, int inputs, std::vector<std::pair<double, double>> ranges,
                                                  bool lab) {
        // A null profile, one lcms2 could not open or build, yields null, which callers answer
        // with a fallback or with nothing.
        if (!source) return nullptr;
        const cmsColorSpaceSignature signature = cmsGetColorSpace(source.get());
        cmsUInt32Number inFormat;
        // The input format follows the profile's colour space and the component count; any
        // mismatch, such as a CMYK profile given with /N 3, yields null. Lab is taken only through
        // lcms2's XYZ profile.
        if (lab && signature == cmsSigXYZData && inputs == 3)
            inFormat = TYPE_XYZ_DBL;
        else if (signature == cmsSigGrayData && inputs == 1)
            inFormat = TYPE_GRAY_DBL;
        else if (signature == cmsSigRgbData && inputs == 3)
            inFormat = TYPE_RGB_DBL;
        else if (signature == cmsSigCmykData && inputs == 4)
            inFormat = TYPE_CMYK_DBL;
        else
            return nullptr;
        const bool grey = inputs == 1;
        // XYZ goes to sRGB's linear light as floats (lcms2's float path keeps negative XYZ of
        // colours outside the gamut, and has no curve to evaluate per pixel); the light is
        // clipped per channel and the sRGB tone curve applied by a table.
        const bool linear = inFormat == TYPE_XYZ_DBL;
        // Grey sources go to the sRGB-curve grey, XYZ to linear sRGB, and all others to lcms2's
        // built-in sRGB.
        Profile target(grey ? GreyTarget().release() : linear ? LinearSrgb().release() : cmsCreate_sRGBProfile());
        if (!target) return nullptr;
        // The transform writes 8-bit grey or RGB, or floats on the XYZ path; cmsFLAGS_NOCACHE
        // turns off lcms2's cache of the last pixel converted.
        cmsHTRANSFORM transform =
            cmsCreateTransform(source.get(), inFormat, target.get(), grey ? TYPE_GRAY_8 : linear ? TYPE_RGB_FLT : TYPE_RGB_8,
                               INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
        if (!transform) return nullptr;
        auto color = std::unique_ptr<LcmsValueColor>(new LcmsValueColor);
        color->transform_.reset(transform);
        // Codes that span 0..1 go through lcms2's own 8-bit path (CMYK codes there are ink
        // from 0 to 100 %, as in PDF).
        if (inFormat != TYPE_XYZ_DBL) {
            const cmsUInt32Number codeFormat = grey                     ? TYPE_GRAY_8
                                               : inFormat == TYPE_CMYK_DBL ? TYPE_CMYK_8
                                                                           : TYPE_RGB_8;
            // If this transform cannot be made, codeTransform_ stays null and ConvertCodes
            // declines, so the caller converts values instead.
            color->codeTransform_.reset(cmsCreateTransform(source.get(), codeFormat, target.get(),
                                                           grey ? TYPE_GRAY_8 : TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                                           cmsFLAGS_NOCACHE));
        }
        color->inputs_ = inputs;
        color->grey_ = grey;
        color->cmyk_ = inFormat == TYPE_CMYK_DBL;
        color->ranges_ = std::move(ranges);
        return color;
    }
    // Output is grey for one input and RGB otherwise, so a CMYK profile turns four values into
    // three bytes.
    ColorModel model() const override { return grey_ ? ColorModel::Monochrome : ColorModel::RGB; }
    int inputs() const override { return inputs_; }
    bool ConvertCodes(const std::uint8_t* codes, std::size_t pixels, std::uint8_t* out) override {
        if (!codeTransform_) return false;
        cmsDoTransform(codeTransform_.get(), codes, out, static_cast<cmsUInt32Number>(pixels));
        return true;
    }
    // Create stores one range per input, so component must be below inputs().
    std::pair<double, double> DefaultRange(int component) const override { return ranges_[component]; }
    // Lab values are taken relative to `white` (the space's own white point): turned into XYZ
    // under it and adapted to D50, the white of lcms2's XYZ profile.
    // False when the white point admits no adaptation.
    bool SetLabWhite(const cmsCIEXYZ& white) {
        // Lab mode is switched on before the matrix is built, so a false result leaves the colour
        // unusable; BuildCalibrated then discards it.
        labWhite_ = white;
        relativeLab_ = true;
        // The adaptation is linear: its matrix from the images of the unit vectors, once.
        for (int column = 0; column < 3; ++column) {
            // The Bradford adaptation is a 3x3 linear map: adapting the three unit vectors gives
            // its columns, and Convert then needs only a matrix product per pixel.
            cmsCIEXYZ unit{column == 0 ? 1.0 : 0.0, column == 1 ? 1.0 : 0.0, column == 2 ? 1.0 : 0.0}, adapted;
            if (!AdaptToD50(white, unit, &adapted)) return false;
            toD50_[0][column] = adapted.X;
            toD50_[1][column] = adapted.Y;
            toD50_[2][column] = adapted.Z;
        }
        return true;
    }
    void Convert(const double* values, std::size_t pixels, std::uint8_t* out) override {
        // Values outside their ranges are clipped to them (a* and b* excepted: their Range
        // bounds only what samples encode, as other readers take it); lcms2 takes CMYK in percent.
        const std::size_t n = pixels * static_cast<std::size_t>(inputs_);
        scratch_.resize(n);
        const double scale = cmyk_ ? 100 : 1;
        // With Lab only L* (component 0) is clipped, to 0..100; in every other space each
        // component is clipped.
        const int clipped = relativeLab_ ? 1 : inputs_;
        for (std::size_t i = 0; i < n; i += static_cast<std::size_t>(inputs_))
            for (int c = 0; c < inputs_; ++c) {
                const auto& r = ranges_[static_cast<std::size_t>(c)];
                // NaN becomes the lower bound. Example: an ICC component with range 0..1 given 1.3
                // passes as 1, and a CMYK value of 0.4 reaches lcms2 as 40.
                double v = std::isnan(values[i + c]) ? r.first : values[i + c];
                if (c < clipped) v = v < r.first ? r.first : v > r.second ? r.second : v;
                scratch_[i + c] = v * scale;
            }
        if (relativeLab_) {
            // L*a*b* under the space's white to XYZ, adapted to D50 (Bradford): a white point
            // that is sRGB's own then maps to sRGB without a shift. (lcms2's 16-bit path would
            // be faster, through a table that puts white a few levels off.)
            for (std::size_t i = 0; i < n; i += 3) {
                const cmsCIELab lab{scratch_[i], scratch_[i + 1], scratch_[i + 2]};
                cmsCIEXYZ xyz;
                // Lab becomes XYZ relative to the space's own white point, not D50.
                cmsLab2XYZ(&labWhite_, &xyz, &lab);
                const double v[3] = {xyz.X, xyz.Y, xyz.Z};
                double a[3];
                // Row r of toD50_ dotted with the XYZ gives the adapted value without calling
                // lcms2 per pixel.
                for (int r = 0; r < 3; ++r) a[r] = toD50_[r][0] * v[0] + toD50_[r][1] * v[1] + toD50_[r][2] * v[2];
                scratch_[i] = a[0];
                scratch_[i + 1] = a[1];
                scratch_[i + 2] = a[2];
            }
            light_.resize(n);
            // The float transform writes linear sRGB that may fall below 0 or above 1; the
            // encoding below clips both ends.
            cmsDoTransform(transform_.get(), scratch_.data(), light_.data(), static_cast<cmsUInt32Number>(pixels));
            const std::uint8_t* encode = SrgbEncoding();
            for (std::size_t i = 0; i < n; ++i) {
                const float v = light_[i];
                // Each channel is clipped to 0..1, scaled to a table index and encoded: 0.5 gives
                // index 32768 and about 188, while NaN and negatives give 0.
                out[i] = encode[!(v > 0) ? 0 : v >= 1 ? 65535 : static_cast<int>(v * 65535.0f + 0.5f)];
            }
            return;
        }
        // ICC and calibrated spaces go from doubles straight to 8-bit output through lcms2.
        cmsDoTransform(transform_.get(), scratch_.data(), out, static_cast<cmsUInt32Number>(pixels));
    }

private:
    // Only Create constructs, so every instance holds a transform.
    LcmsValueColor() = default;
    std::unique_ptr<void, TransformDeleter> transform_;
    std::unique_ptr<void, TransformDeleter> codeTransform_;
    int inputs_ = 0;
    bool grey_ = false;
    bool cmyk_ = false;
    std::vector<std::pair<double, double>> ranges_;
    // Scratch buffers are reused, so Convert allocates only when a call is larger than any before
    // it.
    std::vector<double> scratch_;
    std::vector<float> light_;
    bool relativeLab_ = false;
    cmsCIEXYZ labWhite_{};
    // Filled by SetLabWhite and used only when relativeLab_ is set.
    double toD50_[3][3] = {};
};

cmsCIExyY WhitePoint(const std::vector<double>& xyz) {
    // Reads three numbers; callers reach this only after checking that the white point holds at
    // least three.
    cmsCIEXYZ w{xyz[0], xyz[1], xyz[2]};
    cmsCIExyY out;
    cmsXYZ2xyY(&out, &w);
    return out;
}

// ---- Converters of image samples ------------------------------------------------------------

// Samples (8-bit codes, code c lying c/255 of the way through its Decode pair) of a space with
// values: mapped to the values, then converted.
class ValueConverter : public PixelConverter {
public:
    explicit ValueConverter(std::shared_ptr<ValueColor> color) : color_(std::move(color)) {}
    // Prepare must run before Convert: it fixes each component's value range from Decode.
    void Prepare(const std::vector<double>& decode) override {
        const int n = color_->inputs();
        pairs_.assign(static_cast<std::size_t>(n), {0, 1});
        const std::size_t given = decode.size() / 2;
        // Decode pairs repeat when fewer are given than there are inputs, so [0 1] for three
        // inputs gives 0..1 to all three. Without Decode the colour's default range applies (an
        // ICC /Range, or Lab's a* and b* range), and an odd trailing number is ignored.
        for (int c = 0; c < n; ++c)
            pairs_[c] = given > 0 ? std::pair<double, double>{decode[2 * (c % given)], decode[2 * (c % given) + 1]}
                                  : color_->DefaultRange(c);
        // Only when every pair is exactly 0..1 may the codes bypass the value mapping.
        plainCodes_ = std::all_of(pairs_.begin(), pairs_.end(), [](const auto& p) { return p.first == 0 && p.second == 1; });
    }
    void Convert(const std::uint8_t* codes, std::size_t pixels, std::uint8_t* out) override {
        // Device and Lab colours have no code path and fall through to values.
        if (plainCodes_ && color_->ConvertCodes(codes, pixels, out)) return;
        const int n = color_->inputs();
        values_.resize(pixels * n);
        for (std::size_t i = 0; i < pixels * n; ++i) {
            const auto& p = pairs_[i % n];
            // Example: with the pair -100..100, code 128 gives -100 + 128 × 200 / 255 ≈ 0.39.
            values_[i] = p.first + codes[i] * (p.second - p.first) / 255.0;
        }
        color_->Convert(values_.data(), pixels, out);
    }

private:
    std::shared_ptr<ValueColor> color_;
    std::vector<std::pair<double, double>> pairs_;
    std::vector<double> values_;
    bool plainCodes_ = false;
};

// Tints through a tint transform into the alternate space. One input: a table of the 256 codes,
// made once per image; two: a table of the 65536 pairs of codes, each filled when first met;
// more: a cache of the colours met.
class TintConverter : public PixelConverter {
public:
    TintConverter(std::shared_ptr<PDFFunction> function, std::shared_ptr<ValueColor> alternate)
        : function_(std::move(function)), alternate_(std::move(alternate)) {}
    void Prepare(const std::vector<double>& decode) override {
        const int m = function_->inputCount();
        pairs_.assign(static_cast<std::size_t>(m), {0, 1});
        const std::size_t given = decode.size() / 2;
        // A missing Decode leaves every input at 0..1, not at the alternate's default range; the
        // tables and caches are emptied because the pairs may have changed.
        for (int c = 0; c < m && given > 0; ++c) pairs_[c] = {decode[2 * (c % given)], decode[2 * (c % given) + 1]};
        table_.clear();
        cache_.clear();
        pairs2_.clear();
        met_.clear();
        if (m == 2) {
            // Each colour of up to four bytes is kept in a 32-bit slot, and met_ marks the filled
            // slots.
            pairs2_.assign(std::size_t{1} << 16, 0);
            met_.assign(std::size_t{1} << 16, 0);
        }
        if (m == 1) {
            const int k = platform::ComponentsOf(alternate_->model());
            // With one tint, all 256 codes are evaluated now at k bytes each, and Convert only
            // copies.
            table_.resize(256 * static_cast<std::size_t>(k));
            for (int code = 0; code < 256; ++code) {
                const std::uint8_t c = static_cast<std::uint8_t>(code);
                Colour(&c, table_.data() + code * k);
            }
        }
    }
    void Convert(const std::uint8_t* codes, std::size_t pixels, std::uint8_t* out) override {
        const int m = function_->inputCount();
        const int k = platform::ComponentsOf(alternate_->model());
        for (std::size_t i = 0; i < pixels; ++i, codes += m, out += k) {
            if (m == 1) {
                std::memcpy(out, table_.data() + *codes * k, k);
                continue;
            }
            if (m == 2) {
                // The two codes form a 16-bit index: codes 1 and 2 give 258.
                const std::size_t pair = std::size_t{codes[0]} << 8 | codes[1];
                if (!met_[pair]) {
                    // Colour writes k bytes at the start of the slot, and the memcpy below reads
                    // the same bytes back.
                    Colour(codes, reinterpret_cast<std::uint8_t*>(&pairs2_[pair]));
                    met_[pair] = 1;
                }
                std::memcpy(out, &pairs2_[pair], k);
                continue;
            }
            // More than eight inputs at 8 bits each would not fit a 64-bit key, so such pixels are
            // evaluated every time.
            if (m > 8) {
                Colour(codes, out);
                continue;
            }
            std::uint64_t key = 0;
            for (int c = 0; c < m; ++c) key = (key << 8) | codes[c];
            auto found = cache_.find(key);
            if (found == cache_.end()) {
                std::uint32_t packed = 0;
                Colour(codes, reinterpret_cast<std::uint8_t*>(&packed));
                // The cache holds at most 2^20 colours; once it is full, a new colour is computed
                // for the pixel and not stored.
                if (cache_.size() < (1u << 20)) found = cache_.emplace(key, packed).first;
                else {
                    std::memcpy(out, &packed, k);
                    continue;
                }
            }
            std::memcpy(out, &found->second, k);
        }
    }

private:
    void Colour(const std::uint8_t* codes, std::uint8_t* out) {
        const int m = function_->inputCount();
        // BuildTint allows at most 32 inputs, and the function's outputs equal the alternate's
        // inputs.
        double inputs[32];
        double outputs[32];
        // Codes map through the Decode pairs as in ValueConverter, then the function's outputs are
        // converted as one pixel of the alternate.
        for (int c = 0; c < m; ++c) inputs[c] = pairs_[c].first + codes[c] * (pairs_[c].second - pairs_[c].first) / 255.0;
        function_->Evaluate(inputs, outputs);
        alternate_->Convert(outputs, 1, out);
    }

    std::shared_ptr<PDFFunction> function_;
    std::shared_ptr<ValueColor> alternate_;
    std::vector<std::pair<double, double>> pairs_;
    std::vector<std::uint8_t> table_;
    std::vector<std::uint32_t> pairs2_;  // two inputs: the colour of each pair of codes met
    std::vector<std::uint8_t> met_;
    std::unordered_map<std::uint64_t, std::uint32_t> cache_;
};

// ---- Building spaces ------------------------------------------------------------------------

struct Built {
    ResolvedSpace resolved;
    std::shared_ptr<ValueColor> values;  // the space's colours from values, for use as an alternate
};

// Declared ahead because the builders below call it for alternates and bases.
std::optional<Built> Build(QPDFObjectHandle object, QPDFObjectHandle pageColorSpaces, int depth);

// Device samples need no converter, since their bytes already are device samples. The family stays
// none unless a fallback passes the code of the space it stands in for.
Built DeviceSpace(ColorModel model, std::int32_t family = kFamilyNone) {
    Built b;
    b.resolved.space = SampleSpace::Device(model);
    b.resolved.family = family;
    b.values = std::make_shared<DeviceValueColor>(model);
    return b;
}

Built ValueSpace(std::shared_ptr<ValueColor> color, std::int32_t family) {
    Built b;
    b.resolved.family = family;
    b.resolved.space = SampleSpace::Device(color->model());
    // own is the samples' component count, which can differ from the model's: a CMYK ICC space
    // reads 4 and writes RGB.
    b.resolved.space.own = color->inputs();
    b.resolved.space.converter = std::make_shared<ValueConverter>(color);
    b.values = std::move(color);
    return b;
}

std::optional<Built> BuildICC(QPDFObjectHandle array, QPDFObjectHandle pageColorSpaces, int depth) {
    if (array.getArrayNItems() < 2 || !array.getArrayItem(1).isStream()) return std::nullopt;
    QPDFObjectHandle stream = array.getArrayItem(1);
    QPDFObjectHandle dict = stream.getDict();
    QPDFObjectHandle nObject = dict.getKey("/N");
    // A missing or non-integer /N counts as 0, which matches no profile and no device fallback.
    const int n = nObject.isInteger() ? static_cast<int>(nObject.getIntValue()) : 0;
    std::vector<std::pair<double, double>> ranges;
    const std::vector<double> range = Numbers(dict.getKey("/Range"));
    // One range per component comes from /Range, with missing pairs defaulting to 0..1.
    for (int c = 0; c < n && c < 4; ++c)
        ranges.push_back(range.size() >= 2 * static_cast<std::size_t>(c) + 2 ? std::pair{range[2 * c], range[2 * c + 1]}
                                                                             : std::pair{0.0, 1.0});
    if (n == 1 || n == 3 || n == 4) {
        std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
        Profile profile(cmsOpenProfileFromMem(data->getBuffer(), static_cast<cmsUInt32Number>(data->getSize())));
        // On success the profile converts to sRGB or grey under the ICCBased family; on any
        // failure the alternate is tried next.
        if (auto color = LcmsValueColor::Create(std::move(profile), n, ranges, false))
            return ValueSpace(std::shared_ptr<ValueColor>(std::move(color)), kFamilyICCBased);
    }
    // A profile that cannot be used: the alternate, else the device space of its count.
    QPDFObjectHandle alternate = dict.getKey("/Alternate");
    // An alternate is accepted only when its component count equals /N, and it reports the
    // ICCBased family in place of its own.
    if (!alternate.isNull())
        if (std::optional<Built> b = Build(alternate, pageColorSpaces, depth + 1);
            b && b->resolved.space.components() == n) {
            b->resolved.family = kFamilyICCBased;
            return b;
        }
    // As a last resort, the device space with N components is used; any other N gives nothing.
    if (n == 1) return DeviceSpace(ColorModel::Monochrome, kFamilyICCBased);
    if (n == 3) return DeviceSpace(ColorModel::RGB, kFamilyICCBased);
    if (n == 4) return DeviceSpace(ColorModel::CMYK, kFamilyICCBased);
    return std::nullopt;
}

std::optional<Built> BuildCalibrated(const std::string& family, QPDFObjectHandle array) {
    QPDFObjectHandle dict = array.getArrayNItems() >= 2 ? array.getArrayItem(1) : QPDFObjectHandle::newNull();
    const std::vector<double> white = dict.isDictionary() ? Numbers(dict.getKey("/WhitePoint")) : std::vector<double>{};
    // A usable white point has three numbers, a positive Y and non-negative X and Z; without one,
    // each family falls back to its device space under its own family code.
    const bool usable = white.size() >= 3 && white[1] > 0 && white[0] >= 0 && white[2] >= 0;
    if (family == "/CalGray") {
        if (!usable) return DeviceSpace(ColorModel::Monochrome, kFamilyCalGray);
        QPDFObjectHandle g = dict.getKey("/Gamma");
        // A missing or non-positive Gamma is taken as 1.
        const double gamma = g.isNumber() && g.getNumericValue() > 0 ? g.getNumericValue() : 1;
        cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
        const cmsCIExyY wp = WhitePoint(white);
        Profile profile(cmsCreateGrayProfile(&wp, curve));
        cmsFreeToneCurve(curve);
        if (auto color = LcmsValueColor::Create(std::move(profile), 1, {{0, 1}}, false))
            return ValueSpace(std::shared_ptr<ValueColor>(std::move(color)), kFamilyCalGray);
        return DeviceSpace(ColorModel::Monochrome, kFamilyCalGray);
    }
    if (family == "/CalRGB") {
        if (!usable) return DeviceSpace(ColorModel::RGB, kFamilyCalRGB);
        std::vector<double> gamma = Numbers(dict.getKey("/Gamma"));
        std::vector<double> matrix = Numbers(dict.getKey("/Matrix"));
        // Too few numbers give the identity gamma or matrix; since Numbers skips non-numbers, a
        // short or mixed array falls back as a whole.
        if (gamma.size() < 3) gamma = {1, 1, 1};
        if (matrix.size() < 9) matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        if (!AllFiniteNumbers(gamma) || !AllFiniteNumbers(matrix) || !AllFiniteNumbers(white))
            return DeviceSpace(ColorModel::RGB, kFamilyCalRGB);
        // The Matrix's columns are the XYZ of the three components at full strength, as they
        // stand (they need not add up to the white point): adapted from the space's white to
        // D50 they are the colorants of a matrix-shaper profile.
        const cmsCIEXYZ whiteXYZ{white[0], white[1], white[2]};
        cmsCIEXYZ colorants[3];
        for (int i = 0; i < 3; ++i) {
            // Column i holds the XYZ of component i at full strength, matrix[3i] to matrix[3i +
            // 2].
            const cmsCIEXYZ column{matrix[3 * i], matrix[3 * i + 1], matrix[3 * i + 2]};
            if (!AdaptToD50(whiteXYZ, column, &colorants[i])) return DeviceSpace(ColorModel::RGB, kFamilyCalRGB);
        }
        Profile profile(cmsCreateProfilePlaceholder(nullptr));
        if (!profile) return DeviceSpace(ColorModel::RGB, kFamilyCalRGB);
        // This is a matrix-shaper display profile built by hand with D50 as its media white,
        // matching the colorants already adapted to D50.
        cmsSetProfileVersion(profile.get(), 4.3);
        cmsSetDeviceClass(profile.get(), cmsSigDisplayClass);
        cmsSetColorSpace(profile.get(), cmsSigRgbData);
        cmsSetPCS(profile.get(), cmsSigXYZData);
        bool written = cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ()) &&
                       cmsWriteTag(profile.get(), cmsSigRedColorantTag, &colorants[0]) &&
                       cmsWriteTag(profile.get(), cmsSigGreenColorantTag, &colorants[1]) &&
                       cmsWriteTag(profile.get(), cmsSigBlueColorantTag, &colorants[2]);
        const cmsTagSignature trcTags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
        for (int i = 0; i < 3 && written; ++i) {
            // A non-positive gamma becomes 1 for that channel alone.
            cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma[i] > 0 ? gamma[i] : 1);
            written = curve && cmsWriteTag(profile.get(), trcTags[i], curve);
            if (curve) cmsFreeToneCurve(curve);
        }
        // Any tag that fails to write leads to the device fallback.
        if (!written) return DeviceSpace(ColorModel::RGB, kFamilyCalRGB);
        if (auto color = LcmsValueColor::Create(std::move(profile), 3, {{0, 1}, {0, 1}, {0, 1}}, false))
            return ValueSpace(std::shared_ptr<ValueColor>(std::move(color)), kFamilyCalRGB);
        return DeviceSpace(ColorModel::RGB, kFamilyCalRGB);
    }
    // Lab
    if (!usable) return DeviceSpace(ColorModel::RGB, kFamilyLab);
    std::vector<double> range = Numbers(dict.getKey("/Range"));
    // With fewer than four Range numbers, a* and b* take the range -100..100.
    if (range.size() < 4) range = {-100, 100, -100, 100};
    Profile profile(cmsCreateXYZProfile());
    // The source is lcms2's XYZ profile: Create takes XYZ input because lab is set, and
    // SetLabWhite then makes Convert work from Lab values, with L* over 0..100.
    if (auto color = LcmsValueColor::Create(std::move(profile), 3, {{0, 100}, {range[0], range[1]}, {range[2], range[3]}}, true))
        if (color->SetLabWhite(cmsCIEXYZ{white[0], white[1], white[2]}))
            return ValueSpace(std::shared_ptr<ValueColor>(std::move(color)), kFamilyLab);
    return DeviceSpace(ColorModel::RGB, kFamilyLab);
}

std::optional<Built> BuildTint(const std::string& family, QPDFObjectHandle array, QPDFObjectHandle pageColorSpaces,
                               int depth) {
    if (array.getArrayNItems() < 4) return std::nullopt;
    int inputs = 1;
    if (family == "/DeviceN") {
        QPDFObjectHandle names = array.getArrayItem(1);
        // A name list that is not an array counts as one input; 1 to 32 inputs are accepted, which
        // is the size of Colour's buffers.
        inputs = names.isArray() ? names.getArrayNItems() : 1;
        if (inputs < 1 || inputs > 32) return std::nullopt;
    }
    std::optional<Built> alternate = Build(array.getArrayItem(2), pageColorSpaces, depth + 1);
    // The alternate may not be Indexed and must carry a value colour, through which TintConverter
    // converts the function's outputs.
    if (!alternate || alternate->resolved.space.indexed || !alternate->values) return std::nullopt;
    auto function = std::make_shared<PDFFunction>();
    if (!function->Load(array.getArrayItem(3), inputs)) return std::nullopt;
    // The outputs must be the alternate's colour: a count that differs is refused.
    if (function->outputCount() != alternate->values->inputs()) return std::nullopt;
    Built b;
    b.resolved.family = family == "/DeviceN" ? kFamilyDeviceN : kFamilySeparation;
    // Samples have one component per tint, and the output model is the alternate's.
    b.resolved.space = SampleSpace::Device(alternate->values->model());
    b.resolved.space.own = inputs;
    b.resolved.space.converter = std::make_shared<TintConverter>(function, alternate->values);
    return b;
}

std::optional<Built> BuildIndexed(QPDFObjectHandle array, QPDFObjectHandle pageColorSpaces, int depth) {
    if (array.getArrayNItems() < 4) return std::nullopt;
    std::optional<Built> base = Build(array.getArrayItem(1), pageColorSpaces, depth + 1);
    if (!base || base->resolved.space.indexed) return std::nullopt;
    QPDFObjectHandle hivalObject = array.getArrayItem(2);
    if (!hivalObject.isNumber()) return std::nullopt;
    const double hival = hivalObject.getNumericValue();
    // NaN fails the first test; a fractional hival is truncated, so 3.7 gives 4 entries.
    if (!(hival >= 0) || hival > 255) return std::nullopt;
    const int entries = static_cast<int>(hival) + 1;
    QPDFObjectHandle table = array.getArrayItem(3);
    std::string bytes;
    if (table.isString()) {
        bytes = table.getStringValue();
    } else if (table.isStream()) {
        std::shared_ptr<Buffer> b = table.getStreamData(qpdf_dl_generalized);
        bytes.assign(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
    } else {
        return std::nullopt;
    }
    // The table holds base-space samples; a short one reads as zeros beyond its end.
    const SampleSpace& baseSpace = base->resolved.space;
    const int own = baseSpace.components();
    // Example: hival 1 with an RGB base needs 6 bytes; a 4-byte table leaves the last two as 0,
    // and bytes beyond 6 are ignored.
    std::vector<std::uint8_t> codes(static_cast<std::size_t>(entries) * own, 0);
    std::memcpy(codes.data(), bytes.data(), std::min(bytes.size(), codes.size()));
    Built b;
    b.resolved.family = kFamilyIndexed;
    b.resolved.space = SampleSpace::Device(baseSpace.model);
    b.resolved.space.indexed = true;
    b.resolved.space.hival = entries - 1;
    // Lookup entries have the base model's component count, which for a CMYK ICC base is 3 while
    // each table entry holds 4.
    const int out = platform::ComponentsOf(baseSpace.model);
    if (baseSpace.converter) {
        b.resolved.space.lookup.resize(static_cast<std::size_t>(entries) * out);
        // Prepare with no Decode reads the table bytes over the base's default ranges (such as an
        // ICC /Range), and all entries are converted in one call.
        baseSpace.converter->Prepare({});
        baseSpace.converter->Convert(codes.data(), static_cast<std::size_t>(entries), b.resolved.space.lookup.data());
    } else {
        // A device base needs no conversion: the table bytes are the lookup.
        b.resolved.space.lookup = std::move(codes);
    }
    return b;
}

std::optional<Built> Build(QPDFObjectHandle object, QPDFObjectHandle pageColorSpaces, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    if (object.isName()) {
        const std::string name = object.getName();
        // Device names and their abbreviations are checked before the page resources, so a
        // resource named like one of them is never used; device spaces report no family.
        if (std::optional<SampleSpace> device = CreateDeviceColorSpaceForName(name)) return DeviceSpace(device->model);
        // A resource name costs one level of depth, so names that refer to each other stop at
        // kMaxDepth.
        if (pageColorSpaces.isDictionary() && pageColorSpaces.hasKey(name))
            return Build(pageColorSpaces.getKey(name), pageColorSpaces, depth + 1);
        return std::nullopt;
    }
    if (!object.isArray() || object.getArrayNItems() < 1) return std::nullopt;
    QPDFObjectHandle first = object.getArrayItem(0);
    if (!first.isName()) return std::nullopt;
    const std::string family = first.getName();
    // An array such as [/DeviceRGB] resolves like the bare name.
    if (std::optional<SampleSpace> device = CreateDeviceColorSpaceForName(family)) return DeviceSpace(device->model);
    if (family == "/Indexed" || family == "/I") return BuildIndexed(object, pageColorSpaces, depth);
    if (family == "/ICCBased") return BuildICC(object, pageColorSpaces, depth);
    if (family == "/CalGray" || family == "/CalRGB" || family == "/Lab") return BuildCalibrated(family, object);
    if (family == "/Separation" || family == "/DeviceN") return BuildTint(family, object, pageColorSpaces, depth);
    // Pattern and unknown families resolve to nothing here.
    return std::nullopt;
}

// A space from a name or an array, with the family it reports.
std::optional<ResolvedSpace> Resolve(QPDFObjectHandle object, QPDFObjectHandle pageColorSpaces) {
    // Starts at depth 0, and only the resolved space and family are kept.
    std::optional<Built> b = Build(object, pageColorSpaces, 0);
    if (!b) return std::nullopt;
    return b->resolved;
}

// The family code a colour-space array's first element names; none for device names, Pattern
// and unknown names.
std::int32_t FamilyOfName(const std::string& name) {
    if (name == "/ICCBased") return kFamilyICCBased;
    if (name == "/Indexed" || name == "/I") return kFamilyIndexed;
    if (name == "/CalRGB") return kFamilyCalRGB;
    if (name == "/CalGray") return kFamilyCalGray;
    if (name == "/Lab") return kFamilyLab;
    if (name == "/Separation") return kFamilySeparation;
    if (name == "/DeviceN") return kFamilyDeviceN;
    return kFamilyNone;
}

// The count a space reports: its samples' components, the alternate's for tints.
std::uint64_t CountOf(const Built& b) {
    // A Separation with an RGB alternate reports 3, not its single tint.
    const bool tints = b.resolved.family == kFamilySeparation || b.resolved.family == kFamilyDeviceN;
    return static_cast<std::uint64_t>(tints ? platform::ComponentsOf(b.resolved.space.model) : b.resolved.space.components());
}

std::optional<SampleBytes> ConvertTints(const char* familyName, QPDFObjectHandle array, std::span<const std::uint8_t> tints,
                                        QPDFObjectHandle pageColorSpaces, const std::vector<double>& decode) {
    try {
        // The array must name this exact family; a space given by a resource name is refused here.
        if (!array.isArray() || array.getArrayNItems() < 1 || !array.getArrayItem(0).isName() ||
            array.getArrayItem(0).getName() != familyName)
            return std::nullopt;
        std::optional<Built> b = Build(array, pageColorSpaces, 0);
        if (!b || !b->resolved.space.converter || b->resolved.space.own < 1) return std::nullopt;
        const SampleSpace& space = b->resolved.space;
        // A partial pixel at the end is dropped: 7 bytes of a two-tint DeviceN make 3 pixels.
        const std::size_t pixels = tints.size() / static_cast<std::size_t>(space.own);
        const std::size_t components = static_cast<std::size_t>(platform::ComponentsOf(space.model));
        // The cap is checked by division so that pixels × components cannot overflow.
        if (pixels > platform::kMaxBitmapBytes / components) return std::nullopt;
        SampleBytes out;
        out.size = pixels * components;
        // The buffer comes from AllocateLarge and is released with std::free.
        out.memory.reset(platform::AllocateLarge(out.size), std::free);
        if (!out.memory) return std::nullopt;
        // The caller's Decode is applied before converting, and with no pixels Convert is skipped.
        space.converter->Prepare(decode);
        if (pixels > 0) space.converter->Convert(tints.data(), pixels, out.data());
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<SampleSpace> CreateDeviceColorSpaceForName(const std::string& name) {
    // The leading slash is optional, so "/RGB" and "RGB" both give DeviceRGB, and G and CMYK do
    // the same for their spaces.
    const std::string bare = !name.empty() && name[0] == '/' ? name.substr(1) : name;
    if (bare == "DeviceGray" || bare == "G") return SampleSpace::Device(ColorModel::Monochrome);
    if (bare == "DeviceRGB" || bare == "RGB") return SampleSpace::Device(ColorModel::RGB);
    if (bare == "DeviceCMYK" || bare == "CMYK") return SampleSpace::Device(ColorModel::CMYK);
    return std::nullopt;
}

std::optional<SampleSpace> CreateDeviceColorSpaceAndCount(const std::string& name, std::uint64_t* count) {
    std::optional<SampleSpace> space = CreateDeviceColorSpaceForName(name);
    // count is written only when the name is a device space.
    if (space) *count = static_cast<std::uint64_t>(platform::ComponentsOf(space->model));
    return space;
}

// Only the three device codes have a space; any other code gives nothing.
std::optional<SampleSpace> CreateDeviceColorSpaceForCode(std::int32_t family) {
    switch (family) {
        case kFamilyDeviceGray: return SampleSpace::Device(ColorModel::Monochrome);
        case kFamilyDeviceRGB: return SampleSpace::Device(ColorModel::RGB);
        case kFamilyDeviceCMYK: return SampleSpace::Device(ColorModel::CMYK);
        default: return std::nullopt;
    }
}

std::optional<SampleSpace> CreateColorSpaceWithICCData(const std::vector<std::uint8_t>& data) {
    if (data.empty()) return std::nullopt;
    Profile profile(cmsOpenProfileFromMem(data.data(), static_cast<cmsUInt32Number>(data.size())));
    if (!profile) return std::nullopt;
    // The component count comes from the profile itself, and profiles of other counts are refused;
    // the ICCBased family is dropped and only the space is returned.
    const int components = static_cast<int>(cmsChannelsOf(cmsGetColorSpace(profile.get())));
    if (components != 1 && components != 3 && components != 4) return std::nullopt;
    std::vector<std::pair<double, double>> ranges(static_cast<std::size_t>(components), {0.0, 1.0});
    auto color = LcmsValueColor::Create(std::move(profile), components, ranges, false);
    if (!color) return std::nullopt;
    return ValueSpace(std::shared_ptr<ValueColor>(std::move(color)), kFamilyICCBased).resolved.space;
}

std::optional<ResolvedSpace> CreatePatternImageSpace(QPDFObjectHandle object, QPDFObjectHandle pageColorSpaces) {
    try {
        // A resource name is followed one level, except for the name /Pattern itself.
        if (object.isName() && object.getName() != "/Pattern" && pageColorSpaces.isDictionary() &&
            pageColorSpaces.hasKey(object.getName()))
            object = pageColorSpaces.getKey(object.getName());
        // A bare /Pattern space reads as grey samples and reports no family.
        if (object.isName() && object.getName() == "/Pattern")
            return ResolvedSpace{SampleSpace::Device(ColorModel::Monochrome), kFamilyNone};
        if (!object.isArray() || object.getArrayNItems() < 1 || !object.getArrayItem(0).isName() ||
            object.getArrayItem(0).getName() != "/Pattern")
            return std::nullopt;
        if (object.getArrayNItems() >= 2) {
            QPDFObjectHandle base = object.getArrayItem(1);
            // A base that is itself a Pattern space is no base.
            if (!(base.isName() && base.getName() == "/Pattern") &&
                !(base.isArray() && base.getArrayNItems() >= 1 && base.getArrayItem(0).isName() &&
                  base.getArrayItem(0).getName() == "/Pattern"))
                if (std::optional<ResolvedSpace> space = Resolve(base, pageColorSpaces)) return space;
        }
        // Also reached when the base is missing, is itself a Pattern space or cannot be resolved.
        return ResolvedSpace{SampleSpace::Device(ColorModel::Monochrome), kFamilyNone};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<SampleSpace> CreateColorSpaceFromArray(QPDFObjectHandle pageColorSpaces, QPDFObjectHandle array,
                                                     std::int32_t* family, std::uint64_t* count) {
    try {
        if (!array.isArray() || array.getArrayNItems() < 1 || !array.getArrayItem(0).isName()) return std::nullopt;
        const std::int32_t code = FamilyOfName(array.getArrayItem(0).getName());
        std::optional<Built> b = Build(array, pageColorSpaces, 0);
        // family is written only for the families FamilyOfName knows, even when building fails
        // (count is then 0); device arrays set count alone, and other arrays write nothing.
        if (code != kFamilyNone) {
            *family = code;
            *count = b ? CountOf(*b) : 0;
        } else if (b) {
            *count = CountOf(*b);
        }
        if (!b) return std::nullopt;
        return b->resolved.space;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<SampleBytes> ConvertSeparationSamples(QPDFObjectHandle array, std::span<const std::uint8_t> tints,
                                                    QPDFObjectHandle pageColorSpaces, const std::vector<double>& decode) {
    return ConvertTints("/Separation", array, tints, pageColorSpaces, decode);
}

std::optional<SampleBytes> ConvertDeviceNSamples(QPDFObjectHandle array, std::span<const std::uint8_t> tints,
                                                 QPDFObjectHandle pageColorSpaces, const std::vector<double>& decode) {
    return ConvertTints("/DeviceN", array, tints, pageColorSpaces, decode);
}

}  // namespace extraction

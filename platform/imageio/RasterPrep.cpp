#include "platform/imageio/RasterPrep.h"

#include "platform/imageio/PixelRows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform::raster {
namespace {

std::uint8_t Clamp8(float v) {
    if (v <= 0.0f) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v + 0.5f);
}

// The bitmap in `layout`, row by row through the one converter; colour made premultiplied again
// when asked.
bool Convert(const Bitmap& image, PixelLayout layout, bool premultiply, Pixels& out) {
    if (!IsUsable(image)) return false;
    out.width = image.width;
    out.height = image.height;
    out.channels = BytesPerPixel(layout);
    out.data.resize(out.rowBytes() * out.height);
    for (int y = 0; y < image.height; ++y) ConvertRow(image, image.row(y), image.width, layout, out.row(y));
    const bool alpha = layout == PixelLayout::GrayAlpha || layout == PixelLayout::RGBA || layout == PixelLayout::CMYKA;
    if (premultiply && alpha) {
        const int colours = out.channels - 1;
        for (std::size_t i = 0; i < out.data.size(); i += out.channels) {
            const int a = out.data[i + colours];
            if (a == 255) continue;
            for (int c = 0; c < colours; ++c)
                out.data[i + c] = static_cast<std::uint8_t>((out.data[i + c] * a + 127) / 255);
        }
    }
    return true;
}

bool KeepsAlpha(const Bitmap& image, Alpha alpha) { return image.hasAlpha && alpha != Alpha::Flatten; }

// The source samples and weights that make one output sample along an axis.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

std::vector<Taps> AxisWeights(int source, int target) {
    std::vector<Taps> taps(target);
    const double scale = static_cast<double>(source) / target;
    for (int i = 0; i < target; ++i) {
        Taps& t = taps[i];
        if (target < source) {
            // Shrinking: each output sample averages the source area it covers.
            const double x0 = i * scale, x1 = (i + 1) * scale;
            t.first = static_cast<int>(std::floor(x0));
            const int last = std::min(source - 1, static_cast<int>(std::ceil(x1)) - 1);
            for (int j = t.first; j <= last; ++j) {
                const double overlap = std::min(x1, j + 1.0) - std::max(x0, static_cast<double>(j));
                t.weights.push_back(static_cast<float>(std::max(0.0, overlap) / scale));
            }
        } else {
            // Growing (or the same size): linear between the two nearest sample centres.
            double x = (i + 0.5) * scale - 0.5;
            x = std::clamp(x, 0.0, static_cast<double>(source - 1));
            t.first = static_cast<int>(std::floor(x));
            const float f = static_cast<float>(x - t.first);
            t.weights.push_back(1.0f - f);
            if (f > 0.0f && t.first + 1 < source) t.weights.push_back(f);
        }
    }
    return taps;
}

}  // namespace

bool IsUsable(const Bitmap& image) {
    if (!image || image.width <= 0 || image.height <= 0) return false;
    if (image.components != ComponentsOf(image.model) + (image.hasAlpha ? 1 : 0)) return false;
    return image.stride >= static_cast<std::ptrdiff_t>(image.width) * image.components;
}

bool ToRgb(const Bitmap& image, Alpha alpha, Pixels& out) {
    return Convert(image, KeepsAlpha(image, alpha) ? PixelLayout::RGBA : PixelLayout::RGB,
                   alpha == Alpha::Premultiplied, out);
}

bool ToGrey(const Bitmap& image, Alpha alpha, Pixels& out) {
    return Convert(image, KeepsAlpha(image, alpha) ? PixelLayout::GrayAlpha : PixelLayout::Gray,
                   alpha == Alpha::Premultiplied, out);
}

bool ToNative(const Bitmap& image, Alpha alpha, Pixels& out) {
    const bool keep = KeepsAlpha(image, alpha);
    PixelLayout layout;
    switch (image.model) {
        case ColorModel::Monochrome: layout = keep ? PixelLayout::GrayAlpha : PixelLayout::Gray; break;
        case ColorModel::CMYK: layout = keep ? PixelLayout::CMYKA : PixelLayout::CMYK; break;
        default: layout = keep ? PixelLayout::RGBA : PixelLayout::RGB; break;
    }
    return Convert(image, layout, alpha == Alpha::Premultiplied, out);
}

bool ToPremultipliedRgba(const Bitmap& image, Pixels& out) {
    Pixels rgb;
    if (!ToRgb(image, Alpha::Premultiplied, rgb)) return false;
    if (rgb.channels == 4) {
        out = std::move(rgb);
        return true;
    }
    out.width = rgb.width;
    out.height = rgb.height;
    out.channels = 4;
    out.data.resize(out.rowBytes() * out.height);
    const std::size_t count = static_cast<std::size_t>(rgb.width) * rgb.height;
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(&out.data[i * 4], &rgb.data[i * 3], 3);
        out.data[i * 4 + 3] = 255;
    }
    return true;
}

PixelsView RowsAsTheyLieOr(const Bitmap& image, Alpha alpha, bool greyKept, Pixels& storage) {
    if (!IsUsable(image)) return {};
    if (!image.hasAlpha && (image.model == ColorModel::RGB || image.model == ColorModel::Monochrome))
        return {image.width, image.height, image.components, image.data, static_cast<std::size_t>(image.stride)};
    const bool converted = greyKept && image.model == ColorModel::Monochrome ? ToGrey(image, alpha, storage)
                                                                             : ToRgb(image, alpha, storage);
    return converted ? ViewOf(storage) : PixelsView{};
}

namespace {

// The taps of every output sample along an axis in flat arrays: sample i takes count[i]
// weights from weights[start[i]], for source samples first[i] onwards.
struct FlatTaps {
    std::vector<int> first, count, start;
    std::vector<float> weights;
    explicit FlatTaps(const std::vector<Taps>& taps) {
        for (const Taps& t : taps) {
            first.push_back(t.first);
            count.push_back(static_cast<int>(t.weights.size()));
            start.push_back(static_cast<int>(weights.size()));
            weights.insert(weights.end(), t.weights.begin(), t.weights.end());
        }
    }
};

// One source row resampled across into `out`. Each sum starts at zero and takes its terms in
// the order of the taps, as the general loop below does for any number of channels.
template <int Channels>
void AcrossRow(const std::uint8_t* src, const FlatTaps& taps, int width, float* out) {
    for (int x = 0; x < width; ++x) {
        const float* w = taps.weights.data() + taps.start[static_cast<std::size_t>(x)];
        const std::uint8_t* s = src + static_cast<std::size_t>(taps.first[static_cast<std::size_t>(x)]) * Channels;
        float sum[Channels] = {};
        for (int k = 0, n = taps.count[static_cast<std::size_t>(x)]; k < n; ++k, s += Channels)
            for (int c = 0; c < Channels; ++c) sum[c] += w[k] * s[c];
        for (int c = 0; c < Channels; ++c) out[x * Channels + c] = sum[c];
    }
}

void AcrossRowAny(const std::uint8_t* src, const FlatTaps& taps, int width, int channels, float* out) {
    for (int x = 0; x < width; ++x) {
        const float* w = taps.weights.data() + taps.start[static_cast<std::size_t>(x)];
        const std::uint8_t* s = src + static_cast<std::size_t>(taps.first[static_cast<std::size_t>(x)]) * channels;
        float* o = out + static_cast<std::size_t>(x) * channels;
        for (int c = 0; c < channels; ++c) o[c] = 0.0f;
        for (int k = 0, n = taps.count[static_cast<std::size_t>(x)]; k < n; ++k, s += channels)
            for (int c = 0; c < channels; ++c) o[c] += w[k] * s[c];
    }
}

}  // namespace

Pixels Resize(const PixelsView& image, int width, int height) {
    Pixels out;
    out.width = width;
    out.height = height;
    out.channels = image.channels;
    out.data.assign(out.rowBytes() * height, 0);
    const int ch = image.channels;
    const FlatTaps across(AxisWeights(image.width, width));
    const std::vector<Taps> down = AxisWeights(image.height, height);
    const std::size_t samples = static_cast<std::size_t>(width) * ch;

    // Source rows resampled across, two kept: neighbouring output rows share their edge rows.
    int cachedRow[2] = {-1, -1};
    std::vector<float> cache[2] = {std::vector<float>(samples), std::vector<float>(samples)};
    int next = 0;
    auto across_row = [&](int sy) -> const float* {
        for (int i = 0; i < 2; ++i)
            if (cachedRow[i] == sy) return cache[i].data();
        float* r = cache[next].data();
        cachedRow[next] = sy;
        next ^= 1;
        const std::uint8_t* src = image.row(sy);
        switch (ch) {
            case 1: AcrossRow<1>(src, across, width, r); break;
            case 3: AcrossRow<3>(src, across, width, r); break;
            case 4: AcrossRow<4>(src, across, width, r); break;
            default: AcrossRowAny(src, across, width, ch, r); break;
        }
        return r;
    };

    std::vector<float> acc(samples);
    for (int y = 0; y < height; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const Taps& t = down[y];
        for (std::size_t k = 0; k < t.weights.size(); ++k) {
            const float* r = across_row(t.first + static_cast<int>(k));
            const float wk = t.weights[k];
            float* a = acc.data();
            for (std::size_t i = 0; i < samples; ++i) a[i] += wk * r[i];
        }
        std::uint8_t* dst = out.row(y);
        for (std::size_t i = 0; i < samples; ++i) dst[i] = Clamp8(acc[i]);
    }
    return out;
}

namespace {

constexpr int kAreaBits = 12;
constexpr std::uint32_t kAreaUnit = 1u << kAreaBits;

// The taps of area averaging along an axis in fixed point: output sample i averages source
// samples first[i] … first[i] + count[i] - 1 with weights[start[i]…], which sum to kAreaUnit.
// The weights are the rounded steps of the running coverage, so no sample's sum drifts.
struct AreaTaps {
    std::vector<int> first, count, start;
    std::vector<std::uint32_t> weights;

    AreaTaps(int source, int target) {
        const double scale = static_cast<double>(source) / target;
        for (int i = 0; i < target; ++i) {
            const double x0 = i * scale, x1 = i + 1 == target ? source : (i + 1) * scale;
            const int lo = std::min(source - 1, static_cast<int>(std::floor(x0)));
            const int hi = std::clamp(static_cast<int>(std::ceil(x1)) - 1, lo, source - 1);
            first.push_back(lo);
            count.push_back(hi - lo + 1);
            start.push_back(static_cast<int>(weights.size()));
            double covered = 0.0;
            std::uint32_t given = 0;
            for (int j = lo; j <= hi; ++j) {
                covered += std::max(0.0, std::min(x1, j + 1.0) - std::max(x0, static_cast<double>(j)));
                const std::uint32_t upTo =
                    j == hi ? kAreaUnit
                            : std::min(kAreaUnit, static_cast<std::uint32_t>(std::lround(covered / scale * kAreaUnit)));
                weights.push_back(upTo - given);
                given = upTo;
            }
        }
    }
};

// acc[i] = Σ weight × row[i] over the taps of one output row, for n samples. Plain loops the
// compiler vectorises; the AVX2 clone multiplies eight 32-bit lanes at once.
__attribute__((target_clones("avx2", "default"))) void SumRowsDown(const PixelsView& image, const AreaTaps& taps,
                                                                    int y, std::size_t n, std::uint32_t* acc) {
    const std::uint32_t* w = taps.weights.data() + taps.start[static_cast<std::size_t>(y)];
    const int first = taps.first[static_cast<std::size_t>(y)], count = taps.count[static_cast<std::size_t>(y)];
    {
        const std::uint8_t* row = image.row(first);
        const std::uint32_t wk = w[0];
        for (std::size_t i = 0; i < n; ++i) acc[i] = wk * row[i];
    }
    for (int k = 1; k < count; ++k) {
        const std::uint8_t* row = image.row(first + k);
        const std::uint32_t wk = w[k];
        for (std::size_t i = 0; i < n; ++i) acc[i] += wk * row[i];
    }
}

using Lanes = std::uint32_t __attribute__((vector_size(16)));

// The taps across, as many for every output sample as the most any has (the others padded with
// zero weights), so that the loop over them always runs the same length: samples taking two and
// three taps in turn mispredicted its end at nearly every pixel. A sample near the row's end
// starts earlier instead of reading past it.
struct EvenTaps {
    int count = 1;
    std::vector<int> first;
    std::vector<std::uint32_t> weights;  // `count` a sample

    EvenTaps(const AreaTaps& taps, int source) {
        for (const int n : taps.count) count = std::max(count, n);
        for (std::size_t x = 0; x < taps.first.size(); ++x) {
            const int shift = std::max(0, taps.first[x] + count - source);
            first.push_back(taps.first[x] - shift);
            for (int k = 0; k < count; ++k) {
                const int j = k - shift;
                weights.push_back(j >= 0 && j < taps.count[x] ? taps.weights[static_cast<std::size_t>(taps.start[x] + j)] : 0);
            }
        }
    }
};

// One output row from the summed source row: across, then rounded to 8 bits and widened to RGBA.
// A pixel's sums are one vector of four lanes (RGB reads one sample past the pixel, into the
// next one or the padding, and drops it). They stay within 32 bits: 255 × 4096 × 4096 plus the
// rounding is below 2³². `Count` is the taps' count when known here, else 0.
template <int Channels, int Count>
__attribute__((always_inline)) inline void SumAcrossBody(const std::uint32_t* acc, const EvenTaps& taps, int width,
                                                         std::uint8_t* out) {
    constexpr std::uint32_t kHalf = 1u << (2 * kAreaBits - 1);
    using ByteLanes = std::uint8_t __attribute__((vector_size(16)));
    const int n = Count ? Count : taps.count;
    const int* const first = taps.first.data();
    const std::uint32_t* w = taps.weights.data();
    for (int x = 0; x < width; ++x, out += 4, w += n) {
        const std::uint32_t* s = acc + static_cast<std::size_t>(first[x]) * Channels;
        Lanes sum = {kHalf, kHalf, kHalf, kHalf};
        for (int k = 0; k < n; ++k, s += Channels) {
            Lanes v;
            std::memcpy(&v, s, sizeof v);
            sum += w[k] * v;
        }
        sum >>= 2 * kAreaBits;
        if constexpr (Channels == 3) sum[3] = 255;
        // The low byte of each lane, in one shuffle.
#if defined(__clang__)
        const ByteLanes lanes = reinterpret_cast<ByteLanes>(sum);
        const ByteLanes bytes = __builtin_shufflevector(lanes, lanes, 0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12);
#else
        constexpr ByteLanes kLowBytes = {0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12};
        const ByteLanes bytes = __builtin_shuffle(reinterpret_cast<ByteLanes>(sum), kLowBytes);
#endif
        std::memcpy(out, &bytes, 4);
    }
}

// The loop over the taps unrolled for the counts of shrinking by up to some four times.
template <int Channels>
__attribute__((always_inline)) inline void SumAcrossAny(const std::uint32_t* acc, const EvenTaps& taps, int width,
                                                        std::uint8_t* out) {
    switch (taps.count) {
        case 2: SumAcrossBody<Channels, 2>(acc, taps, width, out); break;
        case 3: SumAcrossBody<Channels, 3>(acc, taps, width, out); break;
        case 4: SumAcrossBody<Channels, 4>(acc, taps, width, out); break;
        case 5: SumAcrossBody<Channels, 5>(acc, taps, width, out); break;
        default: SumAcrossBody<Channels, 0>(acc, taps, width, out); break;
    }
}

__attribute__((target_clones("avx2", "default"))) void SumAcross3(const std::uint32_t* acc, const EvenTaps& taps,
                                                                   int width, std::uint8_t* out) {
    SumAcrossAny<3>(acc, taps, width, out);
}

__attribute__((target_clones("avx2", "default"))) void SumAcross4(const std::uint32_t* acc, const EvenTaps& taps,
                                                                   int width, std::uint8_t* out) {
    SumAcrossAny<4>(acc, taps, width, out);
}

void SumAcross1(const std::uint32_t* acc, const EvenTaps& taps, int width, std::uint8_t* out) {
    constexpr std::uint32_t kHalf = 1u << (2 * kAreaBits - 1);
    const std::uint32_t* w = taps.weights.data();
    for (int x = 0; x < width; ++x, out += 4, w += taps.count) {
        const std::uint32_t* s = acc + taps.first[static_cast<std::size_t>(x)];
        std::uint32_t sum = kHalf;
        for (int k = 0; k < taps.count; ++k) sum += w[k] * s[k];
        out[0] = out[1] = out[2] = static_cast<std::uint8_t>(sum >> (2 * kAreaBits));
        out[3] = 255;
    }
}

// RGBA halved in both directions: each pixel the rounded mean of four, which is what the
// weights of 2048 give exactly.
void HalveRgba(const PixelsView& image, int width, int height, std::uint8_t* out, std::size_t stride) {
    const std::size_t n = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y, out += stride) {
        const std::uint8_t* a = image.row(2 * y);
        const std::uint8_t* b = image.row(2 * y + 1);
        for (std::size_t i = 0; i < n; i += 4)
            for (std::size_t c = 0; c < 4; ++c)
                out[i + c] = static_cast<std::uint8_t>((a[2 * i + c] + a[2 * i + 4 + c] + b[2 * i + c] + b[2 * i + 4 + c] + 2) >> 2);
    }
}

}  // namespace

bool ShrinkToRgba(const PixelsView& image, int width, int height, std::uint8_t* out, std::size_t stride) {
    const int ch = image.channels;
    if ((ch != 1 && ch != 3 && ch != 4) || !image.data || width < 1 || height < 1 || width > image.width ||
        height > image.height)
        return false;
    if (ch == 4 && width * 2 == image.width && height * 2 == image.height) {
        HalveRgba(image, width, height, out, stride);
        return true;
    }
    const AreaTaps down(image.height, height);
    const EvenTaps across(AreaTaps(image.width, width), image.width);
    const std::size_t samples = static_cast<std::size_t>(image.width) * ch;
    std::vector<std::uint32_t> acc(samples + 1);  // one more: the last RGB pixel is read as four lanes
    for (int y = 0; y < height; ++y, out += stride) {
        SumRowsDown(image, down, y, samples, acc.data());
        switch (ch) {
            case 1: SumAcross1(acc.data(), across, width, out); break;
            case 3: SumAcross3(acc.data(), across, width, out); break;
            default: SumAcross4(acc.data(), across, width, out); break;
        }
    }
    return true;
}

Pixels FitCentred(const PixelsView& image, int boxWidth, int boxHeight, bool enlarge,
                  const std::uint8_t* background) {
    double scale = std::min(static_cast<double>(boxWidth) / image.width,
                            static_cast<double>(boxHeight) / image.height);
    if (!enlarge) scale = std::min(scale, 1.0);
    const int w = std::clamp(static_cast<int>(std::lround(image.width * scale)), 1, boxWidth);
    const int h = std::clamp(static_cast<int>(std::lround(image.height * scale)), 1, boxHeight);
    Pixels scaled;
    if (w == image.width && h == image.height) {
        scaled.width = w;
        scaled.height = h;
        scaled.channels = image.channels;
        scaled.data.resize(scaled.rowBytes() * static_cast<std::size_t>(h));
        for (int y = 0; y < h; ++y) std::memcpy(scaled.row(y), image.row(y), scaled.rowBytes());
    } else {
        scaled = Resize(image, w, h);
    }
    if (w == boxWidth && h == boxHeight) return scaled;  // nothing of the background shows

    Pixels box;
    box.width = boxWidth;
    box.height = boxHeight;
    box.channels = image.channels;
    box.data.resize(box.rowBytes() * boxHeight);
    // The background: one row of it, then that row again.
    for (std::size_t i = 0; i < box.rowBytes(); ++i) box.data[i] = background[i % box.channels];
    for (int y = 1; y < boxHeight; ++y) std::memcpy(box.row(y), box.row(0), box.rowBytes());
    const int left = (boxWidth - w) / 2, top = (boxHeight - h) / 2;
    for (int y = 0; y < h; ++y)
        std::memcpy(box.row(top + y) + static_cast<std::size_t>(left) * box.channels, scaled.row(y),
                    scaled.rowBytes());
    return box;
}

std::vector<std::uint8_t> DitherToBilevel(const Pixels& grey, std::size_t rowBytes) {
    std::vector<std::uint8_t> bits(rowBytes * grey.height, 0);
    const int w = grey.width;
    const int step = grey.channels;
    constexpr float k7 = 7.0f / 16, k3 = 3.0f / 16, k5 = 5.0f / 16, k1 = 1.0f / 16;
    // The errors carried into this row and into the next by column, entry x + 1 for column x,
    // with a spare entry on each side.
    std::vector<float> cur(w + 2, 0.0f), nxt(w + 2, 0.0f);
    for (int y = 0; y < grey.height; ++y) {
        const std::uint8_t* src = grey.row(y);
        std::uint8_t* dst = bits.data() + rowBytes * y;
        float* const carried = cur.data();
        float* const below = nxt.data();
        // The errors of the two pixels before this one: the right neighbour's share comes from
        // the one just before, and an entry of the row below is complete once the pixel above
        // and right of it is done. Every sum is formed in the order the errors arise, so the
        // bits do not depend on how the loop is arranged.
        float e1 = 0.0f, e2 = 0.0f;
        int x = 0;
        while (x < w) {
            // White with no error to carry, eight pixels at a time: nothing changes but the
            // row below's entries, which stay zero.
            if (step == 1 && x + 8 <= w && e1 == 0.0f && e2 == 0.0f) {
                std::uint64_t white;
                std::memcpy(&white, src + x, 8);
                std::uint32_t c[8];
                std::memcpy(c, carried + x + 1, sizeof c);
                if (white == ~std::uint64_t{0} && (c[0] | c[1] | c[2] | c[3] | c[4] | c[5] | c[6] | c[7]) == 0) {
                    std::memset(below + x, 0, 8 * sizeof(float));
                    x += 8;
                    continue;
                }
            }
            const float v = src[x * step] + (carried[x + 1] + e1 * k7);
            const bool black = v < 128.0f;
            const float e = v - (black ? 0.0f : 255.0f);
            if (black) dst[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
            below[x] = (e2 * k1 + e1 * k5) + e * k3;
            e2 = e1;
            e1 = e;
            ++x;
        }
        below[w] = e2 * k1 + e1 * k5;
        below[w + 1] = e1 * k1;
        std::swap(cur, nxt);
    }
    return bits;
}

void PackBits(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& out) {
    std::size_t i = 0;
    while (i < n) {
        std::size_t run = 1;
        while (i + run < n && run < 128 && in[i + run] == in[i]) ++run;
        if (run >= 3) {
            out.push_back(static_cast<std::uint8_t>(257 - run));  // -(run - 1)
            out.push_back(in[i]);
            i += run;
            continue;
        }
        // A literal stretch, up to the next run of three or 128 bytes.
        std::size_t len = 0;
        while (i + len < n && len < 128) {
            if (i + len + 2 < n && in[i + len] == in[i + len + 1] && in[i + len] == in[i + len + 2]) break;
            ++len;
        }
        out.push_back(static_cast<std::uint8_t>(len - 1));
        out.insert(out.end(), in + i, in + i + len);
        i += len;
    }
}

}  // namespace platform::raster

// The writer layer's encoders, each checked by decoding its bytes with an independent reader.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <tuple>
#include <array>
#include <set>
#include <iterator>

#include "platform/imageio/ImageDestination.h"
#include "platform/imageio/PixelRows.h"
#include "platform/imageio/PngWriter.h"
#include "platform/imageio/RowEncoder.h"
#include "support/ImageReader.h"
#include "support/TestPdf.h"

using platform::Bitmap;
using platform::ColorModel;
using platform::DestinationProperties;
namespace fs = std::filesystem;

namespace {

// A picture with smooth ramps and flat patches, in the given model.
Bitmap Picture(ColorModel model, int width = 37, int height = 23) {
    // Pixels are addressed through row(y) plus x times components, so the bitmap's stride never
    // enters the arithmetic. The bottom-right quadrant is a flat patch. For the default 37 × 23 it
    // starts at x = 18, y = 11. The ramp at x = 36 is 36 * 255 / 36 = 255, and at x = 18 it is
    // 127.
    Bitmap b = Bitmap::Allocate(width, height, model, false);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = b.row(y);
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = row + x * b.components;
            const bool patch = x >= width / 2 && y >= height / 2;
            switch (model) {
                // The ramps divide by width - 1, and in RGB also by height - 1, so callers pass
                // sizes of at least 2.
                case ColorModel::Monochrome: p[0] = patch ? 40 : static_cast<std::uint8_t>(x * 255 / (width - 1)); break;
                case ColorModel::RGB:
                    p[0] = patch ? 0 : static_cast<std::uint8_t>(x * 255 / (width - 1));
                    p[1] = patch ? 255 : static_cast<std::uint8_t>(y * 255 / (height - 1));
                    p[2] = patch ? 255 : 128;
                    break;
                // Yellow only rises to 100 and black stays at 20, so the ramp part maps through
                // AsRgb to light colours, from (235, 235, 235) to (235, 235, 135). The patch maps
                // to (0, 255, 255).
                case ColorModel::CMYK:  // a cyan patch on a light ramp
                    p[0] = patch ? 255 : 0;
                    p[1] = 0;
                    p[2] = patch ? 0 : static_cast<std::uint8_t>(x * 100 / (width - 1));
                    p[3] = patch ? 0 : 20;
                    break;
            }
        }
    }
    return b;
}

// Only the resolution and the alpha request are set. Every other field keeps its default, so tests
// change what they need afterwards.
DestinationProperties Properties(float dpi = 150, bool alpha = false) {
    DestinationProperties p;
    p.dpiWidth = dpi;
    p.dpiHeight = dpi;
    p.hasAlpha = alpha;
    return p;
}

// Encodes and writes the file; the path, empty when the encoder failed.
fs::path Encode(const testpdf::TempDir& dir, const char* uti, const Bitmap& image, const DestinationProperties& props,
                const std::string& name) {
    std::vector<std::uint8_t> bytes;
    // A failed encode and an empty result are treated alike. Callers can therefore assert on
    // file.empty() alone.
    if (!platform::EncodeImageData(uti, image, props, bytes) || bytes.empty()) return {};
    const fs::path file = dir / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any reader opens the file.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return file;
}

// The bitmap's pixels as RGB by the device formulas (the reference the decoded files meet).
std::vector<std::uint8_t> AsRgb(const Bitmap& b) {
    // The reference keeps only colour. Any alpha sample in the bitmap is ignored, which is why
    // translucent or alpha-carrying decodes are split before comparing. CMYK uses 255 - min(255,
    // ink + K) per channel; for example, (10, 20, 30, 40) gives (205, 195, 185).
    std::vector<std::uint8_t> out;
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            const std::uint8_t* p = b.row(y) + x * b.components;
            if (b.model == ColorModel::Monochrome) {
                out.insert(out.end(), {p[0], p[0], p[0]});
            } else if (b.model == ColorModel::CMYK) {
                for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(255 - std::min(255, p[i] + p[3])));
            } else {
                out.insert(out.end(), {p[0], p[1], p[2]});
            }
        }
    }
    return out;
}

// A size mismatch returns 1000, beyond any per-byte difference of 255, so equality and bound
// checks fail rather than compare unrelated data. The bytes promote to int before subtraction, so
// abs sees negative values.
int MaxDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return 1000;
    int most = 0;
    for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

double MeanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // An empty pair also returns 1000, which avoids dividing by zero and keeps an empty decode
    // from passing a mean bound.
    if (a.size() != b.size() || a.empty()) return 1000;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
    return sum / a.size();
}

}  // namespace

// Every lossless type must give back each sample of the picture exactly, read by PIL rather than
// by our own decoder, and must report the 150 dpi it was given wherever the format stores a
// resolution.
TEST(Encoders, LosslessTypesGiveBackEveryPixel) {
    struct Case {
        const char* uti;
        const char* name;
        ColorModel model;
        const char* mode;   // as the reader sees the file
        bool dpi;           // the format carries the resolution
    };
    // The mode column is the file's own layout. CMYK pages come back as RGB from PNG and BMP, so
    // those files are compared through the device formula. TIFF keeps CMYK. GIF stores no
    // resolution, so its dpi check is off.
    const Case cases[] = {
        {"public.png", "rgb.png", ColorModel::RGB, "RGB", true},
        {"public.png", "grey.png", ColorModel::Monochrome, "L", true},
        {"public.png", "cmyk.png", ColorModel::CMYK, "RGB", true},
        {"public.tiff", "rgb.tif", ColorModel::RGB, "RGB", true},
        {"public.tiff", "grey.tif", ColorModel::Monochrome, "L", true},
        {"public.tiff", "cmyk.tif", ColorModel::CMYK, "CMYK", true},
        {"com.microsoft.bmp", "rgb.bmp", ColorModel::RGB, "RGB", true},
        {"com.microsoft.bmp", "grey.bmp", ColorModel::Monochrome, "L", true},
        {"com.microsoft.bmp", "cmyk.bmp", ColorModel::CMYK, "RGB", true},
        {"public.jpeg-2000", "rgb.jp2", ColorModel::RGB, "RGB", true},
        {"public.jpeg-2000", "grey.jp2", ColorModel::Monochrome, "L", true},
        {"com.compuserve.gif", "grey.gif", ColorModel::Monochrome, "L", false},
    };
    testpdf::TempDir dir;
    for (const Case& c : cases) {
        const Bitmap image = Picture(c.model);
        DestinationProperties props = Properties(150);
        props.tiffCompression = 5;
        props.lossyQuality = 1.0f;  // JPEG 2000: lossless
        const fs::path file = Encode(dir, c.uti, image, props, c.name);
        ASSERT_FALSE(file.empty()) << c.name;
        // The second argument asks PIL for RGB pixels, three per pixel, whatever the file holds.
        // That is why grey files compare against AsRgb's tripled grey, while d.mode still names
        // the stored layout.
        const auto d = testimage::DecodeWithPil(file, "RGB");
        ASSERT_TRUE(d.ok()) << c.name << ": " << d.error;
        EXPECT_EQ(d.mode, c.mode) << c.name;
        EXPECT_EQ(d.width, image.width) << c.name;
        EXPECT_EQ(d.height, image.height) << c.name;
        if (std::string(c.mode) != "CMYK") {
            // The reader's own CMYK conversion is not ours; the CMYK file is checked in its own test.
            EXPECT_EQ(MaxDifference(d.pixels, AsRgb(image)), 0) << c.name;
        }
        // Formats that keep pixels per metre cannot hold 150 dpi exactly, hence the half-dot
        // tolerance.
        if (c.dpi) {
            EXPECT_NEAR(d.dpiX, 150, 0.5) << c.name;
            EXPECT_NEAR(d.dpiY, 150, 0.5) << c.name;
        }
    }
}

// The TIFF must store the CMYK samples untouched, as separated ink, and the compression tag must
// read back as LZW through libtiff itself.
TEST(Encoders, TiffKeepsCmykSamplesAndUsesLzw) {
    testpdf::TempDir dir;
    const Bitmap image = Picture(ColorModel::CMYK);
    DestinationProperties props = Properties(300);
    props.tiffCompression = 5;
    const fs::path file = Encode(dir, "public.tiff", image, props, "c.tif");
    ASSERT_FALSE(file.empty());
    // With no mode asked, PIL hands back the file's own samples, four per pixel for CMYK.
    const auto d = testimage::DecodeWithPil(file);
    ASSERT_TRUE(d.ok()) << d.error;
    ASSERT_EQ(d.mode, "CMYK");
    std::vector<std::uint8_t> expected;
    // The expected bytes are the rows packed at width * 4, so padding in the bitmap's stride would
    // not leak into the comparison.
    for (int y = 0; y < image.height; ++y) expected.insert(expected.end(), image.row(y), image.row(y) + image.width * 4);
    EXPECT_EQ(d.pixels, expected);
    EXPECT_NEAR(d.dpiX, 300, 0.01);
    TIFF* t = TIFFOpen(file.c_str(), "r");
    ASSERT_TRUE(t);
    // Both tags are 16-bit in libtiff, so the variables must be std::uint16_t for TIFFGetField to
    // fill them.
    std::uint16_t compression = 0, photometric = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFClose(t);
    EXPECT_EQ(compression, COMPRESSION_LZW);
    EXPECT_EQ(photometric, PHOTOMETRIC_SEPARATED);
}

// The pictures here have no alpha channel. hasAlpha only asks the file for one, so the colour must
// be exact and every alpha sample must read back 255.
TEST(Encoders, AlphaIsCarriedWhenAsked) {
    struct Case {
        const char* uti;
        const char* name;
        ColorModel model;
        const char* mode;
    };
    const Case cases[] = {
        {"public.png", "a.png", ColorModel::RGB, "RGBA"},
        {"public.png", "ga.png", ColorModel::Monochrome, "LA"},
        {"public.png", "ca.png", ColorModel::CMYK, "RGBA"},
        {"public.jpeg-2000", "a.jp2", ColorModel::RGB, "RGBA"},
        {"public.tiff", "a.tif", ColorModel::RGB, "RGBA"},
    };
    testpdf::TempDir dir;
    for (const Case& c : cases) {
        const Bitmap image = Picture(c.model);
        DestinationProperties props = Properties(72, true);
        props.lossyQuality = 1.0f;
        const fs::path file = Encode(dir, c.uti, image, props, c.name);
        ASSERT_FALSE(file.empty()) << c.name;
        const auto d = testimage::DecodeWithPil(file, "RGBA");
        ASSERT_TRUE(d.ok()) << c.name << ": " << d.error;
        EXPECT_EQ(d.mode, c.mode) << c.name;
        std::vector<std::uint8_t> rgb, alpha;
        // PIL returns four samples per pixel. The loop splits colour from alpha so that the colour
        // can be compared with AsRgb.
        for (std::size_t i = 0; i < d.pixels.size(); i += 4) {
            rgb.insert(rgb.end(), d.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                       d.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
            alpha.push_back(d.pixels[i + 3]);
        }
        EXPECT_EQ(MaxDifference(rgb, AsRgb(image)), 0) << c.name;
        EXPECT_EQ(alpha, std::vector<std::uint8_t>(alpha.size(), 255)) << c.name << ": an opaque page";
    }
}

// The source bitmap is premultiplied, and PNG stores straight colour, so the encoder divides by
// alpha and rounds. For the first pixel, 100 * 255 / 128 = 199.2 becomes 199 and 50 * 255 / 128 =
// 99.6 becomes 100. A zero-alpha pixel stays all zero, and the opaque pixel is unchanged.
TEST(Encoders, PremultipliedAlphaIsWrittenStraight) {
    Bitmap image = Bitmap::Allocate(3, 1, ColorModel::RGB, true);
    const std::uint8_t pixels[] = {100, 50, 0, 128, 0, 0, 0, 0, 200, 100, 50, 255};
    std::memcpy(image.row(0), pixels, sizeof pixels);
    testpdf::TempDir dir;
    const fs::path file = Encode(dir, "public.png", image, Properties(72, true), "p.png");
    ASSERT_FALSE(file.empty());
    const auto d = testimage::DecodeWithPil(file);
    ASSERT_TRUE(d.ok()) << d.error;
    ASSERT_EQ(d.mode, "RGBA");
    EXPECT_EQ(d.pixels, (std::vector<std::uint8_t>{199, 100, 0, 128, 0, 0, 0, 0, 200, 100, 50, 255}));

    // Without alpha in the file, a translucent pixel is laid over white.
    const fs::path flat = Encode(dir, "public.jpeg", image, Properties(72), "p.jpg");
    ASSERT_FALSE(flat.empty());
    // Only the mode is checked for the JPEG. The composited values themselves are checked in
    // PixelRows.DeviceFormulasAndCompositing.
    const auto j = testimage::DecodeWithPil(flat, "RGB");
    ASSERT_TRUE(j.ok()) << j.error;
    EXPECT_EQ(j.mode, "RGB");
}

// For each model, the 0.3 file must be smaller than the 0.95 one, the file must keep its model,
// and only the high-quality decode is held to a mean error below 4.
TEST(Encoders, JpegHonoursQualityModelAndResolution) {
    testpdf::TempDir dir;
    for (ColorModel model : {ColorModel::RGB, ColorModel::Monochrome, ColorModel::CMYK}) {
        const Bitmap image = Picture(model, 64, 48);
        std::uintmax_t lowSize = 0, highSize = 0;
        for (float quality : {0.3f, 0.95f}) {
            DestinationProperties props = Properties(150);
            props.lossyQuality = quality;
            // Appended piece by piece: GCC 12 misreads "literal" + std::string at -O2 (-Wrestrict).
            std::string name = "q";
            // The model's and the quality's integers give each of the six files its own name.
            name += std::to_string(static_cast<int>(model));
            name += "_";
            name += std::to_string(static_cast<int>(quality * 100));
            name += ".jpg";
            const fs::path file = Encode(dir, "public.jpeg", image, props, name);
            ASSERT_FALSE(file.empty()) << name;
            (quality < 0.5f ? lowSize : highSize) = fs::file_size(file);
            const auto d = testimage::DecodeWithPil(file, "RGB");
            ASSERT_TRUE(d.ok()) << name << ": " << d.error;
            // CMYK pages stay CMYK in JPEG, unlike PNG and BMP. The reader's conversion to RGB is
            // then compared only at high quality.
            EXPECT_EQ(d.mode, model == ColorModel::Monochrome ? "L" : model == ColorModel::CMYK ? "CMYK" : "RGB");
            EXPECT_NEAR(d.dpiX, 150, 0.5) << name;
            if (quality > 0.5f) {
                EXPECT_LT(MeanDifference(d.pixels, AsRgb(image)), 4.0) << name;
            }
        }
        EXPECT_LT(lowSize, highSize);
    }
}

// A solid cyan page is read twice: once as raw CMYK samples and once through PIL's own CMYK-to-RGB
// conversion.
TEST(Encoders, CmykJpegIsStoredInvertedAsReadersExpect) {
    // A cyan patch must come back cyan, not as its negative (red).
    Bitmap image = Bitmap::Allocate(32, 32, ColorModel::CMYK, false);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            std::uint8_t* p = image.row(y) + x * 4;
            p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 0;
        }
    testpdf::TempDir dir;
    DestinationProperties props = Properties(72);
    props.lossyQuality = 0.9f;
    const fs::path file = Encode(dir, "public.jpeg", image, props, "cyan.jpg");
    ASSERT_FALSE(file.empty());
    // No target mode, so the samples are the stored ink, which must read as cyan 255, magenta 0
    // and black 0 within JPEG's rounding.
    const auto cmyk = testimage::DecodeWithPil(file);
    ASSERT_TRUE(cmyk.ok()) << cmyk.error;
    ASSERT_EQ(cmyk.mode, "CMYK");
    EXPECT_NEAR(cmyk.pixels[0], 255, 3);
    EXPECT_NEAR(cmyk.pixels[1], 0, 3);
    EXPECT_NEAR(cmyk.pixels[3], 0, 3);
    // The reader's conversion must give (0, 255, 255), the same result AsRgb gives for pure cyan.
    const auto rgb = testimage::DecodeWithPil(file, "RGB");
    ASSERT_TRUE(rgb.ok());
    EXPECT_NEAR(rgb.pixels[0], 0, 3);
    EXPECT_NEAR(rgb.pixels[1], 255, 3);
    EXPECT_NEAR(rgb.pixels[2], 255, 3);
}

// A JPEG 2000 picture larger than a tile is written in several, the last ones across and down
// cut short: losslessly, every sample comes back, alpha included; lossy, the picture stays close
// on both sides of the tiles' edges.
TEST(Encoders, Jpeg2000InSeveralTilesComesBackWhole) {
    testpdf::TempDir dir;
    for (const bool alpha : {false, true}) {
        for (const ColorModel model : {ColorModel::RGB, ColorModel::Monochrome}) {
            Bitmap image = Picture(model, 1100, 530);
            if (alpha) {
                // The same colours, opaque, with an alpha channel: the alpha plane is a tile's too.
                Bitmap withAlpha = Bitmap::Allocate(image.width, image.height, model, true);
                for (int y = 0; y < image.height; ++y)
                    for (int x = 0; x < image.width; ++x) {
                        // The colour samples are copied, and the sample right after them, at index
                        // components of the source, is set to 255. The alpha page therefore looks
                        // the same as the opaque one.
                        std::memcpy(withAlpha.row(y) + x * withAlpha.components, image.row(y) + x * image.components,
                                    static_cast<std::size_t>(image.components));
                        withAlpha.row(y)[x * withAlpha.components + image.components] = 255;
                    }
                // The page is replaced by the alpha version, so both encodings below use it.
                image = withAlpha;
            }
            const std::string name = std::string(alpha ? "a" : "o") + (model == ColorModel::RGB ? "rgb" : "grey");
            for (const float quality : {1.0f, 0.8f}) {
                // File names combine alpha, model and quality; for example, "argb-lossy.jp2".
                const std::string file = name + (quality < 1.0f ? "-lossy" : "") + ".jp2";
                DestinationProperties props = Properties(150, alpha);
                props.lossyQuality = quality;
                const fs::path encoded = Encode(dir, "public.jpeg-2000", image, props, file);
                ASSERT_FALSE(encoded.empty()) << file;
                // Decoding to RGB drops the alpha plane. AsRgb ignores it too, so the alpha pages
                // are judged on colour alone, and the mode check shows the plane was written.
                const auto d = testimage::DecodeWithPil(encoded, "RGB");
                ASSERT_TRUE(d.ok()) << file << ": " << d.error;
                EXPECT_EQ(d.mode, model == ColorModel::RGB ? (alpha ? "RGBA" : "RGB") : (alpha ? "LA" : "L")) << file;
                ASSERT_EQ(d.width, 1100) << file;
                ASSERT_EQ(d.height, 530) << file;
                // A lossy encode must stay within a mean of 3 across the tile edges. A lossless
                // one must match every sample.
                if (quality < 1.0f)
                    EXPECT_LT(MeanDifference(d.pixels, AsRgb(image)), 3.0) << file;
                else
                    EXPECT_EQ(MaxDifference(d.pixels, AsRgb(image)), 0) << file;
            }
        }
    }
}

TEST(Encoders, LossyJpeg2000AndPalettedGifStayClose) {
    testpdf::TempDir dir;
    const Bitmap image = Picture(ColorModel::RGB, 64, 48);
    DestinationProperties props = Properties(72);
    props.lossyQuality = 0.8f;
    const fs::path jp2 = Encode(dir, "public.jpeg-2000", image, props, "l.jp2");
    ASSERT_FALSE(jp2.empty());
    const auto j = testimage::DecodeWithPil(jp2, "RGB");
    ASSERT_TRUE(j.ok()) << j.error;
    EXPECT_LT(MeanDifference(j.pixels, AsRgb(image)), 3.0);

    // Both GIFs must be paletted. With alpha asked, a transparent index is declared, but the
    // opaque page must not use it.
    for (bool alpha : {false, true}) {
        const fs::path gif = Encode(dir, "com.compuserve.gif", image, Properties(72, alpha), alpha ? "a.gif" : "o.gif");
        ASSERT_FALSE(gif.empty());
        const auto g = testimage::DecodeWithPil(gif, "RGBA");
        ASSERT_TRUE(g.ok()) << g.error;
        EXPECT_EQ(g.mode, "P");
        std::vector<std::uint8_t> rgb;
        for (std::size_t i = 0; i < g.pixels.size(); i += 4) {
            rgb.insert(rgb.end(), {g.pixels[i], g.pixels[i + 1], g.pixels[i + 2]});
            EXPECT_EQ(g.pixels[i + 3], 255);  // the declared transparent index is used by no pixel
        }
        // The palette cannot hold every ramp colour, so only a mean error below 6 is required.
        EXPECT_LT(MeanDifference(rgb, AsRgb(image)), 6.0);
    }
}

// A picture of more pixels than the palette is chosen from (rows and columns of a sample at even
// steps): its flat areas keep their exact colours, a line one pixel wide on a row and a column
// the sample skips takes the nearest entry, and the ramps stay as close as on a small picture.
// The file comes out the same through the encoder into memory and into a file's sink.
TEST(Encoders, LargeGifPaletteFromASample) {
    testpdf::TempDir dir;
    const int width = 3001, height = 2001;  // 6 million pixels: every second row and column sampled
    Bitmap image = Picture(ColorModel::RGB, width, height);
    for (int y = 0; y < height; ++y) {
        // Column 1 and row height - 2 (1999) are both odd indices. They hold colours found nowhere
        // else on the page.
        std::uint8_t* p = image.row(y) + 1 * 3;  // column 1
        p[0] = 200, p[1] = 10, p[2] = 20;
    }
    for (int x = 0; x < width; ++x) {
        std::uint8_t* p = image.row(height - 2) + x * 3;  // a row the sample skips
        p[0] = 30, p[1] = 40, p[2] = 220;
    }
    const fs::path gif = Encode(dir, "com.compuserve.gif", image, Properties(72), "large.gif");
    ASSERT_FALSE(gif.empty());
    const auto g = testimage::DecodeWithPil(gif, "RGB");
    ASSERT_TRUE(g.ok()) << g.error;
    ASSERT_EQ(g.width, width);
    ASSERT_EQ(g.height, height);
    // PIL's RGB pixels are packed at width * 3 per row, and this returns a pointer to pixel (x,
    // y).
    const auto at = [&](int x, int y) { return g.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3; };
    // The flat patch (0, 255, 255) is exact.
    EXPECT_EQ(at(width - 10, height / 2 + 10)[0], 0);
    EXPECT_EQ(at(width - 10, height / 2 + 10)[1], 255);
    EXPECT_EQ(at(width - 10, height / 2 + 10)[2], 255);
    // The lines the sample never saw take the entry nearest their colour, of all the palette's.
    std::set<std::array<int, 3>> palette;
    // The palette is read back as the set of distinct decoded colours. A GIF palette has at most
    // 256 entries.
    for (std::size_t i = 0; i < g.pixels.size(); i += 3) palette.insert({g.pixels[i], g.pixels[i + 1], g.pixels[i + 2]});
    EXPECT_LE(palette.size(), 256u);
    // Squared RGB distance, so no square root is needed to compare entries.
    const auto distance = [](const std::array<int, 3>& a, const std::array<int, 3>& b) {
        return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
    };
    for (const auto& [x, y, colour] : {std::tuple{1, 100, std::array<int, 3>{200, 10, 20}},
                                       std::tuple{100, height - 2, std::array<int, 3>{30, 40, 220}}}) {
        const std::uint8_t* p = at(x, y);
        const std::array<int, 3> got{p[0], p[1], p[2]};
        // The smallest squared distance from any palette entry to the line's true colour.
        int nearest = 1 << 30;
        for (const auto& entry : palette) nearest = std::min(nearest, distance(entry, colour));
        // An entry is the mean of the colours that took it, the line's among them: within a
        // few steps of the colour chosen for it.
        EXPECT_LE(distance(got, colour), nearest + 3 * 16 * 16) << x << ", " << y;
    }
    EXPECT_LT(MeanDifference(g.pixels, AsRgb(image)), 6.0);

    // The same picture is encoded through EncodeImageInto into a memory sink. It must produce byte
    // for byte the file written from EncodeImageData.
    std::vector<std::uint8_t> intoSink;
    platform::MemorySink sink(intoSink);
    ASSERT_TRUE(platform::EncodeImageInto("com.compuserve.gif", image, Properties(72), sink));
    std::ifstream in(gif, std::ios::binary);
    // The extra parentheses around the first iterator keep this from parsing as a function
    // declaration.
    const std::vector<std::uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(intoSink == written);
}

TEST(Encoders, PdfHoldsTheImageAtTheResolutionsSize) {
    testpdf::TempDir dir;
    for (ColorModel model : {ColorModel::RGB, ColorModel::Monochrome, ColorModel::CMYK}) {
        const Bitmap image = Picture(model, 60, 30);
        std::string name = "p";
        name += std::to_string(static_cast<int>(model));
        name += ".pdf";
        const fs::path file = Encode(dir, "com.adobe.pdf", image, Properties(144), name);
        ASSERT_FALSE(file.empty());
        QPDF pdf;
        pdf.processFile(file.c_str());
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        ASSERT_EQ(pages.size(), 1u);
        QPDFObjectHandle box = pages[0].getObjectHandle().getKey("/MediaBox");
        // 60 pixels at 144 dpi is 60 / 144 inch, times 72 points, which is 30. The 30 rows give
        // 15.
        EXPECT_DOUBLE_EQ(box.getArrayItem(2).getNumericValue(), 30.0);  // 60 pixels at 144 dpi
        EXPECT_DOUBLE_EQ(box.getArrayItem(3).getNumericValue(), 15.0);
        std::map<std::string, QPDFObjectHandle> images = pages[0].getImages();
        ASSERT_EQ(images.size(), 1u);
        QPDFObjectHandle dict = images.begin()->second.getDict();
        EXPECT_EQ(dict.getKey("/Width").getIntValue(), 60);
        // Each model must reach the PDF as its device colour space, with no conversion.
        EXPECT_EQ(dict.getKey("/ColorSpace").getName(), model == ColorModel::Monochrome ? "/DeviceGray"
                                                        : model == ColorModel::CMYK     ? "/DeviceCMYK"
                                                                                        : "/DeviceRGB");
        // Drawn back at its own resolution, the page is the picture again.
        const fs::path png = dir / (name + ".png");
        // MuPDF renders the page at the same 144 dpi, so it comes out 60 × 30 in RGB. Its stderr
        // is discarded, and a non-zero exit fails the test.
        const std::string command = "mutool draw -q -r 144 -c rgb -o '" + png.string() + "' '" + file.string() + "' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const auto d = testimage::DecodeWithPil(png, "RGB");
        ASSERT_TRUE(d.ok()) << d.error;
        ASSERT_EQ(d.width, 60);
        EXPECT_EQ(MaxDifference(d.pixels, AsRgb(image)), 0);
    }
}

TEST(Encoders, UnknownIdentifiersAreRefused) {
    const Bitmap image = Picture(ColorModel::RGB);
    std::vector<std::uint8_t> out{1, 2, 3};
    // The empty string, an unsupported type, a known type in the wrong case, and plain junk must
    // all be refused. That shows the lookup matches exactly, including case.
    for (const char* uti : {"", "public.webp", "public.PNG", "nonsense"}) {
        EXPECT_EQ(platform::FindImageEncoder(uti), nullptr) << uti;
        EXPECT_FALSE(platform::EncodeImageData(uti, image, Properties(), out)) << uti;
        // The vector starts with three bytes, so this checks that a refusal empties the output
        // rather than leaving it untouched.
        EXPECT_TRUE(out.empty());
    }
    // A known type is still refused for a default-constructed Bitmap.
    EXPECT_FALSE(platform::EncodeImageData("public.png", Bitmap{}, Properties(), out));
}

TEST(PixelRows, ConvertsRowsOfEveryWidth) {
    // Every width from 1 to 40 crosses the four-pixel steps of the vectorised path.
    for (int width = 1; width <= 40; ++width) {
        Bitmap image = Bitmap::Allocate(width, 1, ColorModel::RGB, false);
        // i * 7 + 1 wraps as a byte, so neighbouring samples differ and a channel read from the
        // wrong place would show.
        for (int i = 0; i < width * 3; ++i) image.row(0)[i] = static_cast<std::uint8_t>(i * 7 + 1);
        // Eight guard bytes of 0xAB follow the row. The check after the loop shows the conversion
        // stops at width pixels.
        std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * 4 + 8, 0xAB);
        platform::ConvertRow(image, image.row(0), width, platform::PixelLayout::RGBA, out.data());
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) ASSERT_EQ(out[x * 4 + c], image.row(0)[x * 3 + c]) << width;
            // An opaque source with an alpha layout gets alpha 255 on every pixel.
            ASSERT_EQ(out[x * 4 + 3], 255) << width;
        }
        EXPECT_EQ(out[width * 4], 0xAB) << "nothing written past the row";
    }
}

TEST(PixelRows, DeviceFormulasAndCompositing) {
    Bitmap cmyk = Bitmap::Allocate(2, 1, ColorModel::CMYK, false);
    const std::uint8_t c[] = {255, 0, 0, 0, 10, 20, 30, 40};
    std::memcpy(cmyk.row(0), c, sizeof c);
    std::uint8_t rgb[6];
    platform::ConvertRow(cmyk, cmyk.row(0), 2, platform::PixelLayout::RGB, rgb);
    // (255, 0, 0, 0) gives (0, 255, 255). (10, 20, 30, 40) gives 255 - 50, 255 - 60 and 255 - 70.
    EXPECT_EQ(std::vector<std::uint8_t>(rgb, rgb + 6), (std::vector<std::uint8_t>{0, 255, 255, 205, 195, 185}));

    Bitmap rgba = Bitmap::Allocate(1, 1, ColorModel::RGB, true);
    const std::uint8_t half[] = {64, 0, 0, 128};
    std::memcpy(rgba.row(0), half, 4);
    std::uint8_t flat[3], gray[1];
    // The premultiplied (64, 0, 0, 128) over white adds 255 - 128 = 127 to each channel: (191,
    // 127, 127).
    platform::ConvertRow(rgba, rgba.row(0), 1, platform::PixelLayout::RGB, flat);
    EXPECT_EQ(std::vector<std::uint8_t>(flat, flat + 3), (std::vector<std::uint8_t>{191, 127, 127}));
    platform::ConvertRow(rgba, rgba.row(0), 1, platform::PixelLayout::Gray, gray);
    // Grey is the luma of the composited colour: 0.3 * 191 + 0.59 * 127 + 0.11 * 127, about 146.2.
    EXPECT_NEAR(gray[0], 0.3 * 191 + 0.59 * 127 + 0.11 * 127, 1.5);

    // Straight colours: kept as they are where the layout has alpha (a faint pixel keeps its
    // colour), premultiplied before compositing where it has none.
    Bitmap straight = Bitmap::Allocate(2, 1, ColorModel::RGB, true);
    straight.straightAlpha = true;
    const std::uint8_t faint[] = {10, 100, 200, 1, 128, 0, 0, 128};
    std::memcpy(straight.row(0), faint, sizeof faint);
    std::uint8_t kept[8], over[6], greyAlpha[4], cmyka[10];
    platform::ConvertRow(straight, straight.row(0), 2, platform::PixelLayout::RGBA, kept);
    EXPECT_EQ(std::vector<std::uint8_t>(kept, kept + 8), std::vector<std::uint8_t>(faint, faint + 8));
    // When the layout already matches, PixelRows hands out the bitmap's own row pointer rather
    // than a converted copy.
    platform::PixelRows rows(straight, platform::PixelLayout::RGBA);
    EXPECT_EQ(rows.Row(0), straight.row(0));  // handed out as it lies
    platform::ConvertRow(straight, straight.row(0), 2, platform::PixelLayout::RGB, over);
    // The first pixel, with alpha 1, is premultiplied to about (0.04, 0.39, 0.78) and then gains
    // 254, giving (254, 254, 255). The second, (128, 0, 0) at alpha 128, becomes 64 + 127 = 191
    // and 0 + 127 = 127.
    EXPECT_EQ(std::vector<std::uint8_t>(over, over + 6), (std::vector<std::uint8_t>{254, 254, 255, 191, 127, 127}));
    platform::ConvertRow(straight, straight.row(0), 2, platform::PixelLayout::GrayAlpha, greyAlpha);
    // Both alphas are copied as they are. The grey is taken from the straight colour, 0.3 * 128,
    // with no compositing.
    EXPECT_EQ(greyAlpha[1], 1);
    EXPECT_EQ(greyAlpha[3], 128);
    EXPECT_NEAR(greyAlpha[2], 0.3 * 128, 1.5);
    Bitmap straightCmyk = Bitmap::Allocate(2, 1, ColorModel::CMYK, true);
    straightCmyk.straightAlpha = true;
    const std::uint8_t ink[] = {200, 0, 0, 0, 9, 0, 100, 0, 0, 255};
    std::memcpy(straightCmyk.row(0), ink, sizeof ink);
    platform::ConvertRow(straightCmyk, straightCmyk.row(0), 2, platform::PixelLayout::CMYKA, cmyka);
    // Straight CMYK into a CMYK-with-alpha layout must be copied sample for sample, even where
    // alpha is 0.
    EXPECT_EQ(std::vector<std::uint8_t>(cmyka, cmyka + 10), std::vector<std::uint8_t>(ink, ink + 10));
}

// Each PNG filter, at a fast and a default compression level, must decode to the exact picture.
// Alpha is asked for on an opaque page, and the check looks at colour only.
TEST(Encoders, EveryPngFilterAndLevelDecodes) {
    testpdf::TempDir dir;
    const Bitmap image = Picture(ColorModel::RGB, 50, 20);
    for (platform::PngFilter filter : {platform::PngFilter::None, platform::PngFilter::Sub, platform::PngFilter::Up,
                                       platform::PngFilter::Paeth, platform::PngFilter::Adaptive}) {
        for (int level : {1, 6}) {
            platform::PngTuning tuning;
            tuning.filter = filter;
            tuning.level = level;
            std::vector<std::uint8_t> bytes;
            ASSERT_TRUE(platform::EncodePNGTuned(image, Properties(72, true), tuning, bytes));
            std::string name = "f";
            // The filter's integer value and the level make each file name distinct.
            name += std::to_string(static_cast<int>(filter));
            name += "_";
            name += std::to_string(level);
            name += ".png";
            const fs::path file = dir / name;
            std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<std::streamsize>(bytes.size()));
            const auto d = testimage::DecodeWithPil(file, "RGB");
            ASSERT_TRUE(d.ok()) << d.error;
            EXPECT_EQ(d.pixels, AsRgb(image)) << "filter " << static_cast<int>(filter) << " level " << level;
        }
    }
}

// The less common variants of the formats read, made by Pillow, ImageMagick and by hand, read
// through the registry and compared with what Pillow and ImageMagick make of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "platform/imageio/readers/ImageSource.h"
#include "support/FormatReaders.h"
#include "support/ImageReader.h"
#include "support/MagickReader.h"
#include "support/TestPdf.h"

namespace {

namespace fs = std::filesystem;
using platform::ImageRepresentation;

// A 37 × 23 picture of gradients and edges (white in the top-left corner), with a varying alpha
// for the alpha cases, in every variant the cases read.
const char* kFixtures = R"PY(
import sys, os, struct, subprocess
from PIL import Image
os.chdir(sys.argv[1])
W, H = 37, 23
rgb = Image.new("RGB", (W, H))
rgb.putdata([((x * 7) % 256, (y * 11) % 256, ((x ^ y) * 5) % 256) for y in range(H) for x in range(W)])
rgb.putpixel((0, 0), (255, 255, 255))
rgba = rgb.copy(); rgba.putalpha(Image.linear_gradient("L").resize((W, H)))
grey = rgb.convert("L")
rgb.save("rgb.png"); rgba.save("rgba.png"); grey.save("grey.png")
rgba.convert("LA").save("la.png")
def magick(*a): subprocess.run(["convert", *a], check=True)
# Grey + alpha PNG: 16 bits, interlaced (8 and 16 bits), and ImageMagick's own output, whose
# text chunks follow the image data.
magick("la.png", "-depth", "16", "la16.png")
magick("la.png", "-interlace", "PNG", "la-interlaced.png")
magick("la.png", "-depth", "16", "-interlace", "PNG", "la16-interlaced.png")
magick("rgb.png", "-depth", "16", "-interlace", "PNG", "rgb16-interlaced.png")
magick("la.png", "la-text-after.png")
# TIFF samples of 12 bits, 16-, 32- and 64-bit floating point, 32-bit unsigned integers.
magick("rgb.png", "-depth", "12", "rgb12.tif")
magick("grey.png", "-depth", "12", "-compress", "lzw", "grey12.tif")
magick("rgb.png", "-define", "quantum:format=floating-point", "-depth", "16", "float16.tif")
magick("rgb.png", "-define", "quantum:format=floating-point", "-depth", "32", "float32.tif")
magick("grey.png", "-define", "quantum:format=floating-point", "-depth", "64", "grey-float64.tif")
magick("rgb.png", "-depth", "32", "uint32.tif")
# 16-bit SGI whose PIXMAX is not the full scale (the samples still are).
magick("rgb.png", "-depth", "16", "rgb16.sgi")
b = bytearray(open("rgb16.sgi", "rb").read()); struct.pack_into(">I", b, 16, 255)
open("rgb16-pixmax.sgi", "wb").write(b)
# 32-bit TGA whose descriptor counts no alpha bits.
rgba.save("rgba.tga")
b = bytearray(open("rgba.tga", "rb").read()); b[17] &= 0xF0
open("rgba-no-alpha-bits.tga", "wb").write(b)
print("OK")
)PY";

class ReaderVariants : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testpdf::TempDir;
        std::string out;
        const fs::path script = *dir_ / "fixtures.py";
        std::ofstream(script) << kFixtures;
        const int rc = testimage::RunCommand("/usr/bin/python3 " + testimage::ShellQuote(script.string()) + " " +
                                                 testimage::ShellQuote(dir_->path().string()),
                                             &out);
        ASSERT_EQ(rc, 0) << out;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static fs::path Fixture(const std::string& name) { return *dir_ / name; }
    static testpdf::TempDir* dir_;
};
testpdf::TempDir* ReaderVariants::dir_ = nullptr;

// Straight RGBA samples of a representation (grey spread over the three colours).
std::vector<std::uint8_t> StraightRgba(const platform::Bitmap& b) {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(b.width) * b.height * 4);
    const int colours = b.colorComponents();
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const std::uint8_t* p = b.row(y) + static_cast<std::size_t>(x) * b.components;
            const int a = b.hasAlpha ? p[colours] : 255;
            for (int c = 0; c < 3; ++c) {
                const int v = p[colours == 1 ? 0 : c];
                out.push_back(static_cast<std::uint8_t>(a == 0 ? 0 : a == 255 ? v : std::min(255, (v * 255 + a / 2) / a)));
            }
            out.push_back(static_cast<std::uint8_t>(a));
        }
    return out;
}

// Where `got` and `want` (straight RGBA) differ by more than `tolerance` in a visible colour, or
// at all in alpha beyond `tolerance`; premultiplied 8-bit colour is allowed its rounding, 255 / alpha.
std::string Mismatch(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want, int tolerance) {
    if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    for (std::size_t i = 0; i < got.size(); i += 4) {
        const int a = want[i + 3];
        if (std::abs(got[i + 3] - a) > tolerance)
            return "alpha of pixel " + std::to_string(i / 4) + ": " + std::to_string(got[i + 3]) + " for " + std::to_string(a);
        if (a == 0) continue;
        const int allowed = tolerance + (a == 255 ? 0 : 255 / a + 1);
        for (int c = 0; c < 3; ++c)
            if (std::abs(got[i + c] - want[i + c]) > allowed)
                return "pixel " + std::to_string(i / 4) + " sample " + std::to_string(c) + ": " +
                       std::to_string(got[i + c]) + " for " + std::to_string(want[i + c]);
    }
    return {};
}

enum Peers { kPillow = 1, kMagick = 2, kBoth = 3 };

struct VariantCase {
    const char* file;
    const char* coder;  // ImageMagick's name of the format
    int peers;          // the readers the pixels are checked against
    int tolerance;
};

const VariantCase kVariantCases[] = {
    {"la16.png", "PNG", kBoth, 0},
    {"la-interlaced.png", "PNG", kBoth, 0},
    {"la16-interlaced.png", "PNG", kBoth, 0},
    {"rgb16-interlaced.png", "PNG", kBoth, 0},
    {"la-text-after.png", "PNG", kBoth, 0},
    // Pillow reads none of these TIFF files as pictures (12 bits as unscaled integers); the
    // samples span their type's range (0 to 1 for floating point), as ImageMagick reads them.
    {"rgb12.tif", "TIFF", kMagick, 1},
    {"grey12.tif", "TIFF", kMagick, 1},
    {"float16.tif", "TIFF", kMagick, 1},
    {"float32.tif", "TIFF", kMagick, 0},
    {"grey-float64.tif", "TIFF", kMagick, 0},
    {"uint32.tif", "TIFF", kMagick, 0},
    {"rgb16-pixmax.sgi", "SGI", kBoth, 0},
    // ImageMagick drops the alpha of this one; Pillow keeps it, as the header's depth says.
    {"rgba-no-alpha-bits.tga", "TGA", kPillow, 0},
};

class ReadsVariant : public ReaderVariants, public testing::WithParamInterface<VariantCase> {};

TEST_P(ReadsVariant, AsThePeersRead) {
    const VariantCase& c = GetParam();
    std::unique_ptr<platform::ImageSource> source = platform::OpenImageFile(Fixture(c.file));
    ASSERT_TRUE(source) << c.file;
    ImageRepresentation rep;
    ASSERT_TRUE(source->Read(0, rep)) << c.file;
    const std::vector<std::uint8_t> got = StraightRgba(rep.bitmap);
    if (c.peers & kPillow) {
        const testimage::Decoded want = testimage::DecodeWithPil(Fixture(c.file), "RGBA");
        ASSERT_TRUE(want.ok()) << want.error;
        ASSERT_EQ(rep.pixelsWide(), want.width);
        ASSERT_EQ(rep.pixelsHigh(), want.height);
        EXPECT_EQ(Mismatch(got, want.pixels, c.tolerance), "") << c.file << " against Pillow";
    }
    if (c.peers & kMagick) {
        const testimage::MagickDecoded want = testimage::DecodeWithMagick(Fixture(c.file), c.coder, "RGBA");
        ASSERT_TRUE(want.ok()) << want.error;
        ASSERT_EQ(rep.pixelsWide(), want.width);
        ASSERT_EQ(rep.pixelsHigh(), want.height);
        EXPECT_EQ(Mismatch(got, want.pixels, c.tolerance), "") << c.file << " against ImageMagick";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ReadsVariant, testing::ValuesIn(kVariantCases),
                         [](const testing::TestParamInfo<VariantCase>& info) {
                             std::string name = info.param.file;
                             std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });

// Palette and bilevel TIFF files (read through libtiff's RGBA reader) in each of the eight
// orientations: the stored picture with the file's orientation, which turned shows the picture
// as ImageMagick's auto-orientation shows it.
TEST_F(ReaderVariants, TiffOrientationsOfPaletteAndBilevel) {
    const char* names[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                           "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
    for (const char* kind : {"palette", "bilevel"}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            const fs::path file = Fixture(std::string(kind) + "-" + std::to_string(orientation) + ".tif");
            const std::string colours = std::string(kind) == "palette" ? "-colors 16 -type palette" : "-monochrome";
            std::string out;
            ASSERT_EQ(testimage::RunCommand("convert " + testimage::ShellQuote(Fixture("rgb.png").string()) + " " +
                                                colours + " -orient " + names[orientation - 1] + " " +
                                                testimage::ShellQuote(file.string()),
                                            &out),
                      0)
                << out;
            std::unique_ptr<platform::ImageSource> source = platform::OpenImageFile(file);
            ASSERT_TRUE(source) << file;
            ImageRepresentation rep;
            ASSERT_TRUE(source->Read(0, rep)) << file;
            EXPECT_EQ(rep.orientation, orientation) << file;
            const testimage::MagickDecoded stored = testimage::DecodeWithMagick(file, "TIFF", "RGBA");
            ASSERT_TRUE(stored.ok()) << stored.error;
            // The 16-bit colour map rounds to 8 bits one level apart in the two libraries.
            EXPECT_EQ(Mismatch(StraightRgba(rep.bitmap), stored.pixels, 1), "") << file << " as stored";

            const platform::Bitmap shown = platform::OrientedBitmap(rep.bitmap, rep.orientation);
            ASSERT_TRUE(shown);
            const fs::path upright = Fixture(std::string(kind) + "-" + std::to_string(orientation) + "-upright.png");
            ASSERT_EQ(testimage::RunCommand("convert " + testimage::ShellQuote(file.string()) + " -auto-orient " +
                                                testimage::ShellQuote(upright.string()),
                                            &out),
                      0)
                << out;
            const testimage::MagickDecoded want = testimage::DecodeWithMagick(upright, "PNG", "RGBA");
            ASSERT_TRUE(want.ok()) << want.error;
            ASSERT_EQ(shown.width, want.width) << file;
            ASSERT_EQ(shown.height, want.height) << file;
            EXPECT_EQ(Mismatch(StraightRgba(shown), want.pixels, 1), "") << file << " as shown";
        }
    }
}

}  // namespace

// Turned pictures (an EXIF or TIFF orientation) through the image-file entries: the written file
// shows what the source shows, by its pixels or by the orientation it keeps, and the redraw
// measures and turns the picture as shown.
#include <gtest/gtest.h>

#include <cstdio>

#include <fstream>
#include <string>

#include "engine/ImageConverter.h"
#include "engine/images/ImageFileConversion.h"
#include "support/FormatReaders.h"
#include "support/ImageReader.h"
#include "support/MagickReader.h"
#include "support/TestPdf.h"

namespace {

// "o<n>", formatted: GCC 12's release build warns wrongly (-Wrestrict) on "o" + std::to_string(n).
std::string OrientationName(int o) {
    char text[16];
    std::snprintf(text, sizeof text, "o%d", o);
    return text;
}

namespace fs = std::filesystem;

// JPEG files of a 40 × 20 picture (at 150 × 300 dpi) stored with each EXIF orientation, and
// each as Pillow shows it (exif_transpose) in a PNG file.
const char* kFixtures = R"PY(
import sys, os
from PIL import Image, ImageOps
os.chdir(sys.argv[1])
W, H = 40, 20
im = Image.new("RGB", (W, H))
im.putdata([(x * 6, y * 12, 255 if x < 8 and y < 4 else 0) for y in range(H) for x in range(W)])
for o in range(1, 9):
    ex = Image.Exif(); ex[274] = o
    im.save("o%d.jpg" % o, quality=100, subsampling=0, exif=ex.tobytes(), dpi=(150, 300))
    ImageOps.exif_transpose(Image.open("o%d.jpg" % o)).save("o%d-shown.png" % o)
print("OK")
)PY";

class ImageOrientation : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testpdf::TempDir;
        const fs::path script = *dir_ / "fixtures.py";
        std::ofstream(script) << kFixtures;
        std::string out;
        ASSERT_EQ(testimage::RunCommand("/usr/bin/python3 " + testimage::ShellQuote(script.string()) + " " +
                                            testimage::ShellQuote(dir_->path().string()),
                                        &out),
                  0)
            << out;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static fs::path Fixture(const std::string& name) { return *dir_ / name; }
    static testpdf::TempDir* dir_;
};
testpdf::TempDir* ImageOrientation::dir_ = nullptr;

ImageConversion Record(const fs::path& source, const fs::path& output, int type, bool keepMetadata) {
    ImageConversion r{};
    r.sourceURL = source;
    r.outputFolderURL = output;
    r.conversionOptions.imageType = type;
    r.conversionOptions.compressionQuality = 1.0;
    r.conversionOptions.keepMetadata = keepMetadata ? 1 : 0;
    return r;
}

// The mean difference of two sample buffers (1000 when their sizes differ).
double MeanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 1000;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / static_cast<double>(a.size());
}

// The EXIF orientation Pillow finds in a file (0: none).
int ExifOrientation(const fs::path& file) {
    std::string out;
    testimage::RunPythonProbe("from PIL import Image\nprint(Image.open(sys.argv[1]).getexif().get(274, 0))\n", file, &out);
    return std::atoi(out.c_str());
}

// A file that keeps no orientation has its pixels turned; one that keeps the source's EXIF block
// (JPEG, PNG) keeps the stored pixels and the orientation; either way it shows the source's picture.
TEST_F(ImageOrientation, ConvertedFilesShowWhatTheSourceShows) {
    struct Case {
        int type;
        const char* extension;
        bool keepMetadata;
        bool turned;  // the written pixels are the picture as shown
    };
    const Case cases[] = {
        {kOutputPNG, "png", false, true},  {kOutputPNG, "png", true, false}, {kOutputJPEG, "jpg", true, false},
        {kOutputTIFF, "tif", true, true},  {kOutputBMP, "bmp", false, true}, {kOutputJPEG, "jpg", false, true},
    };
    for (int o = 1; o <= 8; ++o) {
        const testimage::Decoded shown = testimage::DecodeWithPil(Fixture(OrientationName(o) + "-shown.png"), "RGB");
        ASSERT_TRUE(shown.ok()) << shown.error;
        for (const Case& c : cases) {
            const std::string name = OrientationName(o) + (c.keepMetadata ? "-kept." : ".") + c.extension;
            const fs::path output = Fixture("out") / name;
            fs::create_directories(output.parent_path());
            ImageConversion r = Record(Fixture(OrientationName(o) + ".jpg"), output, c.type, c.keepMetadata);
            ASSERT_EQ(ConvertImageFile(&r), 1) << name;
            const testimage::Decoded got = testimage::DecodeWithPil(output, "RGB");
            ASSERT_TRUE(got.ok()) << got.error;
            const bool transposed = o >= 5;
            // A JPEG file written again moves its sharp edges a little.
            const double lossy = c.type == kOutputJPEG ? 3 : 0.01;
            if (c.turned || o == 1) {
                ASSERT_EQ(got.width, shown.width) << name;
                ASSERT_EQ(got.height, shown.height) << name;
                EXPECT_LE(MeanDifference(got.pixels, shown.pixels), lossy) << name;
                // The written resolution follows the axes: 150 across the stored picture.
                EXPECT_NEAR(got.dpiX, transposed ? 300 : 150, 1) << name;
                const int kept = ExifOrientation(output);
                EXPECT_TRUE(kept == 0 || kept == 1) << name << " says " << kept;
            } else {
                EXPECT_EQ(got.width, 40) << name;
                EXPECT_EQ(ExifOrientation(output), o) << name;
                // Turned as Pillow turns it for showing.
                std::string out;
                ASSERT_EQ(testimage::RunPythonProbe("from PIL import Image, ImageOps\n"
                                                    "ImageOps.exif_transpose(Image.open(sys.argv[1])).save(sys.argv[1] + '.png')\n",
                                                    output, &out),
                          0)
                    << out;
                const testimage::Decoded seen = testimage::DecodeWithPil(output.string() + ".png", "RGB");
                ASSERT_EQ(seen.width, shown.width) << name;
                EXPECT_LE(MeanDifference(seen.pixels, shown.pixels), lossy) << name;
            }
        }
    }
}

// The redraw works on the picture as shown: a portrait photograph stored sideways, resized to 10
// pixels wide, comes out 10 × 20, upright, and a kept EXIF block no longer asks for a turn.
TEST_F(ImageOrientation, RedrawMeasuresThePictureAsShown) {
    for (int o : {6, 8, 3}) {
        for (bool keep : {false, true}) {
            const fs::path output = Fixture("redrawn") / (OrientationName(o) + (keep ? "-kept" : "") + ".jpg");
            fs::create_directories(output.parent_path());
            ImageConversion r = Record(Fixture(OrientationName(o) + ".jpg"), output, kOutputJPEG, keep);
            r.resizeOptions.keepAspectRatio = 1;
            r.resizeOptions.resizeToTarget = 1;
            r.resizeOptions.targetWidth = 10;
            r.resizeOptions.sizeUnit = 2;  // pixels
            ASSERT_EQ(RenderImageFileToImage(&r), 1);
            const testimage::Decoded got = testimage::DecodeWithPil(output, "RGB");
            ASSERT_TRUE(got.ok()) << got.error;
            const bool transposed = o >= 5;
            EXPECT_EQ(got.width, 10) << output;
            EXPECT_EQ(got.height, transposed ? 20 : 5) << output;
            const int kept = ExifOrientation(output);
            EXPECT_TRUE(kept == 0 || kept == 1) << output << " says " << kept;
            // The blue corner of the stored picture is where the picture as shown has it.
            const testimage::Decoded shown = testimage::DecodeWithPil(Fixture(OrientationName(o) + "-shown.png"), "RGB");
            int sx = 0, sy = 0;
            for (int y = 0; y < shown.height; ++y)
                for (int x = 0; x < shown.width; ++x)
                    if (shown.pixels[(static_cast<std::size_t>(y) * shown.width + x) * 3 + 2] > 128) {
                        sx = x;
                        sy = y;
                    }
            const int gx = sx * got.width / shown.width, gy = sy * got.height / shown.height;
            EXPECT_GT(got.pixels[(static_cast<std::size_t>(gy) * got.width + gx) * 3 + 2], 100) << output;
        }
    }
}

}  // namespace

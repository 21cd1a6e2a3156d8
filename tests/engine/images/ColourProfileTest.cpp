// Colours as the source's ICC profile says, through the image-file entries: checked against
// Pillow's colour management (ImageCms, which is lcms2), with Ghostscript's CMYK and Adobe RGB
// compatible profiles.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/ImageConverter.h"
#include "engine/images/ImageFileConversion.h"
#include "support/FormatReaders.h"
#include "support/ImageReader.h"
#include "support/MagickReader.h"
#include "support/TestPdf.h"
#include "support/ToolRun.h"

namespace {

namespace fs = std::filesystem;

const char* kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const char* kAdobeProfile = "/usr/share/color/icc/ghostscript/a98.icc";

// A CMYK JPEG and TIFF with the CMYK profile, an RGB PNG and JPEG with the Adobe RGB profile, and
// what each looks like in sRGB by Pillow's conversion through the profile (perceptual intent).
const char* kFixtures = R"PY(
import sys, os
from PIL import Image, ImageCms
os.chdir(sys.argv[1])
cmyk_icc, adobe_icc = open(sys.argv[2], "rb").read(), open(sys.argv[3], "rb").read()
W, H = 48, 32
cmyk = Image.new("CMYK", (W, H))
cmyk.putdata([((x * 5) % 256, (y * 8) % 256, ((x + y) * 4) % 256, (x * y) % 96) for y in range(H) for x in range(W)])
cmyk.save("cmyk.jpg", quality=100, icc_profile=cmyk_icc)
cmyk.save("cmyk.tif", icc_profile=cmyk_icc)
srgb = ImageCms.createProfile("sRGB")
def to_srgb(im, icc, name):
    ImageCms.profileToProfile(im, ImageCms.ImageCmsProfile(__import__("io").BytesIO(icc)), srgb,
                              renderingIntent=0, outputMode="RGB").save(name)
to_srgb(Image.open("cmyk.jpg"), cmyk_icc, "cmyk-srgb.png")
rgb = Image.new("RGB", (W, H))
rgb.putdata([((x * 5) % 256, (y * 8) % 256, 255 - (x * 5) % 256) for y in range(H) for x in range(W)])
rgb.save("adobe.png", icc_profile=adobe_icc)
rgb.save("adobe.jpg", quality=100, subsampling=0, icc_profile=adobe_icc)
rgb.save("adobe.webp", lossless=True, icc_profile=adobe_icc)
to_srgb(rgb, adobe_icc, "adobe-srgb.png")
print("OK")
)PY";

class ColourProfiles : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testpdf::TempDir;
        const fs::path script = *dir_ / "fixtures.py";
        std::ofstream(script) << kFixtures;
        std::string out;
        ASSERT_EQ(testimage::RunCommand("/usr/bin/python3 " + testimage::ShellQuote(script.string()) + " " +
                                            testimage::ShellQuote(dir_->path().string()) + " " + kCmykProfile + " " +
                                            kAdobeProfile,
                                        &out),
                  0)
            << out;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!fs::exists(kCmykProfile) || !fs::exists(kAdobeProfile)) GTEST_SKIP() << "Ghostscript's profiles are not installed";
    }
    static fs::path Fixture(const std::string& name) { return *dir_ / name; }
    static testpdf::TempDir* dir_;
};
testpdf::TempDir* ColourProfiles::dir_ = nullptr;

ImageConversion Record(const fs::path& source, const fs::path& output, int type, bool keepMetadata) {
    ImageConversion r{};
    r.sourceURL = source;
    r.outputFolderURL = output;
    r.conversionOptions.imageType = type;
    r.conversionOptions.compressionQuality = 1.0;
    r.conversionOptions.keepMetadata = keepMetadata ? 1 : 0;
    return r;
}

struct Difference {
    double mean = 1000;
    int max = 1000;
};

Difference Compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    Difference d;
    if (a.size() != b.size() || a.empty()) return d;
    double sum = 0;
    d.max = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int v = std::abs(int(a[i]) - int(b[i]));
        sum += v;
        d.max = std::max(d.max, v);
    }
    d.mean = sum / static_cast<double>(a.size());
    return d;
}

// The ICC profile Pillow finds in a file, and its colour space ("" when none).
std::string ProfileSpace(const fs::path& file) {
    std::string out;
    testimage::RunPythonProbe("from PIL import Image\n"
                              "p = Image.open(sys.argv[1]).info.get('icc_profile')\n"
                              "print(p[16:20].decode() if p else '')\n",
                              file, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// A CMYK picture with its profile, written where CMYK cannot go, comes out in the sRGB colours
// its profile gives (the device formulas were up to 88 levels off); a CMYK file keeps its ink
// and its profile.
TEST_F(ColourProfiles, CmykThroughItsProfile) {
    const testimage::Decoded want = testimage::DecodeWithPil(Fixture("cmyk-srgb.png"), "RGB");
    ASSERT_TRUE(want.ok()) << want.error;
    struct Case {
        const char* source;
        int type;
        const char* extension;
        bool keepMetadata;
    };
    const Case cases[] = {
        {"cmyk.jpg", kOutputPNG, "png", false}, {"cmyk.jpg", kOutputPNG, "png", true},
        {"cmyk.jpg", kOutputBMP, "bmp", false}, {"cmyk.tif", kOutputPNG, "png", false},
        {"cmyk.jpg", kOutputWebP, "webp", true}, {"cmyk.jpg", kOutputWebP, "webp", false},
    };
    for (const Case& c : cases) {
        const fs::path output = Fixture("out") / (std::string(c.source) + (c.keepMetadata ? "-kept." : ".") + c.extension);
        fs::create_directories(output.parent_path());
        ImageConversion r = Record(Fixture(c.source), output, c.type, c.keepMetadata);
        ASSERT_EQ(ConvertImageFile(&r), 1) << output;
        const testimage::Decoded got = testimage::DecodeWithPil(output, "RGB");
        ASSERT_TRUE(got.ok()) << got.error;
        const Difference d = Compare(got.pixels, want.pixels);
        EXPECT_LE(d.max, 2) << output;
        EXPECT_LE(d.mean, 0.5) << output;
        // Never a CMYK profile on RGB pixels (vips refuses such a WebP file).
        EXPECT_EQ(ProfileSpace(output), "") << output;
        std::string log;
        EXPECT_EQ(testimage::RunCommand("vips copy " + testimage::ShellQuote(output.string()) + " " +
                                            testimage::ShellQuote(output.string() + ".v"),
                                        &log),
                  0)
            << log;
    }
    // A CMYK JPEG stays CMYK, with its profile whether or not the metadata is kept.
    for (bool keep : {false, true}) {
        const fs::path output = Fixture("out") / (keep ? "cmyk-kept.jpg" : "cmyk.jpg");
        ImageConversion r = Record(Fixture("cmyk.jpg"), output, kOutputJPEG, keep);
        ASSERT_EQ(ConvertImageFile(&r), 1);
        EXPECT_EQ(testimage::DecodeWithPil(output).mode, "CMYK");
        EXPECT_EQ(ProfileSpace(output), "CMYK") << output;
    }
}

// An RGB picture with a profile other than sRGB keeps it in the files that carry one (with or
// without its metadata), its samples as they were; the files that cannot carry one get the sRGB
// colours of the profile instead. A WebP file keeps the profile too, and a WebP source's profile
// is its picture's.
TEST_F(ColourProfiles, RgbProfileKeptOrConverted) {
    const testimage::Decoded stored = testimage::DecodeWithPil(Fixture("adobe.png"), "RGB");
    const testimage::Decoded srgb = testimage::DecodeWithPil(Fixture("adobe-srgb.png"), "RGB");
    ASSERT_TRUE(stored.ok() && srgb.ok());
    struct Case {
        const char* source;
        int type;
        const char* extension;
        bool keepMetadata;
        bool carries;
    };
    const Case cases[] = {
        {"adobe.png", kOutputPNG, "png", false, true},   {"adobe.png", kOutputTIFF, "tif", false, true},
        {"adobe.jpg", kOutputPNG, "png", false, true},   {"adobe.png", kOutputWebP, "webp", false, true},
        {"adobe.png", kOutputWebP, "webp", true, true},  {"adobe.png", kOutputBMP, "bmp", false, false},
        {"adobe.png", kOutputTGA, "tga", true, false},   {"adobe.png", kOutputGIF, "gif", false, false},
        {"adobe.webp", kOutputPNG, "png", false, true},  {"adobe.webp", kOutputBMP, "bmp", false, false},
    };
    for (const Case& c : cases) {
        const fs::path output = Fixture("rgb") / (std::string(c.source) + (c.keepMetadata ? "-kept." : ".") + c.extension);
        fs::create_directories(output.parent_path());
        ImageConversion r = Record(Fixture(c.source), output, c.type, c.keepMetadata);
        ASSERT_EQ(ConvertImageFile(&r), 1) << output;
        const testimage::Decoded got = testimage::DecodeWithPil(output, "RGB");
        ASSERT_TRUE(got.ok()) << got.error;
        EXPECT_EQ(ProfileSpace(output), c.carries ? "RGB" : "") << output;
        if (c.type == kOutputGIF) continue;  // a palette of its own
        const Difference d = Compare(got.pixels, c.carries ? stored.pixels : srgb.pixels);
        EXPECT_LE(d.max, std::string(c.source) == "adobe.jpg" ? 6 : 1) << output;
    }
}

// The redraw writes the same colours: a CMYK picture with its profile, written unchanged or
// turned a quarter into PNG, and an Adobe RGB one into BMP, in the sRGB colours of the profiles.
TEST_F(ColourProfiles, RedrawWritesTheProfilesColours) {
    struct Case {
        const char* source;
        const char* expected;
        int type;
        const char* extension;
        int angle;
    };
    const Case cases[] = {
        {"cmyk.jpg", "cmyk-srgb.png", kOutputPNG, "png", 0},
        {"cmyk.jpg", "cmyk-srgb.png", kOutputPNG, "png", 90},
        {"adobe.png", "adobe-srgb.png", kOutputBMP, "bmp", 0},
        {"adobe.png", "adobe-srgb.png", kOutputBMP, "bmp", 90},
    };
    for (const Case& c : cases) {
        const fs::path output =
            Fixture("redrawn") / (std::string(c.source) + "-" + std::to_string(c.angle) + "." + c.extension);
        fs::create_directories(output.parent_path());
        ImageConversion r = Record(Fixture(c.source), output, c.type, false);
        r.rotationAngle = c.angle;
        r.resizeOptions.resizeToTarget = 1;
        r.resizeOptions.keepAspectRatio = 1;
        r.resizeOptions.targetWidth = 100;
        r.resizeOptions.sizeUnit = 1;  // percent: the picture's own size
        ASSERT_EQ(RenderImageFileToImage(&r), 1) << output;
        // Turned back by Pillow, for the comparison.
        std::string out;
        ASSERT_EQ(testimage::RunPythonProbe("from PIL import Image\n"
                                            "Image.open(sys.argv[1]).convert('RGB').rotate(-" +
                                                std::to_string(c.angle) + ", expand=True).save(sys.argv[1] + '.png')\n",
                                            output, &out),
                  0)
            << out;
        const testimage::Decoded got = testimage::DecodeWithPil(output.string() + ".png", "RGB");
        const testimage::Decoded want = testimage::DecodeWithPil(Fixture(c.expected), "RGB");
        ASSERT_TRUE(got.ok() && want.ok());
        const Difference d = Compare(got.pixels, want.pixels);
        EXPECT_LE(d.max, 2) << output;
        EXPECT_EQ(ProfileSpace(output), "") << output;
    }
}

// The WebP encoder keeps an ICC profile only where it describes RGB: a CMYK TIFF's profile stays
// out of the WebP file made of its (RGB) picture, which vips then reads.
TEST_F(ColourProfiles, WebPEncoderAttachesNoCmykProfile) {
    const testimage::ToolRun run = testimage::RunTool(dir_->path(), VELLIPSE_TOOL_DIR "/vellipse-webp-encode",
                                           "-metadata icc cmyk.tif -o cmyk-tool.webp");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ProfileSpace(Fixture("cmyk-tool.webp")), "");
    std::string log;
    EXPECT_EQ(testimage::RunCommand("vips copy " + testimage::ShellQuote(Fixture("cmyk-tool.webp").string()) + " " +
                                        testimage::ShellQuote(Fixture("cmyk-tool.v").string()),
                                    &log),
              0)
        << log;
    // An RGB profile still goes in.
    const testimage::ToolRun rgb = testimage::RunTool(dir_->path(), VELLIPSE_TOOL_DIR "/vellipse-webp-encode",
                                           "-metadata icc adobe.png -o adobe-tool.webp");
    ASSERT_EQ(rgb.status, 0) << rgb.err;
    EXPECT_EQ(ProfileSpace(Fixture("adobe-tool.webp")), "RGB");
}

}  // namespace

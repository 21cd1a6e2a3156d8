// The JPEG 2000 decoder over OpenJPEG: images written with OpenJPEG's encoder, decoded by ours,
// and through a PDF compared with pdfimages.
#include <gtest/gtest.h>

#include <functional>

#include "engine/extraction/ExtractionSupport.h"
#include "engine/extraction/JPEG2000Decoder.h"
#include "engine/extraction/Jpeg2000Writer.h"
#include "support/TestPdf.h"

namespace {

namespace fs = std::filesystem;

// Planes of `components` x `pixels` samples: component c of pixel i is f(c, i).
std::vector<std::int32_t> Planes(int components, int pixels, const std::function<int(int, int)>& f) {
    // Samples go plane by plane: all pixels of component 0, then all of component 1, so component
    // c of pixel i sits at c * pixels + i.
    std::vector<std::int32_t> planes;
    for (int c = 0; c < components; ++c)
        for (int i = 0; i < pixels; ++i) planes.push_back(f(c, i));
    return planes;
}

// One decoding case: familyIn is the family handed to the decoder, familyOut what it must hold
// afterwards, and colours and alpha the expected colour count and alpha flag of the result.
struct DecoderCase {
    const char* name;
    testj2k::Spec spec;
    std::int32_t familyIn;
    std::int32_t familyOut;
    int colours;
    bool alpha;
    std::function<int(int c, int i)> expected;  // the byte of component c of pixel i
};

TEST(JPEG2000Decoder, SampleRules) {
    // Builds a 4 x 3 image (12 pixels) whose samples cycle through the full range of the given
    // precision.
    auto spec = [](int components, int precision, bool isSigned, bool jp2, int colorSpace) {
        testj2k::Spec s;
        s.width = 4;
        s.height = 3;
        s.components = components;
        s.precision = precision;
        s.isSigned = isSigned;
        s.jp2 = jp2;
        s.colorSpace = colorSpace;
        // top is the largest unsigned sample, e.g. 4095 at 12 bits.
        const int top = (1 << precision) - 1;
        s.planes = Planes(components, 12, [&](int c, int i) {
            const int v = (i * 23 + c * 71) % (top + 1);
            // Signed samples are moved down by half the range, so at 12 bits they run from -2048
            // to 2047 and v = 0 becomes -2048.
            return isSigned ? v - (1 << (precision - 1)) : v;
        });
        return s;
    };
    // Computes the expected byte from the same unsigned v, so signed input is expected back moved
    // up by half the range before it is scaled.
    auto stored = [](int components, int precision) {
        return [=](int c, int i) {
            const int top = (1 << precision) - 1;
            const int v = (i * 23 + c * 71) % (top + 1);
            (void)components;
            // Deeper samples keep their top 8 bits: at 16 bits 65535 becomes 255, and at 12 bits
            // 4095 >> 4 = 255.
            if (precision > 8) return v >> (precision - 8);
            // Shallower samples are scaled to 0..255 with rounding: at 4 bits v = 7 gives (1785 +
            // 7) / 15 = 119.
            return precision == 8 ? v : (v * 255 + top / 2) / top;
        };
    };
    // With familyIn 0 the decoder is expected to choose 1 for one or two grey components, 2 for
    // RGB with or without alpha, and 3 for four or more components. A nonzero family from the
    // caller is kept, and family 8 keeps 4-bit samples as the raw values 0..15.
    const DecoderCase cases[] = {
        {"raw codestream, grey", spec(1, 8, false, false, 0), 0, 1, 1, false, stored(1, 8)},
        {"JP2 file, RGB", spec(3, 8, false, true, 1), 0, 2, 3, false, stored(3, 8)},
        {"16-bit grey shifted to 8", spec(1, 16, false, false, 0), 0, 1, 1, false, stored(1, 16)},
        {"signed 12-bit moved up and shifted", spec(1, 12, true, false, 0), 0, 1, 1, false, stored(1, 12)},
        {"4-bit spread over 0..255", spec(1, 4, false, false, 0), 0, 1, 1, false, stored(1, 4)},
        {"RGBA", spec(4, 8, false, true, 1), 0, 2, 3, true, stored(4, 8)},
        {"grey and alpha", spec(2, 8, false, true, 2), 0, 1, 1, true, stored(2, 8)},
        {"CMYK", spec(4, 8, false, false, 0), 0, 3, 4, false, stored(4, 8)},
        {"5 components: CMYK and the fifth as alpha", spec(5, 8, false, false, 0), 0, 3, 4, true, stored(5, 8)},
        {"6 components: the sixth dropped", spec(6, 8, false, false, 0), 0, 3, 4, true, stored(6, 8)},
        {"the caller's family stays", spec(3, 8, false, false, 0), 7, 7, 3, false, stored(3, 8)},
        {"4-bit colour-table indexes kept", spec(1, 4, false, false, 0), 8, 8, 1, false,
         [](int c, int i) { return (i * 23 + c * 71) % 16; }},
    };
    for (const DecoderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = testj2k::Encode(c.spec);
        ASSERT_FALSE(bytes.empty());
        // A raw codestream starts with the SOC marker FF 4F, while a JP2 file starts with a box,
        // so the check must hold exactly when jp2 is false.
        EXPECT_EQ(static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0x4F, !c.spec.jp2);
        JPEG2000Image image;
        std::int32_t family = c.familyIn;
        // 0 means success; family is both read and written through the reference.
        ASSERT_EQ(DecodeJPEG2000Data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), image, family), 0);
        EXPECT_EQ(family, c.familyOut);
        EXPECT_EQ(image.width, 4);
        EXPECT_EQ(image.height, 3);
        EXPECT_EQ(image.colorComponents, c.colours);
        EXPECT_EQ(image.hasAlpha, c.alpha);
        const int m = image.samplesPerPixel();
        // The output is interleaved, with m bytes for each of the 12 pixels, while the encoder
        // input was planar.
        ASSERT_EQ(image.samples.size(), static_cast<std::size_t>(12 * m));
        for (int i = 0; i < 12; ++i)
            for (int k = 0; k < m; ++k) EXPECT_EQ(image.samples[i * m + k], c.expected(k, i)) << "pixel " << i << " component " << k;
    }
}

TEST(JPEG2000Decoder, YccIsConvertedAndBadInputRefused) {
    testj2k::Spec ycc;
    ycc.width = ycc.height = 1;
    ycc.components = 3;
    ycc.jp2 = true;
    ycc.colorSpace = 3;  // sYCC
    // One pixel with Y 128, Cb 128 and Cr 255. By the usual conversion R = 128 + 1.402 * 127 ≈ 306
    // is clipped to 255, G = 128 - 0.714 * 127 ≈ 37, and B stays 128.
    ycc.planes = {128, 128, 255};
    const std::string bytes = testj2k::Encode(ycc);
    JPEG2000Image image;
    std::int32_t family = 0;
    ASSERT_EQ(DecodeJPEG2000Data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), image, family), 0);
    EXPECT_EQ(image.samples, (std::vector<std::uint8_t>{255, 37, 128}));

    // A declared size far past the bitmap cap is refused from the header, before decoding.
    testj2k::Spec small;
    small.width = small.height = 2;
    small.planes = {1, 2, 3, 4};
    std::string huge = testj2k::Encode(small);
    // FF 51 starts the SIZ marker segment, which holds the image size.
    const std::size_t siz = huge.find("\xFF\x51");
    ASSERT_NE(siz, std::string::npos);
    // After the two-byte marker, Lsiz and Rsiz, Xsiz begins at +6 and Ysiz at +10. Both become
    // 0x00100000, which is 1048576 pixels a side.
    for (std::size_t at : {siz + 6, siz + 10}) {  // Xsiz, Ysiz
        huge[at] = 0x00;
        huge[at + 1] = 0x10;
        huge[at + 2] = 0x00;
        huge[at + 3] = 0x00;
    }
    EXPECT_EQ(DecodeJPEG2000Data(reinterpret_cast<const std::uint8_t*>(huge.data()), huge.size(), image, family), -1);

    // A codestream start followed by bytes that form no marker segment.
    const std::uint8_t junk[] = {0xFF, 0x4F, 0x00, 0x01, 0x02};
    EXPECT_EQ(DecodeJPEG2000Data(junk, sizeof junk, image, family), -1);
    // A single byte is too short to hold even the start marker.
    EXPECT_EQ(DecodeJPEG2000Data(junk, 1, image, family), -1);
    // image still held the three samples of the sYCC decode, so this shows that the failed calls
    // leave no samples behind.
    EXPECT_TRUE(image.samples.empty());
}

TEST(JPEG2000Decoder, ImagesInAPdfAgreeWithPdfimages) {
    testpdf::TempDir dir;
    struct PdfCase {
        const char* name;
        int components, precision;
        bool isSigned;
        const char* space;
    };
    const PdfCase cases[] = {
        {"RGB", 3, 8, false, "/ColorSpace /DeviceRGB"},
        {"16-bit grey, no colour space", 1, 16, false, ""},
        {"signed 12-bit grey", 1, 12, true, "/ColorSpace /DeviceGray"},
        // 16 colours, indexed by 4-bit samples that must not be spread over 0..255 first.
        {"4-bit indexes", 1, 4, false,
         "/ColorSpace [/Indexed /DeviceRGB 15 <000000FF000000FF000000FFFFFF00FF00FF00FFFF808080404040"
         "C0C0C0800000008000000080808000800080008080102030FFFFFF>]"},
    };
    // n gives each case its own folder, so the runs never share output files.
    int n = 0;
    for (const PdfCase& c : cases) {
        SCOPED_TRACE(c.name);
        testj2k::Spec s;
        s.width = 5;
        s.height = 4;
        s.components = c.components;
        s.precision = c.precision;
        s.isSigned = c.isSigned;
        const int top = (1 << c.precision) - 1;
        s.planes = Planes(c.components, 20, [&](int k, int i) {
            // Samples are spread over the whole range by a large step; for signed data they are
            // moved down by half the range, as in SampleRules.
            const int v = static_cast<int>((static_cast<long>(i) * 9973 + k * 3001) % (top + 1));
            return c.isSigned ? v - (1 << (c.precision - 1)) : v;
        });
        const fs::path folder = dir / std::to_string(n++);
        fs::create_directories(folder / "ours");
        testextract::PdfBuilder b;
        b.AddPage(testextract::PdfBuilder::XObjects(
                      {{"/Im", b.Image(std::string("/Width 5 /Height 4 /BitsPerComponent 8 /Filter /JPXDecode ") + c.space,
                                       testj2k::Encode(s))}}),
                  "q 100 0 0 100 0 0 cm /Im Do Q");
        b.Write(folder / "in.pdf");
        const testextract::Run run = testextract::Extract(folder / "in.pdf", folder / "ours");
        ASSERT_EQ(run.files.size(), 1u);
        // Above 8 bits poppler rounds where we shift the low bits out (-2048 stays 0 either way).
        const int tolerance = c.precision > 8 ? 1 : 0;
        // Three components, and indexed colour whose palette entries are RGB, are read as RGB;
        // everything else is read as grey.
        const char* mode = c.components == 3 || std::string(c.space).find("Indexed") != std::string::npos ? "RGB" : "L";
        const std::vector<std::uint8_t> ours = testextract::Read(folder / "ours" / run.files[0], mode).pixels;
        // The one extracted file is compared sample by sample with what pdfimages writes for the
        // same PDF.
        testextract::ExpectSamplesNear(ours, testextract::PdfImagesSamples(folder / "in.pdf", folder / "peer", mode), tolerance);
    }
}

}  // namespace

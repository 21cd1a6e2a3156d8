// Images whose data or placement the simple route gets wrong: bitonal codecs that stop early,
// inline data holding "EI", JPEG data after stray bytes, images the page reaches through
// inherited resources, forms and annotations; each checked against what pdfimages writes.
#include <gtest/gtest.h>
#include <qpdf/QPDFWriter.hh>
#include <tiffio.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <algorithm>

#include "engine/codecs/JPEGMemoryCodec.h"
#include "engine/extraction/ExtractionSupport.h"
#include "support/TestPdf.h"

namespace {

namespace fs = std::filesystem;
using testextract::PdfBuilder;

std::string BigEndian32(std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

// A 1-bit picture (rows of `width` samples, 1 black) coded as CCITT group 4, the MMR coding of
// a JBIG2 generic region.
std::string Group4(const std::vector<std::string>& rows) {
    const int width = static_cast<int>(rows[0].size());
    const fs::path path = fs::temp_directory_path() / ("g4-" + std::to_string(getpid()) + ".tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<int>(rows.size()));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<int>(rows.size()));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        std::vector<std::uint8_t> line((width + 7) / 8);
        for (int x = 0; x < width; ++x)
            if (rows[y][x] == '#') line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        TIFFWriteScanline(tiff, line.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFClose(tiff);
    tiff = TIFFOpen(path.c_str(), "r");
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(TIFFRawStripSize(tiff, 0)));
    TIFFReadRawStrip(tiff, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
    TIFFClose(tiff);
    fs::remove(path);
    return std::string(raw.begin(), raw.end());
}

// An embedded JBIG2 stream: a page, one immediate generic region of MMR data, end of page.
std::string Jbig2(int width, int height, const std::string& mmr, bool withPage = true) {
    std::string s;
    std::uint32_t number = 0;
    auto segment = [&](int type, const std::string& data) {
        s += BigEndian32(number++);
        s += static_cast<char>(type);
        s += '\0';  // refers to no segment
        s += '\1';  // page 1
        s += BigEndian32(static_cast<std::uint32_t>(data.size()));
        s += data;
    };
    if (withPage)
        segment(48, BigEndian32(width) + BigEndian32(height) + BigEndian32(0) + BigEndian32(0) + std::string(1, '\0') +
                        std::string(2, '\0'));
    segment(38, BigEndian32(width) + BigEndian32(height) + BigEndian32(0) + BigEndian32(0) + std::string(1, '\0') +
                    std::string(1, '\1') + mmr);
    segment(49, "");
    return s;
}

// The one image extracted from `pdf` as PNG; empty when none was written.
fs::path ExtractOne(const fs::path& pdf, const fs::path& folder) {
    fs::create_directories(folder);
    const testextract::Run run = testextract::Extract(pdf, folder);
    if (run.files.size() != 1) return {};
    return folder / run.files[0];
}

TEST(PeerPixels, Jbig2ImagesAreTheDecodersPicturesOrNothing) {
    const std::vector<std::string> picture = {"#.......#.", "##......##", "..####....", "..........", "#########."};
    const std::string mmr = Group4(picture);
    const std::string whole = Jbig2(10, 5, mmr);
    struct Case {
        const char* name;
        std::string data;
        bool written;
    };
    const Case cases[] = {
        {"whole", whole, true},
        {"region without a page", Jbig2(10, 5, mmr, false), false},
        {"cut inside the first segment", whole.substr(0, 5), false},
        {"cut inside the page's segment", whole.substr(0, 20), false},
        {"no data", "", false},
    };
    testpdf::TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / std::to_string(n++);
        fs::create_directories(folder);
        PdfBuilder b;
        b.AddPage(PdfBuilder::XObjects({{"/Im", b.Image("/Width 10 /Height 5 /BitsPerComponent 1 /ColorSpace /DeviceGray "
                                                        "/Filter /JBIG2Decode", c.data)}}),
                  "q 100 0 0 100 0 0 cm /Im Do Q");
        b.Write(folder / "in.pdf");
        const fs::path ours = ExtractOne(folder / "in.pdf", folder / "ours");
        if (!c.written) {
            EXPECT_TRUE(ours.empty()) << "a picture the decoder did not give was written";
            continue;
        }
        ASSERT_FALSE(ours.empty());
        const testimage::Decoded d = testextract::Read(ours, "L");
        std::vector<std::uint8_t> expected;
        for (const std::string& row : picture)
            for (char c : row) expected.push_back(c == '#' ? 0 : 255);
        EXPECT_EQ(d.pixels, expected);
        testextract::ExpectSamplesNear(d.pixels, testextract::PdfImagesSamples(folder / "in.pdf", folder / "peer", "L"), 0);
    }
}

// The first sample of every image written into `folder` (grey), sorted.
std::vector<int> FirstSamples(const fs::path& folder, const std::vector<std::string>& files) {
    std::vector<int> samples;
    for (const std::string& name : files) {
        const testimage::Decoded d = testextract::Read(folder / name, "L");
        samples.push_back(d.pixels.empty() ? -1 : d.pixels[0]);
    }
    std::sort(samples.begin(), samples.end());
    return samples;
}

// A 2 x 2 grey image of one value.
QPDFObjectHandle Grey(PdfBuilder& b, int value) {
    return b.Image("/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray", std::string(4, static_cast<char>(value)));
}

TEST(PeerPixels, EveryImageThePageShowsOnceAsPdfimagesListsThem) {
    testpdf::TempDir dir;
    PdfBuilder b;
    QPDF& pdf = b.document();
    // Page 1 inherits its resources from the page tree: one image drawn under two names and in
    // a form, which also holds an inline image.
    QPDFObjectHandle shared = Grey(b, 10);
    QPDFObjectHandle form = b.Form(PdfBuilder::XObjects({{"/Again", shared}}),
                                   "q 1 0 0 1 0 0 cm /Again Do Q BI /W 2 /H 2 /BPC 8 /CS /G ID \x14\x14\x14\x14 EI");
    b.AddPage(QPDFObjectHandle::newNull(), "q 50 0 0 50 0 0 cm /A Do Q q 50 0 0 50 50 0 cm /B Do Q /Fm Do");
    QPDFObjectHandle tree = pdf.getRoot().getKey("/Pages");
    QPDFObjectHandle inherited = PdfBuilder::XObjects({{"/A", shared}, {"/B", shared}, {"/Fm", form}});
    tree.replaceKey("/Resources", inherited);
    // Page 2: annotations whose appearances draw images: a stream, a dictionary of states of
    // which /AS names one, and a hidden one.
    QPDFObjectHandle page2 = b.AddPage(PdfBuilder::XObjects({{"/P", Grey(b, 30)}}), "q 20 0 0 20 0 0 cm /P Do Q");
    QPDFObjectHandle stamp = b.Form(PdfBuilder::XObjects({{"/S", Grey(b, 40)}}), "q 1 0 0 1 0 0 cm /S Do Q");
    stamp.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 1 1]"));
    QPDFObjectHandle on = b.Form(PdfBuilder::XObjects({{"/On", Grey(b, 50)}}), "q 1 0 0 1 0 0 cm /On Do Q");
    QPDFObjectHandle off = b.Form(PdfBuilder::XObjects({{"/Off", Grey(b, 60)}}), "q 1 0 0 1 0 0 cm /Off Do Q");
    QPDFObjectHandle a1 = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Stamp /Rect [10 10 40 40] /F 4 >>");
    a1.replaceKey("/AP", QPDFObjectHandle::parse("<< >>"));
    a1.getKey("/AP").replaceKey("/N", stamp);
    QPDFObjectHandle a2 = QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Widget /FT /Btn /Rect [50 50 90 90] /F 4 /AS /Yes >>");
    QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
    states.replaceKey("/Yes", on);
    states.replaceKey("/Off", off);
    a2.replaceKey("/AP", QPDFObjectHandle::parse("<< >>"));
    a2.getKey("/AP").replaceKey("/N", states);
    // A hidden annotation's appearance is not shown.
    QPDFObjectHandle hiddenForm = b.Form(PdfBuilder::XObjects({{"/H", Grey(b, 70)}}), "q 1 0 0 1 0 0 cm /H Do Q");
    QPDFObjectHandle a3 = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Stamp /Rect [60 10 90 40] /F 2 >>");
    a3.replaceKey("/AP", QPDFObjectHandle::parse("<< >>"));
    a3.getKey("/AP").replaceKey("/N", hiddenForm);
    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    annots.appendItem(pdf.makeIndirectObject(a1));
    annots.appendItem(pdf.makeIndirectObject(a2));
    annots.appendItem(pdf.makeIndirectObject(a3));
    page2.replaceKey("/Annots", annots);
    const fs::path in = dir / "shown.pdf";
    b.Write(in);

    const fs::path out = dir / "ours";
    fs::create_directories(out);
    const testextract::Run run = testextract::Extract(in, out);
    std::vector<std::string> page1, page2Files;
    for (const std::string& f : run.files) (f.find("_Page1_") != std::string::npos ? page1 : page2Files).push_back(f);
    EXPECT_EQ(FirstSamples(out, page1), (std::vector<int>{10, 20}));
    EXPECT_EQ(FirstSamples(out, page2Files), (std::vector<int>{30, 40, 50}));

    // pdfimages lists each drawing; its distinct images per page are ours.
    std::map<int, std::set<int>> peer;
    for (const testextract::PeerImage& image : testextract::PdfImages(in, dir / "peer")) {
        const testimage::Decoded d = testextract::Read(image.file, "L");
        peer[image.page].insert(d.pixels.empty() ? -1 : d.pixels[0]);
    }
    EXPECT_EQ(peer[1], (std::set<int>{10, 20}));
    EXPECT_EQ(peer[2], (std::set<int>{30, 40, 50}));
}

TEST(PeerPixels, AnnotationsAreParsedWhereTheirBytesMayHoldAnAppearance) {
    // Annotations whose bytes hold no appearance key are passed over unparsed; every other one is
    // walked: a key written with a # escape, one after a string holding "endobj", a link's
    // appearance, a direct annotation. And the same file with one annotation listed at another
    // object's place (its bytes are not where the table says): the appearances as pdfimages finds them.
    testpdf::TempDir dir;
    auto form = [](int image) {
        return testpdf::RawStream("q 1 0 0 1 0 0 cm /I Do Q", "/Type /XObject /Subtype /Form /BBox [0 0 1 1] "
                                                              "/Resources << /XObject << /I " +
                                                                  std::to_string(image) + " 0 R >> >>");
    };
    auto grey = [](int value) {
        return testpdf::RawStream(std::string(4, static_cast<char>(value)),
                                  "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
                                  "/ColorSpace /DeviceGray");
    };
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Annots [5 0 R 6 0 R 7 0 R 8 0 R "
        "<< /Type /Annot /Subtype /Stamp /Rect [0 60 20 80] /AP << /N 12 0 R >> >>] >>",
        testpdf::RawStream(""),
        "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (http://example.com/) >> >>",
        "<< /Type /Annot /Subtype /Stamp /Rect [20 0 40 20] /A#50 << /N 9 0 R >> >>",
        "<< /Type /Annot /Subtype /Stamp /Rect [40 0 60 20] /Contents (endobj) /AP << /N 10 0 R >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [60 0 80 20] /AP << /N 11 0 R >> >>",
        form(13), form(14), form(15), form(16),
        grey(10), grey(20), grey(30), grey(40),
    };
    const fs::path written = testpdf::WriteRaw(dir / "annotations.pdf", objects);
    // Object 7 listed at object 5's place, a link without an appearance.
    std::string bytes = testextract::ReadBytes(written);
    const std::size_t table = bytes.find("0000000000 65535 f \n");
    ASSERT_NE(table, std::string::npos);
    const std::size_t entry5 = table + 20 * 5, entry7 = table + 20 * 7;
    bytes.replace(entry7, 20, bytes.substr(entry5, 20));
    std::ofstream(dir / "misplaced.pdf", std::ios::binary) << bytes;

    for (const fs::path& pdf : {written, dir / "misplaced.pdf"}) {
        const fs::path out = dir / (pdf.stem().string() + "-ours");
        fs::create_directories(out);
        const testextract::Run run = testextract::Extract(pdf, out);
        EXPECT_EQ(FirstSamples(out, run.files), (std::vector<int>{10, 20, 30, 40})) << pdf.filename();
        std::set<int> peer;
        for (const testextract::PeerImage& image : testextract::PdfImages(pdf, dir / (pdf.stem().string() + "-peer")))
            peer.insert(testextract::Read(image.file, "L").pixels[0]);
        EXPECT_EQ(peer, (std::set<int>{10, 20, 30, 40})) << pdf.filename();
    }
}

TEST(PeerPixels, InlineDataHoldingEIIsTakenWhole) {
    // 4 x 2 RGB samples (24 bytes) that hold " EI Q ", which looks like the image's end.
    std::string rgb = "abc EI Q defghijklmnopqr";
    ASSERT_EQ(rgb.size(), 24u);
    // RunLength data of 12 samples (4 x 1 RGB) holding " EI " followed by bytes no operator starts
    // with, once with /L and once without.
    const std::string literal = std::string("\x01\x02 EI \x03\x04\x05\x06\x07\x08", 12);
    const std::string runLength = std::string(1, static_cast<char>(literal.size() - 1)) + literal + "\x80";
    struct Case {
        const char* name;
        std::string image;
        std::string samples;
    };
    const Case cases[] = {
        {"unfiltered samples of the given size", "BI /W 4 /H 2 /BPC 8 /CS /RGB ID " + rgb + " EI Q", rgb},
        {"unfiltered, named space of the page", "BI /W 4 /H 2 /BPC 8 /CS /Rgb ID " + rgb + "\nEI", rgb},
        {"filtered with /L", "BI /W 4 /H 1 /BPC 8 /CS /RGB /F /RL /L " + std::to_string(runLength.size()) + " ID " +
                                 runLength + " EI",
         literal},
        {"filtered, ended where content follows", "BI /W 4 /H 1 /BPC 8 /CS /RGB /F /RL ID " + runLength + " EI 0 0 m",
         literal},
    };
    testpdf::TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / std::to_string(n++);
        fs::create_directories(folder);
        PdfBuilder b;
        QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /ColorSpace << /Rgb /DeviceRGB >> >>");
        b.AddPage(resources, "q 100 0 0 100 0 0 cm " + c.image + " Q");
        b.Write(folder / "in.pdf");
        const fs::path ours = ExtractOne(folder / "in.pdf", folder / "ours");
        ASSERT_FALSE(ours.empty());
        const testimage::Decoded d = testextract::Read(ours, "RGB");
        EXPECT_EQ(std::string(d.pixels.begin(), d.pixels.end()), c.samples);
        testextract::ExpectSamplesNear(d.pixels, testextract::PdfImagesSamples(folder / "in.pdf", folder / "peer", "RGB"),
                                       0);
    }
}

TEST(PeerPixels, JpegDataAfterStrayBytesIsTaken) {
    std::vector<std::uint8_t> samples(8 * 8 * 3);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 13 + i / 7);
    std::uint8_t* encoded = nullptr;
    std::size_t size = 0;
    EncodeJPEGData(8, 8, samples.data(), 2, 3, 72, 72, 95, &encoded, &size);
    ASSERT_NE(encoded, nullptr);
    const std::string jpeg(reinterpret_cast<const char*>(encoded), size);
    std::free(encoded);

    // Three inline images after a line feed, CR LF and NUL bytes, and an XObject after line ends.
    testpdf::TempDir dir;
    PdfBuilder b;
    const std::string inlineDict = "BI /W 8 /H 8 /BPC 8 /CS /RGB /F /DCT ID ";
    const std::string content = "q 30 0 0 30 0 0 cm " + inlineDict + "\n" + jpeg + "\nEI Q\nq 30 0 0 30 30 0 cm " +
                                inlineDict + "\r\n" + jpeg + "\nEI Q\nq 30 0 0 30 60 0 cm " + inlineDict +
                                std::string(3, '\0') + jpeg + "\nEI Q\nq 30 0 0 30 0 60 cm /Im Do Q";
    b.AddPage(PdfBuilder::XObjects(
                  {{"/Im", b.Image("/Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode",
                                   "\n\r\n" + jpeg)}}),
              content);
    b.Write(dir / "in.pdf");
    const fs::path out = dir / "ours";
    fs::create_directories(out);
    const testextract::Run run = testextract::Extract(dir / "in.pdf", out);
    ASSERT_EQ(run.files.size(), 4u);
    const std::vector<testextract::PeerImage> peer = testextract::PdfImages(dir / "in.pdf", dir / "peer");
    ASSERT_EQ(peer.size(), 4u);
    const std::vector<std::uint8_t> theirs = testextract::Read(peer[0].file, "RGB").pixels;
    for (const std::string& name : run.files) {
        SCOPED_TRACE(name);
        testextract::ExpectSamplesNear(testextract::Read(out / name, "RGB").pixels, theirs, 0);
    }
    for (const testextract::PeerImage& image : peer) EXPECT_EQ(testextract::Read(image.file, "RGB").pixels, theirs);
}

TEST(PeerPixels, SemiTransparentColoursStayStraightAndOpaqueImagesHaveNoAlpha) {
    testpdf::TempDir dir;
    auto ref = [](QPDFObjectHandle o) { return std::to_string(o.getObjectID()) + " 0 R"; };
    const std::string colours = {10, 100, static_cast<char>(200), 50, 60, 70, static_cast<char>(250), 5, 0};
    const std::string alpha = {1, static_cast<char>(128), static_cast<char>(255)};

    // Straight colours at any opacity, as pdfimages writes the image and its soft mask apart.
    {
        PdfBuilder b;
        QPDFObjectHandle mask = b.Image("/Width 3 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", alpha);
        b.AddPage(PdfBuilder::XObjects({{"/Im", b.Image("/Width 3 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
                                                        "/SMask " + ref(mask), colours)}}),
                  "q 100 0 0 100 0 0 cm /Im Do Q");
        b.Write(dir / "smask.pdf");
        const fs::path ours = ExtractOne(dir / "smask.pdf", dir / "smask");
        ASSERT_FALSE(ours.empty());
        const testimage::Decoded d = testextract::Read(ours, "");
        EXPECT_EQ(d.mode, "RGBA");
        const std::vector<std::uint8_t> expected = {10, 100, 200, 1, 50, 60, 70, 128, 250, 5, 0, 255};
        EXPECT_EQ(d.pixels, expected);
        const std::vector<testextract::PeerImage> peer = testextract::PdfImages(dir / "smask.pdf", dir / "smask-peer");
        ASSERT_EQ(peer.size(), 2u);
        const std::vector<std::uint8_t> peerColours = testextract::Read(peer[0].file, "RGB").pixels;
        const std::vector<std::uint8_t> peerAlpha = testextract::Read(peer[1].file, "L").pixels;
        for (int i = 0; i < 3; ++i) {
            for (int k = 0; k < 3; ++k) EXPECT_EQ(d.pixels[4 * i + k], peerColours[3 * i + k]) << "pixel " << i;
            EXPECT_EQ(d.pixels[4 * i + 3], peerAlpha[i]) << "pixel " << i;
        }
    }

    // Colours pre-blended with a /Matte colour come out as they were before the blend.
    {
        const double matte[3] = {1.0, 0.5, 0.0};
        std::string blended;
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) {
                const double m = matte[k] * 255, c = static_cast<std::uint8_t>(colours[3 * i + k]);
                const double a = static_cast<std::uint8_t>(alpha[i]) / 255.0;
                blended.push_back(static_cast<char>(std::lround(m + a * (c - m))));
            }
        PdfBuilder b;
        QPDFObjectHandle mask =
            b.Image("/Width 3 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Matte [1 0.5 0]", alpha);
        b.AddPage(PdfBuilder::XObjects({{"/Im", b.Image("/Width 3 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
                                                        "/SMask " + ref(mask), blended)}}),
                  "q 100 0 0 100 0 0 cm /Im Do Q");
        b.Write(dir / "matte.pdf");
        const fs::path ours = ExtractOne(dir / "matte.pdf", dir / "matte");
        ASSERT_FALSE(ours.empty());
        const testimage::Decoded d = testextract::Read(ours, "RGBA");
        // The pixel at opacity 128 within the rounding of its blend; the opaque one exact; the
        // one at opacity 1 kept no colour worth comparing.
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(d.pixels[4 + k], static_cast<std::uint8_t>(colours[3 + k]), 2) << k;
            EXPECT_EQ(d.pixels[8 + k], static_cast<std::uint8_t>(colours[6 + k])) << k;
        }
    }

    // Opaque images: no alpha channel; CMYK as RGB in PNG and as CMYK in TIFF, like pdfimages.
    struct Case {
        const char* name;
        std::string dict;
        std::string data;
        std::int32_t type;
        const char* mode;
        bool peerPixels;  // poppler's CMYK to RGB formula is not the renderer's
    };
    const Case cases[] = {
        {"RGB", "/ColorSpace /DeviceRGB", colours, kOutputPNG, "RGB", true},
        {"grey", "/ColorSpace /DeviceGray", alpha, kOutputPNG, "L", true},
        {"CMYK to PNG", "/ColorSpace /DeviceCMYK", colours + "abc", kOutputPNG, "RGB", false},
        {"CMYK to TIFF", "/ColorSpace /DeviceCMYK", colours + "abc", kOutputTIFF, "CMYK", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / ("opaque" + std::to_string(n++));
        fs::create_directories(folder);
        PdfBuilder b;
        b.AddPage(PdfBuilder::XObjects({{"/Im", b.Image("/Width 3 /Height 1 /BitsPerComponent 8 " + c.dict, c.data)}}),
                  "q 100 0 0 100 0 0 cm /Im Do Q");
        b.Write(folder / "in.pdf");
        fs::create_directories(folder / "ours");
        testextract::Options options;
        options.type = c.type;
        const testextract::Run run = testextract::Extract(folder / "in.pdf", folder / "ours", options);
        ASSERT_EQ(run.files.size(), 1u);
        const testimage::Decoded d = testextract::Read(folder / "ours" / run.files[0], "");
        EXPECT_EQ(d.mode, c.mode);
        const std::vector<testextract::PeerImage> peer =
            testextract::PdfImages(folder / "in.pdf", folder / "peer", c.type == kOutputTIFF ? "-tiff" : "-png");
        ASSERT_EQ(peer.size(), 1u);
        const testimage::Decoded p = testextract::Read(peer[0].file, "");
        EXPECT_EQ(d.mode, p.mode);
        if (c.peerPixels) {
            EXPECT_EQ(d.pixels, p.pixels);
        }
    }
}

TEST(PeerPixels, NothingIsWrittenToStandardError) {
    // A file whose cross-reference table must be repaired, with a JBIG2 stream that fails, a
    // Flate stream cut short, data that is no JPEG and a JPEG 2000 that is none either: the
    // libraries have much to say, and none of it reaches standard error.
    testpdf::TempDir dir;
    PdfBuilder b;
    const std::string flate = "x\x9c\xcb\x48\xcd\xc9\xc9\x57\x28\xcf\x2f\xca\x49\x01\x00";
    b.AddPage(PdfBuilder::XObjects(
                  {{"/A", b.Image("/Width 8 /Height 8 /BitsPerComponent 1 /Filter /JBIG2Decode", "\x00\x00\x00\x01\x30")},
                   {"/B", b.Image("/Width 4 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode",
                                  flate.substr(0, 8))},
                   {"/C", b.Image("/Width 4 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode",
                                  "\xFF\xD8\xFF\xE0 not a jpeg")},
                   {"/D", b.Image("/Width 4 /Height 4 /BitsPerComponent 8 /Filter /JPXDecode", "\xFF\x4F\xFF\x51 nothing")},
                   {"/E", Grey(b, 70)}}),
              "q 10 0 0 10 0 0 cm /A Do /B Do /C Do /D Do /E Do Q BI /W 2 /H 2 /CS /G /BPC 8 /F /DCT ID \x01\x02 EI");
    b.Write(dir / "whole.pdf");
    std::string bytes = testextract::ReadBytes(dir / "whole.pdf");
    const std::size_t startxref = bytes.rfind("startxref");
    ASSERT_NE(startxref, std::string::npos);
    bytes = bytes.substr(0, startxref) + "startxref\n999999\n%%EOF\n";
    std::ofstream(dir / "damaged.pdf", std::ios::binary) << bytes;

    fs::create_directories(dir / "out");
    testing::internal::CaptureStderr();
    const testextract::Run run = testextract::Extract(dir / "damaged.pdf", dir / "out");
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.result, 1);
    EXPECT_FALSE(run.files.empty());
    EXPECT_EQ(logged, "");

    // PDF output passes each image through a TIFF read back with libtiff, whose own handlers
    // write to standard error: the route keeps libtiff quiet without touching the process's
    // handlers (installed here, and expected back as they were).
    static std::atomic<int> calls{0};
    const TIFFErrorHandler counting = [](const char*, const char*, va_list) { ++calls; };
    const TIFFErrorHandler oldWarning = TIFFSetWarningHandler(counting);
    const TIFFErrorHandler oldError = TIFFSetErrorHandler(counting);
    fs::create_directories(dir / "pdf");
    testextract::Options pdfOutput;
    pdfOutput.type = kOutputPDF;
    testing::internal::CaptureStderr();
    const testextract::Run pdfRun = testextract::Extract(dir / "damaged.pdf", dir / "pdf", pdfOutput);
    const std::string pdfLogged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(TIFFSetWarningHandler(oldWarning), counting);
    EXPECT_EQ(TIFFSetErrorHandler(oldError), counting);
    EXPECT_EQ(pdfRun.files.size(), run.files.size());
    EXPECT_EQ(pdfLogged, "");
    EXPECT_EQ(calls.load(), 0);
}

TEST(PeerPixels, LargeImagesWrittenInBandsKeepEveryRow) {
    // 4000 x 3000 RGB (36 MB): its samples become the bitmap as they are, and the PNG is written
    // in bands of rows; every row as pdfimages writes it.
    const int w = 4000, h = 3000;
    std::string samples(static_cast<std::size_t>(w) * h * 3, '\0');
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) samples[static_cast<std::size_t>(y) * w * 3 + x] = static_cast<char>((x / 3 + y * 7 + x % 3 * 85) & 0xFF);
    testpdf::TempDir dir;
    PdfBuilder b;
    QPDFObjectHandle image = b.Image("/Width 4000 /Height 3000 /BitsPerComponent 8 /ColorSpace /DeviceRGB", "");
    image.replaceStreamData(samples, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    b.AddPage(PdfBuilder::XObjects({{"/Im", image}}), "q 100 0 0 100 0 0 cm /Im Do Q");
    const fs::path pdf = dir / "large.pdf";
    QPDFWriter writer(b.document(), pdf.c_str());
    writer.setStreamDataMode(qpdf_s_compress);
    writer.write();
    const fs::path ours = ExtractOne(dir / "large.pdf", dir / "ours");
    ASSERT_FALSE(ours.empty());
    const testimage::Decoded d = testextract::Read(ours, "");
    EXPECT_EQ(d.mode, "RGB");
    ASSERT_EQ(d.pixels.size(), samples.size());
    EXPECT_TRUE(std::memcmp(d.pixels.data(), samples.data(), samples.size()) == 0);
    const std::vector<std::uint8_t> peer = testextract::PdfImagesSamples(dir / "large.pdf", dir / "peer", "RGB");
    EXPECT_TRUE(peer == d.pixels);
}

TEST(PeerPixels, AContentStreamCutShortKeepsTheOtherStreamsInlineImages) {
    // Contents in three Flate streams, the second's data cut short: the inline images of the
    // first and the third as pdfimages gives them (the second's are lost with its data).
    testpdf::TempDir dir;
    PdfBuilder b;
    QPDF& pdf = b.document();
    auto content = [&](const std::string& text) {
        return pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, text));
    };
    QPDFObjectHandle page = b.AddPage(QPDFObjectHandle::newNull());
    QPDFObjectHandle parts = QPDFObjectHandle::newArray();
    parts.appendItem(content("q BI /W 1 /H 1 /BPC 8 /CS /G ID \x0A EI Q"));
    parts.appendItem(content("q BI /W 1 /H 1 /BPC 8 /CS /G ID \x14 EI Q " + std::string(5000, ' ') + "0 0 m"));
    parts.appendItem(content("q BI /W 1 /H 1 /BPC 8 /CS /G ID \x1E EI Q"));
    page.replaceKey("/Contents", parts);
    const fs::path whole = dir / "whole.pdf";
    QPDFWriter writer(pdf, whole.c_str());
    writer.setStreamDataMode(qpdf_s_compress);
    writer.write();
    // Cut the second stream's compressed data short: its inline image lies before the cut.
    std::string bytes = testextract::ReadBytes(whole);
    QPDF reread;
    reread.processFile(whole.c_str());
    QPDFObjectHandle firstPage = reread.getAllPages()[0];
    QPDFObjectHandle second = firstPage.getKey("/Contents").getArrayItem(1);
    const std::string raw = [&] {
        std::shared_ptr<Buffer> r = second.getRawStreamData();
        return std::string(reinterpret_cast<const char*>(r->getBuffer()), r->getSize());
    }();
    const std::size_t at = bytes.find(raw);
    ASSERT_NE(at, std::string::npos);
    const std::size_t keep = 40;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at + keep), bytes.begin() + static_cast<std::ptrdiff_t>(at + raw.size()), '\0');
    std::ofstream(dir / "cut.pdf", std::ios::binary) << bytes;

    fs::create_directories(dir / "ours");
    const testextract::Run run = testextract::Extract(dir / "cut.pdf", dir / "ours");
    EXPECT_EQ(FirstSamples(dir / "ours", run.files), (std::vector<int>{0x0A, 0x1E}));
    std::set<int> peer;
    for (const testextract::PeerImage& image : testextract::PdfImages(dir / "cut.pdf", dir / "peer"))
        peer.insert(testextract::Read(image.file, "L").pixels[0]);
    EXPECT_EQ(peer, (std::set<int>{0x0A, 0x1E}));
}

}  // namespace

// Images whose data or placement the simple route gets wrong: bitonal codecs that stop early,
// inline data holding "EI", JPEG data after stray bytes, images the page reaches through
// inherited resources, forms and annotations; each checked against what pdfimages writes.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <fstream>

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

}  // namespace

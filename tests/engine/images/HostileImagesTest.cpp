// Image files whose headers ask for more than a picture may have: every road that reads them (the
// conversion entries, the redraw, images to PDF) fails the file and goes on.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/ImageConverter.h"
#include "engine/images/ImageFileConversion.h"
#include "engine/pdfassembly/PDFAssembly.h"
#include "platform/WorkerBudget.h"
#include "support/ImageReader.h"
#include "support/MagickReader.h"
#include "support/TestPdf.h"

namespace {

namespace fs = std::filesystem;

// A little-endian TIFF written by hand: uncompressed, every strip (or tile) pointing at the same
// 16 bytes of zeros, whatever the header declares.
struct HandTiff {
    std::uint32_t width = 1300, height = 1000;
    std::uint16_t samples = 3, bits = 8, photometric = 2;
    std::uint32_t rowsPerStrip = 100;  // or the tile's side
    bool tiled = false;

    void Write(const fs::path& path) const {
        struct Entry {
            std::uint16_t tag, type;
            std::uint32_t count, value;
        };
        const std::uint32_t pieces = tiled ? ((width + rowsPerStrip - 1) / rowsPerStrip) * ((height + rowsPerStrip - 1) / rowsPerStrip)
                                           : (height + rowsPerStrip - 1) / rowsPerStrip;
        std::vector<Entry> entries = {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, bits},
                                      {259, 3, 1, 1},     {262, 3, 1, photometric}, {277, 3, 1, samples}};
        const std::uint32_t count = tiled ? 6u + 4u : 6u + 3u;
        const std::uint32_t offsets = 8 + 2 + 12 * count + 4, counts = offsets + 4 * pieces, pixels = counts + 4 * pieces;
        if (tiled) {
            entries.push_back({322, 4, 1, rowsPerStrip});
            entries.push_back({323, 4, 1, rowsPerStrip});
            entries.push_back({324, 4, pieces, pieces > 1 ? offsets : pixels});
            entries.push_back({325, 4, pieces, pieces > 1 ? counts : 16});
        } else {
            entries.push_back({273, 4, pieces, pieces > 1 ? offsets : pixels});
            entries.push_back({278, 4, 1, rowsPerStrip});
            entries.push_back({279, 4, pieces, pieces > 1 ? counts : 16});
        }
        std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
        auto u16 = [&](unsigned v) { out.insert(out.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}); };
        auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
        u32(8);
        u16(count);
        for (const Entry& e : entries) {
            u16(e.tag);
            u16(e.type);
            u32(e.count);
            if (e.type == 3) {
                u16(e.value);
                u16(0);
            } else {
                u32(e.value);
            }
        }
        u32(0);
        if (pieces > 1) {
            for (std::uint32_t i = 0; i < pieces; ++i) u32(pixels);
            for (std::uint32_t i = 0; i < pieces; ++i) u32(16);
        }
        out.resize(out.size() + 16, 0);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    }
};

ImageConversion Record(const fs::path& source, const fs::path& output, int type) {
    ImageConversion r{};
    r.sourceURL = source;
    r.outputFolderURL = output;
    r.conversionOptions.imageType = type;
    r.conversionOptions.compressionQuality = 0.9;
    return r;
}

// 65535 samples of 16 bits a pixel: a strip of 100 rows would be 17 GB, the whole picture 170 GB.
// Strips large enough to be read side by side, tiles, and one strip for all rows.
std::vector<std::pair<std::string, HandTiff>> OversizedTiffs() {
    HandTiff strips;
    strips.samples = 65535;
    strips.bits = 16;
    HandTiff tiles = strips;
    tiles.tiled = true;
    tiles.rowsPerStrip = 256;
    HandTiff oneStrip = strips;
    oneStrip.rowsPerStrip = 1000;
    HandTiff grey = strips;  // grey with 65534 extra samples
    grey.photometric = 1;
    return {{"strips", strips}, {"tiles", tiles}, {"one-strip", oneStrip}, {"grey", grey}};
}

TEST(HostileImages, HeaderSizesBeyondTheCapFailTheFileNotTheProcess) {
    testpdf::TempDir dir;
    ASSERT_EQ(testimage::RunCommand("/usr/bin/python3 -c " +
                                    testimage::ShellQuote("from PIL import Image; Image.new('RGB', (30, 20), (9, 99, 199)).save('" +
                                                          (dir / "fine.tif").string() + "')")),
              0);
    for (const auto& [name, tiff] : OversizedTiffs()) {
        SCOPED_TRACE(name);
        const fs::path source = dir / (name + ".tif");
        tiff.Write(source);

        ImageConversion convert = Record(source, dir / (name + ".png"), kOutputPNG);
        EXPECT_EQ(ConvertImageFile(&convert), 0);
        EXPECT_FALSE(fs::exists(dir / (name + ".png")));

        ImageConversion redraw = Record(source, dir / (name + "-redrawn.png"), kOutputPNG);
        redraw.resizeOptions.resizeToTarget = 1;
        redraw.resizeOptions.targetWidth = 100;
        redraw.resizeOptions.targetHeight = 100;
        EXPECT_EQ(RenderImageFileToImage(&redraw), 0);
        EXPECT_FALSE(fs::exists(dir / (name + "-redrawn.png")));

        // Beside a picture that reads, in one document: the good page is made all the same.
        ImagesToPDFConversion pdf;
        pdf.fileList = {AssemblyFileEntry{source, std::nullopt}, AssemblyFileEntry{dir / "fine.tif", std::nullopt}};
        pdf.destinationURL = dir / (name + ".pdf");
        pdf.combineIntoOne = 1;
        pdf.compressionQuality = 0.9;
        pdf.paperWidth = 612;
        pdf.paperHeight = 792;
        ConvertImagesToPDF(&pdf);
        std::string pages;
        testimage::RunCommand("qpdf --show-npages " + testimage::ShellQuote((dir / (name + ".pdf")).string()), &pages);
        EXPECT_EQ(pages, "1\n");

        // Files to PDF, merged: the image entries are drawn on the calling thread.
        FilesToPDFConversion files;
        files.fileList = std::vector<std::optional<FilesToPDFEntry>>{
            FilesToPDFEntry{kFileTypeImage, source, std::nullopt, std::nullopt},
            FilesToPDFEntry{kFileTypeImage, dir / "fine.tif", std::nullopt, std::nullopt}};
        files.destinationURL = dir / (name + "-files.pdf");
        files.combineIntoOne = 1;
        EXPECT_EQ(ConvertFilesToPDF(&files), 1);
        pages.clear();
        testimage::RunCommand("qpdf --show-npages " + testimage::ShellQuote((dir / (name + "-files.pdf")).string()), &pages);
        EXPECT_EQ(pages, "1\n");
    }
}

// An icon file whose table of contents lists an entry of 4 bytes (less than its own header): a
// reader that trusts the table allocates 8 GB from that. The entries themselves are read, as
// Pillow reads them, and nothing is taken from the table.
TEST(HostileImages, IconTableOfContentsBeyondReason) {
    testpdf::TempDir dir;
    const fs::path icns = dir / "damaged.icns";
    ASSERT_EQ(testimage::RunCommand("/usr/bin/python3 -c " +
                                    testimage::ShellQuote("from PIL import Image\n"
                                                          "Image.new('RGBA', (32, 32), (1, 2, 3, 200)).save('" +
                                                          icns.string() + "')")),
              0);
    std::vector<char> bytes;
    {
        std::ifstream in(icns, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 24u);
    ASSERT_EQ(std::string(bytes.data() + 8, 4), "TOC ");
    // The first entry the table lists: 4 bytes.
    bytes[20] = 0, bytes[21] = 0, bytes[22] = 0, bytes[23] = 4;
    std::ofstream(icns, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    fs::create_directory(dir / "out");
    ImageConversion convert = Record(icns, dir / "out", kOutputPNG);
    ASSERT_EQ(ConvertImageFile(&convert), 1);
    std::string same;
    testimage::RunCommand("/usr/bin/python3 -c " +
                              testimage::ShellQuote("import os\nfrom PIL import Image\nout = '" + (dir / "out").string() +
                                                    "'\nsizes = [Image.open(os.path.join(out, n)).size for n in os.listdir(out)]\n"
                                                    "print(Image.open('" + icns.string() + "').size in sizes)"),
                          &same);
    EXPECT_EQ(same, "True\n");
}

}  // namespace

// Why an image file did not convert: the reader's reason reaches the conversion's report, and
// the success byte stays what ConvertImageFile returns.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/images/ImageFileConversion.h"
#include "support/MagickReader.h"
#include "support/Isolation.h"
#include "support/TestPdf.h"

namespace {

namespace fs = std::filesystem;

void Python(const std::string& script) {
    ASSERT_EQ(testimage::RunCommand("/usr/bin/python3 -c " + testimage::ShellQuote(script)), 0) << script;
}

ImageConversion Record(const fs::path& source, const fs::path& output) {
    ImageConversion r{};
    r.sourceURL = source;
    r.outputFolderURL = output;
    r.conversionOptions.imageType = kOutputPNG;
    r.conversionOptions.compressionQuality = 0.9;
    return r;
}

TEST(ImageFileReport, TheReadersReasonReachesTheReport) {
    testpdf::TempDir dir;
    const std::string d = dir.path().string() + "/";
    // A picture Pillow writes; the same cut in half (Pillow: "image file is truncated"), as PNG
    // and as GIF; a PNG
    // whose header asks for 20000 x 20000 RGB pixels (1.2 GB), with a few bytes of data, and one
    // refused from its header alone (65535 x 65535 grey: 4 GB); text.
    Python("from PIL import Image\n"
           "import io, struct, zlib\n"
           "im = Image.effect_noise((300, 200), 60).convert('RGB')\n"
           "im.save('" + d + "fine.png')\n"
           "data = open('" + d + "fine.png', 'rb').read()\n"
           "open('" + d + "cut.png', 'wb').write(data[:len(data) // 2])\n"
           "im.save('" + d + "fine.gif')\n"
           "data = open('" + d + "fine.gif', 'rb').read()\n"
           "open('" + d + "cut.gif', 'wb').write(data[:len(data) // 2])\n"
           "def chunk(kind, body):\n"
           "    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))\n"
           "huge = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 20000, 20000, 8, 2, 0, 0, 0))\n"
           "huge += chunk(b'IDAT', zlib.compress(b'\\0' * 64)) + chunk(b'IEND', b'')\n"
           "open('" + d + "huge.png', 'wb').write(huge)\n"
           "header = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 65535, 65535, 8, 0, 0, 0, 0))\n"
           "open('" + d + "huge-header.png', 'wb').write(header + chunk(b'IEND', b''))\n");
    std::ofstream(dir / "text.png") << "no picture here";
    fs::create_directory(dir / "folder.png");

    struct Case {
        const char* source;
        std::uint8_t success;
        platform::FailureKind kind;
        std::size_t representation;
        const char* detail;  // a part of it
    };
    const std::vector<Case> cases = {
        {"fine.png", 1, platform::FailureKind::None, 0, ""},
        {"cut.png", 0, platform::FailureKind::Damaged, 1, ""},
        {"cut.gif", 0, platform::FailureKind::Damaged, 0, "no frame whose pixels are all there"},
        {"huge.png", 0, platform::FailureKind::PageTooLarge, 1, "20000 x 20000 pixels"},
        {"huge-header.png", 0, platform::FailureKind::PageTooLarge, 0, "65535 x 65535 pixels"},
        {"text.png", 0, platform::FailureKind::CannotOpen, 0, "not a picture"},
        {"missing.png", 0, platform::FailureKind::CannotOpen, 0, "No such file or directory"},
        {"folder.png", 0, platform::FailureKind::CannotOpen, 0, "a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const fs::path output = dir / (std::string("out-") + c.source);
        ImageConversion record = Record(dir / c.source, output);
        const ImageFileReport report = ConvertImageFileWithReport(&record);
        EXPECT_EQ(report.success, c.success) << DescribeImageFileReport(report);
        EXPECT_EQ(report.failure.kind, c.kind) << DescribeImageFileReport(report);
        EXPECT_EQ(report.representation, c.representation);
        EXPECT_NE(report.failure.detail.find(c.detail), std::string::npos) << report.failure.detail;
        EXPECT_EQ(fs::exists(output), c.success == 1);
        if (c.success) {
            EXPECT_EQ(DescribeImageFileReport(report), "");
            fs::remove(output);
        } else {
            // The cut picture fails with the decoder's own words; every failure says something.
            EXPECT_FALSE(report.failure.detail.empty());
            EXPECT_NE(DescribeImageFileReport(report).find(platform::DescribeFailureKind(c.kind)), std::string::npos);
        }
        // The success byte is the report's.
        ImageConversion again = Record(dir / c.source, output);
        EXPECT_EQ(ConvertImageFile(&again), c.success);
    }
}

// A folder whose disk is full: the report says so, and nothing is left there (the conversion
// does not try the write again through a TIFF copy, which would fail the same way).
TEST(ImageFileReport, AFullDiskIsReportedAndLeavesNothing) {
    testpdf::TempDir dir;
    Python("from PIL import Image\n"
           "Image.effect_noise((800, 600), 90).convert('RGB').save('" + (dir / "noise.png").string() + "')\n");
    const fs::path small = dir / "small";
    fs::create_directory(small);
    const fs::path result = dir / "result";
    const int status = testiso::InSmallFileSystem(small, "64k", [&] {
        ImageConversion r = Record(dir / "noise.png", small / "noise.png");
        const ImageFileReport report = ConvertImageFileWithReport(&r);
        std::ofstream out(result);
        out << static_cast<int>(report.success) << " " << static_cast<int>(report.failure.kind) << " "
            << std::distance(fs::directory_iterator(small), fs::directory_iterator()) << "\n" << report.failure.detail << "\n";
        return 0;
    });
    if (status == testiso::kNoMountNamespace) GTEST_SKIP() << "no mount namespace to be had here";
    ASSERT_EQ(status, 0);
    std::ifstream in(result);
    int success = -1, kind = -1;
    long files = -1;
    in >> success >> kind >> files;
    std::string detail;
    std::getline(in >> std::ws, detail);
    EXPECT_EQ(success, 0);
    EXPECT_EQ(kind, static_cast<int>(platform::FailureKind::DiskFull)) << detail;
    EXPECT_EQ(files, 0);
}

}  // namespace

// Images become PDFs: pages checked with qpdf, poppler's pdfimages and MuPDF's mutool draw,
// pictures made and compared with Pillow.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

#include "engine/pdfassembly/AssemblySupport.h"
#include "engine/pdfassembly/PDFAssembly.h"
#include "support/MagickReader.h"
#include "support/TestPdf.h"

namespace fs = std::filesystem;
using assemblytest::PdfInfo;
using assemblytest::QpdfCheckClean;
using assemblytest::ReadFile;
using assemblytest::RecordingTarget;
using assemblytest::WriteFile;
using testimage::RunCommand;
using testimage::ShellQuote;

namespace {

// A picture of four coloured quarters, made by Pillow.
fs::path MakePicture(const fs::path& file, int width, int height, int dpi, const char* mode = "RGB") {
    // MakePicture writes a Python script into a stream and runs it, so the picture's size,
    // resolution and mode all go through Pillow. The quarter edges use integer halves, so for odd
    // sizes the right and bottom quarters get the extra column or row; for a width of 83 the left
    // quarters span 0..40 and the right ones 41..82. The conversion to mode happens after drawing,
    // so the colours are chosen in RGB first.
    std::ostringstream script;
    script << "from PIL import Image, ImageDraw\n"
           << "im = Image.new('RGB', (" << width << ", " << height << "), (255, 255, 255))\n"
           << "d = ImageDraw.Draw(im)\n"
           << "w, h = im.size\n"
           << "d.rectangle([0, 0, w // 2 - 1, h // 2 - 1], fill=(200, 30, 30))\n"
           << "d.rectangle([w // 2, 0, w - 1, h // 2 - 1], fill=(30, 160, 40))\n"
           << "d.rectangle([0, h // 2, w // 2 - 1, h - 1], fill=(20, 40, 190))\n"
           << "d.rectangle([w // 2, h // 2, w - 1, h - 1], fill=(240, 220, 30))\n"
           << "im = im.convert('" << mode << "')\n"
           << "im.save('" << file.string() << "', dpi=(" << dpi << ", " << dpi << "))\n";
    // EXPECT rather than ASSERT: a failing script does not stop the test, and the path is returned
    // anyway, so later steps fail on the missing file instead.
    EXPECT_EQ(RunCommand("/usr/bin/python3 -c " + ShellQuote(script.str())), 0);
    return file;
}

// Each file becomes an entry with no angle. The paper is 612 x 792 points and the quality is 0.9;
// every other field keeps its default, and callers set the page mode, type and margins themselves.
ImagesToPDFConversion Record(const std::vector<fs::path>& files, const fs::path& destination, bool combine) {
    ImagesToPDFConversion record;
    for (const fs::path& file : files) record.fileList.push_back(AssemblyFileEntry{file, std::nullopt});
    record.destinationURL = destination;
    record.combineIntoOne = combine ? 1 : 0;
    record.compressionQuality = 0.9;
    record.paperWidth = 612;
    record.paperHeight = 792;
    return record;
}

// pdfimages -list: one line per image, its columns split.
std::vector<std::vector<std::string>> ImageList(const fs::path& pdf) {
    // The exit status of pdfimages is ignored: if it fails, the output is empty and the caller
    // sees no rows, which fails its size check.
    std::string out;
    RunCommand("pdfimages -list " + ShellQuote(pdf.string()), &out);
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(out);
    std::string line;
    // The first two lines of pdfimages -list are the column titles and a rule of dashes, so both
    // are skipped.
    std::getline(in, line);
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream columns(line);
        std::vector<std::string> row;
        for (std::string c; columns >> c;) row.push_back(c);
        // Lines with fewer than 14 columns are dropped, so only full image rows are counted and
        // indexed by Column.
        if (row.size() >= 14) rows.push_back(row);
    }
    return rows;
}

// Columns of pdfimages -list.
enum Column { kPage = 0, kType = 2, kWidth = 3, kHeight = 4, kColor = 5, kComponents = 6, kEncoding = 8, kXppi = 12 };

// The page drawn by mutool at 72 dpi against the picture scaled by Pillow to the box at (x, y):
// the mean difference of the samples (in 1/10), -1 when something could not be read.
int PageDifference(const fs::path& pdf, int page, const fs::path& picture, int x, int y, int w, int h) {
    // Every call overwrites the same drawn.png beside the PDF. At 72 dpi one drawn pixel is one
    // point, so x, y, w and h are page points from the top-left corner. The script crops the page
    // to the box, resizes the picture to the box, sums the per-channel absolute differences,
    // divides by three times the pixel count and scales by 10. If every channel is off by 2, each
    // pixel sums to 6, so the result is 10 * 6 / 3 = 20.
    const fs::path png = pdf.parent_path() / "drawn.png";
    if (RunCommand("mutool draw -q -r 72 -c rgb -o " + ShellQuote(png.string()) + " " + ShellQuote(pdf.string()) +
                   " " + std::to_string(page)) != 0)
        return -1;
    std::ostringstream script;
    script << "from PIL import Image, ImageChops\n"
           << "a = Image.open('" << png.string() << "').convert('RGB')\n"
           << "b = Image.open('" << picture.string() << "').convert('RGB').resize((" << w << ", " << h << "))\n"
           << "a = a.crop((" << x << ", " << y << ", " << x + w << ", " << y + h << "))\n"
           << "d = ImageChops.difference(a, b).getdata()\n"
           << "print(int(10 * sum(sum(p) for p in d) / (3 * len(d))))\n";
    std::string out;
    // The printed value is truncated by int(), so a mean just under one level in tenths reports
    // the lower tenth.
    if (RunCommand("/usr/bin/python3 -c " + ShellQuote(script.str()), &out) != 0) return -1;
    return std::atoi(out.c_str());
}

// One picture goes through all four output types. The tolerance is 30 tenths (a mean of 3 levels)
// for the lossy JPEG and JPEG 2000, and 1 for PNG and TIFF. pdfimages lists the last two as
// "image", its name for Flate-coded data.
TEST(ImagesToPDF, EncodingsAreEmbeddedAndPagesDrawTheirPictures) {
    testpdf::TempDir dir;
    const fs::path picture = MakePicture(dir / "quarters.png", 120, 80, 72);
    struct Case {
        std::int32_t type;
        const char* encoding;
        int tolerance;
    };
    for (const Case& c : {Case{kOutputJPEG, "jpeg", 30}, Case{kOutputPNG, "image", 1}, Case{kOutputTIFF, "image", 1},
                          Case{kOutputJPEG2000, "jpx", 30}}) {
        SCOPED_TRACE(c.encoding);
        ImagesToPDFConversion record = Record({picture}, dir / "one.pdf", true);
        record.imageType = c.type;
        // ConvertImagesToPDF answers 1 on success, and that is asserted before anything reads the
        // file.
        ASSERT_EQ(ConvertImagesToPDF(&record), 1);
        EXPECT_TRUE(QpdfCheckClean(dir / "one.pdf"));
        // Pillow stores 72 dpi as 2835 pixels a metre.
        double width = 0, height = 0;
        // 2835 pixels a metre reads back as about 72.009 dpi, so 120 pixels give about 119.985
        // points rather than exactly 120. That is why the width and height are compared within
        // 0.05 and not for equality.
        ASSERT_EQ(std::sscanf(PdfInfo(dir / "one.pdf", "Page size").c_str(), "%lf x %lf", &width, &height), 2);
        EXPECT_NEAR(width, 120, 0.05);
        EXPECT_NEAR(height, 80, 0.05);
        const auto images = ImageList(dir / "one.pdf");
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0][kEncoding], c.encoding);
        EXPECT_EQ(images[0][kWidth], "120");
        EXPECT_EQ(images[0][kHeight], "80");
        EXPECT_EQ(images[0][kXppi], "72");
        // The page is the picture's own size in points, so the box is the whole page at the
        // origin.
        const int difference = PageDifference(dir / "one.pdf", 1, picture, 0, 0, 120, 80);
        EXPECT_GE(difference, 0);
        EXPECT_LE(difference, c.tolerance);
    }
}

// The page mode is paper, so every page takes the paper size, and each picture is centred in the
// paper minus its margins.
TEST(ImagesToPDF, PaperPagesCentreThePictureInThePrintableArea) {
    testpdf::TempDir dir;
    // 144 x 72 points at 100 dpi; a second one larger than the printable area.
    const fs::path small = MakePicture(dir / "small.png", 200, 100, 100);
    const fs::path large = MakePicture(dir / "large.png", 1000, 500, 72);
    ImagesToPDFConversion record = Record({small, large}, dir / "paper.pdf", true);
    record.imageType = kOutputPNG;
    record.pageSizeMode = kPageSizePaper;
    record.paperWidth = 400;
    record.paperHeight = 300;
    record.leftMargin = 40;
    record.rightMargin = 60;
    record.topMargin = 20;
    record.bottomMargin = 30;
    // The printable area is 400 - 40 - 60 = 300 wide and 300 - 20 - 30 = 250 high.
    ASSERT_EQ(ConvertImagesToPDF(&record), 1);
    EXPECT_TRUE(QpdfCheckClean(dir / "paper.pdf"));
    EXPECT_EQ(PdfInfo(dir / "paper.pdf", "Pages"), "2");
    // For the small picture, the offsets below are 78 = (300 - 144) / 2 and 89 = (250 - 72) / 2.
    // The large one fills the width at a scale of 0.3, so its offset is 50 = (250 - 150) / 2. The
    // tolerance of 20 allows for resampling.
    EXPECT_EQ(PdfInfo(dir / "paper.pdf", "Page size"), "400 x 300 pts");
    // The printable area is 300 x 250 at (40, 20) from the top-left corner.
    EXPECT_LE(PageDifference(dir / "paper.pdf", 1, small, 40 + 78, 20 + 89, 144, 72), 20);
    // 1000 x 500 points shrunk to 300 x 150, centred.
    EXPECT_LE(PageDifference(dir / "paper.pdf", 2, large, 40, 20 + 50, 300, 150), 20);

    // Landscape turns the paper.
    record.paperOrientation = kPaperLandscape;
    // The same record is run again, so paper.pdf is overwritten; only the orientation differs, and
    // the paper's width and height swap.
    ASSERT_EQ(ConvertImagesToPDF(&record), 1);
    EXPECT_EQ(PdfInfo(dir / "paper.pdf", "Page size"), "300 x 400 pts");
}

// Three pictures are combined with a file in the middle that cannot be read, while a progress
// target records every status it is sent.
TEST(ImagesToPDF, CombinedModeSkipsAFailingPictureAndCancelWritesNothing) {
    testpdf::TempDir dir;
    const fs::path a = MakePicture(dir / "a.jpg", 64, 48, 72);
    WriteFile(dir / "broken.jpg", "not a picture at all");
    const fs::path c = MakePicture(dir / "c.png", 32, 32, 72);
    RecordingTarget target;
    ImagesToPDFConversion record = Record({a, dir / "broken.jpg", c}, dir / "all.pdf", true);
    record.progressTarget = &target;
    record.progressSelector = &ProgressTarget::UpdatePageProgressStatus;
    // The broken picture does not fail the whole run: the result is 1 and the document has the two
    // readable pages.
    ASSERT_EQ(ConvertImagesToPDF(&record), 1);
    EXPECT_EQ(PdfInfo(dir / "all.pdf", "Pages"), "2");
    EXPECT_TRUE(QpdfCheckClean(dir / "all.pdf"));
    // This is the sequence of statuses the selector received, in call order, for the three
    // pictures and the write.
    EXPECT_EQ(target.statuses, (std::vector<long>{3, 3, 3, 6, 7}));

    // A document with pages answers with its write; without any, with the last picture's outcome.
    ImagesToPDFConversion last = Record({a, dir / "broken.jpg"}, dir / "last.pdf", true);
    // The last picture fails here, yet a one-page document exists, so its write decides the answer
    // of 1.
    EXPECT_EQ(ConvertImagesToPDF(&last), 1);
    EXPECT_EQ(PdfInfo(dir / "last.pdf", "Pages"), "1");
    ImagesToPDFConversion none = Record({dir / "broken.jpg"}, dir / "none.pdf", true);
    // With no page added, the answer is the failing picture's 0, and no file is written.
    EXPECT_EQ(ConvertImagesToPDF(&none), 0);
    EXPECT_FALSE(fs::exists(dir / "none.pdf"));

    RecordingTarget cancelling;
    // The recording target is set to cancel after two updates. The reused record still carries the
    // selector and the three files, so two statuses are recorded and the run stops before writing.
    cancelling.cancelAfter = 2;
    record.progressTarget = &cancelling;
    record.destinationURL = dir / "cancelled.pdf";
    EXPECT_EQ(ConvertImagesToPDF(&record), 0);
    EXPECT_FALSE(fs::exists(dir / "cancelled.pdf"));
    EXPECT_EQ(cancelling.statuses, (std::vector<long>{3, 3}));

    // A folder at the target is refused and left as it was.
    fs::create_directory(dir / "folder.pdf");
    WriteFile(dir / "folder.pdf" / "inside", "kept");
    ImagesToPDFConversion intoFolder = Record({a}, dir / "folder.pdf", true);
    // Converting onto an existing directory answers 0, and the file inside the directory is still
    // unchanged afterwards.
    EXPECT_EQ(ConvertImagesToPDF(&intoFolder), 0);
    EXPECT_EQ(ReadFile(dir / "folder.pdf" / "inside"), "kept");
}

// With combining off, the destination is a folder and each picture gets its own PDF named after
// it. The same picture given twice takes "a.pdf" and then the free name "a 1.pdf".
TEST(ImagesToPDF, OnePerImageTakesFreeNamesAndWritesWithTheOptions) {
    testpdf::TempDir dir;
    const fs::path a = MakePicture(dir / "a.jpg", 40, 30, 72);
    fs::create_directory(dir / "out");
    ImagesToPDFConversion record = Record({a, a}, dir / "out", false);
    // These write options reach every output: a user password to open the file, an owner password,
    // and copying disallowed.
    record.writeOptions.userPassword = "open";
    record.writeOptions.ownerPassword = "boss";
    record.writeOptions.allowsCopying = false;
    ASSERT_EQ(ConvertImagesToPDF(&record), 1);
    for (const char* name : {"a.pdf", "a 1.pdf"}) {
        SCOPED_TRACE(name);
        const fs::path pdf = dir / "out" / name;
        std::string out;
        RunCommand("qpdf --show-encryption --password=open " + ShellQuote(pdf.string()), &out);
        // qpdf, opened with the user password, must report revision 6 and that extraction is not
        // allowed; the output is printed on failure.
        EXPECT_NE(out.find("R = 6"), std::string::npos) << out;
        EXPECT_NE(out.find("extract for any purpose: not allowed"), std::string::npos) << out;
        EXPECT_TRUE(QpdfCheckClean(pdf, "open"));
    }
    // Exactly two files are written for two entries; no third name is taken.
    EXPECT_FALSE(fs::exists(dir / "out" / "a 2.pdf"));

    // No destination: nothing is tried.
    ImagesToPDFConversion nowhere = Record({a}, {}, false);
    // An empty destination path answers 0.
    EXPECT_EQ(ConvertImagesToPDF(&nowhere), 0);
}

TEST(ImagesToPDF, EmptyListsBadPaperAndBadScales) {
    testpdf::TempDir dir;
    const fs::path a = MakePicture(dir / "a.png", 20, 20, 72);
    for (bool combine : {false, true}) {
        // An entry that is nullopt is skipped. A list holding only such entries answers 1 in both
        // modes, but writes no file.
        ImagesToPDFConversion empty = Record({}, dir / "empty.pdf", combine);
        empty.fileList.push_back(std::nullopt);
        EXPECT_EQ(ConvertImagesToPDF(&empty), 1);
        EXPECT_FALSE(fs::exists(dir / "empty.pdf"));
    }
    // A null record answers 0 rather than being dereferenced.
    EXPECT_EQ(ConvertImagesToPDF(nullptr), 0);

    struct Case {
        const char* name;
        std::int32_t mode;
        double left, right;
        std::int64_t percent;
        double width;
    };
    // Each case gives page options that leave no usable page. 400 + 300 exceeds the 612-point
    // width; 306 + 306 uses up all of it, leaving zero printable width. A width that is zero, NaN
    // or negative, and a scale of zero or below, are refused in the same way.
    const Case cases[] = {
        {"margins wider than the paper", kPageSizePaperPrintable, 400, 300, 100, 612},
        {"margins wider than the paper, own resolution", kPageSizePaper, 306, 306, 100, 612},
        {"no paper width", kPageSizePaper, 0, 0, 100, 0},
        {"paper width not a number", kPageSizePaper, 0, 0, 100, std::nan("")},
        {"negative paper width", kPageSizePaper, 0, 0, 100, -612},
        {"a scale of 0", kPageSizeImage, 0, 0, 0, 612},
        {"a negative scale", kPageSizeImage, 0, 0, -50, 612},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh converter and builder, so a refused page cannot leak into the
        // next case's page count.
        ImagesToPDFConverter converter;
        converter.SetPageOptions(kPaperPortrait, kOutputPNG, kColorRGB, c.mode, c.percent, c.width, 792, c.left,
                                 c.right, 0, 0, 0.8, c.mode == kPageSizePaperPrintable ? 150 : 0, PDFWriteOptions{});
        platform::PdfBuilder document;
        // AddImagePage must refuse the picture, returning false, and add no page to the document.
        EXPECT_FALSE(converter.AddImagePage(a, &document, 0, std::nullopt));
        EXPECT_EQ(document.PageCount(), 0);
    }
}

// With the margins below, the printable area is 300 x 250 points. A cap of 150 on the 300 dpi
// picture halves its pixels to 300 x 150. The large picture, 1000 x 500 points, is fitted to 300 x
// 150 points; at 150 ppi that is 300 * 150 / 72 = 625 by 150 * 150 / 72 = 312.5, listed as 312.
TEST(ImagesToPDF, CapScaleAndAngleTable) {
    testpdf::TempDir dir;
    // 600 x 300 pixels at 300 dpi: 144 x 72 points; and 1000 x 500 at 72 dpi.
    const fs::path fine = MakePicture(dir / "fine.png", 600, 300, 300);
    const fs::path large = MakePicture(dir / "large.png", 1000, 500, 72);
    struct Case {
        const char* name;
        fs::path picture;
        std::int32_t mode;
        std::int64_t cap;
        std::int64_t percent;
        std::optional<double> angle;
        const char* width;   // of the embedded picture, in pixels
        const char* height;
        const char* ppi;
    };
    const Case cases[] = {
        {"a 300 dpi picture capped at 150", fine, kPageSizePaper, 150, 100, std::nullopt, "300", "150", "150"},
        {"capped to fit the printable area", large, kPageSizePaperPrintable, 150, 100, std::nullopt, "625", "312", "150"},
        // Neither capped nor fitted: the page measures the pixels at the resolution the picture
        // states (300 dpi: 144 x 72 points, as the picture's own size).
        {"under the cap", fine, kPageSizeImage, 600, 100, std::nullopt, "600", "300", "300"},
        {"half the size", large, kPageSizeImage, 0, 50, std::nullopt, "500", "250", "72"},
        {"never enlarged", large, kPageSizeImage, 0, 200, std::nullopt, "1000", "500", "72"},
        {"a quarter turn", large, kPageSizeImage, 0, 100, 90.0, "500", "1000", "72"},
        {"-90 turns the other way", large, kPageSizeImage, 0, 100, -90.0, "500", "1000", "72"},
        {"300 is no angle", large, kPageSizeImage, 0, 100, 300.0, "1000", "500", "72"},
        {"45 turns nothing", large, kPageSizeImage, 0, 100, 45.0, "1000", "500", "72"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImagesToPDFConversion record = Record({c.picture}, dir / "table.pdf", true);
        // Record fills every entry, so the optional holds a value and can be reached through it.
        record.fileList[0]->angle = c.angle;
        record.imageType = kOutputPNG;
        record.pageSizeMode = c.mode;
        record.maximumResolution = c.cap;
        record.scalePercent = c.percent;
        record.paperWidth = 400;
        record.paperHeight = 300;
        record.leftMargin = 50;
        record.rightMargin = 50;
        record.topMargin = 25;
        record.bottomMargin = 25;
        ASSERT_EQ(ConvertImagesToPDF(&record), 1);
        const auto images = ImageList(dir / "table.pdf");
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0][kWidth], c.width);
        EXPECT_EQ(images[0][kHeight], c.height);
        EXPECT_EQ(images[0][kXppi], c.ppi);
    }
    // The turned picture is the source turned clockwise: its top-left quarter (red) goes to the
    // top right.
    ImagesToPDFConversion turned = Record({large}, dir / "turned.pdf", true);
    turned.fileList[0]->angle = 90.0;
    turned.imageType = kOutputPNG;
    ASSERT_EQ(ConvertImagesToPDF(&turned), 1);
    // At 72 dpi the drawn page is 500 x 1000 pixels. Pixel (400, 100) lies in its top-right
    // quarter, which must carry the source's top-left red.
    ASSERT_EQ(RunCommand("mutool draw -q -r 72 -o " + ShellQuote((dir / "turned.png").string()) + " " +
                         ShellQuote((dir / "turned.pdf").string()) + " 1"),
              0);
    std::string out;
    RunCommand("/usr/bin/python3 -c " + ShellQuote("from PIL import Image; im = Image.open('" +
                                                    (dir / "turned.png").string() +
                                                    "').convert('RGB'); print(im.size, im.getpixel((400, 100)))"),
               &out);
    EXPECT_EQ(out, "(500, 1000) (200, 30, 30)\n");
}

TEST(ImagesToPDF, AnglesOutsideTheRangeAreNone) {
    // EntryAngle keeps every given angle of magnitude up to 270, including 45, and turns ±300, NaN
    // and no angle into 0.
    const std::pair<std::optional<double>, std::int64_t> cases[] = {
        {std::nullopt, 0}, {90.0, 90}, {-90.0, -90}, {270.0, 270}, {-270.0, -270},
        {300.0, 0},        {-300.0, 0}, {45.0, 45},  {std::nan(""), 0},
    };
    for (const auto& [angle, expected] : cases) EXPECT_EQ(ImagesToPDFConverter::EntryAngle(angle), expected);
}

}  // namespace

// FlashPix pictures are read on the workers that read ahead: the compound-file library must be
// ready before the first of them starts. Each run is a fresh process that has not used the
// library yet (the pictures are made by this process, and the runs find them through the
// environment); the run writes one page per picture.
TEST(ImagesToPDFDeathTest, ManyFlashPixEntriesInOneCombinedRun) {
    // The threadsafe style re-runs the test binary for each EXPECT_EXIT, and the child starts this
    // test from the top. That is why the folder travels through the environment: a child finds it
    // set and does not make the pictures again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int kPictures = 24;
    // The pictures' names (formatted: GCC 12 warns wrongly on "p" + std::to_string(i) + ".fpx").
    const auto name = [](int i) {
        char text[32];
        std::snprintf(text, sizeof text, "p%d.fpx", i);
        return std::string(text);
    };
    // Only the process that makes the pictures holds the temporary folder; a child only uses the
    // given path.
    std::optional<testpdf::TempDir> made;
    fs::path folder;
    if (const char* given = std::getenv("VELLIPSE_TEST_FLASHPIX_FOLDER")) {
        folder = given;
    } else {
        made.emplace();
        folder = made->path();
        for (int i = 0; i < kPictures; ++i) {
            // Each picture is one pixel wider than the one before, 40 to 63 wide, and filled with
            // the grey level 10 * i. The page order can then be read back from the widths.
            platform::Bitmap grey = platform::Bitmap::Allocate(40 + i, 30, platform::ColorModel::Monochrome, false);
            for (int y = 0; y < grey.height; ++y)
                std::memset(grey.row(y), 10 * i, static_cast<std::size_t>(grey.width));
            ImageConverter writer;
            writer.imageType = kOutputFlashPix;
            // An ASSERT inside the loop returns from the test, so the variable is never set for a
            // half-made folder.
            ASSERT_TRUE(writer.WriteImage(grey, folder / name(i)));
        }
        ::setenv("VELLIPSE_TEST_FLASHPIX_FOLDER", folder.c_str(), 1);
    }
    std::vector<fs::path> files;
    for (int i = 0; i < kPictures; ++i) files.push_back(folder / name(i));
    // combine answers as an exit code, 0 for success and written output and 1 otherwise, so both
    // the child and the parent can use it.
    const auto combine = [&](const fs::path& output) {
        ImagesToPDFConversion record = Record(files, output, true);
        record.imageType = kOutputPNG;
        return ConvertImagesToPDF(&record) == 1 && fs::exists(output) ? 0 : 1;
    };
    // There are ten fresh processes, each writing its own file. An exit code of 0 is required, and
    // the empty pattern accepts any output on stderr.
    for (int run = 0; run < 10; ++run)
        EXPECT_EXIT(std::exit(combine(folder / ("run" + std::to_string(run) + ".pdf"))), testing::ExitedWithCode(0), "")
            << run;
    ::unsetenv("VELLIPSE_TEST_FLASHPIX_FOLDER");
    // A final run in this process must also succeed and give one page per picture.
    ASSERT_EQ(combine(folder / "all.pdf"), 0);
    EXPECT_EQ(PdfInfo(folder / "all.pdf", "Pages"), std::to_string(kPictures));
    EXPECT_TRUE(QpdfCheckClean(folder / "all.pdf"));
    const auto images = ImageList(folder / "all.pdf");
    ASSERT_EQ(images.size(), static_cast<std::size_t>(kPictures));
    // The last row must be the last picture, 40 + 23 = 63 wide, which shows the pages keep the
    // order of the list.
    EXPECT_EQ(images[kPictures - 1][kWidth], std::to_string(40 + kPictures - 1));
}

// A picture stored turned or mirrored, with an EXIF orientation (JPEG) or a TIFF orientation,
// becomes an upright page, as ImageMagick's -auto-orient (and for the JPEGs Pillow's
// exif_transpose) sets it upright; an entry's angle turns the upright picture. The page of the
// picture's own size measures its pixels at the resolution the picture states.
TEST(ImagesToPDF, PicturesAreUprightAndMeasuredAtTheirResolution) {
    testpdf::TempDir dir;
    const fs::path quarters = MakePicture(dir / "quarters.png", 60, 40, 72);
    struct Case {
        std::string name;
        int orientation;
        std::optional<double> angle;
    };
    std::vector<Case> cases;
    // There are eight orientations each for JPEG and TIFF, then two with an entry angle on top of
    // a stored turn.
    for (int o = 1; o <= 8; ++o) {
        cases.push_back({"exif" + std::to_string(o) + ".jpg", o, std::nullopt});
        cases.push_back({"tiff" + std::to_string(o) + ".tif", o, std::nullopt});
    }
    cases.push_back({"exif6-turned.jpg", 6, 90.0});
    cases.push_back({"tiff5-turned.tif", 5, -90.0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path stored = dir / c.name;
        const fs::path upright = dir / (c.name + "-upright.png");
        // The stored picture is the upright one turned back, so that setting it upright gives the
        // quarters again.
        std::ostringstream script;
        // The inverse table undoes each orientation, so a reader that applies the orientation gets
        // the 60 x 40 quarters back. Tag 274 is the EXIF and TIFF orientation tag, written into
        // each file.
        script << "from PIL import Image, ImageOps\n"
               << "im = Image.open('" << quarters.string() << "').convert('RGB')\n"
               << "inverse = {1: None, 2: Image.Transpose.FLIP_LEFT_RIGHT, 3: Image.Transpose.ROTATE_180,\n"
               << "           4: Image.Transpose.FLIP_TOP_BOTTOM, 5: Image.Transpose.TRANSPOSE,\n"
               << "           6: Image.Transpose.ROTATE_90, 7: Image.Transpose.TRANSVERSE, 8: Image.Transpose.ROTATE_270}\n"
               << "o = " << c.orientation << "\n"
               << "if inverse[o] is not None: im = im.transpose(inverse[o])\n"
               << "if '" << c.name << "'.endswith('.jpg'):\n"
               << "    exif = Image.Exif(); exif[274] = o\n"
               << "    im.save('" << stored.string() << "', quality=95, dpi=(72, 72), exif=exif)\n"
               << "    print(*ImageOps.exif_transpose(Image.open('" << stored.string() << "')).size)\n"
               << "else:\n"
               << "    im.save('" << stored.string() << "', tiffinfo={274: o}, dpi=(72, 72))\n"
               << "    print(60, 40)\n";
        std::string pillow;
        // The script prints the upright size: through exif_transpose for the JPEGs, and fixed at
        // 60 40 for the TIFFs.
        ASSERT_EQ(RunCommand("/usr/bin/python3 -c " + ShellQuote(script.str()), &pillow), 0);
        // Upright as ImageMagick sets it (Pillow 9.4 reads a TIFF's orientation but does not apply
        // it); for the JPEGs Pillow agrees. -rotate turns clockwise.
        ASSERT_EQ(RunCommand("/usr/bin/convert " + ShellQuote(stored.string()) + " -auto-orient" +
                             (c.angle ? " -rotate " + std::to_string(static_cast<int>(*c.angle)) : std::string()) +
                             " " + ShellQuote(upright.string())),
                  0);
        // Pillow must see 60 x 40 upright, which confirms each stored picture was written turned
        // as intended.
        EXPECT_EQ(pillow, "60 40\n");
        std::string size;
        // The reference size is read back because an entry angle swaps it; exif6-turned gives 40 x
        // 60.
        RunCommand("/usr/bin/python3 -c " +
                       ShellQuote("from PIL import Image\nprint(*Image.open('" + upright.string() + "').size)"),
                   &size);
        int w = 0, h = 0;
        ASSERT_EQ(std::sscanf(size.c_str(), "%d %d", &w, &h), 2);
        ImagesToPDFConversion record = Record({stored}, dir / "upright.pdf", true);
        record.fileList[0]->angle = c.angle;
        record.imageType = kOutputPNG;
        ASSERT_EQ(ConvertImagesToPDF(&record), 1);
        // At 72 dpi the page in points equals the upright reference in pixels. The tolerance of 30
        // allows for JPEG at quality 95.
        EXPECT_EQ(PdfInfo(dir / "upright.pdf", "Page size"), std::to_string(w) + " x " + std::to_string(h) + " pts");
        const int difference = PageDifference(dir / "upright.pdf", 1, upright, 0, 0, w, h);
        EXPECT_GE(difference, 0);
        EXPECT_LE(difference, 30);
    }

    // 100 dpi scans (an A4 page's 827 x 1170 pixels at a tenth of the size): the page is their
    // size at 100 dpi, whatever the type the picture is written in, upright or turned.
    for (const char* name : {"scan.png", "scan.jpg", "scan.tif"}) {
        // At 100 dpi, 83 x 117 pixels measure 83 * 0.72 = 59.76 by 117 * 0.72 = 84.24 points. A
        // turn of 90 swaps which side is the width.
        const fs::path scan = MakePicture(dir / name, 83, 117, 100);
        for (const std::int32_t type : {kOutputPNG, kOutputJPEG, kOutputTIFF}) {
            for (const double angle : {0.0, 90.0}) {
                SCOPED_TRACE(std::string(name) + " " + std::to_string(type) + " " + std::to_string(angle));
                ImagesToPDFConversion record = Record({scan}, dir / "scan.pdf", true);
                record.imageType = type;
                // An angle of 0.0 is given as a value rather than nullopt, and must act like no
                // turn.
                record.fileList[0]->angle = angle;
                ASSERT_EQ(ConvertImagesToPDF(&record), 1);
                double width = 0, height = 0;
                ASSERT_EQ(std::sscanf(PdfInfo(dir / "scan.pdf", "Page size").c_str(), "%lf x %lf", &width, &height), 2);
                EXPECT_NEAR(angle == 0 ? width : height, 83 * 0.72, 0.05);
                EXPECT_NEAR(angle == 0 ? height : width, 117 * 0.72, 0.05);
                const auto images = ImageList(dir / "scan.pdf");
                ASSERT_EQ(images.size(), 1u);
                // Every output type must keep the stated 100 ppi rather than fall back to 72.
                EXPECT_EQ(images[0][kXppi], "100");
            }
        }
    }
}

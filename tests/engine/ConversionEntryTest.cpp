/*
 * Tests the PDF-to-image entry point ConvertPDFToImages and the ImageConverter it relies on,
 * requiring every rejected input to return 0 and leave the output folder empty. Each test writes
 * its files through testpdf::Write into its own TempDir, so tests share no files. ImageConverter
 * is driven in the order SetPassword, OpenPDFDocument, then UnlockDocument, with
 * IsDocumentEncrypted and IsDocumentLocked checked along the way. Other cases read raw page boxes
 * and rotation through platform::PdfDocument, map angles to orientation values, and check that a
 * temporary source is deleted on destruction.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/ImageConversion.h"
#include "engine/ImageConverter.h"
#include "support/TestPdf.h"

using testpdf::Encryption;
namespace fs = std::filesystem;

namespace {

// A missing path returns false rather than true, so a test that creates "out" first can tell
// "nothing was written" apart from "folder is gone".
bool IsEmptyFolder(const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); }

// Fixes the output to PNG, RGB and a resolution of 10, and sets the password to an empty string;
// tests that need another password overwrite it after this call.
ImageConversion RecordFor(const fs::path& source, const fs::path& out) {
    ImageConversion r{};
    r.sourceURL = source;
    r.outputFolderURL = out;
    r.conversionOptions.imageType = kOutputPNG;
    r.conversionOptions.colorModel = kColorRGB;
    r.conversionOptions.outputResolution = 10;
    r.conversionOptions.password = "";
    return r;
}

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string, because
// the iterator then starts at end of stream.
std::string Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Each of the three bad records (null, empty output URL, empty source URL) must return 0, and none
// may write into "out".
TEST(ConversionEntry, RefusesMissingRecordOrURLs) {
    testpdf::TempDir dir;
    const fs::path pdf = testpdf::Write(dir / "a.pdf", {});
    fs::create_directory(dir / "out");
    EXPECT_EQ(ConvertPDFToImages(nullptr), 0);
    ImageConversion noOutput = RecordFor(pdf, {});
    EXPECT_EQ(ConvertPDFToImages(&noOutput), 0);
    ImageConversion noSource = RecordFor({}, dir / "out");
    EXPECT_EQ(ConvertPDFToImages(&noSource), 0);
    EXPECT_TRUE(IsEmptyFolder(dir / "out"));
}

// The sources are a missing file, a directory with a .pdf name, plain text, a zero-length file,
// the first 40 bytes of a valid PDF, and a PDF header and end marker around filler bytes.
TEST(ConversionEntry, BadInputFailsAndWritesNothing) {
    testpdf::TempDir dir;
    fs::create_directory(dir / "out");
    fs::create_directory(dir / "folder.pdf");
    std::ofstream(dir / "text.pdf") << "this is not a PDF\n";
    std::ofstream(dir / "empty.pdf");
    const std::string whole = Bytes(testpdf::Write(dir / "whole.pdf", {}));
    std::ofstream(dir / "truncated.pdf", std::ios::binary) << whole.substr(0, 40);
    std::ofstream(dir / "garbage.pdf", std::ios::binary) << "%PDF-1.4\n" << std::string(5000, '\x9c') << "\n%%EOF\n";

    for (const char* name : {"missing.pdf", "folder.pdf", "text.pdf", "empty.pdf", "truncated.pdf", "garbage.pdf"}) {
        const fs::path source = dir / name;
        // Missing.pdf and folder.pdf are not regular files, so only the other four get the
        // before-and-after byte comparison.
        const bool existed = fs::is_regular_file(source);
        const std::string before = existed ? Bytes(source) : "";
        ImageConversion r = RecordFor(source, dir / "out");
        EXPECT_EQ(ConvertPDFToImages(&r), 0) << name;
        EXPECT_TRUE(IsEmptyFolder(dir / "out")) << name;
        if (existed) {
            EXPECT_EQ(Bytes(source), before) << name;
        }
    }
}

// Opening depends on file content, not on extension or its case. On a failed open, sourceURL is
// still recorded, the document reports not encrypted, and UnlockDocument returns false.
TEST(ConversionEntry, OpensAnyFileThatIsAPdf) {
    testpdf::TempDir dir;
    testpdf::Options twoPages;
    twoPages.pages = {testpdf::Page{}, testpdf::Page{}};
    for (const char* name : {"drawing.ai", "DRAWING.AI", "no-extension", "odd.txt"}) {
        testpdf::Write(dir / name, twoPages);
        ImageConverter c;
        ASSERT_TRUE(c.OpenPDFDocument(dir / name)) << name;
        EXPECT_EQ(c.sourceURL, dir / name);
        EXPECT_FALSE(c.IsDocumentEncrypted());
        EXPECT_FALSE(c.IsDocumentLocked());
        EXPECT_EQ(c.pdfDocument->PageCount(), 2) << name;
    }
    ImageConverter missing;
    EXPECT_FALSE(missing.OpenPDFDocument(dir / "nothing.pdf"));
    EXPECT_EQ(missing.sourceURL, dir / "nothing.pdf");
    EXPECT_FALSE(missing.IsDocumentEncrypted());
    EXPECT_FALSE(missing.UnlockDocument());
}

// Crosses the four encryption methods with eight attempts, giving 32 files.
TEST(ConversionEntry, UnlocksAcrossTheEncryptionTable) {
    testpdf::TempDir dir;
    const std::pair<Encryption, const char*> methods[] = {
        {Encryption::RC4_40, "rc4-40"},
        {Encryption::RC4_128, "rc4-128"},
        {Encryption::AES_128, "aes-128"},
        {Encryption::AES_256, "aes-256"},
    };
    struct Attempt {
        const char* label;
        std::string user, owner;
        // Nullopt means no password was supplied, which the table treats differently from an empty
        // string.
        std::optional<std::string> tried;
        bool unlocks;
    };
    // The owner password unlocks as well as the user password. With an empty user password, an
    // empty string unlocks but no password does not.
    const Attempt attempts[] = {
        {"user password", "user", "owner", "user", true},
        {"owner password", "user", "owner", "owner", true},
        {"wrong password", "user", "owner", "wrong", false},
        {"empty password", "user", "owner", "", false},
        {"no password", "user", "owner", std::nullopt, false},
        {"empty user password, given empty", "", "owner", "", true},
        {"empty user password, given none", "", "owner", std::nullopt, false},
        {"empty user password, given owner", "", "owner", "owner", true},
    };
    for (const auto& [method, methodName] : methods) {
        for (const Attempt& a : attempts) {
            SCOPED_TRACE(std::string(methodName) + ": " + a.label);
            testpdf::Options o;
            o.encryption = method;
            o.userPassword = a.user;
            o.ownerPassword = a.owner;
            // Every attempt under one method writes to the same file name, replacing the previous
            // file.
            const fs::path pdf = testpdf::Write(dir / (std::string(methodName) + ".pdf"), o);

            ImageConverter c;
            c.SetPassword(a.tried);
            ASSERT_TRUE(c.OpenPDFDocument(pdf));
            EXPECT_TRUE(c.IsDocumentEncrypted());
            EXPECT_EQ(c.UnlockDocument(), a.unlocks);
            EXPECT_EQ(c.IsDocumentLocked(), !a.unlocks);
            if (a.unlocks) {
                EXPECT_EQ(c.pdfDocument->PageCount(), 1);
            }

            // An attempt that fails to unlock must also make the entry point return 0 and write
            // nothing when the same password comes through conversionOptions.
            if (!a.unlocks) {
                fs::create_directories(dir / "out");
                ImageConversion r = RecordFor(pdf, dir / "out");
                r.conversionOptions.password = a.tried;
                EXPECT_EQ(ConvertPDFToImages(&r), 0);
                EXPECT_TRUE(IsEmptyFolder(dir / "out"));
            }
        }
    }
}

// Needs a corpus. Every page index below PageCount must yield geometry with a positive media or
// crop width, and the index equal to PageCount must yield none.
TEST(ConversionEntry, CorpusDocumentsOpenWithTheirPages) {
    SKIP_WITHOUT_CORPUS();
    const auto pdfs = testpdf::CorpusPdfs();
    ASSERT_FALSE(pdfs.empty()) << "no corpus at " << testpdf::CorpusDir();
    for (const fs::path& pdf : pdfs) {
        ImageConverter c;
        ASSERT_TRUE(c.OpenPDFDocument(pdf)) << pdf;
        EXPECT_FALSE(c.IsDocumentLocked()) << pdf;
        const int pages = c.pdfDocument->PageCount();
        EXPECT_GT(pages, 0) << pdf;
        for (int i = 0; i < pages; ++i) {
            auto g = c.pdfDocument->PageGeometry(i);
            ASSERT_TRUE(g) << pdf << " page " << i;
            EXPECT_TRUE(g->mediaBox.width() > 0 || g->cropBox.width() > 0) << pdf << " page " << i;
        }
        EXPECT_FALSE(c.pdfDocument->PageGeometry(pages));
    }
}

// Rotation is reported as stored. An absent crop box reads as zero width, and an absent media box
// reads as 612 by 792. Crop rect 10,20,110,220 gives x0 10, width 110−10=100 and height
// 220−20=200.
TEST(ConversionEntry, RawBoxesAndRotation) {
    testpdf::TempDir dir;
    testpdf::Options o;
    testpdf::Page rotated;
    rotated.rotate = 90;
    testpdf::Page cropped;
    cropped.cropBox = true;
    cropped.cropRect[0] = 10;
    cropped.cropRect[1] = 20;
    cropped.cropRect[2] = 110;
    cropped.cropRect[3] = 220;
    testpdf::Page noBoxes;
    noBoxes.mediaBox = false;
    o.pages = {rotated, cropped, noBoxes};
    auto doc = platform::PdfDocument::Open(testpdf::Write(dir / "boxes.pdf", o));
    ASSERT_TRUE(doc);
    auto g0 = doc->PageGeometry(0);
    ASSERT_TRUE(g0);
    EXPECT_EQ(g0->rotation, 90);
    EXPECT_FLOAT_EQ(g0->mediaBox.width(), 612);
    EXPECT_FLOAT_EQ(g0->cropBox.width(), 0);  // no crop box written
    auto g1 = doc->PageGeometry(1);
    ASSERT_TRUE(g1);
    EXPECT_FLOAT_EQ(g1->cropBox.x0, 10);
    EXPECT_FLOAT_EQ(g1->cropBox.width(), 100);
    EXPECT_FLOAT_EQ(g1->cropBox.height(), 200);
    auto g2 = doc->PageGeometry(2);
    ASSERT_TRUE(g2);
    // No media box is read as viewers read it: US Letter.
    EXPECT_FLOAT_EQ(g2->mediaBox.width(), 612);
    EXPECT_FLOAT_EQ(g2->mediaBox.height(), 792);
    EXPECT_FLOAT_EQ(g2->cropBox.width(), 0);
}

// Angles that differ by 360 map to the same value: 90 and −270 give 6, 270 and −90 give 8, 180 and
// −180 give 3, 0 and 360 give 1. An angle such as 45 leaves the earlier value, here 3, unchanged.
TEST(ImageConverter, OrientationFromAngle) {
    const std::pair<std::int64_t, int> cases[] = {{0, 1},    {360, 1}, {90, 6},   {-270, 6},
                                                  {180, 3},  {-180, 3}, {270, 8}, {-90, 8}};
    for (const auto& [angle, expected] : cases) {
        ImageConverter c;
        c.SetOrientationFromAngle(angle);
        EXPECT_EQ(c.orientation, expected) << angle;
    }
    ImageConverter c;
    c.SetOrientation(3);
    c.SetOrientationFromAngle(45);
    EXPECT_EQ(c.orientation, 3);
}

// Only the converter with sourceIsTemporary set deletes its sourceURL file when destroyed. The
// default converter leaves kept.tif in place.
TEST(ImageConverter, DestructorRemovesATemporarySource) {
    testpdf::TempDir dir;
    std::ofstream(dir / "decoded.tif") << "x";
    std::ofstream(dir / "kept.tif") << "x";
    {
        ImageConverter c;
        c.sourceURL = dir / "decoded.tif";
        c.sourceIsTemporary = 1;
    }
    {
        ImageConverter c;
        c.sourceURL = dir / "kept.tif";
    }
    EXPECT_FALSE(fs::exists(dir / "decoded.tif"));
    EXPECT_TRUE(fs::exists(dir / "kept.tif"));
}

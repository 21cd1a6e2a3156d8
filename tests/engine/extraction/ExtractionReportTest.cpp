// The extraction entry's report: why a run gave 0, as the caller that prints it sees it.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/extraction/ExtractImagesFromPDF.h"
#include "engine/extraction/ExtractionSupport.h"
#include "support/TestPdf.h"

namespace {

namespace fs = std::filesystem;
using platform::FailureKind;
using testextract::PdfBuilder;

// Each case fills an ImageConversion, runs the reporting entry and checks its success byte,
// failure kind and exact detail text, then checks that the plain entry returns the same byte.
TEST(ExtractionReport, TheReasonReachesTheReport) {
    testpdf::TempDir dir;
    fs::create_directories(dir / "out");
    PdfBuilder locked;
    locked.AddPage(PdfBuilder::XObjects(
        {{"/A", locked.Image("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", std::string(1, '\x4d'))}}));
    // The one-image PDF is written with the password "secret"; the cases open it with it, without
    // any password and with a wrong one.
    locked.Write(dir / "locked.pdf", "secret");
    std::ofstream(dir / "text.pdf") << "not a pdf";
    fs::create_directories(dir / "folder.pdf");

    struct Case {
        const char* name;
        fs::path source;
        fs::path folder;
        std::optional<std::string> password;
        std::optional<std::string> baseName;
        std::uint8_t success;
        FailureKind kind;
        std::string detail;
    };
    // 250 characters plus the "_Page1_1.png" suffix make a name the case expects to fail as a
    // WriterError.
    const std::string tooLong(250, 'n');
    const std::vector<Case> cases = {
        {"unlocked", dir / "locked.pdf", dir / "out", "secret", {}, 1, FailureKind::None, ""},
        {"missing", dir / "missing.pdf", dir / "out", "", {}, 0, FailureKind::CannotOpen,
         std::make_error_code(std::errc::no_such_file_or_directory).message()},
        {"not a PDF", dir / "text.pdf", dir / "out", "", {}, 0, FailureKind::CannotOpen, "not a PDF that can be read"},
        {"a folder", dir / "folder.pdf", dir / "out", "", {}, 0, FailureKind::CannotOpen, "a folder"},
        {"no password", dir / "locked.pdf", dir / "out", std::nullopt, {}, 0, FailureKind::WrongPassword,
         "the document stays locked"},
        {"wrong password", dir / "locked.pdf", dir / "out", "wrong", {}, 0, FailureKind::WrongPassword,
         "the document stays locked"},
        {"names too long", dir / "locked.pdf", dir / "out", "secret", tooLong, 0, FailureKind::WriterError,
         "the output names are longer than the file system holds"},
        {"no folder", dir / "locked.pdf", fs::path(), "secret", {}, 0, FailureKind::WriterError, "no output folder"},
        {"no source", fs::path(), dir / "out", "secret", {}, 0, FailureKind::CannotOpen, "no source"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Value-initialised, so the fields no case sets keep zero or empty values.
        ImageConversion record{};
        record.sourceURL = c.source;
        record.outputFolderURL = c.folder;
        record.outputBaseName = c.baseName;
        record.conversionOptions.imageType = kOutputPNG;
        record.conversionOptions.password = c.password;
        const ExtractionReport report = ExtractImagesFromPDFWithReport(&record);
        EXPECT_EQ(report.success, c.success);
        EXPECT_EQ(report.failure.kind, c.kind);
        EXPECT_EQ(report.failure.detail, c.detail);
        // The printed description is empty exactly when the run succeeded.
        EXPECT_EQ(DescribeExtractionReport(report).empty(), c.success == 1);
        // The entry without the report gives the same byte.
        EXPECT_EQ(ExtractImagesFromPDF(&record), c.success);
    }
    // A null record still gives a report: success 0 with CannotOpen; its detail text is not
    // checked.
    const ExtractionReport none = ExtractImagesFromPDFWithReport(nullptr);
    EXPECT_EQ(none.success, 0);
    EXPECT_EQ(none.failure.kind, FailureKind::CannotOpen);
}

}  // namespace

// The assembly entry's report: why a run gave 0, as the caller that prints it sees it.
#include <gtest/gtest.h>

#include <system_error>

#include "engine/pdfassembly/AssemblySupport.h"
#include "engine/pdfassembly/PDFAssembly.h"
#include "support/TestPdf.h"

namespace {

namespace fs = std::filesystem;
using platform::FailureKind;

std::string Words(std::errc error) { return std::make_error_code(error).message(); }

TEST(AssemblyReport, TheReasonReachesTheReport) {
    testpdf::TempDir dir;
    const fs::path good = testpdf::Write(dir / "good.pdf", {});
    testpdf::Options lockedOptions;
    lockedOptions.encryption = testpdf::Encryption::AES_256;
    lockedOptions.userPassword = "secret";
    lockedOptions.ownerPassword = "owner";
    const fs::path locked = testpdf::Write(dir / "locked.pdf", lockedOptions);
    assemblytest::WriteFile(dir / "damaged.pdf", "%PDF-1.7\n1 0 obj\n<< /Type /Cat");
    assemblytest::WriteFile(dir / "fake.png", "not a picture");
    fs::create_directories(dir / "each");
    fs::create_directories(dir / "taken.pdf");

    struct Case {
        const char* name;
        std::vector<FilesToPDFEntry> entries;
        fs::path destination;
        bool merge;
        std::uint8_t success;
        FailureKind kind;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"one PDF", {{kFileTypePDF, good, {}, {}}}, dir / "each", false, 1, FailureKind::None, ""},
        {"a damaged PDF", {{kFileTypePDF, dir / "damaged.pdf", {}, {}}}, dir / "each", false, 0,
         FailureKind::CannotOpen, "damaged.pdf: not a PDF that can be read"},
        {"text named as a picture", {{kFileTypeImage, dir / "fake.png", {}, {}}}, dir / "each", false, 0,
         FailureKind::CannotOpen, "fake.png: not a picture that can be read"},
        {"into a missing folder", {{kFileTypePDF, good, {}, {}}}, dir / "missing", false, 0, FailureKind::WriterError,
         Words(std::errc::no_such_file_or_directory)},
        {"merged", {{kFileTypePDF, good, {}, {}}, {kFileTypePDF, locked, {}, {}}}, dir / "merged.pdf", true, 1,
         FailureKind::None, ""},
        {"merged, only a locked PDF", {{kFileTypePDF, locked, std::string("wrong"), {}}}, dir / "locked-merge.pdf",
         true, 0, FailureKind::WrongPassword, "locked.pdf: the document stays locked"},
        {"merged, a missing PDF", {{kFileTypePDF, dir / "gone.pdf", {}, {}}}, dir / "gone-merge.pdf", true, 0,
         FailureKind::CannotOpen, "gone.pdf: " + Words(std::errc::no_such_file_or_directory)},
        {"merged, a damaged PDF", {{kFileTypePDF, dir / "damaged.pdf", {}, {}}}, dir / "damaged-merge.pdf", true, 0,
         FailureKind::CannotOpen, "damaged.pdf: not a PDF that can be read"},
        {"merged onto a folder", {{kFileTypePDF, good, {}, {}}}, dir / "taken.pdf", true, 0, FailureKind::WriterError,
         "a folder is in the way"},
        {"merged into a missing folder", {{kFileTypePDF, good, {}, {}}}, dir / "missing" / "out.pdf", true, 0,
         FailureKind::WriterError, Words(std::errc::no_such_file_or_directory)},
        {"no destination", {{kFileTypePDF, good, {}, {}}}, fs::path(), true, 0, FailureKind::WriterError,
         "no destination"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilesToPDFConversion record;
        record.fileList.emplace();
        for (const FilesToPDFEntry& e : c.entries) record.fileList->push_back(e);
        record.destinationURL = c.destination;
        record.combineIntoOne = c.merge ? 1 : 0;
        const AssemblyReport report = ConvertFilesToPDFWithReport(&record);
        EXPECT_EQ(report.success, c.success);
        EXPECT_EQ(report.failure.kind, c.kind);
        EXPECT_EQ(report.failure.detail, c.detail);
        EXPECT_EQ(DescribeAssemblyReport(report).empty(), c.success == 1);
        // The entry without the report gives the same byte.
        EXPECT_EQ(ConvertFilesToPDF(&record), c.success);
    }
    // The folder in the way is left as it was.
    EXPECT_TRUE(fs::is_directory(dir / "taken.pdf"));

    // A cancel is the reason, in both modes.
    for (bool merge : {false, true}) {
        assemblytest::RecordingTarget cancelling;
        cancelling.cancelAfter = 1;
        FilesToPDFConversion record;
        record.fileList.emplace();
        record.fileList->push_back(FilesToPDFEntry{kFileTypePDF, good, {}, {}});
        record.fileList->push_back(FilesToPDFEntry{kFileTypePDF, good, {}, {}});
        record.destinationURL = merge ? dir / "cancelled.pdf" : dir / "each";
        record.combineIntoOne = merge ? 1 : 0;
        record.progressTarget = &cancelling;
        record.progressSelector = &ProgressTarget::UpdatePageProgressStatus;
        const AssemblyReport report = ConvertFilesToPDFWithReport(&record);
        EXPECT_EQ(report.success, 0);
        EXPECT_EQ(report.failure.kind, FailureKind::Cancelled);
    }
    const AssemblyReport none = ConvertFilesToPDFWithReport(nullptr);
    EXPECT_EQ(none.success, 0);
    EXPECT_EQ(none.failure.kind, FailureKind::CannotOpen);
}

}  // namespace

// The assembly entry's report: why a run gave 0, as the caller that prints it sees it.
#include <gtest/gtest.h>

#include <system_error>

#include "engine/pdfassembly/AssemblySupport.h"
#include "engine/pdfassembly/PDFAssembly.h"
#include "support/MagickReader.h"
#include "support/TestPdf.h"

namespace {

namespace fs = std::filesystem;
using platform::FailureKind;

// The expected detail text comes from the standard library's generic message for an errc, so the
// table below matches the platform's own wording for, say, a missing file, and not a fixed English
// sentence.
std::string Words(std::errc error) { return std::make_error_code(error).message(); }

// Each case runs one record through the report entry and then through the plain entry. It checks
// the success byte, the failure kind and the detail, and that the printed description is empty
// exactly when the run gave 1.
TEST(AssemblyReport, TheReasonReachesTheReport) {
    testpdf::TempDir dir;
    const fs::path good = testpdf::Write(dir / "good.pdf", {});
    testpdf::Options lockedOptions;
    lockedOptions.encryption = testpdf::Encryption::AES_256;
    lockedOptions.userPassword = "secret";
    lockedOptions.ownerPassword = "owner";
    // The locked source is AES-256 encrypted with user password "secret", which no case supplies.
    // In "merged" it sits beside the good PDF and the run still gives 1; alone with "wrong" it
    // gives WrongPassword.
    const fs::path locked = testpdf::Write(dir / "locked.pdf", lockedOptions);
    // damaged.pdf has a PDF header and a cut-off dictionary, which the cases expect to be reported
    // as "not a PDF that can be read", both one per file and merged.
    assemblytest::WriteFile(dir / "damaged.pdf", "%PDF-1.7\n1 0 obj\n<< /Type /Cat");
    assemblytest::WriteFile(dir / "fake.png", "not a picture");
    // "each" is the one-per-file output folder, and it is also handed in as a text document to get
    // the "a folder" detail.
    fs::create_directories(dir / "each");
    // A folder sits where a merged output named taken.pdf would go; the "merged onto a folder"
    // case must fail with WriterError and leave it untouched, which is checked after the loop.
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
    // Source failures carry the file's name, a colon and the reason (e.g. "gone.png: " plus the
    // errc text). Writer failures carry no file name: a missing output folder gives only the errc
    // text, an empty destination "no destination".
    const std::vector<Case> cases = {
        {"one PDF", {{kFileTypePDF, good, {}, {}}}, dir / "each", false, 1, FailureKind::None, ""},
        {"a damaged PDF", {{kFileTypePDF, dir / "damaged.pdf", {}, {}}}, dir / "each", false, 0,
         FailureKind::CannotOpen, "damaged.pdf: not a PDF that can be read"},
        {"text named as a picture", {{kFileTypeImage, dir / "fake.png", {}, {}}}, dir / "each", false, 0,
         FailureKind::CannotOpen, "fake.png: not a picture that can be read"},
        {"a missing picture", {{kFileTypeImage, dir / "gone.png", {}, {}}}, dir / "each", false, 0,
         FailureKind::CannotOpen, "gone.png: " + Words(std::errc::no_such_file_or_directory)},
        {"a folder as a text document", {{kFileTypeText, dir / "each", {}, {}}}, dir / "each", false, 0,
         FailureKind::CannotOpen, "each: a folder"},
        {"merged, a missing picture", {{kFileTypeImage, dir / "gone.png", {}, {}}}, dir / "gone-picture.pdf", true, 0,
         FailureKind::CannotOpen, "gone.png: " + Words(std::errc::no_such_file_or_directory)},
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
        // fileList is optional; emplace makes it present, so these cases never take the path of an
        // absent list.
        record.fileList.emplace();
        for (const FilesToPDFEntry& e : c.entries) record.fileList->push_back(e);
        record.destinationURL = c.destination;
        // combineIntoOne is a byte, 1 for one merged file at destinationURL and 0 for one output
        // per source inside the destination folder.
        record.combineIntoOne = c.merge ? 1 : 0;
        const AssemblyReport report = ConvertFilesToPDFWithReport(&record);
        EXPECT_EQ(report.success, c.success);
        EXPECT_EQ(report.failure.kind, c.kind);
        EXPECT_EQ(report.failure.detail, c.detail);
        // The description is text meant for the caller to print, so a success (byte 1) must
        // produce none, and every failure case must produce some.
        EXPECT_EQ(DescribeAssemblyReport(report).empty(), c.success == 1);
        // The entry without the report gives the same byte.
        EXPECT_EQ(ConvertFilesToPDF(&record), c.success);
    }
    // The folder in the way is left as it was.
    EXPECT_TRUE(fs::is_directory(dir / "taken.pdf"));

    // A cancel is the reason, in both modes.
    for (bool merge : {false, true}) {
        // A recording target with cancelAfter set to 1, wired in through progressTarget and
        // progressSelector over two entries, makes each mode report Cancelled with success 0.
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
    // A null record is answered with 0 and CannotOpen, the same kind as an unreadable source.
    const AssemblyReport none = ConvertFilesToPDFWithReport(nullptr);
    EXPECT_EQ(none.success, 0);
    EXPECT_EQ(none.failure.kind, FailureKind::CannotOpen);
}

TEST(AssemblyReport, ThePicturesReasonReachesTheReport) {
    testpdf::TempDir dir;
    const fs::path picture = dir / "picture.png";
    // Pillow, run through python3, writes an 8 by 6 red PNG as the one readable picture; ASSERT
    // stops the test if it could not be made.
    ASSERT_EQ(testimage::RunCommand("/usr/bin/python3 -c " +
                                    testimage::ShellQuote("from PIL import Image\nImage.new('RGB', (8, 6), (200, 30, 30)).save('" +
                                                          picture.string() + "')")),
              0);
    assemblytest::WriteFile(dir / "fake.png", "not a picture");
    fs::create_directories(dir / "each");
    fs::create_directories(dir / "taken.pdf");

    struct Case {
        const char* name;
        std::vector<fs::path> files;
        fs::path destination;
        bool combine;
        std::uint8_t success;
        FailureKind kind;
        std::string detail;
    };
    // When combined, one unreadable picture beside a readable one still gives 1 with no failure;
    // only when no picture can be read is the unreadable file's reason reported.
    const std::vector<Case> cases = {
        {"one picture", {picture}, dir / "each", false, 1, FailureKind::None, ""},
        {"text named as a picture", {dir / "fake.png"}, dir / "each", false, 0, FailureKind::CannotOpen,
         "fake.png: not a picture that can be read"},
        {"a missing picture", {dir / "gone.png"}, dir / "each", false, 0, FailureKind::CannotOpen,
         "gone.png: " + Words(std::errc::no_such_file_or_directory)},
        {"into a missing folder", {picture}, dir / "missing", false, 0, FailureKind::WriterError,
         Words(std::errc::no_such_file_or_directory)},
        {"combined, one unreadable", {dir / "fake.png", picture}, dir / "both.pdf", true, 1, FailureKind::None, ""},
        {"combined, none readable", {dir / "fake.png"}, dir / "none.pdf", true, 0, FailureKind::CannotOpen,
         "fake.png: not a picture that can be read"},
        {"combined onto a folder", {picture}, dir / "taken.pdf", true, 0, FailureKind::WriterError,
         "a folder is in the way"},
        {"no destination", {picture}, fs::path(), false, 0, FailureKind::WriterError, "no destination"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImagesToPDFConversion record;
        for (const fs::path& file : c.files) record.fileList.push_back(AssemblyFileEntry{file, std::nullopt});
        record.destinationURL = c.destination;
        record.combineIntoOne = c.combine ? 1 : 0;
        // 612 by 792 points is 8.5 by 11 inches at 72 points an inch.
        record.paperWidth = 612;
        record.paperHeight = 792;
        const AssemblyReport report = ConvertImagesToPDFWithReport(&record);
        EXPECT_EQ(report.success, c.success);
        EXPECT_EQ(report.failure.kind, c.kind);
        EXPECT_EQ(report.failure.detail, c.detail);
        // The plain picture entry must give the same success byte as the report entry for every
        // case.
        EXPECT_EQ(ConvertImagesToPDF(&record), c.success);
    }
    EXPECT_TRUE(fs::is_directory(dir / "taken.pdf"));
    // A null record for pictures is also reported as CannotOpen.
    EXPECT_EQ(ConvertImagesToPDFWithReport(nullptr).failure.kind, FailureKind::CannotOpen);
}

TEST(AssemblyReport, TheTextDocumentsReasonReachesTheReport) {
    testpdf::TempDir dir;
    assemblytest::WriteFile(dir / "a.txt", "Words of a.");
    fs::create_directories(dir / "each");
    fs::create_directories(dir / "taken.pdf");

    struct Case {
        const char* name;
        std::vector<fs::path> files;
        fs::path destination;
        bool combine;
        std::uint8_t success;
        FailureKind kind;
        std::string detail;
    };
    // Text documents go through the same table shape: a missing source reports its name and the
    // errc text, while writer failures report the folder in the way, the missing folder or the
    // empty destination.
    const std::vector<Case> cases = {
        {"one document", {dir / "a.txt"}, dir / "each", false, 1, FailureKind::None, ""},
        {"a missing document", {dir / "gone.txt"}, dir / "each", false, 0, FailureKind::CannotOpen,
         "gone.txt: " + Words(std::errc::no_such_file_or_directory)},
        {"into a missing folder", {dir / "a.txt"}, dir / "missing", false, 0, FailureKind::WriterError,
         Words(std::errc::no_such_file_or_directory)},
        {"combined, only a missing one", {dir / "gone.txt"}, dir / "none.pdf", true, 0, FailureKind::CannotOpen,
         "gone.txt: " + Words(std::errc::no_such_file_or_directory)},
        {"combined onto a folder", {dir / "a.txt"}, dir / "taken.pdf", true, 0, FailureKind::WriterError,
         "a folder is in the way"},
        {"no destination", {dir / "a.txt"}, fs::path(), true, 0, FailureKind::WriterError, "no destination"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextToPDFConversion record;
        for (const fs::path& file : c.files) record.fileList.push_back(AssemblyFileEntry{file, std::nullopt});
        record.destinationURL = c.destination;
        record.combineIntoOne = c.combine ? 1 : 0;
        const AssemblyReport report = ConvertTextDocumentsToPDFWithReport(&record);
        EXPECT_EQ(report.success, c.success);
        EXPECT_EQ(report.failure.kind, c.kind);
        EXPECT_EQ(report.failure.detail, c.detail);
        // The plain text entry must agree with the report entry's success byte.
        EXPECT_EQ(ConvertTextDocumentsToPDF(&record), c.success);
    }
    EXPECT_TRUE(fs::is_directory(dir / "taken.pdf"));
}

}  // namespace

/*
 * Runs one image extraction for a conversion record and reports how it ended. Extract checks the
 * record, opens its source through ImageExtractor, takes the record's settings only once the open
 * succeeds, then extracts, turning each failure into a platform::Failure of a kind and a reason.
 * The report wrapper turns allocation and system errors thrown on the way into NoResources
 * failures, and the other two entry points reduce the report to its success byte or a sentence.
 */
#include "engine/extraction/ExtractImagesFromPDF.h"

#include <new>
#include <system_error>

#include "engine/extraction/ImageExtractor.h"

namespace fs = std::filesystem;

namespace {

// Why the source did not open as a PDF: the system's words when it cannot be reached.
platform::Failure OpenFailure(const fs::path& source) {
    // fs::status reports through ec instead of throwing, so an unreachable path gives the system's
    // own message.
    std::error_code ec;
    const fs::file_status status = fs::status(source, ec);
    if (ec) return {platform::FailureKind::CannotOpen, ec.message()};
    if (fs::is_directory(status)) return {platform::FailureKind::CannotOpen, "a folder"};
    return {platform::FailureKind::CannotOpen, "not a PDF that can be read"};
}

ExtractionReport Failed(platform::Failure failure) {
    ExtractionReport report;
    report.failure = std::move(failure);
    return report;
}

ExtractionReport Extract(const ImageConversion* conversion) {
    if (!conversion) return Failed({platform::FailureKind::CannotOpen, "no record"});
    if (conversion->sourceURL.empty()) return Failed({platform::FailureKind::CannotOpen, "no source"});
    if (conversion->outputFolderURL.empty()) return Failed({platform::FailureKind::WriterError, "no output folder"});
    ImageExtractor extractor;
    switch (extractor.OpenRecordForExtraction(*conversion)) {
        case ConversionFailure::None: break;
        case ConversionFailure::WrongPassword:
            return Failed({platform::FailureKind::WrongPassword, "the document stays locked"});
        // Any other open failure is explained by what the path itself is, not by the
        // ConversionFailure value.
        default: return Failed(OpenFailure(conversion->sourceURL));
    }
    extractor.TakeRecordSettings(*conversion);
    ExtractionReport report;
    report.success = extractor.ExtractImages();
    // The page loop fails the run for one reason only.
    if (!report.success)
        report.failure = {platform::FailureKind::WriterError, "the output names are longer than the file system holds"};
    return report;
}

}  // namespace

ExtractionReport ExtractImagesFromPDFWithReport(const ImageConversion* conversion) {
    try {
        return Extract(conversion);
    } catch (const std::bad_alloc&) {
        return Failed({platform::FailureKind::NoResources, "out of memory"});
    } catch (const std::system_error& error) {
        return Failed({platform::FailureKind::NoResources, error.what()});
    }
}

std::uint8_t ExtractImagesFromPDF(const ImageConversion* conversion) {
    return ExtractImagesFromPDFWithReport(conversion).success;
}

std::string DescribeExtractionReport(const ExtractionReport& report) {
    // A successful report's failure is left default and is not described.
    if (report.success) return {};
    return platform::DescribeFailure(report.failure);
}

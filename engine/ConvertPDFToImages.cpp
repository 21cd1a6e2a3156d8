/*
 * Runs one PDF conversion record and reports how it ended. Convert checks the record, then has an
 * ImageConverter open and unlock the document, take the record's settings and convert the pages,
 * and returns the converter's report. The public entry wraps this so that nothing it throws
 * escapes. ConvertPDFToImages keeps only the success byte, and DescribeConversionReport turns a
 * report into one sentence.
 */
#include <new>
#include <system_error>

#include "engine/ConversionReport.h"
#include "engine/ImageConversion.h"
#include "engine/ImageConverter.h"

namespace {

ConversionReport Failure(ConversionFailure why) { return ConversionReport{0, why, 0, {}}; }

ConversionReport Convert(const ImageConversion* conversion) {
    // A null record, or an empty source or output path, fails as CannotOpen before any file is
    // touched.
    if (!conversion || conversion->sourceURL.empty() || conversion->outputFolderURL.empty())
        return Failure(ConversionFailure::CannotOpen);

    ImageConverter converter;
    const ImageConversionOptions& options = conversion->conversionOptions;
    if (const ConversionFailure why = converter.OpenRecordDocument(*conversion); why != ConversionFailure::None)
        return Failure(why);

    converter.TakeRecordSettings(*conversion);
    converter.SetKeptFiles(conversion->keepExistingFile);
    // The record has a single resolution, so it is given as both the vertical and the horizontal
    // value.
    converter.SetResolution(options.outputResolution, options.outputResolution);
    converter.SetColorModel(options.colorModel);
    converter.ConvertPages(conversion->resizeEnabled, conversion->resizeOptions);
    // Either a clean success or the first failure that MarkFailed recorded during the page loop.
    return converter.Report();
}

const char* FailureText(ConversionFailure failure) {
    // CannotOpen gets its own wording here; every other kind takes the platform's text.
    if (failure == ConversionFailure::CannotOpen) return "the file cannot be opened as a PDF";
    return platform::DescribeFailureKind(failure);
}

}  // namespace

ConversionReport ConvertPDFToImagesWithReport(const ImageConversion* conversion) {
    try {
        return Convert(conversion);
    } catch (...) {
        // Memory or threads that could not be had outside any page: the document fails, and
        // the caller, which catches nothing, goes on.
        return Failure(ConversionFailure::NoResources);
    }
}

std::uint8_t ConvertPDFToImages(const ImageConversion* conversion) {
    return ConvertPDFToImagesWithReport(conversion).success;
}

std::string DescribeConversionReport(const ConversionReport& report) {
    if (report.success) return "";
    // Page 3 gives the prefix "page 3: ". Page 0 is a failure of the whole document and gets no
    // prefix.
    std::string text = report.page > 0 ? "page " + std::to_string(report.page) + ": " : std::string();
    text += FailureText(report.failure);
    if (!report.detail.empty()) text += " (" + report.detail + ")";
    return text;
}

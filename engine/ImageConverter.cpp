/*
 * Implements the converter's opening, its settings and its failure report. OpenRecordDocument
 * stores the record's password first, because UnlockDocument reads it, then opens the document and
 * unlocks it only when it is encrypted. The setters copy record values into the fields that the
 * page loop reads later. MarkFailed and Report share `success` and `report_`: the first caller to
 * clear the flag writes the reason under `reportMutex_`, and Report reads both under the same
 * lock.
 */
#include "engine/ImageConverter.h"

#include <limits>
#include <system_error>

#include "platform/MainQueue.h"

ImageConverter::ImageConverter() = default;

// The temporary source file is removed only after the source and the document holding it are
// released. The error_code overload of remove does not throw, so a failed removal cannot escape
// the destructor.
ImageConverter::~ImageConverter() {
    sourceImage.reset();
    pdfDocument.reset();
    encodedData.clear();
    if (sourceIsTemporary && !sourceURL.empty()) {
        std::error_code ignored;
        std::filesystem::remove(sourceURL, ignored);
    }
    outputImage.reset();
}

void ImageConverter::SetPassword(const std::optional<std::string>& value) { password = value; }

bool ImageConverter::OpenPDFDocument(const std::filesystem::path& url, bool quiet) {
    // Recorded even when opening fails.
    sourceURL = url;
    pdfDocument = platform::PdfDocument::Open(url, quiet);
    return pdfDocument != nullptr;
}

ConversionFailure ImageConverter::OpenRecordDocument(const ImageConversion& conversion, bool quiet) {
    SetPassword(conversion.conversionOptions.password);
    if (!OpenPDFDocument(conversion.sourceURL, quiet)) return ConversionFailure::CannotOpen;
    // An encrypted document with no password, or a refused one, fails as WrongPassword.
    if (IsDocumentEncrypted() && !UnlockDocument()) return ConversionFailure::WrongPassword;
    return ConversionFailure::None;
}

void ImageConverter::TakeRecordSettings(const ImageConversion& conversion) {
    const ImageConversionOptions& options = conversion.conversionOptions;
    SetNamingOptions(conversion.outputBaseName, conversion.numberPagesFromRangeStart, conversion.overwriteExistingFile);
    SetProgressCallback(conversion.progressCallback.progressTarget, conversion.progressCallback.progressSelector);
    SetOutputOptions(options.imageType, conversion.outputFolderURL, options.compressionQuality);
    SetPageRange(options.startPage, options.endPage, options.pageRangeType);
}

bool ImageConverter::IsDocumentEncrypted() const { return pdfDocument && pdfDocument->IsEncrypted(); }

bool ImageConverter::UnlockDocument() {
    // An absent password fails without asking the document; an empty string is still tried.
    if (!pdfDocument || !password) return false;
    return pdfDocument->Unlock(*password);
}

// Unlocks as a side effect: false for no document, an unencrypted one, or one the stored password
// opens.
bool ImageConverter::IsDocumentLocked() {
    if (!pdfDocument || !pdfDocument->IsEncrypted()) return false;
    return !UnlockDocument();
}

void ImageConverter::SetNamingOptions(const std::optional<std::string>& baseName, std::uint8_t numberFromRangeStart,
                                      std::uint8_t overwrite) {
    outputBaseName = baseName;
    numberPagesFromRangeStart = numberFromRangeStart;
    overwriteExistingFile = overwrite;
}

void ImageConverter::SetPageRange(std::int64_t firstPage, std::int64_t lastPage, std::int32_t rangeType) {
    startPage = firstPage;
    endPage = lastPage;
    pageRangeType = rangeType;
}

void ImageConverter::SetProgressCallback(ProgressTarget* target, ProgressSelector selector) {
    progressTarget = target;
    progressSelector = selector;
}

namespace {

// A double as a 32-bit float; values beyond the float's range become its largest (a plain
// conversion of them is undefined).
float ToFloat(double value) {
    // For example, 1e40 becomes the largest float instead of an undefined conversion.
    if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::max();
    if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::max();
    return static_cast<float>(value);
}

}  // namespace

void ImageConverter::SetOutputOptions(std::int32_t type, const std::filesystem::path& destination, double value) {
    imageType = type;
    destinationURL = destination;
    quality = ToFloat(value);
}

// Y comes first. Values above 2^24 may round in the float.
void ImageConverter::SetResolution(std::int64_t resolutionYValue, std::int64_t resolutionXValue) {
    resolutionY = static_cast<float>(resolutionYValue);
    resolutionX = static_cast<float>(resolutionXValue);
}

void ImageConverter::SetColorModel(std::int32_t model) { colorModel = model; }
void ImageConverter::SetQuality(double value) { quality = ToFloat(value); }
void ImageConverter::SetImageType(std::int32_t type) { imageType = type; }
void ImageConverter::SetDestinationURL(const std::filesystem::path& url) { destinationURL = url; }
void ImageConverter::SetOrientation(std::int32_t value) { orientation = value; }

// Angles that mean the same turn share a value: 90 and -270 both give 6. Any other angle, such as
// 45 or 450, leaves orientation as it was.
void ImageConverter::SetOrientationFromAngle(std::int64_t angle) {
    switch (angle) {
        case 0:
        case 360: orientation = 1; break;
        case 90:
        case -270: orientation = 6; break;
        case 180:
        case -180: orientation = 3; break;
        case 270:
        case -90: orientation = 8; break;
        default: break;
    }
}

// Without a target, the run is never cancelled.
bool ImageConverter::IsCancelled() const { return progressTarget && progressTarget->isConversionCancelled(); }

void ImageConverter::ReportPageProgress(long number, bool wait) const {
    if (!progressTarget || !progressSelector) return;
    // The target and selector are copied into the closure, so the main queue calls them with the
    // values from this moment.
    if (wait) {
        ProgressTarget* target = progressTarget;
        ProgressSelector selector = progressSelector;
        platform::PerformOnMainQueueAndWait([target, selector, number] { (target->*selector)(number); });
    } else {
        platform::PostToMainQueue(ReportPageProgressBlock{progressTarget, progressSelector, number});
    }
}

void ImageConverter::MarkFailed(ConversionFailure why, long page, std::string detail) {
    std::lock_guard lock(reportMutex_);
    // exchange clears the flag and returns its old value. Only the first failure sees 1 and writes
    // its reason; when two pages fail, the later one returns here.
    if (success.exchange(0) == 0) return;  // an earlier failure holds the report
    report_.failure = why;
    report_.page = page;
    report_.detail = std::move(detail);
}

ConversionReport ImageConverter::Report() const {
    std::lock_guard lock(reportMutex_);
    ConversionReport r = report_;
    r.success = success.load();
    // On success, any stored reason is dropped and a clean report is returned.
    if (r.success) r = ConversionReport{1, ConversionFailure::None, 0, {}};
    return r;
}

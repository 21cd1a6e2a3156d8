/*
 * Converts a list of PDF, text and picture entries into PDF, either one output file per entry or
 * one merged document with an outline entry per file. Both paths report progress per entry and
 * check for cancellation after each one. Each keeps a failure reason next to its result.
 * ConvertFilesToPDFWithReport checks the record, picks the path by combineIntoOne and turns
 * exceptions into NoResources failures. The merge runs its PDF reading, insertion and final write
 * on a DocumentThread that keeps those objects alive. Saves go through SafeSavePDF and
 * SafeSavePDFWritten.
 */
#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <system_error>

#include "Common UI Code/OVXUtil.h"
#include "engine/pdfassembly/PDFAssembly.h"
#include "platform/BufferPool.h"

namespace fs = std::filesystem;

namespace {

bool IsFile(const fs::path& path) {
    std::error_code ec;
    // The error_code form gives false for a missing or unreadable path instead of throwing.
    return fs::is_regular_file(path, ec);
}

std::optional<std::vector<std::uint8_t>> FileBytes(const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    // The size is read before opening. If the file shrinks or the read fails, the short read is
    // caught below and gives nullopt.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) return std::nullopt;
    // An empty file skips fread and yields an empty vector.
    const std::size_t read = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), in);
    std::fclose(in);
    if (read != bytes.size()) return std::nullopt;
    return bytes;
}

// The converters of the image and text entries, set from the record.
void SetUp(ImagesToPDFConverter& images, const FilesToPDFConversion& record) {
    images.SetPageOptions(record.paperOrientation, record.imageType, record.colorModel, record.pageSizeMode,
                          record.scalePercent, record.paperWidth, record.paperHeight, record.leftMargin,
                          record.rightMargin, record.topMargin, record.bottomMargin, record.compressionQuality,
                          record.maximumResolution, record.writeOptions);
    images.SetProgressCallback(record.progressTarget, record.progressSelector);
}

void SetUp(TextToPDFConverter& text, const FilesToPDFConversion& record) {
    text.SetPageOptions(record.paperOrientation, record.writeOptions, record.textAttributes,
                        record.applyTextAttributes, record.paperWidth, record.paperHeight, record.leftMargin,
                        record.rightMargin, record.topMargin, record.bottomMargin);
    text.SetProgressCallback(record.progressTarget, record.progressSelector);
}

bool Cancelled(const FilesToPDFConversion& record) {
    // Without a progress target, a conversion is never cancelled.
    return record.progressTarget && record.progressTarget->isConversionCancelled();
}

// A PDF entry's document when its pages may be taken: it opens, is unlocked, allows printing
// when encrypted, and has pages.
std::unique_ptr<platform::PdfSource> UsablePdf(const FilesToPDFEntry& entry, platform::PdfSource::OpenResult* result) {
    std::unique_ptr<platform::PdfSource> source = platform::PdfSource::Open(*entry.filePath, entry.password, result);
    // An encrypted document that forbids printing counts as unusable, as does one with zero pages;
    // result still tells why the open went as it did.
    if (!source || (source->IsEncrypted() && !source->AllowsPrinting()) || source->PageCount() == 0) return nullptr;
    return source;
}

using platform::Failure;
using platform::FailureKind;

Failure PdfOpenFailure(const fs::path& file, platform::PdfSource::OpenResult opened) {
    if (opened == platform::PdfSource::OpenResult::WrongPassword)
        return AssemblyEntryFailure(file, FailureKind::WrongPassword, "the document stays locked");
    if (opened == platform::PdfSource::OpenResult::CannotOpen)
        return AssemblyEntryFailure(file, FailureKind::CannotOpen, "not a PDF that can be read");
    // Any other result, including a successful open whose document was refused by UsablePdf, means
    // no page could be taken.
    return AssemblyEntryFailure(file, FailureKind::PageUnreadable, "no page that may be taken");
}

// These are declared here because the public wrappers below call them before their definitions.
std::uint8_t EachFile(const FilesToPDFConversion& record, Failure& why);
std::uint8_t MergeFiles(const FilesToPDFConversion& record, Failure& why);

}  // namespace

std::int64_t PdfEntryAngle(std::optional<double> angle) {
    const std::int64_t a = ImagesToPDFConverter::EntryAngle(angle);
    // EntryAngle gives 0 outside -270 to 270 and truncates; only quarter turns survive here, so
    // 180 stays 180, 45 becomes 0 and 89.9 becomes 89, then 0.
    return a % 90 == 0 ? a : 0;
}

std::uint8_t ConvertEachFileToPDF(const FilesToPDFConversion& record) {
    // The failure reason is thrown away; only the result is returned.
    Failure ignored;
    return EachFile(record, ignored);
}

std::uint8_t MergeFilesToPDF(const FilesToPDFConversion& record) {
    Failure ignored;
    return MergeFiles(record, ignored);
}

namespace {

// The result is the last entry's, and so is the reason: `why` holds the reason of the last
// entry that failed, cleared by one that succeeds after it.
std::uint8_t EachFile(const FilesToPDFConversion& record, Failure& why) {
    // A missing list or destination fails without touching any file.
    if (!record.fileList || record.destinationURL.empty()) return 0;
    // Starts at 1, so a list with no present entries succeeds.
    std::uint8_t result = 1;
    for (const std::optional<FilesToPDFEntry>& entry : *record.fileList) {
        if (!entry) continue;
        const std::optional<fs::path>& path = entry->filePath;
        // The output's unique name in the destination folder, with a pdf extension, is chosen
        // before any work on the entry.
        const fs::path output =
            path ? GetUniqueFileURLForFile(record.destinationURL, *path, "pdf", false) : fs::path();
        // Reported for every present entry, including one without a path.
        ReportAssemblyStatus(record.progressTarget, record.progressSelector, kStatusNextFile);
        if (path && !path->empty()) {
            switch (entry->fileType) {
                case kFileTypePDF: {
                    if (!IsFile(*path)) break;  // a missing document leaves no trace
                    platform::PdfSource::OpenResult opened;
                    std::unique_ptr<platform::PdfSource> source = UsablePdf(*entry, &opened);
                    // Only an unreadable file fails outright. A wrong password, forbidden printing
                    // or no pages fall through to the unchanged copy below.
                    if (!source && opened == platform::PdfSource::OpenResult::CannotOpen) {
                        result = 0;
                        why = PdfOpenFailure(*path, opened);
                        break;
                    }
                    if (source) {
                        const std::optional<std::vector<std::uint8_t>> bytes =
                            source->WriteTurned(static_cast<int>(PdfEntryAngle(entry->angle)), record.writeOptions);
                        // directFallback is false here, so a failed save falls through to the copy
                        // below.
                        if (bytes && SafeSavePDF(*bytes, output, false)) {
                            result = 1;
                            why = {};
                            break;
                        }
                    }
                    // Locked, unprintable, empty or not rewritable: the document as it is.
                    const std::optional<std::vector<std::uint8_t>> original = FileBytes(*path);
                    // An empty original gives an empty vector, which SafeSavePDF refuses, so the
                    // entry fails.
                    result = original && SafeSavePDF(*original, output, true) ? 1 : 0;
                    if (!original)
                        why = AssemblyEntryFailure(*path, FailureKind::CannotOpen, "its bytes cannot be read");
                    else
                        why = result ? Failure() : WhyNotWritten(output);
                    break;
                }
                case kFileTypeText: {
                    TextToPDFConverter text;
                    SetUp(text, record);
                    // The text converter writes the output file itself.
                    result = text.ConvertTextDocument(*path, output) ? 1 : 0;
                    why = result ? Failure() : text.DocumentFailure(*path, output);
                    break;
                }
                case kFileTypeImage: {
                    ImagesToPDFConverter images;
                    SetUp(images, record);
                    platform::PdfBuilder document;
                    result = 0;
                    // Set in advance, so a failed AddImagePage leaves the picture's reason.
                    why = PictureEntryFailure(*path);
                    if (images.AddImagePage(*path, &document, 0, entry->angle)) {
                        const std::optional<std::vector<std::uint8_t>> bytes = document.Write(record.writeOptions);
                        result = bytes && SafeSavePDF(*bytes, output, true) ? 1 : 0;
                        if (!bytes)
                            why = AssemblyEntryFailure(*path, FailureKind::WriterError, "the document could not be made");
                        else
                            why = result ? Failure() : WhyNotWritten(output);
                    }
                    break;
                }
                default: break;  // nothing to do, the result stays
            }
        }
        // Checked after the entry's file is written. Files already written stay, and the run
        // returns 0 even when the last entry succeeded.
        if (Cancelled(record)) {
            why = FailureKind::Cancelled;
            return 0;
        }
    }
    return result;
}

// `why` holds the reason of the first entry that gave no page, or of the write.
std::uint8_t MergeFiles(const FilesToPDFConversion& record, Failure& why) {
    // A merge needs a destination file path, not a folder.
    if (!record.fileList || record.destinationURL.empty()) return 0;
    // The PDF documents are read, merged and written on a thread of their own, which frees them
    // after the write while this returns (see DocumentThread). Pictures and text documents are
    // made here, and the reports given here.
    platform::DocumentThread thread;
    std::shared_ptr<platform::PdfBuilder> held;
    thread.Run([&] {
        // Kept first, freed last: the documents' objects are freed under it too.
        thread.Keep(std::make_shared<platform::FreedBlocksMergedAtOnce>());
        // The builder is made on the document thread, after the object kept first.
        held = std::make_shared<platform::PdfBuilder>();
    });
    // Kept by the thread, so the builder outlives this function until the thread frees it, and
    // merged stays valid below.
    thread.Keep(held);
    platform::PdfBuilder& merged = *held;
    // Written as qpdf writes merged pages, without object streams: packing them costs a fair
    // share of the merge's time.
    merged.SetObjectStreams(false);
    // The position where the next page is inserted; each outline entry points at it.
    int index = 0;
    for (const std::optional<FilesToPDFEntry>& entry : *record.fileList) {
        if (!entry) continue;
        ReportAssemblyStatus(record.progressTarget, record.progressSelector, kStatusNextFile);
        const std::optional<fs::path>& path = entry->filePath;
        if (path && !path->empty()) {
            // Each outline entry is titled by the file name without its extension.
            const std::string title = FileNameWithoutExtension(*path);
            switch (entry->fileType) {
                case kFileTypePDF: {
                    if (!IsFile(*path)) {
                        // Only the first entry's reason is kept; later failures leave it.
                        if (why.ok()) why = AssemblyEntryFailure(*path, FailureKind::CannotOpen, WhyNotAFile(*path));
                        break;
                    }
                    std::shared_ptr<platform::PdfSource> source;
                    platform::PdfSource::OpenResult opened = platform::PdfSource::OpenResult::Opened;
                    // Opening and insertion both run on the document thread. index grows by the
                    // pages inserted: at 3, a five-page document takes 3 to 7 and leaves index at
                    // 8.
                    thread.Run([&] {
                        source = UsablePdf(*entry, &opened);
                        if (source)
                            index += merged.InsertPdfSource(*source, index, static_cast<int>(PdfEntryAngle(entry->angle)),
                                                            title);
                    });
                    // opened starts as Opened, so a document that opened but was refused maps to
                    // PageUnreadable.
                    if (!source && why.ok()) why = PdfOpenFailure(*path, opened);
                    if (source) thread.Keep(std::move(source));  // read by the merged pages until the write
                    break;
                }
                case kFileTypeText: {
                    // The text is rendered to a temporary PDF whose pages are then copied in.
                    // Without a temporary path, the entry is skipped with no reason.
                    const std::optional<fs::path> temporary = GetTemporaryFileURL();
                    if (!temporary) break;
                    TextToPDFConverter text;
                    SetUp(text, record);
                    text.combiningStep = 1;
                    if (text.ConvertTextDocument(*path, *temporary) && IsFile(*temporary)) {
                        // Only the pages with something on them; the entry points at the first.
                        const int taken = InsertNonBlankPages(merged, *temporary, index);
                        if (taken > 0 && merged.AddOutlineEntry(title, index)) index += taken;
                    } else if (why.ok()) {
                        why = text.DocumentFailure(*path, *temporary);
                    }
                    std::error_code ignored;
                    // The temporary file is removed whether or not the conversion worked, and
                    // removal errors are ignored.
                    fs::remove(*temporary, ignored);
                    break;
                }
                case kFileTypeImage: {
                    ImagesToPDFConverter images;
                    SetUp(images, record);
                    // A picture gives one page at index, with an outline entry pointing at it.
                    if (images.AddImagePage(*path, &merged, index, entry->angle)) {
                        merged.AddOutlineEntry(title, index);
                        ++index;
                    } else if (why.ok()) {
                        why = PictureEntryFailure(*path);
                    }
                    break;
                }
                default: break;
            }
        }
        // Nothing is written on cancel: the merged document is dropped.
        if (Cancelled(record)) {
            why = FailureKind::Cancelled;
            return 0;
        }
    }
    if (merged.PageCount() == 0) {
        // An earlier entry's reason takes precedence over this general one.
        if (why.ok()) why = {FailureKind::PageUnreadable, "no entry gave a page"};
        return 0;
    }
    ReportAssemblyStatus(record.progressTarget, record.progressSelector, kStatusWritingDocument);
    // Written straight into its temporary file, as qpdf writes: no copy of the whole document in
    // memory, allocated and freed among the merge's many small objects.
    bool saved = false;
    // The final write also runs on the document thread, straight into the temporary file. The
    // in-memory Write is only the fallback, and directFallback is false.
    thread.Run([&] {
        saved = SafeSavePDFWritten([&](const fs::path& file) { return merged.WriteFile(file, record.writeOptions); },
                                   [&] { return merged.Write(record.writeOptions); }, record.destinationURL, false);
    });
    ReportAssemblyStatus(record.progressTarget, record.progressSelector, kStatusDocumentWritten);
    // The entries that gave nothing were skipped: what the merge reports is its write.
    why = saved ? Failure() : WhyNotWritten(record.destinationURL);
    return saved ? 1 : 0;
}

}  // namespace

AssemblyReport ConvertFilesToPDFWithReport(const FilesToPDFConversion* record) {
    AssemblyReport report;
    // Both checks give a report with success 0 and a reason before any entry is touched.
    if (!record || !record->fileList) {
        report.failure = {FailureKind::CannotOpen, "no file list"};
        return report;
    }
    if (record->destinationURL.empty()) {
        report.failure = {FailureKind::WriterError, "no destination"};
        return report;
    }
    try {
        // combineIntoOne chooses between the single merged file and one file per entry.
        report.success = record->combineIntoOne ? MergeFiles(*record, report.failure) : EachFile(*record, report.failure);
    } catch (const std::bad_alloc&) {
        report.success = 0;
        report.failure = {FailureKind::NoResources, "out of memory"};
    } catch (const std::exception& error) {
        report.success = 0;
        report.failure = {FailureKind::NoResources, error.what()};
    } catch (...) {
        report.success = 0;
        report.failure = {FailureKind::NoResources, {}};
    }
    // A successful run reports no failure, whatever reason the run left.
    if (report.success) report.failure = {};
    return report;
}

std::uint8_t ConvertFilesToPDF(const FilesToPDFConversion* record) {
    // The report's reason is dropped.
    return ConvertFilesToPDFWithReport(record).success;
}

std::string DescribeAssemblyReport(const AssemblyReport& report) {
    // A success describes as an empty string.
    if (report.success) return {};
    return platform::DescribeFailure(report.failure);
}

// extension() takes the text from the last dot, so "page.tar.html" counts and a name without a dot
// never does.
bool IsHTMLFile(const fs::path& file) {
    // Exactly these spellings: "Html", ".shtml" and the like are not taken for HTML here.
    const std::string extension = file.extension().string();
    return extension == ".html" || extension == ".HTML" || extension == ".htm" || extension == ".HTM";
}

/*
 * Converts text documents to PDF with Qt. Each document is loaded into a QTextDocument and may be
 * given the chosen text attributes. It is then laid out page by page onto a QPdfWriter in a
 * temporary file, which is either moved into place as printed or reread without its blank pages
 * and saved. ConvertEachDocument writes one PDF per listed file into the destination folder, while
 * CombineDocuments gathers every document's pages into one builder and writes it once; the
 * combiningStep field it sets is what switches ConvertTextDocument between those two outputs.
 * Problems are kept in the converter's failure field and handed back in an AssemblyReport.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <QAbstractTextDocumentLayout>
#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <exception>
#include <system_error>

#include "Common UI Code/OVXUtil.h"
#include "engine/pdfassembly/PDFAssembly.h"
#include "engine/pdfassembly/TextDocumentReaders.h"
#include "platform/PdfDocument.h"
#include "platform/PdfText.h"

namespace fs = std::filesystem;

namespace {

// Text layout and PDF printing need a GUI application for their fonts. A program that has
// none gets one of our own on its main thread, without a display; a program with a non-GUI
// application, or a call from another thread before one exists, cannot lay text out.
bool HaveGuiApplication() {
    // An existing GUI application is used as is; a plain QCoreApplication cannot become one, so
    // with it text cannot be laid out.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return true;
    if (QCoreApplication::instance()) return false;
    // On Linux the main thread's id equals the process id, so a differing id means a later thread,
    // which is not allowed to create the application.
    if (static_cast<pid_t>(::syscall(SYS_gettid)) != ::getpid()) return false;
    // The strings, argv and argc are static because QGuiApplication keeps using argc and argv for
    // its whole lifetime; "-platform offscreen" picks the offscreen plugin so no display is
    // needed.
    static char name[] = "vellipse";
    static char option[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = {name, option, platform, nullptr};
    static int argc = 3;
    // A static local is initialised once, so every later call on the main thread reuses this
    // application, which is never deleted.
    static QGuiApplication* application = new QGuiApplication(argc, argv);
    return application != nullptr;
}

// Family and size go both on the default font and into a character format merged over the whole
// document, so rich text that carries its own fonts is overridden too; colour goes only into the
// format, each component clamped into 0..1, so a red of 1.4 becomes 1.0.
void ApplyAttributes(QTextDocument& document, const TextAttributes& attributes) {
    if (attributes.empty()) return;
    QTextCharFormat format;
    QFont font = document.defaultFont();
    if (attributes.fontFamily) {
        format.setFontFamilies({QString::fromStdString(*attributes.fontFamily)});
        font.setFamilies({QString::fromStdString(*attributes.fontFamily)});
    }
    // A size of zero or less leaves the document's sizes alone.
    if (attributes.fontSize > 0) {
        format.setFontPointSize(attributes.fontSize);
        font.setPointSizeF(attributes.fontSize);
    }
    if (attributes.color) {
        const TextColor& c = *attributes.color;
        format.setForeground(QBrush(QColor::fromRgbF(static_cast<float>(std::clamp(c.red, 0.0, 1.0)),
                                                     static_cast<float>(std::clamp(c.green, 0.0, 1.0)),
                                                     static_cast<float>(std::clamp(c.blue, 0.0, 1.0)),
                                                     static_cast<float>(std::clamp(c.alpha, 0.0, 1.0)))));
    }
    document.setDefaultFont(font);
    QTextCursor cursor(&document);
    cursor.select(QTextCursor::Document);
    // Merging sets only the properties placed in the format, so bold, italics and the like in rich
    // text survive.
    cursor.mergeCharFormat(format);
}

// A file that is removed when the scope ends.
struct RemovedFile {
    fs::path path;
    ~RemovedFile() {
        std::error_code ignored;
        if (!path.empty()) fs::remove(path, ignored);
    }
};

bool IsFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Any exception from the function becomes 0, the failure value of the callers.
template <typename Function>
std::uint8_t Guarded(Function&& function) {
    try {
        return function();
    } catch (...) {
        return 0;
    }
}

}  // namespace

// SetPageOptions empties the file list and destination, so they must be assigned after it.
void TextToPDFConverter::SetOptions(const TextToPDFConversion& record) {
    SetPageOptions(record.paperOrientation, record.writeOptions, record.textAttributes, record.applyTextAttributes,
                   record.paperWidth, record.paperHeight, record.leftMargin, record.rightMargin, record.topMargin,
                   record.bottomMargin);
    fileList = record.fileList;
    destinationURL = record.destinationURL;
}

// Only page and text settings are taken; the file list and destination are cleared and must be set
// again before a run.
void TextToPDFConverter::SetPageOptions(std::int64_t orientation, const PDFWriteOptions& options,
                                        const TextAttributes& attributes, std::uint8_t apply, double width,
                                        double height, double left, double right, double top, double bottom) {
    paperOrientation = orientation;
    writeOptions = options;
    textAttributes = attributes;
    applyTextAttributes = apply;
    paperWidth = width;
    paperHeight = height;
    leftMargin = left;
    rightMargin = right;
    topMargin = top;
    bottomMargin = bottom;
    fileList.clear();
    destinationURL.clear();
}

void TextToPDFConverter::SetProgressCallback(ProgressTarget* target, ProgressSelector selector) {
    progressTarget = target;
    progressSelector = selector;
}

void TextToPDFConverter::Report(long status) const { ReportAssemblyStatus(progressTarget, progressSelector, status); }

// Without a progress target nothing can cancel the run.
bool TextToPDFConverter::Cancelled() const { return progressTarget && progressTarget->isConversionCancelled(); }

// Fails when no paper layout fits the sizes and margins, when no GUI application can be had, or
// when the document cannot be loaded.
bool TextToPDFConverter::PrintDocument(const fs::path& documentURL, const fs::path& file) const {
    const std::optional<PaperLayout> paper =
        MakePaperLayout(paperWidth, paperHeight, paperOrientation, leftMargin, rightMargin, topMargin, bottomMargin);
    if (!paper || !HaveGuiApplication()) return false;
    QTextDocument document;
    const std::optional<bool> rich = pdfassembly::LoadTextDocument(documentURL, document);
    if (!rich) return false;
    // The attributes always reach plain text, but rich text gets them only when
    // applyTextAttributes is set.
    if (!*rich || applyTextAttributes) ApplyAttributes(document, textAttributes);
    {
        // The writer lives in its own block so it is destroyed, and its file finished, before the
        // file is checked below.
        QPdfWriter writer(QString::fromStdString(file.string()));
        // The page is the paper as turned; Qt adds no margin of its own beyond ours.
        const QPageSize size(QSizeF(paper->width, paper->height), QPageSize::Point, QString(), QPageSize::ExactMatch);
        // Portrait is passed because the paper width and height already reflect the orientation.
        const QPageLayout layout(size, QPageLayout::Portrait,
                                 QMarginsF(leftMargin, topMargin, rightMargin, bottomMargin), QPageLayout::Point,
                                 QMarginsF());
        if (!writer.setPageLayout(layout)) return false;
        writer.setCreator(QStringLiteral("Vellipse"));
        // The writer's resolution in dots per inch over 72 points per inch turns points into
        // device units; at 1200 dpi the scale is about 16.67, so a 468-point printable width
        // becomes 7800 units.
        const double scale = writer.resolution() / 72.0;
        const QSizeF area(paper->printableWidth * scale, paper->printableHeight * scale);
        // Laying out on the writer itself makes the font metrics match the printed page; the
        // margin is zero because the page layout already holds the margins.
        document.documentLayout()->setPaintDevice(&writer);
        document.setUseDesignMetrics(true);
        document.setDocumentMargin(0);
        document.setPageSize(area);
        // At least one page is printed, so an empty document still gives a file; its blank page is
        // dropped later outside a combining step.
        const int pages = std::max(1, document.pageCount());
        QPainter painter;
        if (!painter.begin(&writer)) return false;
        for (int i = 0; i < pages; ++i) {
            // If a new page cannot be started the loop stops and what was drawn is still finished.
            if (i > 0 && !writer.newPage()) break;
            painter.save();
            // Page i shows the strip of the continuous layout from i times the page height down
            // one page height; with a height of 10000 units, page 2 shows 20000 to 30000, shifted
            // up to the top.
            const QRectF view(0, i * area.height(), area.width(), area.height());
            painter.translate(0, -view.top());
            painter.setClipRect(view);
            QAbstractTextDocumentLayout::PaintContext context;
            // Lines that only touch the page's edge belong to the next page or the one before:
            // drawn here they would be clipped away but still stand in the page's text.
            context.clip = view.adjusted(0, 1, 0, -1);
            // Text with no colour of its own is drawn black.
            context.palette.setColor(QPalette::Text, Qt::black);
            document.documentLayout()->draw(&painter, context);
            painter.restore();
        }
        if (!painter.end()) return false;
    }
    // A printed file counts only when it opens as a PDF.
    return IsFile(file) && platform::PdfDocument::Open(file) != nullptr;
}

// The temporary file is removed when this returns, whatever the outcome; after a successful rename
// it is already gone and the removal does nothing.
bool TextToPDFConverter::ConvertTextDocument(const fs::path& documentURL, const fs::path& outputURL) {
    if (outputURL.empty()) return false;
    const std::optional<fs::path> temporary = GetTemporaryFileURL();
    if (!temporary) return false;
    RemovedFile printed{*temporary};
    if (!PrintDocument(documentURL, *temporary)) return false;

    if (combiningStep) {
        // The pages as laid out, for a caller that collects them.
        std::error_code ec;
        // An output that is a directory is refused.
        if (fs::is_directory(outputURL, ec)) return false;
        // Rename fails across file systems, so a copy that overwrites any existing file is tried
        // next.
        fs::rename(*temporary, outputURL, ec);
        if (ec) {
            ec.clear();
            fs::copy_file(*temporary, outputURL, fs::copy_options::overwrite_existing, ec);
        }
        return !ec && IsFile(outputURL);
    }

    // Outside a combining step the printed pages are reread, blank ones dropped, and the rest
    // written with the chosen write options.
    platform::PdfBuilder document;
    // A document of blank pages only gives no PDF.
    if (InsertNonBlankPages(document, *temporary, 0) == 0) return false;
    const std::optional<std::vector<std::uint8_t>> bytes = document.Write(writeOptions);
    return bytes && SafeSavePDF(*bytes, outputURL, true);
}

// The printed file is opened once for drawing and once for text, both needed by the blank test.
// The index is clamped into 0..page count, so index 7 on a 3-page builder inserts at 3. A partial
// insertion is undone and gives 0. Blank pages are removed from the back so earlier indices stay
// valid; a page whose removal fails stays counted. The result is the number of pages left in.
int InsertNonBlankPages(platform::PdfBuilder& document, const fs::path& printed, int index) {
    std::unique_ptr<platform::PdfDocument> drawn = platform::PdfDocument::Open(printed);
    std::unique_ptr<platform::PdfTextReader> text = platform::PdfTextReader::Open(printed, std::nullopt);
    if (!drawn || !text) return 0;
    const int before = document.PageCount();
    const int at = std::clamp(index, 0, before);
    const int inserted = document.InsertPdfFile(printed, at);
    if (inserted != drawn->PageCount()) {
        for (int i = inserted - 1; i >= 0; --i) document.RemovePage(at + i);
        return 0;
    }
    int taken = inserted;
    for (int i = inserted - 1; i >= 0; --i)
        if (IsPDFPageBlank(PDFPageRef{drawn.get(), text.get(), i}) && document.RemovePage(at + i)) --taken;
    return taken;
}

// Why no PDF was made of a document: the file, the place it was to be written, or the document.
platform::Failure TextToPDFConverter::DocumentFailure(const fs::path& document, const fs::path& output) const {
    // The checks run in order: a missing or unusual document first, then a destination that cannot
    // be written, then the document itself.
    if (!IsFile(document))
        return AssemblyEntryFailure(document, platform::FailureKind::CannotOpen, WhyNotAFile(document));
    if (std::optional<platform::Failure> why = DestinationFailure(output)) return *why;
    return AssemblyEntryFailure(document, platform::FailureKind::CannotOpen, "no PDF could be made of it");
}

std::uint8_t TextToPDFConverter::ConvertEachDocument() {
    // Zero makes each conversion write its own PDF without blank pages.
    combiningStep = 0;
    failure = {};
    // An empty list succeeds with nothing written.
    if (fileList.empty()) return 1;
    if (destinationURL.empty()) {
        failure = {platform::FailureKind::WriterError, "no destination"};
        return 0;
    }
    std::uint8_t result = 1;
    for (const std::optional<AssemblyFileEntry>& entry : fileList) {
        if (!entry || !entry->filePath) continue;
        // Each output gets a name not yet used in the destination folder, with the pdf extension.
        const fs::path output = GetUniqueFileURLForFile(destinationURL, *entry->filePath, "pdf", false);
        Report(kStatusNextFile);
        // The result and failure are replaced for each file, so what is returned is that of the
        // last file converted.
        result = ConvertTextDocument(*entry->filePath, output) ? 1 : 0;
        failure = result ? platform::Failure() : DocumentFailure(*entry->filePath, output);
        // Cancellation is checked only after a file is done, so the current file is always
        // finished first.
        if (Cancelled()) {
            failure = platform::FailureKind::Cancelled;
            return 0;
        }
    }
    return result;
}

// An empty list, or one where no document gave a page, fails with a page failure, unless an
// earlier document's failure was already kept.
std::uint8_t TextToPDFConverter::CombineDocuments() {
    failure = {};
    if (destinationURL.empty()) {
        failure = {platform::FailureKind::WriterError, "no destination"};
        return 0;
    }
    platform::PdfBuilder combined;
    // One makes ConvertTextDocument move the printed pages, blank ones included, into the
    // temporary file.
    combiningStep = 1;
    int index = 0;
    for (const std::optional<AssemblyFileEntry>& entry : fileList) {
        if (!entry || !entry->filePath) continue;
        const std::optional<fs::path> temporary = GetTemporaryFileURL();
        // An entry with no temporary file is skipped and leaves no failure.
        if (!temporary) continue;
        RemovedFile pages{*temporary};
        Report(kStatusNextFile);
        // The index advances by the pages inserted, so documents keep the list's order.
        if (ConvertTextDocument(*entry->filePath, *temporary) && IsFile(*temporary))
            index += combined.InsertPdfFile(*temporary, index);
        else if (failure.ok())
            failure = DocumentFailure(*entry->filePath, *temporary);
        if (Cancelled()) {
            failure = platform::FailureKind::Cancelled;
            return 0;
        }
    }
    combiningStep = 0;
    if (combined.PageCount() == 0) {
        if (failure.ok()) failure = {platform::FailureKind::PageUnreadable, "no document gave a page"};
        return 0;
    }
    Report(kStatusWritingDocument);
    const std::optional<std::vector<std::uint8_t>> bytes = combined.Write(writeOptions);
    const bool saved = bytes && SafeSavePDF(*bytes, destinationURL, false);
    Report(kStatusDocumentWritten);
    // The documents that gave no page were skipped: what the run reports is its write.
    failure = saved ? platform::Failure() : WhyNotWritten(destinationURL);
    return saved ? 1 : 0;
}

// A null record gives a CannotOpen failure without running anything.
AssemblyReport ConvertTextDocumentsToPDFWithReport(const TextToPDFConversion* record) {
    AssemblyReport report;
    if (!record) {
        report.failure = {platform::FailureKind::CannotOpen, "no file list"};
        return report;
    }
    platform::Failure failure = platform::FailureKind::NoResources;  // what an exception leaves
    report.success = Guarded([&]() -> std::uint8_t {
        TextToPDFConverter converter;
        converter.SetOptions(*record);
        converter.SetProgressCallback(record->progressTarget, record->progressSelector);
        const std::uint8_t result = record->combineIntoOne ? converter.CombineDocuments() : converter.ConvertEachDocument();
        // The failure is copied out before the converter is destroyed at the end of the lambda.
        failure = converter.failure;
        return result;
    });
    if (!report.success) report.failure = std::move(failure);
    return report;
}

// Only the success flag is passed on; the failure is dropped.
std::uint8_t ConvertTextDocumentsToPDF(const TextToPDFConversion* record) {
    return ConvertTextDocumentsToPDFWithReport(record).success;
}

// A page counts as blank only when its text has at most five characters and it renders wholly
// white; a bad index, missing geometry or failed render all give false, so the page is kept.
bool IsPDFPageBlank(const PDFPageRef& page) {
    if (!page.document || page.index < 0 || page.index >= page.document->PageCount()) return false;
    if (page.text) {
        const std::optional<platform::StyledText> text = page.text->PageText(page.index);
        // More than five characters of text settle it; without a text reader only the rendering
        // decides.
        if (text && text->text.size() > 5) return false;
    }
    const std::optional<platform::PdfPageGeometry> geometry = page.document->PageGeometry(page.index);
    if (!geometry) return false;
    // The crop box is used unless it is empty, when the media box stands in.
    platform::PdfRect box = geometry->cropBox;
    if (box.width() == 0 || box.height() == 0) box = geometry->mediaBox;
    // Rendering at half scale: a 612 by 792 box gives 306 by 396 pixels, swapped to 396 by 306 for
    // a page turned 90 degrees.
    int width = static_cast<int>(box.width() / 2);
    int height = static_cast<int>(box.height() / 2);
    // Negative rotations are brought into 0..359, so -90 becomes 270.
    const int turn = ((geometry->rotation % 360) + 360) % 360;
    if (turn == 90 || turn == 270) std::swap(width, height);
    if (width <= 0 || height <= 0) return false;
    platform::PdfDocument::RenderRequest request;
    request.pageIndex = page.index;
    request.scale = 0.5f;
    request.width = width;
    request.height = height;
    request.model = platform::ColorModel::RGB;
    const platform::Bitmap drawn = page.document->RenderPage(request);
    if (!drawn) return false;
    // Each row holds width times components bytes, 918 for 306 RGB pixels; any byte other than
    // 0xFF marks a drawn pixel.
    const std::size_t rowBytes = static_cast<std::size_t>(drawn.width) * static_cast<std::size_t>(drawn.components);
    for (int y = 0; y < drawn.height; ++y) {
        const std::uint8_t* row = drawn.row(y);
        if (std::any_of(row, row + rowBytes, [](std::uint8_t v) { return v != 0xFF; })) return false;
    }
    return true;
}

// Identifiers are matched exactly and case-sensitively, the first match wins, and several
// identifiers share a kind; a missing or unknown identifier gives kTextKindNone.
TextDocumentKind TextDocumentKindForUTI(std::optional<std::string_view> identifier) {
    if (!identifier) return kTextKindNone;
    struct Entry {
        TextDocumentKind kind;
        const char* identifier;
    };
    static const Entry table[] = {
        {kTextKindRTF, "public.rtf"},
        {kTextKindRTFD, "com.apple.rtfd"},
        {kTextKindHTML, "public.html"},
        {kTextKindText, "public.text"},
        {kTextKindPlainText, "public.plain-text"},
        {kTextKindPlainText, "com.apple.log"},
        {kTextKindPlainText, "com.apple.crashreport"},
        {kTextKindPlainText, "com.apple.panicreport"},
        {kTextKindPlainText, "com.apple.hangreport"},
        {kTextKindPlainText, "com.apple.spinreport"},
        {kTextKindPlainText, "com.apple.aslquery"},
        {kTextKindWebArchive, "com.apple.webarchive"},
        {kTextKindODT, "org.oasis-open.opendocument.text"},
        {kTextKindODT, "org.oasis.opendocument.text"},
        {kTextKindODT, "org.oasis-open.opendocument"},
        {kTextKindODTTemplate, "org.oasis-open.opendocument.text-template"},
        {kTextKindOpenOffice, "org.openoffice.text"},
        {kTextKindOpenOfficeTemplate, "org.openoffice.text-template"},
        {kTextKindDOCX, "org.openxmlformats.wordprocessingml.document"},
        {kTextKindWordML, "com.microsoft.word.wordml"},
        {kTextKindDOC, "com.microsoft.word.doc"},
        {kTextKindMacPlainText, "com.apple.traditional-mac-plain-text"},
    };
    for (const Entry& entry : table)
        if (*identifier == entry.identifier) return entry.kind;
    return kTextKindNone;
}

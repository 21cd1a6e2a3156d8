/*
 * Joins the pages of PDF documents held in memory into one new document, in document order and
 * then page order. It returns false, leaving `out` empty, when no document has a page or QPDF
 * throws.
 */
#include "platform/imageio/PdfPages.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <exception>
#include <memory>

#include "platform/imageio/PdfImagePage.h"

namespace platform {

bool JoinPdfDocuments(const std::vector<std::vector<std::uint8_t>>& documents, std::vector<std::uint8_t>& out) {
    out.clear();
    try {
        QPDF joined;
        joined.emptyPDF();
        QPDFPageDocumentHelper pages(joined);
        // The sources are read lazily by the copies: they live until the write.
        std::vector<std::unique_ptr<QPDF>> sources;
        int count = 0;
        for (const std::vector<std::uint8_t>& bytes : documents) {
            auto source = std::make_unique<QPDF>();
            // Warnings are silenced, but parse errors still throw and are caught below.
            source->setSuppressWarnings(true);
            source->processMemoryFile("page", reinterpret_cast<const char*>(bytes.data()), bytes.size());
            for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*source).getAllPages()) {
                // False appends at the end, so pages keep the order of the documents and their
                // pages.
                pages.addPage(page, false);
                ++count;
            }
            sources.push_back(std::move(source));
        }
        // An empty list, or documents with no pages, is refused; `out` is still empty from the
        // clear above.
        if (count == 0) return false;
        WriteDocumentToMemory(joined, out);
    } catch (const std::exception&) {
        out.clear();
        return false;
    }
    // A write that produced no bytes also counts as failure.
    return !out.empty();
}

}  // namespace platform

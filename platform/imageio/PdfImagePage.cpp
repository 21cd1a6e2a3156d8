/*
 * Adds to `pdf` one page whose content stream scales an image XObject to fill the page, then
 * serialises the whole document into memory with QPDFWriter.
 */
#include "platform/imageio/PdfImagePage.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <memory>
#include <string>

namespace platform {

void WriteImagePageDocument(QPDF& pdf, QPDFObjectHandle picture, double width, double height,
                            std::vector<std::uint8_t>& out) {
    out.clear();
    char content[128];
    // An image XObject occupies the unit square, so this matrix stretches it over the page;
    // 595.2756 by 841.8898 gives "q 595.2756 0 0 841.8898 0 0 cm /Im0 Do Q".
    std::snprintf(content, sizeof content, "q %.4f 0 0 %.4f 0 0 cm /Im0 Do Q\n", width, height);
    QPDFObjectHandle contents = QPDFObjectHandle::newStream(&pdf, std::string(content));

    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    // The key must match the name drawn by the content stream.
    xobjects.replaceKey("/Im0", picture);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, width, height)));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", contents);
    // The page is made indirect before being added, and false appends it after any existing pages.
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    WriteDocumentToMemory(pdf, out);
}

void WriteDocumentToMemory(QPDF& pdf, std::vector<std::uint8_t>& out) {
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    // Streams are written without decoding, so already-encoded image data keeps its filters; only
    // unfiltered streams get compressed.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(true);
    writer.setDeterministicID(true);
    writer.write();
    std::shared_ptr<Buffer> written = writer.getBufferSharedPointer();
    // Without a buffer, `out` is left as it was; this function does not clear it itself.
    if (written) out.assign(written->getBuffer(), written->getBuffer() + written->getSize());
}

}  // namespace platform

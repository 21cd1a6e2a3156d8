#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <vector>

// The one page of the image-holding PDF documents (PDF and Illustrator output): a page of
// `width` × `height` points showing `picture` over all of it, written into `out`. Streams that
// are not compressed yet are Flate-compressed; compressed ones are kept as they are. QPDF errors
// propagate as exceptions.
namespace platform {

void WriteImagePageDocument(QPDF& pdf, QPDFObjectHandle picture, double width, double height,
                            std::vector<std::uint8_t>& out);

// Writes `pdf` into `out` as the image-holding documents are written: streams kept as they are
// encoded, those not compressed yet Flate-compressed, a document identifier made from the
// contents (the same document gives the same bytes). QPDF errors propagate as exceptions.
void WriteDocumentToMemory(QPDF& pdf, std::vector<std::uint8_t>& out);

}  // namespace platform

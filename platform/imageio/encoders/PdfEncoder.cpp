// PDF: one page the size the resolution gives the image, holding the image as a Flate stream
// with the PNG predictors (the same filtered rows the PNG writer makes). Grey, RGB and CMYK
// keep their colour space; alpha is laid over white.
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstring>
#include <memory>

#include "platform/imageio/encoders/Encoders.h"
#include "platform/imageio/PdfImagePage.h"
#include "platform/imageio/PixelRows.h"
#include "platform/imageio/PngWriter.h"

namespace platform {
namespace encoders {

// Chooses the PDF colour space from the colour model: Monochrome becomes Gray, CMYK stays CMYK,
// and every other model becomes RGB. The rows are filtered and deflated by the same code the PNG
// writer uses, so the stream below only has to declare matching predictor parameters.
Failure EncodePDF(const Bitmap& image, const DestinationProperties& properties, std::vector<std::uint8_t>& out) {
    out.clear();
    const PixelLayout layout = image.model == ColorModel::Monochrome ? PixelLayout::Gray
                               : image.model == ColorModel::CMYK     ? PixelLayout::CMYK
                                                                     : PixelLayout::RGB;
    const char* space = layout == PixelLayout::Gray ? "/DeviceGray" : layout == PixelLayout::CMYK ? "/DeviceCMYK" : "/DeviceRGB";
    std::vector<std::uint8_t> samples;
    // FilterAndCompressRows returns 0 on failure. On success, samples hold one zlib stream in
    // which each row is preceded by its PNG filter-type byte.
    if (FilterAndCompressRows(image, layout, DefaultPngTuning(), samples) == 0) return EncoderError("the rows could not be compressed");

    // A missing horizontal resolution takes the vertical one, or 72 if both are missing, and a
    // missing vertical one takes the horizontal. The !(x > 0) tests also catch NaN. For example,
    // 144 dpi across a 1440-pixel width gives a page 720 points (10 inches) wide.
    float dpiX = properties.dpiWidth.value_or(properties.dpiHeight.value_or(72));
    float dpiY = properties.dpiHeight.value_or(dpiX);
    if (!(dpiX > 0)) dpiX = 72;
    if (!(dpiY > 0)) dpiY = 72;
    const double pageW = image.width * 72.0 / dpiX;
    const double pageH = image.height * 72.0 / dpiY;

    try {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFObjectHandle picture = QPDFObjectHandle::newStream(&pdf);
        picture.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /Width " +
                                                    std::to_string(image.width) + " /Height " +
                                                    std::to_string(image.height) + " /ColorSpace " + space +
                                                    " /BitsPerComponent 8 >>"));
        // The compressed rows are copied into a qpdf Buffer, and samples is released right after
        // so that two copies are never held for long.
        auto data = std::make_shared<Buffer>(samples.size());
        std::memcpy(data->getBuffer(), samples.data(), samples.size());
        samples = {};
        // Predictor 15 tells readers that every row starts with its own PNG filter byte. Colors is
        // the byte count per pixel, which is correct only because each component is 8 bits, and
        // Columns is the width in pixels.
        picture.replaceStreamData(
            data, QPDFObjectHandle::newName("/FlateDecode"),
            QPDFObjectHandle::parse("<< /Predictor 15 /Colors " + std::to_string(BytesPerPixel(layout)) +
                                    " /BitsPerComponent 8 /Columns " + std::to_string(image.width) + " >>"));

        WriteImagePageDocument(pdf, picture, pageW, pageH, out);
        if (out.empty()) return EncoderError("QPDF wrote nothing");
    } catch (const std::exception& e) {
        // Any qpdf exception clears out, so a half-written document is never returned.
        out.clear();
        return EncoderError(e.what());
    }
    return {};
}

const OutputFormat kPDFFormat{
    .code = 8,
    .menuTitle = "PDF",
    .menuPosition = 9,
    .typeIdentifier = "com.adobe.pdf",
    .colorModels = {true, true, true},
    .resolutionEditable = true,
    .recordCarriesResolution = true,
    .extension = "pdf",
    .source = SourceKind::None,
    .name = "PDF",
    .encode = EncodePDF,
};

}  // namespace encoders
}  // namespace platform

// PDF functions given as the text of a PDF object (sampled functions with their samples as a
// string), loaded and evaluated across their domain.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/extraction/PDFFunction.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFObjectHandle object = QPDFObjectHandle::parse(text, "fuzz input");
        // A dictionary with /Samples is made a stream of those bytes, as a sampled function is.
        if (object.isDictionary() && object.hasKey("/Samples") && object.getKey("/Samples").isString()) {
            QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, object.getKey("/Samples").getStringValue());
            for (const std::string& key : object.getKeys())
                if (key != "/Samples") stream.getDict().replaceKey(key, object.getKey(key));
            object = stream;
        }
        for (int inputs = 1; inputs <= 4; ++inputs) {
            PDFFunction function;
            if (!function.Load(object, inputs)) continue;
            double in[4] = {0, 0, 0, 0};
            double out[64];
            if (function.outputCount() > 64) continue;
            for (int step = 0; step <= 8; ++step) {
                for (int i = 0; i < inputs; ++i) in[i] = step / 8.0 * (i + 1) - 0.25;
                function.Evaluate(in, out);
            }
        }
    } catch (const std::exception&) {
        // Text QPDF cannot parse.
    }
    return 0;
}

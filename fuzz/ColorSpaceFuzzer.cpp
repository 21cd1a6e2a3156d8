// PDF colour spaces given as the text of a colour-space array (function streams as dictionaries
// with their data in /Samples), made and given tints to convert.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/extraction/PDFColorSpaces.h"

namespace {

// Dictionaries holding /Samples become streams of those bytes, wherever they are in the array.
QPDFObjectHandle WithStreams(QPDF& pdf, QPDFObjectHandle object, int depth) {
    if (depth > 8) return object;
    if (object.isArray()) {
        for (int i = 0; i < object.getArrayNItems(); ++i)
            object.setArrayItem(i, WithStreams(pdf, object.getArrayItem(i), depth + 1));
        return object;
    }
    if (object.isDictionary()) {
        if (object.hasKey("/Samples") && object.getKey("/Samples").isString()) {
            QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, object.getKey("/Samples").getStringValue());
            for (const std::string& key : object.getKeys())
                if (key != "/Samples") stream.getDict().replaceKey(key, WithStreams(pdf, object.getKey(key), depth + 1));
            return stream;
        }
        for (const std::string& key : object.getKeys()) object.replaceKey(key, WithStreams(pdf, object.getKey(key), depth + 1));
    }
    return object;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFObjectHandle array = WithStreams(pdf, QPDFObjectHandle::parse(text, "fuzz input"), 0);
        std::int32_t family = 0;
        std::uint64_t count = 0;
        extraction::CreateColorSpaceFromArray(QPDFObjectHandle::newNull(), array, &family, &count);
        extraction::CreatePatternImageSpace(array, QPDFObjectHandle::newNull());
        std::vector<std::uint8_t> tints;
        for (int i = 0; i < 64; ++i) tints.push_back(static_cast<std::uint8_t>(i * 37));
        extraction::ConvertSeparationSamples(array, tints);
        extraction::ConvertDeviceNSamples(array, tints);
        extraction::CreateColorSpaceWithICCData(std::vector<std::uint8_t>(data, data + size));
    } catch (const std::exception&) {
        // Text QPDF cannot parse.
    }
    return 0;
}

// Extraction on a PDF: every image of its first two pages decoded (filters, colour spaces,
// functions, masks) and written as PNG.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "PdfRecord.h"
#include "engine/extraction/ExtractImagesFromPDF.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ImageConversion record = fuzzing::PdfRecord(data, size);
    ExtractImagesFromPDF(&record);
    fuzzing::ClearWorkFolder();
    return 0;
}

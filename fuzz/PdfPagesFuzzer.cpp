// The page road on a PDF: its first two pages drawn at a low resolution and written as PNG.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "PdfRecord.h"
#include "engine/ImageConversion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ImageConversion record = fuzzing::PdfRecord(data, size);
    record.conversionOptions.outputResolution = 18;
    ConvertPDFToImages(&record);
    fuzzing::ClearWorkFolder();
    return 0;
}

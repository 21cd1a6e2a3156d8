// The page road on a PDF: its first two pages drawn at a low resolution and written as PNG.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "engine/ImageConversion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto pdf = fuzzing::WriteInput(data, size, "input.pdf");
    const auto out = fuzzing::WorkFolder() / "out";
    std::filesystem::create_directory(out);
    ImageConversion record{};
    record.sourceURL = pdf;
    record.outputFolderURL = out;
    record.conversionOptions.imageType = kOutputPNG;
    record.conversionOptions.colorModel = kColorRGB;
    record.conversionOptions.outputResolution = 18;
    record.conversionOptions.password = "";
    record.conversionOptions.pageRangeType = kPageRangeFromTo;
    record.conversionOptions.startPage = 1;
    record.conversionOptions.endPage = 2;
    ConvertPDFToImages(&record);
    fuzzing::ClearWorkFolder();
    return 0;
}

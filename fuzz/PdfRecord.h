#pragma once

#include <filesystem>

#include "FuzzSupport.h"
#include "engine/ImageConversion.h"

namespace fuzzing {

// A record for the input written as a PDF in the work folder: its first two pages, as PNG,
// into the folder "out" there (made).
inline ImageConversion PdfRecord(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path out = WorkFolder() / "out";
    std::filesystem::create_directory(out);
    ImageConversion record{};
    record.sourceURL = WriteInput(data, size, "input.pdf");
    record.outputFolderURL = out;
    record.conversionOptions.imageType = kOutputPNG;
    record.conversionOptions.colorModel = kColorRGB;
    record.conversionOptions.password = "";
    record.conversionOptions.pageRangeType = kPageRangeFromTo;
    record.conversionOptions.startPage = 1;
    record.conversionOptions.endPage = 2;
    return record;
}

}  // namespace fuzzing

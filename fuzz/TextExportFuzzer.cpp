// Text export on a PDF: the text of its first two pages written as UTF-8.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "engine/textexport/PDFTextExport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto pdf = fuzzing::WriteInput(data, size, "input.pdf");
    const auto out = fuzzing::WorkFolder() / "out";
    std::filesystem::create_directory(out);
    PDFToTextConversion record;
    record.sourceURL = pdf;
    record.destinationURL = out;
    record.textOutputKind = kTextUTF8;
    record.pageRangeType = 2;
    record.startPage = 1;
    record.endPage = 2;
    ConvertPDFToTextDocumentsWithReport(&record);  // a file that does not open as a PDF is a failure, not a throw
    fuzzing::ClearWorkFolder();
    return 0;
}

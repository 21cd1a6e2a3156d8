// The text-document readers of PDF assembly: the first byte chooses the file's name (the format
// where the contents do not tell it), the rest is the file.
#include <QTextDocument>

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "engine/pdfassembly/TextDocumentReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const char* const names[] = {"a.txt",  "a.rtf",  "a.html", "a.webarchive",
                                        "a.odt",  "a.docx", "a.xml",  "a.doc"};
    fuzzing::EnsureGuiApplication();
    const auto path = fuzzing::WriteInput(data + 1, size - 1, names[data[0] % 8]);
    {
        QTextDocument document;
        pdfassembly::LoadTextDocument(path, document);
    }
    fuzzing::ClearWorkFolder();
    return 0;
}

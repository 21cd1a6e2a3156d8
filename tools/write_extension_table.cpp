// Writes the "ImageExtension" resource from the registry of output formats: a property list
// array holding at each type code its format's extension, from code 0 (no format: empty) to the
// last code that has one. A code between them without a format or extension is given JPEG's, as
// the engine names a code past the end.
//   vellipse_write_extension_table <path of ImageExtension.plist>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/imageio/OutputFormat.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <ImageExtension.plist>\n", argv[0]);
        return 2;
    }
    std::string jpeg;
    std::int32_t last = 0;
    for (const platform::OutputFormat* format : platform::OutputFormats()) {
        if (!format->extension) continue;
        if (format->code > last) last = format->code;
        if (jpeg.empty() && format->typeIdentifier && std::string(format->typeIdentifier) == "public.jpeg")
            jpeg = format->extension;
    }
    std::vector<std::string> entries(static_cast<std::size_t>(last) + 1, jpeg);
    entries[0].clear();
    for (const platform::OutputFormat* format : platform::OutputFormats()) {
        if (!format->extension || format->code < 1) continue;
        const std::string extension = format->extension;
        if (extension.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos) {
            std::fprintf(stderr, "%s: extension \"%s\" of type %d is not letters and digits\n", argv[0],
                         format->extension, static_cast<int>(format->code));
            return 1;
        }
        entries[static_cast<std::size_t>(format->code)] = extension;
    }

    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<array>\n";
    for (const std::string& entry : entries) text += "\t<string>" + entry + "</string>\n";
    text += "</array>\n</plist>\n";

    const std::string path = argv[1];
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        return 1;
    }
    return 0;
}

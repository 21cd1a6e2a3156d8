// Uniform type identifiers of image files and their output type codes (the output formats'
// descriptors, platform/imageio/OutputFormat.h).
#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>
#include <utility>

#include "engine/images/ImageFileConversion.h"
#include "platform/imageio/OutputFormat.h"

namespace {

// The identifiers file names give, by extension. A camera's own raw format has an identifier of
// its maker's, never the general camera-raw one.
constexpr std::pair<std::string_view, std::string_view> kIdentifiersByExtension[] = {
    {"jpg", "public.jpeg"},          {"jpeg", "public.jpeg"},         {"jpe", "public.jpeg"},
    {"tif", "public.tiff"},          {"tiff", "public.tiff"},         {"png", "public.png"},
    {"gif", "com.compuserve.gif"},   {"jp2", "public.jpeg-2000"},     {"j2k", "public.jpeg-2000"},
    {"jpf", "public.jpeg-2000"},     {"jpx", "public.jpeg-2000"},     {"bmp", "com.microsoft.bmp"},
    {"psd", "com.adobe.photoshop-image"}, {"exr", "com.ilm.openexr-image"},
    {"tga", "com.truevision.tga-image"},  {"icns", "com.apple.icns"},
    {"sgi", "com.sgi.sgi-image"},    {"rgb", "com.sgi.sgi-image"},    {"pict", "com.apple.pict"},
    {"pct", "com.apple.pict"},       {"pic", "com.apple.pict"},       {"mac", "com.apple.macpaint-image"},
    {"pntg", "com.apple.macpaint-image"}, {"xbm", "public.xbitmap-image"},
    {"qtif", "com.apple.quicktime-image"}, {"qti", "com.apple.quicktime-image"},
    {"fpx", "com.kodak.flashpix.image"},  {"ai", "com.adobe.illustrator.ai-image"},
    {"ico", "com.microsoft.ico"},    {"pdf", "com.adobe.pdf"},        {"webp", "org.webmproject.webp"},
    {"dng", "com.adobe.raw-image"},  {"cr2", "com.canon.cr2-raw-image"}, {"nef", "com.nikon.raw-image"},
    {"pbm", "public.pbm"},           {"pgm", "public.pgm"},           {"ppm", "public.ppm"},
};

}  // namespace

// Output formats are tried in order: the first format whose identifier matches and whose source
// kind is Common, or Contents when commonTypesOnly is false, gives its code. A match of another
// kind is skipped and the search goes on; 0 means no format matched.
std::int32_t ImageTypeForUTI(std::string_view typeIdentifier, bool commonTypesOnly) {
    using platform::SourceKind;
    for (const platform::OutputFormat* format : platform::OutputFormats()) {
        // A null identifier is skipped before the comparison is made.
        if (!format->typeIdentifier || format->typeIdentifier != typeIdentifier) continue;
        if (format->source == SourceKind::Common || (format->source == SourceKind::Contents && !commonTypesOnly))
            return format->code;
    }
    return 0;
}

std::string TypeIdentifierOfURL(const std::filesystem::path& url) {
    std::error_code ec;
    // An empty path, a path that does not exist, or an existence check that fails and sets ec
    // without throwing gives an empty identifier.
    if (url.empty() || !std::filesystem::exists(url, ec)) return {};
    std::string ext = url.extension().string();
    // The extension includes its dot, so a size below 2 means there is no extension or only a dot;
    // ".JPG" becomes "jpg" once the dot is dropped and the letters are lowercased.
    if (ext.size() < 2) return {};
    ext.erase(0, 1);
    // Each character goes through unsigned char so that tolower gets a value it accepts.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [extension, identifier] : kIdentifiersByExtension)
        if (extension == ext) return std::string(identifier);
    // A format written here that the table does not name is known by its own extension.
    for (const platform::OutputFormat* format : platform::OutputFormats())
        if (format->extension && format->typeIdentifier && format->extension == ext) return format->typeIdentifier;
    return {};
}

// Only Common formats count here, because commonTypesOnly is passed as true.
std::int32_t ImageTypeOfURL(const std::filesystem::path& url) {
    const std::string identifier = TypeIdentifierOfURL(url);
    return identifier.empty() ? 0 : ImageTypeForUTI(identifier, true);
}

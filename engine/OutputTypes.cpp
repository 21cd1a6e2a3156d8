/*
 * Answers questions about output type codes from the platform's output format descriptors. Each
 * query finds a code's row and reads one field of it, falling back to a JPEG row or a plain
 * default when the code has none. The span of all rows is copied once, on first use, and kept for
 * the program's life. File extensions come instead from a bundled property list, which is read and
 * parsed on every call and freed before the call returns.
 */
#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/OutputTypes.h"
#include "platform/Resources.h"

namespace {

// What an unknown code is written by: JPEG, with nothing asked of the writer.
constexpr OutputTypeFacts kUnknownType{.code = 0, .typeIdentifier = "public.jpeg"};

// The "ImageExtension" array, read anew on every call; nullptr when missing or not an array.
plist_t ReadExtensionTable() {
    const std::filesystem::path path = platform::ResourcePath("ImageExtension.plist");
    if (path.empty()) return nullptr;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return nullptr;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    // A failed parse leaves root null, and that null is returned; a root of any other kind is
    // freed here, so the caller only ever owns an array it must free.
    if (root && plist_get_node_type(root) != PLIST_ARRAY) {
        plist_free(root);
        return nullptr;
    }
    return root;
}

std::string StringAt(plist_t array, std::int32_t index) {
    // Out-of-range indices and non-string items give an empty string; the string the library hands
    // back is freed once it is copied into the result.
    if (index < 0 || static_cast<uint32_t>(index) >= plist_array_get_size(array)) return {};
    plist_t item = plist_array_get_item(array, static_cast<uint32_t>(index));
    if (!item || plist_get_node_type(item) != PLIST_STRING) return {};
    char* value = nullptr;
    plist_get_string_val(item, &value);
    std::string result = value ? value : "";
    std::free(value);
    return result;
}

}  // namespace

std::span<const OutputTypeFacts> OutputTypeTable() {
    // A function-local static is built on the first call, once even when threads call together, so
    // the returned span stays valid afterwards.
    static const std::vector<OutputTypeFacts> table = [] {
        std::vector<OutputTypeFacts> rows;
        for (const platform::OutputFormat* format : platform::OutputFormats()) rows.push_back(*format);
        return rows;
    }();
    return table;
}

const OutputTypeFacts* FindOutputType(std::int32_t code) { return platform::FindOutputFormat(code); }

const OutputTypeFacts& WriterFactsForOutputType(std::int32_t code) {
    const OutputTypeFacts* row = FindOutputType(code);
    return row && row->typeIdentifier ? *row : kUnknownType;
}

const OutputTypeFacts* MenuOutputType(std::int64_t code) {
    // The 64-bit code is range-checked before narrowing, so a value such as 2^32 + 1 is not taken
    // for code 1.
    if (code < INT32_MIN || code > INT32_MAX) return nullptr;
    const OutputTypeFacts* row = FindOutputType(static_cast<std::int32_t>(code));
    return row && row->menuTitle ? row : nullptr;
}

const char* TypeIdentifierForOutputType(std::int32_t imageType) { return WriterFactsForOutputType(imageType).typeIdentifier; }

bool TypeKeepsMetadata(std::int32_t imageType) {
    const OutputTypeFacts* row = FindOutputType(imageType);
    return row && row->keepsMetadata;
}

BitmapFileType BitmapFileTypeForImageType(std::int32_t imageType) {
    const OutputTypeFacts* row = FindOutputType(imageType);
    return row ? row->bitmapFileType : BitmapFileType::JPEG;
}

bool TypeSupportedByBitmapRep(std::int32_t imageType) {
    const OutputTypeFacts* row = FindOutputType(imageType);
    return row && row->bitmapRepWrites;
}

std::string ImageFileExtensionForType(std::int32_t imageType) {
    plist_t table = ReadExtensionTable();
    if (!table) return {};
    // Index 0 and codes past the end of the array read the kOutputJPEG entry instead; an empty
    // string still comes back when that entry is missing or not a string.
    const bool inTable = imageType >= 1 && static_cast<uint32_t>(imageType) < plist_array_get_size(table);
    std::string extension = StringAt(table, inTable ? imageType : kOutputJPEG);
    plist_free(table);
    return extension;
}

// For example, 50.8 mm is 2 inches, which is 144 points; any unit other than millimetres or
// centimetres is taken as inches.
double LengthToPoints(std::int32_t unit, double length) {
    double inches;
    if (unit == kSizeMillimetres)
        inches = length / 25.4;
    else if (unit == kSizeCentimetres)
        inches = length / 2.54;
    else
        inches = length;
    return inches * 72.0;
}

// Every table of the output types held against the registry of output formats: the enum's codes,
// the writer's encoders by type identifier, the engine's type facts, the identifiers of source
// files and the "ImageExtension" resource.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "engine/ImageConversion.h"
#include "engine/OutputTypes.h"
#include "engine/images/ImageFileConversion.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/imageio/OutputFormat.h"
#include "platform/imageio/RowEncoder.h"
#include "platform/Resources.h"
#include "support/TestPdf.h"

namespace {

using platform::OutputFormat;
using platform::OutputFormats;
using platform::SourceKind;

// Every value of the enum, as callers and settings files know them.
constexpr OutputImageType kEveryType[] = {
    kOutputPhotoshop, kOutputGIF,         kOutputJPEG2000, kOutputJPEG,          kOutputOpenEXR,
    kOutputICNS,      kOutputPNG,         kOutputPDF,      kOutputTGA,           kOutputTIFF,
    kOutputBMP,       kOutputSGI,         kOutputTIFFCMYK, kOutputPICT,          kOutputIllustrator,
    kOutputMacPaint,  kOutputQuickTimeImage, kOutputICO,   kOutputXBitmap,       kOutputFlashPix,
    kOutputFax,       kOutputCameraRaw,   kOutputMultiPageTIFF, kOutputWebP,
};

std::string Text(const char* s) { return s ? s : "(none)"; }

}  // namespace

// Each value of the enum has exactly one descriptor. A format added later has its code only in
// its descriptor: codes are positive, unique and rise along the registry.
TEST(OutputFormatRegistry, OneDescriptorPerCode) {
    const auto formats = OutputFormats();
    ASSERT_GE(formats.size(), std::size(kEveryType));
    std::set<std::int32_t> codes;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        EXPECT_GT(formats[i]->code, 0) << "registry line " << i + 1;
        if (i > 0) {
            EXPECT_GT(formats[i]->code, formats[i - 1]->code) << "registry line " << i + 1;
        }
        EXPECT_TRUE(codes.insert(formats[i]->code).second) << formats[i]->code;
        EXPECT_EQ(platform::FindOutputFormat(formats[i]->code), formats[i]);
    }
    for (OutputImageType type : kEveryType) {
        int descriptors = 0;
        for (const OutputFormat* format : formats) descriptors += format->code == type;
        EXPECT_EQ(descriptors, 1) << type;
        ASSERT_NE(platform::FindOutputFormat(type), nullptr) << type;
        EXPECT_EQ(platform::FindOutputFormat(type)->code, type);
    }
    EXPECT_EQ(platform::FindOutputFormat(0), nullptr);
    EXPECT_EQ(platform::FindOutputFormat(*codes.rbegin() + 1), nullptr);
    EXPECT_EQ(platform::FindOutputFormat(-1), nullptr);

    const auto table = OutputTypeTable();
    ASSERT_EQ(table.size(), formats.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].code, formats[i]->code);
        EXPECT_EQ(Text(table[i].typeIdentifier), Text(formats[i]->typeIdentifier));
        EXPECT_EQ(Text(table[i].menuTitle), Text(formats[i]->menuTitle));
        EXPECT_EQ(FindOutputType(formats[i]->code), formats[i]);
    }
}

// A type identifier names one encoder: the formats that share one (the three TIFF types) share
// its entry points, limits, extension and way of being read, and the writer finds that encoder
// under it. An encoder has an identifier and an identifier an encoder.
TEST(OutputFormatRegistry, IdentifiersNameOneEncoder) {
    std::map<std::string, const OutputFormat*> first;
    std::set<platform::ImageEncoder> encoders;
    for (const OutputFormat* format : OutputFormats()) {
        SCOPED_TRACE(format->code);
        EXPECT_EQ(format->typeIdentifier != nullptr, format->encode != nullptr);
        EXPECT_TRUE(format->name && *format->name);
        EXPECT_GE(format->maxSide, 0);
        if (!format->typeIdentifier) {
            EXPECT_EQ(format->rows, nullptr);
            EXPECT_EQ(format->into, nullptr);
            EXPECT_EQ(format->extension, nullptr);
            EXPECT_EQ(format->menuTitle, nullptr);
            continue;
        }
        EXPECT_FALSE(std::string(format->typeIdentifier).empty());
        auto [it, isNew] = first.emplace(format->typeIdentifier, format);
        const OutputFormat& owner = *it->second;
        if (isNew) {
            EXPECT_TRUE(encoders.insert(format->encode).second) << "one encoder under two identifiers";
        } else {
            EXPECT_EQ(format->encode, owner.encode);
            EXPECT_EQ(format->rows, owner.rows);
            EXPECT_EQ(format->into, owner.into);
            EXPECT_STREQ(format->name, owner.name);
            EXPECT_EQ(format->maxSide, owner.maxSide);
            EXPECT_EQ(format->smallBands, owner.smallBands);
            EXPECT_STREQ(format->extension, owner.extension);
            EXPECT_EQ(format->source, owner.source);
        }
        EXPECT_EQ(platform::FindImageEncoder(format->typeIdentifier), format->encode);
        const platform::EncoderFacts facts = platform::FactsOfEncoder(format->typeIdentifier);
        EXPECT_STREQ(facts.name, format->name);
        EXPECT_EQ(facts.maxSide, format->maxSide);
        EXPECT_EQ(facts.streamsRows, format->rows != nullptr);
        EXPECT_EQ(facts.smallBands, format->smallBands);
        EXPECT_EQ(platform::EncodesIntoSink(format->typeIdentifier), format->into != nullptr);
        // The engine's writer encodes the code under its identifier.
        EXPECT_STREQ(TypeIdentifierForOutputType(format->code), format->typeIdentifier);
    }
    std::vector<std::string_view> registered = platform::EncoderTypeIdentifiers();
    EXPECT_EQ(registered.size(), first.size());
    for (std::string_view identifier : registered) EXPECT_EQ(first.count(std::string(identifier)), 1u) << identifier;
    EXPECT_EQ(platform::FindImageEncoder(""), nullptr);
    EXPECT_EQ(platform::FindImageEncoder("org.webmproject.webp"), nullptr);
}

// Each identifier has one extension, and an extension belongs to one identifier but where a
// format writes another's files (a fax is a TIFF file). The "ImageExtension" resource the app
// reads holds each code's extension at its code; a code without one is named as JPEG.
TEST(OutputFormatRegistry, ExtensionsAndTheResource) {
    const std::map<std::string, std::string> writesAnothersFiles = {{"public.fax", "public.tiff"}};
    std::map<std::string, std::string> identifierOfExtension;
    for (const OutputFormat* format : OutputFormats()) {
        SCOPED_TRACE(format->code);
        EXPECT_EQ(format->extension != nullptr, format->typeIdentifier != nullptr);
        if (!format->extension) {
            EXPECT_EQ(ImageFileExtensionForType(format->code), "jpg");
            continue;
        }
        EXPECT_EQ(ImageFileExtensionForType(format->code), format->extension);
        EXPECT_EQ(std::string(format->extension).find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
        EXPECT_FALSE(std::string(format->extension).empty());
        const auto other = writesAnothersFiles.find(format->typeIdentifier);
        const std::string owner = other != writesAnothersFiles.end() ? other->second : format->typeIdentifier;
        auto [it, isNew] = identifierOfExtension.emplace(format->extension, owner);
        EXPECT_EQ(it->second, owner) << format->extension << " names two formats";
    }

    // The resource holds no entry past the last code that has an extension: such a code would
    // be given that entry's name instead of JPEG's.
    const std::filesystem::path resource = platform::ResourcePath("ImageExtension.plist");
    std::ifstream in(resource);
    ASSERT_TRUE(in) << resource;
    std::string line;
    int entries = 0;
    while (std::getline(in, line))
        if (line.find("<string>") != std::string::npos || line.find("<string/>") != std::string::npos) ++entries;
    std::int32_t lastWithExtension = 0;
    for (const OutputFormat* format : OutputFormats())
        if (format->extension) lastWithExtension = std::max(lastWithExtension, format->code);
    EXPECT_EQ(entries, lastWithExtension + 1);
}

// The codes of source files' identifiers are the registry's: the lowest code under an
// identifier, the common types also by name, never a type that is not a source.
TEST(OutputFormatRegistry, SourceTypes) {
    testpdf::TempDir dir;
    // Names the reading table gives another identifier than the format's own.
    const std::map<std::string, std::string> namedOtherwise = {{"public.fax", "public.tiff"},
                                                               {"public.camera-raw-image", "com.adobe.raw-image"}};
    for (const OutputFormat* format : OutputFormats()) {
        SCOPED_TRACE(format->code);
        if (!format->typeIdentifier) continue;
        std::int32_t lowest = 0;
        for (const OutputFormat* other : OutputFormats())
            if (other->typeIdentifier && std::string(other->typeIdentifier) == format->typeIdentifier) {
                lowest = other->code;
                break;
            }
        const bool source = format->source != SourceKind::None;
        const bool common = format->source == SourceKind::Common;
        EXPECT_EQ(ImageTypeForUTI(format->typeIdentifier, false), source ? lowest : 0);
        EXPECT_EQ(ImageTypeForUTI(format->typeIdentifier, true), common ? lowest : 0);

        // The files the format writes are known by their name.
        const std::filesystem::path file = dir.path() / (std::string("x.") + format->extension);
        std::ofstream(file) << "x";
        const auto otherwise = namedOtherwise.find(format->typeIdentifier);
        EXPECT_EQ(TypeIdentifierOfURL(file),
                  otherwise != namedOtherwise.end() ? otherwise->second : std::string(format->typeIdentifier));
    }
}

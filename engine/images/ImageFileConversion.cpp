// The image-file path of the converter: opening a source image file, writing its
// representations in another type, and the two entries over them.
#include "engine/images/ImageFileConversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "Common UI Code/OVXUtil.h"
#include "engine/ImageConverter.h"
#include "engine/images/ImageColour.h"
#include "engine/OutputFile.h"
#include "platform/WorkerBudget.h"
#include "platform/WorkerPool.h"
#include "platform/imageio/PdfPages.h"
#include "platform/imageio/RowEncoder.h"
#include "platform/imageio/encoders/WebPEncoder.h"
#include "platform/imageio/readers/WebPDecoder.h"

namespace fs = std::filesystem;

namespace {

// Pixels per inch of `pixels` over `points`; 72 where the size gives none (a zero-size
// representation would otherwise give an infinite or undefined resolution).
float ResolutionOf(int pixels, double points) {
    if (pixels <= 0 || !(points > 0)) return 72.0f;
    const float resolution = static_cast<float>(pixels / (points / 72.0));
    return std::isfinite(resolution) && resolution > 0 ? resolution : 72.0f;
}

// Writes `bytes` as the file at `path`, replacing one there only once complete.
bool WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes,
               const std::optional<FileAttributes>& attributes) {
    std::optional<PendingFile> file = PendingFile::Create(path);
    if (!file || !file->Write(bytes.data(), bytes.size())) return false;
    return file->Commit(true, attributes);
}

const char* IdentifierOfBitmapFileType(BitmapFileType type) {
    switch (type) {
        case BitmapFileType::TIFF: return "public.tiff";
        case BitmapFileType::BMP: return "com.microsoft.bmp";
        case BitmapFileType::GIF: return "com.compuserve.gif";
        case BitmapFileType::PNG: return "public.png";
        case BitmapFileType::JPEG2000: return "public.jpeg-2000";
        case BitmapFileType::JPEG: break;
    }
    return "public.jpeg";
}

// Runs `body` on a converter and gives 0 when anything escapes it: the entries never throw.
// The one picture of the call may use every processor (decoders and encoders that split their
// work share it out).
template <typename Body>
std::uint8_t Guarded(Body body, platform::Failure* why = nullptr) {
    try {
        platform::ScopedWorkerBudget budget(platform::ProcessorCount());
        return body();
    } catch (const std::bad_alloc&) {
        if (why) *why = platform::FailureKind::NoResources;
    } catch (const std::system_error& e) {
        if (why) *why = {platform::FailureKind::NoResources, e.what()};
    } catch (const std::exception& e) {
        if (why) *why = {platform::FailureKind::WriterError, e.what()};
    } catch (...) {
        if (why) *why = platform::FailureKind::WriterError;
    }
    return 0;
}

// New temporary file names for the WebP paths' intermediate TIFF files, to be tried in turn: in
// memory (/dev/shm) unless TMPDIR names a folder of the user's choice, as writing a whole
// uncompressed picture to a disk that other work keeps busy costs more than the encoding itself;
// then in the temporary folder, for a picture the memory file system has no room for.
std::vector<fs::path> IntermediateFileURLs() {
    std::vector<fs::path> urls;
    const std::optional<fs::path> url = GetTemporaryFileURL();
    if (!url) return urls;
    const fs::path memory = "/dev/shm";
    std::error_code ec;
    if (!std::getenv("TMPDIR") && fs::is_directory(memory, ec) && ::access(memory.c_str(), W_OK | X_OK) == 0)
        urls.push_back(memory / url->filename());
    urls.push_back(*url);
    return urls;
}

// Removes a file when it goes out of scope.
struct RemovedAtEnd {
    fs::path path;
    ~RemovedAtEnd() {
        std::error_code ignored;
        if (!path.empty()) fs::remove(path, ignored);
    }
};

// The image as an LZW TIFF file made anew at `path` (with the converter's resolution and
// metadata), encoded straight into the file; `made` removes the file once it is made.
bool WriteIntermediateTIFF(ImageConverter& converter, const platform::Bitmap& image, const fs::path& path,
                           RemovedAtEnd& made) {
    const std::int32_t type = converter.imageType;
    converter.imageType = kOutputTIFF;
    const platform::DestinationProperties properties = converter.CreateDestinationProperties();
    const std::string identifier = converter.CreateUTIForOutputType();
    converter.imageType = type;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    made.path = path;
    platform::FileSink sink(fd);
    bool ok = false;
    if (std::unique_ptr<platform::RowEncoder> encoder = platform::OpenRowEncoder(identifier, image, properties, sink))
        ok = encoder->WriteRows(image) && encoder->Finish();
    return ::close(fd) == 0 && ok;
}

// One representation as a WebP file at `destinationURL`: the image as an LZW TIFF (with the
// converter's resolution and metadata) in a temporary file, which the WebP encoder reads and
// encodes at the converter's quality, lossless at exactly 1. The encoder writes the output
// whole or not at all.
bool WriteWebP(ImageConverter& converter, const platform::Bitmap& image) {
    RemovedAtEnd removed;
    for (const fs::path& url : IntermediateFileURLs()) {
        RemovedAtEnd attempt;  // a file left incomplete goes before the next place is tried
        if (WriteIntermediateTIFF(converter, image, url, attempt)) {
            std::swap(removed.path, attempt.path);
            break;
        }
    }
    if (removed.path.empty()) return false;

    WebPConfig config;
    if (!WebPConfigInit(&config)) return false;
    // The one picture of the call may use the processors it was given (the bitstream is the same).
    config.thread_level = platform::WorkerBudget() > 1 ? 1 : 0;
    if (converter.quality == 1.0f) {
        config.lossless = 1;
        config.alpha_compression = 1;
    } else {
        config.quality = converter.quality * 100;
        config.alpha_quality = static_cast<int>(converter.quality * 100);
    }
    // The intermediate TIFF holds the profile the WebP file is to carry (the source's, kept with
    // its metadata or for its colours); the encoder takes only an RGB one.
    if (platform::EncodePictureFileToWebP(removed.path.c_str(), converter.destinationURL.c_str(), &config,
                                          platform::kKeepMetadataEXIF | platform::kKeepMetadataICC) !=
        platform::kWebPEncodeDone)
        return false;
    if (converter.outputFileAttributes && converter.outputFileAttributes->permissions) {
        std::error_code ignored;
        fs::permissions(converter.destinationURL, *converter.outputFileAttributes->permissions,
                        fs::perm_options::replace, ignored);
    }
    return true;
}

// `rep` as it is shown: its pixels turned as its orientation says, its resolutions following the
// axes, and a kept EXIF block saying that the pixels are upright. `rep` itself when it is upright
// (or when the memory for the turned pixels cannot be had).
std::shared_ptr<const platform::ImageRepresentation> Upright(std::shared_ptr<const platform::ImageRepresentation> rep) {
    if (!rep || rep->orientation <= 1 || rep->orientation > 8) return rep;
    platform::Bitmap turned = platform::OrientedBitmap(rep->bitmap, rep->orientation);
    if (!turned) return rep;
    auto upright = std::make_shared<platform::ImageRepresentation>(*rep);
    upright->bitmap = std::move(turned);
    if (rep->orientation >= 5) std::swap(upright->dpiX, upright->dpiY);
    upright->orientation = 1;
    if (rep->metadata && !rep->metadata->exif.empty()) {
        auto metadata = std::make_shared<platform::ImageMetadata>(*rep->metadata);
        metadata->exif = platform::ExifWithOrientation(metadata->exif, 1);
        upright->metadata = std::move(metadata);
    }
    return upright;
}

// The ICC profile of a WebP file's "ICCP" chunk (none when it has none): the intermediate TIFF
// holds the pixels only.
std::vector<std::uint8_t> WebPProfile(const std::uint8_t* d, std::size_t n) {
    if (n < 12 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WEBP", 4) != 0) return {};
    for (std::size_t at = 12; at + 8 <= n;) {
        const std::size_t size = static_cast<std::size_t>(d[at + 4] | d[at + 5] << 8 | d[at + 6] << 16) |
                                 static_cast<std::size_t>(d[at + 7]) << 24;
        if (size > n - at - 8) break;
        if (std::memcmp(d + at, "ICCP", 4) == 0) return {d + at + 8, d + at + 8 + size};
        at += 8 + size + (size & 1);
    }
    return {};
}

}  // namespace

bool CreateImageFromData(const std::vector<std::uint8_t>& data, std::shared_ptr<platform::Bitmap>& image) {
    std::unique_ptr<platform::ImageSource> source = platform::OpenImageData(data.data(), data.size());
    platform::ImageRepresentation rep;
    if (!source || !source->Read(0, rep) || !rep.bitmap) return false;
    image = std::make_shared<platform::Bitmap>(std::move(rep.bitmap));
    return true;
}

std::shared_ptr<const platform::ImageRepresentation> BitmapImageRepForImage(platform::ImageSource* image) {
    if (!image) return nullptr;
    auto rep = std::make_shared<platform::ImageRepresentation>();
    if (!image->Read(0, *rep) || !rep->bitmap) return nullptr;
    return rep;
}

bool ImageConverter::OpenSourceImage(const fs::path& url) {
    sourceURL = url;
    platform::Failure failure;
    sourceImage = platform::OpenImageFile(url, &failure);
    if (sourceImage && keepStraightAlpha) sourceImage->KeepStraightAlpha(true);
    sourceImageRep = BitmapImageRepForImage(sourceImage.get());
    firstRepresentation = sourceImageRep;
    std::size_t representation = 0;
    if (sourceImage && !sourceImageRep) {
        failure = sourceImage->failure().failed() ? sourceImage->failure()
                                                  : platform::Failure(platform::FailureKind::Damaged, "an empty picture");
        representation = 1;
    }
    if ((!sourceImage || !sourceImageRep) && url.extension() == ".webp" && !OpenWebPSource(url)) {
        // The WebP reader's reason: the file unreadable, or its data.
        if (platform::ImageBytes::MapFile(url, &failure)) failure = {platform::FailureKind::Damaged, "not a WebP picture that can be decoded"};
        representation = 0;
    }
    if (sourceImage && sourceImageRep) return true;
    if (!imageFailure.failed()) {
        imageFailure = std::move(failure);
        imageFailureRepresentation = representation;
    }
    return false;
}

bool ImageConverter::OpenWebPSource(const fs::path& url) {
    const std::shared_ptr<const platform::ImageBytes> bytes = platform::ImageBytes::MapFile(url);
    if (!bytes || bytes->size() == 0) return false;
    fs::path tiff;
    int decoded = platform::kWebPWriteFailed;
    // The next place only when the picture could not be written there.
    RemovedAtEnd made;
    for (const fs::path& url : IntermediateFileURLs()) {
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) return false;
        tiff = url.string() + ".tif";
        // The name taken first, for the user alone: the decoder replaces the file keeping its
        // mode, so that the picture is never readable by others, not even while it is written.
        const int fd = ::open(tiff.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        ::close(fd);
        made.path = tiff;
        decoded = platform::DecodeWebPToTIFFFile(bytes->data(), bytes->size(), &config, tiff.c_str());
        if (decoded != platform::kWebPWriteFailed) break;
        RemovedAtEnd failed;
        std::swap(failed.path, made.path);
    }
    if (decoded != platform::kWebPDecodeDone) return false;
    // The file's bytes are mapped once it is open: its name goes at once, so that nothing of it
    // is left behind, whatever ends the process.
    std::unique_ptr<platform::ImageSource> image = platform::OpenImageFile(tiff);
    if (image && keepStraightAlpha) image->KeepStraightAlpha(true);
    {
        RemovedAtEnd now;
        std::swap(now.path, made.path);
    }
    std::shared_ptr<const platform::ImageRepresentation> rep = BitmapImageRepForImage(image.get());
    if (!image || !rep) return false;
    const std::vector<std::uint8_t> profile = WebPProfile(bytes->data(), bytes->size());
    if (!profile.empty()) {
        auto withProfile = std::make_shared<platform::ImageRepresentation>(*rep);
        auto metadata = std::make_shared<platform::ImageMetadata>(rep->metadata ? *rep->metadata : platform::ImageMetadata{});
        metadata->icc = profile;
        withProfile->metadata = std::move(metadata);
        rep = std::move(withProfile);
    }
    sourceImage = std::move(image);
    sourceImageRep = firstRepresentation = std::move(rep);
    sourceURL = tiff;
    sourceIsTemporary = 1;
    return true;
}

std::shared_ptr<const platform::ImageRepresentation> ImageConverter::SourceBitmapRep() {
    return BitmapImageRepForImage(sourceImage.get());
}

// A WebP source is read from its intermediate TIFF, whose name is gone once it is open.
std::int32_t ImageConverter::SourceImageType() const {
    return sourceIsTemporary ? kOutputTIFF : ImageTypeOfURL(sourceURL);
}

std::int32_t ImageConverter::DetectSourceType() const {
    std::unique_ptr<platform::ImageSource> source = platform::OpenImageFile(sourceURL);
    return source ? ImageTypeForUTI(source->typeIdentifier(), false) : 0;
}

std::optional<platform::DestinationProperties> ImageConverter::BitmapRepProperties() const {
    platform::DestinationProperties properties;
    switch (imageType) {
        case kOutputTIFF:
        case kOutputTIFFCMYK:
        case kOutputMultiPageTIFF: properties.tiffCompression = 5; return properties;  // LZW
        case kOutputJPEG2000:
        case kOutputJPEG: properties.lossyQuality = quality; return properties;
        default: return std::nullopt;
    }
}

void ImageConverter::CopySourceImageProperties(platform::DestinationProperties& properties) const {
    if (!sourceImageRep || !sourceImageRep->metadata || sourceImageRep->metadata->empty()) return;
    const platform::ImageMetadata& source = *sourceImageRep->metadata;
    if (source.exif.empty() || !(resolutionX > 0) || !(resolutionY > 0)) {
        properties.metadata = sourceImageRep->metadata;
        return;
    }
    // The EXIF block says the written resolution; its orientation stays the source's, as the
    // pixels are written as they were read.
    auto metadata = std::make_shared<platform::ImageMetadata>(source);
    metadata->exif = platform::ExifWithResolution(source.exif, resolutionX, resolutionY);
    properties.metadata = std::move(metadata);
}

bool ImageConverter::EncodeSourceImage(std::vector<std::uint8_t>& data) {
    data.clear();
    std::shared_ptr<const platform::ImageRepresentation> rep = SourceBitmapRep();
    if (!rep) return false;
    if (!sourceImageRep) sourceImageRep = rep;
    if (useSourceResolution) {
        resolutionX = ResolutionOf(sourceImageRep->pixelsWide(), sourceImageRep->widthInPoints());
        resolutionY = ResolutionOf(sourceImageRep->pixelsHigh(), sourceImageRep->heightInPoints());
    }
    if (TypeSupportedByBitmapRep(imageType) && useSourceResolution) {
        platform::DestinationProperties properties = BitmapRepProperties().value_or(platform::DestinationProperties{});
        properties.dpiWidth = resolutionX;
        properties.dpiHeight = resolutionY;
        return platform::EncodeImageData(IdentifierOfBitmapFileType(BitmapFileTypeForImageType(imageType)),
                                         rep->bitmap, properties, data);
    }
    return EncodeImage(rep->bitmap, data);
}

namespace {

// Output types whose files carry an ICC profile (WebP through its intermediate TIFF).
bool TypeCarriesProfile(std::int32_t type) {
    return type == kOutputJPEG || type == kOutputPNG || type == kOutputTIFF || type == kOutputTIFFCMYK ||
           type == kOutputMultiPageTIFF || type == kOutputWebP;
}

// Output types whose files hold CMYK pixels as they are.
bool TypeKeepsCMYK(std::int32_t type) {
    return type == kOutputJPEG || type == kOutputTIFF || type == kOutputTIFFCMYK || type == kOutputMultiPageTIFF ||
           type == kOutputPhotoshop || type == kOutputPDF || type == kOutputIllustrator;
}

const std::vector<std::uint8_t>& SourceProfile(const std::shared_ptr<const platform::ImageRepresentation>& rep) {
    static const std::vector<std::uint8_t> kNone;
    return rep && rep->metadata ? rep->metadata->icc : kNone;
}

}  // namespace

void ImageConverter::CarrySourceProfile(platform::DestinationProperties& properties) const {
    const std::vector<std::uint8_t>& icc = SourceProfile(sourceImageRep);
    if (!manageSourceColour || icc.empty() || !TypeCarriesProfile(imageType) || IsSRGBProfile(icc)) return;
    auto metadata = std::make_shared<platform::ImageMetadata>();
    metadata->icc = icc;
    properties.metadata = std::move(metadata);
}

platform::Bitmap ImageConverter::ColourForOutput(const platform::Bitmap& image) const {
    const std::vector<std::uint8_t>& icc = SourceProfile(sourceImageRep);
    if (!manageSourceColour || !image || icc.empty()) return image;
    const platform::IccSpace space = platform::IccColorSpace(icc);
    if (image.model == platform::ColorModel::CMYK && space == platform::IccSpace::CMYK && !TypeKeepsCMYK(imageType)) {
        platform::Bitmap rgb = ConvertToModel(image, icc, platform::ColorModel::RGB, image.hasAlpha);
        return rgb ? rgb : image;
    }
    if (image.model == platform::ColorModel::RGB && space == platform::IccSpace::RGB && !TypeCarriesProfile(imageType) &&
        !IsSRGBProfile(icc)) {
        platform::Bitmap srgb = ConvertToSRGB(image, icc);
        return srgb ? srgb : image;
    }
    return image;
}

bool ImageConverter::OrientationIsCarried(const platform::ImageRepresentation& rep) const {
    if (rep.orientation <= 1) return true;
    if (!keepMetadata || !TypeKeepsMetadata(imageType) || (imageType != kOutputJPEG && imageType != kOutputPNG))
        return false;
    if (!rep.metadata || rep.metadata->exif.empty()) return false;
    // A JPEG marker holds at most 65,533 bytes, "Exif\0\0" among them.
    if (imageType == kOutputJPEG && rep.metadata->exif.size() > 65533 - 6) return false;
    return platform::ReadExifFacts(rep.metadata->exif.data(), rep.metadata->exif.size()).orientation == rep.orientation;
}

bool ImageConverter::ConvertRepresentations() {
    if (!sourceImage) return false;
    const std::size_t n = sourceImage->count();
    if (n == 0) return false;
    const std::string name = FileNameWithoutExtension(destinationURL);
    std::string extension = destinationURL.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    const fs::path folder = destinationURL.parent_path() / name;
    const bool intoFolder = n >= 2 && imageType != kOutputPDF;
    const bool intoDocument = n >= 2 && imageType == kOutputPDF;
    if (intoFolder) {
        std::error_code ignored;
        fs::create_directories(folder, ignored);
    }

    bool all = true;
    std::vector<std::vector<std::uint8_t>> pages;  // one-page documents, joined at the end
    for (std::size_t i = 0; i < n; ++i) {
        if (intoFolder) destinationURL = GetUniqueFileURL(folder, name, extension, false);
        // The representation before this one is let go before this one is decoded.
        if (i > 0) sourceImageRep.reset();
        std::shared_ptr<const platform::ImageRepresentation> rep;
        if (i == 0 && firstRepresentation) {
            rep = std::move(firstRepresentation);  // held once: its memory goes with its turn
        } else {
            auto read = std::make_shared<platform::ImageRepresentation>();
            if (sourceImage->Read(i, *read) && read->bitmap) rep = std::move(read);
        }
        if (!rep) {
            all = false;
            NoteImageFailure(sourceImage->failure().failed() ? sourceImage->failure()
                                                            : platform::Failure(platform::FailureKind::Damaged, "an empty picture"),
                             i + 1);
            continue;
        }
        // A turned picture keeps its stored pixels only where the written file says how it is to be
        // turned (its EXIF block kept in a JPEG or PNG file); elsewhere the pixels are turned, so
        // that the file shows what the source shows.
        if (!OrientationIsCarried(*rep)) rep = Upright(std::move(rep));
        // Each representation is written with its own resolution and metadata.
        sourceImageRep = rep;
        if (useSourceResolution) {
            resolutionX = ResolutionOf(rep->pixelsWide(), rep->widthInPoints());
            resolutionY = ResolutionOf(rep->pixelsHigh(), rep->heightInPoints());
        }
        const platform::Bitmap managed = ColourForOutput(rep->bitmap);
        if (!managed) {
            all = false;
            NoteImageFailure({platform::FailureKind::Damaged, "an empty picture"}, i + 1);
            continue;
        }
        // Straight colour goes as it is to the writers that write straight alpha (through the
        // writer layer's converter); the others take premultiplied colour, as always.
        platform::Bitmap premultiplied;
        if (managed.straightAlpha && imageType != kOutputPNG && imageType != kOutputTIFF && imageType != kOutputWebP) {
            premultiplied = platform::Premultiplied(managed);
            if (!premultiplied) {
                all = false;
                NoteImageFailure(platform::FailureKind::NoResources, i + 1);
                continue;
            }
        }
        const platform::Bitmap& image = premultiplied ? premultiplied : managed;

        // The bitmap writer, for the common types at the source's resolution without metadata.
        const bool bitmapWriter = (imageType == kOutputGIF || imageType == kOutputJPEG || imageType == kOutputPNG ||
                                   imageType == kOutputTIFF || imageType == kOutputTIFFCMYK) &&
                                  useSourceResolution && !keepMetadata;
        if (bitmapWriter && !returnImageInstead) {
            platform::DestinationProperties properties =
                BitmapRepProperties().value_or(platform::DestinationProperties{});
            properties.dpiWidth = resolutionX;
            properties.dpiHeight = resolutionY;
            CarrySourceProfile(properties);
            std::vector<std::uint8_t> bytes;
            if (platform::EncodeImageData(IdentifierOfBitmapFileType(BitmapFileTypeForImageType(imageType)), image,
                                          properties, bytes) &&
                WriteFile(destinationURL, bytes, outputFileAttributes))
                continue;
        }

        bool written;
        if (intoDocument) {
            std::vector<std::uint8_t> page;
            written = EncodeImage(image, page);
            if (written) pages.push_back(std::move(page));
        } else if (imageType == kOutputWebP) {
            written = WriteWebP(*this, image);
        } else {
            const PageOutcome outcome = WriteImageFile(image);
            written = outcome.kind == PageOutcome::Kind::Written;
            // Once more from a TIFF of the image, as the system writer may take that form; not
            // when the disk is full or memory short, where a TIFF copy fails the same way.
            if (!written && outcome.failure.kind != platform::FailureKind::DiskFull &&
                outcome.failure.kind != platform::FailureKind::NoResources) {
                const std::int32_t type = imageType;
                imageType = kOutputTIFF;
                std::vector<std::uint8_t> tiff;
                const bool encoded = EncodeImage(image, tiff);
                imageType = type;
                std::shared_ptr<platform::Bitmap> again;
                written = encoded && CreateImageFromData(tiff, again) && WriteImage(*again);
            }
            if (!written) NoteImageFailure(outcome.failure, i + 1);
        }
        if (!written) NoteImageFailure(platform::FailureKind::WriterError, i + 1);
        all = all && written;
    }
    if (intoDocument) {
        // The document holds the pages that were made, in order; without any there is no file.
        std::vector<std::uint8_t> document;
        if (!platform::JoinPdfDocuments(pages, document) || !WriteFile(destinationURL, document, outputFileAttributes)) {
            NoteImageFailure(platform::FailureKind::WriterError, 0);
            return false;
        }
    }
    return all;
}

namespace {

// The image file converted as the record says, once its source is open.
bool Convert(ImageConverter& converter, const ImageConversion& conversion) {
    const ImageConversionOptions& options = conversion.conversionOptions;
    converter.SetOutputOptions(options.imageType, conversion.outputFolderURL, options.compressionQuality);
    converter.SetResolution(options.outputResolution, options.outputResolution);
    if (options.outputResolution == 0) converter.useSourceResolution = 1;
    converter.keepMetadata = options.keepMetadata;
    converter.manageSourceColour = 1;
    if (conversion.outputFileAttributes) converter.outputFileAttributes = conversion.outputFileAttributes;
    return converter.ConvertRepresentations();
}

}  // namespace

void ImageConverter::NoteImageFailure(platform::Failure why, std::size_t representation) {
    if (imageFailure.failed()) return;
    imageFailure = std::move(why);
    imageFailureRepresentation = representation;
}

std::uint8_t ConvertImageFile(const ImageConversion* conversion) { return ConvertImageFileWithReport(conversion).success; }

namespace {

// A report as its callers read it: no reason with success, and a reason with every failure.
ImageFileReport Settled(ImageFileReport report) {
    if (report.success) {
        report.failure = {};
        report.representation = 0;
    } else if (!report.failure.failed()) {
        report.failure = platform::FailureKind::WriterError;
    }
    return report;
}

}  // namespace

ImageFileReport ConvertImageFileWithReport(const ImageConversion* conversion) {
    ImageFileReport report;
    if (!conversion || conversion->sourceURL.empty() || conversion->outputFolderURL.empty()) {
        report.failure = {platform::FailureKind::Unsupported, "no source or no output"};
        return report;
    }
    report.success = Guarded(
        [&]() -> std::uint8_t {
            ImageConverter converter;
            converter.keepStraightAlpha = 1;
            const bool converted = converter.OpenSourceImage(conversion->sourceURL) && Convert(converter, *conversion);
            report.failure = converted ? platform::Failure() : std::move(converter.imageFailure);
            report.representation = converter.imageFailureRepresentation;
            return converted ? 1 : 0;
        },
        &report.failure);
    return Settled(std::move(report));
}

std::string DescribeImageFileReport(const ImageFileReport& report) {
    if (report.success) return {};
    std::string text;
    if (report.representation > 0) text = "picture " + std::to_string(report.representation) + ": ";
    return text + platform::DescribeFailure(report.failure);
}

std::uint8_t RenderImageFileToImage(ImageConversion* conversion) { return RenderImageFileToImageWithReport(conversion).success; }

ImageFileReport RenderImageFileToImageWithReport(ImageConversion* conversion) {
    ImageFileReport report;
    if (!conversion || conversion->sourceURL.empty() ||
        (conversion->outputFolderURL.empty() && !conversion->returnImageInstead)) {
        report.failure = {platform::FailureKind::Unsupported, "no source or no output"};
        return report;
    }
    report.success = Guarded(
        [&]() -> std::uint8_t {
            ImageConverter converter;
            if (!converter.OpenSourceImage(conversion->sourceURL)) {
                report.failure = std::move(converter.imageFailure);
                report.representation = converter.imageFailureRepresentation;
                return 0;
            }
            // The picture is redrawn as it is shown: sizes, turns and watermarks apply to that.
            converter.sourceImageRep = converter.firstRepresentation = Upright(converter.sourceImageRep);
            const ImageConversionOptions& options = conversion->conversionOptions;
            converter.SetOutputOptions(options.imageType, conversion->outputFolderURL, options.compressionQuality);
            if (conversion->textWatermarkEnabled) converter.SetWatermarkOptions(conversion->watermarkOptions, true);
            if (conversion->imageWatermarkEnabled) converter.SetWatermarkOptions(conversion->watermarkOptions, false);
            converter.rotationAngle = conversion->rotationAngle;
            converter.flipFlags = conversion->flipFlags;
            converter.keepMetadata = options.keepMetadata;
            converter.returnImageInstead = conversion->returnImageInstead;
            converter.manageSourceColour = 1;
            if (conversion->outputFileAttributes) converter.outputFileAttributes = conversion->outputFileAttributes;
            const bool ok = converter.ResizeAndWriteImage(conversion->resizeOptions);
            if (ok && conversion->returnImageInstead && converter.outputImage) conversion->outputImage = converter.outputImage;
            if (!ok) report.failure = platform::FailureKind::WriterError;
            return ok ? 1 : 0;
        },
        &report.failure);
    return Settled(std::move(report));
}

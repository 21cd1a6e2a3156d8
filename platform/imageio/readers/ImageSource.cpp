/*
 * Recognises an image's format from its leading bytes, and from its file extension where the bytes
 * cannot decide, then hands the bytes to the matching reader. A file path is memory-mapped and an
 * in-memory buffer is copied into an ImageBytes, which is shared by pointer with the reader that
 * takes it. OpenImageFile and OpenImageData both end in OpenImageBytes, which sniffs a type
 * identifier and looks it up in a table of openers. ImageSource::Read wraps each reader's decoding
 * so that a failure always carries a reason. Helpers shared by the readers live here too: the
 * bitmap size cap, premultiplication of straight alpha, PackBits run decoding and an empty
 * metadata object.
 */
#include "platform/imageio/readers/ImageSource.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/imageio/readers/Readers.h"

namespace platform {
namespace {

// True only when at least `n` bytes are there and they match; the length check keeps memcmp inside
// the buffer, so signatures can be tested on short files.
bool StartsWith(const std::uint8_t* data, std::size_t size, const char* signature, std::size_t n) {
    return size >= n && std::memcmp(data, signature, n) == 0;
}

// Yields the extension without its dot, lower-cased, so "photo.NEF" gives "nef" and a name without
// an extension gives "". The cast to unsigned char keeps tolower defined for bytes above 127.
std::string LowerExtension(const std::filesystem::path& name) {
    std::string ext = name.extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Little- and big-endian byte-order marks, each followed by the classic or the BigTIFF version
// number.
bool IsTiff(const std::uint8_t* d, std::size_t n) {
    return StartsWith(d, n, "II*\0", 4) || StartsWith(d, n, "MM\0*", 4) || StartsWith(d, n, "II+\0", 4) ||
           StartsWith(d, n, "MM\0+", 4);
}

// Whether the first directory of a classic TIFF file holds the DNG version tag.
bool IsDng(const std::uint8_t* d, std::size_t n) {
    // BigTIFF headers are refused here, so only classic files can be DNG by content; eight bytes
    // cover the byte order, the version and the first-directory offset.
    if (n < 8 || !(StartsWith(d, n, "II*\0", 4) || StartsWith(d, n, "MM\0*", 4))) return false;
    const bool little = d[0] == 'I';
    // Reads in the byte order the header names; the callers check that `at` leaves room for the
    // bytes read.
    auto u16 = [&](std::size_t at) { return little ? d[at] | d[at + 1] << 8 : d[at] << 8 | d[at + 1]; };
    auto u32 = [&](std::size_t at) {
        return little ? static_cast<std::uint32_t>(u16(at) | u16(at + 2) << 16)
                      : static_cast<std::uint32_t>(u16(at) << 16 | u16(at + 2));
    };
    // Offset of the first directory. The test below needs its two-byte entry count inside the
    // buffer; writing it as n - ifd < 2 avoids overflow of ifd + 2.
    const std::size_t ifd = u32(4);
    if (ifd > n || n - ifd < 2) return false;
    const std::size_t entries = static_cast<std::size_t>(u16(ifd));
    // Entries are 12 bytes each after the count, tag first; an entry that runs past the end stops
    // the scan with false rather than reading beyond the buffer.
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        if (e + 12 > n) return false;
        if (u16(e) == 50706) return true;  // DNGVersion
    }
    return false;
}

// Raw formats of cameras, known by their extension (most of them are TIFF files inside).
bool IsCameraRawExtension(const std::string& ext) {
    // Holds only lower-case entries, to be matched against LowerExtension's result.
    static constexpr std::array<const char*, 26> kRaw = {
        "dng", "crw", "cr2", "cr3", "nef", "nrw", "arw", "srf", "sr2", "orf", "rw2", "raf", "pef",
        "srw", "x3f", "kdc", "dcr", "mrw", "3fr", "erf", "mef", "mos", "iiq", "rwl", "raw", "dcs"};
    return std::find(kRaw.begin(), kRaw.end(), ext) != kRaw.end();
}

// TGA has no signature, so a plausible 18-byte header stands in for one: a colour map type of 0 or
// 1, one of the listed image types, non-zero little-endian width and height at bytes 12–15, and
// one of the usual pixel depths at byte 16.
bool LooksLikeTga(const std::uint8_t* d, std::size_t n) {
    if (n < 18) return false;
    const int colourMapType = d[1], imageType = d[2];
    if (colourMapType > 1) return false;
    switch (imageType) {
        case 1: case 2: case 3: case 9: case 10: case 11: break;
        default: return false;
    }
    const int width = d[12] | d[13] << 8, height = d[14] | d[15] << 8, depth = d[16];
    return width > 0 && height > 0 && (depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32);
}

bool LooksLikeXbm(const std::uint8_t* d, std::size_t n) {
    // Only the first 256 bytes are searched, so a header whose width define lies further in is not
    // recognised.
    const std::string_view head(reinterpret_cast<const char*>(d), std::min<std::size_t>(n, 256));
    return head.find("#define") != std::string_view::npos && head.find("_width") != std::string_view::npos;
}

bool LooksLikePnm(const std::uint8_t* d, std::size_t n) {
    // ASCII "P1" to "P6" followed by whitespace; the digit later picks pbm, pgm or ppm.
    return n >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6' && std::isspace(d[2]);
}

// A compound file whose root storage is a FlashPix image view (its class identifier, stored in
// the first directory sector's first entry).
bool IsFlashPix(const std::uint8_t* d, std::size_t n) {
    // The 512-byte compound-file header must be present for the fields read below.
    if (!StartsWith(d, n, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) || n < 512) return false;
    // The sector size is 2^shift; shifts outside 9..16 (512 bytes to 64 KiB) are refused before
    // the shift is used.
    const unsigned shift = d[30] | d[31] << 8;
    if (shift < 9 || shift > 16) return false;
    const std::size_t sector = std::size_t{1} << shift;
    // Little-endian number of the first directory sector, assembled in size_t so that the top
    // byte's shift cannot overflow int.
    const std::size_t first = static_cast<std::size_t>(d[48] | d[49] << 8 | d[50] << 16) | std::size_t{d[51]} << 24;
    if (first >= 0xFFFFFFFA) return false;
    // Sector N starts at (N + 1) × sector size, because the header fills the space of one sector:
    // with a shift of 9 and first = 0 the root entry is at byte 512. Its class identifier is 16
    // bytes at offset 80, so 96 bytes must remain.
    const std::size_t root = (first + 1) * sector;
    if (root > n || n - root < 96) return false;
    static const std::uint8_t kImageView[16] = {0x00, 0x67, 0x61, 0x56, 0x54, 0xC1, 0xCE, 0x11,
                                                0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B};
    return std::memcmp(d + root + 80, kImageView, 16) == 0;
}

// Needs 528 bytes so that the four bytes tested at 522–525 lie inside the buffer.
bool LooksLikePict(const std::uint8_t* d, std::size_t n) {
    // A 512-byte header of the application's own, the picture size and frame, then the version
    // 2 opcode and its argument.
    return n >= 528 && d[522] == 0x00 && d[523] == 0x11 && d[524] == 0x02 && d[525] == 0xFF;
}

// The extension must agree, since the header test alone (more than 512 bytes and a four-byte value
// 0 to 3 at the start) would match many files.
bool LooksLikeMacPaint(const std::uint8_t* d, std::size_t n, const std::string& ext) {
    if (ext != "mac" && ext != "pntg" && ext != "pnt") return false;
    return n > 512 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] <= 3;
}

using Opener = std::unique_ptr<ImageSource> (*)(readers::Bytes, Failure*);

// A reader that does not say why it refuses a header.
template <std::unique_ptr<ImageSource> (*open)(readers::Bytes)>
std::unique_ptr<ImageSource> Silent(readers::Bytes bytes, Failure*) {
    // The reader's failure pointer is dropped; OpenImageBytes then reports a generic Damaged
    // reason when such a reader returns nullptr.
    return open(std::move(bytes));
}

// One row of the opener table. Each row below sets one of `open` and `qtFormat`, and
// OpenImageBytes tests qtFormat first.
struct Format {
    const char* typeIdentifier;
    Opener open;
    const char* qtFormat;  // read by Qt's image reader of this name instead of `open`
};

}  // namespace

// Points are 72 to the inch: 300 pixels at 150 dpi give 72 × 300 / 150 = 144 points. A dpi of 0 or
// less falls back to 72, making points equal pixels.
double ImageRepresentation::widthInPoints() const {
    const float dpi = dpiX > 0 ? dpiX : 72.0f;
    return 72.0 * bitmap.width / dpi;
}

// Same as widthInPoints, with the vertical resolution.
double ImageRepresentation::heightInPoints() const {
    const float dpi = dpiY > 0 ? dpiY : 72.0f;
    return 72.0 * bitmap.height / dpi;
}

bool ImageSource::Read(std::size_t index, ImageRepresentation& out) {
    // Cleared first so that failure() reports nothing after a success and no stale reason after a
    // later failure.
    failure_ = {};
    if (DecodeRepresentation(index, out)) return true;
    // Supplies a reason when the reader returned false without calling Fail. Indices in messages
    // count from 1, so an out-of-range index 0 reads "no picture 1".
    if (!failure_.failed())
        failure_ = {FailureKind::Damaged, index < count() ? "picture " + std::to_string(index + 1) + " cannot be decoded"
                                                          : "no picture " + std::to_string(index + 1)};
    return false;
}

std::shared_ptr<const ImageBytes> ImageBytes::MapFile(const std::filesystem::path& path, Failure* why) {
    Failure ignored;
    Failure& e = why ? *why : ignored;
    // O_CLOEXEC keeps the descriptor out of child processes; it is closed right after mapping in
    // any case, since a mapping outlives its descriptor.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        e = {FailureKind::CannotOpen, std::strerror(errno)};
        return nullptr;
    }
    struct stat st {};
    // Only regular files of positive size are mapped, since a zero-length mmap fails.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        e = {FailureKind::CannotOpen, S_ISDIR(st.st_mode) ? "a folder" : st.st_size <= 0 ? "an empty file" : "not a file"};
        ::close(fd);
        return nullptr;
    }
    // The whole file is read: its pages are mapped in one go rather than faulted in one by one.
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    // errno is saved before close, which may overwrite it.
    const int mapError = errno;
    ::close(fd);
    if (p == MAP_FAILED) {
        e = {FailureKind::NoResources, std::strerror(mapError)};
        return nullptr;
    }
    // Plain new, because the constructor is private to ImageBytes, where make_shared cannot reach
    // it.
    std::shared_ptr<ImageBytes> bytes(new ImageBytes);
    bytes->data_ = static_cast<const std::uint8_t*>(p);
    bytes->size_ = static_cast<std::size_t>(st.st_size);
    // Marks the buffer for munmap in the destructor and for Evict.
    bytes->mapped_ = true;
    return bytes;
}

std::shared_ptr<const ImageBytes> ImageBytes::Copy(const std::uint8_t* data, std::size_t size) {
    // Null or empty input yields nullptr, which OpenImageData reports as "no data".
    if (!data || size == 0) return nullptr;
    std::shared_ptr<ImageBytes> bytes(new ImageBytes);
    bytes->owned_.assign(data, data + size);
    // data_ points into owned_; copying is deleted, so the vector's storage never moves away from
    // under it.
    bytes->data_ = bytes->owned_.data();
    bytes->size_ = size;
    return bytes;
}

void ImageBytes::Evict() const {
    // On this private read-only file mapping, dropped pages are read back from the file on next
    // access; a copied buffer is left alone.
    if (mapped_) ::madvise(const_cast<std::uint8_t*>(data_), size_, MADV_DONTNEED);
}

ImageBytes::~ImageBytes() {
    // A copied buffer is freed by the vector's own destructor.
    if (mapped_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

// The tests run in a fixed order and the first match wins, so checks that lean on the extension
// come after the signatures.
std::string SniffTypeIdentifier(const std::uint8_t* d, std::size_t n, const std::filesystem::path& name) {
    // Fewer than two bytes can match nothing and give "".
    if (!d || n < 2) return {};
    const std::string ext = LowerExtension(name);
    if (StartsWith(d, n, "\x89PNG\r\n\x1a\n", 8)) return "public.png";
    if (StartsWith(d, n, "\xFF\xD8\xFF", 3)) return "public.jpeg";
    // A TIFF becomes camera raw when its first directory holds the DNG tag or its extension is a
    // raw one, so a TIFF-based .nef goes to the camera raw reader, not the TIFF reader.
    if (IsTiff(d, n)) return IsDng(d, n) || IsCameraRawExtension(ext) ? "public.camera-raw-image" : "public.tiff";
    if (StartsWith(d, n, "GIF87a", 6) || StartsWith(d, n, "GIF89a", 6)) return "com.compuserve.gif";
    // The JP2 signature box, or a bare codestream's start-of-codestream marker followed by its
    // size marker.
    if (StartsWith(d, n, "\0\0\0\x0CjP  \r\n\x87\n", 12) || StartsWith(d, n, "\xFF\x4F\xFF\x51", 4))
        return "public.jpeg-2000";
    if (StartsWith(d, n, "\x76\x2F\x31\x01", 4)) return "com.ilm.openexr-image";
    if (StartsWith(d, n, "8BPS", 4)) return "com.adobe.photoshop-image";
    if (StartsWith(d, n, "icns", 4)) return "com.apple.icns";
    if (StartsWith(d, n, "BM", 2) && n >= 26) return "com.microsoft.bmp";
    // An icon directory: two zero bytes, type 1, then a non-zero little-endian image count at
    // bytes 4–5.
    if (n >= 6 && StartsWith(d, n, "\0\0\1\0", 4) && (d[4] | d[5] << 8) > 0) return "com.microsoft.ico";
    if (StartsWith(d, n, "\x01\xDA", 2) && n >= 512) return "com.sgi.sgi-image";
    // Matched on a four-byte tag at offset 4, after a 32-bit size, wherever the file starts.
    if (n >= 12 && std::memcmp(d + 4, "idsc", 4) == 0) return "com.apple.quicktime-image";
    // P1 and P4 are bitmaps, P2 and P5 greymaps, P3 and P6 pixmaps.
    if (LooksLikePnm(d, n)) return d[1] == '1' || d[1] == '4' ? "public.pbm" : d[1] == '2' || d[1] == '5' ? "public.pgm" : "public.ppm";
    if (LooksLikeXbm(d, n)) return "public.xbitmap-image";
    if (LooksLikePict(d, n)) return "com.apple.pict";
    if (IsFlashPix(d, n)) return "com.kodak.flashpix.image";
    if (LooksLikeMacPaint(d, n, ext)) return "com.apple.macpaint-image";
    // Raw files whose bytes match none of the tests above are still recognised by their extension
    // alone.
    if (IsCameraRawExtension(ext)) return "public.camera-raw-image";
    // The TGA footer signature fills the last 18 bytes; 44 is the 18-byte header plus the 26-byte
    // footer. Either the footer or a TGA extension must vouch for the file before its header is
    // judged.
    const bool tgaFooter = n >= 44 && std::memcmp(d + n - 18, "TRUEVISION-XFILE.\0", 18) == 0;
    if ((tgaFooter || ext == "tga" || ext == "icb" || ext == "vda" || ext == "vst") && LooksLikeTga(d, n))
        return "com.truevision.tga-image";
    return {};
}

// Tests against the cap by division, so the product width × components × height is never formed.
// Dimensions above 2^31 − 1 are refused, as they do not fit the int sizes of a bitmap.
bool FitsBitmapCap(std::uint64_t width, std::uint64_t height, int components) {
    if (width == 0 || height == 0 || components <= 0) return false;
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
    // Cannot overflow: at most 2^31 − 1 times a positive int.
    const std::uint64_t rowBytes = width * static_cast<std::uint64_t>(components);
    // Integer division rounds down, so rowBytes ≤ cap / height is the same test as rowBytes ×
    // height ≤ cap.
    return rowBytes <= kMaxBitmapBytes / height;
}

std::unique_ptr<ImageSource> OpenImageData(const std::uint8_t* data, std::size_t size,
                                           const std::filesystem::path& nameHint, Failure* why) {
    // The caller's buffer is copied, so the source may outlive it.
    auto bytes = ImageBytes::Copy(data, size);
    if (!bytes) {
        if (why) *why = {FailureKind::CannotOpen, "no data"};
        return nullptr;
    }
    return readers::OpenImageBytes(std::move(bytes), nameHint, why);
}

std::unique_ptr<ImageSource> OpenImageFile(const std::filesystem::path& path, Failure* why) {
    auto bytes = ImageBytes::MapFile(path, why);
    // MapFile has already filled `why`.
    if (!bytes) return nullptr;
    return readers::OpenImageBytes(std::move(bytes), path, why);
}

namespace readers {

// Type identifiers link SniffTypeIdentifier to the table below; a sniffed type with no row would
// be reported like an unknown one.
std::unique_ptr<ImageSource> OpenImageBytes(Bytes bytes, const std::filesystem::path& name, Failure* why) {
    Failure ignored;
    Failure& e = why ? *why : ignored;
    if (!bytes) {
        e = {FailureKind::CannotOpen, "no data"};
        return nullptr;
    }
    // Rows with qtFormat are read by Qt's reader of that name; the others by the reader functions,
    // most of them through Silent.
    static constexpr Format kFormats[] = {
        {"public.png", OpenPng, nullptr},
        {"public.jpeg", OpenJpeg, nullptr},
        {"public.tiff", OpenTiff, nullptr},
        {"public.camera-raw-image", Silent<OpenCameraRaw>, nullptr},
        {"com.compuserve.gif", OpenGif, nullptr},
        {"public.jpeg-2000", Silent<OpenJpeg2000>, nullptr},
        {"com.ilm.openexr-image", Silent<OpenExr>, nullptr},
        {"com.adobe.photoshop-image", Silent<OpenPsd>, nullptr},
        {"com.sgi.sgi-image", Silent<OpenSgi>, nullptr},
        {"com.apple.pict", Silent<OpenPict>, nullptr},
        {"com.apple.macpaint-image", Silent<OpenMacPaint>, nullptr},
        {"com.apple.quicktime-image", Silent<OpenQuickTimeImage>, nullptr},
        {"com.kodak.flashpix.image", Silent<OpenFlashPix>, nullptr},
        {"com.microsoft.bmp", Silent<OpenBmp>, nullptr},
        {"com.microsoft.ico", Silent<OpenIco>, nullptr},
        {"com.apple.icns", Silent<OpenIcns>, nullptr},
        {"com.truevision.tga-image", Silent<OpenTga>, nullptr},
        {"public.pbm", Silent<OpenPbm>, nullptr},
        {"public.pgm", nullptr, "pgm"},
        {"public.ppm", nullptr, "ppm"},
        {"public.xbitmap-image", nullptr, "xbm"},
    };
    // The name feeds only the extension checks; for OpenImageData it is the caller's hint.
    const std::string type = SniffTypeIdentifier(bytes->data(), bytes->size(), name);
    for (const Format& format : kFormats) {
        if (type != format.typeIdentifier) continue;
        Failure refused;
        // `bytes` is moved into the opener, so the loop must return on the first match, as it
        // does.
        std::unique_ptr<ImageSource> source = format.qtFormat
                                                  ? OpenWithQt(std::move(bytes), format.qtFormat, format.typeIdentifier)
                                                  : format.open(std::move(bytes), &refused);
        // The reader's own reason wins; otherwise the header is blamed. The Qt path gives no
        // reason here, so its failures are always Damaged.
        if (!source)
            e = refused.failed() ? std::move(refused)
                                 : Failure(FailureKind::Damaged, std::string("the header of a file of type ") + type + " cannot be read");
        return source;
    }
    e = {FailureKind::CannotOpen, "not a picture of a format that can be read"};
    return nullptr;
}

std::unique_ptr<ImageSource> MakeDecodedSource(const char* typeIdentifier,
                                               std::vector<ImageRepresentation> representations) {
    // An empty list yields nullptr, keeping every source at one representation or more.
    if (representations.empty()) return nullptr;
    return std::make_unique<DecodedSource>(typeIdentifier, std::move(representations));
}

void PremultiplyStraight(Bitmap& bitmap) {
    // Does nothing for a null bitmap, one without alpha, or one already premultiplied; the flag is
    // cleared afterwards, so a second call does nothing.
    if (!bitmap || !bitmap.hasAlpha || !bitmap.straightAlpha) return;
    for (int y = 0; y < bitmap.height; ++y) PremultiplyRow(bitmap.row(y), bitmap.width, bitmap.components);
    bitmap.straightAlpha = false;
}

void PremultiplyRow(std::uint8_t* row, int width, int components) {
    // Alpha is taken to be the last component of each pixel.
    const int colours = components - 1;
    for (int x = 0; x < width; ++x, row += components) {
        const unsigned a = row[colours];
        // Opaque pixels are left as they are, sparing the divisions.
        if (a == 255) continue;
        // Rounds to nearest: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100.
        for (int c = 0; c < colours; ++c) row[c] = static_cast<std::uint8_t>((row[c] * a + 127) / 255);
    }
}

// Decodes PackBits runs into exactly `n` bytes: a code of 0..127 copies code + 1 literal bytes,
// −127..−1 repeats the next byte 1 − code times (0xFE repeats it 3 times), and −128 is skipped. A
// run that would overrun either buffer fails at once.
bool UnpackBits(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t n, std::size_t* consumed) {
    std::size_t i = 0, o = 0;
    while (o < n && i < inSize) {
        const int code = static_cast<std::int8_t>(in[i++]);
        if (code >= 0) {
            const std::size_t count = static_cast<std::size_t>(code) + 1;
            if (i + count > inSize || o + count > n) return false;
            std::memcpy(out + o, in + i, count);
            i += count;
            o += count;
        } else if (code != -128) {
            const std::size_t count = static_cast<std::size_t>(1 - code);
            if (i >= inSize || o + count > n) return false;
            std::memset(out + o, in[i++], count);
            o += count;
        }
    }
    // Reached when the output is full or the input ran out; `consumed` then tells how many input
    // bytes were used.
    if (consumed) *consumed = i;
    // False when the input ran out before `n` bytes were written.
    return o == n;
}

// The cap is shown in whole MiB, rounded down by the shift.
Failure TooLargeToRead(std::uint64_t width, std::uint64_t height) {
    return {FailureKind::PageTooLarge, std::to_string(width) + " x " + std::to_string(height) + " pixels; a picture holds at most " +
                                           std::to_string(kMaxBitmapBytes >> 20) + " MiB of samples"};
}

std::shared_ptr<const ImageMetadata> NoMetadata() {
    // One empty instance, built on the first call, is shared by all callers; a function-local
    // static is initialised once even across threads.
    static const auto empty = std::make_shared<const ImageMetadata>();
    return empty;
}

}  // namespace readers
}  // namespace platform

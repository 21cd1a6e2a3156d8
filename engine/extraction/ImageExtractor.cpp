#include "engine/extraction/ImageExtractor.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <libdeflate.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <mutex>
#include <thread>
#include <vector>

#include "Common UI Code/OVXUtil.h"
#include "engine/OperationQueue.h"
#include "engine/OutputFile.h"
#include "engine/extraction/InlineImages.h"
#include "platform/BufferPool.h"
#include "platform/LocalizedStrings.h"
#include "platform/PdfAssembly.h"
#include "platform/WorkerBudget.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/imageio/PngWriter.h"
#include "platform/imageio/RowEncoder.h"

namespace {

// ---- The TIFF in memory of the PDF output path ---------------------------------------------

struct MemoryFile {
    const std::vector<std::uint8_t>* data;
    toff_t offset = 0;
};

tsize_t ReadMemory(thandle_t h, tdata_t buffer, tsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (size < 0 || f->offset >= f->data->size()) return 0;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), f->data->size() - f->offset);
    std::memcpy(buffer, f->data->data() + f->offset, n);
    f->offset += n;
    return static_cast<tsize_t>(n);
}
tsize_t WriteNothing(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t SeekMemory(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    const toff_t base = whence == SEEK_CUR ? f->offset : whence == SEEK_END ? f->data->size() : 0;
    f->offset = base + offset;
    return f->offset;
}
int CloseMemory(thandle_t) { return 0; }
toff_t SizeOfMemory(thandle_t h) { return static_cast<MemoryFile*>(h)->data->size(); }
int MapNothing(thandle_t, tdata_t*, toff_t*) { return 0; }
void UnmapNothing(thandle_t, tdata_t, toff_t) {}

int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The first image of a TIFF in memory as RGB, with alpha (premultiplied) when it has one. The
// library's errors and warnings go to handlers of this handle's own that say nothing: its
// default handlers write to standard error, and the process-wide ones are not ours to change.
platform::Bitmap ReadTIFFData(const std::vector<std::uint8_t>& data) {
    MemoryFile file{&data};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return {};
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    TIFF* tiff = TIFFClientOpenExt("extracted image", "rm", &file, ReadMemory, WriteNothing, SeekMemory, CloseMemory,
                                   SizeOfMemory, MapNothing, UnmapNothing, options);
    TIFFOpenOptionsFree(options);
    if (!tiff) return {};
    platform::Bitmap out;
    std::uint32_t w = 0, h = 0;
    std::uint16_t extra = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    const bool alpha = extra > 0;
    if (w > 0 && h > 0 && w <= 0x7FFFFFFF && h <= 0x7FFFFFFF &&
        static_cast<std::uint64_t>(w) * h * 4 <= platform::kMaxBitmapBytes) {
        std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
        if (TIFFReadRGBAImageOriented(tiff, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
            out = platform::Bitmap::Allocate(static_cast<int>(w), static_cast<int>(h), platform::ColorModel::RGB, alpha);
            for (std::uint32_t y = 0; out && y < h; ++y) {
                std::uint8_t* o = out.row(static_cast<int>(y));
                for (std::uint32_t x = 0; x < w; ++x) {
                    const std::uint32_t p = raster[static_cast<std::size_t>(y) * w + x];
                    *o++ = static_cast<std::uint8_t>(TIFFGetR(p));
                    *o++ = static_cast<std::uint8_t>(TIFFGetG(p));
                    *o++ = static_cast<std::uint8_t>(TIFFGetB(p));
                    if (alpha) *o++ = static_cast<std::uint8_t>(TIFFGetA(p));
                }
            }
        }
    }
    TIFFClose(tiff);
    return out;
}

// ---- Inline images --------------------------------------------------------------------------

// A content stream's decoded bytes, in `buffer` (kept by the thread from one stream to the next,
// so that its memory is neither allocated nor cleared again for each). Content streams are read
// whole to find their inline images, and most are Flate data alone, which libdeflate inflates
// several times faster than the object library's zlib; any other stream, and Flate data that
// libdeflate refuses (damaged data, of which the library keeps what comes before the damage),
// goes through the library.
std::string_view ContentBytes(QPDFObjectHandle stream, std::string& buffer) {
    QPDFObjectHandle dict = stream.getDict();
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    const bool flateOnly = filter.isName() && (filter.getName() == "/FlateDecode" || filter.getName() == "/Fl") &&
                           (parms.isNull() || (parms.isArray() && parms.getArrayNItems() == 0) ||
                            (parms.isDictionary() && parms.getKeys().empty()));
    if (flateOnly) {
        std::shared_ptr<Buffer> raw = stream.getRawStreamData();
        thread_local std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
            libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
        std::size_t room = std::max<std::size_t>(raw->getSize() * 4, 4096);
        while (inflater && room <= platform::kMaxBitmapBytes) {
            if (buffer.size() < room) buffer.resize(room);
            std::size_t made = 0;
            const libdeflate_result r = libdeflate_zlib_decompress(inflater.get(), raw->getBuffer(), raw->getSize(),
                                                                   buffer.data(), buffer.size(), &made);
            if (r == LIBDEFLATE_SUCCESS) return std::string_view(buffer.data(), made);
            if (r != LIBDEFLATE_INSUFFICIENT_SPACE) break;
            room = buffer.size() * 4;
        }
    }
    Pl_Buffer bytes("content stream");
    try {
        stream.pipeStreamData(&bytes, 0, qpdf_dl_generalized, false, false);
    } catch (const std::exception&) {
        // What came before the damage stands.
    }
    bytes.finish();
    std::unique_ptr<Buffer> all(bytes.getBuffer());
    buffer.assign(reinterpret_cast<const char*>(all->getBuffer()), all->getSize());
    return buffer;
}

// The thread's buffer for content streams; one that grew large is given back after the page.
std::string& ContentBuffer() {
    thread_local std::string buffer;
    return buffer;
}
void TrimContentBuffer() {
    std::string& buffer = ContentBuffer();
    if (buffer.size() > (std::size_t{16} << 20)) std::string().swap(buffer);
}

std::string InlineKey(const std::string& key) {
    static const char* const kKeys[][2] = {
        {"/BPC", "/BitsPerComponent"}, {"/CS", "/ColorSpace"}, {"/D", "/Decode"},   {"/DP", "/DecodeParms"},
        {"/F", "/Filter"},             {"/H", "/Height"},      {"/W", "/Width"},    {"/I", "/Interpolate"},
        {"/IM", "/ImageMask"},         {"/L", "/Length"},
    };
    for (const auto& k : kKeys)
        if (key == k[0]) return k[1];
    return key;
}

// An inline image's dictionary and data as a stream of the document, its keys and filter names
// written out in full.
QPDFObjectHandle InlineImageStream(QPDF& document, QPDFObjectHandle dictionary, const std::string& data) {
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&document);
    QPDFObjectHandle filter = QPDFObjectHandle::newNull();
    QPDFObjectHandle parms = QPDFObjectHandle::newNull();
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    for (const std::string& name : dictionary.getKeys()) {
        QPDFObjectHandle value = dictionary.getKey(name);
        const std::string key = InlineKey(name);
        if (key == "/Filter")
            filter = value;  // abbreviated filter names are read as the full ones
        else if (key == "/DecodeParms")
            parms = value;
        else if (key != "/Length")
            dict.replaceKey(key, value);
    }
    stream.replaceStreamData(data, filter, parms);
    QPDFObjectHandle streamDict = stream.getDict();
    for (const std::string& key : dict.getKeys()) streamDict.replaceKey(key, dict.getKey(key));
    return stream;
}

// Pages in flight at once: the page loop waits for a free slot before it names the next page.
class PageSlots {
public:
    explicit PageSlots(int count) : free_(count) {}
    void Acquire() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return free_ > 0; });
        --free_;
    }
    void Release() {
        std::lock_guard lock(mutex_);
        ++free_;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int free_;
};

}  // namespace

// ---- The walk of a page ---------------------------------------------------------------------

void ExtractedPage::ScanPageResources(QPDFObjectHandle pageObject) {
    // The page's resources, its own or inherited from the page tree.
    QPDFObjectHandle resources = QPDFPageObjectHelper(pageObject).getAttribute("/Resources", false);
    if (!resources.isDictionary()) return;
    QPDFObjectHandle colorSpaces = resources.getKey("/ColorSpace");
    if (colorSpaces.isDictionary()) pageColorSpaces = colorSpaces;
    VisitXObjects(resources);
}

void ExtractedPage::VisitXObjects(QPDFObjectHandle resources) {
    // A dictionary reached again adds nothing: each of its images and forms was reached through
    // it already, or is being walked. Forms that share their page's resources (one dictionary
    // naming hundreds of forms, each naming it again) would otherwise walk it once for every
    // form, each walk nested in the one before.
    if (!resources.isDictionary()) return;
    if (resources.isIndirect() && !walkedResources_.insert(resources.getObjGen()).second) return;
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary()) return;
    if (xobjects.isIndirect() && !walkedResources_.insert(xobjects.getObjGen()).second) return;
    for (const std::string& key : xobjects.getKeys()) VisitXObject(xobjects.getKey(key));
}

void ExtractedPage::VisitXObject(QPDFObjectHandle object) {
    try {
        if (!object.isStream()) return;
        QPDFObjectHandle subtype = object.getDict().getKey("/Subtype");
        if (!subtype.isName()) return;
        if (subtype.getName() == "/Image") {
            // An image reached again (under two names, or in two forms) is written once.
            if (object.isIndirect() && !visitedImages_.insert(object.getObjGen()).second) return;
            WriteExtractedImage(object);
        } else if (subtype.getName() == "/Form") {
            ScanFormXObject(object);
        }
    } catch (const std::exception&) {
        // A damaged object is skipped; the walk goes on.
    }
}

void ExtractedPage::ScanFormXObject(QPDFObjectHandle form) {
    // A form reached again (it holds itself, directly or through others) is walked once.
    if (form.isIndirect() && !visitedForms_.insert(form.getObjGen()).second) return;
    VisitXObjects(form.getDict().getKey("/Resources"));
    // Then the form's own inline images.
    try {
        ScanInlineImages(ContentBytes(form, ContentBuffer()));
    } catch (const std::exception&) {
    }
}

void ExtractedPage::ScanPageContents(QPDFObjectHandle pageObject) {
    // Each content stream on its own: an inline image lies within one, and a stream cut short by
    // damage (or ending inside an image's data) does not take the next streams' images with it.
    QPDFObjectHandle contents = pageObject.getKey("/Contents");
    if (contents.isStream()) {
        ScanInlineImages(ContentBytes(contents, ContentBuffer()));
    } else if (contents.isArray()) {
        for (QPDFObjectHandle part : contents.aitems()) {
            try {
                if (part.isStream()) ScanInlineImages(ContentBytes(part, ContentBuffer()));
            } catch (const std::exception&) {
                // A part that cannot be read is left out, as the page's drawing leaves it out.
            }
        }
    }
}

void ExtractedPage::ScanInlineImages(std::string_view contents) {
    // Most contents hold no "BI" token and are not read further.
    if (!extraction::MayHoldInlineImages(contents)) return;
    extraction::ForEachInlineImage(std::string(contents), pageColorSpaces, [this](QPDFObjectHandle dictionary, std::string data) {
        if (!inlineImages_) {
            inlineImages_ = std::make_unique<QPDF>();
            inlineImages_->emptyPDF();
        }
        WriteExtractedImage(InlineImageStream(*inlineImages_, dictionary, data));
    });
}

void ExtractedPage::ScanAnnotations(QPDFObjectHandle pageObject) {
    // The normal appearance of each annotation the page shows: a stream, or the entry of a
    // dictionary of appearance states that the annotation's /AS names.
    QPDFObjectHandle annotations = pageObject.getKey("/Annots");
    if (!annotations.isArray()) return;
    for (QPDFObjectHandle annotation : annotations.aitems()) {
        // Most annotations are links without an appearance: their bytes show it, without their
        // parse (the larger part of a page's walk in a document of many links).
        if (!extractor_.MayHoldKey(annotation, "/AP")) continue;
        try {
            if (!annotation.isDictionary()) continue;
            // A hidden annotation (flag Hidden or NoView) is not shown, nor are its images.
            QPDFObjectHandle flags = annotation.getKey("/F");
            if (flags.isInteger() && (flags.getIntValue() & (2 | 32)) != 0) continue;
            QPDFObjectHandle appearances = annotation.getKey("/AP");
            QPDFObjectHandle normal = appearances.isDictionary() ? appearances.getKey("/N") : QPDFObjectHandle::newNull();
            if (normal.isDictionary() && !normal.isStream()) {
                QPDFObjectHandle state = annotation.getKey("/AS");
                normal = state.isName() ? normal.getKey(state.getName()) : QPDFObjectHandle::newNull();
            }
            if (normal.isStream()) ScanFormXObject(normal);
        } catch (const std::exception&) {
        }
    }
}

// What decoding and writing an image may take at most: its samples, the bitmap made of them
// (with alpha) and its mask, by the size its dictionary gives; 0 when it gives none.
std::size_t MemoryEstimate(QPDFObjectHandle stream) {
    QPDFObjectHandle dict = stream.getDict();
    QPDFObjectHandle w = dict.hasKey("/Width") ? dict.getKey("/Width") : dict.getKey("/W");
    QPDFObjectHandle h = dict.hasKey("/Height") ? dict.getKey("/Height") : dict.getKey("/H");
    if (!w.isInteger() || !h.isInteger() || w.getIntValue() < 1 || h.getIntValue() < 1) return 0;
    const double bytes = static_cast<double>(w.getIntValue()) * static_cast<double>(h.getIntValue()) * 10.0;
    return bytes >= 9e18 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(bytes);
}

// A reservation of the extraction's memory budget for one image: `bytes` that the extractor
// reserved, given back with the reservation's end.
class MemoryReservation {
public:
    MemoryReservation(ImageExtractor& extractor, std::size_t bytes) : extractor_(extractor), bytes_(bytes) {}
    ~MemoryReservation() { extractor_.ReleaseMemory(bytes_); }
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;

private:
    ImageExtractor& extractor_;
    std::size_t bytes_;
};

struct ExtractedPage::PendingImage {
    platform::Bitmap image;
    std::string path;
    std::unique_ptr<MemoryReservation> reservation;
};

ExtractedPage::ExtractedPage(ImageExtractor& extractor, long page)
    : pagePrefix(extractor.PagePrefix(page)), extractor_(extractor) {}
ExtractedPage::~ExtractedPage() = default;

// Images decoded and not yet written, at most: their encoding is what is spread over the threads.
constexpr std::size_t kPendingImages = 16;

void ExtractedPage::WriteExtractedImage(QPDFObjectHandle stream) {
    // Pages in flight share one memory budget: a large image waits for room instead of adding
    // its gigabyte to those of the other pages. A page that holds decoded images writes them
    // (and gives their memory back) before it waits: no page waits while holding any.
    const std::size_t estimate = MemoryEstimate(stream);
    std::size_t reserved = 0;
    if (pending_.size() >= kPendingImages || (!pending_.empty() && !extractor_.TryReserveMemory(estimate, reserved))) {
        WritePendingImages();
        reserved = 0;
    }
    if (pending_.empty()) reserved = extractor_.ReserveMemory(estimate);
    std::unique_ptr<MemoryReservation> reservation;
    try {
        reservation = std::make_unique<MemoryReservation>(extractor_, reserved);
    } catch (...) {
        extractor_.ReleaseMemory(reserved);
        throw;
    }
    platform::Bitmap image = extractor_.CreateImageFromStream(stream, pageColorSpaces);
    if (!image) return;  // an image that does not decode takes no number
    std::string path = pagePrefix + std::to_string(imageCounter);
    const std::string extension = extractor_.ExtensionForOutput();
    if (!extension.empty()) path += "." + extension;
    pending_.push_back(PendingImage{std::move(image), std::move(path), std::move(reservation)});
    ++imageCounter;
}

void ExtractedPage::WritePendingImages() {
    std::vector<PendingImage> images;
    images.swap(pending_);
    if (images.empty()) return;
    if (images.size() == 1) {
        extractor_.WriteExtractedImage(images.front().image, images.front().path);
        return;
    }
    // A page of several large images would otherwise be one thread's serial work, often the
    // last page still running while the other workers have nothing left to do.
    // Each image's encoder has its share of the page's own budget (a page's only large images
    // still compress on several threads), which the idle workers do not change: the files come
    // out the same however busy the others are.
    const int count = static_cast<int>(images.size());
    const int own = platform::WorkerBudget();
    const int share = std::max(1, own / std::min(count, own));
    const platform::ScopedWorkerBudget budget(std::max(own, std::min(count, extractor_.IdleWorkers() + 1)));
    platform::ParallelFor(count, [&](int i) {
        const platform::ScopedWorkerBudget shared(share);
        PendingImage& pending = images[static_cast<std::size_t>(i)];
        extractor_.WriteExtractedImage(pending.image, pending.path);
        pending.image = {};
        pending.reservation.reset();
    });
}

// ---- The extractor --------------------------------------------------------------------------

ImageExtractor::ImageExtractor() {
    // An opaque image is written without an alpha channel.
    alphaOnlyFromImage = 1;
}
ImageExtractor::~ImageExtractor() = default;

std::string ImageExtractor::ExtensionForOutput() const { return extension_; }

ConversionFailure ImageExtractor::OpenRecordForExtraction(const ImageConversion& conversion) {
    SetPassword(conversion.conversionOptions.password);
    sourceURL = conversion.sourceURL;
    opened_ = OpenObjectDocument();
    if (opened_) return ConversionFailure::None;
    openFailed_ = true;
    return OpenRecordDocument(conversion, true);
}

std::unique_ptr<QPDF> ImageExtractor::OpenObjectDocument() {
    // Every worker's copy reads the file's bytes from one buffer, read once.
    {
        std::lock_guard lock(fileMutex_);
        if (!fileRead_) {
            fileRead_ = true;
            // In one read of its size (a byte at a time through a stream iterator cost more than
            // parsing the file's cross-reference table).
            // Only a file: a folder opens as a stream whose size is no size.
            std::error_code error;
            std::ifstream in;
            if (std::filesystem::is_regular_file(sourceURL, error)) in.open(sourceURL, std::ios::binary | std::ios::ate);
            const std::streamoff size = in.is_open() && in ? static_cast<std::streamoff>(in.tellg()) : -1;
            if (size > 0) {
                fileBytes_.resize(static_cast<std::size_t>(size));
                in.seekg(0);
                if (!in.read(fileBytes_.data(), size)) fileBytes_.clear();
            }
        }
    }
    if (fileBytes_.empty()) return nullptr;
    // A document whose user password is empty opens without one; only then is the password tried.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1 && !password) break;
        auto document = std::make_unique<QPDF>();
        document->setSuppressWarnings(true);
        try {
            document->processMemoryFile(sourceURL.c_str(), fileBytes_.data(), fileBytes_.size(),
                                        attempt == 0 ? nullptr : password->c_str());
            return document;
        } catch (const QPDFExc& e) {
            if (e.getErrorCode() != qpdf_e_password) return nullptr;
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    return nullptr;
}

void ImageExtractor::NoteObjectPlaces(QPDF& document) {
    objectPlaces_.clear();
    std::vector<std::pair<std::size_t, QPDFObjGen>> offsets;
    try {
        for (const auto& [id, entry] : document.getXRefTable()) {
            if (entry.getType() != 1 || id.getObj() < 1 || entry.getOffset() < 0) continue;
            const auto offset = static_cast<std::size_t>(entry.getOffset());
            if (offset < fileBytes_.size()) offsets.emplace_back(offset, id);
        }
    } catch (const std::exception&) {
        return;  // no places known: every object is parsed
    }
    std::sort(offsets.begin(), offsets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    int highest = 0;
    for (const auto& [offset, id] : offsets) highest = std::max(highest, id.getObj());
    objectPlaces_.resize(static_cast<std::size_t>(highest) + 1);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        ObjectPlace& place = objectPlaces_[static_cast<std::size_t>(offsets[i].second.getObj())];
        place.generation = offsets[i].second.getGen();
        place.begin = offsets[i].first;
        place.end = i + 1 < offsets.size() ? offsets[i + 1].first : fileBytes_.size();
    }
}

bool ImageExtractor::MayHoldKey(QPDFObjectHandle object, std::string_view key) const {
    if (!object.isIndirect()) return true;
    const QPDFObjGen id = object.getObjGen();
    if (id.getObj() < 1 || static_cast<std::size_t>(id.getObj()) >= objectPlaces_.size()) return true;
    const ObjectPlace& place = objectPlaces_[static_cast<std::size_t>(id.getObj())];
    if (place.generation != id.getGen()) return true;
    std::string_view bytes(fileBytes_.data() + place.begin, place.end - place.begin);
    // The object's own header where the table says, and its end before the next object: then
    // these bytes are the object that the library would parse.
    const std::size_t start = bytes.find_first_not_of(" \t\r\n\f");
    const std::string header = std::to_string(id.getObj()) + " " + std::to_string(id.getGen()) + " obj";
    if (start == std::string_view::npos || bytes.compare(start, header.size(), header) != 0) return true;
    if (bytes.find("endobj") == std::string_view::npos) return true;
    return bytes.find(key) != std::string_view::npos || bytes.find('#') != std::string_view::npos;
}

bool ImageExtractor::ListPagesQuickly(QPDF& document) try {
    QPDFObjectHandle root = document.getRoot().getKey("/Pages");
    if (!root.isIndirect() || !root.isDictionary() || root.hasKey("/Parent")) return false;
    struct Node {
        QPDFObjectHandle kids;
        int next = 0;
        int count = 0;
        QPDFObjGen id;
    };
    std::vector<Node> path;
    std::set<QPDFObjGen> onPath;  // the nodes being walked: one reached again is a loop
    std::set<QPDFObjGen> pages;
    std::vector<QPDFObjGen> ids;
    auto enter = [&](QPDFObjectHandle node) {
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (!kids.isArray() || !onPath.insert(node.getObjGen()).second) return false;
        path.push_back(Node{kids, 0, kids.getArrayNItems(), node.getObjGen()});
        return true;
    };
    if (!enter(root)) return false;
    while (!path.empty()) {
        Node& node = path.back();
        if (node.next >= node.count) {
            onPath.erase(node.id);
            path.pop_back();
            continue;
        }
        QPDFObjectHandle kid = node.kids.getArrayItem(node.next++);
        if (!kid.isIndirect()) return false;
        if (MayHoldKey(kid, "/Kids")) {
            if (!kid.isDictionary()) return false;
            if (kid.hasKey("/Kids")) {
                if (!enter(kid)) return false;
                continue;
            }
        }
        if (!pages.insert(kid.getObjGen()).second) return false;
        ids.push_back(kid.getObjGen());
    }
    pageIds_ = std::move(ids);
    return true;
} catch (const std::exception&) {
    return false;  // a damaged node: the library's walk decides
}

std::string ImageExtractor::PagePrefix(long page) const {
    const std::string name = baseName_ + "_" + pageWord_ + std::to_string(page) + "_";
    return (folder_ / name).string();
}

std::size_t ImageExtractor::ReserveMemory(std::size_t bytes) {
    const std::size_t wanted = std::min(bytes, kMemoryBudget);
    if (wanted == 0) return 0;
    std::unique_lock lock(memoryMutex_);
    memoryFreed_.wait(lock, [&] { return memoryReserved_ + wanted <= kMemoryBudget; });
    memoryReserved_ += wanted;
    return wanted;
}

bool ImageExtractor::TryReserveMemory(std::size_t bytes, std::size_t& reserved) {
    const std::size_t wanted = std::min(bytes, kMemoryBudget);
    reserved = 0;
    if (wanted == 0) return true;
    std::lock_guard lock(memoryMutex_);
    if (memoryReserved_ + wanted > kMemoryBudget) return false;
    memoryReserved_ += wanted;
    reserved = wanted;
    return true;
}

void ImageExtractor::ReleaseMemory(std::size_t bytes) {
    if (bytes == 0) return;
    std::lock_guard lock(memoryMutex_);
    memoryReserved_ -= bytes;
    memoryFreed_.notify_all();
}

ImageExtractor::BandWrite ImageExtractor::WriteInBands(const platform::Bitmap& image, const std::filesystem::path& path) {
    const std::string identifier = CreateUTIForOutputType();
    std::optional<PendingFile> file = PendingFile::Create(path);
    if (!file) return BandWrite::Failed;
    platform::FileSink fileSink(file->descriptor());
    platform::BufferedSink sink(fileSink);
    // PNG: the Up filter and the compressor's fastest level. The images of documents are mostly
    // photographs, for which that writes in half the time, and smaller, than the pages' setting.
    const platform::PngTuning png{platform::PngFilter::Up, 1};
    std::unique_ptr<platform::RowEncoder> encoder =
        imageType == kOutputPNG ? platform::OpenPngRowsTuned(image, CreateDestinationProperties(), png, sink)
                                : platform::OpenRowEncoder(identifier, image, CreateDestinationProperties(), sink);
    if (!encoder) return BandWrite::NoRowEncoder;
    // Bands of about 32 MiB: the encoder's working memory is a band's, and a band still holds
    // enough rows for its compressor's threads.
    const int rows = static_cast<int>(std::clamp<std::ptrdiff_t>((std::ptrdiff_t{32} << 20) / std::max<std::ptrdiff_t>(image.stride, 1),
                                                                 1, image.height));
    for (int y = 0; y < image.height; y += rows) {
        platform::Bitmap band = image;
        band.data = const_cast<std::uint8_t*>(image.row(y));
        band.height = std::min(rows, image.height - y);
        if (!encoder->WriteRows(band)) return BandWrite::Failed;
    }
    if (!encoder->Finish() || !sink.Flush()) return BandWrite::Failed;
    return file->Commit(true, outputFileAttributes) ? BandWrite::Written : BandWrite::Failed;
}

void ImageExtractor::WriteExtractedImage(const platform::Bitmap& image, const std::filesystem::path& path) {
    if (imageType != kOutputPDF) {
        const BandWrite banded = WriteInBands(image, path);
        if (banded == BandWrite::Written) return;
        if (banded == BandWrite::NoRowEncoder && WriteImage(image, path)) return;
    }
    // PDF output, or a writer that refused the image: through a TIFF in memory.
    platform::DestinationProperties properties;
    properties.tiffCompression = 5;
    std::vector<std::uint8_t> tiff;
    if (!platform::EncodeImageData(TypeIdentifierForOutputType(kOutputTIFF), image, properties, tiff)) return;
    const platform::Bitmap decoded = ReadTIFFData(tiff);
    if (decoded) WriteImage(decoded, path);
}

void ImageExtractor::ExtractPage(QPDF& document, long page) {
    QPDFObjectHandle pageObject;
    try {
        // The page by its object number, as the first copy of the document found it: walking the
        // page tree again in every copy costs more than most pages' images. A page that the tree's
        // walk had to mend (a copy of a page listed twice) is looked up by that walk.
        if (page >= 1 && static_cast<std::size_t>(page) <= pageIds_.size()) {
            QPDFObjectHandle candidate = document.getObjectByObjGen(pageIds_[static_cast<std::size_t>(page - 1)]);
            QPDFObjectHandle type = candidate.isDictionary() ? candidate.getKey("/Type") : QPDFObjectHandle::newNull();
            if (type.isName() && type.getName() == "/Page") pageObject = candidate;
        }
        if (!pageObject.isInitialized() || pageObject.isNull()) {
            const std::vector<QPDFObjectHandle>& pages = document.getAllPages();
            if (page < 1 || static_cast<std::size_t>(page) > pages.size()) return;
            pageObject = pages[static_cast<std::size_t>(page - 1)];
        }
    } catch (const std::exception&) {
        return;
    }
    ExtractedPage walk(*this, page);
    try {
        walk.ScanPageResources(pageObject);
    } catch (const std::exception&) {
    }
    try {
        walk.ScanPageContents(pageObject);
    } catch (const std::exception&) {
    }
    try {
        walk.ScanAnnotations(pageObject);
    } catch (const std::exception&) {
    }
    try {
        walk.WritePendingImages();
    } catch (const std::exception&) {
    }
    TrimContentBuffer();
}

std::uint8_t ImageExtractor::ExtractImages() {
    // A file the library could not read is not parsed again.
    std::unique_ptr<QPDF> first = opened_ || openFailed_ ? std::move(opened_) : OpenObjectDocument();
    if (!first) return 1;

    // Each worker walks its pages over a document of its own.
    std::mutex documentsMutex;
    std::vector<std::unique_ptr<QPDF>> documents;
    OperationQueue queue(PageQueueWidth(platform::ProcessorCount()));
    const int workers = queue.MaxConcurrentOperationCount();
    workers_ = workers;

    long n = 0;
    try {
        // Where the objects lie first: the quick walk of the page tree reads the pages' bytes.
        NoteObjectPlaces(*first);
        if (!ListPagesQuickly(*first)) {
            const std::vector<QPDFObjectHandle>& pages = first->getAllPages();
            pageIds_.clear();
            for (const QPDFObjectHandle& page : pages) pageIds_.push_back(page.getObjGen());
        }
        n = static_cast<long>(pageIds_.size());
    } catch (const std::exception&) {
        return 1;
    }
    long from, to;
    if (pageRangeType == kPageRangeFromTo) {
        const std::int64_t end = endPage < 1 ? 1 : endPage;
        to = static_cast<long>(std::min<std::int64_t>(end, n));
        from = (startPage >= 1 && startPage <= n) ? static_cast<long>(startPage) : 1;
        from = std::min(from, to);
    } else if (pageRangeType == kPageRangeSingle) {
        from = to = (startPage >= 1 && startPage <= n) ? static_cast<long>(startPage) : 1;
    } else {
        from = 1;
        to = n;
    }
    if (n < 1) return 1;

    folder_ = destinationURL;
    std::string base = outputBaseName ? *outputBaseName : FileNameWithoutExtension(sourceURL);
    std::replace(base.begin(), base.end(), '/', '_');
    baseName_ = base;
    extension_ = ImageFileExtensionForType(imageType);
    pageWord_ = platform::LocalizedString("Page").toStdString();

    // Names the file system cannot hold would fail every image: that is the run's failure.
    {
        const long limit = ::pathconf(folder_.c_str(), _PC_NAME_MAX);
        const std::string longest = std::filesystem::path(PagePrefix(to)).filename().string() + "1" +
                                    (extension_.empty() ? "" : "." + extension_);
        if (longest.size() > static_cast<std::size_t>(limit > 0 ? limit : NAME_MAX)) return 0;
    }

    // The other workers' copies, as many as the pages call for, are parsed side by side while
    // the first pages are walked. They are asked for only now: on a busy machine they would
    // otherwise take this thread's turn while it walks the page tree.
    const long pages = to - from + 1;
    for (long k = 1; k < std::min<long>(pages, workers); ++k) {
        queue.AddOperation([this, &documentsMutex, &documents] {
            try {
                std::unique_ptr<QPDF> copy = OpenObjectDocument();
                std::lock_guard lock(documentsMutex);
                if (copy) documents.push_back(std::move(copy));
            } catch (...) {
                // The page that finds no copy opens one.
            }
        });
    }
    {
        std::lock_guard lock(documentsMutex);
        documents.push_back(std::move(first));
    }
    // Pages are named (and reported) up to one queue's width ahead of those running, so that a
    // worker that finishes a page finds the next one waiting instead of waiting for this thread
    // to be scheduled and name it (on a busy machine, often longer than a page takes). A page
    // that was named is extracted, as always; a cancel stops the naming. With no progress to
    // report (and so no cancel to heed), every page is named at once: on a busy machine this
    // thread, waiting for a slot, is woken later than the workers run out of pages.
    PageSlots inFlight(progressTarget ? 2 * workers : static_cast<int>(std::min<long>(pages, 1 << 30)));
    // With fewer pages than workers, each page's encoding may use its share of them.
    const int threadsPerPage = static_cast<int>(std::max<long>(1, workers / std::min<long>(pages, workers)));
    for (long p = from; p <= to; ++p) {
        inFlight.Acquire();
        if (IsCancelled()) {
            inFlight.Release();
            break;
        }
        ReportPageProgress(p, true);
        queue.AddOperation([this, p, threadsPerPage, &documentsMutex, &documents, &inFlight] {
            platform::ScopedWorkerBudget budget(threadsPerPage);
            ++pagesRunning_;
            std::unique_ptr<QPDF> document;
            {
                std::lock_guard lock(documentsMutex);
                if (!documents.empty()) {
                    document = std::move(documents.back());
                    documents.pop_back();
                }
            }
            try {
                if (!document) document = OpenObjectDocument();
                if (document) ExtractPage(*document, p);
            } catch (...) {
                // Out of memory, say: the page is skipped, as a failing page always is.
            }
            if (document) {
                std::lock_guard lock(documentsMutex);
                documents.push_back(std::move(document));
            }
            --pagesRunning_;
            inFlight.Release();
        });
    }
    queue.WaitUntilAllOperationsAreFinished();
    // The copies, and the bytes they were parsed from, are taken apart on the release thread:
    // that takes about as long as parsing them did, and the caller need not wait for it.
    try {
        // Else a program that exits meanwhile may tear down QPDF's own state under the release.
        platform::ReadyQpdfForFreeingElsewhere();
        auto held = std::make_shared<std::pair<std::vector<std::unique_ptr<QPDF>>, std::string>>(std::move(documents),
                                                                                                std::move(fileBytes_));
        fileBytes_.clear();
        fileRead_ = false;
        platform::ReleaseInBackground([held] { held->first.clear(); });
    } catch (...) {
        // Without the memory to hand them over, they go here.
    }
    return 1;
}

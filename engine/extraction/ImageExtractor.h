#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ImageConversion.h"
#include "engine/ImageConverter.h"
#include "engine/extraction/ExtractImagesFromPDF.h"
#include "platform/Bitmap.h"


// Output types whose files keep an image's masks: GIF, JPEG 2000, PNG and TIFF.
bool TypeKeepsMasks(std::int32_t imageType);

// The extraction's converter: the document is opened in the object library with the converter's
// password (the converter's own reader is asked only about a file the library cannot open), the
// converter writes the files, the extractor walks the pages. Pages
// are walked in parallel, each over a copy of the document of its worker's own, so the state of
// a page's walk lives in its ExtractedPage, not here.
class ImageExtractor : public ImageConverter {
public:
    ImageExtractor();
    ~ImageExtractor();

    // Opens the record's document for the walk: in the object library, where the pages are
    // walked, when it reads the file with the record's password; else as every PDF entry opens
    // it, for its verdict (the file cannot be opened, or the password does not open it).
    ConversionFailure OpenRecordForExtraction(const ImageConversion& conversion);
    // The page loop; returns 1, or 0 when the output names are too long for the file system.
    std::uint8_t ExtractImages();
    std::string ExtensionForOutput() const;

    // Opens the document in the object library with the converter's password; nullptr when it
    // cannot be read.
    std::unique_ptr<QPDF> OpenObjectDocument();

    // One image (an image XObject, an inline image made a stream, or a mask of either) as a
    // bitmap; empty when it cannot be decoded. `pageColorSpaces` is the page's /ColorSpace
    // resource dictionary (or null), through which named spaces resolve. Masks are applied for
    // the output types that keep them, unless `withMasks` is false (a mask's own masks are
    // never followed). Throws nothing.
    platform::Bitmap CreateImageFromStream(QPDFObjectHandle stream, QPDFObjectHandle pageColorSpaces,
                                           bool withMasks = true) const;

    // Names and writes one decoded image as `path`: through the output type's writer, or for
    // PDF output (and when that write fails) through a TIFF in memory read back first.
    void WriteExtractedImage(const platform::Bitmap& image, const std::filesystem::path& path);

    // The page's name prefix: the folder, the base name, "_", the word for "Page", the page
    // number and "_". A "/" in the base name becomes "_", so no name leaves the folder.
    std::string PagePrefix(long page) const;

    void ExtractPage(QPDF& document, long page);

    // Notes where each object of the file lies, by the document's cross-reference table: the
    // bytes from its offset to the next object's. Called once, on the first copy, before the
    // pages are walked.
    void NoteObjectPlaces(QPDF& document);
    // False when `object` is an object of the file whose bytes hold no `key` (nor a name written
    // with # escapes): it cannot hold that key, and need not be parsed to find out. True
    // otherwise, also when its place is not known or its bytes are not where the table says.
    bool MayHoldKey(QPDFObjectHandle object, std::string_view key) const;
    // The pages' object numbers in page order, by a walk of the page tree that parses only its
    // inner nodes: a kid whose bytes hold no /Kids is a page, parsed by the worker that walks it.
    // False, with nothing kept, where the tree is not plain (a root that is not an indirect node
    // of kids, a kid given directly or listed twice, a loop, a kid that is not a dictionary):
    // the library's walk, which mends those, is taken then.
    bool ListPagesQuickly(QPDF& document);

    // The memory that the images being decoded and written may take together, shared by the
    // pages in flight. Reserve waits until `bytes` fit (a request larger than the whole budget
    // waits until nothing else is reserved, then takes it all); it returns what it reserved,
    // which Release gives back.
    std::size_t ReserveMemory(std::size_t bytes);
    // As Reserve, without waiting: false (and nothing reserved) when `bytes` do not fit now.
    bool TryReserveMemory(std::size_t bytes, std::size_t& reserved);
    void ReleaseMemory(std::size_t bytes);
    // Threads that no page holds now: a page's images may be written on them.
    int IdleWorkers() const { return std::max(0, workers_ - pagesRunning_.load()); }
    static constexpr std::size_t kMemoryBudget = std::size_t{1} << 30;

private:
    enum class BandWrite { Written, Failed, NoRowEncoder };
    // The image through its type's row encoder a band of rows at a time, straight into the file.
    BandWrite WriteInBands(const platform::Bitmap& image, const std::filesystem::path& path);

    std::unique_ptr<QPDF> opened_;     // the first copy, from OpenRecordForExtraction
    bool openFailed_ = false;          // the object library could not read the file
    std::vector<QPDFObjGen> pageIds_;  // the pages' object numbers, in page order
    struct ObjectPlace {
        int generation = -1;  // -1: not known (not in the table, or inside an object stream)
        std::size_t begin = 0, end = 0;
    };
    std::vector<ObjectPlace> objectPlaces_;  // by object number
    std::mutex memoryMutex_;
    std::condition_variable memoryFreed_;
    std::size_t memoryReserved_ = 0;
    int workers_ = 1;
    std::atomic<int> pagesRunning_{0};

    std::mutex fileMutex_;
    bool fileRead_ = false;
    std::string fileBytes_;
    std::filesystem::path folder_;
    std::string baseName_;
    std::string extension_;
    std::string pageWord_;
};

// The walk of one page: its /XObject resources (its own or inherited) depth first into forms
// (each form once, its inline images after its XObjects), then its inline images in content
// order, then the appearances of its annotations as forms. Each image object is written once.
class ExtractedPage {
public:
    ExtractedPage(ImageExtractor& extractor, long page);
    ~ExtractedPage();
    ExtractedPage(const ExtractedPage&) = delete;
    ExtractedPage& operator=(const ExtractedPage&) = delete;

    void ScanPageResources(QPDFObjectHandle pageObject);
    // The /XObject entries of a page's or a form's resources.
    void VisitXObjects(QPDFObjectHandle resources);
    void VisitXObject(QPDFObjectHandle object);
    void ScanFormXObject(QPDFObjectHandle form);
    void ScanPageContents(QPDFObjectHandle pageObject);
    void ScanInlineImages(std::string_view contents);
    void ScanAnnotations(QPDFObjectHandle pageObject);
    // Decodes one image and, when it decodes, gives it the next number; it is written with the
    // page's other decoded images (WritePendingImages).
    void WriteExtractedImage(QPDFObjectHandle stream);
    // Writes the images decoded and not yet written, side by side on the threads that no other
    // page holds (on this one alone when every worker has a page).
    void WritePendingImages();

    std::string pagePrefix;
    std::int64_t imageCounter = 1;
    QPDFObjectHandle pageColorSpaces;

private:
    ImageExtractor& extractor_;
    // Inline images become streams of this document: a new stream in the page's own document
    // would make the library resolve every object of it. Made for the first inline image (most
    // pages have none, and an empty document costs a parse).
    std::unique_ptr<QPDF> inlineImages_;
    std::set<QPDFObjGen> visitedForms_;
    // Resource and /XObject dictionaries walked (or being walked) on this page.
    std::set<QPDFObjGen> walkedResources_;
    std::set<QPDFObjGen> visitedImages_;
    struct PendingImage;
    std::vector<PendingImage> pending_;
};

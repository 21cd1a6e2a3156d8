#include "platform/PdfDocument.h"

#include <fcntl.h>
#include <malloc.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <cstdint>
#include <initializer_list>
#include <thread>
#include <utility>
#include <vector>

#include "platform/BufferPool.h"
#include "platform/MuPdfCalls.h"
#include "platform/PdfType1Fonts.h"
#include "platform/WorkerBudget.h"
#include "platform/WorkerPool.h"

namespace platform {
namespace {

// MuPDF unwinds with longjmp: every function below that opens an fz_try block holds only C
// state between fz_try and fz_catch, and turns the error into a return value.

// MuPDF's three locks: its reference counts and store (held for a few hundred nanoseconds),
// FreeType, and the glyph cache. Plain mutexes, not spinning ones: a spinning waiter takes a
// processor from a worker with work to do, and on a busy machine the holder it waits for may not
// be running at all.
struct LockSet {
    std::mutex mutexes[FZ_LOCK_MAX];
    fz_locks_context locks{};
    // False while one thread at a time uses the context (a reader's, until clones of it draw
    // bands): the locks are then skipped. MuPDF takes one for every allocation and reference
    // count, and a reader's pages would spend a noticeable share of their processor time locking
    // and unlocking mutexes nobody else wants. Changed only by the thread using the context,
    // while no other context shares its store and it holds no lock.
    std::atomic<bool> shared;
    explicit LockSet(bool sharedFromTheStart) : shared(sharedFromTheStart) {
        locks.user = this;
        locks.lock = [](void* user, int lock) {
            auto* set = static_cast<LockSet*>(user);
            if (set->shared.load(std::memory_order_relaxed)) set->mutexes[lock].lock();
        };
        locks.unlock = [](void* user, int lock) {
            auto* set = static_cast<LockSet*>(user);
            if (set->shared.load(std::memory_order_relaxed)) set->mutexes[lock].unlock();
        };
    }
};

// MuPDF's memory for the document and its readers: the C allocator's, but for blocks of several
// megabytes asked for outright (the pictures of transparency groups, soft masks and decoded
// images, page-sized at every page), which come from the page-buffer pool and go back to it. The
// C allocator maps such a block afresh every time, from the kernel, every 4 KiB a fault and a
// page cleared. A block that grows (a buffer read into) stays the C allocator's, which moves it
// without copying.
void* BlockMalloc(void*, std::size_t size) {
    if (size >= kPooledBlockBytes)
        if (void* block = AcquirePooledBlock(size)) return block;
    return std::malloc(size);
}

void BlockFree(void*, void* block) {
    if (!ReleasePooledBlock(block)) std::free(block);
}

void* BlockRealloc(void*, void* block, std::size_t size) {
    const std::size_t pooled = PooledBlockSize(block);
    if (!pooled) return std::realloc(block, size);
    if (size <= pooled) return block;
    void* moved = std::malloc(size);
    if (!moved) return nullptr;
    std::memcpy(moved, block, pooled);
    ReleasePooledBlock(block);
    return moved;
}

fz_alloc_context* BlockAllocator() {
    static fz_alloc_context allocator{nullptr, BlockMalloc, BlockRealloc, BlockFree};
    return &allocator;
}

// What a reader's context (and the clones that draw its bands) holds, and what it may hold. A
// cancelled page makes every allocation fail from then on: MuPDF checks its cookie only between
// the commands of a page, while one image can take minutes to decode (a JBIG2 or Flate stream a
// few kilobytes long that unpacks to gigabytes); the decoder stops at its next allocation and
// the error unwinds the page. Beyond its limit an allocation fails too, and the page is then
// too large to draw. Frees always go through.
struct ContextMemory {
    std::atomic<bool> cancelled{false};
    // An allocation was refused for the limit. MuPDF answers a refusal by emptying its store and
    // asking again, and only throws when that frees too little; the limit leaves room for a full
    // store, so that what a refusal says holds even when the store then had enough to give back
    // (a page within a store's size of the limit may be refused that would just have fitted).
    // MuPDF takes an image whose decoding ran out of memory as a truncated one: a refusal fails
    // the page whatever MuPDF made of it.
    std::atomic<bool> overLimit{false};
    std::atomic<std::size_t> live{0};
    std::atomic<std::size_t> limit{SIZE_MAX};

    bool Allows(std::size_t more) {
        if (cancelled.load(std::memory_order_relaxed)) return false;
        const std::size_t cap = limit.load(std::memory_order_relaxed);
        const std::size_t held = live.load(std::memory_order_relaxed);
        if (held <= cap && more <= cap - held) return true;
        overLimit.store(true, std::memory_order_relaxed);
        return false;
    }
};

std::size_t BlockBytes(void* block) {
    const std::size_t pooled = PooledBlockSize(block);
    return pooled ? pooled : ::malloc_usable_size(block);
}

void* CountedMalloc(void* user, std::size_t size) {
    auto* memory = static_cast<ContextMemory*>(user);
    if (!memory->Allows(size)) return nullptr;
    void* block = BlockMalloc(nullptr, size);
    if (block) memory->live.fetch_add(BlockBytes(block), std::memory_order_relaxed);
    return block;
}

void CountedFree(void* user, void* block) {
    if (!block) return;
    static_cast<ContextMemory*>(user)->live.fetch_sub(BlockBytes(block), std::memory_order_relaxed);
    BlockFree(nullptr, block);
}

void* CountedRealloc(void* user, void* block, std::size_t size) {
    auto* memory = static_cast<ContextMemory*>(user);
    if (!block) return CountedMalloc(user, size);
    const std::size_t before = BlockBytes(block);
    if (size > before && !memory->Allows(size - before)) return nullptr;
    void* moved = BlockRealloc(nullptr, block, size);
    if (moved) {
        memory->live.fetch_sub(before, std::memory_order_relaxed);
        memory->live.fetch_add(BlockBytes(moved), std::memory_order_relaxed);
    }
    return moved;
}

// A cancelled page's refused allocations are no news: a reader's messages are held back once its
// page is cancelled, as a cancel is quiet everywhere else.
void ErrorUnlessCancelled(void* user, const char* message) {
    if (!static_cast<ContextMemory*>(user)->cancelled.load(std::memory_order_relaxed))
        fz_default_error_callback(nullptr, message);
}

void WarningUnlessCancelled(void* user, const char* message) {
    if (!static_cast<ContextMemory*>(user)->cancelled.load(std::memory_order_relaxed))
        fz_default_warning_callback(nullptr, message);
}

// What one page's drawing may hold beyond its picture (SetPageMemoryLimit).
std::atomic<std::size_t> pageMemoryLimit{kDefaultPageMemoryLimit};

std::size_t SaturatingSum(std::initializer_list<std::size_t> terms) {
    std::size_t sum = 0;
    for (std::size_t t : terms) sum = t > SIZE_MAX - sum ? SIZE_MAX : sum + t;
    return sum;
}

// A reader of the document for one page at a time: a context of its own (its own locks, store,
// fonts and glyph cache) and the file opened again on it. Pages on different readers share no
// MuPDF state, so loading, recording and drawing run side by side on the workers as in separate
// processes; a reader is kept for the next page, with what its store learnt of the document.
// Not clones of one context sharing one document: every page would be loaded and recorded under
// the document's lock, one at a time, and the workers would wait on it and on the shared glyph
// cache's and FreeType's locks.
struct Reader {
    LockSet lockSet{false};
    ContextMemory memory;
    fz_alloc_context allocator{&memory, CountedMalloc, CountedRealloc, CountedFree};
    fz_context* ctx = nullptr;
    pdf_document* doc = nullptr;
    // The document's bytes when it is read from memory (a copy QPDF repaired or decrypted):
    // MuPDF reads them in place, so they live as long as the reader.
    std::shared_ptr<const std::vector<unsigned char>> bytes;
    // The thread that last took it: its memory is mostly in that thread's heap.
    std::thread::id owner = std::this_thread::get_id();

    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() {
        if (doc) pdf_drop_document(ctx, doc);
        if (ctx) fz_drop_context(ctx);
    }
};

// The store of each reader: together about what MuPDF gives one context by default.
std::size_t ReaderStoreBytes() {
    const auto processors = static_cast<std::size_t>(std::max(2, ProcessorCount()));
    return std::max<std::size_t>(std::size_t{32} << 20, FZ_STORE_DEFAULT / (processors - 1));
}

bool HasCopyPermission(fz_context* ctx, pdf_document* doc) {
    int allowed = 0;
    fz_var(allowed);
    fz_try(ctx) { allowed = pdf_has_permission(ctx, doc, FZ_PERMISSION_COPY); }
    fz_catch(ctx) { allowed = 0; }
    return allowed != 0;
}

// The claimed count and the count of the pages the tree leads to are shared with the text reader.
using mupdf::CountPageTree;
using mupdf::CountPdfPages;

std::size_t StreamBytes(fz_context* ctx, pdf_obj* obj) {
    if (!pdf_is_stream(ctx, obj)) return 0;
    const int length = pdf_to_int(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Length)));
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

// What a form's resources draw besides its own content: each entry a share of work, whatever its size.
std::size_t ResourceEntries(fz_context* ctx, pdf_obj* resources) {
    return static_cast<std::size_t>(pdf_dict_len(ctx, pdf_dict_get(ctx, resources, PDF_NAME(XObject)))) +
           static_cast<std::size_t>(pdf_dict_len(ctx, pdf_dict_get(ctx, resources, PDF_NAME(Shading)))) +
           static_cast<std::size_t>(pdf_dict_len(ctx, pdf_dict_get(ctx, resources, PDF_NAME(Pattern))));
}

std::size_t ReadPageWeight(fz_context* ctx, pdf_document* doc, int index) {
    // A form or shading drawn inside a form weighs as much as this many bytes of content.
    constexpr std::size_t kEntryBytes = 4096;
    // Every annotation is read with the page, a link's destination looked up in the document's
    // names and page tree: at 72 dpi about as much work as this many bytes of content. A page
    // of references with a hundred links takes as long as one of dense text.
    constexpr std::size_t kAnnotationBytes = 64;
    std::size_t weight = 0;
    fz_var(weight);
    fz_try(ctx) {
        pdf_obj* page = pdf_lookup_page_obj(ctx, doc, index);
        pdf_obj* contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
        if (pdf_is_array(ctx, contents)) {
            for (int i = 0, n = pdf_array_len(ctx, contents); i < n; ++i)
                weight += StreamBytes(ctx, pdf_array_get(ctx, contents, i));
        } else {
            weight += StreamBytes(ctx, contents);
        }
        weight += kAnnotationBytes * static_cast<std::size_t>(pdf_array_len(ctx, pdf_dict_get(ctx, page, PDF_NAME(Annots))));
        pdf_obj* resources = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
        weight += kEntryBytes * (static_cast<std::size_t>(pdf_dict_len(ctx, pdf_dict_get(ctx, resources, PDF_NAME(Shading)))) +
                                 static_cast<std::size_t>(pdf_dict_len(ctx, pdf_dict_get(ctx, resources, PDF_NAME(Pattern)))));
        pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
        for (int i = 0, n = pdf_dict_len(ctx, xobjects); i < n; ++i) {
            pdf_obj* x = pdf_dict_get_val(ctx, xobjects, i);
            weight += StreamBytes(ctx, x);
            if (pdf_name_eq(ctx, pdf_dict_get(ctx, x, PDF_NAME(Subtype)), PDF_NAME(Form)))
                weight += kEntryBytes * ResourceEntries(ctx, pdf_dict_get(ctx, x, PDF_NAME(Resources)));
        }
    }
    fz_catch(ctx) { weight = 0; }
    return weight;
}

PdfRect Normalised(fz_rect r) {
    PdfRect out{std::fmin(r.x0, r.x1), std::fmin(r.y0, r.y1), std::fmax(r.x0, r.x1), std::fmax(r.y0, r.y1)};
    if (!std::isfinite(out.x0) || !std::isfinite(out.y0) || !std::isfinite(out.x1) || !std::isfinite(out.y1))
        return PdfRect{};
    return out;
}

// A box coordinate beyond this is no page's: a float no longer holds its whole units.
constexpr float kLargestBoxCoordinate = 16777216.0f;

// A box as the page writes it, or an unusable box (all NaN) when it is missing or is not an
// array of four finite numbers of a sane size. Called inside fz_try.
fz_rect ReadBox(fz_context* ctx, pdf_obj* obj) {
    const fz_rect unusable = fz_make_rect(NAN, NAN, NAN, NAN);
    if (!pdf_is_array(ctx, obj) || pdf_array_len(ctx, obj) < 4) return unusable;
    float v[4];
    for (int i = 0; i < 4; ++i) {
        pdf_obj* item = pdf_array_get(ctx, obj, i);
        if (!pdf_is_number(ctx, item)) return unusable;
        v[i] = pdf_to_real(ctx, item);
        if (!std::isfinite(v[i]) || std::fabs(v[i]) > kLargestBoxCoordinate) return unusable;
    }
    return fz_make_rect(std::fmin(v[0], v[2]), std::fmin(v[1], v[3]), std::fmax(v[0], v[2]), std::fmax(v[1], v[3]));
}

int ReadGeometry(fz_context* ctx, pdf_document* doc, int index, fz_rect* crop, fz_rect* media, int* rotate,
                 float* userUnit) {
    int ok = 0;
    fz_var(ok);
    fz_try(ctx) {
        pdf_obj* page = pdf_lookup_page_obj(ctx, doc, index);
        if (page) {
            *crop = ReadBox(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(CropBox)));
            *media = ReadBox(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(MediaBox)));
            *rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Rotate)));
            pdf_obj* unit = pdf_dict_get(ctx, page, PDF_NAME(UserUnit));
            *userUnit = pdf_is_number(ctx, unit) ? pdf_to_real(ctx, unit) : 1.0f;
            ok = 1;
        }
    }
    fz_catch(ctx) { ok = 0; }
    return ok;
}

// Loads a page and records it into a display list in MuPDF's page space; also gives the
// matrix from the page's user space to that space. Errors MuPDF recovers from while
// interpreting the page are counted in the cookie; an error thrown out of the page leaves no
// list and its message in `message` (of `size` bytes).
fz_display_list* LoadDisplayList(fz_context* ctx, pdf_document* doc, int index, fz_matrix* pageCtm,
                                 fz_cookie* cookie, char* message, std::size_t size) {
    pdf_page* page = nullptr;
    fz_display_list* list = nullptr;
    fz_device* dev = nullptr;
    fz_var(page);
    fz_var(list);
    fz_var(dev);
    fz_try(ctx) {
        page = pdf_load_page(ctx, doc, index);
        fz_rect mediabox;
        pdf_page_transform(ctx, page, &mediabox, pageCtm);
        list = fz_new_display_list(ctx, fz_bound_page(ctx, &page->super));
        dev = fz_new_list_device(ctx, list);
        fz_run_page(ctx, &page->super, dev, fz_identity, cookie);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        if (page) fz_drop_page(ctx, &page->super);
    }
    fz_catch(ctx) {
        fz_drop_display_list(ctx, list);
        list = nullptr;
        std::snprintf(message, size, "%s", fz_caught_message(ctx));
    }
    return list;
}

void IgnoreMessage(void*, const char*) {}

// An abandoned drawing stops between two of the list's commands, with clips and groups still
// open on the device. Closing it then reports them as an error, and dropping it unclosed warns:
// both are expected after a cancel, so the device is closed with the context's messages held
// back, and the half-drawn band is thrown away by the caller.
void CloseAbandonedDevice(fz_context* ctx, fz_device* dev) {
    void* errorUser = nullptr;
    void* warningUser = nullptr;
    fz_error_cb* error = fz_error_callback(ctx, &errorUser);
    fz_warning_cb* warning = fz_warning_callback(ctx, &warningUser);
    fz_set_error_callback(ctx, IgnoreMessage, nullptr);
    fz_set_warning_callback(ctx, IgnoreMessage, nullptr);
    fz_try(ctx) { fz_close_device(ctx, dev); }
    fz_catch(ctx) {}
    fz_set_error_callback(ctx, error, errorUser);
    fz_set_warning_callback(ctx, warning, warningUser);
}

// Draws the list's commands that touch `area` into `pixmap`. 0 when the cookie's cancel stopped
// the drawing (the device then closed quietly); MuPDF's own errors are thrown on.
int RunList(fz_context* ctx, fz_display_list* list, fz_pixmap* pixmap, fz_matrix ctm, fz_rect area,
            fz_cookie* cookie) {
    fz_device* dev = nullptr;
    int ok = 1;
    fz_var(dev);
    fz_var(ok);
    fz_try(ctx) {
        dev = fz_new_draw_device(ctx, fz_identity, pixmap);
        fz_run_display_list(ctx, list, dev, ctm, area, cookie);
        if (cookie && cookie->abort) {
            ok = 0;
            CloseAbandonedDevice(ctx, dev);
        } else {
            fz_close_device(ctx, dev);
        }
    }
    fz_always(ctx) { fz_drop_device(ctx, dev); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return ok;
}

// Clears the rows [y0, y1) of a picture `width` pixels wide to white and draws the list into
// them, through a pixmap over `samples` (row y0 first, `stride` bytes apart). 0 when MuPDF gave
// up; its message is then in `message`.
int DrawBand(fz_context* ctx, fz_display_list* list, fz_colorspace* cs, unsigned char* samples, std::ptrdiff_t stride,
             int width, int y0, int y1, int alpha, int visible, fz_matrix ctm, fz_cookie* cookie, char* message,
             std::size_t size) {
    fz_pixmap* band = nullptr;
    int ok = 1;
    fz_var(band);
    fz_var(ok);
    fz_try(ctx) {
        band = fz_new_pixmap_with_bbox_and_data(ctx, cs, fz_make_irect(0, y0, width, y1), nullptr, alpha, samples);
        band->stride = stride;
        // White: MuPDF takes the value as whiteness in every model, so 255 is no ink in CMYK
        // (0 there would be full black).
        fz_clear_pixmap_with_value(ctx, band, 255);
        if (alpha) {
            // Opaque white under the page.
            const int n = band->n;
            for (int y = 0; y < band->h; ++y) {
                unsigned char* p = band->samples + static_cast<std::ptrdiff_t>(y) * band->stride;
                for (int x = 0; x < width; ++x) p[x * n + n - 1] = 255;
            }
        }
        if (visible) ok = RunList(ctx, list, band, ctm, fz_rect_from_irect(fz_pixmap_bbox(ctx, band)), cookie);
    }
    fz_always(ctx) { fz_drop_pixmap(ctx, band); }
    fz_catch(ctx) {
        ok = 0;
        std::snprintf(message, size, "%s", fz_caught_message(ctx));
    }
    return ok;
}

// Draws the list into the rows [b0, b1) of a picture's rows [y0, y1), through a pixmap of all of
// [y0, y1) over `scratch` (row y0 first, `stride` bytes apart): the rows of the band are cleared
// to white, and only what the list records as touching them is drawn. What is drawn is drawn
// whole, as in a pixmap of [y0, y1) drawn at once, so the band's rows come out exactly as there:
// MuPDF clips path edges to the pixmap they are drawn into, and an edge cut at a band's edge
// steps through its rows differently from one drawn whole (stroked lines then differ by up to a
// tenth of the range, many rows away from the cut). The rows outside the band are scratch. 0
// when MuPDF gave up; its message is then in `message`.
// Bands of fewer rows than this are not worth a thread; a thread takes about this many bands.
constexpr int kMinBandRows = 64;
// What the scratch pictures of the threads drawing a picture's bands side by side may take together.
constexpr std::size_t kScratchBudget = std::size_t{768} << 20;
// A page drawing an image of more pixels than this is not drawn in bands side by side.
constexpr double kBandedImagePixels = 16e6;
constexpr int kBandsPerThread = 4;

// MuPDF gave up on a page, in its own words: short of memory when an allocation failed.
Failure PageUnreadable(const std::string& message) {
    const bool outOfMemory = message.find("out of memory") != std::string::npos ||
                             ((message.find("malloc") != std::string::npos || message.find("calloc") != std::string::npos ||
                               message.find("realloc") != std::string::npos) &&
                              message.find("failed") != std::string::npos);
    if (outOfMemory) return {FailureKind::NoResources, "out of memory: " + message};
    return {FailureKind::PageUnreadable, message};
}

int DrawCulledBand(fz_context* ctx, fz_display_list* list, fz_colorspace* cs, unsigned char* scratch,
                   std::ptrdiff_t stride, int width, int y0, int y1, int b0, int b1, int alpha, fz_matrix ctm,
                   fz_cookie* cookie, char* message, std::size_t size) {
    fz_pixmap* pixmap = nullptr;
    int ok = 1;
    fz_var(pixmap);
    fz_var(ok);
    fz_try(ctx) {
        pixmap = fz_new_pixmap_with_bbox_and_data(ctx, cs, fz_make_irect(0, y0, width, y1), nullptr, alpha, scratch);
        pixmap->stride = stride;
        // White as DrawBand clears: no ink in CMYK, full value (and opaque) otherwise. MuPDF's
        // own clear of a rectangle writes an alpha sample after each CMYK pixel, past the row
        // of a pixmap without one.
        const int white = fz_colorspace_n(ctx, cs) == 4 ? 0 : 255;
        for (int y = b0; y < b1; ++y)
            std::memset(pixmap->samples + static_cast<std::ptrdiff_t>(y - y0) * stride, white,
                        static_cast<std::size_t>(width) * static_cast<std::size_t>(pixmap->n));
        // A little beyond the band: a command just outside it is drawn for nothing, never missed.
        const fz_rect area = fz_make_rect(0, static_cast<float>(b0 - 2), static_cast<float>(width),
                                          static_cast<float>(b1 + 2));
        ok = RunList(ctx, list, pixmap, ctm, area, cookie);
    }
    fz_always(ctx) { fz_drop_pixmap(ctx, pixmap); }
    fz_catch(ctx) {
        ok = 0;
        std::snprintf(message, size, "%s", fz_caught_message(ctx));
    }
    return ok;
}

// The largest image a display list draws, in pixels: a device that only looks at the images.
struct ImageSizeDevice {
    fz_device super;
    double largest;
};

void NoteImage(fz_image* image, ImageSizeDevice* dev) {
    if (image) dev->largest = std::max(dev->largest, static_cast<double>(image->w) * static_cast<double>(image->h));
}

void NoteFillImage(fz_context*, fz_device* dev, fz_image* image, fz_matrix, float, fz_color_params) {
    NoteImage(image, reinterpret_cast<ImageSizeDevice*>(dev));
}

void NoteFillImageMask(fz_context*, fz_device* dev, fz_image* image, fz_matrix, fz_colorspace*, const float*, float,
                       fz_color_params) {
    NoteImage(image, reinterpret_cast<ImageSizeDevice*>(dev));
}

void NoteClipImageMask(fz_context*, fz_device* dev, fz_image* image, fz_matrix, fz_rect) {
    NoteImage(image, reinterpret_cast<ImageSizeDevice*>(dev));
}

double LargestImagePixels(fz_context* ctx, fz_display_list* list) {
    ImageSizeDevice* dev = nullptr;
    double largest = 0;
    fz_var(dev);
    fz_var(largest);
    fz_try(ctx) {
        dev = fz_new_derived_device(ctx, ImageSizeDevice);
        dev->super.fill_image = NoteFillImage;
        dev->super.fill_image_mask = NoteFillImageMask;
        dev->super.clip_image_mask = NoteClipImageMask;
        fz_run_display_list(ctx, list, &dev->super, fz_identity, fz_infinite_rect, nullptr);
        fz_close_device(ctx, &dev->super);
        largest = dev->largest;
    }
    fz_always(ctx) { fz_drop_device(ctx, &dev->super); }
    fz_catch(ctx) { largest = 0; }
    return largest;
}

// Where a clone's warnings go: its parent's warning handler.
struct ParentWarnings {
    fz_warning_cb* warn = nullptr;
    void* user = nullptr;
};

// Threads that meet one image at once each decode it, and all but the first find their copy in
// the store already and say so: that is no news for the reader of the page's warnings.
void ForwardWarning(void* user, const char* message) {
    const ParentWarnings* parent = static_cast<const ParentWarnings*>(user);
    if (std::strstr(message, "found duplicate") && std::strstr(message, "in the store")) return;
    if (parent->warn) parent->warn(parent->user, message);
}

// A context sharing `ctx`'s store, glyph cache and locks, for another thread; its warnings go
// through `parent` (which must outlive it). Null when none can be made.
fz_context* CloneContext(fz_context* ctx, ParentWarnings* parent) {
    fz_context* clone = nullptr;
    fz_var(clone);
    fz_try(ctx) { clone = fz_clone_context(ctx); }
    fz_catch(ctx) { clone = nullptr; }
    if (clone) {
        void* errorUser = nullptr;
        fz_error_cb* error = fz_error_callback(ctx, &errorUser);
        fz_set_error_callback(clone, error, errorUser);
        fz_set_warning_callback(clone, ForwardWarning, parent);
    }
    return clone;
}

// Where the page lands in the bitmap, as the box rules say: the crop box (the media box when
// the crop box is empty) sizes the picture; the part of the page inside both boxes is drawn,
// turned by the page's rotation in quarter turns (truncated, as the size rule counts them),
// shrunk to fit when larger than that picture and centred in it, then scaled. Returns the
// matrix from the display list's space to pixels; false when nothing of the page is visible.
bool PageToPixels(const PdfPageGeometry& g, fz_matrix pageCtm, float scale, fz_matrix* out) {
    const bool useCrop = g.cropBox.width() > 0 && g.cropBox.height() > 0;
    const PdfRect box = useCrop ? g.cropBox : g.mediaBox;
    if (!(box.width() > 0 && box.height() > 0)) return false;
    fz_rect shown = fz_make_rect(box.x0, box.y0, box.x1, box.y1);
    if (useCrop && g.mediaBox.width() > 0 && g.mediaBox.height() > 0)
        shown = fz_intersect_rect(shown, fz_make_rect(g.mediaBox.x0, g.mediaBox.y0, g.mediaBox.x1, g.mediaBox.y1));
    if (fz_is_empty_rect(shown)) return false;

    int quarters = (g.rotation / 90) % 4;
    if (quarters < 0) quarters += 4;
    float W = box.width(), H = box.height();
    if (quarters % 2) std::swap(W, H);

    // User space to a top-left, y-down space of the turned area, as MuPDF builds its page space.
    fz_matrix turned = fz_pre_rotate(fz_scale(1, -1), static_cast<float>(-90 * quarters));
    const fz_rect turnedBox = fz_transform_rect(shown, turned);
    turned = fz_concat(turned, fz_translate(-turnedBox.x0, -turnedBox.y0));
    const float shownW = turnedBox.x1 - turnedBox.x0, shownH = turnedBox.y1 - turnedBox.y0;

    fz_matrix fit = fz_identity;
    if (shownW != W || shownH != H) {
        const float f = std::fmin(1.0f, std::fmin(W / shownW, H / shownH));
        fit = fz_concat(fz_scale(f, f), fz_translate((W - f * shownW) / 2, (H - f * shownH) / 2));
    }
    const fz_matrix placed = fz_concat(fit, fz_scale(scale, scale));
    const bool sameSpace = pageCtm.a == turned.a && pageCtm.b == turned.b && pageCtm.c == turned.c &&
                           pageCtm.d == turned.d && pageCtm.e == turned.e && pageCtm.f == turned.f;
    // The list is usually in exactly this space already; otherwise (unusual rotations, a
    // UserUnit, degenerate boxes MuPDF replaces) go back to user space first.
    *out = sameSpace ? placed : fz_concat(fz_invert_matrix(pageCtm), fz_concat(turned, placed));
    return true;
}

// The document in `bytes` (which must outlive it), or null when MuPDF cannot open it.
pdf_document* OpenPdfFromMemory(fz_context* ctx, const std::vector<unsigned char>& bytes) {
    fz_stream* stream = nullptr;
    pdf_document* doc = nullptr;
    fz_var(stream);
    fz_var(doc);
    fz_try(ctx) {
        stream = fz_open_memory(ctx, bytes.data(), bytes.size());
        doc = pdf_open_document_with_stream(ctx, stream);
    }
    fz_always(ctx) { fz_drop_stream(ctx, stream); }
    fz_catch(ctx) { doc = nullptr; }
    return doc;
}

// Whether the file says it is a PDF in its first kilobyte, as readers look for it: QPDF is asked
// only about such files, since it scans a file that is none to its end for objects.
bool HasPdfHeader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char head[1024];
    in.read(head, sizeof head);
    const std::string_view text(head, static_cast<std::size_t>(in.gcount()));
    return text.find("%PDF-") != std::string_view::npos;
}

// The whole file's bytes; null when it cannot be read.
std::shared_ptr<std::vector<unsigned char>> ReadFileBytes(const std::string& path) {
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return nullptr;
        return std::make_shared<std::vector<unsigned char>>((std::istreambuf_iterator<char>(in)),
                                                            std::istreambuf_iterator<char>());
    } catch (...) {
        return nullptr;
    }
}

// The file's bytes with its last "startxref" spoiled, so that MuPDF, opening them, rebuilds the
// cross-reference table from a scan of the objects; null when the file has none (MuPDF then
// scanned it already) or cannot be read.
std::shared_ptr<const std::vector<unsigned char>> BytesForRepair(const std::string& path) {
    try {
        const std::shared_ptr<std::vector<unsigned char>> bytes = ReadFileBytes(path);
        if (!bytes) return nullptr;
        static constexpr char kKeyword[] = "startxref";
        const auto at = std::find_end(bytes->begin(), bytes->end(), kKeyword, kKeyword + sizeof kKeyword - 1);
        if (at == bytes->end()) return nullptr;
        *at = 'x';
        return bytes;
    } catch (...) {
        return nullptr;
    }
}

// The file's bytes mended the way viewers' own parsers read two faults that neither MuPDF nor
// QPDF reads, so that QPDF can read the result; null when there is nothing to mend:
// - a dictionary or array left open is closed before the keyword that ends its object
//   ("endobj", "stream", the next "N G obj", "xref", "trailer", "startxref");
// - a dictionary opened inside an array and left open is closed before the array's `]`;
// - a `[` or `<<` where a dictionary's key is due is dropped, as viewers' parsers skip a key that
//   is no name one token at a time;
// - a hexadecimal string's characters that are neither hex digits nor white space are dropped;
// - an encryption dictionary whose revision (/R) is 5 or 6 is read as the AES-256 handler it
//   is, whatever version (/V) it claims.
// Offsets move with what is inserted; QPDF finds the objects again by a scan of the file.
// Objects inside object streams, and an encryption dictionary written in the trailer itself,
// are left as they are.
std::shared_ptr<const std::vector<unsigned char>> MendedBytes(const std::vector<unsigned char>& in) {
    const auto isSpace = [](char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
    const auto isDelimiter = [](char c) {
        return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
               c == '/' || c == '%';
    };
    const auto isInteger = [](std::string_view token) {
        return !token.empty() && token.size() < 11 &&
               std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());

    // The encryption dictionary's object, from the last /Encrypt of the file (its newest trailer).
    std::string encryptObject;  // "N G" when there is one
    if (const std::size_t at = text.rfind("/Encrypt"); at != std::string_view::npos) {
        std::size_t i = at + 8;
        std::string numbers[2];
        for (std::string& number : numbers) {
            while (i < text.size() && isSpace(text[i])) ++i;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9' && number.size() < 11) number += text[i++];
        }
        while (i < text.size() && isSpace(text[i])) ++i;
        if (isInteger(numbers[0]) && isInteger(numbers[1]) && i < text.size() && text[i] == 'R')
            encryptObject = numbers[0] + " " + numbers[1];
    }

    auto out = std::make_shared<std::vector<unsigned char>>();
    out->reserve(in.size() + 64);
    bool changed = false;
    std::vector<char> open;  // '<' for a dictionary, '[' for an array, innermost last
    std::vector<bool> keyDue;  // for each of `open`: a dictionary whose next token is a key
    // Nesting deeper than any document's: bytes that are no objects, not mended (and a closing
    // bracket never searches further down than this).
    constexpr std::size_t kDeepest = 256;
    std::size_t copied = 0;  // bytes of `in` copied to `out`
    // Copies the input up to `to`, then closes what is open.
    const auto closeOpenBefore = [&](std::size_t to) {
        out->insert(out->end(), in.begin() + static_cast<std::ptrdiff_t>(copied),
                    in.begin() + static_cast<std::ptrdiff_t>(to));
        copied = to;
        if (open.empty()) return;
        for (auto kind = open.rbegin(); kind != open.rend(); ++kind) {
            const std::string_view closer = *kind == '<' ? " >>" : " ]";
            out->insert(out->end(), closer.begin(), closer.end());
        }
        out->push_back('\n');
        open.clear();
        keyDue.clear();
        changed = true;
    };
    // A closing bracket closes what it matches and anything opened inside it.
    const auto close = [&](char kind) {
        const auto match = std::find(open.rbegin(), open.rend(), kind);
        if (match == open.rend()) return;
        open.erase(std::prev(match.base()), open.end());
        keyDue.resize(open.size());
        if (!keyDue.empty()) keyDue.back() = true;  // a value ended, if the holder is a dictionary
    };
    // A token read: in a dictionary, a name where a key is due is a key; any token after a key
    // is its value (the "G R" of a reference follow it where a key is due, and are left).
    const auto tokenRead = [&](bool isName) {
        if (open.empty() || open.back() != '<') return;
        keyDue.back() = !(keyDue.back() && isName);
    };
    // A `[` or `<<` where a key is due is dropped.
    const auto opensWhereKeyIsDue = [&](std::size_t at, std::size_t length) {
        if (open.empty() || open.back() != '<' || !keyDue.back()) return false;
        out->insert(out->end(), in.begin() + static_cast<std::ptrdiff_t>(copied),
                    in.begin() + static_cast<std::ptrdiff_t>(at));
        copied = at + length;
        changed = true;
        return true;
    };
    // The last two tokens and where they began, for "N G obj"; a string or bracket clears them.
    std::string_view previous[2];
    std::size_t previousStart[2] = {0, 0};
    const auto forget = [&] { previous[0] = previous[1] = {}; };
    // What the encryption dictionary says, while it is being read.
    bool inEncrypt = false;
    std::string_view key;
    int revision = 0;  // 0 until one is read
    std::size_t versionAt = std::string_view::npos;  // in `out`
    std::size_t versionLength = 0;

    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (isSpace(c)) {
            ++i;
        } else if (c == '%') {
            while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
        } else if (c == '(') {
            for (int depth = 0; i < text.size(); ++i) {
                if (text[i] == '\\') {
                    ++i;
                } else if (text[i] == '(') {
                    ++depth;
                } else if (text[i] == ')' && --depth == 0) {
                    ++i;
                    break;
                }
            }
            tokenRead(false);
            forget();
        } else if (c == '<' && i + 1 < text.size() && text[i + 1] == '<') {
            if (open.size() == kDeepest) return nullptr;
            if (!opensWhereKeyIsDue(i, 2)) {
                open.push_back('<');
                keyDue.push_back(true);
            }
            i += 2;
            forget();
        } else if (c == '<') {
            // A hexadecimal string: its characters that are neither hex digits nor white space
            // are dropped, as viewers' lexers skip them.
            const std::size_t end = std::min(text.find('>', i), text.size());
            for (std::size_t j = i + 1; j < end; ++j) {
                const char d = text[j];
                if ((d >= '0' && d <= '9') || (d >= 'a' && d <= 'f') || (d >= 'A' && d <= 'F') || isSpace(d)) continue;
                out->insert(out->end(), in.begin() + static_cast<std::ptrdiff_t>(copied),
                            in.begin() + static_cast<std::ptrdiff_t>(j));
                copied = j + 1;
                changed = true;
            }
            i = end == text.size() ? end : end + 1;
            tokenRead(false);
            forget();
        } else if (c == '>' && i + 1 < text.size() && text[i + 1] == '>') {
            close('<');
            i += 2;
            forget();
        } else if (c == '[' || c == ']' || c == '>' || c == ')' || c == '{' || c == '}') {
            if (c == '[' && open.size() == kDeepest) return nullptr;
            if (c == '[' && !opensWhereKeyIsDue(i, 1)) {
                open.push_back('[');
                keyDue.push_back(false);
            }
            if (c == ']') {
                // Dictionaries opened inside the array and left open close before its `]`.
                const auto holder = std::find(open.rbegin(), open.rend(), '[');
                if (holder != open.rend() && holder != open.rbegin()) {
                    out->insert(out->end(), in.begin() + static_cast<std::ptrdiff_t>(copied),
                                in.begin() + static_cast<std::ptrdiff_t>(i));
                    copied = i;
                    for (auto kind = open.rbegin(); kind != holder; ++kind) {
                        static constexpr std::string_view kCloser = ">> ";
                        out->insert(out->end(), kCloser.begin(), kCloser.end());
                    }
                    changed = true;
                }
                close('[');
            }
            ++i;
            forget();
        } else {
            // A name or a regular token: up to the next space or delimiter.
            const std::size_t start = i;
            i += c == '/' ? 1 : 0;
            while (i < text.size() && !isSpace(text[i]) && !isDelimiter(text[i])) ++i;
            const std::string_view token = text.substr(start, i - start);
            tokenRead(token.front() == '/');
            if (inEncrypt && open.size() == 1) {
                if (isInteger(token) && key == "/R") revision = token.size() == 1 ? token[0] - '0' : 0;
                if (isInteger(token) && key == "/V") {
                    versionAt = out->size() + (start - copied);
                    versionLength = token.size();
                }
                key = token.front() == '/' ? token : std::string_view();
            }
            const bool objectStart = token == "obj" && isInteger(previous[0]) && isInteger(previous[1]);
            if (objectStart || token == "endobj" || token == "stream" || token == "xref" || token == "trailer" ||
                token == "startxref") {
                // "N G obj" is cut before its N.
                closeOpenBefore(std::max(copied, objectStart ? previousStart[0] : start));
                if (inEncrypt && (revision == 5 || revision == 6) && versionAt != std::string_view::npos &&
                    std::string_view(reinterpret_cast<const char*>(out->data()) + versionAt, versionLength) != "5") {
                    out->erase(out->begin() + static_cast<std::ptrdiff_t>(versionAt),
                               out->begin() + static_cast<std::ptrdiff_t>(versionAt + versionLength));
                    out->insert(out->begin() + static_cast<std::ptrdiff_t>(versionAt), '5');
                    changed = true;
                }
                inEncrypt = objectStart && !encryptObject.empty() &&
                            std::string(previous[0]) + " " + std::string(previous[1]) == encryptObject;
                key = {};
                revision = 0;
                versionAt = std::string_view::npos;
            }
            if (token == "stream") {
                // The data is skipped to its "endstream".
                const std::size_t end = text.find("endstream", i);
                i = end == std::string_view::npos ? text.size() : end + 9;
                forget();
                continue;
            }
            previous[0] = previous[1];
            previousStart[0] = previousStart[1];
            previous[1] = token;
            previousStart[1] = start;
        }
    }
    closeOpenBefore(text.size());
    return changed ? out : nullptr;
}

// QPDF's reading of a file: a second reader for what MuPDF cannot open or unlock. QPDF rebuilds
// a damaged cross-reference table its own way and takes encryption dictionaries MuPDF refuses
// (an AES-256 dictionary whose crypt filter gives its key length in other units, say). Its
// result is the file written again into memory: repaired, without encryption, the page tree
// flattened to one level so that pages hang from the root whatever their tree claimed; the
// streams are kept as they are encoded.
struct QpdfCopy {
    enum Outcome { Written, NeedsPassword, Unreadable } outcome = Unreadable;
    std::shared_ptr<const std::vector<unsigned char>> bytes;
    bool encrypted = false;
    bool copyAllowed = false;  // as the password that opened it allows
    int pages = 0;
};

// The file is read from `mended` when that is given (see MendedBytes).
QpdfCopy CopyThroughQpdf(const std::string& path, const char* password, bool write = true,
                         const std::vector<unsigned char>* mended = nullptr) {
    QpdfCopy copy;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        if (mended) {
            pdf.processMemoryFile(path.c_str(), reinterpret_cast<const char*>(mended->data()), mended->size(),
                                  password);
        } else {
            pdf.processFile(path.c_str(), password);
        }
        copy.encrypted = pdf.isEncrypted();
        copy.copyAllowed = !copy.encrypted || pdf.ownerPasswordMatched() || pdf.allowExtractAll();
        // Inherited boxes, resources and rotation go down to the pages before the tree is flattened.
        pdf.pushInheritedAttributesToPage();
        const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
        copy.pages = static_cast<int>(pages.size());
        if (!write) {
            copy.outcome = QpdfCopy::Written;
            return copy;
        }
        QPDFObjectHandle root = pdf.getRoot();
        QPDFObjectHandle tree = root.getKey("/Pages");
        if (!tree.isDictionary()) {
            tree = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            root.replaceKey("/Pages", tree);
        }
        QPDFObjectHandle kids = QPDFObjectHandle::newArray();
        for (QPDFObjectHandle page : pages) {
            page.replaceKey("/Parent", tree);
            page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
            kids.appendItem(page);
        }
        tree.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
        tree.replaceKey("/Kids", kids);
        tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(pages.size())));
        tree.removeKey("/Parent");

        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.setPreserveEncryption(false);
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        writer.write();
        std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        if (!buffer || buffer->getSize() == 0) return copy;
        auto bytes = std::make_shared<std::vector<unsigned char>>(buffer->getBuffer(),
                                                                  buffer->getBuffer() + buffer->getSize());
        copy.bytes = std::move(bytes);
        copy.outcome = QpdfCopy::Written;
    } catch (const QPDFExc& e) {
        copy.outcome = e.getErrorCode() == qpdf_e_password ? QpdfCopy::NeedsPassword : QpdfCopy::Unreadable;
    } catch (...) {
        copy.outcome = QpdfCopy::Unreadable;
    }
    return copy;
}

// The base context of one document, shared with every page prepared from it so that a page can
// outlive the document object; it keeps the idle readers between pages.
struct BaseContext {
    LockSet lockSet{true};
    fz_context* ctx = nullptr;
    // The file the readers open: the descriptor opened with the document, so that they read the
    // file the document read even when another one takes its name meanwhile.
    int fd = -1;
    std::string readerPath;
    std::string path;  // the document's name
    std::mutex idleLock;
    // The copy QPDF wrote when MuPDF could not read the file itself; the readers open it in
    // place of the file. Set once, under idleLock, before any reader is opened.
    std::shared_ptr<const std::vector<unsigned char>> copy;
    std::vector<std::unique_ptr<Reader>> idle;
    int inUse = 0;  // readers taken and not given back
    int dropOnReturn = 0;  // of those, how many go as they come back (DropReaders)

    BaseContext() { ctx = fz_new_context(BlockAllocator(), &lockSet.locks, FZ_STORE_DEFAULT); }
    ~BaseContext() {
        Drop(std::move(idle));
        if (ctx) fz_drop_context(ctx);
        if (fd >= 0) ::close(fd);
    }

    // The idle reader this thread had last, or another idle one, or a new one unlocked with
    // `password` when the file is encrypted; null when none can be had. A reader kept on one
    // thread keeps its memory in that thread's heap and caches: moving between threads, every
    // reader would end up spread over all the heaps.
    std::unique_ptr<Reader> TakeReader(const std::string& password) {
        {
            std::lock_guard guard(idleLock);
            if (!idle.empty()) {
                std::unique_ptr<Reader> r = TakeIdle();
                r->owner = std::this_thread::get_id();
                ++inUse;
                return r;
            }
        }
        return NewReader(password);
    }

    // Of the idle readers (there is one; idleLock held), the one this thread took last, else
    // the one given back last.
    std::unique_ptr<Reader> TakeIdle() {
        auto it = std::find_if(idle.begin(), idle.end(), [](const std::unique_ptr<Reader>& r) {
            return r->owner == std::this_thread::get_id();
        });
        if (it == idle.end()) it = idle.end() - 1;
        std::unique_ptr<Reader> r = std::move(*it);
        idle.erase(it);
        return r;
    }

    // A new reader, counted in use.
    std::unique_ptr<Reader> NewReader(const std::string& password) {
        auto r = std::make_unique<Reader>();
        r->ctx = fz_new_context(&r->allocator, &r->lockSet.locks, ReaderStoreBytes());
        if (!r->ctx) return nullptr;
        fz_set_error_callback(r->ctx, ErrorUnlessCancelled, &r->memory);
        fz_set_warning_callback(r->ctx, WarningUnlessCancelled, &r->memory);
        {
            std::lock_guard guard(idleLock);
            r->bytes = copy;
        }
        if (r->bytes) {
            r->doc = OpenPdfFromMemory(r->ctx, *r->bytes);
            if (!r->doc) return nullptr;
            // QPDF's copies carry no encryption; a file repaired by MuPDF keeps its own.
            if (r->doc->crypt && mupdf::AuthenticatePdf(r->ctx, r->doc, password.c_str()) == 0) return nullptr;
            std::lock_guard guard(idleLock);
            ++inUse;
            return r;
        }
        r->doc = mupdf::OpenPdf(r->ctx, readerPath.c_str());
        // Without /proc the file is opened by its name.
        if (!r->doc && readerPath != path) r->doc = mupdf::OpenPdf(r->ctx, path.c_str());
        if (!r->doc) return nullptr;
        if (r->doc->crypt && mupdf::AuthenticatePdf(r->ctx, r->doc, password.c_str()) == 0) return nullptr;
        std::lock_guard guard(idleLock);
        ++inUse;
        return r;
    }

    // Hands the idle readers to the background releaser, and the readers in use now as they
    // come back.
    void DropReaders() {
        std::vector<std::unique_ptr<Reader>> dropped;
        {
            std::lock_guard guard(idleLock);
            dropped.swap(idle);
            dropOnReturn = inUse;
        }
        Drop(std::move(dropped));
    }

    void GiveBack(std::unique_ptr<Reader> r) {
        std::vector<std::unique_ptr<Reader>> dropped;
        {
            std::lock_guard guard(idleLock);
            --inUse;
            try {
                // A reader that had allocations refused in the middle of its work goes.
                const bool refused = r->memory.cancelled || r->memory.overLimit;
                if (dropOnReturn > 0 || refused) {
                    if (dropOnReturn > 0) --dropOnReturn;
                    dropped.push_back(std::move(r));
                } else {
                    idle.push_back(std::move(r));
                }
            } catch (...) {
                // No room to keep it: the reader goes now (r still owns it when push_back threw).
            }
        }
        Drop(std::move(dropped));
    }

    // Readers own their contexts, files and locks: they can go on any thread, after the
    // document too. Called from destructors: without the memory to hand them over, they go here.
    static void Drop(std::vector<std::unique_ptr<Reader>> readers) noexcept {
        if (readers.empty()) return;
        try {
            auto held = std::make_shared<std::vector<std::unique_ptr<Reader>>>(std::move(readers));
            ReleaseInBackground([held] { held->clear(); });
        } catch (...) {
        }
    }
};

PdfPageGeometry GeometryOf(fz_rect crop, fz_rect media, int rotate, float userUnit) {
    PdfPageGeometry g;
    // The boxes as viewers read them: a media box that is missing or unusable is US Letter; a
    // crop box that is unusable is none; a crop box is cut to the media box, and one that lies
    // wholly outside it is none. A media box of numbers that encloses nothing stays empty.
    const auto usable = [](fz_rect r) { return !std::isnan(r.x0); };
    const auto area = [](const PdfRect& r) { return r.width() > 0 && r.height() > 0; };
    const PdfRect mediaBox = usable(media) ? Normalised(media) : PdfRect{0, 0, 612, 792};
    PdfRect cropBox = usable(crop) ? Normalised(crop) : PdfRect{};
    if (area(cropBox) && area(mediaBox)) {
        cropBox = PdfRect{std::fmax(cropBox.x0, mediaBox.x0), std::fmax(cropBox.y0, mediaBox.y0),
                          std::fmin(cropBox.x1, mediaBox.x1), std::fmin(cropBox.y1, mediaBox.y1)};
    }
    g.cropBox = area(cropBox) ? cropBox : PdfRect{};
    g.mediaBox = area(mediaBox) ? mediaBox : PdfRect{};
    g.rotation = rotate;
    // A unit is at least a point's thousandth and at most what a page could use.
    g.userUnit = std::isfinite(userUnit) && userUnit > 0.001f && userUnit <= 75000.0f ? userUnit : 1.0f;
    return g;
}

// Polls the cancel functions of the pages in progress from one thread, started with the first
// page and kept for the program's life, and stops MuPDF's work on a page through its cookie. A
// thread of its own for each page cost a thread's start and, worse, its join at the page's end,
// which waited for the thread to be scheduled on a busy machine.
class CancelWatcher {
public:
    struct Entry {
        std::function<bool()> cancelled;
        fz_cookie* cookie;
        ContextMemory* memory;  // whose allocations fail once cancelled; may be null
    };

    static CancelWatcher& Shared() {
        // Never destroyed: its thread runs until the program ends.
        static CancelWatcher* watcher = new CancelWatcher;
        return *watcher;
    }

    // False when no thread could be had: the page then stops at the caller's next look.
    bool Add(Entry* entry) {
        std::lock_guard lock(mutex_);
        // A child process forked after the thread started has no such thread.
        if (startedIn_ != ::getpid()) {
            try {
                std::thread([this] { Run(); }).detach();
                startedIn_ = ::getpid();
            } catch (...) {
                return false;
            }
        }
        const bool idle = entries_.empty();
        try {
            entries_.push_back(entry);
        } catch (...) {
            return false;
        }
        // A watcher that is polling finds the page at its next look; only an idle one is woken
        // (waking it for every page made it take the lock the workers need, a page at a time).
        if (idle) wake_.notify_one();
        return true;
    }

    // After this the entry is not looked at again.
    void Remove(Entry* entry) {
        std::lock_guard lock(mutex_);
        entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (entries_.empty()) {
                wake_.wait(lock);
                continue;
            }
            for (Entry* e : entries_)
                if (!e->cookie->abort && e->cancelled()) {
                    e->cookie->abort = 1;
                    if (e->memory) e->memory->cancelled = true;
                }
            wake_.wait_for(lock, std::chrono::milliseconds(20));
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Entry*> entries_;
    pid_t startedIn_ = 0;
};

// One page's registration with the watcher, for as long as the page lives.
class CancelWatch {
public:
    CancelWatch(std::function<bool()> cancelled, fz_cookie* cookie, ContextMemory* memory)
        : entry_{std::move(cancelled), cookie, memory} {
        if (entry_.cancelled) watched_ = CancelWatcher::Shared().Add(&entry_);
    }
    ~CancelWatch() {
        if (watched_) CancelWatcher::Shared().Remove(&entry_);
    }
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

private:
    CancelWatcher::Entry entry_;
    bool watched_ = false;
};

// The caller's cancel question, asked for as long as a page's work runs. Work left to finish
// in the background after a cancel (RunLeavable) may outlive what the caller's function refers
// to (its converter, its stack): once settled, the function is dropped and the answer stays yes.
class CancelQuestion {
public:
    explicit CancelQuestion(std::function<bool()> asked) : asked_(std::move(asked)) {}
    bool Ask() {
        std::lock_guard guard(lock_);
        return settled_ || (asked_ && asked_());
    }
    // After this the caller's function is never called again.
    void Settle() {
        std::function<bool()> dropped;
        std::lock_guard guard(lock_);
        settled_ = true;
        dropped.swap(asked_);
    }

private:
    std::mutex lock_;
    std::function<bool()> asked_;
    bool settled_ = false;
};

// The page work left running after a cancel, so that a program that exits can wait for it a
// little: it holds a reader, a store and the pixels it draws into, all its own.
struct LeftWork {
    std::mutex lock;
    std::condition_variable ended;
    int running = 0;
};

LeftWork*& LeftWorkSlot();
// A child made by fork has none of its parent's threads.
void NewLeftWorkInChild() { LeftWorkSlot() = new LeftWork; }
LeftWork*& LeftWorkSlot() {
    // Never destroyed: its threads may end while the program exits.
    static LeftWork* left = [] {
        pthread_atfork(nullptr, nullptr, NewLeftWorkInChild);
        return new LeftWork;
    }();
    return left;
}

bool WaitForLeftWork(std::chrono::milliseconds limit) {
    LeftWork& left = *LeftWorkSlot();
    std::unique_lock guard(left.lock);
    return left.ended.wait_for(guard, limit, [&left] { return left.running == 0; });
}

// At exit, work left running after a cancel gets a moment to end (its allocations fail, so it
// stops at its next one); past that the program ends with it.
void WaitForLeftWorkAtExit() { WaitForLeftWork(std::chrono::seconds(1)); }

// How long a caller that asked for a cancel waits for the work to stop by itself before it
// leaves it to finish in the background.
constexpr auto kCancelGrace = std::chrono::milliseconds(300);

// Runs `job` on a thread of its own and waits for its answer, unless `stop` answers true while
// it runs: the job is then given kCancelGrace to end, and left to finish in the background. The
// job must own everything it uses (shared), and must drop it before it returns. Nothing when it
// was left; without a thread to be had, it runs here.
std::optional<bool> RunLeavable(std::function<bool()> job, const std::function<bool()>& stop) {
    struct Shared {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        bool result = false;
    };
    auto shared = std::make_shared<Shared>();
    LeftWork& left = *LeftWorkSlot();
    {
        static std::once_flag registered;
        std::call_once(registered, [] { std::atexit(WaitForLeftWorkAtExit); });
        std::lock_guard guard(left.lock);
        ++left.running;
    }
    const auto ended = [&left] {
        std::lock_guard guard(left.lock);
        if (--left.running == 0) left.ended.notify_all();
    };
    auto work = std::make_shared<std::function<bool()>>(std::move(job));
    try {
        std::thread([shared, work, ended] {
            bool result = false;
            try {
                result = (*work)();
            } catch (...) {
            }
            *work = nullptr;  // what it holds goes before the caller hears of the end
            {
                std::lock_guard guard(shared->lock);
                shared->result = result;
                shared->done = true;
            }
            shared->ended.notify_all();
            ended();
        }).detach();
    } catch (...) {
        ended();
        return (*work)();
    }
    std::unique_lock guard(shared->lock);
    std::optional<std::chrono::steady_clock::time_point> cancelledAt;
    for (;;) {
        if (shared->done) return shared->result;
        if (cancelledAt) {
            if (std::chrono::steady_clock::now() - *cancelledAt >= kCancelGrace) return std::nullopt;
        } else if (stop) {
            guard.unlock();
            const bool stopped = stop();
            guard.lock();
            if (stopped) cancelledAt = std::chrono::steady_clock::now();
        }
        if (!shared->done) shared->ended.wait_for(guard, std::chrono::milliseconds(20));
    }
}

}  // namespace

struct PdfDocument::Impl {
    std::shared_ptr<BaseContext> base;
    pdf_document* doc = nullptr;
    mutable std::mutex lock;  // everything that touches `doc` or the base context
    bool encrypted = false;
    // Written with both locks held, read with either: the workers opening readers take only
    // `credentialsLock`, and so need not wait while the page tree is walked under `lock`.
    mutable std::mutex credentialsLock;
    bool unlocked = false;
    std::string password;  // the one that made the document readable
    // Whether `doc` is QPDF's copy of the file (see CopyThroughQpdf), and then what the password
    // that opened it allows: the copy carries no encryption of its own to ask.
    bool viaQpdf = false;
    bool copyAllowed = false;
    // The file's bytes mended for QPDF, once neither reader could read the file as it is; QPDF
    // reads these in place of the file from then on.
    std::shared_ptr<const std::vector<unsigned char>> mended;

    QpdfCopy ThroughQpdf(const char* with, bool write = true) const {
        return CopyThroughQpdf(base->readerPath, with, write, mended.get());
    }

    // Mends the file's bytes (see MendedBytes); false when there is nothing to mend, or it was
    // mended already.
    bool Mend() {
        if (mended) return false;
        try {
            const std::shared_ptr<std::vector<unsigned char>> bytes = ReadFileBytes(base->readerPath);
            if (!bytes) return false;
            mended = MendedBytes(*bytes);
        } catch (...) {
            mended.reset();
        }
        return mended != nullptr;
    }

    void SetUnlocked(const std::string& with) {  // `lock` held
        std::lock_guard guard(credentialsLock);
        unlocked = true;
        password = with;
    }

    // Reads the file through QPDF's copy from now on, unlocked with `with`. False when MuPDF
    // cannot open the copy either. Called with the lock held, before any reader is opened.
    bool Adopt(const QpdfCopy& copy, const std::string& with) {
        if (!copy.bytes) return false;
        pdf_document* opened = OpenPdfFromMemory(base->ctx, *copy.bytes);
        if (!opened) return false;
        if (doc) pdf_drop_document(base->ctx, doc);
        doc = opened;
        {
            std::lock_guard guard(base->idleLock);
            base->copy = copy.bytes;
        }
        viaQpdf = true;
        copyAllowed = copy.copyAllowed;
        pageCount.reset();
        geometries.clear();
        SetUnlocked(with);
        return true;
    }

    // A readable document whose page tree MuPDF finds no page in, though QPDF does: read
    // through QPDF's copy. Called with the lock held, once the document is readable.
    // Failing that, MuPDF's own repair, which it runs only for a table it cannot read at all:
    // a table that reads but points beside the objects (a subsection numbered from 1) leaves
    // it without a page tree, where a scan of the objects finds one.
    // Last, QPDF reads the file's bytes mended (a page tree's dictionary left open, say).
    // A document whose pages MuPDF finds but cannot all parse (a page's dictionary left open)
    // is read from the mended bytes when QPDF finds as many pages there.
    // QPDF's reading of a file MuPDF could not open, whose tree leads to pages that are no
    // dictionary (a dictionary inside a page's array closed by the array's `]`, say), is
    // replaced by its reading of the mended bytes when that finds as many pages.
    void RepairPageTree() {
        if (viaQpdf) {
            const int pages = CountPages();
            if (!mended && pages > 0 && unreadablePages > 0 && Mend() && !AdoptQpdfPages(pages)) mended.reset();
            return;
        }
        if (const int pages = CountPages(); pages > 0) {
            if (unreadablePages > 0 && Mend() && !AdoptQpdfPages(pages)) mended.reset();
            return;
        }
        if (AdoptQpdfPages() || RepairByScan()) return;
        if (Mend()) AdoptQpdfPages();
    }

    // Reads through QPDF's copy when QPDF finds `atLeast` pages.
    bool AdoptQpdfPages(int atLeast = 1) {
        const QpdfCopy probe = ThroughQpdf(password.c_str(), false);
        if (probe.outcome != QpdfCopy::Written || probe.pages < atLeast) return false;
        const QpdfCopy copy = ThroughQpdf(password.c_str());
        return copy.outcome == QpdfCopy::Written && Adopt(copy, password);
    }

    // Reads MuPDF's rebuilding of the file's table when that finds pages.
    bool RepairByScan() {
        const std::shared_ptr<const std::vector<unsigned char>> bytes = BytesForRepair(base->readerPath);
        if (!bytes) return false;
        pdf_document* repaired = OpenPdfFromMemory(base->ctx, *bytes);
        if (!repaired) return false;
        const bool readable = !repaired->crypt || mupdf::AuthenticatePdf(base->ctx, repaired, password.c_str()) != 0;
        const int found = readable ? CountPageTree(base->ctx, repaired) : -1;
        if (found <= 0 || CountPdfPages(base->ctx, repaired) <= 0) {
            pdf_drop_document(base->ctx, repaired);
            return false;
        }
        pdf_drop_document(base->ctx, doc);
        doc = repaired;
        {
            std::lock_guard guard(base->idleLock);
            base->copy = bytes;
        }
        pageCount.reset();
        geometries.clear();
        return true;
    }
    mutable std::optional<int> pageCount;  // counted once, under the lock
    // Each page's boxes, read once under the lock: the page loop asks for them twice a page.
    mutable std::vector<std::optional<PdfPageGeometry>> geometries;

    // Called with the lock held.
    std::optional<PdfPageGeometry> Geometry(int index) const {
        const auto at = static_cast<std::size_t>(index);
        if (at < geometries.size() && geometries[at]) return geometries[at];
        fz_rect crop = fz_empty_rect, media = fz_empty_rect;
        int rotate = 0;
        float userUnit = 1;
        if (!ReadGeometry(base->ctx, doc, index, &crop, &media, &rotate, &userUnit)) return std::nullopt;
        const PdfPageGeometry g = GeometryOf(crop, media, rotate, userUnit);
        try {
            if (at >= geometries.size()) geometries.resize(std::max(at + 1, static_cast<std::size_t>(pageCount.value_or(0))));
            geometries[at] = g;
        } catch (...) {
            // No room to keep it: read again next time.
        }
        return g;
    }

    // The pages both MuPDF and the page tree agree on; -1 when the tree cannot be read at all.
    // Called with the lock held.
    int CountPages() const {
        if (!pageCount) {
            // MuPDF finds no page beyond the count the tree claims, and the tree may claim pages
            // it does not have.
            const int found = CountPageTree(base->ctx, doc, &unreadablePages);
            pageCount = found < 0 ? found : std::min(found, CountPdfPages(base->ctx, doc));
        }
        return *pageCount;
    }
    mutable int unreadablePages = 0;  // of the tree's pages, those that are no dictionary

    ~Impl() {
        if (doc) {
            std::lock_guard guard(lock);
            pdf_drop_document(base->ctx, doc);
        }
    }
};

bool WaitForCancelledDrawings(std::chrono::milliseconds limit) { return WaitForLeftWork(limit); }

std::size_t PageMemoryLimit() { return pageMemoryLimit.load(std::memory_order_relaxed); }

void SetPageMemoryLimit(std::size_t bytes) {
    pageMemoryLimit.store(bytes ? bytes : kDefaultPageMemoryLimit, std::memory_order_relaxed);
}

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::Open(const std::filesystem::path& path, bool quiet) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->base = std::make_shared<BaseContext>();
    if (!impl->base->ctx) return nullptr;
    if (quiet) {
        fz_set_error_callback(impl->base->ctx, IgnoreMessage, nullptr);
        fz_set_warning_callback(impl->base->ctx, IgnoreMessage, nullptr);
    }
    impl->base->path = path.string();
    impl->base->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    impl->base->readerPath =
        impl->base->fd >= 0 ? "/proc/self/fd/" + std::to_string(impl->base->fd) : path.string();
    // QPDF reads what MuPDF could not open, or could not unlock with the empty user password:
    // from the descriptor, so that both read the same file.
    const std::string& qpdfPath = impl->base->readerPath;
    std::lock_guard guard(impl->lock);
    impl->doc = mupdf::OpenPdf(impl->base->ctx, path.c_str());
    if (!impl->doc) {
        if (!HasPdfHeader(qpdfPath)) return nullptr;
        QpdfCopy copy = impl->ThroughQpdf(nullptr);
        // Failing that, QPDF reads the file's bytes mended.
        if (copy.outcome == QpdfCopy::Unreadable && impl->Mend()) copy = impl->ThroughQpdf(nullptr);
        if (copy.outcome == QpdfCopy::NeedsPassword) {
            // Locked: the password, when one comes, is tried on QPDF (Unlock).
            impl->encrypted = true;
            impl->viaQpdf = true;
            return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(impl)));
        }
        if (copy.outcome != QpdfCopy::Written || !impl->Adopt(copy, "")) return nullptr;
        impl->encrypted = copy.encrypted;
    } else {
        impl->encrypted = impl->doc->crypt != nullptr;
        // An empty user password opens the document without asking.
        impl->unlocked = !impl->encrypted || !pdf_needs_password(impl->base->ctx, impl->doc);
        if (!impl->unlocked) {
            QpdfCopy copy = impl->ThroughQpdf(nullptr);
            if (copy.outcome == QpdfCopy::Unreadable && impl->Mend()) copy = impl->ThroughQpdf(nullptr);
            if (copy.outcome == QpdfCopy::Written) impl->Adopt(copy, "");
        }
    }
    if (impl->unlocked) impl->RepairPageTree();
    return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(impl)));
}

bool PdfDocument::IsEncrypted() const { return impl_->encrypted; }

bool PdfDocument::IsUnlocked() const {
    std::lock_guard guard(impl_->lock);
    return impl_->unlocked;
}

bool PdfDocument::Unlock(const std::string& password) {
    std::lock_guard guard(impl_->lock);
    // A readable document stays readable: another attempt is not passed to the library, where a
    // wrong password after a right one would spoil the key.
    if (!impl_->encrypted || impl_->unlocked) return true;
    if (impl_->doc && !impl_->viaQpdf && mupdf::AuthenticatePdf(impl_->base->ctx, impl_->doc, password.c_str()) != 0) {
        impl_->SetUnlocked(password);
        impl_->RepairPageTree();
        return true;
    }
    // What MuPDF refuses, QPDF may take.
    const QpdfCopy copy = impl_->ThroughQpdf(password.c_str());
    if (copy.outcome != QpdfCopy::Written || !impl_->Adopt(copy, password)) return false;
    impl_->RepairPageTree();
    return true;
}

bool PdfDocument::AcceptsPassword(const std::string& candidate) {
    std::lock_guard guard(impl_->lock);
    if (!impl_->encrypted) return true;
    if (impl_->viaQpdf) {
        // The copy has no password of its own: the file is asked through QPDF again.
        if (impl_->unlocked) {
            const QpdfCopy probe = impl_->ThroughQpdf(candidate.c_str(), false);
            if (probe.outcome != QpdfCopy::Written) return false;
            impl_->copyAllowed = probe.copyAllowed;
            impl_->SetUnlocked(candidate);
            return true;
        }
        const QpdfCopy copy = impl_->ThroughQpdf(candidate.c_str());
        if (copy.outcome != QpdfCopy::Written || !impl_->Adopt(copy, candidate)) return false;
        impl_->RepairPageTree();
        return true;
    }
    if (mupdf::AuthenticatePdf(impl_->base->ctx, impl_->doc, candidate.c_str()) != 0) {
        impl_->SetUnlocked(candidate);
        impl_->RepairPageTree();
        return true;
    }
    if (!impl_->unlocked) {
        // What MuPDF refuses, QPDF may take.
        const QpdfCopy copy = impl_->ThroughQpdf(candidate.c_str());
        if (copy.outcome == QpdfCopy::Written && impl_->Adopt(copy, candidate)) {
            impl_->RepairPageTree();
            return true;
        }
    }
    // A wrong password overwrites the key that the right one computed: compute it again.
    if (impl_->unlocked) mupdf::AuthenticatePdf(impl_->base->ctx, impl_->doc, impl_->password.c_str());
    return false;
}

bool PdfDocument::AllowsCopying() const {
    std::lock_guard guard(impl_->lock);
    if (!impl_->encrypted) return true;
    if (!impl_->unlocked) return false;
    if (impl_->viaQpdf) return impl_->copyAllowed;
    // Authenticating again with the password that opened it is harmless and tells whether
    // that was the owner password.
    const int kind = mupdf::AuthenticatePdf(impl_->base->ctx, impl_->doc, impl_->password.c_str());
    if (kind & 4) return true;
    return HasCopyPermission(impl_->base->ctx, impl_->doc);
}

std::optional<int> PdfDocument::ReadPageCount() const {
    std::lock_guard guard(impl_->lock);
    if (!impl_->unlocked) return std::nullopt;
    const int count = impl_->CountPages();
    if (count < 0) return std::nullopt;
    return count;
}

int PdfDocument::PageCount() const { return ReadPageCount().value_or(0); }

int PdfDocument::ClaimedPageCount() const {
    std::lock_guard guard(impl_->lock);
    return impl_->unlocked ? CountPdfPages(impl_->base->ctx, impl_->doc) : 0;
}

void PdfDocument::PrepareReader() const {
    std::string password;
    {
        std::lock_guard guard(impl_->credentialsLock);
        if (!impl_->unlocked) return;
        password = impl_->password;
    }
    try {
        if (std::unique_ptr<Reader> reader = impl_->base->NewReader(password)) impl_->base->GiveBack(std::move(reader));
    } catch (...) {
        // No memory for it: the first page opens one.
    }
}

std::optional<PdfPageGeometry> PdfDocument::PageGeometry(int pageIndex) const {
    std::lock_guard guard(impl_->lock);
    if (!impl_->unlocked || pageIndex < 0) return std::nullopt;
    return impl_->Geometry(pageIndex);
}

struct PreparedPdfPage::Impl {
    std::shared_ptr<BaseContext> base;  // keeps the reader's file open
    std::unique_ptr<Reader> reader;
    fz_context* ctx = nullptr;  // the reader's
    fz_display_list* list = nullptr;
    fz_colorspace* cs = nullptr;
    fz_matrix ctm = fz_identity;
    bool visible = false;
    int width = 0, height = 0, n = 0;
    bool alpha = false;
    ColorModel model = ColorModel::RGB;
    fz_cookie cookie{};
    // The caller's cancel function, asked through `question` (see CancelQuestion).
    std::shared_ptr<CancelQuestion> question;
    std::function<bool()> cancelled;
    std::unique_ptr<CancelWatch> watch;

    std::size_t limit = 0;  // what the page may hold beyond its store and picture
    bool drawAlone = false;  // its images fit only when decoded once, by one thread
    double largestImage = -1;  // pixels of the largest image it draws; -1 until looked at

    // Whether an allocation was refused for the limit; `e` then says so. MuPDF draws past a
    // command that fails (the image is left out), so this is asked after every phase.
    bool OverLimit(Failure& e) const {
        if (!reader || !reader->memory.overLimit) return false;
        e = {FailureKind::PageTooLarge,
             "what it draws needs more than " + std::to_string(limit >> 20) + " MiB"};
        return true;
    }

    bool Draw(int y0, int y1, std::uint8_t* samples, std::ptrdiff_t stride, Failure& e);
    bool DrawAtOnce(int y0, int y1, std::uint8_t* samples, std::ptrdiff_t stride, Failure& e);
    bool DrawInBands(int y0, int y1, std::uint8_t* samples, std::ptrdiff_t stride, int threads, Failure& e);

    ~Impl() {
        watch.reset();  // before the cookie it writes to goes
        if (list) fz_drop_display_list(ctx, list);
        if (reader) base->GiveBack(std::move(reader));
    }
};

PreparedPdfPage::PreparedPdfPage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PreparedPdfPage::~PreparedPdfPage() = default;
int PreparedPdfPage::width() const { return impl_->width; }
int PreparedPdfPage::height() const { return impl_->height; }
ColorModel PreparedPdfPage::model() const { return impl_->model; }
int PreparedPdfPage::components() const { return impl_->n; }
bool PreparedPdfPage::hasAlpha() const { return impl_->alpha; }
int PreparedPdfPage::warnings() const { return impl_->cookie.errors; }

bool PreparedPdfPage::DrawRows(int y0, int y1, std::uint8_t* samples, std::ptrdiff_t stride, Failure* error) {
    Failure ignored;
    Failure& e = error ? *error : ignored;
    if (y0 < 0 || y1 > impl_->height || y0 >= y1 || !samples) {
        e = {FailureKind::UnusableSize, "no such rows"};
        return false;
    }
    if (impl_->cookie.abort) {
        e = FailureKind::Cancelled;
        return false;
    }
    return impl_->Draw(y0, y1, samples, stride, e);
}

bool PreparedPdfPage::DrawRows(int y0, int y1, const std::shared_ptr<std::uint8_t>& samples, std::ptrdiff_t stride,
                               Failure* error) {
    Failure ignored;
    Failure& e = error ? *error : ignored;
    Impl& page = *impl_;
    if (y0 < 0 || y1 > page.height || y0 >= y1 || !samples || page.cookie.abort || !page.question || !page.visible)
        return DrawRows(y0, y1, samples.get(), stride, error);
    // A decoder runs for seconds without an allocation a cancel could fail on an image of
    // hundreds of megabytes (a JBIG2 region is decoded in one call after one allocation): such
    // a page is drawn on a thread the caller stops waiting for once it cancels. Other pages are
    // drawn here, stopped by a cancel at their next command or allocation.
    if (page.largestImage < 0) page.largestImage = LargestImagePixels(page.ctx, page.list);
    if (page.largestImage <= kBandedImagePixels) return DrawRows(y0, y1, samples.get(), stride, error);
    auto outcome = std::make_shared<Failure>();
    const int budget = WorkerBudget();
    const std::optional<bool> drawn = RunLeavable(
        [self = impl_, pixels = samples, outcome, budget, y0, y1, stride]() mutable {
            ScopedWorkerBudget scope(budget);
            const bool ok = self->Draw(y0, y1, pixels.get(), stride, *outcome);
            // The page (with its reader) and the pixels go here when the caller left them.
            self.reset();
            pixels.reset();
            return ok;
        },
        page.cancelled);
    if (drawn) {
        e = *outcome;
        return *drawn;
    }
    // Left to finish in the background: its allocations fail from now on, and the caller's
    // cancel function is asked no more.
    page.question->Settle();
    page.cookie.abort = 1;
    page.reader->memory.cancelled = true;
    e = FailureKind::Cancelled;
    return false;
}

bool PreparedPdfPage::Impl::Draw(int y0, int y1, std::uint8_t* samples, std::ptrdiff_t stride, Failure& e) {
    // Rows enough for several bands, with threads to spare, are drawn in bands side by side.
    // Each thread that draws bands side by side holds a scratch picture of all the rows, and a
    // command it draws (a fill across the page, say) it draws there whole: a large picture's
    // scratch pictures would add up to several times it. Together they are kept within
    // kScratchBudget.
    const std::size_t scratchBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(n) *
                                     static_cast<std::size_t>(y1 - y0);
    const auto scratchThreads = static_cast<int>(std::min<std::size_t>(
        static_cast<std::size_t>(WorkerBudget()), std::max<std::size_t>(1, kScratchBudget / std::max<std::size_t>(scratchBytes, 1))));
    const int threads = std::min(scratchThreads, (y1 - y0) / kMinBandRows);
    // Bands side by side each decode the part of an image they meet, which for most kinds of
    // image (JBIG2, JPEG 2000, Flate) means decoding all of it: an image of many more pixels
    // than a band was decoded once a band, by every thread at the same time. A page with one
    // is drawn at once, its images decoded once.
    if (threads > 1 && visible && !drawAlone) {
        if (largestImage < 0) largestImage = LargestImagePixels(ctx, list);
        if (largestImage > kBandedImagePixels) drawAlone = true;
    }
    if (threads > 1 && visible && !drawAlone) return DrawInBands(y0, y1, samples, stride, threads, e);
    return DrawAtOnce(y0, y1, samples, stride, e);
}

bool PreparedPdfPage::Impl::DrawAtOnce(int y0, int y1, std::uint8_t* samples, std::ptrdiff_t stride,
                                       Failure& e) {
    char message[256] = "";
    const int ok = DrawBand(ctx, list, cs, samples, stride, width, y0, y1, alpha ? 1 : 0, visible ? 1 : 0, ctm,
                            &cookie, message, sizeof message);
    if (cookie.abort) {
        e = FailureKind::Cancelled;
        return false;
    }
    if (OverLimit(e)) return false;
    if (!ok) {
        e = PageUnreadable(message);
        return false;
    }
    return true;
}

bool PreparedPdfPage::Impl::DrawInBands(int y0, int y1, std::uint8_t* samples, std::ptrdiff_t stride, int threads,
                                        Failure& e) {
    // More bands than threads: the threads that finish first take over bands of the others, so
    // that a part of the page dense with content does not hold up the rest. Each thread draws
    // its bands on a context of its own, a clone of the reader's (its store and glyph cache
    // shared), into a scratch picture of all the rows. Without a second context the rows are
    // drawn at once.
    const int rows = y1 - y0;
    const int bands = std::min(threads * kBandsPerThread, std::max(1, rows / kMinBandRows));
    const int bandRows = (rows + bands - 1) / bands;
    const std::ptrdiff_t scratchStride = static_cast<std::ptrdiff_t>(width) * n;
    const std::size_t scratchBytes = static_cast<std::size_t>(scratchStride) * static_cast<std::size_t>(rows);

    ParentWarnings parent;
    parent.warn = fz_warning_callback(ctx, &parent.user);
    std::vector<fz_context*> contexts;
    try {
        contexts.reserve(static_cast<std::size_t>(threads));
    } catch (...) {
        return DrawAtOnce(y0, y1, samples, stride, e);
    }
    // From the first clone until the last is gone, the reader's store is shared.
    LockSet& locks = reader->lockSet;
    const bool wasShared = locks.shared.exchange(true);
    for (int t = 0; t < threads; ++t) {
        fz_context* clone = CloneContext(ctx, &parent);
        if (!clone) break;  // fewer threads
        contexts.push_back(clone);
    }
    if (contexts.size() < 2) {
        for (fz_context* c : contexts) fz_drop_context(c);
        locks.shared = wasShared;
        return DrawAtOnce(y0, y1, samples, stride, e);
    }

    // Each thread starts on a run of neighbouring bands of its own, so that the rows it draws
    // (and the clip and group pictures MuPDF makes around them) are few and close together in
    // its scratch picture: every part of it first written costs a page fresh from the kernel.
    // A thread done with its run takes the last bands of the longest run left.
    const int workers = static_cast<int>(contexts.size());
    struct Run {
        int front = 0, back = 0;  // bands [front, back) not yet taken
    };
    std::vector<Run> runs(static_cast<std::size_t>(workers));
    for (int t = 0; t < workers; ++t) {
        runs[static_cast<std::size_t>(t)].front = bands * t / workers;
        runs[static_cast<std::size_t>(t)].back = bands * (t + 1) / workers;
    }
    std::mutex runsLock;
    const auto take = [&](int t) {
        std::lock_guard guard(runsLock);
        Run& own = runs[static_cast<std::size_t>(t)];
        if (own.front < own.back) return own.front++;
        Run* longest = nullptr;
        for (Run& r : runs)
            if (r.back - r.front > 0 && (!longest || r.back - r.front > longest->back - longest->front)) longest = &r;
        return longest ? --longest->back : -1;
    };
    std::atomic<int> drawn{0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> abandoned{false};
    std::atomic<int> errors{0};
    std::mutex failureLock;
    std::string failure;
    // The first band is drawn alone, and the others start once it is done: the images it meets
    // are decoded once, into the store the threads share. Threads that meet an image at the same
    // time each decode it: a scan the size of the page was decoded by every thread, its memory
    // taken that many times, and a cancel waited for the slowest decoder.
    std::mutex gateLock;
    std::condition_variable gateOpened;
    bool gateOpen = false;
    const auto openGate = [&] {
        {
            std::lock_guard guard(gateLock);
            if (gateOpen) return;
            gateOpen = true;
        }
        gateOpened.notify_all();
    };
    struct GateOpener {
        const std::function<void()> open;
        ~GateOpener() { open(); }
    };
    const auto bandsLeft = [&] {
        std::lock_guard guard(runsLock);
        return std::any_of(runs.begin(), runs.end(), [](const Run& r) { return r.front < r.back; });
    };
    const auto work = [&](int t) {
        std::optional<GateOpener> opener;
        if (t == 0) {
            opener.emplace(GateOpener{openGate});
        } else {
            std::unique_lock guard(gateLock);
            gateOpened.wait(guard, [&] { return gateOpen; });
        }
        // A run started late (its helper came after the others had taken every band) has none.
        if (t > 0 && !bandsLeft()) return;
        fz_context* c = contexts[static_cast<std::size_t>(t)];
        AdviseHeapHugePages();
        std::shared_ptr<std::uint8_t> scratch;
        try {
            scratch = AcquireBuffer(scratchBytes, BufferUse::ReadFirst);
        } catch (...) {
        }
        // Without one this thread draws nothing: the others draw its bands.
        if (!scratch) return;
        fz_cookie bandCookie{};
        std::optional<CancelWatch> bandWatch;
        try {
            bandWatch.emplace(cancelled, &bandCookie, &reader->memory);
        } catch (...) {
        }
        for (int i = take(t); i >= 0 && !stopped; i = take(t)) {
            if (cookie.abort) bandCookie.abort = 1;
            const int b0 = y0 + i * bandRows;
            const int b1 = std::min(y1, b0 + bandRows);
            if (b0 < b1) {
                char message[256] = "";
                const int ok = DrawCulledBand(c, list, cs, scratch.get(), scratchStride, width, y0, y1, b0, b1,
                                              alpha ? 1 : 0, ctm, &bandCookie, message, sizeof message);
                if (bandCookie.abort) {
                    abandoned = true;
                    stopped = true;
                    break;
                }
                if (!ok) {
                    std::lock_guard guard(failureLock);
                    if (!stopped.exchange(true)) failure = message;
                    break;
                }
                for (int y = b0; y < b1; ++y)
                    std::memcpy(samples + static_cast<std::ptrdiff_t>(y - y0) * stride,
                                scratch.get() + static_cast<std::ptrdiff_t>(y - y0) * scratchStride,
                                static_cast<std::size_t>(scratchStride));
            }
            ++drawn;
            if (t == 0) openGate();
        }
        errors += bandCookie.errors;
    };
    // Runs whose helper is not to be had (the pool busy, or no thread) go to the others.
    ParallelFor(workers, work);
    for (fz_context* c : contexts) fz_drop_context(c);
    locks.shared = wasShared;
    cookie.errors += errors;

    if (abandoned || cookie.abort) {
        cookie.abort = 1;
        e = FailureKind::Cancelled;
        return false;
    }
    if (reader->memory.overLimit) {
        // Each thread decodes for itself the images its bands meet: a page whose images do not
        // fit that many times may fit once. MuPDF keeps an image whose decoding ran out of memory
        // as a truncated one, padded: the store is emptied so that it is decoded again.
        fz_empty_store(ctx);
        reader->memory.overLimit = false;
        drawAlone = true;  // and so are the page's later rows
        return DrawAtOnce(y0, y1, samples, stride, e);
    }
    if (stopped) {
        e = PageUnreadable(failure);
        return false;
    }
    // Bands left undrawn, every thread without its scratch picture: the rows drawn at once.
    if (drawn.load() < bands) return DrawAtOnce(y0, y1, samples, stride, e);
    return true;
}

std::unique_ptr<PreparedPdfPage> PdfDocument::PreparePage(const RenderRequest& request,
                                                          const std::function<bool()>& cancelled,
                                                          Failure* error) const {
    Failure ignored;
    Failure& e = error ? *error : ignored;
    if (request.width < 1 || request.height < 1) {
        e = {FailureKind::UnusableSize, "no pixels"};
        return nullptr;
    }
    auto impl = std::make_unique<PreparedPdfPage::Impl>();
    impl->base = impl_->base;
    impl->width = request.width;
    impl->height = request.height;
    impl->model = request.model;
    impl->alpha = request.alpha && request.model == ColorModel::RGB;
    impl->n = ComponentsOf(request.model) + (impl->alpha ? 1 : 0);
    if (cancelled) {
        impl->question = std::make_shared<CancelQuestion>(cancelled);
        impl->cancelled = [question = impl->question] { return question->Ask(); };
    }
    if (cancelled && cancelled()) {
        e = FailureKind::Cancelled;
        return nullptr;
    }

    fz_matrix pageCtm = fz_identity;
    PdfPageGeometry geometry;
    std::string password;
    {
        std::lock_guard guard(impl_->lock);
        if (!impl_->unlocked) {
            e = FailureKind::PageUnreadable;
            return nullptr;
        }
        const std::optional<PdfPageGeometry> g =
            request.pageIndex < 0 ? std::nullopt : impl_->Geometry(request.pageIndex);
        if (!g) {
            e = {FailureKind::PageUnreadable, "no such page"};
            return nullptr;
        }
        geometry = *g;
        password = impl_->password;
    }
    // The page is loaded and recorded on the reader, outside the document's lock.
    try {
        impl->reader = impl_->base->TakeReader(password);
    } catch (...) {
    }
    if (!impl->reader) {
        e = {FailureKind::NoResources, "no drawing context"};
        return nullptr;
    }
    // What the page may hold: the limit, its store, and a group and a mask the size of the picture.
    const std::size_t picture = static_cast<std::size_t>(request.width) * static_cast<std::size_t>(request.height) *
                                static_cast<std::size_t>(impl->n);
    ContextMemory& memory = impl->reader->memory;
    impl->limit = PageMemoryLimit();
    memory.limit = SaturatingSum({memory.live.load(), impl->limit, ReaderStoreBytes(), picture, picture});
    impl->watch = std::make_unique<CancelWatch>(impl->cancelled, &impl->cookie, &memory);
    if (cancelled && cancelled()) {
        e = FailureKind::Cancelled;
        return nullptr;
    }
    impl->ctx = impl->reader->ctx;
    char message[256] = "";
    impl->list = LoadDisplayList(impl->ctx, impl->reader->doc, request.pageIndex, &pageCtm, &impl->cookie, message,
                                 sizeof message);
    if (impl->cookie.abort) {
        e = FailureKind::Cancelled;
        return nullptr;
    }
    if (impl->OverLimit(e)) return nullptr;
    if (!impl->list) {
        e = PageUnreadable(message);
        return nullptr;
    }
    impl->cs = request.model == ColorModel::Monochrome ? fz_device_gray(impl->ctx)
               : request.model == ColorModel::CMYK     ? fz_device_cmyk(impl->ctx)
                                                       : fz_device_rgb(impl->ctx);
    impl->visible = PageToPixels(geometry, pageCtm, request.scale * geometry.userUnit, &impl->ctm);
    return std::unique_ptr<PreparedPdfPage>(new PreparedPdfPage(std::move(impl)));
}

std::size_t PdfDocument::PageWeight(int pageIndex) const {
    std::lock_guard guard(impl_->lock);
    if (!impl_->unlocked || pageIndex < 0) return 0;
    return ReadPageWeight(impl_->base->ctx, impl_->doc, pageIndex);
}

void PdfDocument::DropReaders() const { impl_->base->DropReaders(); }

Bitmap PdfDocument::RenderPage(const RenderRequest& request, const std::function<bool()>& cancelled) const {
    if (request.width < 1 || request.height < 1) return {};
    const bool wantAlpha = request.alpha && request.model == ColorModel::RGB;
    const int n = ComponentsOf(request.model) + (wantAlpha ? 1 : 0);
    if (static_cast<std::size_t>(request.width) * n > kMaxBitmapBytes / static_cast<std::size_t>(request.height))
        return {};
    std::unique_ptr<PreparedPdfPage> page = PreparePage(request, cancelled);
    if (!page) return {};
    // The pixels live in a pooled buffer: a page loop reuses its pages' memory.
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(request.width) * n;
    std::shared_ptr<std::uint8_t> samples =
        AcquireBuffer(static_cast<std::size_t>(stride) * static_cast<std::size_t>(request.height));
    // The whole page at once (in bands side by side when the caller's budget has threads to
    // spare: the same pixels).
    if (!samples || !page->DrawRows(0, request.height, samples, stride)) return {};
    Bitmap b;
    b.width = request.width;
    b.height = request.height;
    b.model = request.model;
    b.components = n;
    b.hasAlpha = wantAlpha;
    b.stride = stride;
    b.data = samples.get();
    b.owner = std::move(samples);
    return b;
}

}  // namespace platform

// --- Redrawing into a new PDF ---------------------------------------------------------------

namespace platform {
namespace {

pdf_page* LoadPdfPage(fz_context* ctx, pdf_document* doc, int index, fz_matrix* pageCtm) {
    pdf_page* page = nullptr;
    fz_var(page);
    fz_try(ctx) {
        page = pdf_load_page(ctx, doc, index);
        fz_rect mediabox;
        pdf_page_transform(ctx, page, &mediabox, pageCtm);
    }
    fz_catch(ctx) {
        if (page) fz_drop_page(ctx, &page->super);
        page = nullptr;
    }
    return page;
}

// Writes one page of `box` (MuPDF's rectangle, y up as in the PDF) with the page drawn by
// `ctm` (a blank page without `page`). 0 when the writer failed; a page whose drawing stopped early is still ended.
int WriteRedrawnPage(fz_context* ctx, fz_document_writer* writer, pdf_page* page, fz_rect box, fz_matrix ctm) {
    fz_device* dev = nullptr;
    int ok = 1;
    fz_var(dev);
    fz_var(ok);
    fz_try(ctx) { dev = fz_begin_page(ctx, writer, box); }
    fz_catch(ctx) { ok = 0; }
    if (!ok) return 0;
    fz_cookie cookie{};
    if (page) {
        fz_try(ctx) { fz_run_page(ctx, &page->super, dev, ctm, &cookie); }
        fz_catch(ctx) {}
    }
    fz_try(ctx) { fz_end_page(ctx, writer); }
    fz_catch(ctx) { ok = 0; }
    return ok;
}

fz_document_writer* NewPdfWriter(fz_context* ctx, fz_output* out) {
    fz_document_writer* writer = nullptr;
    fz_var(writer);
    fz_try(ctx) { writer = fz_new_pdf_writer_with_output(ctx, out, "compress"); }
    fz_catch(ctx) { writer = nullptr; }
    return writer;
}

// Writes the document out and drops the writer with its output.
int CloseWriter(fz_context* ctx, fz_document_writer* writer) {
    int ok = 1;
    fz_var(ok);
    fz_try(ctx) { fz_close_document_writer(ctx, writer); }
    fz_catch(ctx) { ok = 0; }
    fz_drop_document_writer(ctx, writer);
    return ok;
}

fz_output* NewBufferOutput(fz_context* ctx, fz_buffer** buffer) {
    fz_output* out = nullptr;
    fz_var(out);
    fz_try(ctx) {
        *buffer = fz_new_buffer(ctx, 64 * 1024);
        out = fz_new_output_with_buffer(ctx, *buffer);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, *buffer);
        *buffer = nullptr;
        out = nullptr;
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> PdfDocument::RedrawAsPdf() const {
    std::lock_guard guard(impl_->lock);
    if (!impl_->unlocked) return {};
    fz_context* ctx = impl_->base->ctx;
    pdf_document* doc = impl_->doc;
    const int count = impl_->CountPages();
    if (count <= 0) return {};

    fz_buffer* buffer = nullptr;
    fz_output* out = NewBufferOutput(ctx, &buffer);
    if (!out) return {};
    // The writer owns the output from here on, also when it cannot be made.
    fz_document_writer* writer = NewPdfWriter(ctx, out);
    if (!writer) {
        fz_drop_buffer(ctx, buffer);
        return {};
    }

    int written = 0;
    bool broken = false;
    for (int index = 0; index < count && !broken; ++index) {
        fz_rect crop = fz_empty_rect, media = fz_empty_rect;
        int rotate = 0;
        float userUnit = 1;
        if (!ReadGeometry(ctx, doc, index, &crop, &media, &rotate, &userUnit)) continue;
        const PdfPageGeometry g = GeometryOf(crop, media, rotate, 1.0f);
        const PdfRect box = g.cropBox.width() > 0 && g.cropBox.height() > 0 ? g.cropBox : g.mediaBox;
        if (!(box.width() > 0 && box.height() > 0)) continue;

        fz_matrix pageCtm = fz_identity;
        pdf_page* page = LoadPdfPage(ctx, doc, index, &pageCtm);
        if (!page) continue;
        // The new page keeps the box's origin; odd quarter turns swap its sides.
        int quarters = (g.rotation / 90) % 4;
        if (quarters < 0) quarters += 4;
        float W = box.width(), H = box.height();
        if (quarters % 2) std::swap(W, H);
        const fz_rect newBox = fz_make_rect(box.x0, box.y0, box.x0 + W, box.y0 + H);
        // PageToPixels gives the top-left, y-down space of a W x H page; MuPDF's PDF writer maps
        // a point (x, y) of its device to (x - x0, y1 - y) in the new page, so moving right by
        // 2 x0 lands the drawing on the box.
        // A page of which nothing lies inside both boxes stays blank.
        fz_matrix ctm = fz_identity;
        const bool visible = PageToPixels(g, pageCtm, 1.0f, &ctm);
        ctm = fz_concat(ctm, fz_translate(2 * box.x0, 0));
        if (WriteRedrawnPage(ctx, writer, visible ? page : nullptr, newBox, ctm))
            ++written;
        else
            broken = true;
        if (page) fz_drop_page(ctx, &page->super);
    }

    std::vector<std::uint8_t> result;
    const bool closed = CloseWriter(ctx, writer);
    if (closed && !broken && written > 0) {
        unsigned char* data = nullptr;
        const std::size_t length = fz_buffer_storage(ctx, buffer, &data);
        if (data && length > 0) result.assign(data, data + length);
    }
    fz_drop_buffer(ctx, buffer);
    // Text in Type 1 fonts is given fonts every reader takes.
    if (!result.empty()) RewriteCompositeType1Fonts(result);
    return result;
}

}  // namespace platform

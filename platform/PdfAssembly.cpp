#include "platform/PdfAssembly.h"

#include "platform/BufferPool.h"

#include <libdeflate.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/Pipeline.hh>

#include <malloc.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <condition_variable>
#include <algorithm>
#include <pthread.h>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

namespace platform {

namespace {

// A file's bytes in pages of their own, outside the C allocator's heap: a merge frees tens of
// thousands of small objects, and every block of 64 KiB or more freed on the heap between them
// made the allocator sweep all those freed small blocks again (when earlier work has raised its
// threshold for taking large blocks from the kernel, that sweep dominates a merge's time).
class PageBytes {
public:
    PageBytes() = default;
    explicit PageBytes(std::size_t size) {
        if (size == 0) return;
        void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return;
        data_ = static_cast<std::uint8_t*>(memory);
        size_ = size;
    }
    PageBytes(const PageBytes& other) : PageBytes(other.size_) {
        if (data_) std::memcpy(data_, other.data_, size_);
    }
    PageBytes(PageBytes&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    PageBytes& operator=(PageBytes other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~PageBytes() {
        if (data_) ::munmap(data_, size_);
    }
    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Whether the pages could be had for the size asked.
    bool Holds(std::size_t size) const { return size == 0 || size_ == size; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

struct Source {
    PageBytes bytes;  // read by `pdf` lazily, kept until the write
    QPDF pdf;
};

std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

std::optional<std::string> Deflated(const std::vector<std::uint8_t>& data) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    if (!compressor) return std::nullopt;
    std::string out(libdeflate_zlib_compress_bound(compressor, data.size()), '\0');
    const std::size_t size = libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(compressor);
    if (size == 0) return std::nullopt;
    out.resize(size);
    return out;
}

// An outline entry of a built document: its page in the document (none: no destination) and
// the view of its destination after the page (none: the top-left corner of the crop box), or
// the action it performs instead (a named action, another file, a web address ...), and whether
// its children are shown.
struct OutlineNode {
    std::string title;
    QPDFObjectHandle page;
    std::vector<QPDFObjectHandle> view;
    QPDFObjectHandle action;
    bool closed = false;
    std::vector<OutlineNode> kids;
};

// An object of `from` in `to`: indirect objects (and what they refer to) copied once, pages
// as the pages already inserted (or null when the page was not), direct ones through a copy.
QPDFObjectHandle CopyFrom(QPDF& to, QPDF& from, QPDFObjectHandle object) {
    if (object.isIndirect()) return to.copyForeignObject(object);
    if (object.isArray() || object.isDictionary()) return to.copyForeignObject(from.makeIndirectObject(object));
    if (object.isInteger()) return QPDFObjectHandle::newInteger(object.getIntValue());
    if (object.isReal()) return QPDFObjectHandle::newReal(object.getRealValue());
    if (object.isName()) return QPDFObjectHandle::newName(object.getName());
    if (object.isBool()) return QPDFObjectHandle::newBool(object.getBoolValue());
    if (object.isString()) return QPDFObjectHandle::newString(object.getStringValue());
    if (object.isInitialized() && !object.isNull()) return QPDFObjectHandle::parse(object.unparse());
    return QPDFObjectHandle::newNull();
}

// The optional content of the documents merged: their groups, the state each starts in, and
// the order, radio-button groups, locked groups and automatic states of their viewing settings.
struct OptionalContent {
    std::vector<QPDFObjectHandle> groups, on, off, order, radioGroups, locked, autoStates;
};

// Moves a source's optional content: every group, shown or hidden as the source's default
// configuration says.
void MergeOptionalContent(QPDF& to, QPDF& from, OptionalContent& merged) {
    QPDFObjectHandle properties = from.getRoot().getKey("/OCProperties");
    if (!properties.isDictionary()) return;
    QPDFObjectHandle groups = properties.getKey("/OCGs");
    if (!groups.isArray()) return;
    QPDFObjectHandle config = properties.getKey("/D");
    if (!config.isDictionary()) config = QPDFObjectHandle::newDictionary();
    const auto listed = [&](const char* key) {
        std::set<QPDFObjGen> members;
        QPDFObjectHandle list = config.getKey(key);
        if (list.isArray())
            for (int i = 0; i < list.getArrayNItems(); ++i)
                if (list.getArrayItem(i).isIndirect()) members.insert(list.getArrayItem(i).getObjGen());
        return members;
    };
    const std::set<QPDFObjGen> on = listed("/ON"), off = listed("/OFF");
    QPDFObjectHandle base = config.getKey("/BaseState");
    const bool hiddenByDefault = base.isName() && base.getName() == "/OFF";
    for (int i = 0; i < groups.getArrayNItems(); ++i) {
        QPDFObjectHandle group = groups.getArrayItem(i);
        if (!group.isIndirect() || !group.isDictionary()) continue;
        QPDFObjectHandle copy = to.copyForeignObject(group);
        merged.groups.push_back(copy);
        const bool hidden = off.count(group.getObjGen()) || (hiddenByDefault && !on.count(group.getObjGen()));
        (hidden ? merged.off : merged.on).push_back(copy);
    }
    const auto append = [&](const char* key, std::vector<QPDFObjectHandle>& into) {
        QPDFObjectHandle list = config.getKey(key);
        if (!list.isArray()) return;
        for (int i = 0; i < list.getArrayNItems(); ++i) {
            QPDFObjectHandle copy = CopyFrom(to, from, list.getArrayItem(i));
            if (!copy.isNull()) into.push_back(copy);
        }
    };
    append("/Order", merged.order);
    append("/RBGroups", merged.radioGroups);
    append("/Locked", merged.locked);
    append("/AS", merged.autoStates);
}

QPDFObjectHandle ArrayOf(const std::vector<QPDFObjectHandle>& items) {
    QPDFObjectHandle array = QPDFObjectHandle::newArray();
    for (const QPDFObjectHandle& item : items) array.appendItem(item);
    return array;
}

// A destination of `from` as one in `to`: its array with the page as inserted; null when it
// leads to no page that was inserted.
QPDFObjectHandle MovedDestination(QPDF& to, QPDF& from, QPDFObjectHandle dest,
                                  const std::map<QPDFObjGen, QPDFObjectHandle>& moved) {
    if (dest.isDictionary()) dest = dest.getKey("/D");
    if (!dest.isArray() || dest.getArrayNItems() < 1) return QPDFObjectHandle::newNull();
    QPDFObjectHandle target = dest.getArrayItem(0);
    const auto found = target.isIndirect() ? moved.find(target.getObjGen()) : moved.end();
    if (found == moved.end()) return QPDFObjectHandle::newNull();
    QPDFObjectHandle copy = QPDFObjectHandle::newArray();
    copy.appendItem(found->second);
    for (int i = 1; i < dest.getArrayNItems(); ++i) copy.appendItem(CopyFrom(to, from, dest.getArrayItem(i)));
    return copy;
}

// The /Rotate a page has, its own or inherited.
long long InheritedRotate(QPDFObjectHandle page) {
    for (int depth = 0; depth < 64 && page.isDictionary(); ++depth) {
        QPDFObjectHandle rotate = page.getKey("/Rotate");
        if (rotate.isInteger()) return rotate.getIntValue();
        if (rotate.isReal()) return static_cast<long long>(rotate.getNumericValue());
        page = page.getKey("/Parent");
    }
    return 0;
}

std::optional<PageBytes> ReadWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size < 0) return std::nullopt;
    PageBytes bytes(static_cast<std::size_t>(size));
    if (!bytes.Holds(static_cast<std::size_t>(size))) return std::nullopt;
    in.seekg(0);
    if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
    return bytes;
}

// The destination array an outline item leads to, through its /Dest, a GoTo action and named
// destinations; null when it has none.
QPDFObjectHandle OutlineDestination(QPDFOutlineDocumentHelper& helper, QPDFObjectHandle item) {
    QPDFObjectHandle dest = item.getKey("/Dest");
    if (dest.isNull()) {
        QPDFObjectHandle action = item.getKey("/A");
        if (action.isDictionary() && action.getKey("/S").isName() && action.getKey("/S").getName() == "/GoTo")
            dest = action.getKey("/D");
    }
    if (dest.isName() || dest.isString()) dest = helper.resolveNamedDest(dest);
    if (dest.isDictionary()) dest = dest.getKey("/D");
    return dest.isArray() ? dest : QPDFObjectHandle::newNull();
}

// The items of one level of a source's outline, from `item` on; each item is taken once, so a
// cycle ends the walk.
std::vector<OutlineNode> CopyOutlineLevel(QPDF& to, QPDF& from, QPDFOutlineDocumentHelper& helper,
                                          QPDFObjectHandle item, const std::map<QPDFObjGen, QPDFObjectHandle>& moved,
                                          std::set<QPDFObjGen>& seen, int depth) {
    std::vector<OutlineNode> nodes;
    if (depth > 64) return nodes;
    while (item.isDictionary()) {
        if (item.isIndirect() && !seen.insert(item.getObjGen()).second) break;
        OutlineNode node;
        QPDFObjectHandle title = item.getKey("/Title");
        if (title.isString()) node.title = title.getUTF8Value();
        QPDFObjectHandle count = item.getKey("/Count");
        node.closed = count.isInteger() && count.getIntValue() < 0;
        QPDFObjectHandle action = item.getKey("/A");
        if (item.getKey("/Dest").isNull() && action.isDictionary() &&
            !(action.getKey("/S").isName() && action.getKey("/S").getName() == "/GoTo"))
            node.action = CopyFrom(to, from, action);
        QPDFObjectHandle dest = OutlineDestination(helper, item);
        if (dest.isArray() && dest.getArrayNItems() >= 1) {
            QPDFObjectHandle target = dest.getArrayItem(0);
            const auto found = target.isIndirect() ? moved.find(target.getObjGen()) : moved.end();
            if (found != moved.end()) {
                node.page = found->second;
                for (int i = 1; i < dest.getArrayNItems(); ++i) {
                    QPDFObjectHandle part = dest.getArrayItem(i);
                    if (!(part.isName() || part.isNumber() || part.isNull())) {
                        node.view.clear();
                        break;
                    }
                    node.view.push_back(part.isNull() ? QPDFObjectHandle::newNull()
                                                      : QPDFObjectHandle::parse(part.unparse()));
                }
            }
        }
        node.kids = CopyOutlineLevel(to, from, helper, item.getKey("/First"), moved, seen, depth + 1);
        nodes.push_back(std::move(node));
        item = item.getKey("/Next");
    }
    return nodes;
}

QPDFObjectHandle DestinationArray(const OutlineNode& node) {
    QPDFObjectHandle page = node.page;
    QPDFObjectHandle dest = QPDFObjectHandle::newArray();
    dest.appendItem(page);
    if (!node.view.empty()) {
        for (const QPDFObjectHandle& part : node.view) dest.appendItem(part);
        return dest;
    }
    double x0 = 0, y1 = 0;
    QPDFObjectHandle box = QPDFPageObjectHelper(page).getCropBox(false, false);
    std::vector<double> v;
    if (box.isArray() && box.getArrayNItems() == 4)
        for (int i = 0; i < 4; ++i)
            if (box.getArrayItem(i).isNumber()) v.push_back(box.getArrayItem(i).getNumericValue());
    if (v.size() == 4) {
        x0 = std::min(v[0], v[2]);
        y1 = std::max(v[1], v[3]);
    }
    dest.appendItem(QPDFObjectHandle::newName("/XYZ"));
    dest.appendItem(QPDFObjectHandle::newReal(x0, 4));
    dest.appendItem(QPDFObjectHandle::newReal(y1, 4));
    dest.appendItem(QPDFObjectHandle::newNull());
    return dest;
}

// Writes one level of outline items under `parent`; the number of items in the level and below.
int WriteOutlineLevel(QPDF& pdf, const std::vector<OutlineNode>& nodes, QPDFObjectHandle parent) {
    int total = 0;
    QPDFObjectHandle previous;
    for (const OutlineNode& node : nodes) {
        QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(node.title));
        item.replaceKey("/Parent", parent);
        QPDFObjectHandle page = node.page;
        QPDFObjectHandle action = node.action;
        if (page.isInitialized() && !page.isNull())
            item.replaceKey("/Dest", DestinationArray(node));
        else if (action.isInitialized() && !action.isNull())
            item.replaceKey("/A", action);
        if (previous.isInitialized()) {
            previous.replaceKey("/Next", item);
            item.replaceKey("/Prev", previous);
        } else {
            parent.replaceKey("/First", item);
        }
        parent.replaceKey("/Last", item);
        const int below = WriteOutlineLevel(pdf, node.kids, item);
        if (below > 0) item.replaceKey("/Count", QPDFObjectHandle::newInteger(node.closed ? -below : below));
        // The entries below a closed entry are not shown, so not counted above it.
        total += 1 + (node.closed ? 0 : below);
        previous = item;
    }
    return total;
}

std::string RandomPassword() {
    std::random_device device;
    std::string password;
    for (int i = 0; i < 32; ++i) password += "0123456789abcdef"[device() % 16];
    return password;
}

// A file written by QPDF, its bytes gathered a megabyte at a time in pages of their own and
// written with one call each: QPDF writes a document in hundreds of thousands of small pieces,
// and through a C stream each of them takes the stream's lock and its buffer a call every 4 KiB.
class FileOutput : public Pipeline {
public:
    explicit FileOutput(const std::filesystem::path& file)
        : Pipeline("file", nullptr), buffer_(std::size_t{1} << 20),
          fd_(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}
    ~FileOutput() override {
        if (fd_ >= 0) ::close(fd_);
    }
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    bool Opened() const { return fd_ >= 0 && !buffer_.empty(); }
    void write(unsigned char const* data, size_t length) override {
        while (length > 0) {
            if (used_ == buffer_.size()) Flush();
            const std::size_t part = std::min(length, buffer_.size() - used_);
            std::memcpy(buffer_.data() + used_, data, part);
            used_ += part;
            data += part;
            length -= part;
        }
    }
    void finish() override { Flush(); }
    // Closes the file; false when that fails (the last of its bytes may be lost).
    bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    void Flush() {
        for (std::size_t done = 0; done < used_;) {
            const ssize_t wrote = ::write(fd_, buffer_.data() + done, used_ - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) throw std::runtime_error("writing the document failed");
            done += static_cast<std::size_t>(wrote);
        }
        used_ = 0;
    }
    PageBytes buffer_;
    std::size_t used_ = 0;
    int fd_;
};

// Writes the document with the options: its information updated, its own encryption dropped
// and the options' applied.
std::optional<std::vector<std::uint8_t>> WriteWithOptions(QPDF& pdf, const PdfWriteOptions& options,
                                                          const std::filesystem::path* file = nullptr,
                                                          bool objectStreams = true) {
    QPDFObjectHandle existing = pdf.getTrailer().getKey("/Info");
    QPDFObjectHandle info =
        existing.isDictionary() ? QPDFObjectHandle::parse(existing.unparseResolved()) : QPDFObjectHandle::newDictionary();
    const auto set = [&](const char* key, const std::optional<std::string>& value) {
        if (value) info.replaceKey(key, QPDFObjectHandle::newUnicodeString(*value));
    };
    set("/Title", options.title);
    set("/Author", options.author);
    set("/Subject", options.subject);
    set("/Keywords", options.keywords);
    set("/Creator", options.creator);
    if (!info.getKeys().empty())
        pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));
    else
        pdf.getTrailer().removeKey("/Info");

    std::optional<FileOutput> output;
    if (file) {
        output.emplace(*file);
        if (!output->Opened()) return std::nullopt;
    }
    QPDFWriter writer(pdf);
    if (output)
        writer.setOutputPipeline(&*output);
    else
        writer.setOutputMemory();
    // Only the options decide the encryption, never a source's.
    writer.setPreserveEncryption(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(true);
    writer.setObjectStreamMode(objectStreams ? qpdf_o_generate : qpdf_o_disable);
    const std::string user = options.userPassword.value_or("");
    std::string owner = options.ownerPassword.value_or("");
    const bool restricted = !options.allowsPrinting || !options.allowsCopying;
    if (!user.empty() || !owner.empty() || restricted) {
        // Without an owner password of their own, restrictions would be lifted by the user password.
        if (owner.empty()) owner = restricted || user.empty() ? RandomPassword() : user;
        writer.setR6EncryptionParameters(user.c_str(), owner.c_str(), true, options.allowsCopying, true, true, true,
                                         true, options.allowsPrinting ? qpdf_r3p_full : qpdf_r3p_none, true);
    }
    writer.write();
    if (output) return output->Close() ? std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>()) : std::nullopt;
    std::shared_ptr<Buffer> written = writer.getBufferSharedPointer();
    if (!written || written->getSize() == 0) return std::nullopt;
    return std::vector<std::uint8_t>(written->getBuffer(), written->getBuffer() + written->getSize());
}

}  // namespace

int TurnedRotation(long long current, long long angle) {
    const long long c = current % 90 == 0 ? current % 360 : 0;
    const long long a = angle % 90 == 0 ? angle % 360 : 0;
    return static_cast<int>(((c + a) % 360 + 360) % 360);
}

struct PdfSource::Impl {
    PageBytes bytes;
    QPDF pdf;
};

PdfSource::PdfSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PdfSource::~PdfSource() = default;

std::unique_ptr<PdfSource> PdfSource::Open(const std::filesystem::path& file,
                                           const std::optional<std::string>& password, OpenResult* result) {
    OpenResult ignored;
    OpenResult& outcome = result ? *result : ignored;
    outcome = OpenResult::CannotOpen;
    std::optional<PageBytes> bytes = ReadWhole(file);
    if (!bytes) return nullptr;
    bool refused = false;
    // The bytes are copied only for a first attempt that may fail; the last one takes them.
    const auto attempt = [&](const char* pass, bool last) -> std::unique_ptr<Impl> {
        auto impl = std::make_unique<Impl>();
        impl->bytes = last ? std::move(*bytes) : PageBytes(*bytes);
        if (!impl->bytes.Holds(bytes->size()) && !last) return nullptr;
        try {
            impl->pdf.setSuppressWarnings(true);
            impl->pdf.processMemoryFile(file.filename().c_str(), reinterpret_cast<const char*>(impl->bytes.data()),
                                        impl->bytes.size(), pass);
            impl->pdf.getAllPages();
            return impl;
        } catch (const QPDFExc& e) {
            if (e.getErrorCode() == qpdf_e_password) refused = true;
        } catch (const std::exception&) {
        }
        return nullptr;
    };
    // A file whose user password is empty opens without one, also when a wrong one is given.
    std::unique_ptr<Impl> impl;
    if (password && !password->empty()) impl = attempt(password->c_str(), false);
    if (!impl) impl = attempt(nullptr, true);
    if (!impl) {
        if (refused) outcome = OpenResult::WrongPassword;
        return nullptr;
    }
    outcome = OpenResult::Opened;
    return std::unique_ptr<PdfSource>(new PdfSource(std::move(impl)));
}

bool PdfSource::IsEncrypted() const { return impl_->pdf.isEncrypted(); }

bool PdfSource::AllowsPrinting() const {
    QPDF& pdf = impl_->pdf;
    try {
        // QPDF's own answer ignores the owner password.
        return !pdf.isEncrypted() || pdf.ownerPasswordMatched() || pdf.allowPrintLowRes();
    } catch (const std::exception&) {
        return false;
    }
}

int PdfSource::PageCount() const {
    try {
        return static_cast<int>(impl_->pdf.getAllPages().size());
    } catch (const std::exception&) {
        return 0;
    }
}

std::optional<std::vector<std::uint8_t>> PdfSource::WriteTurned(int angle, const PdfWriteOptions& options) {
    try {
        QPDF& pdf = impl_->pdf;
        pdf.pushInheritedAttributesToPage();
        if (TurnedRotation(0, angle) != 0)
            for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
                QPDFObjectHandle object = page.getObjectHandle();
                object.replaceKey("/Rotate", QPDFObjectHandle::newInteger(TurnedRotation(InheritedRotate(object), angle)));
            }
        return WriteWithOptions(pdf, options);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

struct PdfBuilder::Impl {
    QPDF pdf;
    std::vector<std::unique_ptr<Source>> sources;
    std::vector<OutlineNode> outline;
    OptionalContent optionalContent;
    // The named destinations of the documents merged, by name (a name tree's strings, and the
    // names of the older /Dests dictionary).
    std::map<std::string, QPDFObjectHandle> namedDestinations, destinationNames;
    // The page labels of the pages of documents that have them, by page.
    std::map<QPDFObjGen, QPDFObjectHandle> pageLabels;
    bool needAppearances = false;
    bool objectStreams = true;

    std::vector<QPDFPageObjectHelper> Pages() { return QPDFPageDocumentHelper(pdf).getAllPages(); }
    // The page objects, as QPDF keeps them (no helper made for each page, as above).
    const std::vector<QPDFObjectHandle>& PageObjects() { return pdf.getAllPages(); }

    // What the merged documents bring beside their pages and outline: optional content, the
    // form's settings, named destinations and page labels.
    void WriteMergedParts() {
        QPDFObjectHandle root = pdf.getRoot();
        const OptionalContent& oc = optionalContent;
        if (!oc.groups.empty()) {
            QPDFObjectHandle config = QPDFObjectHandle::newDictionary();
            config.replaceKey("/BaseState", QPDFObjectHandle::newName("/ON"));
            config.replaceKey("/ON", ArrayOf(oc.on));
            config.replaceKey("/OFF", ArrayOf(oc.off));
            if (!oc.order.empty()) config.replaceKey("/Order", ArrayOf(oc.order));
            if (!oc.radioGroups.empty()) config.replaceKey("/RBGroups", ArrayOf(oc.radioGroups));
            if (!oc.locked.empty()) config.replaceKey("/Locked", ArrayOf(oc.locked));
            if (!oc.autoStates.empty()) config.replaceKey("/AS", ArrayOf(oc.autoStates));
            QPDFObjectHandle properties = QPDFObjectHandle::newDictionary();
            properties.replaceKey("/OCGs", ArrayOf(oc.groups));
            properties.replaceKey("/D", config);
            root.replaceKey("/OCProperties", properties);
        }
        QPDFObjectHandle form = root.getKey("/AcroForm");
        if (needAppearances && form.isDictionary()) form.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
        if (!namedDestinations.empty()) {
            QPDFObjectHandle flat = QPDFObjectHandle::newArray();
            for (const auto& [name, dest] : namedDestinations) {  // in byte order, as a name tree keeps them
                flat.appendItem(QPDFObjectHandle::newString(name));
                flat.appendItem(dest);
            }
            QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
            tree.replaceKey("/Names", flat);
            QPDFObjectHandle names = QPDFObjectHandle::newDictionary();
            names.replaceKey("/Dests", pdf.makeIndirectObject(tree));
            root.replaceKey("/Names", names);
        }
        if (!destinationNames.empty()) {
            QPDFObjectHandle dests = QPDFObjectHandle::newDictionary();
            for (const auto& [name, dest] : destinationNames) dests.replaceKey(name, dest);
            root.replaceKey("/Dests", pdf.makeIndirectObject(dests));
        }
        if (!pageLabels.empty()) {
            // Pages of documents without labels are numbered by their place in this one.
            QPDFObjectHandle nums = QPDFObjectHandle::newArray();
            std::string lastStyle, lastPrefix;
            long long lastStart = 0;
            const std::vector<QPDFPageObjectHelper> pages = Pages();
            for (std::size_t i = 0; i < pages.size(); ++i) {
                const auto found = pageLabels.find(pages[i].getObjectHandle().getObjGen());
                QPDFObjectHandle label = found != pageLabels.end()
                                             ? found->second
                                             : QPDFObjectHandle::parse("<< /S /D /St " + std::to_string(i + 1) + " >>");
                const std::string style = label.getKey("/S").isName() ? label.getKey("/S").getName() : "";
                const std::string prefix = label.getKey("/P").isString() ? label.getKey("/P").getStringValue() : "";
                const long long start = label.getKey("/St").isInteger() ? label.getKey("/St").getIntValue() : 1;
                // A label that continues the one before needs no entry of its own.
                if (i > 0 && style == lastStyle && prefix == lastPrefix && start == lastStart + 1 && !style.empty()) {
                    lastStart = start;
                    continue;
                }
                nums.appendItem(QPDFObjectHandle::newInteger(static_cast<long long>(i)));
                nums.appendItem(label);
                lastStyle = style;
                lastPrefix = prefix;
                lastStart = start;
            }
            QPDFObjectHandle labels = QPDFObjectHandle::newDictionary();
            labels.replaceKey("/Nums", nums);
            root.replaceKey("/PageLabels", labels);
        }
    }

    void Insert(QPDFPageObjectHelper page, int index) {
        const std::vector<QPDFObjectHandle>& pages = PageObjects();
        if (index < 0 || index >= static_cast<int>(pages.size()))
            pdf.addPage(page.getObjectHandle(), false);
        else
            pdf.addPageAt(page.getObjectHandle(), true, pages[static_cast<std::size_t>(index)]);
    }
};

namespace {
std::mutex gFreedBlocksMutex;
int gFreedBlocksGuards = 0;
// glibc's default (64 * sizeof(size_t) / 4); it offers no way to read the value in force.
constexpr int kDefaultFastBlocks = 64 * static_cast<int>(sizeof(std::size_t)) / 4;
}  // namespace

FreedBlocksMergedAtOnce::FreedBlocksMergedAtOnce() {
    const std::lock_guard<std::mutex> lock(gFreedBlocksMutex);
    if (gFreedBlocksGuards++ == 0) mallopt(M_MXFAST, 0);
}

FreedBlocksMergedAtOnce::~FreedBlocksMergedAtOnce() {
    const std::lock_guard<std::mutex> lock(gFreedBlocksMutex);
    if (--gFreedBlocksGuards == 0) mallopt(M_MXFAST, kDefaultFastBlocks);
}

void ReadyQpdfForFreeingElsewhere() {
    static std::once_flag once;
    std::call_once(once, [] {
        {
            QPDF pdf;
            pdf.emptyPDF();
            pdf.getRoot().getKey("/Pages");
        }
        // Runs at exit before what the document above made is destroyed (exit handlers run in
        // the reverse order of their registration).
        std::atexit([] { WaitForBackgroundRelease(std::chrono::seconds(1)); });
    });
}

struct DocumentThread::Worker {
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::function<void()> job;
    bool running = false;  // a job is given and not done
    bool taken = false;    // by a DocumentThread, or freeing what one kept
};

namespace {

// The threads kept for documents. Never destroyed: a thread may still be freeing documents while
// the program exits. A child made by fork has none of the parent's threads: it starts afresh.
struct DocumentWorkers {
    std::mutex mutex;
    std::condition_variable freed;  // a thread is no longer taken
    std::vector<DocumentThread::Worker*> workers;
};

DocumentWorkers*& DocumentWorkersSlot();
void NewDocumentWorkersInChild() { DocumentWorkersSlot() = new DocumentWorkers; }
DocumentWorkers*& DocumentWorkersSlot() {
    static DocumentWorkers* workers = [] {
        pthread_atfork(nullptr, nullptr, NewDocumentWorkersInChild);
        return new DocumentWorkers;
    }();
    return workers;
}

// glibc gives a new thread a heap of its own that grows a page at a time, each page a call to
// the kernel (some 9,000 for a first merge of the corpus's 23 documents). Grown once here in
// large steps and given back, the heap later grows into the space already made usable, with no
// such call (some 600 calls then, and 500 to give the memory back).
void GrowHeapAhead() {
#if !defined(__SANITIZE_ADDRESS__)
    constexpr std::size_t kStep = 96 * 1024;  // under the 128 KiB from which blocks are mapped on their own
    constexpr std::size_t kSteps = (std::size_t{48} << 20) / kStep;
    void* blocks[kSteps];
    std::size_t made = 0;
    while (made < kSteps && (blocks[made] = std::malloc(kStep)) != nullptr) ++made;
    while (made > 0) std::free(blocks[--made]);  // the last first: each joins the free top at once
#endif
}

// The waiting side is woken after the lock is let go, so that it does not wake only to wait
// for the lock (a merge hands its thread a job per document).
void RunDocumentWorker(DocumentThread::Worker& w) {
    GrowHeapAhead();
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(w.mutex);
            w.wake.wait(lock, [&w] { return w.running; });
            job = std::move(w.job);
        }
        job();  // never throws: Run and the destructor catch
        job = nullptr;
        {
            const std::lock_guard lock(w.mutex);
            w.running = false;
        }
        w.finished.notify_all();
    }
}

// Gives `job` to the thread; waits for it when asked.
void GiveJob(DocumentThread::Worker& w, std::function<void()> job, bool wait) {
    {
        std::unique_lock lock(w.mutex);
        w.finished.wait(lock, [&w] { return !w.running; });
        w.job = std::move(job);
        w.running = true;
    }
    w.wake.notify_one();
    if (!wait) return;
    std::unique_lock lock(w.mutex);
    w.finished.wait(lock, [&w] { return !w.running; });
}

// At exit, what the threads are freeing is freed first (for a second at most), before QPDF's
// own state goes.
void FinishFreeingDocuments() {
    DocumentWorkers& all = *DocumentWorkersSlot();
    std::unique_lock lock(all.mutex);
    all.freed.wait_for(lock, std::chrono::seconds(1), [&all] {
        return std::none_of(all.workers.begin(), all.workers.end(), [](const DocumentThread::Worker* w) { return w->taken; });
    });
}

}  // namespace

DocumentThread::DocumentThread() {
    static std::once_flag once;
    std::call_once(once, [] {
        ReadyQpdfForFreeingElsewhere();
        std::atexit(FinishFreeingDocuments);  // runs before what QPDF made above is destroyed
    });
    DocumentWorkers& all = *DocumentWorkersSlot();
    const std::lock_guard lock(all.mutex);
    for (Worker* w : all.workers)
        if (!w->taken) {
            w->taken = true;
            worker_ = w;
            return;
        }
    // Kept, as its thread; listed before the thread starts, and not kept when none starts.
    auto w = std::make_unique<Worker>();
    all.workers.push_back(w.get());
    try {
        std::thread([p = w.get()] { RunDocumentWorker(*p); }).detach();
    } catch (...) {
        all.workers.pop_back();
        throw;
    }
    w->taken = true;
    worker_ = w.release();
}

DocumentThread::~DocumentThread() {
    Worker* w = worker_;
    const auto release = [w] {
        DocumentWorkers& all = *DocumentWorkersSlot();
        const std::lock_guard lock(all.mutex);
        w->taken = false;
        all.freed.notify_all();
    };
    try {
        GiveJob(*w, [release, kept = std::move(kept_)]() mutable {
            try {
                while (!kept.empty()) kept.pop_back();
            } catch (...) {
            }
            release();
        }, false);
    } catch (...) {
        // No memory to hand them over: what was kept has been freed here.
        kept_.clear();
        release();
    }
}

void DocumentThread::Run(const std::function<void()>& job) {
    std::exception_ptr failure;
    GiveJob(*worker_, [&] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
    }, true);
    if (failure) std::rethrow_exception(failure);
}

void DocumentThread::Keep(std::shared_ptr<void> object) { kept_.push_back(std::move(object)); }

PdfBuilder::PdfBuilder() : impl_(std::make_unique<Impl>()) {
    impl_->pdf.setSuppressWarnings(true);
    impl_->pdf.emptyPDF();
}

PdfBuilder::~PdfBuilder() = default;

int PdfBuilder::PageCount() const {
    try {
        return static_cast<int>(impl_->PageObjects().size());
    } catch (const std::exception&) {
        return 0;
    }
}

namespace {

// Inserts every page of the PDF in the source's bytes; the source is kept with the builder.
int InsertSourcePages(std::unique_ptr<Source> source, int index, const std::function<void(QPDFPageObjectHelper, int)>& insert,
                      std::vector<std::unique_ptr<Source>>& sources) {
    source->pdf.setSuppressWarnings(true);
    source->pdf.processMemoryFile("document", reinterpret_cast<const char*>(source->bytes.data()),
                                  source->bytes.size());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(source->pdf).getAllPages();
    int inserted = 0;
    for (QPDFPageObjectHelper& page : pages) {
        insert(page, index < 0 ? -1 : index + inserted);
        ++inserted;
    }
    sources.push_back(std::move(source));
    return inserted;
}

}  // namespace

int PdfBuilder::InsertPdfPages(std::vector<std::uint8_t> bytes, int index) {
    try {
        auto source = std::make_unique<Source>();
        source->bytes = PageBytes(bytes.size());
        if (!source->bytes.Holds(bytes.size())) return 0;
        if (!bytes.empty()) std::memcpy(source->bytes.data(), bytes.data(), bytes.size());
        return InsertSourcePages(std::move(source), index, [&](QPDFPageObjectHelper page, int at) { impl_->Insert(page, at); },
                                 impl_->sources);
    } catch (const std::exception&) {
        return 0;
    }
}

int PdfBuilder::InsertPdfFile(const std::filesystem::path& file, int index) {
    try {
        std::optional<PageBytes> bytes = ReadWhole(file);
        if (!bytes) return 0;
        auto source = std::make_unique<Source>();
        source->bytes = std::move(*bytes);
        return InsertSourcePages(std::move(source), index, [&](QPDFPageObjectHelper page, int at) { impl_->Insert(page, at); },
                                 impl_->sources);
    } catch (const std::exception&) {
        return 0;
    }
}

namespace {

// A name for a named destination that none of `taken` has: the name itself, else with a number.
std::string FreeDestinationName(const std::string& name, const std::map<std::string, QPDFObjectHandle>& taken) {
    if (!taken.count(name)) return name;
    for (int n = 1;; ++n) {
        std::string candidate = name + "-" + std::to_string(n);
        if (!taken.count(candidate)) return candidate;
    }
}

// Points the links of an inserted page whose named destinations were renamed at the new names.
void RenameLinkDestinations(QPDFObjectHandle page, const std::map<std::string, std::string>& strings,
                            const std::map<std::string, std::string>& names) {
    if (strings.empty() && names.empty()) return;
    QPDFObjectHandle annotations = page.getKey("/Annots");
    if (!annotations.isArray()) return;
    const auto renamed = [&](QPDFObjectHandle dest) -> QPDFObjectHandle {
        if (dest.isString()) {
            const auto it = strings.find(dest.getStringValue());
            if (it != strings.end()) return QPDFObjectHandle::newString(it->second);
        } else if (dest.isName()) {
            const auto it = names.find(dest.getName());
            if (it != names.end()) return QPDFObjectHandle::newName(it->second);
        }
        return QPDFObjectHandle();
    };
    for (int i = 0; i < annotations.getArrayNItems(); ++i) {
        QPDFObjectHandle annotation = annotations.getArrayItem(i);
        if (!annotation.isDictionary()) continue;
        if (QPDFObjectHandle dest = renamed(annotation.getKey("/Dest")); dest.isInitialized())
            annotation.replaceKey("/Dest", dest);
        QPDFObjectHandle action = annotation.getKey("/A");
        if (action.isDictionary() && action.getKey("/S").isName() && action.getKey("/S").getName() == "/GoTo")
            if (QPDFObjectHandle dest = renamed(action.getKey("/D")); dest.isInitialized()) action.replaceKey("/D", dest);
    }
}

}  // namespace

int PdfBuilder::InsertPdfSource(PdfSource& source, int index, int angle, const std::optional<std::string>& outlineTitle) {
    try {
        QPDF& from = source.impl_->pdf;
        QPDF& to = impl_->pdf;
        from.pushInheritedAttributesToPage();
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(from).getAllPages();
        const int count = PageCount();
        const int at = index < 0 || index > count ? count : index;
        std::map<QPDFObjGen, QPDFObjectHandle> moved;
        // Form fields come with their pages' widgets, renamed where another document's field
        // has the same name, as qpdf's page copy does it.
        QPDFAcroFormDocumentHelper fromForm(from);
        std::optional<QPDFAcroFormDocumentHelper> toForm;
        if (fromForm.hasAcroForm()) toForm.emplace(to);
        QPDFPageLabelDocumentHelper fromLabels(from);
        const bool labelled = fromLabels.hasPageLabels();
        int inserted = 0;
        for (QPDFPageObjectHelper& page : pages) {
            impl_->Insert(page, at + inserted);
            QPDFObjectHandle copy = impl_->PageObjects()[static_cast<std::size_t>(at + inserted)];
            copy.replaceKey("/Rotate",
                            QPDFObjectHandle::newInteger(TurnedRotation(InheritedRotate(page.getObjectHandle()), angle)));
            if (toForm) toForm->fixCopiedAnnotations(copy, page.getObjectHandle(), fromForm);
            if (labelled) {
                QPDFObjectHandle label = fromLabels.getLabelForPage(inserted);
                if (label.isDictionary()) impl_->pageLabels[copy.getObjGen()] = QPDFObjectHandle::parse(label.unparseResolved());
            }
            moved[page.getObjectHandle().getObjGen()] = copy;
            ++inserted;
        }
        if (fromForm.hasAcroForm()) {
            QPDFObjectHandle needs = from.getRoot().getKey("/AcroForm").getKey("/NeedAppearances");
            if (needs.isBool() && needs.getBoolValue()) impl_->needAppearances = true;
        }
        MergeOptionalContent(to, from, impl_->optionalContent);

        // Named destinations that lead to the inserted pages, renamed where an earlier document
        // took the name, and the links on the inserted pages that use them.
        std::map<std::string, std::string> renamedStrings, renamedNames;
        QPDFObjectHandle names = from.getRoot().getKey("/Names");
        if (names.isDictionary() && names.getKey("/Dests").isDictionary()) {
            QPDFNameTreeObjectHelper tree(names.getKey("/Dests"), from);
            for (const auto& [name, value] : tree.getAsMap()) {
                QPDFObjectHandle dest = MovedDestination(to, from, value, moved);
                if (dest.isNull()) continue;
                const std::string free = FreeDestinationName(name, impl_->namedDestinations);
                if (free != name) renamedStrings[name] = free;
                impl_->namedDestinations[free] = dest;
            }
        }
        QPDFObjectHandle dests = from.getRoot().getKey("/Dests");
        if (dests.isDictionary()) {
            for (const std::string& key : dests.getKeys()) {
                QPDFObjectHandle dest = MovedDestination(to, from, dests.getKey(key), moved);
                if (dest.isNull()) continue;
                const std::string free = FreeDestinationName(key, impl_->destinationNames);
                if (free != key) renamedNames[key] = free;
                impl_->destinationNames[free] = dest;
            }
        }
        for (const auto& entry : moved) RenameLinkDestinations(entry.second, renamedStrings, renamedNames);

        if (outlineTitle && inserted > 0) {
            OutlineNode node;
            node.title = *outlineTitle;
            node.page = impl_->PageObjects()[static_cast<std::size_t>(at)];
            QPDFOutlineDocumentHelper helper(from);
            QPDFObjectHandle outlines = from.getRoot().getKey("/Outlines");
            std::set<QPDFObjGen> seen;
            if (outlines.isDictionary())
                node.kids = CopyOutlineLevel(to, from, helper, outlines.getKey("/First"), moved, seen, 0);
            impl_->outline.push_back(std::move(node));
        }
        return inserted;
    } catch (const std::exception&) {
        return 0;
    }
}

bool PdfBuilder::AddOutlineEntry(const std::string& title, int pageIndex) {
    try {
        std::vector<QPDFPageObjectHelper> pages = impl_->Pages();
        if (pageIndex < 0 || pageIndex >= static_cast<int>(pages.size())) return false;
        OutlineNode node;
        node.title = title;
        node.page = pages[static_cast<std::size_t>(pageIndex)].getObjectHandle();
        impl_->outline.push_back(std::move(node));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool PdfBuilder::RemovePage(int index) {
    try {
        std::vector<QPDFPageObjectHelper> pages = impl_->Pages();
        if (index < 0 || index >= static_cast<int>(pages.size())) return false;
        QPDFPageDocumentHelper(impl_->pdf).removePage(pages[static_cast<std::size_t>(index)]);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool PdfBuilder::InsertPicturePage(const PdfPicture& picture, const PdfPictureFrame& frame, int index) {
    const auto sane = [](double v) { return std::isfinite(v) && v > 0 && v <= 14400 * 200; };
    if (picture.width <= 0 || picture.height <= 0 || picture.data.empty()) return false;
    if (!sane(frame.pageWidth) || !sane(frame.pageHeight) || !sane(frame.width) || !sane(frame.height) ||
        !std::isfinite(frame.x) || !std::isfinite(frame.y))
        return false;
    const int components = picture.components;
    if (components != 1 && components != 3 && components != 4) return false;
    try {
        QPDF& pdf = impl_->pdf;
        QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(picture.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(picture.height));
        const char* space = components == 1 ? "/DeviceGray" : components == 4 ? "/DeviceCMYK" : "/DeviceRGB";
        std::string data;
        switch (picture.encoding) {
            case PdfPicture::Encoding::DCT:
                dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
                dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
                dict.replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
                if (components == 4)
                    dict.replaceKey("/Decode", QPDFObjectHandle::parse("[1 0 1 0 1 0 1 0]"));
                data.assign(picture.data.begin(), picture.data.end());
                break;
            case PdfPicture::Encoding::JPX:
                // The colour space and depth are the codestream's own.
                dict.replaceKey("/Filter", QPDFObjectHandle::newName("/JPXDecode"));
                data.assign(picture.data.begin(), picture.data.end());
                break;
            case PdfPicture::Encoding::Flate: {
                const std::size_t expected =
                    static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * components;
                if (picture.data.size() != expected) return false;
                dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
                dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
                dict.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
                std::optional<std::string> packed = Deflated(picture.data);
                if (!packed) return false;
                data = std::move(*packed);
                if (!picture.alpha.empty()) {
                    if (picture.alpha.size() != static_cast<std::size_t>(picture.width) * picture.height) return false;
                    std::optional<std::string> mask = Deflated(picture.alpha);
                    if (!mask) return false;
                    QPDFObjectHandle maskStream = QPDFObjectHandle::newStream(&pdf, *mask);
                    QPDFObjectHandle maskDict = maskStream.getDict();
                    maskDict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
                    maskDict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
                    maskDict.replaceKey("/Width", QPDFObjectHandle::newInteger(picture.width));
                    maskDict.replaceKey("/Height", QPDFObjectHandle::newInteger(picture.height));
                    maskDict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
                    maskDict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
                    maskDict.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
                    dict.replaceKey("/SMask", maskStream);
                }
                break;
            }
        }
        QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf, data);
        for (const std::string& key : dict.getKeys()) image.getDict().replaceKey(key, dict.getKey(key));

        const std::string content = "q " + Number(frame.width) + " 0 0 " + Number(frame.height) + " " +
                                    Number(frame.x) + " " + Number(frame.y) + " cm /Im0 Do Q\n";
        QPDFObjectHandle contents = QPDFObjectHandle::newStream(&pdf, content);
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", image);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + Number(frame.pageWidth) + " " +
                                                             Number(frame.pageHeight) + "]"));
        page.replaceKey("/Contents", contents);
        page.replaceKey("/Resources", resources);
        impl_->Insert(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), index);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::vector<std::uint8_t>> PdfBuilder::Write(const PdfWriteOptions& options) const {
    return WriteDocument(options, nullptr);
}

void PdfBuilder::SetObjectStreams(bool pack) { impl_->objectStreams = pack; }

bool PdfBuilder::WriteFile(const std::filesystem::path& file, const PdfWriteOptions& options) const {
    return WriteDocument(options, &file).has_value();
}

std::optional<std::vector<std::uint8_t>> PdfBuilder::WriteDocument(const PdfWriteOptions& options,
                                                                  const std::filesystem::path* file) const {
    try {
        QPDF& pdf = impl_->pdf;
        if (impl_->PageObjects().empty()) return std::nullopt;
        if (!impl_->outline.empty()) {
            QPDFObjectHandle root = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
            const int count = WriteOutlineLevel(pdf, impl_->outline, root);
            root.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
            pdf.getRoot().replaceKey("/Outlines", root);
        }
        impl_->WriteMergedParts();
        return WriteWithOptions(pdf, options, file, impl_->objectStreams);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace platform

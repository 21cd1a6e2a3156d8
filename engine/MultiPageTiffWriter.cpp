// The multi-page TIFF, written a page at a time.
#include "engine/MultiPageTiffWriter.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "engine/ImageConverter.h"

// The multi-page TIFF's file as libtiff sees it: our own descriptor (the pending file keeps it),
// the errno of a write that failed, and the file's length at its last complete page. A page that
// fails, or is cancelled, once libtiff has begun its directory is dropped: the file is cut back
// to its last complete page and taken up again there, so that a half-written directory never
// reaches the file and the pages after it are still appended.
class MultiPageTiffFile {
public:
    MultiPageTiffFile(int fd, std::string name, std::atomic<int>* writeError)
        : fd_(fd), name_(std::move(name)), writeError_(writeError) {}

    TIFF* Open(bool append) {
        return TIFFClientOpen(name_.c_str(), append ? "a" : "w", this, &Read, &Write, &Seek, &Close, &Size, &Map, &Unmap);
    }
    // Bytes went to the file since its last complete page.
    bool Dirty() const { return dirty_; }
    // After a complete page.
    void PageWritten() {
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        if (end >= 0) committed_ = end;
        dirty_ = false;
    }
    // Closes `tiff` without writing what it holds of an unfinished page, cuts the file back to
    // its last complete page and opens it again there; nothing when it cannot.
    TIFF* DropUnfinishedPage(TIFF* tiff, bool anyPage) {
        discarding_ = true;
        TIFFErrorHandler quiet = TIFFSetErrorHandler(nullptr);
        TIFFClose(tiff);  // its writes fail: nothing of the unfinished directory is written
        TIFFSetErrorHandler(quiet);
        discarding_ = false;
        dirty_ = false;
        if (::ftruncate(fd_, anyPage ? committed_ : 0) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0) return nullptr;
        return Open(anyPage);
    }

private:
    static MultiPageTiffFile& Of(thandle_t h) { return *static_cast<MultiPageTiffFile*>(h); }
    static tmsize_t Read(thandle_t h, void* data, tmsize_t size) {
        ssize_t n;
        do n = ::read(Of(h).fd_, data, static_cast<std::size_t>(size));
        while (n < 0 && errno == EINTR);
        return n;
    }
    static tmsize_t Write(thandle_t h, void* data, tmsize_t size) {
        MultiPageTiffFile& file = Of(h);
        if (file.discarding_) return -1;
        file.dirty_ = true;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        tmsize_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(file.fd_, bytes + done, static_cast<std::size_t>(size - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A short write is a full disk.
                const int error = n < 0 ? errno : ENOSPC;
                int none = 0;
                file.writeError_->compare_exchange_strong(none, error);
                return -1;
            }
            done += n;
        }
        return done;
    }
    static toff_t Seek(thandle_t h, toff_t offset, int whence) {
        const off_t at = ::lseek(Of(h).fd_, static_cast<off_t>(offset), whence);
        return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
    }
    static int Close(thandle_t) { return 0; }  // the descriptor stays the pending file's
    static toff_t Size(thandle_t h) {
        struct stat st;
        return ::fstat(Of(h).fd_, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
    }
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}

    int fd_;
    std::string name_;
    std::atomic<int>* writeError_;
    off_t committed_ = 0;
    bool dirty_ = false;
    bool discarding_ = false;
};

MultiPageTiffWriter::MultiPageTiffWriter(const long& pagesWritten, std::atomic<int>& writeError)
    : pagesWritten_(pagesWritten), writeError_(writeError) {}

MultiPageTiffWriter::~MultiPageTiffWriter() {
    if (tiff_) TIFFClose(tiff_);
}

bool MultiPageTiffWriter::Open(const std::filesystem::path& url, PageOutcome* failure) {
    // One file for the document, written unnamed and given its name at the end when it holds at
    // least one complete page.
    if (std::optional<PendingFile> created = PendingFile::Create(url)) file_.emplace(std::move(*created));
    if (file_) {
        io_ = std::make_unique<MultiPageTiffFile>(file_->descriptor(), url.filename().string(), &writeError_);
        tiff_ = io_->Open(false);
    }
    if (tiff_) return true;
    const int error = file_ ? file_->error() : errno;
    file_.reset();
    *failure = FileOutcome(error);
    return false;
}

void MultiPageTiffWriter::BeginPage() { pagesBefore_ = pagesWritten_; }

bool MultiPageTiffWriter::EndPage(PageOutcome* failure) {
    if (pagesWritten_ > pagesBefore_) {
        io_->PageWritten();
        return true;
    }
    if (!io_->Dirty()) return true;
    // The page failed with its directory begun: the file goes back to its last complete page.
    tiff_ = io_->DropUnfinishedPage(tiff_, pagesWritten_ > 0);
    if (tiff_) return true;
    *failure = FileOutcome(errno);
    return false;
}

bool MultiPageTiffWriter::Close(bool replace, PageOutcome* failure) {
    if (!file_) return true;
    // A file of no page at all is no TIFF and is not kept. The pages written are kept, in page
    // order, also when a page failed or a cancel came: the failed ones are left out.
    bool flushed = true;
    if (tiff_) {
        flushed = TIFFFlush(tiff_) != 0;
        TIFFClose(tiff_);
        tiff_ = nullptr;
    }
    bool ok = true;
    if (!flushed) {
        const int error = writeError_.load();
        *failure = error ? FileOutcome(error)
                         : PageOutcome::Failed(ConversionFailure::WriterError, "libtiff could not finish the file");
        ok = false;
    }
    if (flushed && pagesWritten_ > 0) {
        // Over the old file only when overwriting; a free name taken meanwhile is not ours.
        if (!file_->Commit(replace)) {
            *failure = FileOutcome(file_->error());
            ok = false;
        }
    } else {
        file_->Discard();
    }
    file_.reset();
    return ok;
}

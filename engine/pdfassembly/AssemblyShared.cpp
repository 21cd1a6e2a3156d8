/*
 * Builds page layouts from paper sizes and margins, and saves PDF bytes so that the old file at
 * the target stays whole until a rename replaces it. The save writes into a temporary location,
 * then renames it over the target. When there is no temporary location, or it sits on another file
 * system, the bytes go to a file written beside the target and renamed the same way. The helpers
 * below the saves turn a path into a failure with a readable reason. ReportAssemblyStatus hands
 * progress codes to the main queue.
 */
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include "Common UI Code/OVXUtil.h"
#include "engine/OutputFile.h"
#include "engine/pdfassembly/PDFAssembly.h"
#include "platform/MainQueue.h"

namespace fs = std::filesystem;

namespace {

// The bytes written beside the target and renamed over it in one step.
bool WriteBesideAndReplace(const std::vector<std::uint8_t>& bytes, const fs::path& target) {
    std::optional<PendingFile> file = PendingFile::Create(target);
    // Stops at the first step that fails, so false means the pending file could not be created,
    // written or committed.
    return file && file->Write(bytes.data(), bytes.size()) && file->Commit(true);
}

}  // namespace

std::optional<PaperLayout> MakePaperLayout(double paperWidth, double paperHeight, std::int64_t orientation,
                                           double left, double right, double top, double bottom) {
    // Any NaN or infinite input makes the whole layout fail rather than produce NaN geometry.
    for (double v : {paperWidth, paperHeight, left, right, top, bottom})
        if (!std::isfinite(v)) return std::nullopt;
    if (!(paperWidth > 0) || !(paperHeight > 0)) return std::nullopt;
    PaperLayout layout;
    // Landscape swaps the sides. For example, 612 by 792 in landscape becomes 792 wide and 612
    // high, and 36-point margins leave a printable area of 720 by 540 starting at x 36, y 36.
    layout.width = orientation == kPaperLandscape ? paperHeight : paperWidth;
    layout.height = orientation == kPaperLandscape ? paperWidth : paperHeight;
    layout.printableWidth = layout.width - left - right;
    layout.printableHeight = layout.height - top - bottom;
    layout.printableX = left;
    // The origin is at the bottom, so the printable area starts above the bottom margin, not below
    // the top one.
    layout.printableY = bottom;
    if (!(layout.printableWidth > 0) || !(layout.printableHeight > 0)) return std::nullopt;
    return layout;
}

bool SafeSavePDF(const std::vector<std::uint8_t>& document, const fs::path& target, bool directFallback,
                 const std::optional<fs::path>& temporaryOverride) {
    // An empty document is refused, and so is a target without a file name, such as one ending in
    // a separator.
    if (document.empty() || target.empty() || target.filename().empty()) return false;
    std::error_code ec;
    // A folder at the target is never replaced, let alone removed.
    if (fs::is_directory(target, ec)) return false;
    const std::optional<fs::path> temporary =
        temporaryOverride ? temporaryOverride : GetTemporaryURLAppropriateForURL(target);
    if (!temporary) return WriteBesideAndReplace(document, target);
    // Only a temporary directory that was asked for here is removed; a caller's override keeps its
    // directory.
    const bool own = !temporaryOverride;
    const auto cleanUp = [&] {
        ::unlink(temporary->c_str());
        if (own) RemoveTemporaryReplacementDirectory(*temporary);
    };
    if (!WriteWholeFile(*temporary, document.data(), document.size(), false)) {
        cleanUp();
        return directFallback && WriteBesideAndReplace(document, target);
    }
    // Renamed over the target: until the rename the old file stays whole.
    if (::rename(temporary->c_str(), target.c_str()) == 0) {
        if (own) RemoveTemporaryReplacementDirectory(*temporary);
        return true;
    }
    // errno is read before cleanUp, whose unlink could overwrite it.
    const bool otherFileSystem = errno == EXDEV;
    cleanUp();
    // A temporary location on another file system cannot be renamed: the file is written beside
    // the target instead, which renames the same way.
    if (otherFileSystem || directFallback) return WriteBesideAndReplace(document, target);
    return false;
}

// writeAt writes the document straight to a path; bytes is called only if that write or its rename
// fails. The bytes are then saved through SafeSavePDF, which may try other routes.
bool SafeSavePDFWritten(const std::function<bool(const fs::path&)>& writeAt,
                        const std::function<std::optional<std::vector<std::uint8_t>>()>& bytes, const fs::path& target,
                        bool directFallback) {
    if (target.empty() || target.filename().empty()) return false;
    std::error_code ec;
    if (fs::is_directory(target, ec)) return false;
    // Without a temporary location, the in-memory bytes route is the only one tried.
    if (const std::optional<fs::path> temporary = GetTemporaryURLAppropriateForURL(target)) {
        const bool written = writeAt(*temporary);
        if (written && ::rename(temporary->c_str(), target.c_str()) == 0) {
            RemoveTemporaryReplacementDirectory(*temporary);
            return true;
        }
        ::unlink(temporary->c_str());
        RemoveTemporaryReplacementDirectory(*temporary);
    }
    const std::optional<std::vector<std::uint8_t>> document = bytes();
    return document && SafeSavePDF(*document, target, directFallback);
}

platform::Failure AssemblyEntryFailure(const fs::path& file, platform::FailureKind kind, const std::string& words) {
    // The reason is prefixed with the file's name, so "/in/scan.jpg" with "not a picture" reads
    // "scan.jpg: not a picture".
    return {kind, file.filename().string() + ": " + words};
}

std::string WhyNotAFile(const fs::path& file) {
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    // If the path's status cannot be read, for example because it does not exist, the system's
    // message is the reason.
    if (ec) return ec.message();
    return fs::is_directory(status) ? "a folder" : "not a file";
}

platform::Failure PictureEntryFailure(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return AssemblyEntryFailure(file, platform::FailureKind::CannotOpen, WhyNotAFile(file));
    return AssemblyEntryFailure(file, platform::FailureKind::CannotOpen, "not a picture that can be read");
}

std::optional<platform::Failure> DestinationFailure(const fs::path& target) {
    std::error_code ec;
    // The checks run in order: a folder at the target, then the parent folder's write and search
    // permission, then free space.
    if (fs::is_directory(target, ec)) return platform::Failure{platform::FailureKind::WriterError, "a folder is in the way"};
    fs::path folder = target.parent_path();
    // A bare file name lives in the current directory.
    if (folder.empty()) folder = ".";
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return platform::Failure{platform::FailureKind::WriterError,
                                 std::make_error_code(static_cast<std::errc>(errno)).message()};
    struct statvfs space {};
    // A failing statvfs is not treated as a failure. Only zero blocks available to unprivileged
    // users counts as a full disk.
    if (::statvfs(folder.c_str(), &space) == 0 && space.f_bavail == 0)
        return platform::Failure{platform::FailureKind::DiskFull,
                                 std::make_error_code(std::errc::no_space_on_device).message()};
    return std::nullopt;
}

platform::Failure WhyNotWritten(const fs::path& target) {
    if (std::optional<platform::Failure> why = DestinationFailure(target)) return *why;
    // Used when none of the destination checks explains the failure.
    return {platform::FailureKind::WriterError, "the file could not be written"};
}

void ReportAssemblyStatus(ProgressTarget* target, ProgressSelector selector, long status) {
    // Without a target or a selector, nothing is reported.
    if (!target || !selector) return;
    platform::PerformOnMainQueueAndWait([target, selector, status] { (target->*selector)(status); });
}

#include "watch/SourceFiles.h"

#include <QString>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "Common UI Code/FileDescriptor.h"
#include "Common UI Code/OVXUtil.h"
#include "filelist/InputFiles.h"
#include "platform/PdfDocument.h"

namespace fs = std::filesystem;

namespace watch {

namespace {

std::int64_t Nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

FileIdentity IdentityFromStat(const struct stat& st) {
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modifiedNs = Nanoseconds(st.st_mtim);
    id.changedNs = Nanoseconds(st.st_ctim);
    return id;
}

void SyncFolder(const fs::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

bool WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

ssize_t ReadSome(int fd, char* data, std::size_t length) {
    for (;;) {
        const ssize_t got = ::read(fd, data, length);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

// Reads exactly `length` bytes unless the file ends first; the count read, or -1.
ssize_t ReadFull(int fd, char* data, std::size_t length) {
    std::size_t total = 0;
    while (total < length) {
        const ssize_t got = ReadSome(fd, data + total, length - total);
        if (got < 0) return -1;
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(total);
}

// Whether the two open files hold the same bytes, read from their starts.
bool SameContents(int a, int b) {
    if (::lseek(a, 0, SEEK_SET) != 0 || ::lseek(b, 0, SEEK_SET) != 0) return false;
    std::vector<char> left(1 << 16), right(1 << 16);
    for (;;) {
        const ssize_t l = ReadFull(a, left.data(), left.size());
        const ssize_t r = ReadFull(b, right.data(), right.size());
        if (l < 0 || r < 0 || l != r) return false;
        if (l == 0) return true;
        if (std::memcmp(left.data(), right.data(), static_cast<std::size_t>(l)) != 0) return false;
    }
}

// The extended attribute that marks a moved source.
constexpr const char* kSourceMark = "user.vellipse.moved-source";

enum class Placed { Done, Taken, Failed };

// Puts `from` at `to` by renaming within one file system, only when the name is free.
Placed RenameInto(const fs::path& from, const fs::path& to, int* error) {
    int result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace rename: a hard link claims the name only when it
        // is free.
        result = ::link(from.c_str(), to.c_str());
        if (result == 0) ::unlink(from.c_str());
    }
    if (result == 0) return Placed::Done;
    *error = errno;
    return errno == EEXIST ? Placed::Taken : Placed::Failed;
}

// Copies the source into `folder` as an unnamed file (a hidden named one where the file system
// has no unnamed files), syncs the copy, checks it against the source and only then gives it
// the name `to` (told first to `placing`); the source is removed last, when it is still the
// converted file. A program killed at any point leaves no copy but a complete one under `to`.
Placed CopyAcross(const fs::path& source, const FileIdentity& converted, const fs::path& folder, const fs::path& to,
                  const std::function<void(const fs::path&)>& placing) {
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in.valid()) return Placed::Failed;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || !IdentityFromStat(st).IsUnchangedFrom(converted))
        return Placed::Failed;

    FileDescriptor out(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    fs::path temporary;
    if (!out.valid()) {
        std::string pattern = (folder / ".vellipse-move-XXXXXX").string();
        out = FileDescriptor(::mkostemp(pattern.data(), O_CLOEXEC));
        if (!out.valid()) return Placed::Failed;
        temporary = pattern;
    }
    auto discard = [&temporary] {
        if (!temporary.empty()) ::unlink(temporary.c_str());
    };
    bool ok = true;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ReadSome(in.get(), buffer.data(), buffer.size());
        if (got < 0) ok = false;
        if (got <= 0) break;
        if (!WriteAll(out.get(), buffer.data(), static_cast<std::size_t>(got))) {
            ok = false;
            break;
        }
    }
    if (ok) {
        ::fchmod(out.get(), st.st_mode & 07777);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out.get(), times);
        (void)::fsetxattr(out.get(), kSourceMark, "1", 1, 0);
        ok = ::fsync(out.get()) == 0;
    }
    if (ok) {
        // The comparison reads the copy from the disk, not from what is still cached of the
        // writing.
        ::posix_fadvise(out.get(), 0, 0, POSIX_FADV_DONTNEED);
        ok = SameContents(in.get(), out.get());
    }
    if (ok) {
        struct stat now {};
        ok = ::fstat(in.get(), &now) == 0 && IdentityFromStat(now).IsUnchangedFrom(converted);
    }
    if (!ok) {
        out.Close();
        discard();
        return Placed::Failed;
    }
    if (placing) placing(to);
    int error = 0;
    Placed placed;
    if (temporary.empty()) {
        // The unnamed file gets its name only when the name is free.
        const std::string self = "/proc/self/fd/" + std::to_string(out.get());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            placed = Placed::Done;
        } else {
            error = errno;
            placed = error == EEXIST ? Placed::Taken : Placed::Failed;
        }
        ok = out.Close() == 0;
    } else {
        ok = out.Close() == 0;
        placed = ok ? RenameInto(temporary, to, &error) : Placed::Failed;
        if (placed != Placed::Done) discard();
    }
    if (placed != Placed::Done) return placed;
    SyncFolder(folder);
    // The copy is safe on the disk: the source goes, unless it changed in the meantime (then
    // both stay).
    if (const std::optional<FileIdentity> still = IdentityOf(source); still && still->IsUnchangedFrom(converted)) {
        ::unlink(source.c_str());
        SyncFolder(source.parent_path());
    }
    return Placed::Done;
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return IdentityFromStat(st);
}

std::optional<bool> IsOpenForWriting(const fs::path& path) {
    // A writer that opens the file while the lease is held makes the kernel signal the holder
    // (SIGIO, which would end the program); the lease is let go at once, so the signal carries
    // nothing to act on and is ignored, unless the program already handles it.
    static std::once_flag ignoreLeaseBreaks;
    std::call_once(ignoreLeaseBreaks, [] {
        struct sigaction current {};
        if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGIO, &ignore, nullptr);
        }
    });
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) return std::nullopt;
    if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
        return false;
    }
    if (errno == EAGAIN) return true;
    return std::nullopt;
}

bool IsConvertiblePDFFile(const fs::path& path) {
    // Only regular files: opening a pipe or a device named like a PDF could block the scan.
    if (!IdentityOf(path)) return false;
    if (!IsSupportedInputFile(FromFsPath(path))) return false;
    return platform::PdfDocument::Open(path) != nullptr;
}

bool IsSameFolder(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return a.lexically_normal() == b.lexically_normal();
}

bool IsOnSameFileSystem(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev;
}

std::string NumberedName(const fs::path& fileName, int n) {
    const std::string name = fileName.filename().string();
    if (n == 0) return name;
    const QString extension = PathExtension(FromFsPath(name));
    const std::string stem = FileNameWithoutExtension(fileName);
    std::string numbered = stem;
    numbered.append(" ").append(std::to_string(n));
    if (!extension.isEmpty()) numbered.append(".").append(ToFsPath(extension).native());
    return numbered;
}

std::optional<fs::path> MoveSourceFile(const fs::path& source, const FileIdentity& converted, const fs::path& folder,
                                       const std::function<void(const fs::path&)>& placing) {
    const std::optional<FileIdentity> now = IdentityOf(source);
    if (!now || !now->IsUnchangedFrom(converted)) return std::nullopt;
    for (int n = 0; n < 100000; ++n) {
        const fs::path candidate = folder / NumberedName(source.filename(), n);
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) == 0) continue;
        if (errno != ENOENT) return std::nullopt;
        int error = 0;
        Placed placed = RenameInto(source, candidate, &error);
        if (placed == Placed::Failed && error == EXDEV) placed = CopyAcross(source, converted, folder, candidate, placing);
        if (placed == Placed::Done) {
            MarkSource(candidate);
            return candidate;
        }
        if (placed == Placed::Failed) return std::nullopt;
        // Someone took the name in the meantime: the next one.
    }
    return std::nullopt;
}

bool SameFileContents(const fs::path& a, const fs::path& b) {
    FileDescriptor left(::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    FileDescriptor right(::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    return left.valid() && right.valid() && SameContents(left.get(), right.get());
}

void MarkSource(const fs::path& path) { (void)::lsetxattr(path.c_str(), kSourceMark, "1", 1, 0); }

bool IsMarkedSource(const fs::path& path) {
    return ::lgetxattr(path.c_str(), kSourceMark, nullptr, 0) >= 0;
}

bool DeleteSourceFile(const fs::path& source, const FileIdentity& converted) {
    const std::optional<FileIdentity> now = IdentityOf(source);
    if (!now || !now->IsUnchangedFrom(converted)) return false;
    return ::unlink(source.c_str()) == 0;
}

void SyncFileSystemOf(const fs::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::syncfs(fd.get());
}

}  // namespace watch

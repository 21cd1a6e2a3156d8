/*
 * Resolves the output path through symbolic links, writes into a randomly named hidden file beside
 * that target, and renames it over the target on Commit, so the old file stays whole until the new
 * one is complete. The constructor picks one of three outcomes. Folders and unwritable files get
 * no file. Other non-regular files are opened directly, with no temporary path. Otherwise a
 * temporary is created exclusively. Without a successful Commit, the destructor removes the
 * temporary and leaves the destination untouched.
 */
#include "platform/imageio/ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

namespace platform {

std::string OutputLinkTarget(const std::string& path) {
    std::string current = path;
    // Each hop resolves a relative target against the link's own folder, so "a/b" pointing to "c"
    // becomes "a/c".
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::vector<char> target(4096);
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        // A target that fills all 4096 bytes may be cut short, so the unresolved path is returned
        // instead.
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return path;
        std::string next(target.data(), static_cast<std::size_t>(n));
        if (next[0] != '/') {
            // Relative to the folder that holds the link.
            const std::string::size_type slash = current.rfind('/');
            if (slash != std::string::npos) next = current.substr(0, slash + 1) + next;
        }
        current = std::move(next);
    }
    return path;  // a loop of links: writing there fails as it would have
}

ReplacingFile::ReplacingFile(const char* destination) : destination_(OutputLinkTarget(destination ? destination : "")) {
    if (destination_.empty()) return;
    struct stat st {};
    if (::stat(destination_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        if (!S_ISREG(st.st_mode)) {
            // path_ stays empty here, so Commit only closes and never renames.
            file_ = std::fopen(destination_.c_str(), "wb");
            return;
        }
        // A file the user may not write is not replaced behind their back.
        if (::access(destination_.c_str(), W_OK) != 0) return;
        // mode_ stays -1 when the destination is new, and Commit then skips fchmod.
        mode_ = static_cast<int>(st.st_mode & 07777);
    }
    const std::string::size_type slash = destination_.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : destination_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? destination_ : destination_.substr(slash + 1);
    if (name.empty()) return;
    std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        std::string path = folder + "." + name + "." + suffix + ".part";
        // Never more open than the file it replaces, not even while it is written.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              mode_ >= 0 ? static_cast<mode_t>(mode_ & 0666) : 0666);
        if (fd < 0) {
            // Only a name collision (EEXIST) tries another random name, up to 100 times; any other
            // error leaves no file.
            if (errno != EEXIST) return;
            continue;
        }
        file_ = ::fdopen(fd, "wb");
        if (!file_) {
            ::close(fd);
            ::unlink(path.c_str());
            return;
        }
        path_ = std::move(path);
    }
}

ReplacingFile::~ReplacingFile() {
    if (file_) std::fclose(file_);
    if (!path_.empty()) ::unlink(path_.c_str());
}

bool ReplacingFile::Commit() {
    if (!file_) return false;
    bool ok = std::fflush(file_) == 0;
    // Restores the full replaced mode, including bits the 0666 creation mask left out.
    if (ok && mode_ >= 0 && !path_.empty()) ok = ::fchmod(::fileno(file_), static_cast<mode_t>(mode_)) == 0;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (path_.empty()) return ok;
    if (ok) ok = ::rename(path_.c_str(), destination_.c_str()) == 0;
    // Cleared only after a successful rename, so on any failure the destructor removes the
    // temporary.
    if (ok) path_.clear();
    return ok;
}

}  // namespace platform

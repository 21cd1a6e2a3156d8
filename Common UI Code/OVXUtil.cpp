/*
 * Picks output and folder names without clobbering what already exists, and compares the running
 * system's version. Each picker tries the bare name, then "name 1", "name 2" and so on with no
 * upper bound, until a candidate is free or may be reused. Look classifies an existing entry
 * without following links, and GetReplaceableFileURL adds identity checks against a file being
 * kept. The folder picker instead follows links when it judges a name taken.
 */
#include "Common UI Code/OVXUtil.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <utility>
#include <system_error>

#include "platform/SystemVersion.h"

namespace fs = std::filesystem;

// Example: running 10.6.9 against 10.7.3 gives 6 - 7 = -1; running 10.7.5 against 10.7.3 gives 5 -
// 3 = 2.
std::int32_t CompareSystemVersion(std::int32_t major, std::int32_t minor, std::int32_t patch) {
    const platform::SystemVersion running = platform::GetSystemVersion();
    if (running.major != major) return running.major - major;
    if (running.minor != minor) return running.minor - minor;
    return running.patch - patch;
}

std::string FileNameWithoutExtension(const fs::path& file) {
    fs::path name = file.filename();
    // A path ending in a separator has an empty file name: "/a/b.pdf/" falls back to "b.pdf",
    // giving "b".
    if (name.empty()) name = file.parent_path().filename();
    return name.stem().string();
}

std::optional<fs::path> GetUniqueDirectoryURL(const fs::path& parent, const std::string& name, bool create) {
    std::error_code ec;
    if (create) {
        fs::create_directories(parent, ec);
        // An error is tolerated when the parent already exists as a folder.
        if (ec && !fs::is_directory(parent)) return std::nullopt;
    }
    for (long counter = 0;; ++counter) {
        fs::path candidate = parent / (counter == 0 ? name : name + " " + std::to_string(counter));
        // A folder, or a link to one, is taken.
        const bool isDirectory = fs::is_directory(fs::status(candidate, ec));
        if (isDirectory) continue;
        // Without creation a free name is only reported, so another process may still take it
        // before the caller does.
        if (!create) return candidate;
        if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
        // Someone made a folder of this name between our look and our creation: it is theirs.
        if (errno == EEXIST && fs::is_directory(fs::status(candidate, ec))) continue;
        // Any other mkdir failure ends the search, including EEXIST for a plain file or a dangling
        // link.
        return std::nullopt;
    }
}

std::optional<fs::path> GetUniqueDirectoryURLForFile(const fs::path& parent, const fs::path& file, bool create) {
    return GetUniqueDirectoryURL(parent, FileNameWithoutExtension(file), create);
}

namespace {

fs::path Candidate(const fs::path& folder, const std::string& base, const std::optional<std::string>& ext,
                   long counter) {
    std::string name = counter == 0 ? base : base + " " + std::to_string(counter);
    // Example: base "a", extension "png", counter 2 gives "a 2.png"; an empty extension gives "a
    // 2".
    if (ext && !ext->empty()) name += "." + *ext;
    return folder / name;
}

enum class Existing { None, Replaceable, Kept };

Existing Look(const fs::path& candidate) {
    std::error_code ec;
    // A dangling link or a link to a folder still counts as existing here, as a Replaceable entry.
    const fs::file_status st = fs::symlink_status(candidate, ec);
    if (ec || !fs::exists(st)) return Existing::None;
    if (fs::is_regular_file(st) || fs::is_symlink(st)) return Existing::Replaceable;
    return Existing::Kept;
}

}  // namespace

fs::path GetUniqueFileURL(const fs::path& folder, const std::string& baseName,
                          const std::optional<std::string>& extension, bool overwrite) {
    for (long counter = 0;; ++counter) {
        fs::path candidate = Candidate(folder, baseName, extension, counter);
        const Existing existing = Look(candidate);
        if (existing == Existing::None) return candidate;
        if (overwrite && existing == Existing::Replaceable) {
            std::error_code ec;
            // When the removal fails, the name is treated as taken and the next counter is tried.
            if (fs::remove(candidate, ec) && !ec) return candidate;
        }
    }
}

fs::path GetUniqueFileURLForFile(const fs::path& folder, const fs::path& file,
                                 const std::optional<std::string>& extension, bool overwrite) {
    return GetUniqueFileURL(folder, FileNameWithoutExtension(file), extension, overwrite);
}

namespace {

// Whether `candidate` names `kept` itself, or leads to it: the same entry, or the same file.
bool NamesFile(const fs::path& candidate, const std::optional<std::pair<dev_t, ino_t>>& entry,
               const std::optional<std::pair<dev_t, ino_t>>& file) {
    struct stat st;
    // lstat matches the entry itself, which includes a hard link; stat matches whatever a link
    // resolves to.
    if (entry && ::lstat(candidate.c_str(), &st) == 0 && st.st_dev == entry->first && st.st_ino == entry->second)
        return true;
    return file && ::stat(candidate.c_str(), &st) == 0 && st.st_dev == file->first && st.st_ino == file->second;
}

}  // namespace

fs::path GetReplaceableFileURL(const fs::path& folder, const std::string& baseName,
                               const std::optional<std::string>& extension, bool overwrite, const fs::path& kept,
                               const std::function<bool(const fs::path&)>& keep) {
    std::optional<std::pair<dev_t, ino_t>> keptEntry, keptFile;
    if (!kept.empty()) {
        struct stat st;
        // When `kept` is missing, neither identity is set, so no name is skipped on its account.
        if (::lstat(kept.c_str(), &st) == 0) keptEntry.emplace(st.st_dev, st.st_ino);
        if (::stat(kept.c_str(), &st) == 0) keptFile.emplace(st.st_dev, st.st_ino);
    }
    for (long counter = 0;; ++counter) {
        fs::path candidate = Candidate(folder, baseName, extension, counter);
        const Existing existing = Look(candidate);
        if (existing == Existing::None) return candidate;
        // The kept file's name is never free, whatever overwriting says.
        if ((keptEntry || keptFile) && NamesFile(candidate, keptEntry, keptFile)) continue;
        // Reuse also needs a writable folder, because replacing the entry later means renaming
        // within that folder.
        if (overwrite && existing == Existing::Replaceable && ::access(candidate.parent_path().c_str(), W_OK) == 0 &&
            !(keep && keep(candidate)))
            return candidate;
    }
}

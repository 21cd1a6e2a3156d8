#pragma once

#include <cstdio>
#include <string>

// Output files of the WebP paths: written under a temporary name in the destination's folder and
// given its name only once complete, so that a failed write (a full disk) never truncates or
// removes the file that was there. Written through symbolic links: a link given as output keeps
// being a link, and the file it points to is the one replaced.
namespace platform {

// Where a file written at `path` ends up: symbolic links followed to their last target (which
// may not exist yet, as for a dangling link). `path` itself when it is no link or the links loop.
std::string OutputLinkTarget(const std::string& path);

class ReplacingFile {
public:
    // Makes the temporary file beside the destination (the target of a link). A destination that
    // exists and is not a plain file (a device, a pipe) is opened and written directly; one that
    // is a folder, or a file the user may not write, is not opened at all.
    explicit ReplacingFile(const char* destination);
    ~ReplacingFile();  // removes the temporary file unless committed
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // The open file; nullptr when none could be made.
    std::FILE* file() const { return file_; }
    // Closes the file and gives it the destination's name (with the mode of the file it
    // replaces). False when closing or renaming fails; the temporary file is then removed.
    bool Commit();

private:
    std::string destination_;
    std::string path_;  // the temporary file; empty when writing the destination directly
    std::FILE* file_ = nullptr;
    int mode_ = -1;     // the replaced file's permissions
};

}  // namespace platform

#pragma once

#include <cerrno>

#include <unistd.h>

// A file descriptor closed when it goes out of scope, and closed early with Close() where the
// close's own error matters (a write the file system could not keep).
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now: 0 when it closed (or held nothing), else the close's errno (never 0).
    int Close() {
        const int fd = fd_;
        fd_ = -1;
        if (fd < 0 || ::close(fd) == 0) return 0;
        return errno != 0 ? errno : EIO;
    }

private:
    int fd_;
};

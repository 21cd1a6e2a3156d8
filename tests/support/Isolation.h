#pragma once

// Tests that need the machine in a given state: every thread of the worker pool busy, or a
// folder on a file system with little room.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/WorkerPool.h"

namespace testiso {

// Every thread of the worker pool held by a task that waits until Release (or the end).
class HeldPool {
public:
    HeldPool() {
        const int n = platform::ProcessorCount();
        for (int i = 0; i < n; ++i)
            blockers_.Run([this] {
                ++held_;
                while (!open_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        for (int spin = 0; held_.load() < n && spin < 5000; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Blockers not started by the pool keep their place: only those running hold a thread.
    }
    ~HeldPool() { Release(); }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;
    // Lets the blockers go; whether they all ended well.
    bool Release() {
        open_ = true;
        return blockers_.Wait();
    }

private:
    std::atomic<bool> open_{false};
    std::atomic<int> held_{0};
    platform::WorkerGroup blockers_;
};

inline constexpr int kNoMountNamespace = 77;

// Runs `body` in a child process in which `folder` is a file system of `size` (tmpfs's words:
// "256k"), in a mount namespace of its own; the child's exit status (`body`'s result),
// kNoMountNamespace when no namespace can be had here, -1 when the child did not exit.
inline int InSmallFileSystem(const std::filesystem::path& folder, const char* size, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        ::alarm(120);
        const std::string options = std::string("size=") + size;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            ::_exit(kNoMountNamespace);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace testiso

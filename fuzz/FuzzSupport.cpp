/*
 * Keeps one temporary folder per process, made on the first call to WorkFolder and removed with
 * its contents when the function's static is destroyed at exit. WriteInput puts input bytes there
 * and ClearWorkFolder empties the folder but keeps it. EnsureGuiApplication makes one offscreen Qt
 * GUI application on its first call.
 */
#include "FuzzSupport.h"

#include <QGuiApplication>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fuzzing {

namespace {

struct Folder {
    fs::path path;
    Folder() {
        // The process id in the name keeps concurrently running fuzz processes out of each other's
        // folder.
        path = fs::temp_directory_path() / ("vellipse-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(path);
    }
    ~Folder() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing during exit.
        fs::remove_all(path, ec);
    }
};

}  // namespace

const fs::path& WorkFolder() {
    static Folder folder;
    return folder.path;
}

fs::path WriteInput(const std::uint8_t* data, std::size_t size, const std::string& name) {
    const fs::path path = WorkFolder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

void ClearWorkFolder() {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(WorkFolder(), ec)) fs::remove_all(entry.path(), ec);
}

void EnsureGuiApplication() {
    static std::unique_ptr<QGuiApplication> app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // Static, because QGuiApplication needs argc and argv to stay valid for as long as it
        // lives.
        static int argc = 1;
        static char name[] = "vellipse-fuzz";
        static char* argv[] = {name, nullptr};
        return std::make_unique<QGuiApplication>(argc, argv);
    }();
}

}  // namespace fuzzing

#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// What the fuzz targets share: a private folder for the files an entry reads from disk and the
// files it writes, emptied after every input.
namespace fuzzing {

// The target's own folder in the temporary directory (made once, removed at exit).
const std::filesystem::path& WorkFolder();

// Writes the input to `name` in the work folder and returns its path.
std::filesystem::path WriteInput(const std::uint8_t* data, std::size_t size, const std::string& name);

// Removes everything the work folder holds.
void ClearWorkFolder();

// A Qt GUI application on the offscreen platform, made once: text layout needs one.
void EnsureGuiApplication();

}  // namespace fuzzing

#pragma once

#include <cstdint>

#include "engine/ImageConversion.h"

// Writes out the images that the chosen pages of a PDF carry, each as an image file of the
// record's output type named <base>_<Page><p>_<n>.<extension>. 1 when the document was opened
// (and unlocked when encrypted) and its names fit the file system, 0 otherwise; nothing below
// that is reported.
std::uint8_t ExtractImagesFromPDF(const ImageConversion* conversion);

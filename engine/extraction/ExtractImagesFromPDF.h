#pragma once

#include <cstdint>
#include <string>

#include "engine/ImageConversion.h"
#include "platform/Failure.h"

// Writes out the images that the chosen pages of a PDF carry, each as an image file of the
// record's output type named <base>_<Page><p>_<n>.<extension>. 1 when the document was opened
// (and unlocked when encrypted) and its names fit the file system, 0 otherwise; nothing below
// that is reported.
std::uint8_t ExtractImagesFromPDF(const ImageConversion* conversion);

// What ExtractImagesFromPDF returns, and why it is 0.
struct ExtractionReport {
    std::uint8_t success = 0;   // what ExtractImagesFromPDF returns
    platform::Failure failure;  // why, when success is 0
};

// ExtractImagesFromPDF, telling why it failed. Never throws.
ExtractionReport ExtractImagesFromPDFWithReport(const ImageConversion* conversion);

// A sentence for a report: "the password does not unlock the document (...)"; "" for success.
std::string DescribeExtractionReport(const ExtractionReport& report);

#pragma once

#include <cstdint>
#include <string>

#include "engine/ImageConversion.h"
#include "platform/Failure.h"

// Why a conversion failed, for the callers that want more than the success byte (the
// application, the benchmark, the command-line tools): the kinds every layer fails with.
using ConversionFailure = platform::FailureKind;

struct ConversionReport {
    std::uint8_t success = 0;  // what ConvertPDFToImages returns
    ConversionFailure failure = ConversionFailure::None;  // the first failure, when success is 0
    long page = 0;       // the page it happened on (as numbered in names), 0 for the document
    std::string detail;  // the library's words, or the sizes involved; may be empty
};

// ConvertPDFToImages, telling why it failed. Never throws.
ConversionReport ConvertPDFToImagesWithReport(const ImageConversion* conversion);

// A sentence for a report: "page 3: too large for the output format (JPEG: at most 65500 pixels
// a side)"; "" for success.
std::string DescribeConversionReport(const ConversionReport& report);

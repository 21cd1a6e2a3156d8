#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace platform {

// Why something failed, as one value every layer passes on: a kind a caller can act on, and a
// detail for a person (the library's own words, or the sizes involved; may be empty). The
// engine's entries turn it into their result codes at the boundary; the numbers are those
// codes and never change.
enum class FailureKind : std::int32_t {
    None = 0,
    CannotOpen,          // not a file of the kind expected, or unreadable
    WrongPassword,       // encrypted, and the password (or none) does not unlock it
    UnreadablePageTree,  // the document's page tree cannot be read at all
    PageUnreadable,      // a page that cannot be loaded or run
    UnusableSize,        // the settings give a picture below one pixel, or no number at all
    PageTooLarge,        // beyond what may be held in memory for a format that needs the whole picture
    TooLargeForFormat,   // beyond the output format's own limits
    WriterError,         // the encoder or the file failed
    DiskFull,            // no space left for the output
    Cancelled,           // a cancel arrived while the work was in progress
    NoResources,         // no memory (or no thread) to be had
    Damaged,             // the data is damaged or ends early
    Unsupported,         // a variant of the format, or a setting, that is not handled
};

struct Failure {
    FailureKind kind = FailureKind::None;
    std::string detail;

    Failure() = default;
    Failure(FailureKind k, std::string d = {}) : kind(k), detail(std::move(d)) {}  // NOLINT: implicit on purpose

    // Whether this is a failure at all ("no failure" is the default value).
    bool failed() const { return kind != FailureKind::None; }
    bool ok() const { return kind == FailureKind::None; }
};

// A short phrase for the kind ("the disk is full"); "" for None.
const char* DescribeFailureKind(FailureKind kind);
// The phrase, then the detail after a colon when there is one.
std::string DescribeFailure(const Failure& failure);

}  // namespace platform

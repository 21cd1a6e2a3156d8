/*
 * Gives a failure as words for a person. DescribeFailureKind maps each kind to a fixed phrase.
 * DescribeFailure puts that phrase before the failure's detail, joined by a colon.
 */
#include "platform/Failure.h"

namespace platform {

const char* DescribeFailureKind(FailureKind kind) {
    switch (kind) {
        case FailureKind::None: return "";
        case FailureKind::CannotOpen: return "the file cannot be opened";
        case FailureKind::WrongPassword: return "the password does not unlock the document";
        case FailureKind::UnreadablePageTree: return "the document's page tree cannot be read";
        case FailureKind::PageUnreadable: return "the page cannot be read";
        case FailureKind::UnusableSize: return "the settings give the page no usable pixel size";
        case FailureKind::PageTooLarge: return "the page is too large to hold in memory";
        case FailureKind::TooLargeForFormat: return "the page is too large for the output format";
        case FailureKind::WriterError: return "the image could not be written";
        case FailureKind::DiskFull: return "the disk is full";
        case FailureKind::Cancelled: return "cancelled";
        case FailureKind::NoResources: return "not enough memory or threads";
        case FailureKind::Damaged: return "the data is damaged";
        case FailureKind::Unsupported: return "not supported";
    }
    // Reached only by a value outside the listed kinds, such as one cast from an unknown result
    // code; it gives the same empty text as None.
    return "";
}

std::string DescribeFailure(const Failure& failure) {
    std::string text = DescribeFailureKind(failure.kind);
    if (!failure.detail.empty()) {
        // The colon comes only between two non-empty parts. None with detail "x" gives "x";
        // DiskFull with no detail gives "the disk is full".
        if (!text.empty()) text += ": ";
        text += failure.detail;
    }
    return text;
}

}  // namespace platform

// Portable bitmaps: the binary form (P4) through Qt's reader; the plain form (P1) here, where each
// '0' or '1' is one pixel whether or not white space separates it from the next, as the format
// allows (Qt's reader takes the digits of a row without spaces for one number).
#include <cctype>
#include <cstring>

#include "platform/imageio/readers/Readers.h"

namespace platform::readers {
namespace {

// Skips white space and comments from `at`.
void SkipSpace(const std::uint8_t* d, std::size_t n, std::size_t& at) {
    while (at < n) {
        if (d[at] == '#') {
            while (at < n && d[at] != '\n' && d[at] != '\r') ++at;
        } else if (std::isspace(d[at])) {
            ++at;
        } else {
            return;
        }
    }
}

bool ReadNumber(const std::uint8_t* d, std::size_t n, std::size_t& at, std::uint64_t& value) {
    SkipSpace(d, n, at);
    if (at >= n || !std::isdigit(d[at])) return false;
    value = 0;
    while (at < n && std::isdigit(d[at])) {
        value = value * 10 + static_cast<std::uint64_t>(d[at++] - '0');
        if (value > 0x7FFFFFFF) return false;
    }
    return true;
}

std::unique_ptr<ImageSource> OpenPlainPbm(const Bytes& bytes) {
    const std::uint8_t* d = bytes->data();
    const std::size_t n = bytes->size();
    std::size_t at = 2;
    std::uint64_t width = 0, height = 0;
    if (!ReadNumber(d, n, at, width) || !ReadNumber(d, n, at, height)) return nullptr;
    if (!FitsBitmapCap(width, height, 1)) return nullptr;
    // Every pixel needs a character: a file too short for its size is refused before allocating.
    if (width * height > n - at) return nullptr;
    Bitmap bitmap = Bitmap::Allocate(static_cast<int>(width), static_cast<int>(height), ColorModel::Monochrome, false);
    if (!bitmap) return nullptr;
    for (int y = 0; y < bitmap.height; ++y) {
        std::uint8_t* row = bitmap.row(y);
        for (int x = 0; x < bitmap.width; ++x) {
            SkipSpace(d, n, at);
            if (at >= n || (d[at] != '0' && d[at] != '1')) return nullptr;
            row[x] = d[at++] == '1' ? 0 : 255;  // 1 is black
        }
    }
    ImageRepresentation rep;
    rep.bitmap = std::move(bitmap);
    rep.colorKind = SourceColorKind::Grey;
    rep.bitsPerSample = 1;
    rep.metadata = NoMetadata();
    std::vector<ImageRepresentation> reps;
    reps.push_back(std::move(rep));
    return MakeDecodedSource("public.pbm", std::move(reps));
}

}  // namespace

std::unique_ptr<ImageSource> OpenPbm(Bytes bytes) {
    if (bytes->size() >= 2 && bytes->data()[0] == 'P' && bytes->data()[1] == '1') return OpenPlainPbm(bytes);
    return OpenWithQt(std::move(bytes), "pbm", "public.pbm");
}

}  // namespace platform::readers

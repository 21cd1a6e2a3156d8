#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// MuPDF's PDF writer puts every outline font it redraws under a composite font (Identity-H,
// two-byte glyph ids). For a Type 1 program that makes a CIDFontType0 with a /FontFile: a
// composite font may hold only a CFF or TrueType program, so most readers draw such text
// wrongly or not at all. This rewrites each such font as simple Type 1 fonts of up to 256
// glyphs each (named by the program's own glyph names, with their widths and text mapping) and
// the text shown with it in every content stream that uses it. Returns false and leaves `pdf`
// as it was when the file cannot be read back or rewritten.
bool RewriteCompositeType1Fonts(std::vector<std::uint8_t>& pdf);

}  // namespace platform

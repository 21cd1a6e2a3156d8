#pragma once

#include <cstddef>

// The glyphs FreeType has drawn for the documents' fonts, kept once for every reader in the
// process (SharedGlyphs.cpp): MuPDF's own glyph cache is one to a reader.
namespace platform {

// Gives the kept glyphs back to the system; glyphs being copied at the time go when the copy is
// done. A conversion calls it when its document is done, as it gives back its page buffers.
void ForgetSharedGlyphs();

// How many glyphs are kept.
std::size_t SharedGlyphCount();

}  // namespace platform

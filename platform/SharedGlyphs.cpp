// Glyphs drawn by FreeType, kept once for the whole process.
//
// Each reader of a document has a MuPDF context of its own, with its own fonts and glyph cache
// (readers sharing one context waited on each other's locks). MuPDF's glyph cache knows a font
// by its object, so every reader would draw each glyph it met again, and every document again,
// a large share of the processor time at low resolutions. MuPDF's calls to its FreeType drawing come here instead (the
// platform library is linked with --wrap for it), and a glyph another reader has drawn already
// is copied from this table.
//
// A glyph is known by everything its pixels come from: the digest of the font file and the face
// in it, the glyph, the transform (the size, and the position within a pixel), the antialiasing
// level, and what MuPDF changes in a font it substitutes for one the document does not embed
// (synthetic bold and italic, and the width it stretches the glyph to). The same file drawn with
// the same transform gives the same pixels in every context, so the pages come out as before.

#include "platform/SharedGlyphs.h"

#include <mupdf/fitz.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#if !(FZ_VERSION_MAJOR == 1 && FZ_VERSION_MINOR == 21)
#error "the shared glyph table calls MuPDF 1.21's glyph drawing, which is not in its public headers"
#endif

extern "C" {
// MuPDF's own (the glyph cache's drawing of an outline font's glyph, its pixmap form, and the
// glyph made from 8-bit coverage); they are not in the installed headers.
fz_glyph* __real_fz_render_ft_glyph(fz_context* ctx, fz_font* font, int gid, fz_matrix trm, int aa);
fz_pixmap* fz_render_ft_glyph_pixmap(fz_context* ctx, fz_font* font, int gid, fz_matrix trm, int aa);
fz_glyph* fz_new_glyph_from_8bpp_data(fz_context* ctx, int x, int y, int w, int h, unsigned char* sp, int span);

fz_glyph* __wrap_fz_render_ft_glyph(fz_context* ctx, fz_font* font, int gid, fz_matrix trm, int aa);
}

namespace {

struct GlyphKey {
    unsigned char digest[16];
    std::int32_t face;
    std::int32_t gid;
    std::int32_t aa;
    std::int32_t synthetic;  // bit 0 bold, bit 1 italic
    std::int32_t width;      // the width a substituted font's glyph is stretched to, or -32768
    std::uint32_t matrix[6];
};
static_assert(std::has_unique_object_representations_v<GlyphKey>);

bool operator==(const GlyphKey& a, const GlyphKey& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct GlyphKeyHash {
    std::size_t operator()(const GlyphKey& k) const noexcept {
        return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(&k), sizeof k));
    }
};

// One drawn glyph: 8-bit coverage, rows top to bottom, placed at (x, y). Held by the table and
// by each copy being made from it.
struct SharedGlyph {
    std::atomic<int> holds{1};
    int x = 0, y = 0, w = 0, h = 0;
    std::unique_ptr<unsigned char[]> coverage;
};

void Release(SharedGlyph* glyph) {
    if (glyph->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) delete glyph;
}

// The table in parts, each under its own lock, so that the workers rarely meet on one. A part
// past its share of the bytes is emptied: glyphs are small and quick to draw again, and the
// table stays a few megabytes however many documents pass.
constexpr std::size_t kParts = 16;
constexpr std::size_t kBytesPerPart = (std::size_t{32} << 20) / kParts;
constexpr std::size_t kEntryOverhead = sizeof(GlyphKey) + sizeof(SharedGlyph) + 32;

struct Part {
    std::mutex lock;
    std::unordered_map<GlyphKey, SharedGlyph*, GlyphKeyHash> glyphs;
    std::size_t bytes = 0;

    void Empty() {
        for (auto& entry : glyphs) Release(entry.second);
        glyphs.clear();
        bytes = 0;
    }
};

std::array<Part, kParts>& Parts() {
    // Never destroyed: workers may still draw while the process exits.
    static auto* parts = new std::array<Part, kParts>;
    return *parts;
}

Part& PartOf(const GlyphKey& key) { return Parts()[GlyphKeyHash{}(key) % kParts]; }

// The key of the glyph, or false when the font has no file to know it by. MuPDF calls the
// drawing with the glyph cache's lock held, and every context that shares the font shares that
// lock (a reader used by one thread alone skips it): the digest, worked out once per font and
// kept in it, is written by one thread at a time.
bool MakeKey(fz_context* ctx, fz_font* font, int gid, fz_matrix trm, int aa, GlyphKey* key) {
    if (!font || !font->buffer || !font->ft_face) return false;
    std::memset(key, 0, sizeof *key);
    fz_font_digest(ctx, font, key->digest);  // cannot fail with a file
    key->face = static_cast<std::int32_t>(static_cast<FT_Face>(font->ft_face)->face_index);
    key->gid = gid;
    key->aa = aa;
    key->synthetic = (font->flags.fake_bold ? 1 : 0) | (font->flags.fake_italic ? 2 : 0);
    key->width = -32768;
    if (font->flags.ft_stretch && font->width_table)
        key->width = gid >= 0 && gid < font->width_count ? font->width_table[gid] : font->width_default;
    const float values[6] = {trm.a, trm.b, trm.c, trm.d, trm.e, trm.f};
    std::memcpy(key->matrix, values, sizeof values);
    return true;
}

// The glyph in the table, held for the caller; null when it is not there.
SharedGlyph* Find(const GlyphKey& key) noexcept {
    Part& part = PartOf(key);
    std::lock_guard guard(part.lock);
    const auto found = part.glyphs.find(key);
    if (found == part.glyphs.end()) return nullptr;
    found->second->holds.fetch_add(1, std::memory_order_relaxed);
    return found->second;
}

// Keeps a copy of a freshly drawn glyph (one alpha channel). Without memory it is not kept.
void Keep(const GlyphKey& key, const fz_pixmap* pixmap) noexcept {
    if (pixmap->n != 1 || pixmap->w < 0 || pixmap->h < 0) return;
    const std::size_t size = static_cast<std::size_t>(pixmap->w) * static_cast<std::size_t>(pixmap->h);
    SharedGlyph* glyph = nullptr;
    try {
        glyph = new SharedGlyph;
        glyph->x = pixmap->x;
        glyph->y = pixmap->y;
        glyph->w = pixmap->w;
        glyph->h = pixmap->h;
        glyph->coverage.reset(new unsigned char[size > 0 ? size : 1]);
    } catch (...) {
        delete glyph;
        return;
    }
    // A glyph of no width has no samples to copy (MuPDF gives it none at all).
    for (int row = 0; row < pixmap->h && size > 0; ++row)
        std::memcpy(glyph->coverage.get() + static_cast<std::size_t>(row) * static_cast<std::size_t>(pixmap->w),
                    pixmap->samples + static_cast<std::ptrdiff_t>(row) * pixmap->stride, static_cast<std::size_t>(pixmap->w));
    Part& part = PartOf(key);
    std::lock_guard guard(part.lock);
    if (part.bytes + size + kEntryOverhead > kBytesPerPart) part.Empty();
    try {
        if (part.glyphs.emplace(key, glyph).second) {
            part.bytes += size + kEntryOverhead;
            return;
        }
    } catch (...) {
    }
    Release(glyph);  // another thread's copy got there first, or no room
}

// A glyph of the caller's context made from a shared one; the hold on it is given up.
fz_glyph* GlyphFrom(fz_context* ctx, SharedGlyph* shared) {
    fz_glyph* glyph = nullptr;
    fz_var(glyph);
    fz_try(ctx) {
        glyph = fz_new_glyph_from_8bpp_data(ctx, shared->x, shared->y, shared->w, shared->h, shared->coverage.get(),
                                            shared->w);
    }
    fz_always(ctx) { Release(shared); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return glyph;
}

}  // namespace

// MuPDF unwinds its errors with longjmp: nothing with a destructor is alive here across its calls.
extern "C" fz_glyph* __wrap_fz_render_ft_glyph(fz_context* ctx, fz_font* font, int gid, fz_matrix trm, int aa) {
    GlyphKey key;
    // Without antialiasing MuPDF draws a 1-bit glyph of its own kind: left to it.
    if (aa <= 0 || !MakeKey(ctx, font, gid, trm, aa, &key)) return __real_fz_render_ft_glyph(ctx, font, gid, trm, aa);
    if (SharedGlyph* shared = Find(key)) return GlyphFrom(ctx, shared);

    // The glyph as MuPDF's own drawing makes it, by way of a pixmap: the same coverage, the
    // same placement, then the same glyph from it.
    fz_pixmap* pixmap = fz_render_ft_glyph_pixmap(ctx, font, gid, trm, aa);
    if (!pixmap) return nullptr;
    Keep(key, pixmap);
    fz_glyph* glyph = nullptr;
    fz_var(glyph);
    fz_try(ctx) {
        glyph = fz_new_glyph_from_8bpp_data(ctx, pixmap->x, pixmap->y, pixmap->w, pixmap->h, pixmap->samples,
                                            static_cast<int>(pixmap->stride));
    }
    fz_always(ctx) { fz_drop_pixmap(ctx, pixmap); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return glyph;
}

namespace platform {

void ForgetSharedGlyphs() {
    for (Part& part : Parts()) {
        std::lock_guard guard(part.lock);
        part.Empty();
    }
}

std::size_t SharedGlyphCount() {
    std::size_t count = 0;
    for (Part& part : Parts()) {
        std::lock_guard guard(part.lock);
        count += part.glyphs.size();
    }
    return count;
}

}  // namespace platform

// The GIF reader against Pillow, on GIFs written by hand: the variants other readers take (empty
// extension blocks, no colour table at all, frames without one, interlaced frames), and frames
// decoded one at a time when they are read rather than all when the file is opened.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's own count of the bytes allocated (its allocator keeps no malloc figures).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "platform/imageio/readers/ImageSource.h"
#include "support/FormatReaders.h"
#include "support/ImageReader.h"
#include "support/MagickReader.h"
#include "support/TestPdf.h"

namespace {

namespace fs = std::filesystem;

// GIFs laid out byte by byte: a 4-colour table, frames whose LZW codes stay 3 bits wide (a clear
// code before every second index), interlaced on request.
const char* kGifs = R"PY(
import sys, os, struct
d = sys.argv[1]
def lzw(indices, min_code=2):
    clear = 1 << min_code; end = clear + 1; size = min_code + 1
    out = bytearray(); acc = 0; n = 0
    def put(code):
        nonlocal acc, n
        acc |= code << n; n += size
        while n >= 8:
            out.append(acc & 255); acc >>= 8; n -= 8
    for i, v in enumerate(indices):
        if i % 2 == 0: put(clear)
        put(v)
    put(end)
    if n: out.append(acc & 255)
    blocks = bytearray([min_code])
    for i in range(0, len(out), 255):
        c = out[i:i + 255]; blocks.append(len(c)); blocks += c
    blocks.append(0)
    return bytes(blocks)
def gif(name, sw, sh, table, frames, before=b''):
    b = bytearray(b'GIF89a') + struct.pack('<HHBBB', sw, sh, 0x81 if table else 0, 0, 0)
    if table: b += bytes(table)
    b += before
    for (x, y, w, h, local, idx, interlace, gce) in frames:
        b += gce
        b += b'\x2c' + struct.pack('<HHHHB', x, y, w, h, (0x81 if local else 0) | (0x40 if interlace else 0))
        if local: b += bytes(local)
        rows = [idx[r * w:(r + 1) * w] for r in range(h)]
        if interlace:
            order = [r for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)) for r in range(start, h, step)]
            rows = [rows[r] for r in order]
        b += lzw([v for row in rows for v in row])
    b += b'\x3b'
    open(os.path.join(d, name), 'wb').write(b)
pal = [255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255]
other = [10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120]
pixels = [0, 1, 2, 3, 3, 2, 1, 0]
tall = [(x + y) % 4 for y in range(11) for x in range(3)]
none = b''
keep = b'\x21\xf9\x04\x04\x00\x00\x00\x00'  # do not dispose, no transparency
gif('empty-comment.gif', 4, 2, pal, [(0, 0, 4, 2, None, pixels, False, none)], b'\x21\xfe\x00')
gif('empty-blocks.gif', 4, 2, pal, [(0, 0, 4, 2, None, pixels, False, none)],
    b'\x21\xfe\x00\x21\xfe\x03abc\x00\x00\x21\xfe\x01a\x00\x00\x00')
gif('no-palette.gif', 4, 2, None, [(0, 0, 4, 2, None, pixels, False, none)])
gif('frame-without-palette.gif', 4, 2, None, [(0, 0, 4, 2, other, pixels, False, keep),
    (1, 0, 2, 2, None, [1, 2, 3, 1], False, keep), (0, 1, 4, 1, other, [2, 2, 2, 2], False, keep)])
gif('interlaced.gif', 3, 11, pal, [(0, 0, 3, 11, None, tall, True, none)])
gif('many-frames.gif', 4000, 4000, pal, [(i, i, 1, 1, None, [i % 4], False, keep) for i in range(40)])
)PY";

class GifReader : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testpdf::TempDir;
        std::string out;
        ASSERT_EQ(testimage::RunPythonProbe(kGifs, dir_->path(), &out), 0) << out;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static fs::path File(const std::string& name) { return dir_->path() / name; }
    static testpdf::TempDir* dir_;
};
testpdf::TempDir* GifReader::dir_ = nullptr;

// The representation as straight RGBA rows (a GIF's alpha is 0 or 255).
std::vector<std::uint8_t> Rgba(const platform::ImageRepresentation& rep) {
    std::vector<std::uint8_t> out;
    const platform::Bitmap& b = rep.bitmap;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const std::uint8_t* p = b.row(y) + static_cast<std::ptrdiff_t>(x) * b.components;
            out.insert(out.end(), {p[0], p[1], p[2], b.hasAlpha ? p[3] : std::uint8_t{255}});
        }
    return out;
}

std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Each variant read, every frame, as Pillow shows it where Pillow draws (its pixels outside
// every frame drawn so far are the background colour; ours are transparent).
TEST_F(GifReader, VariantsReadAsPillowShowsThem) {
    struct Case {
        const char* file;
        std::size_t frames;
    };
    for (const Case& c : {Case{"empty-comment.gif", 1}, Case{"empty-blocks.gif", 1}, Case{"no-palette.gif", 1},
                          Case{"frame-without-palette.gif", 3}, Case{"interlaced.gif", 1}}) {
        SCOPED_TRACE(c.file);
        std::unique_ptr<platform::ImageSource> source = platform::OpenImageFile(File(c.file));
        ASSERT_TRUE(source);
        ASSERT_EQ(source->count(), c.frames);
        for (std::size_t i = 0; i < c.frames; ++i) {
            platform::ImageRepresentation rep;
            ASSERT_TRUE(source->Read(i, rep)) << i;
            const testimage::Decoded want = testimage::DecodeWithPil(File(c.file), "RGBA", static_cast<int>(i));
            ASSERT_TRUE(want.ok()) << want.error;
            const std::vector<std::uint8_t> got = Rgba(rep);
            ASSERT_EQ(got.size(), want.pixels.size()) << i;
            for (std::size_t p = 0; p < got.size(); p += 4) {
                if (got[p + 3] == 0) continue;
                EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + p, got.begin() + p + 4),
                          std::vector<std::uint8_t>(want.pixels.begin() + p, want.pixels.begin() + p + 4))
                    << "frame " << i << ", pixel " << p / 4;
            }
        }
        // Read again out of order: the first frame once more after the last.
        platform::ImageRepresentation last, again, first;
        ASSERT_TRUE(source->Read(c.frames - 1, last));
        ASSERT_TRUE(source->Read(0, again));
        std::unique_ptr<platform::ImageSource> fresh = platform::OpenImageFile(File(c.file));
        ASSERT_TRUE(fresh->Read(0, first));
        EXPECT_EQ(Rgba(again), Rgba(first));
        EXPECT_FALSE(source->Read(c.frames, again));
    }
    // Without any colour table the indices are the grey levels.
    std::unique_ptr<platform::ImageSource> grey = platform::OpenImageFile(File("no-palette.gif"));
    platform::ImageRepresentation rep;
    ASSERT_TRUE(grey->Read(0, rep));
    EXPECT_EQ(Rgba(rep), std::vector<std::uint8_t>({0, 0, 0, 255, 1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255,
                                                    3, 3, 3, 255, 2, 2, 2, 255, 1, 1, 1, 255, 0, 0, 0, 255}));
}

// 40 one-pixel frames on a 4000 × 4000 screen: opening decodes nothing, and reading a frame
// holds the screen a few times over (the canvas, the picture handed back), not once per frame.
TEST_F(GifReader, FramesDecodedWhenRead) {
    const std::size_t screen = std::size_t{4000} * 4000 * 4;
    const std::size_t before = HeapInUse();
    std::unique_ptr<platform::ImageSource> source = platform::OpenImageFile(File("many-frames.gif"));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->count(), 40u);
    EXPECT_LT(HeapInUse() - before, std::size_t{1} << 20);
    static const std::uint8_t kColours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (std::size_t i : {std::size_t{0}, std::size_t{39}, std::size_t{5}}) {
        platform::ImageRepresentation rep;
        ASSERT_TRUE(source->Read(i, rep)) << i;
        EXPECT_LT(HeapInUse() - before, 3 * screen) << i;
        ASSERT_EQ(rep.pixelsWide(), 4000);
        ASSERT_TRUE(rep.bitmap.hasAlpha);
        // Frames are kept, not disposed: frame i shows frames 0 … i on their diagonal.
        for (std::size_t k = 0; k < 40; ++k) {
            const std::uint8_t* p = rep.bitmap.row(static_cast<int>(k)) + k * 4;
            if (k <= i) {
                EXPECT_EQ(p[3], 255) << i << " " << k;
                EXPECT_EQ(p[0], kColours[k % 4][0]) << i << " " << k;
                EXPECT_EQ(p[2], kColours[k % 4][2]) << i << " " << k;
            } else {
                EXPECT_EQ(p[3], 0) << i << " " << k;
            }
        }
    }
}

}  // namespace

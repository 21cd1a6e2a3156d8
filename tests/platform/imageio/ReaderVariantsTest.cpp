// The less common variants of the formats read, made by Pillow, ImageMagick and by hand, read
// through the registry and compared with what Pillow and ImageMagick make of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "platform/imageio/readers/ImageSource.h"
#include "support/FormatReaders.h"
#include "support/ImageReader.h"
#include "support/MagickReader.h"
#include "support/TestPdf.h"

namespace {

namespace fs = std::filesystem;
using platform::ImageRepresentation;

// A 37 × 23 picture of gradients and edges (white in the top-left corner), with a varying alpha
// for the alpha cases, in every variant the cases read.
const char* kFixtures = R"PY(
import sys, os, struct, subprocess
from PIL import Image
os.chdir(sys.argv[1])
W, H = 37, 23
rgb = Image.new("RGB", (W, H))
rgb.putdata([((x * 7) % 256, (y * 11) % 256, ((x ^ y) * 5) % 256) for y in range(H) for x in range(W)])
rgb.putpixel((0, 0), (255, 255, 255))
rgba = rgb.copy(); rgba.putalpha(Image.linear_gradient("L").resize((W, H)))
grey = rgb.convert("L")
rgb.save("rgb.png"); rgba.save("rgba.png"); grey.save("grey.png")
rgba.convert("LA").save("la.png")
def magick(*a): subprocess.run(["convert", *a], check=True)
# Grey + alpha PNG: 16 bits, interlaced (8 and 16 bits), and ImageMagick's own output, whose
# text chunks follow the image data.
magick("la.png", "-depth", "16", "la16.png")
magick("la.png", "-interlace", "PNG", "la-interlaced.png")
magick("la.png", "-depth", "16", "-interlace", "PNG", "la16-interlaced.png")
magick("rgb.png", "-depth", "16", "-interlace", "PNG", "rgb16-interlaced.png")
magick("la.png", "la-text-after.png")
# TIFF samples of 12 bits, 16-, 32- and 64-bit floating point, 32-bit unsigned integers.
magick("rgb.png", "-depth", "12", "rgb12.tif")
magick("grey.png", "-depth", "12", "-compress", "lzw", "grey12.tif")
magick("rgb.png", "-define", "quantum:format=floating-point", "-depth", "16", "float16.tif")
magick("rgb.png", "-define", "quantum:format=floating-point", "-depth", "32", "float32.tif")
magick("grey.png", "-define", "quantum:format=floating-point", "-depth", "64", "grey-float64.tif")
magick("rgb.png", "-depth", "32", "uint32.tif")
# 16-bit SGI whose PIXMAX is not the full scale (the samples still are).
magick("rgb.png", "-depth", "16", "rgb16.sgi")
b = bytearray(open("rgb16.sgi", "rb").read()); struct.pack_into(">I", b, 16, 255)
open("rgb16-pixmax.sgi", "wb").write(b)
# 32-bit TGA whose descriptor counts no alpha bits.
rgba.save("rgba.tga")
b = bytearray(open("rgba.tga", "rb").read()); b[17] &= 0xF0
open("rgba-no-alpha-bits.tga", "wb").write(b)
# BMP: hand-written headers of 40, 52 and 56 bytes with and without bit fields (5 and 6 bits a
# field, 8-bit fields in another order, an alpha field), OS/2 headers of 12, 16 and 64 bytes
# with short palettes, and ImageMagick's own variants.
def bmp(name, hsize, bpp, comp, masks=(), alpha=None, os2=False, colours=0, entry=4, declare=True):
    q = rgb.quantize(200); pal = q.getpalette()[:3 * 200]; idx = list(q.getdata())
    stride = ((W * bpp + 31) // 32) * 4
    data = bytearray()
    for y in range(H - 1, -1, -1):
        row = bytearray()
        for x in range(W):
            r, g, b = rgb.getpixel((x, y)); a = alpha(x, y) if alpha else 255
            if bpp == 8: row.append(idx[y * W + x])
            elif bpp == 24: row += bytes((b, g, r))
            else:
                ms = masks or ((0x7C00, 0x03E0, 0x001F) if bpp == 16 else (0xFF0000, 0xFF00, 0xFF))
                v = 0
                for val, m in zip((r, g, b, a), ms):
                    if m:
                        width = bin(m).count("1"); shift = (m & -m).bit_length() - 1
                        v |= ((val >> (8 - width)) << shift) & m
                row += struct.pack("<H" if bpp == 16 else "<I", v)
        data += row + b"\0" * (stride - len(row))
    if hsize == 12:
        info = struct.pack("<IHHHH", 12, W, H, 1, bpp)
    else:
        info = struct.pack("<IiiHHIIiiII", hsize, W, H, 1, bpp, comp, len(data), 2835, 2835,
                           colours if declare else 0, 0)[:hsize]
        if hsize >= 52: info += b"".join(struct.pack("<I", m) for m in (tuple(masks) + (0, 0, 0, 0))[:(hsize - 40) // 4])
        info += b"\0" * (hsize - len(info))
    after = b"".join(struct.pack("<I", m) for m in masks[:3]) if masks and hsize == 40 else b""
    palette = b"".join(bytes((pal[3*i+2], pal[3*i+1], pal[3*i])) + b"\0" * (entry - 3) for i in range(colours))
    off = 14 + hsize + len(after) + len(palette)
    open(name, "wb").write(b"BM" + struct.pack("<IHHI", off + len(data), 0, 0, off) + info + after + palette + data)
bmp("v2-52-bitfields16.bmp", 52, 16, 3, (0x7C00, 0x03E0, 0x001F))
bmp("v2-52-rgb24.bmp", 52, 24, 0)
bmp("v3-56-rgb24.bmp", 56, 24, 0)
bmp("v3-56-bitfields32-alpha.bmp", 56, 32, 3, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), alpha=lambda x, y: (x * 7) % 256)
bmp("rgb555.bmp", 40, 16, 0)
bmp("bitfields555.bmp", 40, 16, 3, (0x7C00, 0x03E0, 0x001F))
bmp("bitfields565.bmp", 40, 16, 3, (0xF800, 0x07E0, 0x001F))
bmp("bitfields32-bgr.bmp", 40, 32, 3, (0xFF, 0xFF00, 0xFF0000))
bmp("v4-bitfields32-rgba.bmp", 108, 32, 3, (0xFF000000, 0xFF0000, 0xFF00, 0xFF), alpha=lambda x, y: (y * 11) % 256)
bmp("os2-v1-short-palette.bmp", 12, 8, 0, colours=200, entry=3)
bmp("os2-v2-64-palette.bmp", 64, 8, 0, colours=200)
bmp("os2-v2-16-palette.bmp", 16, 8, 0, colours=200, declare=False)
bmp("short-palette.bmp", 40, 8, 0, colours=200)
# Bit fields declared with no colour field at all: the 32-bit layout without them.
bmp("bitfields32-none-declared.bmp", 40, 32, 0)
b = bytearray(open("bitfields32-none-declared.bmp", "rb").read())
struct.pack_into("<I", b, 30, 3); b[14 + 40:14 + 40] = bytes(12); struct.pack_into("<I", b, 10, 14 + 40 + 12)
open("bitfields32-none-declared.bmp", "wb").write(b)
rgb.quantize(200).save("palette-reference.png")
magick("rgb.png", "BMP2:os2-im.bmp")
magick("rgb.png", "-colors", "16", "-type", "palette", "BMP2:os2-im-palette.bmp")
magick("rgb.png", "-colors", "16", "-type", "palette", "-compress", "RLE", "BMP3:rle4.bmp")
magick("rgb.png", "-colors", "200", "-type", "palette", "-compress", "RLE", "BMP3:rle8.bmp")
magick("rgba.png", "rgba-v5.bmp")
magick("rgb.png", "-define", "bmp:subtype=RGB565", "rgb565-v5.bmp")
# Icons: ImageMagick's (bitmaps with masks, PNG for the large size), Pillow's (PNG entries),
# hand-written bitmap entries of 1, 4, 8, 24 and 32 bits with masks, and an odd directory.
icon = rgba.resize((32, 32)); small = icon.resize((16, 16))
magick("rgba.png", "-resize", "32x32!", "-define", "icon:auto-resize=48,32,16", "magick.ico")
icon.save("pillow.ico", sizes=[(16, 16), (32, 32)])
def dib(img, bpp):
    w, h = img.size
    if bpp <= 8:
        q = img.convert("RGB").quantize(1 << bpp); pal = q.getpalette()[:3 * (1 << bpp)]
        pal += [0] * (3 * (1 << bpp) - len(pal)); idx = list(q.getdata())
    stride = ((w * bpp + 31) // 32) * 4
    px = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray(); bits = nb = 0
        for x in range(w):
            if bpp <= 8:
                bits = (bits << bpp) | idx[y * w + x]; nb += bpp
                if nb == 8: row.append(bits); bits = nb = 0
            else:
                r, g, b, a = img.getpixel((x, y)); row += bytes((b, g, r)) + (bytes((a,)) if bpp == 32 else b"")
        if nb: row.append(bits << (8 - nb))
        px += row + b"\0" * (stride - len(row))
    mstride = ((w + 31) // 32) * 4
    mask = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray(mstride)
        for x in range(w):
            if img.getpixel((x, y))[3] < 128: row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    palette = b"".join(bytes((pal[3*i+2], pal[3*i+1], pal[3*i], 0)) for i in range(1 << bpp)) if bpp <= 8 else b""
    return struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, bpp, 0, 0, 0, 0, 0, 0) + palette + px + mask
def ico(name, entries, fix=None):
    dirs, body = [], b""
    for img, bpp in entries:
        data = dib(img, bpp)
        dirs.append([img.size[0] % 256, img.size[1] % 256, 0, 0, 1, bpp, len(data), 6 + 16 * len(entries) + len(body)])
        body += data
    if fix: fix(dirs)
    open(name, "wb").write(struct.pack("<HHH", 0, 1, len(dirs)) + b"".join(struct.pack("<BBBBHHII", *d) for d in dirs) + body)
ico("bitmaps.ico", [(small, 8), (icon, 32), (icon, 24), (small, 1), (icon, 4)])
def odd(dirs):
    dirs[0][0] = dirs[0][1] = dirs[0][4] = dirs[0][5] = 0  # no size, planes or depth stated
    dirs[1][6] = 10 ** 6                                   # a length past the end of the file
ico("odd.ico", [(rgba.resize((48, 48)), 32), (small, 8)], odd)
rgba.resize((48, 48)).save("odd-48.png")
# An Apple icon file with a PNG entry of 32 pixels, run-length coded entries of 16 and 128 pixels
# with their masks, and a lossless JPEG 2000 entry of 256 pixels.
import io
def channel_runs(c):
    out, i = bytearray(), 0
    while i < len(c):
        j = i
        while j < len(c) and j - i < 130 and c[j] == c[i]: j += 1
        if j - i >= 3:
            out += bytes((j - i + 125, c[i])); i = j; continue
        k = i
        while k < len(c) and k - i < 128 and not (k + 2 < len(c) and c[k] == c[k + 1] == c[k + 2]): k += 1
        out.append(k - i - 1); out += c[i:k]; i = k
    return bytes(out)
def icns_entry(t, data): return t + struct.pack(">I", len(data) + 8) + data
def coded(img, t, mt, prefix=b""):
    r, g, b, a = img.split()
    return icns_entry(t, prefix + b"".join(channel_runs(c.tobytes()) for c in (r, g, b))) + icns_entry(mt, a.tobytes())
sides = {}
for side in (256, 128, 32, 16):
    sides[side] = rgba.resize((side, side)); sides[side].save("icns-%d.png" % side)
jp2, png32 = io.BytesIO(), io.BytesIO()
sides[256].save(jp2, "JPEG2000", irreversible=False); sides[32].save(png32, "PNG")
body = (icns_entry(b"ic11", png32.getvalue()) + coded(sides[16], b"is32", b"s8mk") + icns_entry(b"ic08", jp2.getvalue()) +
        coded(sides[128], b"it32", b"t8mk", b"\0\0\0\0"))
open("mixed.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
# Plain PBM: ImageMagick's (digits apart), digits run together a row at a time, and one run of
# digits with a comment inside.
magick("rgb.png", "-monochrome", "-compress", "none", "plain.pbm")
bilevel = rgb.convert("1")
rows = ["".join("1" if bilevel.getpixel((x, y)) == 0 else "0" for x in range(W)) for y in range(H)]
open("plain-joined.pbm", "w").write("P1\n%d %d\n" % (W, H) + "\n".join(rows) + "\n")
everything = "".join(rows)
open("plain-one-run.pbm", "w").write("P1 %d\n%d\n" % (W, H) + everything[:100] + "\n# a comment\n" + everything[100:])
print("OK")
)PY";

// Every test in this suite reads files from one temporary directory, filled once by running the
// fixture script before the first test. ReadsVariant derives from this class and inherits the
// static setup and teardown, so gtest runs them again for that suite: the directory and all its
// fixtures are made afresh there.
class ReaderVariants : public testing::Test {
protected:
    // If any fixture step fails, the script exits non-zero and the assertion below stops the
    // setup, printing the script's output. That output includes Python's traceback, which names
    // the failing `convert` call.
    static void SetUpTestSuite() {
        dir_ = new testpdf::TempDir;
        std::string out;
        const fs::path script = *dir_ / "fixtures.py";
        // The temporary stream is flushed and closed at the end of this statement, so the script
        // is complete on disk before Python is started on the next line.
        std::ofstream(script) << kFixtures;
        // The script path and the directory are passed through ShellQuote because they go into one
        // command string. The script takes the directory as its first argument, changes into it,
        // and writes every fixture there under the names the cases use.
        const int rc = testimage::RunCommand("/usr/bin/python3 " + testimage::ShellQuote(script.string()) + " " +
                                                 testimage::ShellQuote(dir_->path().string()),
                                             &out);
        // A non-zero exit code fails the suite's setup, and the captured output is shown with the
        // failure.
        ASSERT_EQ(rc, 0) << out;
    }
    // Resetting the pointer to null means Fixture cannot keep using a deleted directory once the
    // suite is over.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Joins a fixture name to the suite directory. It is only valid between SetUpTestSuite and
    // TearDownTestSuite, while dir_ is set.
    static fs::path Fixture(const std::string& name) { return *dir_ / name; }
    // Shared by all tests of the suite, and null outside the suite's lifetime.
    static testpdf::TempDir* dir_;
};
testpdf::TempDir* ReaderVariants::dir_ = nullptr;

// Straight RGBA samples of a representation (grey spread over the three colours).
std::vector<std::uint8_t> StraightRgba(const platform::Bitmap& b) {
    // The bitmap's colour is taken as premultiplied by alpha and divided back out here, so the
    // result can be compared with Pillow's and ImageMagick's straight RGBA.
    std::vector<std::uint8_t> out;
    // The width is cast to size_t before multiplying, so width × height × 4 is computed in size_t
    // and not in int.
    out.reserve(static_cast<std::size_t>(b.width) * b.height * 4);
    // Alpha, when present, follows the colour samples. For grey it is sample 1; for RGB it is
    // sample 3.
    const int colours = b.colorComponents();
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            // Each pixel takes `components` bytes of its row, which covers the colour samples plus
            // alpha if there is one.
            const std::uint8_t* p = b.row(y) + static_cast<std::size_t>(x) * b.components;
            // A bitmap without alpha counts as opaque throughout.
            const int a = b.hasAlpha ? p[colours] : 255;
            for (int c = 0; c < 3; ++c) {
                // For grey there is one colour sample, so index 0 is used for red, green and blue
                // alike.
                const int v = p[colours == 1 ? 0 : c];
                // Un-premultiplies with rounding. For v = 64 and a = 128, (64 × 255 + 64) / 128
                // gives 128. Zero alpha gives colour 0, because nothing can be recovered from it.
                // The min keeps values at most 255 when a sample exceeds its alpha.
                out.push_back(static_cast<std::uint8_t>(a == 0 ? 0 : a == 255 ? v : std::min(255, (v * 255 + a / 2) / a)));
            }
            out.push_back(static_cast<std::uint8_t>(a));
        }
    return out;
}

// Where `got` and `want` (straight RGBA) differ by more than `tolerance` in a visible colour, or
// at all in alpha beyond `tolerance`; premultiplied 8-bit colour is allowed its rounding, 255 / alpha.
std::string Mismatch(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want, int tolerance) {
    // Sizes are checked first, so the loop below never indexes past the shorter vector. This also
    // catches a reference picture of other dimensions, which the caller does not otherwise check.
    if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    for (std::size_t i = 0; i < got.size(); i += 4) {
        // The expected alpha decides how strictly colour is judged, since the loss from
        // premultiplying grows as alpha falls.
        const int a = want[i + 3];
        // The subtraction is done in int after promotion, so a difference in either direction is
        // measured correctly.
        if (std::abs(got[i + 3] - a) > tolerance)
            return "alpha of pixel " + std::to_string(i / 4) + ": " + std::to_string(got[i + 3]) + " for " + std::to_string(a);
        // Colour under zero expected alpha is invisible and is not compared.
        if (a == 0) continue;
        // Premultiplied 8-bit colour is off by up to one level, and un-premultiplying scales that
        // error by about 255 / a. For a = 128 the allowance is the tolerance plus 255 / 128 + 1,
        // which is 2. For a = 1 it is 256, so any colour passes.
        const int allowed = tolerance + (a == 255 ? 0 : 255 / a + 1);
        for (int c = 0; c < 3; ++c)
            if (std::abs(got[i + c] - want[i + c]) > allowed)
                return "pixel " + std::to_string(i / 4) + " sample " + std::to_string(c) + ": " +
                       std::to_string(got[i + c]) + " for " + std::to_string(want[i + c]);
    }
    // An empty string means the two match. The callers compare against "" so that any message
    // appears in the failure.
    return {};
}

// Bit flags combined with `&` in the test, with kBoth being kPillow | kMagick. A case with 0
// checks only against its reference picture.
enum Peers { kPillow = 1, kMagick = 2, kBoth = 3 };

// One row of the parameterised test: a fixture file, the peers whose decoding it must match, and
// the per-sample allowance.
struct VariantCase {
    const char* file;
    const char* coder;  // ImageMagick's name of the format
    int peers;          // the readers the pixels are checked against
    // Allowed difference per sample, in 8-bit levels, passed on to Mismatch.
    int tolerance;
    // Used by the cases with no peer, which compare against a different file, such as the PNG the
    // BMP was written from.
    const char* reference = nullptr;  // else a file whose picture Pillow gives as the expected one
};

// Each entry becomes one test, named after its file. The file names are unique, so the generated
// test names are unique too.
const VariantCase kVariantCases[] = {
    {"la16.png", "PNG", kBoth, 0},
    {"la-interlaced.png", "PNG", kBoth, 0},
    {"la16-interlaced.png", "PNG", kBoth, 0},
    {"rgb16-interlaced.png", "PNG", kBoth, 0},
    {"la-text-after.png", "PNG", kBoth, 0},
    // Pillow reads none of these TIFF files as pictures (12 bits as unscaled integers); the
    // samples span their type's range (0 to 1 for floating point), as ImageMagick reads them.
    {"rgb12.tif", "TIFF", kMagick, 1},
    {"grey12.tif", "TIFF", kMagick, 1},
    {"float16.tif", "TIFF", kMagick, 1},
    {"float32.tif", "TIFF", kMagick, 0},
    {"grey-float64.tif", "TIFF", kMagick, 0},
    {"uint32.tif", "TIFF", kMagick, 0},
    {"rgb16-pixmax.sgi", "SGI", kBoth, 0},
    // ImageMagick drops the alpha of this one; Pillow keeps it, as the header's depth says.
    {"rgba-no-alpha-bits.tga", "TGA", kPillow, 0},
    // This Pillow reads no BMP header of 52 or 56 bytes, nor OS/2 headers other than 12 and 64
    // bytes, nor bit fields in another order; ImageMagick takes a 16-bit file with a 52-byte
    // header as transparent, and reads the 64-byte OS/2 palette as if its entries were 3 bytes.
    {"v2-52-bitfields16.bmp", "BMP", 0, 8, "rgb.png"},  // 5 bits a field
    {"v2-52-rgb24.bmp", "BMP", kMagick, 0},
    {"v3-56-rgb24.bmp", "BMP", kMagick, 0},
    {"v3-56-bitfields32-alpha.bmp", "BMP", kMagick, 0},
    // 5-bit fields widen as both peers widen them, within one level (full is 255, not 248).
    {"rgb555.bmp", "BMP", kBoth, 1},
    {"bitfields555.bmp", "BMP", kBoth, 1},
    {"bitfields565.bmp", "BMP", kBoth, 1},
    {"bitfields32-bgr.bmp", "BMP", kMagick, 0},
    {"v4-bitfields32-rgba.bmp", "BMP", kBoth, 0},
    // Pillow makes this one transparent, ImageMagick black.
    {"bitfields32-none-declared.bmp", "BMP", 0, 0, "rgb.png"},
    {"os2-v1-short-palette.bmp", "BMP", kBoth, 0},
    {"os2-v2-64-palette.bmp", "BMP", kPillow, 0},
    {"os2-v2-16-palette.bmp", "BMP", 0, 0, "palette-reference.png"},
    {"short-palette.bmp", "BMP", kBoth, 0},
    {"os2-im.bmp", "BMP", kBoth, 0},
    {"os2-im-palette.bmp", "BMP", kBoth, 0},
    {"rle4.bmp", "BMP", kBoth, 0},
    {"rle8.bmp", "BMP", kBoth, 0},
    {"rgba-v5.bmp", "BMP", kBoth, 0},
    {"rgb565-v5.bmp", "BMP", kBoth, 1},
    {"plain.pbm", "PBM", kBoth, 0},
    {"plain-joined.pbm", "PBM", kBoth, 0},
    {"plain-one-run.pbm", "PBM", kMagick, 0},
};

// Combines the fixture, so the files exist, with the case parameter.
class ReadsVariant : public ReaderVariants, public testing::WithParamInterface<VariantCase> {};

// Reads only the first picture of the file and compares it, in turn, with Pillow, the reference
// picture and ImageMagick, as far as the case asks. A failed ASSERT ends the case at that peer, so
// later comparisons are then not run.
TEST_P(ReadsVariant, AsThePeersRead) {
    const VariantCase& c = GetParam();
    // The reader is chosen by the registry, not by the test. A null source means no reader took
    // the file.
    std::unique_ptr<platform::ImageSource> source = platform::OpenImageFile(Fixture(c.file));
    ASSERT_TRUE(source) << c.file;
    ImageRepresentation rep;
    ASSERT_TRUE(source->Read(0, rep)) << c.file;
    // Converted once and reused for every comparison below.
    const std::vector<std::uint8_t> got = StraightRgba(rep.bitmap);
    if (c.peers & kPillow) {
        // Pillow's RGBA mode gives straight alpha, the form StraightRgba produces.
        const testimage::Decoded want = testimage::DecodeWithPil(Fixture(c.file), "RGBA");
        ASSERT_TRUE(want.ok()) << want.error;
        // Dimensions are asserted first, so a size difference is reported as such rather than
        // through Mismatch's size message.
        ASSERT_EQ(rep.pixelsWide(), want.width);
        ASSERT_EQ(rep.pixelsHigh(), want.height);
        EXPECT_EQ(Mismatch(got, want.pixels, c.tolerance), "") << c.file << " against Pillow";
    }
    // The reference is decoded from another file, and its size is checked only through Mismatch.
    if (c.reference) {
        const testimage::Decoded want = testimage::DecodeWithPil(Fixture(c.reference), "RGBA");
        ASSERT_TRUE(want.ok()) << want.error;
        EXPECT_EQ(Mismatch(got, want.pixels, c.tolerance), "") << c.file << " against " << c.reference;
    }
    if (c.peers & kMagick) {
        // The coder is named explicitly, so ImageMagick decodes the file as that format whatever
        // its extension.
        const testimage::MagickDecoded want = testimage::DecodeWithMagick(Fixture(c.file), c.coder, "RGBA");
        ASSERT_TRUE(want.ok()) << want.error;
        ASSERT_EQ(rep.pixelsWide(), want.width);
        ASSERT_EQ(rep.pixelsHigh(), want.height);
        EXPECT_EQ(Mismatch(got, want.pixels, c.tolerance), "") << c.file << " against ImageMagick";
    }
}

// gtest accepts only letters, digits and underscores in parameter names.
INSTANTIATE_TEST_SUITE_P(Files, ReadsVariant, testing::ValuesIn(kVariantCases),
                         [](const testing::TestParamInfo<VariantCase>& info) {
                             std::string name = info.param.file;
                             // Each other character becomes an underscore, so
                             // "la16-interlaced.png" gives the test name "la16_interlaced_png".
                             std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });

// Every entry of an icon file in the directory's order, each as ImageMagick reads it; entries whose
// directory states no size or depth, or a length past the end of the file, read from their own
// headers (ImageMagick refuses that file: its entries are checked against the pictures written).
TEST_F(ReaderVariants, IconEntries) {
    // Entries are square, so one side per entry checks both width and height, in directory order.
    struct Case {
        const char* file;
        std::vector<int> widths;
    };
    // The sides follow the script. ImageMagick's auto-resize gives 48, 32 and 16. Pillow's sizes
    // give 16 and 32. The hand-written entries are small, icon, icon, small, icon, which is 16,
    // 32, 32, 16, 32.
    for (const Case& c : {Case{"magick.ico", {48, 32, 16}}, Case{"pillow.ico", {16, 32}},
                          Case{"bitmaps.ico", {16, 32, 32, 16, 32}}, Case{"odd.ico", {48, 16}}}) {
        std::unique_ptr<platform::ImageSource> source = platform::OpenImageFile(Fixture(c.file));
        ASSERT_TRUE(source) << c.file;
        // The same type is expected whatever wrote the file.
        EXPECT_EQ(source->typeIdentifier(), "com.microsoft.ico");
        ASSERT_EQ(source->count(), c.widths.size()) << c.file;
        for (std::size_t i = 0; i < c.widths.size(); ++i) {
            ImageRepresentation rep;
            ASSERT_TRUE(source->Read(i, rep)) << c.file << " #" << i;
            ASSERT_EQ(rep.pixelsWide(), c.widths[i]) << c.file << " #" << i;
            ASSERT_EQ(rep.pixelsHigh(), c.widths[i]) << c.file << " #" << i;
            // Every entry is expected to have alpha, including the 1-, 4-, 8- and 24-bit
            // hand-written ones, whose transparency can only come from their masks.
            EXPECT_TRUE(rep.hasAlpha) << c.file << " #" << i;
            std::vector<std::uint8_t> want;
            // Entry 0 of odd.ico is the 48-pixel picture saved as odd-48.png. Entry 1 is written
            // by the same code from the same small picture as entry 0 of bitmaps.ico. ImageMagick
            // reads each of those in its place.
            if (std::string(c.file) == "odd.ico") {
                const fs::path other = i == 0 ? Fixture("odd-48.png") : Fixture("bitmaps.ico");
                const testimage::MagickDecoded picture =
                    testimage::DecodeWithMagick(other.string() + "[0]", i == 0 ? "PNG" : "ICO", "RGBA");
                ASSERT_TRUE(picture.ok()) << picture.error;
                want = picture.pixels;
            } else {
                const testimage::MagickDecoded entry = testimage::DecodeWithMagick(
                    Fixture(c.file).string() + "[" + std::to_string(i) + "]", "ICO", "RGBA");
                ASSERT_TRUE(entry.ok()) << entry.error;
                want = entry.pixels;
            }
            // One level of tolerance, in colour and in alpha.
            EXPECT_EQ(Mismatch(StraightRgba(rep.bitmap), want, 1), "") << c.file << " #" << i;
        }
    }
}

// The entries of an Apple icon file, JPEG 2000 and run-length coded ones among them, from the
// largest to the smallest, each the picture it was made from; the first is the one Pillow opens.
TEST_F(ReaderVariants, IconFileEntriesLargestFirst) {
    // The script writes the entries in the order 32, 16, 256, 128, with masks following the
    // run-length entries. The source is expected to count 4 pictures, with the masks not counted
    // separately, and to order them by size.
    std::unique_ptr<platform::ImageSource> source = platform::OpenImageFile(Fixture("mixed.icns"));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->typeIdentifier(), "com.apple.icns");
    const int sides[] = {256, 128, 32, 16};
    ASSERT_EQ(source->count(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        ImageRepresentation rep;
        ASSERT_TRUE(source->Read(i, rep)) << i;
        ASSERT_EQ(rep.pixelsWide(), sides[i]);
        ASSERT_EQ(rep.pixelsHigh(), sides[i]);
        // The run-length entries carry no alpha of their own, so theirs has to come from the
        // paired s8mk or t8mk mask.
        EXPECT_TRUE(rep.hasAlpha);
        const testimage::Decoded want =
            testimage::DecodeWithPil(Fixture("icns-" + std::to_string(sides[i]) + ".png"), "RGBA");
        ASSERT_TRUE(want.ok()) << want.error;
        // No tolerance is given: the JPEG 2000 entry was saved reversibly and the run-length
        // coding is lossless, so each entry must equal its PNG exactly.
        EXPECT_EQ(Mismatch(StraightRgba(rep.bitmap), want.pixels, 0), "") << sides[i];
        if (i == 0) {
            // Pillow opening the whole file shows the 256-pixel entry, which must be the one this
            // reader puts first.
            const testimage::Decoded pillow = testimage::DecodeWithPil(Fixture("mixed.icns"), "RGBA");
            ASSERT_TRUE(pillow.ok()) << pillow.error;
            EXPECT_EQ(pillow.width, 256);
            EXPECT_EQ(Mismatch(StraightRgba(rep.bitmap), pillow.pixels, 0), "");
        }
    }
}

// Palette and bilevel TIFF files (read through libtiff's RGBA reader) in each of the eight
// orientations: the stored picture with the file's orientation, which turned shows the picture
// as ImageMagick's auto-orientation shows it.
TEST_F(ReaderVariants, TiffOrientationsOfPaletteAndBilevel) {
    // ImageMagick's -orient names, indexed by the TIFF orientation value minus 1.
    const char* names[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                           "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
    // These files are made here by `convert`, not by the fixture script: one per kind and
    // orientation value, all written into the suite directory.
    for (const char* kind : {"palette", "bilevel"}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            const fs::path file = Fixture(std::string(kind) + "-" + std::to_string(orientation) + ".tif");
            // Palette files get 16 colours, and bilevel files get ImageMagick's monochrome
            // conversion.
            const std::string colours = std::string(kind) == "palette" ? "-colors 16 -type palette" : "-monochrome";
            std::string out;
            ASSERT_EQ(testimage::RunCommand("convert " + testimage::ShellQuote(Fixture("rgb.png").string()) + " " +
                                                colours + " -orient " + names[orientation - 1] + " " +
                                                testimage::ShellQuote(file.string()),
                                            &out),
                      0)
                << out;
            // The reader is expected to keep the pixels in stored order and report the orientation
            // tag, not turn them itself.
            std::unique_ptr<platform::ImageSource> source = platform::OpenImageFile(file);
            ASSERT_TRUE(source) << file;
            ImageRepresentation rep;
            ASSERT_TRUE(source->Read(0, rep)) << file;
            // The orientation must be the tag value written, 1 to 8.
            EXPECT_EQ(rep.orientation, orientation) << file;
            // Without -auto-orient, ImageMagick gives the pixels in stored order, which is what
            // the reader's bitmap must match.
            const testimage::MagickDecoded stored = testimage::DecodeWithMagick(file, "TIFF", "RGBA");
            ASSERT_TRUE(stored.ok()) << stored.error;
            // The 16-bit colour map rounds to 8 bits one level apart in the two libraries.
            EXPECT_EQ(Mismatch(StraightRgba(rep.bitmap), stored.pixels, 1), "") << file << " as stored";

            // Turns the stored bitmap by the orientation. A result that converts to false fails
            // the assertion.
            const platform::Bitmap shown = platform::OrientedBitmap(rep.bitmap, rep.orientation);
            ASSERT_TRUE(shown);
            // ImageMagick's own upright version of the same file, written as PNG so that it
            // decodes with no orientation left to apply.
            const fs::path upright = Fixture(std::string(kind) + "-" + std::to_string(orientation) + "-upright.png");
            ASSERT_EQ(testimage::RunCommand("convert " + testimage::ShellQuote(file.string()) + " -auto-orient " +
                                                testimage::ShellQuote(upright.string()),
                                            &out),
                      0)
                << out;
            const testimage::MagickDecoded want = testimage::DecodeWithMagick(upright, "PNG", "RGBA");
            ASSERT_TRUE(want.ok()) << want.error;
            // Orientations 5 to 8 swap the axes, so the 37 × 23 picture must come out 23 × 37
            // there.
            ASSERT_EQ(shown.width, want.width) << file;
            ASSERT_EQ(shown.height, want.height) << file;
            // One level of tolerance again, for the colour map's rounding after turning.
            EXPECT_EQ(Mismatch(StraightRgba(shown), want.pixels, 1), "") << file << " as shown";
        }
    }
}

}  // namespace

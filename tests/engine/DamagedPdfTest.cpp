// Files MuPDF cannot open, unlock, find or parse a page in by itself: they are drawn from QPDF's
// repaired, decrypted copy (of the file, or of its bytes mended as viewers read them), or from
// MuPDF's own repair of them, as other viewers draw them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "engine/ConversionReport.h"
#include "platform/PdfDocument.h"
#include "support/ConversionSupport.h"
#include "support/MagickReader.h"
#include "support/TestPdf.h"

namespace {

using namespace conversiontest;

using testimage::ShellQuote;

// A one-page document as QPDF writes it, with the default drawing, encrypted as asked.
std::string Written(const testpdf::TempDir& dir, testpdf::Encryption encryption, const std::string& user = "",
                    const std::string& owner = "owner") {
    testpdf::Options options;
    options.encryption = encryption;
    options.userPassword = user;
    options.ownerPassword = owner;
    return ReadAll(testpdf::Write(dir / "written.pdf", options));
}

// The same number of bytes replaced, so that every offset stays right.
std::string Patched(std::string bytes, const std::string& from, const std::string& to) {
    EXPECT_EQ(from.size(), to.size());
    const std::size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
    return bytes;
}

// A document of one page whose page tree is written by hand.
std::string RawPages(const testpdf::TempDir& dir, const std::string& pagesObject, const std::string& pageObject) {
    const std::string content = testpdf::RawStream("0 0 1 rg 100 100 300 400 re f 1 0 0 rg 200 500 200 200 re f");
    return ReadAll(testpdf::WriteRaw(dir / "raw.pdf", {"<< /Type /Catalog /Pages 2 0 R >>", pagesObject, pageObject,
                                                       content}));
}

bool PdftoppmDraws(const fs::path& pdf, const fs::path& folder) {
    const std::string command = "pdftoppm -q -r 20 -png -f 1 -l 1 " + ShellQuote(pdf.string()) + " " +
                                ShellQuote((folder / "poppler").string()) + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Whether our picture of page 1 at 72 dpi has pdftoppm's size and pixels (the pages here are
// rectangles on whole pixels, which both rasterisers fill alike).
testing::AssertionResult SameAsPdftoppm(const fs::path& ours, const fs::path& pdf) {
    const fs::path theirs = ours.parent_path() / "pdftoppm";
    const std::string command = "pdftoppm -q -r 72 -png -f 1 -l 1 -singlefile " + ShellQuote(pdf.string()) + " " +
                                ShellQuote(theirs.string()) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return testing::AssertionFailure() << "pdftoppm drew nothing";
    const auto a = testimage::DecodeWithPil(ours, "RGB");
    const auto b = testimage::DecodeWithPil(theirs.string() + ".png", "RGB");
    fs::remove(theirs.string() + ".png");
    if (!a.ok() || !b.ok()) return testing::AssertionFailure() << a.error << b.error;
    if (a.width != b.width || a.height != b.height)
        return testing::AssertionFailure() << "ours " << a.width << " x " << a.height << ", pdftoppm's " << b.width
                                           << " x " << b.height;
    if (a.pixels != b.pixels) return testing::AssertionFailure() << "the pixels differ from pdftoppm's";
    return testing::AssertionSuccess();
}

// The value of `key` in an encryption dictionary as QPDF writes it, changed to `value`.
std::string WithKey(const std::string& bytes, const std::string& key, const std::string& from, const std::string& value) {
    return Patched(bytes, "/" + key + " " + from + " ", "/" + key + " " + value + " ");
}

struct Damage {
    const char* name;
    // The damaged file, and a file mutool draws that holds the same page.
    std::function<std::pair<std::string, std::string>(const testpdf::TempDir&)> make;
    // Checked, so that the table shows what the peer makes of each.
    enum Poppler { DrawsNothing, DrawsOtherwise, DrawsTheSame } poppler;
    // What mutool draw makes of it: nothing, or a blank page where it cannot parse the page.
    enum MuPdf { RefusesIt, DrawsItBlank } mupdf;
};

const std::string kPage =
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << >> >>";

const Damage kDamages[] = {
    // AES-256 with an empty user password, its crypt filter's key length given as 16 where 32
    // bytes are meant: MuPDF refuses the key length, QPDF and every reader opening it without
    // a password take the dictionary's own length of 256 bits.
    {"aes256-crypt-filter-length",
     [](const testpdf::TempDir& dir) {
         const std::string plain = Written(dir, testpdf::Encryption::None);
         const std::string bytes = Written(dir, testpdf::Encryption::AES_256);
         return std::make_pair(Patched(bytes, "/AESV3 /Length 32", "/AESV3 /Length 16"), plain);
     },
     Damage::DrawsOtherwise, Damage::RefusesIt},
    // The same with AES-128, its crypt filter's key length given as 32 bytes: MuPDF refuses
    // it, QPDF and pdftoppm read the file cleanly.
    {"aes128-crypt-filter-length",
     [](const testpdf::TempDir& dir) {
         const std::string plain = Written(dir, testpdf::Encryption::None);
         const std::string bytes = Written(dir, testpdf::Encryption::AES_128);
         return std::make_pair(Patched(bytes, "/AESV2 /Length 16", "/AESV2 /Length 32"), plain);
     },
     Damage::DrawsTheSame, Damage::RefusesIt},
    // A page tree that counts no page although it has one.
    {"page-tree-count-zero",
     [](const testpdf::TempDir& dir) {
         const std::string good = RawPages(dir, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kPage);
         return std::make_pair(Patched(good, "/Count 1", "/Count 0"), good);
     },
     Damage::DrawsNothing, Damage::RefusesIt},
    // A cross-reference table whose only subsection is numbered from 1 instead of 0: every
    // offset is taken for the object after its own, and no page tree is found but by a scan.
    {"xref-subsection-off-by-one",
     [](const testpdf::TempDir& dir) {
         const std::string good = RawPages(dir, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kPage);
         return std::make_pair(Patched(good, "xref\n0 ", "xref\n1 "), good);
     },
     Damage::DrawsTheSame, Damage::RefusesIt},
    // Dictionaries left open before their "endobj", as viewers' parsers close them: the
    // catalog (MuPDF cannot open the file; neither its repair nor QPDF finds the catalog), the
    // page tree (no page found), and a page's before the next object begins, its "endobj" gone.
    {"catalog-left-open",
     [](const testpdf::TempDir& dir) {
         const std::string good = RawPages(dir, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kPage);
         return std::make_pair(Patched(good, "/Pages 2 0 R >>", "/Pages 2 0 R   "), good);
     },
     Damage::DrawsTheSame, Damage::RefusesIt},
    {"page-tree-left-open",
     [](const testpdf::TempDir& dir) {
         const std::string good = RawPages(dir, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kPage);
         return std::make_pair(Patched(good, "/Count 1 >>", "/Count 1   "), good);
     },
     Damage::DrawsTheSame, Damage::RefusesIt},
    {"catalog-and-its-endobj-left-open",
     [](const testpdf::TempDir& dir) {
         const std::string good = RawPages(dir, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kPage);
         return std::make_pair(Patched(good, "/Pages 2 0 R >>\nendobj", "/Pages 2 0 R          "), good);
     },
     Damage::DrawsTheSame, Damage::RefusesIt},
    // A page's dictionary left open, alone and with its resources' dictionary: MuPDF finds the
    // page but cannot parse it, and draws a blank page.
    {"page-left-open",
     [](const testpdf::TempDir& dir) {
         const std::string good = RawPages(dir, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kPage);
         return std::make_pair(Patched(good, "/Resources << >> >>", "/Resources << >>   "), good);
     },
     Damage::DrawsOtherwise, Damage::DrawsItBlank},
    {"page-and-its-resources-left-open",
     [](const testpdf::TempDir& dir) {
         const std::string good = RawPages(dir, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kPage);
         return std::make_pair(Patched(good, "/Resources << >> >>", "/Resources <<      "), good);
     },
     Damage::DrawsTheSame, Damage::DrawsItBlank},
    // AES-256 dictionaries (revision 6, and the earlier revision 5) that claim version 4, the
    // AES-128 handler's: MuPDF refuses the key length, QPDF the /O and /U strings' length.
    {"aes256-r6-claiming-v4",
     [](const testpdf::TempDir& dir) {
         const std::string plain = Written(dir, testpdf::Encryption::None);
         return std::make_pair(WithKey(Written(dir, testpdf::Encryption::AES_256), "V", "5", "4"), plain);
     },
     Damage::DrawsTheSame, Damage::RefusesIt},
    {"aes256-r5-claiming-v4",
     [](const testpdf::TempDir& dir) {
         const std::string plain = Written(dir, testpdf::Encryption::None);
         WriteAll(dir / "plain.pdf", plain);
         const std::string command = "qpdf --allow-weak-crypto --encrypt '' owner 256 --force-R5 -- " +
                                     ShellQuote((dir / "plain.pdf").string()) + " " +
                                     ShellQuote((dir / "r5.pdf").string()) + " 2>/dev/null";
         EXPECT_EQ(std::system(command.c_str()), 0);
         const std::string r5 = ReadAll(dir / "r5.pdf");
         return std::make_pair(WithKey(r5, "V", "5", "4"), plain);
     },
     Damage::DrawsTheSame, Damage::RefusesIt},
    // Bytes that are no hex digits inserted inside the /O string of the AES-256 dictionary
    // above: viewers skip them, QPDF refuses the string.
    {"aes256-r6-with-bytes-inside-its-owner-string",
     [](const testpdf::TempDir& dir) {
         const std::string plain = Written(dir, testpdf::Encryption::None);
         std::string bytes = WithKey(Written(dir, testpdf::Encryption::AES_256), "V", "5", "4");
         const std::size_t at = bytes.find("/O <");
         EXPECT_NE(at, std::string::npos);
         if (at != std::string::npos) bytes.insert(at + 24, "3x!\x07\xff");
         return std::make_pair(bytes, plain);
     },
     Damage::DrawsTheSame, Damage::RefusesIt},
    // A dictionary inside a page's array closed by the array's `]`, the offsets moved: MuPDF
    // cannot open the file, QPDF reads the page as no object at all.
    {"dictionary-in-an-array-closed-by-its-bracket",
     [](const testpdf::TempDir& dir) {
         const std::string good = RawPages(dir, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                                           "/A [<< /B 1 >>] /Resources << >> >>");
         std::string bytes = good;
         const std::size_t at = bytes.find("/B 1 >>]");
         EXPECT_NE(at, std::string::npos);
         if (at != std::string::npos) bytes.erase(at + 5, 2);
         return std::make_pair(bytes, good);
     },
     Damage::DrawsTheSame, Damage::RefusesIt},
    // A `[` or a run of `<<` where a dictionary's key is due, which viewers skip: in the
    // catalog (offsets kept), the page tree and the page (offsets moved). MuPDF cannot open
    // the first two, and cannot parse the page of the third.
    {"bracket-where-the-catalogs-key-is-due",
     [](const testpdf::TempDir& dir) {
         const std::string good = RawPages(dir, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kPage);
         return std::make_pair(Patched(good, "/Catalog /Pages", "/Catalog[/Pages"), good);
     },
     Damage::DrawsTheSame, Damage::RefusesIt},
    {"dictionaries-opened-where-the-page-trees-key-is-due",
     [](const testpdf::TempDir& dir) {
         const std::string good = RawPages(dir, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kPage);
         std::string bytes = good;
         const std::size_t at = bytes.find("/Kids");
         EXPECT_NE(at, std::string::npos);
         if (at != std::string::npos) bytes.insert(at, "<< << << ");
         return std::make_pair(bytes, good);
     },
     Damage::DrawsTheSame, Damage::RefusesIt},
    {"bracket-where-the-pages-key-is-due",
     [](const testpdf::TempDir& dir) {
         const std::string good = RawPages(dir, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kPage);
         std::string bytes = good;
         const std::size_t at = bytes.find("/MediaBox");
         EXPECT_NE(at, std::string::npos);
         if (at != std::string::npos) bytes.insert(at, "[ ");
         return std::make_pair(bytes, good);
     },
     Damage::DrawsTheSame, Damage::DrawsItBlank},
};

class DamagedPdf : public testing::TestWithParam<Damage> {};

// MuPDF alone cannot open, unlock, find or parse a page in these; each converts without a password,
// pixel for pixel as mutool draws the undamaged page, and what pdftoppm makes of it is noted.
TEST_P(DamagedPdf, DrawnFromQpdfsCopy) {
    const Damage& damage = GetParam();
    testpdf::TempDir dir;
    const auto [damaged, reference] = damage.make(dir);
    const fs::path pdf = dir / "damaged.pdf";
    const fs::path good = dir / "good.pdf";
    WriteAll(pdf, damaged);
    WriteAll(good, reference);
    // MuPDF by itself draws nothing of it, or a blank page.
    std::string log;
    const int mutool = testimage::RunCommand("mutool draw -q -c rgb -r 72 -o " + ShellQuote((dir / "m.png").string()) +
                                                 " " + ShellQuote(pdf.string()) + " 1 2>&1",
                                             &log);
    if (damage.mupdf == Damage::RefusesIt) {
        EXPECT_NE(mutool, 0);
    } else {
        const auto drawn = testimage::DecodeWithPil(dir / "m.png", "RGB");
        ASSERT_TRUE(drawn.ok()) << drawn.error;
        EXPECT_TRUE(std::all_of(drawn.pixels.begin(), drawn.pixels.end(), [](auto v) { return v == 255; }));
    }
    EXPECT_EQ(PdftoppmDraws(pdf, dir.path()), damage.poppler != Damage::DrawsNothing);

    const fs::path out = dir / "out";
    fs::create_directory(out);
    ImageConversion record = Record(pdf, out);
    const ConversionReport report = ConvertPDFToImagesWithReport(&record);
    ASSERT_EQ(report.success, 1) << DescribeConversionReport(report);
    ASSERT_EQ(Names(out), std::vector<std::string>{"damaged.png"});
    EXPECT_TRUE(SameAsMutoolDraw(out / "damaged.png", good, 1, 72));
    if (damage.poppler == Damage::DrawsTheSame) {
        EXPECT_TRUE(SameAsPdftoppm(out / "damaged.png", pdf));
    }
    // The source is left as it was.
    EXPECT_EQ(ReadAll(pdf), damaged);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedPdf, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& info) {
                             return std::regex_replace(info.param.name, std::regex("-"), "_");
                         });

// The same refused dictionaries with a user password: locked until the password comes, a wrong
// one refused, and the owner password lets the reader copy.
TEST(DamagedPdfPasswords, RefusedEncryptionUnlockedThroughQpdf) {
    const std::pair<std::string, std::string> refusals[] = {
        {"/AESV3 /Length 32", "/AESV3 /Length 16"},  // the crypt filter's key length in bytes
        {"/V 5 ", "/V 4 "},                          // AES-256 claiming the AES-128 handler's version
    };
    for (const auto& [from, to] : refusals) {
        SCOPED_TRACE(to);
        testpdf::TempDir dir;
        const fs::path pdf = dir / "locked.pdf";
        WriteAll(pdf, Patched(Written(dir, testpdf::Encryption::AES_256, "user", "owner"), from, to));

        auto doc = platform::PdfDocument::Open(pdf);
        ASSERT_TRUE(doc);
        EXPECT_TRUE(doc->IsEncrypted());
        EXPECT_FALSE(doc->IsUnlocked());
        EXPECT_EQ(doc->PageCount(), 0);
        EXPECT_FALSE(doc->Unlock(""));
        EXPECT_FALSE(doc->Unlock("wrong"));
        EXPECT_TRUE(doc->Unlock("user"));
        EXPECT_EQ(doc->PageCount(), 1);
        EXPECT_FALSE(doc->AcceptsPassword("wrong"));
        EXPECT_TRUE(doc->AcceptsPassword("owner"));
        EXPECT_TRUE(doc->AllowsCopying());

        // Through the engine: no password, then the user password.
        const fs::path out = dir / "out";
        fs::create_directory(out);
        ImageConversion record = Record(pdf, out);
        EXPECT_EQ(ConvertPDFToImagesWithReport(&record).failure, ConversionFailure::WrongPassword);
        EXPECT_TRUE(Names(out).empty());
        record.conversionOptions.password = "user";
        const ConversionReport report = ConvertPDFToImagesWithReport(&record);
        ASSERT_EQ(report.success, 1) << DescribeConversionReport(report);
        WriteAll(dir / "good.pdf", Written(dir, testpdf::Encryption::None));
        EXPECT_TRUE(SameAsMutoolDraw(out / "locked.png", dir / "good.pdf", 1, 72));
    }
}

}  // namespace

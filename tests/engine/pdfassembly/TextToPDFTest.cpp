// Text documents become PDFs: each input kind read back by poppler, the page layout, blank pages,
// the write options, the modes and their failures.

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentWriter>

#include <cmath>
#include <functional>
#include <sstream>

#include "engine/pdfassembly/AssemblySupport.h"
#include "engine/pdfassembly/PDFAssembly.h"
#include "engine/pdfassembly/TextDocumentReaders.h"
#include "engine/pdfassembly/WordFixture.h"
#include "platform/PdfDocument.h"
#include "platform/PdfText.h"
#include "platform/PropertyList.h"
#include "support/MagickReader.h"
#include "support/TestPdf.h"

namespace fs = std::filesystem;
using assemblytest::HasInOrder;
using assemblytest::PdfInfo;
using assemblytest::PdfWords;
using assemblytest::QpdfCheckClean;
using assemblytest::ReadFile;
using assemblytest::RecordingTarget;
using assemblytest::WriteFile;
using testimage::RunCommand;
using testimage::ShellQuote;

namespace {

// Builds a conversion request from the file list, the destination and the mode; each file goes in
// with no second value, and the combine flag is stored as 1 or 0 because the field is numeric.
TextToPDFConversion Record(std::vector<fs::path> files, const fs::path& destination, bool combine) {
    TextToPDFConversion record;
    for (const fs::path& file : files) record.fileList.push_back(AssemblyFileEntry{file, std::nullopt});
    record.destinationURL = destination;
    record.combineIntoOne = combine ? 1 : 0;
    return record;
}

// Wraps one document in a combining request, so the output goes to exactly `pdf` rather than to a
// name chosen inside a folder; the tests expect the returned status to be 1 on success and 0 on
// failure.
std::uint8_t ConvertOne(const fs::path& document, const fs::path& pdf) {
    TextToPDFConversion record = Record({document}, pdf, true);
    return ConvertTextDocumentsToPDF(&record);
}

// The words "Alpha Beta Gamma Delta" in the format's own way, with a word the reader must not show.
using FixtureWriter = std::function<fs::path(const fs::path& folder)>;

// Bold and italic runs split the four words across formatting, so the reader has to join runs back
// into words. EXPECT is used here rather than ASSERT because gtest's ASSERT can only be used in
// functions that return void.
fs::path WriteOdt(const fs::path& folder) {
    QTextDocument document;
    document.setHtml("<p>Alpha <b>Beta</b></p><p><i>Gamma</i> Delta</p>");
    const fs::path file = folder / "words.odt";
    QTextDocumentWriter writer(QString::fromStdString(file.string()), "odf");
    EXPECT_TRUE(writer.write(&document));
    return file;
}

// Depends on python3 with the docx module; the script takes the output path as its only argument.
// The tab before Delta checks that a tab still separates two words, and both paths are
// shell-quoted so folders with spaces work.
fs::path WriteDocx(const fs::path& folder) {
    const fs::path file = folder / "words.docx";
    const std::string script =
        "import docx,sys\n"
        "d=docx.Document()\n"
        "p=d.add_paragraph('Alpha ')\n"
        "r=p.add_run('Beta'); r.bold=True\n"
        "p=d.add_paragraph(); r=p.add_run('Gamma'); r.italic=True\n"
        "p.add_run('\\tDelta')\n"
        "d.save(sys.argv[1])\n";
    // The script goes into the temporary folder next to the document, so nothing is left behind
    // once the folder is removed.
    WriteFile(folder / "make.py", script);
    EXPECT_EQ(RunCommand("/usr/bin/python3 " + ShellQuote((folder / "make.py").string()) + " " +
                         ShellQuote(file.string())),
              0);
    return file;
}

// Besides the visible words, this RTF carries a font table, a colour table, a generator and an
// info title, plus an ignorable `\*` group. The text of these must never reach the page. The
// Unicode escape is followed by a one-character fallback that must be skipped, which is why "?uro"
// is in the RTF case's hidden list.
const char* const kRtf =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}{\\f1\\froman Times;}}\n"
    "{\\colortbl;\\red255\\green0\\blue0;}\n"
    "{\\*\\generator Hidden;}{\\info{\\title Secret}}\n"
    "\\f0\\fs24 Alpha {\\b Beta}\\par\n"
    "{\\i\\cf1 Gamma} D\\'e9lta \\u8364?uro{\\*\\unknown Invisible}\\par}";

// Builds the property list of a web archive: a main resource holding the HTML as raw data, with
// its MIME type, text encoding and URL. It is serialized as XML, so the reader must take the words
// from the data entry.
fs::path WriteWebArchive(const fs::path& folder) {
    platform::PlistDictionary main;
    const std::string html = "<html><body><p>Alpha Beta</p><p>Gamma Delta</p></body></html>";
    main.Set("WebResourceData", platform::PlistData(html.begin(), html.end()));
    main.Set("WebResourceMIMEType", "text/html");
    main.Set("WebResourceTextEncodingName", "UTF-8");
    main.Set("WebResourceURL", "https://example.org/page.html");
    platform::PlistDictionary top;
    top.Set("WebMainResource", main);
    const fs::path file = folder / "words.webarchive";
    WriteFile(file, *platform::SerializePropertyListXML(platform::PlistValue(top)));
    return file;
}

// Bytes 0x13, 0x14 and 0x15 wrap a field. The DOC case expects its code text "HYPERLINK" to be
// hidden and its result "Delta" to be shown. The carriage returns end the paragraphs.
fs::path WriteDoc(const fs::path& folder) {
    const fs::path file = folder / "words.doc";
    EXPECT_TRUE(assemblytest::WriteWordFixture(file, "Alpha Beta\rGamma\x13 HYPERLINK \"x\" \x14 Delta\x15\r"));
    // Word's own readers take it.
    std::string out;
    // catdoc confirms the fixture independently of the reader under test, so a broken fixture
    // fails here rather than looking like a reader fault.
    EXPECT_EQ(RunCommand("catdoc " + ShellQuote(file.string()), &out), 0);
    EXPECT_NE(out.find("Alpha Beta"), std::string::npos) << out;
    return file;
}

// One input format under test: a writer that creates the document in a given folder, the words
// that must come out in this order, and strings that must not appear as any extracted word.
struct InputKind {
    const char* name;
    FixtureWriter write;
    std::vector<std::string> words;
    std::vector<std::string> hidden;
};

// The `file` helper captures the name and the bytes by value, so the returned writer still holds
// them after this function has returned. Several kinds write "words.txt", but each kind runs in
// its own temporary folder.
std::vector<InputKind> InputKinds() {
    const auto file = [](const char* name, std::string bytes) {
        return [name, bytes](const fs::path& folder) {
            WriteFile(folder / name, bytes);
            return folder / name;
        };
    };
    const std::vector<std::string> words{"Alpha", "Beta", "Gamma", "Delta"};
    std::string utf16 = "\xFF\xFE";
    // The source is plain ASCII, so each character followed by a zero byte, after the FF FE byte
    // order mark, gives little-endian UTF-16: for example "A" becomes 0x41 0x00.
    for (char c : std::string("Alpha Beta\nGamma Delta")) utf16 += std::string{c, '\0'};
    return {
        {"UTF-8 text", file("words.txt", "Alpha Beta\nGamma Delta\n"), words, {}},
        {"UTF-16 text", file("words.txt", utf16), words, {}},
        {"HTML", file("words.html", "<html><body><h1>Alpha</h1><p>Beta <b>Gamma</b></p><p>Delta</p>"
                                    "<script>Hidden()</script></body></html>"),
         words, {"Hidden()"}},
        {"RTF", file("words.rtf", kRtf), {"Alpha", "Beta", "Gamma", "D\xC3\xA9lta", "\xE2\x82\xACuro"},
         {"Hidden;", "Secret", "Invisible", "?uro"}},
        {"RTFD",
         [](const fs::path& folder) {
             // An RTFD is a folder holding TXT.rtf. The folder itself is what gets converted, and
             // only the first three words are required for it.
             fs::create_directory(folder / "words.rtfd");
             WriteFile(folder / "words.rtfd" / "TXT.rtf", kRtf);
             return folder / "words.rtfd";
         },
         {"Alpha", "Beta", "Gamma"}, {"Secret"}},
        {"ODT", WriteOdt, words, {}},
        {"DOCX", WriteDocx, words, {}},
        {"web archive", WriteWebArchive, words, {}},
        {"DOC", WriteDoc, words, {"HYPERLINK"}},
    };
}

// Each kind is converted in a fresh temporary folder and checked with qpdf without a password. An
// ASSERT failure inside the loop ends the whole test at that kind; SCOPED_TRACE names the kind in
// every failure message.
TEST(TextToPDF, EachInputKindGivesItsWordsInOrder) {
    for (const InputKind& kind : InputKinds()) {
        SCOPED_TRACE(kind.name);
        testpdf::TempDir dir;
        const fs::path source = kind.write(dir.path());
        const fs::path pdf = dir / "out.pdf";
        ASSERT_EQ(ConvertOne(source, pdf), 1);
        std::string log;
        EXPECT_TRUE(QpdfCheckClean(pdf, {}, &log)) << log;
        const std::vector<std::string> found = PdfWords(pdf);
        EXPECT_TRUE(HasInOrder(found, kind.words)) << ::testing::PrintToString(found);
        // Each hidden string is compared against whole extracted words, one at a time.
        for (const std::string& hidden : kind.hidden)
            EXPECT_EQ(std::find(found.begin(), found.end(), hidden), found.end()) << hidden;
    }
}

// The first word's box as pdftotext -bbox finds it, and every word's text.
struct WordBox {
    std::string word;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

// Parses the output of `pdftotext -bbox`, keeping only lines that hold a word element with four
// coordinates and its text; page and header lines fail the scan and are skipped. yMin counts from
// the top of the page, which is why it can be compared with the top margin.
std::vector<WordBox> WordBoxes(const fs::path& pdf) {
    std::string out;
    RunCommand("pdftotext -q -bbox " + ShellQuote(pdf.string()) + " -", &out);
    std::vector<WordBox> boxes;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        WordBox box;
        char word[256] = {};
        // `%255[^<]` reads at most 255 characters, up to the closing tag, leaving room for the
        // terminator in the 256-byte buffer. A result of 5 means all four numbers and the word
        // were read.
        if (std::sscanf(line.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">%255[^<]", &box.xMin,
                        &box.yMin, &box.xMax, &box.yMax, word) == 5) {
            box.word = word;
            boxes.push_back(box);
        }
    }
    return boxes;
}

// 120 short lines are enough for at least two pages. Every extracted word must be "Line", "odd" or
// "even", so a page number or any header text would fail the test. Every word must also start at
// or after x = 49, which checks the left margin on every page.
TEST(TextToPDF, TextStartsAtTheMarginsWithNoPageNumber) {
    testpdf::TempDir dir;
    std::string text;
    for (int i = 0; i < 120; ++i) text += "Line" + std::string(i % 2 ? " odd" : " even") + "\n";
    WriteFile(dir / "long.txt", text);
    struct Case {
        std::int64_t orientation;
        const char* size;
    };
    // No paper size is set. The expected pdfinfo strings are letter in both cases, with width and
    // height swapped for landscape.
    for (const Case& c : {Case{kPaperPortrait, "612 x 792 pts (letter)"}, Case{kPaperLandscape, "792 x 612 pts (letter)"}}) {
        SCOPED_TRACE(c.orientation);
        TextToPDFConversion record = Record({dir / "long.txt"}, dir / "long.pdf", true);
        record.leftMargin = 50;
        record.topMargin = 40;
        record.paperOrientation = c.orientation;
        ASSERT_EQ(ConvertTextDocumentsToPDF(&record), 1);
        EXPECT_EQ(PdfInfo(dir / "long.pdf", "Page size"), c.size);
        EXPECT_GE(std::stoi(PdfInfo(dir / "long.pdf", "Pages")), 2);
        const std::vector<WordBox> boxes = WordBoxes(dir / "long.pdf");
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.front().word, "Line");
        // Tolerances: 1.5 points for x, and 4 points for y to allow for the gap between the top of
        // the text line and the glyphs.
        EXPECT_NEAR(boxes.front().xMin, 50, 1.5);
        EXPECT_NEAR(boxes.front().yMin, 40, 4);
        for (const WordBox& box : boxes) {
            EXPECT_TRUE(box.word == "Line" || box.word == "odd" || box.word == "even") << box.word;
            EXPECT_GE(box.xMin, 49);
        }
    }
}

// A one-page PDF whose content stream is `content`, with Helvetica as /F1.
fs::path PageWith(const fs::path& file, const std::string& content, const std::string& extra = {}) {
    // Builds a 200 by 300 page with Helvetica as /F1. `extra` is spliced into the page dictionary
    // text just before its closing `>>`, so it can add /Rotate or /CropBox. The page is made
    // indirect and appended, and QPDFWriter overwrites the file each time.
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle page = QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 200 300] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
        "/BaseFont /Helvetica >> >> >> " +
        extra + " >>");
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    QPDFWriter writer(pdf, file.c_str());
    writer.write();
    return file;
}

// The cases together fix these rules. Text made only of spaces, an empty stream, and a white fill
// over the whole page are all blank. Text in render mode 3 (invisible) and a single grey 1x1
// square are not. Rotation does not change the answer. A zero-area crop box does not hide the dot.
// A dot outside a real crop box makes the page blank.
TEST(TextToPDF, BlankPageTable) {
    struct Case {
        const char* name;
        std::string content;
        std::string extra;
        bool blank;
    };
    // Fills a 1x1 point square at (100, 150) in grey 0.5. That is inside the media box but outside
    // the 0..50 crop box used below.
    const std::string dot = "0.5 g 100 150 1 1 re f";
    const Case cases[] = {
        {"three spaces", "BT /F1 12 Tf 20 200 Td (   ) Tj ET", "", true},
        {"six characters", "BT /F1 12 Tf 20 200 Td 3 Tr (abcdef) Tj ET", "", false},
        {"one grey pixel", dot, "", false},
        {"nothing at all", "", "", true},
        {"white paint", "1 g 0 0 200 300 re f", "", true},
        {"turned, with a dot", dot, "/Rotate 90", false},
        {"turned, blank", "", "/Rotate 90", true},
        {"empty crop box, a dot", dot, "/CropBox [0 0 0 0]", false},
        {"empty crop box, blank", "", "/CropBox [0 0 0 0]", true},
        {"dot outside the crop box", dot, "/CropBox [0 0 50 50]", true},
    };
    testpdf::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = PageWith(dir / "page.pdf", c.content, c.extra);
        // The document and the text reader are opened separately on the same file; the reference
        // names page index 0.
        auto document = platform::PdfDocument::Open(file);
        auto text = platform::PdfTextReader::Open(file, std::nullopt);
        ASSERT_TRUE(document && text);
        EXPECT_EQ(IsPDFPageBlank(PDFPageRef{document.get(), text.get(), 0}), c.blank);
    }
    // A default reference has no document and is reported as not blank.
    EXPECT_FALSE(IsPDFPageBlank(PDFPageRef{}));
}

// Two paragraphs with an empty page between them.
const char* const kRtfWithBlankPage = "{\\rtf1\\ansi First\\page\\page Last\\par}";

// Converted alone, the three pages become 2, so the empty page is dropped. Combining two copies
// gives 6 = 3 + 3, so empty pages are kept when documents are combined.
TEST(TextToPDF, BlankPagesGoPerDocumentAndStayWhenCombining) {
    testpdf::TempDir dir;
    WriteFile(dir / "gap.rtf", kRtfWithBlankPage);
    fs::create_directory(dir / "out");
    TextToPDFConversion each = Record({dir / "gap.rtf"}, dir / "out", false);
    ASSERT_EQ(ConvertTextDocumentsToPDF(&each), 1);
    EXPECT_EQ(PdfInfo(dir / "out" / "gap.pdf", "Pages"), "2");
    TextToPDFConversion combined = Record({dir / "gap.rtf", dir / "gap.rtf"}, dir / "all.pdf", true);
    ASSERT_EQ(ConvertTextDocumentsToPDF(&combined), 1);
    EXPECT_EQ(PdfInfo(dir / "all.pdf", "Pages"), "6");
    EXPECT_TRUE(HasInOrder(PdfWords(dir / "all.pdf"), {"First", "Last", "First", "Last"}));
}

// An existing "a.pdf" is never overwritten; the new output takes the stem, a space and a counter,
// so it becomes "a 1.pdf".
TEST(TextToPDF, PerDocumentNamesAreFreeAndDocumentsOfBlankPagesFail) {
    testpdf::TempDir dir;
    WriteFile(dir / "a.txt", "Words of a.");
    WriteFile(dir / "empty.txt", "");
    WriteFile(dir / "lines.txt", "\n\n\n");
    fs::create_directory(dir / "out");
    WriteFile(dir / "out" / "a.pdf", "kept");
    TextToPDFConversion record = Record({dir / "a.txt"}, dir / "out", false);
    ASSERT_EQ(ConvertTextDocumentsToPDF(&record), 1);
    EXPECT_EQ(ReadFile(dir / "out" / "a.pdf"), "kept");
    EXPECT_TRUE(HasInOrder(PdfWords(dir / "out" / "a 1.pdf"), {"Words", "of", "a."}));

    // An empty file and a file of three newlines both give only blank pages. The conversion then
    // returns 0 and writes no PDF under the document's stem.
    for (const char* blank : {"empty.txt", "lines.txt"}) {
        SCOPED_TRACE(blank);
        TextToPDFConversion none = Record({dir / blank}, dir / "out", false);
        EXPECT_EQ(ConvertTextDocumentsToPDF(&none), 0);
        EXPECT_FALSE(fs::exists(dir / "out" / (fs::path(blank).stem().string() + ".pdf")));
    }
    // No destination writes nowhere, not into the working folder.
    TextToPDFConversion nowhere = Record({dir / "a.txt"}, {}, false);
    EXPECT_EQ(ConvertTextDocumentsToPDF(&nowhere), 0);
}

TEST(TextToPDF, EmptyListsMissingFilesAndBadPaper) {
    testpdf::TempDir dir;
    WriteFile(dir / "a.txt", "Some words here.");
    // In per-document mode an empty list returns 1, because there is nothing to do. In combining
    // mode an empty list returns 0, as does a null request.
    TextToPDFConversion each = Record({}, dir.path(), false);
    EXPECT_EQ(ConvertTextDocumentsToPDF(&each), 1);
    TextToPDFConversion combined = Record({}, dir / "x.pdf", true);
    EXPECT_EQ(ConvertTextDocumentsToPDF(&combined), 0);
    EXPECT_EQ(ConvertTextDocumentsToPDF(nullptr), 0);

    struct Paper {
        const char* name;
        double width, height, left, right;
    };
    // Each paper must fail: 400 + 300 = 700 points of margin exceed the 612-point width, a width
    // of 0, a negative height, and a NaN width. None of them may leave x.pdf behind.
    const Paper papers[] = {{"margins wider than the paper", 612, 792, 400, 300},
                            {"no width", 0, 792, 10, 10},
                            {"negative height", 612, -792, 10, 10},
                            {"not a number", std::nan(""), 792, 10, 10}};
    for (const Paper& p : papers) {
        SCOPED_TRACE(p.name);
        TextToPDFConversion record = Record({dir / "a.txt"}, dir / "x.pdf", true);
        record.paperWidth = p.width;
        record.paperHeight = p.height;
        record.leftMargin = p.left;
        record.rightMargin = p.right;
        EXPECT_EQ(ConvertTextDocumentsToPDF(&record), 0);
        EXPECT_FALSE(fs::exists(dir / "x.pdf"));
    }
    // A missing document in the middle leaves no gap.
    TextToPDFConversion gap = Record({dir / "a.txt", dir / "missing.txt", dir / "a.txt"}, dir / "x.pdf", true);
    ASSERT_EQ(ConvertTextDocumentsToPDF(&gap), 1);
    EXPECT_EQ(PdfInfo(dir / "x.pdf", "Pages"), "2");
}

// The recording target stores every status passed to the page progress call. Two documents give
// the sequence 3, 3, 6, 7.
TEST(TextToPDF, StatusCodesAndCancel) {
    testpdf::TempDir dir;
    WriteFile(dir / "a.txt", "Some words here.");
    RecordingTarget target;
    TextToPDFConversion record = Record({dir / "a.txt", dir / "a.txt"}, dir / "x.pdf", true);
    record.progressTarget = &target;
    record.progressSelector = &ProgressTarget::UpdatePageProgressStatus;
    ASSERT_EQ(ConvertTextDocumentsToPDF(&record), 1);
    EXPECT_EQ(target.statuses, (std::vector<long>{3, 3, 6, 7}));

    RecordingTarget cancelling;
    // With cancelAfter set to 1, the first report cancels the conversion: it returns 0, writes no
    // file, and only the first status is recorded. The same request is reused with a new
    // destination.
    cancelling.cancelAfter = 1;
    record.progressTarget = &cancelling;
    record.destinationURL = dir / "cancelled.pdf";
    EXPECT_EQ(ConvertTextDocumentsToPDF(&record), 0);
    EXPECT_FALSE(fs::exists(dir / "cancelled.pdf"));
    EXPECT_EQ(cancelling.statuses, (std::vector<long>{3}));
}

// The old file at the destination is replaced. qpdf with the user password must show revision 6
// encryption, printing denied and extraction allowed, and the title and author must be readable.
// Without a password, qpdf --check fails.
TEST(TextToPDF, WriteOptionsAreAppliedAndAFolderAtTheTargetIsKept) {
    testpdf::TempDir dir;
    WriteFile(dir / "a.txt", "Protected words.");
    TextToPDFConversion record = Record({dir / "a.txt"}, dir / "x.pdf", true);
    record.writeOptions.userPassword = "user";
    record.writeOptions.ownerPassword = "owner";
    record.writeOptions.allowsPrinting = false;
    record.writeOptions.title = "A Title";
    record.writeOptions.author = "Somebody";
    WriteFile(dir / "x.pdf", "an old file, replaced");
    ASSERT_EQ(ConvertTextDocumentsToPDF(&record), 1);
    std::string out;
    RunCommand("qpdf --show-encryption --password=user " + ShellQuote((dir / "x.pdf").string()), &out);
    EXPECT_NE(out.find("R = 6"), std::string::npos) << out;
    EXPECT_NE(out.find("print low resolution: not allowed"), std::string::npos) << out;
    EXPECT_NE(out.find("extract for any purpose: allowed"), std::string::npos) << out;
    EXPECT_EQ(PdfInfo(dir / "x.pdf", "Title", "user"), "A Title");
    EXPECT_EQ(PdfInfo(dir / "x.pdf", "Author", "user"), "Somebody");
    EXPECT_TRUE(QpdfCheckClean(dir / "x.pdf", "user"));
    EXPECT_NE(RunCommand("qpdf --check " + ShellQuote((dir / "x.pdf").string())), 0);  // locked without it

    // When a folder sits at the destination, the conversion returns 0 and the folder and its
    // contents are left as they were.
    fs::create_directory(dir / "folder.pdf");
    WriteFile(dir / "folder.pdf" / "inside", "kept");
    record.destinationURL = dir / "folder.pdf";
    EXPECT_EQ(ConvertTextDocumentsToPDF(&record), 0);
    EXPECT_EQ(ReadFile(dir / "folder.pdf" / "inside"), "kept");
}

// The builder writes one filled page with a user password. SafeSavePDF takes the bytes, the
// target, a flag choosing the direct write, and a temporary location. With the flag false the save
// fails and the old target stays; with it true the file is written and stays encrypted, so
// pdftotext without the password fails.
TEST(TextToPDF, TheFallbackWriteKeepsTheOptions) {
    testpdf::TempDir dir;
    platform::PdfBuilder builder;
    ASSERT_EQ(builder.InsertPdfFile(PageWith(dir / "page.pdf", "0 g 10 10 50 50 re f"), 0), 1);
    PDFWriteOptions options;
    options.userPassword = "secret";
    const std::optional<std::vector<std::uint8_t>> bytes = builder.Write(options);
    ASSERT_TRUE(bytes);
    // A temporary location that cannot be written: the direct write takes over, the image
    // path's save fails and leaves the target as it was.
    const fs::path unwritable = dir / "no such folder" / "temporary";
    WriteFile(dir / "kept.pdf", "old");
    EXPECT_FALSE(SafeSavePDF(*bytes, dir / "kept.pdf", false, unwritable));
    EXPECT_EQ(ReadFile(dir / "kept.pdf"), "old");
    ASSERT_TRUE(SafeSavePDF(*bytes, dir / "direct.pdf", true, unwritable));
    std::string out;
    RunCommand("qpdf --show-encryption --password=secret " + ShellQuote((dir / "direct.pdf").string()), &out);
    EXPECT_NE(out.find("R = 6"), std::string::npos) << out;
    EXPECT_NE(RunCommand("pdftotext -q " + ShellQuote((dir / "direct.pdf").string()) + " /dev/null"), 0);
}

// The names of the fonts pdffonts lists.
std::string Fonts(const fs::path& pdf) {
    std::string out;
    RunCommand("pdffonts " + ShellQuote(pdf.string()), &out);
    return out;
}

// Three cases. Rich HTML without the flag keeps its own serif font. Rich HTML with the flag uses
// the requested monospaced font. Plain text takes the monospaced font even when the flag is 0.
TEST(TextToPDF, TextAttributesApplyToPlainTextAndToRichTextOnlyWhenAsked) {
    testpdf::TempDir dir;
    WriteFile(dir / "rich.html", "<p><span style=\"font-family:'DejaVu Serif'\">Serif words</span></p>");
    WriteFile(dir / "plain.txt", "Plain words");
    TextAttributes mono;
    mono.fontFamily = "DejaVu Sans Mono";
    mono.fontSize = 15;
    struct Case {
        const char* file;
        std::uint8_t apply;
        bool mono;
    };
    for (const Case& c : {Case{"rich.html", 0, false}, Case{"rich.html", 1, true}, Case{"plain.txt", 0, true}}) {
        SCOPED_TRACE(std::string(c.file) + (c.apply ? " applied" : ""));
        TextToPDFConversion record = Record({dir / c.file}, dir / "x.pdf", true);
        record.textAttributes = mono;
        record.applyTextAttributes = c.apply;
        ASSERT_EQ(ConvertTextDocumentsToPDF(&record), 1);
        const std::string fonts = Fonts(dir / "x.pdf");
        EXPECT_EQ(fonts.find("DejaVuSansMono") != std::string::npos, c.mono) << fonts;
        if (std::string(c.file) == "rich.html") {
            EXPECT_EQ(fonts.find("DejaVuSerif") != std::string::npos, !c.mono) << fonts;
        }
    }
}

// Each type identifier maps to its own kind; "public.text" and "com.apple.log" give different
// kinds. Matching is case-sensitive, so the upper-case RTF identifier gives none, as do an
// unrelated type and no identifier at all.
TEST(TextToPDF, KindsByTypeIdentifier) {
    const std::pair<const char*, TextDocumentKind> cases[] = {
        {"public.rtf", kTextKindRTF},
        {"com.apple.rtfd", kTextKindRTFD},
        {"public.html", kTextKindHTML},
        {"public.text", kTextKindText},
        {"com.apple.log", kTextKindPlainText},
        {"com.apple.webarchive", kTextKindWebArchive},
        {"org.oasis-open.opendocument", kTextKindODT},
        {"org.oasis-open.opendocument.text-template", kTextKindODTTemplate},
        {"org.openoffice.text-template", kTextKindOpenOfficeTemplate},
        {"org.openxmlformats.wordprocessingml.document", kTextKindDOCX},
        {"com.microsoft.word.doc", kTextKindDOC},
        {"com.apple.traditional-mac-plain-text", kTextKindMacPlainText},
        {"PUBLIC.RTF", kTextKindNone},
        {"public.jpeg", kTextKindNone},
    };
    for (const auto& [identifier, kind] : cases) EXPECT_EQ(TextDocumentKindForUTI(identifier), kind) << identifier;
    EXPECT_EQ(TextDocumentKindForUTI(std::nullopt), kTextKindNone);
}

}  // namespace

// Documents in legacy encodings are read as they declare: the RTF code page (\ansicpg) and its
// fonts' charsets (\fcharset, \cpg), an HTML meta charset, and undeclared 8-bit text as
// Windows-1252. Each is made into a PDF, read back by pdftotext; the Chinese ones (no font on
// the test machines draws them) are read back from the loaded document.
TEST(TextToPDF, LegacyEncodingsAreReadAsDeclared) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;  // UTF-8
        bool drawn;
    };
    const std::string ukrainian = "\xd3\xd5\xc2\xc0\xcb\xc0";  // "УХВАЛА" in Windows-1251
    const std::vector<Case> cases = {
        {"cp1251-font.rtf",
         "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 Times New Roman;}}\\f0 " + ukrainian +
             " \\'d3\\'f5\\'e2\\'e0\\'eb\\'e0\\par}",
         "УХВАЛА Ухвала", true},
        {"cp1251-document.rtf", "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil Arial;}}\\f0 \\'d3\\'d5\\'c2\\'c0\\'cb\\'c0\\par}",
         "УХВАЛА", true},
        // A Polish font in a Western document, and a Western font (charset 0) next to it.
        {"cp1250-font.rtf",
         "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\froman\\fcharset0 Times;}{\\f1\\fswiss\\fcharset238 Arial CE;}}"
         "\\f1 Za\\'bf\\'f3\\'b3\\'e6 \\f0 caf\\'e9 \\'93x\\'94\\par}",
         "Zażółć café “x”", true},
        {"cp1251-cpg.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f2\\fnil\\cpg1251 Arial;}}\\f2 \\'d3\\'d5\\'c2\\'c0\\'cb\\'c0\\par}", "УХВАЛА",
         true},
        // Unicode with its fallback bytes, which are skipped.
        {"unicode.rtf", "{\\rtf1\\ansi\\ansicpg1251\\uc1\\u1059\\'d3\\u1061\\'d5 \\par}", "УХ", true},
        {"cp936.rtf",
         "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}\\f0 \\'d6\\'d0\\'ce\\'c4\\par}",
         "中文", false},
        {"big5.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0\\fnil\\fcharset136 MingLiU;}}\\f0 \\'a4\\'a4\\'a4\\'e5\\par}", "中文", false},
        {"meta.html",
         "<html><head><meta charset=\"windows-1251\"><title>t</title></head><body><p>" + ukrainian + "</p></body></html>",
         "УХВАЛА", true},
        {"http-equiv.html",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-2\"></head>"
         "<body><p>Za\xbf\xf3\xb3\xe6</p></body></html>",
         "Zażółć", true},
        {"gb2312.html", "<html><head><meta charset=gb2312></head><body>\xd6\xd0\xce\xc4</body></html>", "中文", false},
        {"undeclared.html", "<html><body><p>\x93Quoted\x94 \x96 5\x80</p></body></html>", "“Quoted” – 5€", true},
        {"windows-1252.txt", "\x93Quoted\x94 \x96 5\x80 na\xefve\nsecond line\n", "“Quoted” – 5€ naïve second line", true},
        {"utf-8.txt", "\xe2\x80\x9cQuoted\xe2\x80\x9d \xe2\x80\x93 5\xe2\x82\xac\n", "“Quoted” – 5€", true},
    };
    // Splits on any whitespace, so line breaks and spacing differences between the loaded text,
    // the PDF text and the expected text do not matter.
    const auto words = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string w; in >> w;) out.push_back(w);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testpdf::TempDir dir;
        const fs::path source = dir / c.name;
        WriteFile(source, c.bytes);
        QTextDocument document;
        // Each case is first checked on the loaded document. Only cases marked as drawn are then
        // converted and read back from the PDF.
        ASSERT_TRUE(pdfassembly::LoadTextDocument(source, document));
        EXPECT_EQ(words(document.toPlainText().toStdString()), words(c.expected));
        if (!c.drawn) continue;
        const fs::path pdf = dir / "out.pdf";
        ASSERT_EQ(ConvertOne(source, pdf), 1);
        std::string text;
        // `-enc UTF-8` makes pdftotext print UTF-8, matching the expected strings.
        ASSERT_EQ(RunCommand("pdftotext -q -enc UTF-8 " + ShellQuote(pdf.string()) + " -", &text), 0);
        EXPECT_EQ(words(text), words(c.expected));
    }
    // The reader follows the line breaks of Windows-1252 text: its two lines stay two.
    testpdf::TempDir dir;
    // The trailing newline ends the second line, so the document holds three blocks: "one “two”",
    // "three", and an empty block after the final break.
    WriteFile(dir / "lines.txt", "one \x93two\x94\nthree\n");
    QTextDocument document;
    ASSERT_TRUE(pdfassembly::LoadTextDocument(dir / "lines.txt", document));
    EXPECT_EQ(document.blockCount(), 3);
    EXPECT_EQ(document.firstBlock().text().toStdString(), "one “two”");
}

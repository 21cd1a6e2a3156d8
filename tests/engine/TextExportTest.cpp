// The text export: names and ranges, which pages count, and every output kind read back by a
// reader that is not ours.

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/textexport/PDFTextExport.h"
#include "support/Isolation.h"
#include "support/MagickReader.h"
#include "support/TestPdf.h"

namespace fs = std::filesystem;
using testimage::RunCommand;
using testimage::ShellQuote;

namespace {

// A page of text lines in Helvetica (and its bold and oblique faces): each line is shown as
// written, one below the other.
struct TextPage {
    std::vector<std::string> lines;
    const char* font = "/F1";
};

fs::path WriteTextPdf(const fs::path& path, const std::vector<TextPage>& pages) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper helper(pdf);
    QPDFObjectHandle fonts = QPDFObjectHandle::parse(
        "<< /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
        "   /F2 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>"
        "   /F3 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Oblique /Encoding /WinAnsiEncoding >> >>");
    for (const TextPage& text : pages) {
        std::string content = "BT " + std::string(text.font) + " 14 Tf 72 720 Td 18 TL\n";
        for (const std::string& line : text.lines) {
            std::string escaped;
            for (char c : line) {
                if (c == '(' || c == ')' || c == '\\') escaped += '\\';
                escaped += c;
            }
            content += "(" + escaped + ") Tj T*\n";
        }
        content += "ET\n";
        QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", fonts);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    QPDFWriter writer(pdf, path.c_str());
    writer.setStaticID(true);
    writer.write();
    return path;
}

std::vector<TextPage> NumberedPages(int count) {
    std::vector<TextPage> pages;
    for (int i = 1; i <= count; ++i) pages.push_back({{"This is page " + std::to_string(i) + " of the report."}});
    return pages;
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
    return names;
}

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs of white space become one space; the ends are trimmed.
std::string Normalised(const std::string& text) {
    std::string out;
    bool space = false;
    for (unsigned char c : text) {
        if (std::isspace(c) || c == '\f') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += static_cast<char>(c);
    }
    return out;
}

PDFToTextConversion Record(const fs::path& source, const fs::path& destination, std::int32_t kind) {
    PDFToTextConversion r;
    r.sourceURL = source;
    r.destinationURL = destination;
    r.textOutputKind = kind;
    return r;
}

}  // namespace

TEST(TextExport, NamesOfOneDocumentPerPage) {
    testpdf::TempDir dir;
    struct Case {
        int pages;
        std::vector<std::string> expected;
    };
    std::vector<std::string> twelve, nine;
    for (int i = 1; i <= 12; ++i) twelve.push_back((i < 10 ? "report-0" : "report-") + std::to_string(i) + ".txt");
    for (int i = 1; i <= 9; ++i) nine.push_back("report-" + std::to_string(i) + ".txt");
    const Case cases[] = {{12, twelve}, {9, nine}, {1, {"report.txt"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pages);
        const fs::path source = WriteTextPdf(dir / ("doc" + std::to_string(c.pages) + ".pdf"), NumberedPages(c.pages));
        const fs::path out = dir / ("out" + std::to_string(c.pages));
        fs::create_directory(out);
        PDFToTextConversion r = Record(source, out, kTextUTF8);
        r.onePerPage = 1;
        r.outputBaseName = "report";
        r.outputExtension = "txt";
        ASSERT_EQ(ConvertPDFToTextDocuments(&r), 1);
        EXPECT_EQ(Names(out), std::set<std::string>(c.expected.begin(), c.expected.end()));
        EXPECT_EQ(Normalised(Read(out / c.expected.back())),
                  "This is page " + std::to_string(c.pages) + " of the report.");
    }
    // A name that is taken gets the next free one; nothing is overwritten.
    const fs::path source = dir / "doc12.pdf", out = dir / "again";
    fs::create_directory(out);
    std::ofstream(out / "report-03.txt") << "mine";
    PDFToTextConversion r = Record(source, out, kTextUTF8);
    r.onePerPage = 1;
    r.outputBaseName = "report";
    r.outputExtension = "txt";
    ASSERT_EQ(ConvertPDFToTextDocuments(&r), 1);
    EXPECT_EQ(Read(out / "report-03.txt"), "mine");
    EXPECT_EQ(Normalised(Read(out / "report-03 1.txt")), "This is page 3 of the report.");
    // Without a base name or an extension: the source's name, and none.
    const fs::path bare = dir / "bare";
    fs::create_directory(bare);
    PDFToTextConversion whole = Record(dir / "doc1.pdf", bare, kTextUTF8);
    ASSERT_EQ(ConvertPDFToTextDocuments(&whole), 1);
    EXPECT_EQ(Names(bare), std::set<std::string>{"doc1"});
}

TEST(TextExport, RangesAndTheOneDocument) {
    testpdf::TempDir dir;
    const fs::path source = WriteTextPdf(dir / "seven.pdf", NumberedPages(7));
    struct Case {
        std::int32_t type;
        std::int64_t start, end;
        std::string expected;  // the pages' numbers in the one document; empty: 0 and no file
    };
    const Case cases[] = {
        {0, 0, 0, "1234567"}, {1, 3, 0, "3"},      {1, 0, 0, ""},     {1, 8, 8, ""},
        {2, 5, 0, "567"},     {2, 2, 4, "234"},    {2, 5, 3, ""},     {2, 6, 99, "67"},
        {2, 0, 3, ""},        {7, 9, 1, "1234567"},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.start) + "-" + std::to_string(c.end));
        const fs::path out = dir / ("out" + std::to_string(k++));
        fs::create_directory(out);
        PDFToTextConversion r = Record(source, out, kTextUTF8);
        r.pageRangeType = c.type;
        r.startPage = c.start;
        r.endPage = c.end;
        r.outputExtension = "txt";
        EXPECT_EQ(ConvertPDFToTextDocuments(&r), c.expected.empty() ? 0 : 1);
        if (c.expected.empty()) {
            EXPECT_TRUE(Names(out).empty());
            continue;
        }
        ASSERT_EQ(Names(out), std::set<std::string>{"seven.txt"});
        // The pages follow each other with nothing in between.
        std::string joined;
        for (char p : c.expected) joined += std::string("This is page ") + p + " of the report.";
        EXPECT_EQ(Read(out / "seven.txt"), joined);
    }
}

TEST(TextExport, WhichPagesCount) {
    testpdf::TempDir dir;
    const fs::path source = WriteTextPdf(
        dir / "blank.pdf",
        {{{std::string(20, ' ')}}, {{std::string(19, ' ')}}, {{"x"}}, {{}}, {{std::string(5, ' ') + "y"}}});
    const fs::path out = dir / "out";
    fs::create_directory(out);
    PDFToTextConversion r = Record(source, out, kTextUTF8);
    r.onePerPage = 1;
    r.outputExtension = "txt";
    ASSERT_EQ(ConvertPDFToTextDocuments(&r), 1);
    EXPECT_EQ(Names(out), (std::set<std::string>{"blank-1.txt", "blank-3.txt", "blank-5.txt"}));

    struct Case {
        std::u16string text;
        bool taken;
    };
    const Case cases[] = {
        {std::u16string(20, u' '), true},
        {std::u16string(19, u' '), false},
        {u"\uFFFC\n\uFFFC\r\n\u2028\t", false},
        {std::u16string(20, u'\uFFFC'), true},
        {u"", false},
        {u"\u00A0a", true},
    };
    for (const Case& c : cases) EXPECT_EQ(PDFTextExtractor::IsTextTaken(c.text), c.taken) << c.text.size();

    // Nothing to take, or nothing written: 0.
    const fs::path none = dir / "none";
    fs::create_directory(none);
    PDFToTextConversion empty = Record(WriteTextPdf(dir / "empty.pdf", {{{}}, {{" "}}}), none, kTextUTF8);
    EXPECT_EQ(ConvertPDFToTextDocuments(&empty), 0);
    PDFToTextConversion unknown = Record(source, none, 8);
    EXPECT_EQ(ConvertPDFToTextDocuments(&unknown), 0);
    EXPECT_TRUE(Names(none).empty());
}

TEST(TextExport, FailuresToOpen) {
    testpdf::TempDir dir;
    std::ofstream(dir / "not.pdf") << "no PDF here";
    for (const fs::path& source : {dir / "not.pdf", dir / "missing.pdf"}) {
        PDFToTextConversion r = Record(source, dir.path(), kTextUTF8);
        try {
            ConvertPDFToTextDocuments(&r);
            ADD_FAILURE() << "nothing thrown for " << source;
        } catch (int code) {
            EXPECT_EQ(code, 301);
        }
    }
    EXPECT_EQ(ConvertPDFToTextDocuments(nullptr), 0);

    // A wrong password throws nothing; the document stays locked and gives no text.
    testpdf::Options options;
    options.encryption = testpdf::Encryption::AES_256;
    options.userPassword = "user";
    options.ownerPassword = "owner";
    const fs::path locked = testpdf::Write(dir / "locked.pdf", options);
    const fs::path out = dir / "out";
    fs::create_directory(out);
    PDFToTextConversion r = Record(locked, out, kTextUTF8);
    r.password = "wrong";
    EXPECT_EQ(ConvertPDFToTextDocuments(&r), 0);
    EXPECT_TRUE(Names(out).empty());
}

// Why the export gave 0 reaches the caller that asks; the throwing entry keeps its integer for
// the source that cannot be opened and the same byte for the rest.
TEST(TextExport, TheReasonReachesTheReport) {
    testpdf::TempDir dir;
    std::ofstream(dir / "not.pdf") << "no PDF here";
    const fs::path text = WriteTextPdf(dir / "text.pdf", {{{"A line of words on the only page"}}});
    const fs::path empty = WriteTextPdf(dir / "empty.pdf", {{{}}, {{" "}}});
    testpdf::Options options;
    options.encryption = testpdf::Encryption::AES_256;
    options.userPassword = "user";
    options.ownerPassword = "owner";
    const fs::path locked = testpdf::Write(dir / "locked.pdf", options);
    const fs::path out = dir / "out";
    fs::create_directory(out);

    struct Case {
        fs::path source;
        std::int32_t kind;
        std::int32_t rangeType;
        std::uint8_t success;
        platform::FailureKind failure;
        const char* detail;  // a part of it
        bool unopened;
    };
    const Case cases[] = {
        {text, kTextUTF8, 0, 1, platform::FailureKind::None, "", false},
        {dir / "not.pdf", kTextUTF8, 0, 0, platform::FailureKind::CannotOpen, "not a PDF", true},
        {dir / "missing.pdf", kTextUTF8, 0, 0, platform::FailureKind::CannotOpen, "No such file or directory", true},
        {dir.path(), kTextUTF8, 0, 0, platform::FailureKind::CannotOpen, "not a file", true},
        {locked, kTextUTF8, 0, 0, platform::FailureKind::WrongPassword, "locked", false},
        {text, kTextUTF8, 1, 0, platform::FailureKind::PageUnreadable, "no page 5 in 1", false},
        {empty, kTextUTF8, 0, 0, platform::FailureKind::PageUnreadable, "no page of the range has text", false},
        {text, 8, 0, 0, platform::FailureKind::WriterError, "text", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.filename().string() + " " + std::to_string(c.kind) + " " + std::to_string(c.rangeType));
        PDFToTextConversion r = Record(c.source, out, c.kind);
        r.password = "wrong";
        r.pageRangeType = c.rangeType;
        r.startPage = 5;
        const TextExportReport report = ConvertPDFToTextDocumentsWithReport(&r);
        EXPECT_EQ(report.success, c.success) << platform::DescribeFailure(report.failure);
        EXPECT_EQ(report.failure.kind, c.failure) << platform::DescribeFailure(report.failure);
        EXPECT_NE(report.failure.detail.find(c.detail), std::string::npos) << report.failure.detail;
        EXPECT_EQ(report.unopened, c.unopened);
        try {
            EXPECT_EQ(ConvertPDFToTextDocuments(&r), c.success);
            EXPECT_FALSE(c.unopened);
        } catch (int code) {
            EXPECT_TRUE(c.unopened);
            EXPECT_EQ(code, kTextExportCannotOpen);
        }
    }
    EXPECT_EQ(ConvertPDFToTextDocumentsWithReport(nullptr).failure.kind, platform::FailureKind::Unsupported);
}

TEST(TextExport, EveryKindReadBackByOthers) {
    testpdf::TempDir dir;
    const fs::path source = WriteTextPdf(
        dir / "styled.pdf", {{{"Caf\xe9 {braces} \\ back", "second line"}, "/F1"}, {{"Bold words here"}, "/F2"},
                             {{"Leaning words here"}, "/F3"}});
    std::string plain;
    RunCommand("pdftotext -enc UTF-8 " + ShellQuote(source) + " -", &plain);
    const std::string expected = Normalised(plain);
    ASSERT_NE(expected.find("Caf\xc3\xa9 {braces} \\ back"), std::string::npos) << expected;

    // unrtf's plain text is ASCII only: its HTML keeps every character.
    const std::string kHtmlText =
        "/usr/bin/python3 -c \"import html,re,sys\nt=sys.stdin.read()\n"
        "print(html.unescape(re.sub('<[^>]+>',' ',t[t.find('<body'):])))\"";
    struct Case {
        std::int32_t kind;
        const char* extension;
        std::string reader;  // prints the document's text; {} is the file
    };
    const Case cases[] = {
        {kTextUTF8, "txt", "cat {}"},
        {kTextUTF16, "txt", "iconv -f UTF-16 -t UTF-8 {}"},
        {kTextRTF, "rtf", "unrtf --html --nopict {} | " + kHtmlText},
        {kTextRTFD, "rtfd", "unrtf --html --nopict {}/TXT.rtf | " + kHtmlText},
        {kTextDOC, "doc", "antiword -w 0 -m UTF-8.txt {}"},
        {kTextDOCX, "docx", "docx2txt < {}"},
        {kTextODT, "odt", "odt2txt --encoding=UTF-8 {}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension + std::to_string(c.kind));
        const fs::path out = dir / ("kind" + std::to_string(c.kind));
        fs::create_directory(out);
        PDFToTextConversion r = Record(source, out, c.kind);
        r.outputExtension = c.extension;
        ASSERT_EQ(ConvertPDFToTextDocuments(&r), 1);
        const fs::path file = out / (std::string("styled.") + c.extension);
        ASSERT_TRUE(fs::exists(file));
        std::string command = c.reader;
        command.replace(command.find("{}"), 2, ShellQuote(file));
        std::string text;
        ASSERT_EQ(RunCommand(command, &text), 0) << text;
        // The pages follow each other directly, so the last word of one meets the next page's
        // first; compare without the spaces between words.
        std::string got = Normalised(text), want = expected;
        std::erase(got, ' ');
        std::erase(want, ' ');
        EXPECT_EQ(got, want) << Normalised(text);
        if (c.kind == kTextUTF16) {
            EXPECT_EQ(Read(file).substr(0, 2), std::string("\xFF\xFE", 2));
        }
    }
    // Bold and italic runs, as python-docx reads them.
    std::string runs;
    ASSERT_EQ(RunCommand("/usr/bin/python3 -c \"import docx,sys\nd=docx.Document(sys.argv[1])\n"
                         "print([(r.text.strip(), bool(r.bold), bool(r.italic)) for p in d.paragraphs for r in p.runs if r.text.strip()])\" " +
                             ShellQuote(dir / "kind6" / "styled.docx"),
                         &runs),
              0)
        << runs;
    EXPECT_NE(runs.find("('Bold words here', True, False)"), std::string::npos) << runs;
    EXPECT_NE(runs.find("('Leaning words here', False, True)"), std::string::npos) << runs;
    // The same in the Word 97 document, as antiword's DocBook output marks them.
    std::string docbook;
    ASSERT_EQ(RunCommand("antiword -x db " + ShellQuote(dir / "kind5" / "styled.doc"), &docbook), 0) << docbook;
    EXPECT_NE(docbook.find("<emphasis role='bold'>Bold words here"), std::string::npos) << docbook;
    EXPECT_NE(docbook.find("<emphasis>Leaning words here"), std::string::npos) << docbook;
}

// A long PDF with empty pages as one Word 97 document: antiword and catdoc read the text poppler
// reads, accented letters included, the empty pages leaving nothing.
TEST(TextExport, ManyPagesAsOneWordDocument) {
    testpdf::TempDir dir;
    std::vector<TextPage> pages;
    for (int i = 1; i <= 80; ++i) {  // more than 64 KiB of text
        TextPage page;
        if (i % 7 != 3) {
            for (int line = 1; line <= 30; ++line)
                page.lines.push_back("Page " + std::to_string(i) + ", line " + std::to_string(line) + ": caf\xe9 na\xefve \xc4rger");
        }
        pages.push_back(page);
    }
    const fs::path source = WriteTextPdf(dir / "long.pdf", pages);
    std::string plain;
    ASSERT_EQ(RunCommand("pdftotext -enc UTF-8 " + ShellQuote(source) + " -", &plain), 0);
    std::string want = Normalised(plain);
    std::erase(want, ' ');
    PDFToTextConversion r = Record(source, dir.path(), kTextDOC);
    r.outputExtension = "doc";
    ASSERT_EQ(ConvertPDFToTextDocuments(&r), 1);
    for (const char* reader : {"antiword -w 0 -m UTF-8.txt", "catdoc -w -d utf-8"}) {
        SCOPED_TRACE(reader);
        std::string text;
        ASSERT_EQ(RunCommand(std::string(reader) + " " + ShellQuote(dir / "long.doc"), &text), 0) << text;
        std::string got = Normalised(text);
        std::erase(got, ' ');
        EXPECT_EQ(got, want);
    }
}

namespace {

// Cancels once `cancelAfter` pages have been reported; records the reports and their thread.
class Recorder : public ProgressTarget {
public:
    explicit Recorder(long cancelAfter) : cancelAfter_(cancelAfter) {}
    bool isConversionCancelled() override { return cancelled_.load(); }
    void UpdatePageProgressStatus(long pageNumber) override {
        std::lock_guard guard(mutex_);
        pages.push_back(pageNumber);
        if (static_cast<long>(pages.size()) >= cancelAfter_) cancelled_.store(true);
    }
    std::vector<long> pages;

private:
    long cancelAfter_;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
};

}  // namespace

TEST(TextExport, ReportsEachPageAndStopsWhenCancelled) {
    testpdf::TempDir dir;
    const fs::path source = WriteTextPdf(dir / "five.pdf", NumberedPages(5));
    for (const std::int64_t onePerPage : {0, 1}) {
        SCOPED_TRACE(onePerPage);
        const fs::path out = dir / ("out" + std::to_string(onePerPage));
        fs::create_directory(out);
        Recorder recorder(2);
        PDFToTextConversion r = Record(source, out, kTextUTF8);
        r.onePerPage = onePerPage;
        r.progressCallback = {&recorder, &ProgressTarget::UpdatePageProgressStatus};
        ASSERT_EQ(ConvertPDFToTextDocuments(&r), 1);
        EXPECT_EQ(recorder.pages, (std::vector<long>{1, 2}));
        // What was taken before the cancel is written, in either mode.
        if (onePerPage) {
            EXPECT_EQ(Names(out), (std::set<std::string>{"five-1", "five-2"}));
        } else {
            EXPECT_EQ(Read(out / "five"), "This is page 1 of the report.This is page 2 of the report.");
        }
    }
}

// With every thread of the worker pool held by other work, the export reads the pages itself:
// page by page, with its progress and cancel between them, not the whole document before the
// first report.
TEST(TextExport, ABusyPoolLeavesCancelBetweenPages) {
    testpdf::TempDir dir;
    std::vector<TextPage> pages;
    for (int i = 1; i <= 300; ++i) {
        TextPage page;
        for (int line = 0; line < 40; ++line)
            page.lines.push_back("Line " + std::to_string(line) + " of page " + std::to_string(i) + " holds some words to read.");
        pages.push_back(page);
    }
    const fs::path source = WriteTextPdf(dir / "long.pdf", pages);
    testiso::HeldPool held;
    const auto exportTaking = [&](long cancelAfter, const char* folder) {
        fs::create_directory(dir / folder);
        Recorder recorder(cancelAfter);
        PDFToTextConversion r = Record(source, dir / folder, kTextUTF8);
        r.progressCallback = {&recorder, &ProgressTarget::UpdatePageProgressStatus};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ConvertPDFToTextDocuments(&r), 1);
        return std::chrono::steady_clock::now() - start;
    };
    const auto whole = exportTaking(1000, "whole");
    const auto cancelled = exportTaking(2, "cancelled");
    EXPECT_TRUE(held.Release());
    // Two pages read against three hundred: far less than half the time, however loaded.
    EXPECT_LT(cancelled * 4, whole) << std::chrono::duration<double>(cancelled).count() << " s against "
                                    << std::chrono::duration<double>(whole).count() << " s";
}

// The corpus files on which MuPDF's text and poppler's agree page by page, word for word (once
// poppler's joining of words hyphenated at a line end is done on ours too). On the others the
// two libraries read differently: running heads and page numbers, table cells, columns and form
// fields come in another order, glyphs without a Unicode mapping are guessed differently (⟨ ⟩ △
// and composed ∉ in GeoTopo-komprimiert.pdf), and poppler leaves out text it takes as hidden.
TEST(TextExport, CorpusPagesAsPopplerReadsThem) {
    SKIP_WITHOUT_CORPUS();
    const char* const files[] = {
        "002-trivial-libre-office-writer.pdf", "crazyones-pdfa.pdf",  "libre-office-link.pdf",
        "minimal-document.pdf",                "mistitled_outlines_example.pdf",
        "output_with_metadata_pymupdf.pdf",    "pdfkit.pdf",          "pdflatex-4-pages.pdf",
        "pdflatex-forms.pdf",                  "pdflatex-image.pdf",  "pdflatex-outline.pdf",
        "with-attachment.pdf",
    };
    const auto words = [](std::string text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '-' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
                continue;
            }
            if (!std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '\f') out += text[i];
        }
        return out;
    };
    testpdf::TempDir dir;
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const fs::path source = testpdf::CorpusDir() / name;
        const fs::path out = dir / name;
        fs::create_directory(out);
        PDFToTextConversion r = Record(source, out, kTextUTF8);
        r.onePerPage = 1;
        r.outputBaseName = "page";
        ASSERT_EQ(ConvertPDFToTextDocuments(&r), 1);
        for (const fs::directory_entry& e : fs::directory_iterator(out)) {
            const std::string file = e.path().filename();
            const std::string number = file == "page" ? "1" : file.substr(file.find('-') + 1);
            std::string poppler;
            ASSERT_EQ(RunCommand("pdftotext -q -enc UTF-8 -f " + number + " -l " + number + " " + ShellQuote(source) +
                                     " -",
                                 &poppler),
                      0);
            EXPECT_EQ(words(Read(e.path())), words(poppler)) << "page " << number;
        }
    }
}

// A page tree whose root claims far more pages than it leads to: the pages are counted as the
// page loop counts them, so the export takes the four pages there are (as mutool does) and
// neither sizes its work nor names its files by the claim.
TEST(TextExport, ALyingPageCountCostsNothing) {
    testpdf::TempDir dir;
    // The pages' texts follow each other with nothing in between: compared without white space.
    const auto squeezed = [](std::string text) {
        text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) || c == '\f'; }),
                   text.end());
        return text;
    };
    for (const char* claim : {"20000000", "1410065407", "2"}) {
        SCOPED_TRACE(claim);
        std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                            std::string("<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count ") +
                                                claim + " >>"};
        for (int i = 0; i < 4; ++i)
            objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents " +
                              std::to_string(7 + i) + " 0 R /Resources << /Font << /F1 11 0 R >> >> >>");
        for (int i = 0; i < 4; ++i)
            objects.push_back(testpdf::RawStream("BT /F1 12 Tf 20 100 Td (Claimed page " + std::to_string(i + 1) +
                                                 ") Tj ET"));
        objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        const fs::path source = testpdf::WriteRaw(dir / (std::string("lying-") + claim + ".pdf"), objects);
        const fs::path out = dir / claim;
        fs::create_directory(out);
        PDFToTextConversion whole = Record(source, out, kTextUTF8);
        whole.outputExtension = "txt";
        ASSERT_EQ(ConvertPDFToTextDocuments(&whole), 1);
        const std::string ours = Read(out / (std::string("lying-") + claim + ".txt"));
        const std::string expected = std::string(claim) == "2" ? "Claimedpage1Claimedpage2"
                                                               : "Claimedpage1Claimedpage2Claimedpage3Claimedpage4";
        EXPECT_EQ(squeezed(ours), expected);
        if (std::string(claim) != "2") {
            // mutool draws the four pages there are, then finds no fifth (poppler refuses such a file).
            std::string mupdf;
            RunCommand("mutool draw -q -F txt -o - " + ShellQuote(source.string()) + " 2>/dev/null", &mupdf);
            EXPECT_EQ(squeezed(mupdf), expected);
        }
        // One file a page, numbered by the pages there are.
        fs::create_directory(out / "pages");
        PDFToTextConversion perPage = Record(source, out / "pages", kTextUTF8);
        perPage.onePerPage = 1;
        perPage.outputBaseName = "p";
        perPage.outputExtension = "txt";
        ASSERT_EQ(ConvertPDFToTextDocuments(&perPage), 1);
        const std::set<std::string> two{"p-1.txt", "p-2.txt"}, four{"p-1.txt", "p-2.txt", "p-3.txt", "p-4.txt"};
        EXPECT_EQ(Names(out / "pages"), std::string(claim) == "2" ? two : four);
        // A page range past the pages there are is refused, whatever the claim.
        PDFToTextConversion beyond = Record(source, out, kTextUTF8);
        beyond.pageRangeType = 1;
        beyond.startPage = 5;
        EXPECT_EQ(ConvertPDFToTextDocuments(&beyond), 0);
    }
}

// Only what the page shows is its text: characters wholly outside its box (its crop box, as
// viewers show it) are left out, and the text that its annotations and form fields show
// follows the page's own (hidden ones show nothing), as pdftotext gives it.
TEST(TextExport, OnlyThePagesTextThenItsAnnotationsAndFields) {
    testpdf::TempDir dir;
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper helper(pdf);
    QPDFObjectHandle font =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", QPDFObjectHandle::newDictionary());
    resources.getKey("/Font").replaceKey("/F1", font);
    const auto appearance = [&](const std::string& words) {
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, "BT /F1 10 Tf 2 6 Td (" + words + ") Tj ET");
        stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        stream.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 140 20]"));
        stream.getDict().replaceKey("/Resources", resources);
        QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
        ap.replaceKey("/N", stream);
        return ap;
    };
    // Page 1: words inside, right of and below the media box; a note, a filled field and a
    // hidden note.
    QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 300 200] >>");
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "BT /F1 12 Tf 20 150 Td (Inside words) Tj ET\n"
                                                                   "BT /F1 12 Tf 420 150 Td (Rightwards) Tj ET\n"
                                                                   "BT /F1 12 Tf 20 -60 Td (Underneath) Tj ET\n"));
    QPDFObjectHandle note = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /FreeText /Rect [20 80 160 100] /F 4 >>");
    note.replaceKey("/AP", appearance("Annotated note"));
    QPDFObjectHandle field = QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Field value) /Rect [20 40 160 60] /F 4 >>");
    field.replaceKey("/AP", appearance("Field value"));
    field = pdf.makeIndirectObject(field);
    QPDFObjectHandle hidden = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /FreeText /Rect [150 10 290 30] /F 2 >>");
    hidden.replaceKey("/AP", appearance("Hidden note"));
    page.replaceKey("/Annots", QPDFObjectHandle::newArray({pdf.makeIndirectObject(note), field,
                                                           pdf.makeIndirectObject(hidden)}));
    helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    QPDFObjectHandle form = QPDFObjectHandle::parse("<< /DA (/F1 10 Tf 0 g) >>");
    form.replaceKey("/Fields", QPDFObjectHandle::newArray({field}));
    form.replaceKey("/DR", resources);
    pdf.getRoot().replaceKey("/AcroForm", form);
    // Page 2: a crop box that leaves the right half out.
    QPDFObjectHandle cropped = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 300 200] /CropBox [0 0 150 200] >>");
    cropped.replaceKey("/Resources", resources);
    cropped.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "BT /F1 12 Tf 20 150 Td (Kept) Tj ET\n"
                                                                      "BT /F1 12 Tf 200 150 Td (Cropped) Tj ET\n"));
    helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(cropped)), false);
    const fs::path source = dir / "boxes.pdf";
    QPDFWriter writer(pdf, source.c_str());
    writer.write();

    for (int p = 1; p <= 2; ++p) {
        SCOPED_TRACE(p);
        const fs::path out = dir / ("page" + std::to_string(p));
        fs::create_directory(out);
        PDFToTextConversion r = Record(source, out, kTextUTF8);
        r.outputExtension = "txt";
        r.outputBaseName = "text";
        r.pageRangeType = 1;
        r.startPage = p;
        ASSERT_EQ(ConvertPDFToTextDocuments(&r), 1);
        std::string poppler;
        ASSERT_EQ(RunCommand("pdftotext -q -enc UTF-8 -f " + std::to_string(p) + " -l " + std::to_string(p) + " " +
                                 ShellQuote(source.string()) + " -",
                             &poppler),
                  0);
        const std::string ours = Normalised(Read(out / "text.txt"));
        EXPECT_EQ(ours, p == 1 ? "Inside words Annotated note Field value" : "Kept");
        // pdftotext keeps what lies outside the crop box and inside the media box; mutool, as
        // viewers, does not.
        if (p == 1) {
            EXPECT_EQ(ours, Normalised(poppler));
        }
        std::string mupdf;
        RunCommand("mutool draw -q -F txt -o - " + ShellQuote(source.string()) + " " + std::to_string(p) + " 2>/dev/null",
                   &mupdf);
        if (p == 2) {
            EXPECT_EQ(ours, Normalised(mupdf));
        }
        for (const char* outside : {"Rightwards", "Underneath", "Cropped", "Hidden"})
            EXPECT_EQ(Normalised(mupdf).find(outside), std::string::npos) << outside;
    }
}

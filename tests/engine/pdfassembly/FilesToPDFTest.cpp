// Mixed files become PDFs, one each or merged with an outline: read back with mutool, qpdf and
// poppler.

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/pdfassembly/AssemblySupport.h"
#include "engine/pdfassembly/PDFAssembly.h"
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

// The parameters take the angle before the password, but FilesToPDFEntry holds them as type, file,
// password, angle, so the return swaps them into place.
FilesToPDFEntry Entry(std::int64_t type, const fs::path& file, std::optional<double> angle = std::nullopt,
                      std::optional<std::string> password = std::nullopt) {
    return FilesToPDFEntry{type, file, std::move(password), angle};
}

// Entries are moved into a freshly emplaced list; merge picks one combined file at destination (1)
// or one output per source inside it (0).
FilesToPDFConversion Record(std::vector<FilesToPDFEntry> entries, const fs::path& destination, bool merge) {
    FilesToPDFConversion record;
    record.fileList.emplace();
    for (FilesToPDFEntry& e : entries) record.fileList->push_back(std::move(e));
    record.destinationURL = destination;
    record.combineIntoOne = merge ? 1 : 0;
    return record;
}

// Pages of the given sizes; the /Rotate of the page tree's root when `inherited` is set.
struct PdfSpec {
    // Number of pages written; each is 300 by 400 points.
    int pages = 1;
    // The /Rotate value; 0 writes no /Rotate at all.
    int rotate = 0;
    bool inherited = false;
    // A PDF array in text form, parsed and set as each page's /CropBox when given.
    const char* cropBox = nullptr;
    std::vector<std::string> words;  // one a page
};

// Each page gets a Helvetica font as /F1 and a content stream that shows its word at (40, 300).
// Pages past the end of words show "Page" and their 1-based number, so page 2 of a one-word spec
// shows "Page2". Pages are appended in order, and the file is written with QPDFWriter.
fs::path WritePdf(const fs::path& file, const PdfSpec& spec) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper helper(pdf);
    for (int i = 0; i < spec.pages; ++i) {
        QPDFObjectHandle page = QPDFObjectHandle::parse(
            "<< /Type /Page /MediaBox [0 0 300 400] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
            "/BaseFont /Helvetica >> >> >> >>");
        if (spec.cropBox) page.replaceKey("/CropBox", QPDFObjectHandle::parse(spec.cropBox));
        // With inherited set, the pages carry no /Rotate of their own, so only the page tree
        // root's value applies to them.
        if (spec.rotate && !spec.inherited) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(spec.rotate));
        const std::string word = i < static_cast<int>(spec.words.size()) ? spec.words[i] : "Page" + std::to_string(i + 1);
        page.replaceKey("/Contents",
                        QPDFObjectHandle::newStream(&pdf, "BT /F1 18 Tf 40 300 Td (" + word + ") Tj ET"));
        helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    // The inherited rotation goes on the /Pages root after all pages are added, so every page
    // inherits it.
    if (spec.inherited) pdf.getRoot().getKey("/Pages").replaceKey("/Rotate", QPDFObjectHandle::newInteger(spec.rotate));
    QPDFWriter writer(pdf, file.c_str());
    writer.write();
    return file;
}

// `pdfinfo`'s rotation of each page.
std::vector<int> Rotations(const fs::path& pdf) {
    // pdfinfo is asked for pages 1 to 999, and each "Page N rot: R" line gives one rotation in the
    // order printed. Lines that do not match both numbers are skipped, so a file that cannot be
    // read gives an empty list.
    std::string out;
    RunCommand("pdfinfo -f 1 -l 999 " + ShellQuote(pdf.string()), &out);
    std::vector<int> rotations;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        int page = 0, rotation = 0;
        if (std::sscanf(line.c_str(), "Page %d rot: %d", &page, &rotation) == 2) rotations.push_back(rotation);
    }
    return rotations;
}

// Expected rotation is the source's plus the entry's angle when the table treats the angle as a
// turn: 270 + 180 = 450 gives 90, and -90 from 0 gives 270. 360 and 45 leave the source's value,
// and an inherited 90 plus 90 is read back as 180 on each page. Both modes are checked on both
// pages.
TEST(FilesToPDF, PdfRotationTable) {
    struct Case {
        const char* name;
        int rotate;
        bool inherited;
        std::optional<double> angle;
        int expected;
    };
    const Case cases[] = {
        {"270 + 180", 270, false, 180.0, 90}, {"360 is none", 90, false, 360.0, 90},
        {"45 is none", 0, false, 45.0, 0},    {"-90", 0, false, -90.0, 270},
        {"inherited", 90, true, 90.0, 180},   {"no angle", 180, true, std::nullopt, 180},
    };
    testpdf::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfSpec spec;
        spec.pages = 2;
        spec.rotate = c.rotate;
        spec.inherited = c.inherited;
        const fs::path source = WritePdf(dir / "turned.pdf", spec);
        // The output folder is emptied each case, so a file from the previous case cannot be read
        // back as this case's result.
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        FilesToPDFConversion each = Record({Entry(kFileTypePDF, source, c.angle)}, dir / "out", false);
        ASSERT_EQ(ConvertFilesToPDF(&each), 1);
        // One per file, the output keeps the source's file name inside the destination folder.
        EXPECT_EQ(Rotations(dir / "out" / "turned.pdf"), (std::vector<int>{c.expected, c.expected}));
        FilesToPDFConversion merge = Record({Entry(kFileTypePDF, source, c.angle)}, dir / "merged.pdf", true);
        ASSERT_EQ(ConvertFilesToPDF(&merge), 1);
        EXPECT_EQ(Rotations(dir / "merged.pdf"), (std::vector<int>{c.expected, c.expected}));
        // Besides rotation, the merged output must pass qpdf's check without complaint.
        EXPECT_TRUE(QpdfCheckClean(dir / "merged.pdf"));
    }
}

// Writes a plain one-page PDF, then has the qpdf command line encrypt it with 256-bit keys, user
// password "user" and owner password "owner". Any restriction flags go before "--". EXPECT rather
// than ASSERT lets the caller go on if qpdf fails.
fs::path Locked(const fs::path& dir, const char* name, const char* restrictions = "") {
    const fs::path plain = WritePdf(dir / (std::string(name) + "-plain.pdf"), PdfSpec{});
    const fs::path locked = dir / name;
    EXPECT_EQ(RunCommand("qpdf --encrypt user owner 256 " + std::string(restrictions) + " -- " +
                         ShellQuote(plain.string()) + " " + ShellQuote(locked.string())),
              0);
    return locked;
}

// A source that cannot be opened with the rights needed is copied byte for byte and still counts
// as 1: a wrong or no password, or the user password when printing is denied. With the owner
// password, or the user password and no restrictions, it is rewritten: turned 90 and without
// encryption.
TEST(FilesToPDF, OnePerFileCopiesWhatItCannotRewrite) {
    testpdf::TempDir dir;
    const fs::path locked = Locked(dir.path(), "locked.pdf");
    const fs::path unprintable = Locked(dir.path(), "unprintable.pdf", "--print=none");
    WriteFile(dir / "broken.pdf", "%PDF-1.4 nothing else");
    fs::create_directory(dir / "out");
    struct Case {
        const char* name;
        FilesToPDFEntry entry;
        std::uint8_t result;
        bool copied;  // the output is the source, byte for byte
    };
    const Case cases[] = {
        {"wrong password", Entry(kFileTypePDF, locked, 90.0, "wrong"), 1, true},
        {"no password", Entry(kFileTypePDF, locked, 90.0), 1, true},
        {"user password, printing denied", Entry(kFileTypePDF, unprintable, 90.0, "user"), 1, true},
        {"owner password, printing denied", Entry(kFileTypePDF, unprintable, 90.0, "owner"), 1, false},
        {"right password", Entry(kFileTypePDF, locked, 90.0, "user"), 1, false},
        {"not a PDF", Entry(kFileTypePDF, dir / "broken.pdf"), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output path is the source's name in the out folder; removing it first makes the
        // exists and byte checks see only this case's work.
        const fs::path output = dir / "out" / c.entry.filePath->filename();
        fs::remove(output);
        FilesToPDFConversion record = Record({c.entry}, dir / "out", false);
        EXPECT_EQ(ConvertFilesToPDF(&record), c.result);
        if (c.result == 0) {
            // A source that is not a PDF gives 0 and leaves no output file behind.
            EXPECT_FALSE(fs::exists(output));
            continue;
        }
        // copied decides which way the comparison must go: equal bytes for a copy, different bytes
        // for a rewrite.
        EXPECT_EQ(ReadFile(output) == ReadFile(*c.entry.filePath), c.copied);
        if (!c.copied) {
            // Rewritten: turned, and without the source's encryption.
            EXPECT_EQ(Rotations(output), std::vector<int>{90});
            EXPECT_TRUE(QpdfCheckClean(output));
        }
    }

    // An unknown kind does nothing and leaves the result; a missing list or destination fails.
    FilesToPDFConversion unknown = Record({Entry(4, locked)}, dir / "out2", false);
    // The unknown-kind run neither changes the byte from 1 nor creates its destination folder
    // out2.
    EXPECT_EQ(ConvertFilesToPDF(&unknown), 1);
    EXPECT_FALSE(fs::exists(dir / "out2"));
    FilesToPDFConversion noList = Record({}, dir / "out", false);
    // Resetting the optional list leaves the record with no list at all, not an empty one, and
    // that gives 0.
    noList.fileList.reset();
    EXPECT_EQ(ConvertFilesToPDF(&noList), 0);
    // An empty path as destination for a merge gives 0.
    FilesToPDFConversion noDestination = Record({Entry(kFileTypePDF, locked)}, {}, true);
    EXPECT_EQ(ConvertFilesToPDF(&noDestination), 0);
    EXPECT_EQ(ConvertFilesToPDF(nullptr), 0);
}

// mutool's outline lines, indentation kept, the zoom part of each address dropped.
std::vector<std::string> Outline(const fs::path& pdf) {
    // mutool prints one line per entry, with leading markers and tabs showing depth, then the
    // title and the address. The output is split into lines, keeping their indentation.
    std::string out;
    RunCommand("mutool show " + ShellQuote(pdf.string()) + " outline", &out);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("warning:", 0) == 0) continue;  // mutool's word on an entry without destination
        // Everything from "&zoom" onward is cut, so a line like "#page=2&zoom=..." compares as
        // "#page=2" regardless of the viewer position mutool reports.
        const std::size_t zoom = line.find("&zoom");
        if (zoom != std::string::npos) line.erase(zoom);
        lines.push_back(line);
    }
    return lines;
}

TEST(FilesToPDF, MergeKeepsEveryFilesPagesUnderItsOutlineEntry) {
    // Needs the corpus folder; skipped without it.
    SKIP_WITHOUT_CORPUS();
    testpdf::TempDir dir;
    // A PDF with an outline of its own (pdflatex's, three levels, pages 2 to 4 of 4).
    const fs::path outlined = testpdf::CorpusDir() / "pdflatex-outline.pdf";
    // A picture, made by Pillow.
    ASSERT_EQ(RunCommand("/usr/bin/python3 -c " +
                         ShellQuote("from PIL import Image; Image.new('RGB', (50, 40), (10, 120, 200)).save('" +
                                    (dir / "picture.png").string() + "')")),
              0);
    // A text document whose first page is blank.
    WriteFile(dir / "notes.rtf", "{\\rtf1\\ansi \\page Notes text\\par}");
    // Given with the wrong password below, the locked PDF adds no pages and no outline entry,
    // while the merge still gives 1 from the other three sources.
    const fs::path locked = Locked(dir.path(), "locked.pdf");
    FilesToPDFConversion record = Record({Entry(kFileTypePDF, outlined), Entry(kFileTypeImage, dir / "picture.png"),
                                          Entry(kFileTypeText, dir / "notes.rtf"),
                                          Entry(kFileTypePDF, locked, std::nullopt, "wrong")},
                                         dir / "merged.pdf", true);
    RecordingTarget target;
    record.progressTarget = &target;
    record.progressSelector = &ProgressTarget::UpdatePageProgressStatus;
    // imageType is set to PNG output for the picture entry.
    record.imageType = kOutputPNG;
    ASSERT_EQ(ConvertFilesToPDF(&record), 1);
    // The progress values sent to the target are compared as a whole sequence, so any extra,
    // missing or reordered call fails.
    EXPECT_EQ(target.statuses, (std::vector<long>{3, 3, 3, 3, 6, 7}));
    std::string out;
    RunCommand("qpdf --show-npages " + ShellQuote((dir / "merged.pdf").string()), &out);
    // Six pages: four from the outlined PDF, then the picture at page 5 and the notes at page 6,
    // as the outline below expects.
    EXPECT_EQ(out, "6\n");
    EXPECT_TRUE(QpdfCheckClean(dir / "merged.pdf"));
    EXPECT_TRUE(HasInOrder(PdfWords(dir / "merged.pdf"), {"Notes", "text"}));

    // mutool starts each line with one marker character. Putting a tab after it shifts the
    // source's entry one level deeper, under the file's own entry "pdflatex-outline" at page 1,
    // while page numbers stay as in the source.
    std::vector<std::string> source = Outline(outlined);
    std::vector<std::string> expected{"-\t\"pdflatex-outline\"\t#page=1"};
    for (const std::string& line : source) {
        // The source's entries, one level down, on the same pages.
        ASSERT_FALSE(line.empty());
        expected.push_back(line.substr(0, 1) + "\t" + line.substr(1));
    }
    // The picture and the notes become top-level entries named by their file stems, on the first
    // page each contributes.
    expected.push_back("|\t\"picture\"\t#page=5");
    expected.push_back("|\t\"notes\"\t#page=6");
    const std::vector<std::string> merged = Outline(dir / "merged.pdf");
    // On failure the qpdf page count output is printed with the difference.
    EXPECT_EQ(merged, expected) << out;
}

// A merge hands its memory back after it returns: the document is whole when it does, merges at
// once on two threads and merges in quick turn into the same file are each whole, and a source
// may be replaced as soon as its merge is done.
TEST(FilesToPDF, MergesSideBySideAndInQuickTurnAreWhole) {
    // Two threads each merge three times into their own merged-t.pdf. Each round's own source has
    // round + 1 pages, so a stale or mixed result shows in the page count or in the title of the
    // last outline entry.
    SKIP_WITHOUT_CORPUS();
    testpdf::TempDir dir;
    const fs::path outlined = testpdf::CorpusDir() / "pdflatex-outline.pdf";
    const std::vector<std::string> outline = Outline(outlined);
    ASSERT_FALSE(outline.empty());
    // A merge holds the corpus document's four pages and then ownPages more; the outline holds the
    // source's lines plus two file entries, the last being the own file's title at page 5, the
    // first page after the four.
    const auto check = [&](const fs::path& merged, int ownPages, const std::string& title) {
        std::string out;
        RunCommand("qpdf --show-npages " + ShellQuote(merged.string()), &out);
        EXPECT_EQ(out, std::to_string(4 + ownPages) + "\n") << merged;
        EXPECT_TRUE(QpdfCheckClean(merged)) << merged;
        const std::vector<std::string> lines = Outline(merged);
        ASSERT_EQ(lines.size(), outline.size() + 2) << merged;
        EXPECT_EQ(lines.back(), "|\t\"" + title + "\"\t#page=5") << merged;
    };
    const auto pages = [](int n) {
        PdfSpec spec;
        spec.pages = n;
        return spec;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                const std::string name = "own-" + std::to_string(t) + "-" + std::to_string(round);
                // Round 2 of thread 1 writes own-1-2.pdf with 3 pages and expects 7 pages in
                // merged-1.pdf.
                const fs::path own = WritePdf(dir / (name + ".pdf"), pages(round + 1));
                const fs::path merged = dir / ("merged-" + std::to_string(t) + ".pdf");
                FilesToPDFConversion record = Record({Entry(kFileTypePDF, outlined), Entry(kFileTypePDF, own)}, merged, true);
                ASSERT_EQ(ConvertFilesToPDF(&record), 1);
                check(merged, round + 1, name);
                // The source replaced at once: the merge made holds its own copy.
                WritePdf(own, pages(7));
                check(merged, round + 1, name);
            }
        });
    for (std::thread& t : threads) t.join();
}

// A program may exit while the memory of its last merge is still being given back: each run is a
// fresh process that merges corpus documents twice (nothing of QPDF's used before) and exits at
// once.
TEST(FilesToPDFDeathTest, AProgramExitingRightAfterAMergeExitsCleanly) {
    // Needs the corpus; skipped without it.
    SKIP_WITHOUT_CORPUS();
    // In gtest's threadsafe style, the child runs the test binary again up to this death test, so
    // every step before EXPECT_EXIT runs twice, once in each process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<FilesToPDFEntry> entries;
    int pages = 0;
    for (const char* name : {"GeoTopo-komprimiert.pdf", "pdflatex-outline.pdf", "pdflatex-forms.pdf"}) {
        entries.push_back(Entry(kFileTypePDF, testpdf::CorpusDir() / name));
        std::string out;
        RunCommand("qpdf --show-npages " + ShellQuote((testpdf::CorpusDir() / name).string()), &out);
        // The expected total is the sum of the three corpus documents' page counts, each read as
        // the leading number of qpdf's output.
        pages += std::atoi(out.c_str());
    }
    // The runs write where this process says (through the environment).
    std::optional<testpdf::TempDir> made;
    fs::path folder;
    // The parent makes the folder and puts its path in the environment; the re-run child finds the
    // variable and writes into the same folder rather than making one the parent never sees.
    if (const char* given = std::getenv("VELLIPSE_TEST_MERGE_FOLDER")) {
        folder = given;
    } else {
        made.emplace();
        folder = made->path();
        ::setenv("VELLIPSE_TEST_MERGE_FOLDER", folder.c_str(), 1);
    }
    const fs::path merged = folder / "merged.pdf";
    // Five separate children, each checked by page count and then removed, so a later run cannot
    // pass on an earlier run's file.
    for (int run = 0; run < 5; ++run) {
        EXPECT_EXIT(
            {
                // Two merges: the second runs while the first's documents are being freed.
                for (int merge = 0; merge < 2; ++merge) {
                    // Both merges go to the same file; any result other than 1 ends the child with
                    // code 1, which fails the exit-code check.
                    FilesToPDFConversion record = Record(entries, merged, true);
                    if (ConvertFilesToPDF(&record) != 1) std::exit(1);
                }
                std::exit(0);
            },
            testing::ExitedWithCode(0), "")
            << run;
        // The parent reads the file the child left and expects the summed count of the three
        // documents.
        std::string out;
        RunCommand("qpdf --show-npages " + ShellQuote(merged.string()), &out);
        EXPECT_EQ(out, std::to_string(pages) + "\n") << run;
        fs::remove(merged);
    }
    ::unsetenv("VELLIPSE_TEST_MERGE_FOLDER");
}

// A child made by fork has none of its parent's threads, also not those a merge left to free its
// documents: a merge there works with threads of its own.
TEST(FilesToPDF, AMergeInAChildMadeByForkAfterAMerge) {
    // Needs the corpus; skipped without it.
    SKIP_WITHOUT_CORPUS();
    testpdf::TempDir dir;
    const fs::path outlined = testpdf::CorpusDir() / "pdflatex-outline.pdf";
    // A first merge in the parent, so the child is forked from a process that has already merged.
    FilesToPDFConversion first = Record({Entry(kFileTypePDF, outlined)}, dir / "first.pdf", true);
    ASSERT_EQ(ConvertFilesToPDF(&first), 1);
    // By then the first merge's thread has freed its documents and waits for the next merge.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const fs::path merged = dir / "child.pdf";
    // The child merges the outlined document twice and exits through _exit with 0 only if the
    // merge gave 1; _exit keeps the child from running the parent's exit-time handlers and test
    // teardown.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FilesToPDFConversion again = Record({Entry(kFileTypePDF, outlined), Entry(kFileTypePDF, outlined)}, merged, true);
        ::_exit(ConvertFilesToPDF(&again) == 1 ? 0 : 1);
    }
    int status = 0;
    pid_t ended = 0;
    // The parent polls without blocking, up to 1200 times 50 ms, one minute; ended stays 0 while
    // the child is still running.
    for (int wait = 0; wait < 1200 && (ended = ::waitpid(child, &status, WNOHANG)) == 0; ++wait) ::usleep(50 * 1000);
    // A child still running after a minute is killed and reaped, so no process is left behind when
    // the assertion below fails.
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_EQ(ended, child) << "the child's merge did not end in a minute";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string out;
    RunCommand("qpdf --show-npages " + ShellQuote(merged.string()), &out);
    // Two copies of the four-page corpus document give eight pages.
    EXPECT_EQ(out, "8\n");
    EXPECT_TRUE(QpdfCheckClean(merged));
}

// The source's outline has A and B linking to each other as /Next, so walking it by /Next alone
// would never end. The merge must still finish, keep both titles once, drop B's destination and
// not copy the page outside the tree.
TEST(FilesToPDF, SourceOutlinesAreWalkedOnceAndDanglingDestinationsDropped) {
    testpdf::TempDir dir;
    // Two pages with a crop box; an outline A -> B -> A (a cycle), B pointing at a page that
    // is in no page tree.
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper helper(pdf);
    std::vector<QPDFObjectHandle> pages;
    for (int i = 0; i < 2; ++i) {
        // Both pages have a crop box of [10 20 290 380] inside their 300 by 400 media box; the
        // file's outline entry is expected to aim at the crop box's top-left corner, (10, 380).
        QPDFObjectHandle page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 300 400] /CropBox [10 20 290 380] >>"));
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "0 g 50 50 100 100 re f"));
        helper.addPage(QPDFPageObjectHelper(page), false);
        pages.push_back(helper.getAllPages().back().getObjectHandle());
    }
    // orphan is an indirect page object that is never added to the page tree, so B's destination
    // points at no page.
    QPDFObjectHandle orphan = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 9 9] >>"));
    QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines /Count 2 >>"));
    QPDFObjectHandle a = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (A) >>"));
    QPDFObjectHandle b = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (B) >>"));
    // The destination is parsed with null as its first item and then given the page handle, since
    // text parsing cannot name this page object.
    QPDFObjectHandle destA = QPDFObjectHandle::parse("[null /Fit]");
    destA.setArrayItem(0, pages[1]);
    a.replaceKey("/Dest", destA);
    QPDFObjectHandle destB = QPDFObjectHandle::parse("[null /Fit]");
    destB.setArrayItem(0, orphan);
    b.replaceKey("/Dest", destB);
    a.replaceKey("/Parent", outlines);
    b.replaceKey("/Parent", outlines);
    a.replaceKey("/Next", b);
    // B's /Next goes back to A, closing the cycle, although /Last is B.
    b.replaceKey("/Next", a);
    outlines.replaceKey("/First", a);
    outlines.replaceKey("/Last", b);
    pdf.getRoot().replaceKey("/Outlines", outlines);
    const fs::path source = dir / "cyclic.pdf";
    QPDFWriter writer(pdf, source.c_str());
    writer.write();

    FilesToPDFConversion record = Record({Entry(kFileTypePDF, source)}, dir / "merged.pdf", true);
    ASSERT_EQ(ConvertFilesToPDF(&record), 1);
    EXPECT_TRUE(QpdfCheckClean(dir / "merged.pdf"));
    std::string json;
    RunCommand("qpdf --json --json-key=outlines " + ShellQuote((dir / "merged.pdf").string()), &json);
    // The file's entry points at the crop box's top-left corner of the first page.
    json.erase(std::remove_if(json.begin(), json.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
               json.end());
    // A /XYZ destination at left 10, top 380 with no zoom is the crop box's top-left corner on the
    // first page.
    EXPECT_NE(json.find("\"/XYZ\",10,380,null"), std::string::npos) << json;
    // B, whose page is in no page tree, keeps its title and loses its destination.
    EXPECT_NE(json.find("\"dest\":null,\"destpageposfrom1\":null"), std::string::npos) << json;
    // The file's entry "cyclic" is on page 1, with A and B once each under it: A on page 2 with
    // its Fit view, and B with no destination.
    EXPECT_EQ(Outline(dir / "merged.pdf"),
              (std::vector<std::string>{"-\t\"cyclic\"\t#page=1", "|\t\t\"A\"\t#page=2&view=Fit", "|\t\t\"B\"\t(null)"}));
    // The page outside the tree was not copied.
    RunCommand("qpdf --show-npages " + ShellQuote((dir / "merged.pdf").string()), &json);
    // Only the two tree pages are in the merged file.
    EXPECT_EQ(json, "2\n");
}

TEST(FilesToPDF, AMergeOfFailuresWritesNothingAndAFolderAtTheTargetIsKept) {
    testpdf::TempDir dir;
    WriteFile(dir / "broken.jpg", "no picture");
    WriteFile(dir / "empty.txt", "");
    const fs::path locked = Locked(dir.path(), "locked.pdf");
    // None of these five entries gives pages: a picture that is not one, an empty text file, a
    // locked PDF with no password, a PDF that does not exist, and a kind of 7. So the merge gives
    // 0 and writes no file.
    FilesToPDFConversion record = Record({Entry(kFileTypeImage, dir / "broken.jpg"), Entry(kFileTypeText, dir / "empty.txt"),
                                          Entry(kFileTypePDF, locked), Entry(kFileTypePDF, dir / "missing.pdf"),
                                          Entry(7, dir / "empty.txt")},
                                         dir / "merged.pdf", true);
    EXPECT_EQ(ConvertFilesToPDF(&record), 0);
    EXPECT_FALSE(fs::exists(dir / "merged.pdf"));

    // A folder with a file in it stands at the target path.
    fs::create_directory(dir / "folder.pdf");
    WriteFile(dir / "folder.pdf" / "inside", "kept");
    FilesToPDFConversion intoFolder = Record({Entry(kFileTypePDF, WritePdf(dir / "one.pdf", PdfSpec{}))},
                                             dir / "folder.pdf", true);
    // The merge asks for an output user password, so an encrypted write into the folder is what
    // must fail, with the folder's contents kept.
    intoFolder.writeOptions.userPassword = "pw";
    EXPECT_EQ(ConvertFilesToPDF(&intoFolder), 0);
    EXPECT_EQ(ReadFile(dir / "folder.pdf" / "inside"), "kept");
    intoFolder.destinationURL = dir / "one-merged.pdf";
    // The same record, now aimed at a free path, gives 1.
    ASSERT_EQ(ConvertFilesToPDF(&intoFolder), 1);
    std::string out;
    RunCommand("qpdf --show-encryption --password=pw " + ShellQuote((dir / "one-merged.pdf").string()), &out);
    // R = 6 is the revision of the PDF standard security handler used for AES-256, so the output
    // is encrypted with the requested password.
    EXPECT_NE(out.find("R = 6"), std::string::npos) << out;
}

TEST(FilesToPDF, HtmlFilesByName) {
    // Accepted: a stem followed by .html or .htm, all lower case or all upper case.
    for (const char* name : {"a.html", "a.HTML", "a.htm", "a.HTM"}) EXPECT_TRUE(IsHTMLFile(name)) << name;
    // Rejected: mixed case, other or longer extensions, extra characters after the extension, no
    // dot at all, and a name that is only the extension.
    for (const char* name : {"a.txt", "html", "a.html.pdf", "a", "a.Html", "a.hTm", "a.HTm", "a.shtml", "a.SHTML",
                             "a.xhtml", "a.html~", ".html"})
        EXPECT_FALSE(IsHTMLFile(name)) << name;
}

}  // namespace

namespace {

// A two-page document that works through more than its pages: a layer hidden by default on
// page 1 (a blue square), a form of six filled text fields, a link on page 1 to the named
// destination "target" (page 2), page labels i and 5, and an outline of a web address, a named
// action, another file's page and a closed entry with a child.
fs::path WriteWorkingDocument(const fs::path& file, const std::string& word) {
    // Every page and form appearance shares one font object as /F1, and page 1's marked content is
    // tied to the layer through the /L1 property name.
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper helper(pdf);
    QPDFObjectHandle layer = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG >>"));
    layer.replaceKey("/Name", QPDFObjectHandle::newString("Hidden layer of " + word));
    QPDFObjectHandle font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    std::vector<QPDFObjectHandle> pages;
    for (int i = 0; i < 2; ++i) {
        QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 300 400] >>");
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        resources.replaceKey("/Font", fonts);
        QPDFObjectHandle properties = QPDFObjectHandle::newDictionary();
        properties.replaceKey("/L1", layer);
        resources.replaceKey("/Properties", properties);
        page.replaceKey("/Resources", resources);
        // Only page 1 draws the blue square at (50, 50) to (150, 150), wrapped in marked content
        // for /L1, so it is shown only if the layer is on. Each page then shows the word and its
        // page number, e.g. "Alpha1".
        const std::string content = (i == 0 ? "/OC /L1 BDC 0 0 1 rg 50 50 100 100 re f EMC\n" : "") +
                                    std::string("BT /F1 18 Tf 40 300 Td (") + word + std::to_string(i + 1) + ") Tj ET";
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        pages.push_back(pdf.makeIndirectObject(page));
        helper.addPage(QPDFPageObjectHelper(pages.back()), false);
    }
    // pages is refilled from the helper's page list, so the handles used below for the
    // annotations, destinations and outline are the ones in the page tree.
    pages = {};
    for (QPDFPageObjectHelper& p : helper.getAllPages()) pages.push_back(p.getObjectHandle());
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle oc = QPDFObjectHandle::newDictionary();
    oc.replaceKey("/OCGs", QPDFObjectHandle::newArray({layer}));
    QPDFObjectHandle config = QPDFObjectHandle::newDictionary();
    // /OFF in the default configuration turns the layer off when the document is opened; /Order
    // lists it for viewers.
    config.replaceKey("/OFF", QPDFObjectHandle::newArray({layer}));
    config.replaceKey("/Order", QPDFObjectHandle::newArray({layer}));
    oc.replaceKey("/D", config);
    root.replaceKey("/OCProperties", oc);

    QPDFObjectHandle fields = QPDFObjectHandle::newArray();
    QPDFObjectHandle annotations = QPDFObjectHandle::newArray();
    // Six text fields stacked 30 points apart on page 1: field 0 spans y 170 to 190 and field 5
    // spans y 320 to 340. Each has a value and an appearance stream showing that value, e.g.
    // "Beta-value3".
    for (int f = 0; f < 6; ++f) {
        const std::string y = std::to_string(170 + 30 * f);
        QPDFObjectHandle appearance = QPDFObjectHandle::newStream(
            &pdf, "/Tx BMC BT /F1 10 Tf 2 5 Td (" + word + "-value" + std::to_string(f) + ") Tj ET EMC");
        appearance.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        appearance.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        appearance.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 120 20]"));
        appearance.getDict().replaceKey("/Resources", QPDFObjectHandle::parse("<< >>"));
        appearance.getDict().getKey("/Resources").replaceKey("/Font", QPDFObjectHandle::newDictionary());
        appearance.getDict().getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
        QPDFObjectHandle field = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /FT /Tx /F 4 /Rect [160 " + y +
                                                         " 280 " + std::to_string(190 + 30 * f) +
                                                         "] /DA (/F1 10 Tf 0 g) >>");
        field.replaceKey("/T", QPDFObjectHandle::newString("field" + std::to_string(f)));
        field.replaceKey("/V", QPDFObjectHandle::newString(word + "-value" + std::to_string(f)));
        // /P ties each widget to page 1, whose /Annots also lists it.
        field.replaceKey("/P", pages[0]);
        QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
        ap.replaceKey("/N", appearance);
        field.replaceKey("/AP", ap);
        // Each field is made indirect before being put in both /Fields and /Annots, so both arrays
        // refer to the same object.
        field = pdf.makeIndirectObject(field);
        fields.appendItem(field);
        annotations.appendItem(field);
    }
    // The link names its destination "target" as a string, so reaching page 2 depends on the name
    // tree set up below.
    QPDFObjectHandle link = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [40 290 140 320] /Border [0 0 0] /Dest (target) >>"));
    annotations.appendItem(link);
    pages[0].replaceKey("/Annots", annotations);
    QPDFObjectHandle form = QPDFObjectHandle::newDictionary();
    form.replaceKey("/Fields", fields);
    form.replaceKey("/DA", QPDFObjectHandle::newString("/F1 10 Tf 0 g"));
    form.replaceKey("/DR", QPDFObjectHandle::parse("<< /Font << >> >>"));
    form.getKey("/DR").getKey("/Font").replaceKey("/F1", font);
    root.replaceKey("/AcroForm", form);

    QPDFObjectHandle dests = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle targetDest = QPDFObjectHandle::newArray({pages[1], QPDFObjectHandle::newName("/Fit")});
    // A one-entry name tree leaf: "target" maps to page 2 with a Fit view.
    dests.replaceKey("/Names", QPDFObjectHandle::newArray({QPDFObjectHandle::newString("target"), targetDest}));
    QPDFObjectHandle names = QPDFObjectHandle::newDictionary();
    names.replaceKey("/Dests", pdf.makeIndirectObject(dests));
    root.replaceKey("/Names", names);
    // The page at index 0 is labelled in lower-case roman numerals; the page at index 1 is
    // labelled in decimals starting at 5.
    root.replaceKey("/PageLabels", QPDFObjectHandle::parse("<< /Nums [0 << /S /r >> 1 << /S /D /St 5 >>] >>"));

    QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
    // The first three outline entries carry actions and no destination: a web address, a named
    // action for the next page, and a page in another file.
    const char* const actions[] = {"<< /S /URI /URI (https://example.org/) >>", "<< /S /Named /N /NextPage >>",
                                   "<< /S /GoToR /F (other.pdf) /D [0 /Fit] >>"};
    const char* const titles[] = {"Web", "Next", "Other", "Closed"};
    std::vector<QPDFObjectHandle> items;
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        item.replaceKey("/Title", QPDFObjectHandle::newString(titles[i]));
        item.replaceKey("/Parent", outlines);
        if (i < 3) item.replaceKey("/A", QPDFObjectHandle::parse(actions[i]));
        items.push_back(item);
    }
    // The four entries are chained both ways by /Prev and /Next.
    for (int i = 0; i < 4; ++i) {
        if (i > 0) items[i].replaceKey("/Prev", items[i - 1]);
        if (i < 3) items[i].replaceKey("/Next", items[i + 1]);
    }
    // "Closed" points at page 1 and holds one child, "Inner", pointing at page 2.
    items[3].replaceKey("/Dest", QPDFObjectHandle::newArray({pages[0], QPDFObjectHandle::newName("/Fit")}));
    QPDFObjectHandle inner = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    inner.replaceKey("/Title", QPDFObjectHandle::newString("Inner"));
    inner.replaceKey("/Parent", items[3]);
    inner.replaceKey("/Dest", QPDFObjectHandle::newArray({pages[1], QPDFObjectHandle::newName("/Fit")}));
    items[3].replaceKey("/First", inner);
    items[3].replaceKey("/Last", inner);
    // A negative /Count marks the entry closed; its absolute value, 1, is the number of entries
    // hidden under it.
    items[3].replaceKey("/Count", QPDFObjectHandle::newInteger(-1));
    outlines.replaceKey("/First", items[0]);
    outlines.replaceKey("/Last", items[3]);
    outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(4));
    root.replaceKey("/Outlines", outlines);
    QPDFWriter writer(pdf, file.c_str());
    writer.write();
    return file;
}

// One line per value the Python script prints from qpdf's JSON of the document.
std::vector<std::string> QpdfJsonLines(const fs::path& pdf, const std::string& key, const std::string& script) {
    // qpdf writes version 2 JSON for one key to a file beside the PDF, named stem-key.json, so
    // calls for different keys do not overwrite each other. The script then runs with j bound to
    // the parsed JSON, and each line it prints becomes one element.
    const fs::path json = pdf.parent_path() / (pdf.stem().string() + "-" + key + ".json");
    RunCommand("qpdf --json=2 --json-key=" + key + " " + ShellQuote(pdf.string()) + " > " + ShellQuote(json.string()));
    std::string out;
    RunCommand("/usr/bin/python3 -c " + ShellQuote("import json\nj = json.load(open('" + json.string() + "'))\n" + script), &out);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The colour of a picture at (x, y), as Pillow reads it.
std::string PixelOf(const fs::path& png, int x, int y) {
    // Pillow converts the image to RGB, so the result reads as a tuple line like "(255, 255,
    // 255)\n".
    std::string out;
    RunCommand("/usr/bin/python3 -c " + ShellQuote("from PIL import Image\nprint(Image.open('" + png.string() +
                                                   "').convert('RGB').getpixel((" + std::to_string(x) + ", " +
                                                   std::to_string(y) + ")))"),
               &out);
    return out;
}

// The colour mutool draws at (x, y) of a page at 72 dpi.
std::string DrawnColour(const fs::path& pdf, int page, int x, int y) {
    // At 72 dpi one pixel is one point, measured from the top left. For a 400-point page, (100,
    // 300) is the PDF point (100, 100), inside the hidden blue square. Each call overwrites
    // drawn.png.
    const fs::path png = pdf.parent_path() / "drawn.png";
    RunCommand("mutool draw -q -r 72 -o " + ShellQuote(png.string()) + " " + ShellQuote(pdf.string()) + " " +
               std::to_string(page));
    return PixelOf(png, x, y);
}

}  // namespace

// A merge keeps what makes its documents work for the pages merged: hidden layers stay hidden,
// both forms' fields stay (the second form's, of the same names, renamed as qpdf renames them),
// named destinations and the links that use them lead to the same pages (the second document's
// renamed), page labels stay, and outline entries keep their actions and stay closed.
TEST(FilesToPDF, MergeKeepsLayersFormsNamedDestinationsLabelsAndOutlineActions) {
    // Both sources are built alike, so their fields, named destination and outline titles collide;
    // the merge must keep both sets apart.
    testpdf::TempDir dir;
    const fs::path a = WriteWorkingDocument(dir / "first.pdf", "Alpha");
    const fs::path b = WriteWorkingDocument(dir / "second.pdf", "Beta");
    FilesToPDFConversion record = Record({Entry(kFileTypePDF, a), Entry(kFileTypePDF, b)}, dir / "merged.pdf", true);
    ASSERT_EQ(ConvertFilesToPDF(&record), 1);
    const fs::path merged = dir / "merged.pdf";
    std::string log;
    // qpdf's check output is kept and printed if the merged file does not pass.
    EXPECT_TRUE(QpdfCheckClean(merged, {}, &log)) << log;

    // The hidden layer is not drawn, in the source and in both merged copies.
    const std::string white = "(255, 255, 255)\n";
    // The source itself draws white there, so the layer is hidden to begin with.
    EXPECT_EQ(DrawnColour(a, 1, 100, 300), white);
    EXPECT_EQ(DrawnColour(merged, 1, 100, 300), white);
    // Page 3 is the second document's first page, where its hidden square must also stay hidden.
    EXPECT_EQ(DrawnColour(merged, 3, 100, 300), white);
    // poppler checks the same page: pdftoppm names its output from the prefix and the page number,
    // giving poppler-3.png.
    RunCommand("pdftoppm -q -r 72 -f 3 -l 3 -png " + ShellQuote(merged.string()) + " " + ShellQuote((dir / "poppler").string()));
    EXPECT_EQ(PixelOf(dir / "poppler-3.png", 100, 300), white);

    // Twelve fields, all named apart, each with its value.
    const std::vector<std::string> fields =
        QpdfJsonLines(merged, "acroform",
                      "f = j['acroform']['fields']\n"
                      "print(len(f), len(set(x['fullname'] for x in f)))\n"
                      "print(sorted(set(x['value'] for x in f))[0], sorted(set(x['value'] for x in f))[-1])");
    // Twelve fields with twelve distinct full names. Sorted, the values range from Alpha-value0 to
    // Beta-value5; qpdf's JSON marks text strings with "u:".
    EXPECT_EQ(fields, (std::vector<std::string>{"12 12", "u:Alpha-value0 u:Beta-value5"}));
    std::string text;
    RunCommand("pdftotext -q " + ShellQuote(merged.string()) + " -", &text);
    // The second form's appearances are drawn into the text that poppler extracts.
    EXPECT_NE(text.find("Beta-value3"), std::string::npos) << text;

    // Named destinations, as poppler reads them, and the links that use them, as MuPDF follows them.
    std::string dests;
    RunCommand("pdfinfo -dests " + ShellQuote(merged.string()), &dests);
    // The destinations lead to page 2, under "target", and page 4, under "target-1", the second
    // document's copy renamed.
    EXPECT_NE(dests.find("\n   2 [ Fit "), std::string::npos) << dests;
    EXPECT_NE(dests.find("\"target\""), std::string::npos) << dests;
    EXPECT_NE(dests.find("\n   4 [ Fit "), std::string::npos) << dests;
    EXPECT_NE(dests.find("\"target-1\""), std::string::npos) << dests;
    // The script prints each link's page and its address up to the first '&', so any view
    // parameters after the page are ignored.
    WriteFile(dir / "links.js",
              "var d = new Document(scriptArgs[0]);\n"
              "for (var i = 0; i < d.countPages(); i++) { var l = d.loadPage(i).getLinks();\n"
              "  for (var k = 0; k < l.length; k++) print((i + 1) + ' ' + l[k].uri.split('&')[0]); }\n");
    std::string links;
    RunCommand("mutool run " + ShellQuote((dir / "links.js").string()) + " " + ShellQuote(merged.string()), &links);
    // Page 1's link leads to page 2 and page 3's link to page 4, each staying within its own
    // document's pages.
    EXPECT_EQ(links, "1 #page=2\n3 #page=4\n");

    // Page labels: each document's own, on its pages.
    EXPECT_EQ(QpdfJsonLines(merged, "pagelabels",
                            "for e in j['pagelabels']: print(e['index'], e['label'].get('/S'), e['label'].get('/St', 1))"),
              (std::vector<std::string>{"0 /r 1", "1 /D 5", "2 /r 1", "3 /D 5"}));

    // The outline: each file's entry holds its own, the actions kept and the closed entry closed.
    const std::vector<std::string> outline = Outline(merged);
    ASSERT_GE(outline.size(), 2u);
    EXPECT_EQ(outline[1], "|\t\t\"Web\"\thttps://example.org/");
    // The script walks the raw objects, resolving references through the "obj:" entries. Each
    // file's entry is named by stem, has a destination and a /Count of 4. Actions are kept with no
    // destination added, "Closed" keeps -1 and its child "Inner".
    EXPECT_EQ(QpdfJsonLines(merged, "qpdf",
                            "o = j['qpdf'][1]\n"
                            "def get(ref): return o['obj:' + ref]['value'] if isinstance(ref, str) else ref\n"
                            "def walk(ref, depth):\n"
                            "    while ref:\n"
                            "        item = get(ref)\n"
                            "        a = get(item.get('/A', {}))\n"
                            "        print(depth, item['/Title'], a.get('/S'), a.get('/N'), a.get('/URI'), a.get('/F'),\n"
                            "              '/Dest' in item, item.get('/Count'))\n"
                            "        walk(item.get('/First'), depth + 1)\n"
                            "        ref = item.get('/Next')\n"
                            "root = get(o['trailer']['value']['/Root'])\n"
                            "walk(get(root['/Outlines'])['/First'], 0)"),
              (std::vector<std::string>{
                  "0 u:first None None None None True 4", "1 u:Web /URI None u:https://example.org/ None False None",
                  "1 u:Next /Named /NextPage None None False None", "1 u:Other /GoToR None None u:other.pdf False None",
                  "1 u:Closed None None None None True -1", "2 u:Inner None None None None True None",
                  "0 u:second None None None None True 4", "1 u:Web /URI None u:https://example.org/ None False None",
                  "1 u:Next /Named /NextPage None None False None", "1 u:Other /GoToR None None u:other.pdf False None",
                  "1 u:Closed None None None None True -1", "2 u:Inner None None None None True None"}));
    // In qpdf's outline view, "Closed" stays closed. Destinations shift by the first document's
    // two pages, so the second document's "Closed" and "Inner" land on pages 3 and 4.
    EXPECT_EQ(QpdfJsonLines(merged, "outlines",
                            "def walk(items, depth):\n"
                            "    for o in items:\n"
                            "        print(depth, o['title'], o['open'], o.get('destpageposfrom1'))\n"
                            "        walk(o['kids'], depth + 1)\n"
                            "walk(j['outlines'], 0)"),
              (std::vector<std::string>{"0 first True 1", "1 Web True None", "1 Next True None", "1 Other True None",
                                        "1 Closed False 1", "2 Inner True 2", "0 second True 3", "1 Web True None",
                                        "1 Next True None", "1 Other True None", "1 Closed False 3", "2 Inner True 4"}));
}

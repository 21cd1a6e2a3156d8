// Extracts every image of the given PDFs as PNG through the engine and times it against
// `pdfimages -png` and `mutool extract` on the same files in the same run, in alternating
// rounds; prints each round, the best and the median of each, with the ratios.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

#include <fstream>

#include "../../tools/RawPdf.h"
#include "engine/ImageConversion.h"
#include "engine/extraction/ImageExtractor.h"

namespace fs = std::filesystem;

namespace {

// Elapsed seconds on the steady clock, which does not jump when the wall clock is changed.
double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wraps the string in single quotes for sh; each embedded quote becomes '\'' (close, escaped
// quote, reopen), so it's turns into 'it'\''s'.
std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Counts regular files directly in the folder, not in subfolders; the count is printed beside each
// tool's time as its number of extracted images.
std::size_t FileCount(const fs::path& folder) {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) n += entry.is_regular_file() ? 1 : 0;
    return n;
}

// The name holds the process id and the tool so parallel benches and the three tools never share a
// folder; removing it first keeps leftovers from inflating FileCount.
fs::path FreshFolder(const char* name) {
    fs::path folder = fs::temp_directory_path() / ("vellipse-extract-bench-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

struct Result {
    double seconds = 0;
    std::size_t files = 0;
};

// Every PDF goes in turn into the same folder. A failed extraction is printed but does not stop
// the loop, so its time still counts. With keep empty the folder is temporary and removed after
// counting; with keep given the files stay.
Result Ours(const std::vector<fs::path>& pdfs, const fs::path& keep = {}) {
    const fs::path folder = keep.empty() ? FreshFolder("ours") : keep;
    const auto start = std::chrono::steady_clock::now();
    for (const fs::path& pdf : pdfs) {
        ImageConversion record{};
        record.sourceURL = pdf;
        record.outputFolderURL = folder;
        record.conversionOptions.imageType = kOutputPNG;
        record.conversionOptions.password = "";
        const ExtractionReport report = ExtractImagesFromPDFWithReport(&record);
        if (!report.success) std::cerr << pdf.string() << ": " << DescribeExtractionReport(report) << "\n";
    }
    // Braced initializers are evaluated left to right, so the time is taken before the files are
    // counted and counting is not in the measure.
    Result r{Seconds(start), FileCount(folder)};
    if (keep.empty()) fs::remove_all(folder);
    return r;
}

// All PDFs go into one shell command so a single shell start is timed; the leading "&& true" lets
// every appended part begin with "&&", and the chain stops at the first tool that fails.
Result Shell(const std::vector<fs::path>& pdfs, bool mutool) {
    const fs::path folder = FreshFolder(mutool ? "mutool" : "pdfimages");
    std::string command = "cd " + Quoted(folder.string()) + " && true";
    for (std::size_t i = 0; i < pdfs.size(); ++i) {
        // Made absolute because the command first changes into the output folder, where relative
        // paths would no longer resolve.
        const std::string pdf = Quoted(fs::absolute(pdfs[i]).string());
        // Both tools write into the current folder; pdfimages gets the prefix f<i> so images from
        // different PDFs get distinct names and none overwrites another.
        command += mutool ? " && mutool extract " + pdf + " >/dev/null 2>&1"
                          : " && pdfimages -png " + pdf + " f" + std::to_string(i) + " 2>/dev/null";
    }
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    Result r{Seconds(start), FileCount(folder)};
    // A failure is only reported; the time and count are still returned and used.
    if (status != 0) std::fprintf(stderr, "%s failed (%d)\n", mutool ? "mutool extract" : "pdfimages", status);
    fs::remove_all(folder);
    return r;
}

// A PDF of two pages: a 4000 x 4000 DeviceN image of two colorants with a calculator tint
// transform, and a 4000 x 4000 Separation image with a sampled one.
fs::path ColourSpacePdf() {
    // The process id in the name keeps parallel benches from writing the same file.
    const fs::path path = fs::temp_directory_path() / ("vellipse-extract-bench-" + std::to_string(getpid()) + ".pdf");
    QPDF pdf;
    pdf.emptyPDF();
    const int size = 4000;
    // Two interleaved bytes per pixel, one per colorant: 4000 * 4000 * 2 = 32,000,000 bytes.
    std::string twoColorants(static_cast<std::size_t>(size) * size * 2, '\0');
    std::string tints(static_cast<std::size_t>(size) * size, '\0');
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * size + x;
            // The first colorant ramps from 0 at x = 0 to 255 at x = 3999, the second likewise
            // with y; the Separation tint uses x + y, reaching 7998 * 255 / 7998 = 255 at the far
            // corner.
            twoColorants[2 * i] = static_cast<char>(x * 255 / (size - 1));
            twoColorants[2 * i + 1] = static_cast<char>(y * 255 / (size - 1));
            tints[i] = static_cast<char>((x + y) * 255 / (2 * size - 2));
        }
    // Makes a stream holding data, copies onto its dictionary every key parsed from the dictionary
    // text, and makes it indirect so ref can name it.
    auto stream = [&](const std::string& dict, const std::string& data) {
        QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf, data);
        QPDFObjectHandle d = QPDFObjectHandle::parse(&pdf, dict);
        for (const std::string& key : d.getKeys()) s.getDict().replaceKey(key, d.getKey(key));
        return pdf.makeIndirectObject(s);
    };
    // Gives the "N 0 R" text of an indirect object so it can be spliced into dictionary text
    // parsed later.
    auto ref = [](QPDFObjectHandle o) { return std::to_string(o.getObjectID()) + " 0 R"; };
    // A type 4 function of two inputs and four outputs, matching the two colorants and the
    // DeviceCMYK alternate space.
    QPDFObjectHandle calculator = stream("<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] >>",
                                         "{ 2 copy mul 3 1 roll exch 1 exch sub exch 0.5 mul 0 }");
    // 256 samples of three bytes, 768 in all, matching /Size [256], /BitsPerSample 8 and the three
    // outputs of /Range: red rises, green falls, blue rises at half rate.
    std::string table;
    for (int i = 0; i < 256; ++i) {
        table.push_back(static_cast<char>(i));
        table.push_back(static_cast<char>(255 - i));
        table.push_back(static_cast<char>(i / 2));
    }
    QPDFObjectHandle sampled = stream("<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [256] /BitsPerSample 8 >>", table);
    QPDFObjectHandle deviceN = stream("<< /Type /XObject /Subtype /Image /Width 4000 /Height 4000 /BitsPerComponent 8 "
                                      "/ColorSpace [/DeviceN [/Cyan /Spot] /DeviceCMYK " + ref(calculator) + "] >>",
                                      twoColorants);
    QPDFObjectHandle separation = stream("<< /Type /XObject /Subtype /Image /Width 4000 /Height 4000 /BitsPerComponent 8 "
                                         "/ColorSpace [/Separation /Spot /DeviceRGB " + ref(sampled) + "] >>", tints);
    // Each image gets its own page, and the content stream scales the unit image to the 100 x 100
    // MediaBox.
    for (QPDFObjectHandle image : {deviceN, separation}) {
        QPDFObjectHandle page = QPDFObjectHandle::parse(&pdf, "<< /Type /Page /MediaBox [0 0 100 100] /Resources << /XObject << /Im " +
                                                                  ref(image) + " >> >> >>");
        page.replaceKey("/Contents", pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, "q 100 0 0 100 0 0 cm /Im Do Q")));
        QPDFPageDocumentHelper(pdf).addPage(pdf.makeIndirectObject(page), false);
    }
    QPDFWriter writer(pdf, path.c_str());
    // qpdf_s_compress makes the writer compress the streams that were created uncompressed, so the
    // samples are written Flate-compressed.
    writer.setStreamDataMode(qpdf_s_compress);
    writer.write();
    return path;
}

// A PDF of three pages, each an 18000 x 18000 RGB image (972 MB of samples, Flate-compressed
// row by row here so that the bench never holds them): the pages' images cannot all be in
// memory at once.
fs::path LargeImagesPdf() {
    const fs::path path = fs::temp_directory_path() / ("vellipse-extract-bench-large-" + std::to_string(getpid()) + ".pdf");
    const int size = 18000, pages = 3;
    // One RGB row, 18000 * 3 = 54,000 bytes.
    std::string row(static_cast<std::size_t>(size) * 3, '\0');
    for (std::size_t x = 0; x < row.size(); ++x) row[x] = static_cast<char>((x * 7 + x / 900) & 0xFF);
    std::string data;
    z_stream z{};
    deflateInit(&z, 6);
    std::string chunk(1 << 20, '\0');
    // The loop runs size + 1 times: rows 0 to 17999 feed data with Z_NO_FLUSH, and the last pass,
    // with no input, calls Z_FINISH to end the stream.
    for (int y = 0; y <= size; ++y) {
        // Each row is the base row rotated by y % 97 bytes, so consecutive rows differ.
        std::string shifted = y < size ? row.substr(y % 97) + row.substr(0, y % 97) : std::string();
        z.next_in = reinterpret_cast<Bytef*>(shifted.data());
        z.avail_in = static_cast<uInt>(shifted.size());
        // deflate is called again while it fills the whole 1 MiB chunk; a chunk left partly empty
        // means this row's input is used up.
        do {
            z.next_out = reinterpret_cast<Bytef*>(chunk.data());
            z.avail_out = static_cast<uInt>(chunk.size());
            deflate(&z, y < size ? Z_NO_FLUSH : Z_FINISH);
            data.append(chunk.data(), chunk.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    // The references below number the objects from 1 in the order they are pushed: the catalog is
    // 1, the page tree 2, and page i takes 3 + 3i, its content 4 + 3i and its image 5 + 3i.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    std::string kids;
    // With three pages this gives "3 0 R 6 0 R 9 0 R".
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 3 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    const std::string content = "q 100 0 0 100 0 0 cm /Im Do Q";
    for (int i = 0; i < pages; ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject << /Im " +
                          std::to_string(5 + 3 * i) + " 0 R >> >> /Contents " + std::to_string(4 + 3 * i) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        // The same compressed data serves every page's image, so the file holds three copies of
        // it, each decoding to 18000 * 18000 * 3 = 972,000,000 bytes.
        objects.push_back("<< /Type /XObject /Subtype /Image /Width 18000 /Height 18000 /BitsPerComponent 8 "
                          "/ColorSpace /DeviceRGB /Filter /FlateDecode /Length " + std::to_string(data.size()) +
                          " >>\nstream\n" + data + "\nendstream");
    }
    std::ofstream out(path, std::ios::binary);
    out << RawPdf(objects);
    return path;
}

}  // namespace

// The PDFs made on the spot, removed when the bench ends.
struct MadeFiles {
    std::vector<fs::path> paths;
    // Removes each made file with an error code instead of exceptions, so a missing file cannot
    // make the destructor throw.
    ~MadeFiles() {
        std::error_code ignored;
        for (const fs::path& path : paths) fs::remove(path, ignored);
    }
};

int main(int argc, char** argv) {
    int rounds = 5;
    std::vector<fs::path> pdfs;
    MadeFiles made;
    fs::path keep;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option needing a value is taken as a PDF path when it is the last argument, since the
        // i + 1 < argc test fails and the final else applies.
        if (a == "--repeat" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--out" && i + 1 < argc)
            keep = argv[++i];
        else if (a == "--colour-spaces")
            made.paths.push_back(pdfs.emplace_back(ColourSpacePdf()));
        else if (a == "--large-images")
            made.paths.push_back(pdfs.emplace_back(LargeImagesPdf()));
        else
            pdfs.emplace_back(a);
    }
    if (pdfs.empty()) {
        std::fprintf(stderr, "usage: vellipse_extract_bench [--repeat N] [--out DIR] [--colour-spaces] [--large-images] file.pdf...\n"
                             "  --out DIR          only extract, with the engine, into DIR and keep the files\n"
                             "  --colour-spaces    also a PDF of a DeviceN and a Separation image, 4000 x 4000 each\n"
                             "  --large-images     also a PDF of three pages, each an 18000 x 18000 RGB image\n");
        return 2;
    }
    // With --out only the engine runs, once; ru_maxrss is in kilobytes on Linux, so dividing by
    // 1024 gives the printed peak.
    if (!keep.empty()) {
        fs::create_directories(keep);
        const Result r = Ours(pdfs, keep);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%.3f s  %zu files  peak resident %ld MB\n", r.seconds, r.files, usage.ru_maxrss / 1024);
        return 0;
    }
    Result best[3];
    std::vector<double> times[3];
    const char* names[3] = {"vellipse", "pdfimages -png", "mutool extract"};
    for (int r = 0; r < rounds; ++r) {
        // Each round runs the engine, then pdfimages, then mutool, always in that order.
        const Result results[3] = {Ours(pdfs), Shell(pdfs, false), Shell(pdfs, true)};
        for (int k = 0; k < 3; ++k) {
            std::printf("round %d  %-15s %8.3f s  %zu files\n", r + 1, names[k], results[k].seconds, results[k].files);
            // Round 0 sets best unconditionally, since its zero default would otherwise always
            // stay the smallest.
            if (r == 0 || results[k].seconds < best[k].seconds) best[k] = results[k];
            times[k].push_back(results[k].seconds);
        }
    }
    // The median as well as the best: on a busy machine the best is the luckiest round.
    double median[3];
    for (int k = 0; k < 3; ++k) {
        std::sort(times[k].begin(), times[k].end());
        const std::size_t n = times[k].size();
        // Odd counts take the middle value; even counts average the two middle ones, so five
        // rounds use index 2 and four average indices 1 and 2.
        median[k] = n % 2 ? times[k][n / 2] : (times[k][n / 2 - 1] + times[k][n / 2]) / 2;
    }
    for (int k = 0; k < 3; ++k) std::printf("best     %-15s %8.3f s  %zu files\n", names[k], best[k].seconds, best[k].files);
    for (int k = 0; k < 3; ++k) std::printf("median   %-15s %8.3f s\n", names[k], median[k]);
    // A ratio below 1 means the engine took less time than the peer.
    std::printf("ratio vellipse / pdfimages -png: %.2f best, %.2f median\n", best[0].seconds / best[1].seconds,
                median[0] / median[1]);
    std::printf("ratio vellipse / mutool extract: %.2f best, %.2f median\n", best[0].seconds / best[2].seconds,
                median[0] / median[2]);
    return 0;
}

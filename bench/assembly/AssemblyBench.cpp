// Times the PDF assembly against its peers in alternating rounds: 100 JPEG pictures (pages of a
// corpus PDF drawn by pdftoppm) into one combined PDF and into 100 PDFs, against ImageMagick's
// `convert` (its PDF/A writer) and `img2pdf`; and a 300-page plain text into one PDF. Prints best and median times
// and the ratios. Also merges every PDF of the corpus into one, with an outline entry per file
// and their own outlines, against `qpdf --empty --pages ... --`.
//
//   vellipse_assembly_bench [--rounds N] [--work DIR] [--source FILE.pdf] [--only WORD]
//
// --only keeps the cases whose name holds WORD, or one of several words separated by commas
// ("merge": the merge and qpdf alone).
//
// The peers of the 100 PDFs run once per picture, as a shell user would.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/pdfassembly/PDFAssembly.h"
#include "../BenchTiming.h"

namespace fs = std::filesystem;

namespace {

using bench::Quote;
using bench::Seconds;
using bench::Series;

// Runs the command through the shell and ends the whole bench with status 1 on any nonzero result,
// so a failing or missing peer tool stops the timing rather than adding a time for a run that did
// nothing.
void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Line-buffers stdout so each printed line shows at once, even when the output goes to a pipe
    // or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int rounds = 3;
    fs::path work = fs::temp_directory_path() / "vellipse-assembly-bench";
    fs::path source = fs::path(VELLIPSE_CORPUS_DIR) / "GeoTopo-komprimiert.pdf";
    std::string only;
    // Options are read in pairs starting at argv[1]. An unknown option is skipped together with
    // the word after it, and a last option with no value is ignored because the loop needs i + 1 <
    // argc.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        // A count below 1, or a word atoi cannot read (giving 0), becomes 1.
        if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        if (option == "--work") work = argv[i + 1];
        if (option == "--source") source = argv[i + 1];
        if (option == "--only") only = argv[i + 1];
    }
    const fs::path pictures = work / "pictures";
    // The pictures are drawn only when the hundredth one is absent, so a work folder left by an
    // earlier run is reused and pdftoppm stays out of every timing.
    if (!fs::exists(pictures / "p-100.jpg")) {
        fs::create_directories(pictures);
        Run("pdftoppm -q -jpeg -jpegopt quality=85 -r 100 -f 1 -l 100 " + Quote(source) + " " + Quote(pictures / "p"));
    }
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(pictures))
        if (e.path().extension() == ".jpg") files.push_back(e.path());
    // Sorted because directory order is unspecified; the combined PDF and the peers' argument list
    // then take the pictures in the same order every round.
    std::sort(files.begin(), files.end());
    const fs::path text = work / "long.txt";
    // Made once and kept, like the pictures: 300 * 46 = 13,800 numbered lines of the same
    // sentence.
    if (!fs::exists(text)) {
        std::string body;
        for (int line = 0; line < 300 * 46; ++line)
            body += "Line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog, again.\n";
        FILE* f = std::fopen(text.c_str(), "wb");
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
    }
    // Debian's ImageMagick policy forbids its PDF writer; its PDF/A writer, the same code with
    // an XMP packet more, is allowed.
    const std::string convert = "convert";
    std::printf("%zu pictures, %d rounds, %u processors\n", files.size(), rounds, std::thread::hardware_concurrency());

    const fs::path out = work / "out";
    // Called before every case so each run writes into an empty folder and never finds or
    // overwrites another case's files.
    const auto fresh = [&] {
        fs::remove_all(out);
        fs::create_directories(out);
    };
    std::string list;
    // Built once as space-led, quoted paths and appended to both peers' single-process commands.
    for (const fs::path& f : files) list += " " + Quote(f);
    std::vector<fs::path> corpus;
    // The merge corpus is every .pdf in the folder of --source, the source itself included, sorted
    // for a fixed page order.
    for (const fs::directory_entry& e : fs::directory_iterator(source.parent_path()))
        if (e.path().extension() == ".pdf") corpus.push_back(e.path());
    std::sort(corpus.begin(), corpus.end());
    std::string corpusList;
    for (const fs::path& f : corpus) corpusList += " " + Quote(f);
    std::printf("%zu corpus PDFs to merge\n", corpus.size());
    // Keyed by case name, so one Series gathers a time from each round; the map also orders the
    // printed summary by name.
    std::map<std::string, Series> series;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::pair<std::string, std::function<void()>>> cases;
        // combine takes 1 then 0, so each round lists the three one-PDF cases before the three
        // a-PDF-each cases.
        for (int combine = 1; combine >= 0; --combine) {
            const std::string mode = combine ? " (one PDF)" : " (a PDF each)";
            // combine is captured by value because the lambdas run after this loop has ended and
            // its variable is gone.
            cases.emplace_back("vellipse" + mode, [&, combine] {
                ImagesToPDFConversion record;
                for (const fs::path& f : files) record.fileList.push_back(AssemblyFileEntry{f, std::nullopt});
                record.combineIntoOne = static_cast<std::uint8_t>(combine);
                // With combine set, the destination is a file; otherwise it is the folder that
                // receives one PDF per picture.
                record.destinationURL = combine ? out / "all.pdf" : out;
                record.imageType = kOutputJPEG;
                record.compressionQuality = 0.85;
                // Anything but success == 1 prints the report and ends the bench, so a failed
                // conversion is never timed as a result.
                if (const AssemblyReport report = ConvertImagesToPDFWithReport(&record); report.success != 1) {
                    std::fprintf(stderr, "images: %s\n", DescribeAssemblyReport(report).c_str());
                    std::exit(1);
                }
            });
            cases.emplace_back("convert" + mode, [&, combine] {
                if (combine)
                    Run(convert + list + " PDFA:" + Quote(out / "all.pdf"));
                else
                    Run("cd " + Quote(pictures) + " && for f in *.jpg; do " + convert + " \"$f\" PDFA:" + Quote(out) +
                        "/\"${f%.jpg}.pdf\" || exit 1; done");
            });
            cases.emplace_back("img2pdf" + mode, [&, combine] {
                if (combine)
                    Run("img2pdf" + list + " -o " + Quote(out / "all.pdf"));
                else
                    Run("cd " + Quote(pictures) + " && for f in *.jpg; do img2pdf \"$f\" -o " + Quote(out) +
                        "/\"${f%.jpg}.pdf\" || exit 1; done");
            });
        }
        cases.emplace_back("vellipse (merge)", [&] {
            FilesToPDFConversion record;
            // fileList is an optional; emplace makes an empty vector so the pushes below have
            // something to add to.
            record.fileList.emplace();
            for (const fs::path& f : corpus) record.fileList->push_back(FilesToPDFEntry{kFileTypePDF, f, std::nullopt, std::nullopt});
            record.combineIntoOne = 1;
            record.destinationURL = out / "merged.pdf";
            if (const AssemblyReport report = ConvertFilesToPDFWithReport(&record); report.success != 1) {
                std::fprintf(stderr, "merge: %s\n", DescribeAssemblyReport(report).c_str());
                std::exit(1);
            }
        });
        // --empty starts qpdf from an empty document and --pages appends every page of each listed
        // file, up to the closing --.
        cases.emplace_back("qpdf (merge)", [&] { Run("qpdf --empty --pages" + corpusList + " -- " + Quote(out / "merged.pdf")); });
        cases.emplace_back("vellipse (300-page text)", [&] {
            TextToPDFConversion record;
            record.fileList.push_back(AssemblyFileEntry{text, std::nullopt});
            record.combineIntoOne = 1;
            record.destinationURL = out / "text.pdf";
            if (const AssemblyReport report = ConvertTextDocumentsToPDFWithReport(&record); report.success != 1) {
                std::fprintf(stderr, "text: %s\n", DescribeAssemblyReport(report).c_str());
                std::exit(1);
            }
        });
        // The filter runs each round after all cases are built; a case stays when its name
        // contains any one of the comma-separated words.
        if (!only.empty())
            cases.erase(std::remove_if(cases.begin(), cases.end(),
                                       [&](const auto& c) {
                                           // at may equal only.size() so the word after the last
                                           // comma is still tried. For "merge,text": at 0 gives
                                           // "merge", at 6 gives "text", then at 11 ends the loop.
                                           // A trailing comma yields an empty word, which every
                                           // name contains.
                                           for (std::size_t at = 0; at <= only.size();) {
                                               // find gives npos when no comma is left; min clamps
                                               // it to the end of the string.
                                               const std::size_t end = std::min(only.find(',', at), only.size());
                                               if (c.first.find(only.substr(at, end - at)) != std::string::npos)
                                                   return false;
                                               at = end + 1;
                                           }
                                           return true;
                                       }),
                        cases.end());
        // Odd rounds run the cases in reverse, so no case always runs first or last and warm
        // caches or a busy machine weigh on all of them alike.
        if (round % 2) std::reverse(cases.begin(), cases.end());
        for (auto& [name, run] : cases) {
            fresh();
            // fresh() runs before Seconds, so emptying the folder is outside the measured time.
            series[name].times.push_back(Seconds(run));
        }
    }
    // Only the outputs are removed; the pictures and the text stay in the work folder for the next
    // run.
    fs::remove_all(out);
    for (const auto& [name, s] : series)
        std::printf("%-28s best %.3f s, median %.3f s (%zu runs)\n", name.c_str(), s.best(), s.median(), s.times.size());
    for (const char* mode : {" (one PDF)", " (a PDF each)"}) {
        // find is checked first because --only may have removed a case, and operator[] would
        // otherwise insert an empty Series and divide by its times.
        if (series.find(std::string("vellipse") + mode) == series.end()) continue;
        const Series& ours = series[std::string("vellipse") + mode];
        for (const char* peer : {"convert", "img2pdf"}) {
            if (series.find(std::string(peer) + mode) == series.end()) continue;
            const Series& other = series[std::string(peer) + mode];
            std::printf("ratio vellipse/%s%s: %.3f (best), %.3f (median)\n", peer, mode, ours.best() / other.best(),
                        ours.median() / other.median());
        }
    }
    // Without both merge series there is no ratio to print, so main ends here.
    if (series.find("vellipse (merge)") == series.end() || series.find("qpdf (merge)") == series.end()) return 0;
    const Series& merge = series["vellipse (merge)"];
    const Series& qpdf = series["qpdf (merge)"];
    std::printf("ratio vellipse/qpdf (merge): %.3f (best), %.3f (median)\n", merge.best() / qpdf.best(),
                merge.median() / qpdf.median());
    return 0;
}

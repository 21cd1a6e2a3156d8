// Times the text export of a PDF as one UTF-8 file and as one file per page against poppler's
// pdftotext on the same file, in alternating rounds; prints best and median times and ratios.
//
//   vellipse_text_bench FILE.pdf [--rounds N]
//
// pdftotext's peers: one run over the whole file, and one run per page (what a shell user does
// to get a file per page).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "engine/textexport/PDFTextExport.h"
#include "platform/PdfText.h"
#include "../BenchTiming.h"

namespace fs = std::filesystem;

namespace {

using bench::Quote;
using bench::Seconds;
using bench::Series;

}  // namespace

// Times each mode's export by vellipse and by pdftotext, alternating which runs first, then prints
// each series and the vellipse/pdftotext ratios.
int main(int argc, char** argv) {
    // Stdout is line-buffered, so each result line shows as soon as it is printed even when the
    // output goes to a pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.pdf [--rounds N]\n", argv[0]);
        return 2;
    }
    const fs::path pdf = fs::absolute(argv[1]);
    int rounds = 5;
    // Options are read in pairs after the file; a trailing word without a value is ignored, and a
    // rounds value of 0 or unparsable text becomes 1.
    for (int i = 2; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    auto reader = platform::PdfTextReader::Open(pdf, std::nullopt);
    if (!reader) {
        std::fprintf(stderr, "not a PDF: %s\n", pdf.c_str());
        return 1;
    }
    const int pages = reader->PageCount();
    // The process id in the folder name keeps two benchmarks running at once from clearing each
    // other's output.
    const fs::path work = fs::temp_directory_path() / ("vellipse-text-bench-" + std::to_string(::getpid()));
    std::printf("file %s, %d pages, %d rounds, %u processors\n", pdf.filename().c_str(), pages, rounds,
                std::thread::hardware_concurrency());

    // Keys are printed in map order, so the pdftotext lines come before the vellipse lines.
    std::map<std::string, Series> series;
    // Every run first empties the folder, outside its timed part, so each tool writes into an
    // empty folder.
    const auto fresh = [&] {
        fs::remove_all(work);
        fs::create_directories(work);
    };
    // A failing peer command ends the whole benchmark with status 1, as a failed export of ours
    // does, so no partial figures are printed.
    const auto run = [](const std::string& command) {
        if (std::system(command.c_str()) != 0) std::exit(1);
    };
    for (int round = 0; round < rounds; ++round) {
        for (int onePerPage = 0; onePerPage < 2; ++onePerPage) {
            const std::string mode = onePerPage ? " (a file per page)" : " (one file)";
            const auto ours = [&] {
                fresh();
                PDFToTextConversion r;
                r.sourceURL = pdf;
                r.destinationURL = work;
                r.outputExtension = "txt";
                r.textOutputKind = kTextUTF8;
                r.onePerPage = onePerPage;
                // Only the export call is timed; filling in the record and clearing the folder are
                // not.
                series["vellipse" + mode].times.push_back(Seconds([&] {
                    const TextExportReport report = ConvertPDFToTextDocumentsWithReport(&r);
                    if (report.success != 1) {
                        std::fprintf(stderr, "%s: %s\n", pdf.c_str(), platform::DescribeFailure(report.failure).c_str());
                        std::exit(1);
                    }
                }));
            };
            const auto peer = [&] {
                fresh();
                std::string command = "pdftotext -q -enc UTF-8 " + Quote(pdf) + " " + Quote(work / "out.txt");
                if (onePerPage) {
                    // One pdftotext process per page, 1 to pages, each writing out-N.txt; the exit
                    // stops the loop at the first failing page so run() sees the failure.
                    command = "for p in $(seq 1 " + std::to_string(pages) + "); do pdftotext -q -enc UTF-8 -f $p -l $p " +
                              Quote(pdf) + " " + Quote(work) + "/out-$p.txt || exit 1; done";
                }
                series["pdftotext" + mode].times.push_back(Seconds([&] { run(command); }));
            };
            // Even rounds run ours first and odd rounds the peer first, so neither always runs
            // first.
            if (round % 2 == 0) {
                ours();
                peer();
            } else {
                peer();
                ours();
            }
        }
    }
    fs::remove_all(work);
    for (const auto& [name, s] : series)
        std::printf("%-30s best %.3f s, median %.3f s (%zu runs)\n", name.c_str(), s.best(), s.median(), s.times.size());
    // Best is compared with best and median with median; for example, 0.300 s for vellipse against
    // 0.200 s for pdftotext prints 1.500, and above 1 means vellipse is slower.
    for (const char* mode : {" (one file)", " (a file per page)"}) {
        const Series& a = series[std::string("vellipse") + mode];
        const Series& b = series[std::string("pdftotext") + mode];
        std::printf("ratio vellipse/pdftotext%s: %.3f (best), %.3f (median)\n", mode, a.best() / b.best(),
                    a.median() / b.median());
    }
    return 0;
}

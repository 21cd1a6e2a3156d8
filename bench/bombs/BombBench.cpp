// Decompression bombs through the page road. For each bomb made here (a few kilobytes of JBIG2
// whose image is hundreds of megabytes or more: one region, or many regions decoded one after
// another), it measures in a child process of its own each time:
//   - the whole conversion: wall time, peak memory, result; and `mutool draw`'s, the peer;
//   - a cancel asked for --cancel-after seconds after the conversion starts: the latency from the
//     cancel to the conversion's return, and the peak memory.
//
//   vellipse_bomb_bench [--rounds N] [--cancel-after S] [--type png|gif|tiff|psd|N] [--dpi N]
//                       [--limit MiB] [--only NAME]
//
// Prints, per bomb and measure, the best and median over the rounds.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../BenchTiming.h"
#include "engine/ConversionReport.h"
#include "engine/ImageConversion.h"
#include "platform/PdfDocument.h"
#include "../../tools/Jbig2Bomb.h"

namespace fs = std::filesystem;

namespace {

// A Letter page drawing a JBIG2 image of width x (rows x regions) pixels in `regions` generic
// regions coded in MMR, every row blank (one bit a row).
void WriteBomb(const fs::path& path, std::uint32_t width, std::uint32_t rows, std::uint32_t regions) {
    std::ofstream(path, std::ios::binary) << jbig2bomb::BombPdf(width, rows, regions);
}

struct Bomb {
    std::string name;
    std::uint32_t width, rows, regions;
};

struct Measure {
    double seconds = -1;  // wall time of the run (or the cancel's latency)
    double peakMiB = 0;
    std::string result;
};

// Runs `work` in a child, which writes its result line into a pipe; the child's peak memory
// comes from wait4.
Measure InChild(const std::function<std::string()>& work) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string line = work();
        if (write(fds[1], line.data(), line.size()) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    std::string line;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakMiB = usage.ru_maxrss / 1024.0;
    m.result = line;
    if (!WIFEXITED(status)) m.result += " (killed)";
    return m;
}

class CancelAt : public ProgressTarget {
public:
    explicit CancelAt(std::chrono::steady_clock::time_point when) : when_(when) {}
    bool isConversionCancelled() override {
        if (std::chrono::steady_clock::now() < when_) return false;
        return true;
    }
    void UpdatePageProgressStatus(long) override {}

private:
    std::chrono::steady_clock::time_point when_;
};

struct Settings {
    int rounds = 3;
    double cancelAfter = 0.3;
    int type = kOutputPNG;
    long dpi = 72;
    long limitMiB = 0;
    std::string only;
};

int ParseType(const std::string& s) {
    if (s == "png") return kOutputPNG;
    if (s == "gif") return kOutputGIF;
    if (s == "tiff") return kOutputTIFF;
    if (s == "psd") return kOutputPhotoshop;
    return std::atoi(s.c_str());
}

std::string Convert(const fs::path& pdf, const fs::path& out, const Settings& s, double cancelAfter,
                    double* latency) {
    if (s.limitMiB > 0) platform::SetPageMemoryLimit(static_cast<std::size_t>(s.limitMiB) << 20);
    ImageConversion r{};
    r.sourceURL = pdf;
    r.outputFolderURL = out;
    r.conversionOptions.imageType = s.type;
    r.conversionOptions.outputResolution = s.dpi;
    r.conversionOptions.colorModel = kColorRGB;
    r.conversionOptions.password = "";
    const auto start = std::chrono::steady_clock::now();
    const auto when = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(cancelAfter > 0 ? cancelAfter : 1e9));
    CancelAt target(when);
    r.progressCallback = {&target, nullptr};
    const ConversionReport report = ConvertPDFToImagesWithReport(&r);
    const auto end = std::chrono::steady_clock::now();
    *latency = cancelAfter > 0 ? std::chrono::duration<double>(end - when).count()
                               : std::chrono::duration<double>(end - start).count();
    if (cancelAfter > 0 && end < when) {
        *latency = 0;
        return "done before the cancel: " + (report.success ? std::string("ok") : DescribeConversionReport(report));
    }
    return report.success ? "ok" : DescribeConversionReport(report);
}

void Print(const char* what, const std::vector<Measure>& runs) {
    bench::Series t, p;
    for (const Measure& m : runs) {
        t.times.push_back(m.seconds);
        p.times.push_back(m.peakMiB);
    }
    std::printf("  %-28s best %7.3f s, median %7.3f s; peak median %8.1f MiB, max %8.1f MiB; %s\n", what, t.best(),
                t.median(), p.median(), *std::max_element(p.times.begin(), p.times.end()),
                runs.back().result.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--rounds") s.rounds = std::max(1, std::atoi(next().c_str()));
        else if (a == "--cancel-after") s.cancelAfter = std::atof(next().c_str());
        else if (a == "--type") s.type = ParseType(next());
        else if (a == "--dpi") s.dpi = std::atol(next().c_str());
        else if (a == "--limit") s.limitMiB = std::atol(next().c_str());
        else if (a == "--only") s.only = next();
        else {
            std::fprintf(stderr,
                         "usage: vellipse_bomb_bench [--rounds N] [--cancel-after S] [--type png|gif|tiff|psd|N] "
                         "[--dpi N] [--limit MiB] [--only NAME]\n");
            return 2;
        }
    }
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("vellipse-bombs-" + std::to_string(rd()));
    fs::create_directories(dir);
    const std::vector<Bomb> bombs = {
        {"jbig2-30000x30000", 30000, 30000, 1},
        {"jbig2-60000x60000", 60000, 60000, 1},
        {"jbig2-30000x60000-in-30", 30000, 2000, 30},
        {"jbig2-65000x65000", 65000, 65000, 1},
    };
    for (const Bomb& b : bombs) {
        if (!s.only.empty() && b.name != s.only) continue;
        const fs::path pdf = dir / (b.name + ".pdf");
        WriteBomb(pdf, b.width, b.rows, b.regions);
        std::printf("%s (%ju bytes; image %.0f MB decoded at 1 bit a pixel)\n", b.name.c_str(),
                    static_cast<std::uintmax_t>(fs::file_size(pdf)),
                    static_cast<double>(b.width) * b.rows * b.regions / 8e6);
        std::vector<Measure> whole, cancelled, peer;
        for (int round = 0; round < s.rounds; ++round) {
            const fs::path out = dir / "out";
            for (int kind = 0; kind < 3; ++kind) {
                fs::remove_all(out);
                fs::create_directories(out);
                if (kind == 2) {
                    const std::string command = "mutool draw -q -r " + std::to_string(s.dpi) + " -o " +
                                                bench::Quote(out / "m.png") + " " + bench::Quote(pdf) + " >/dev/null 2>&1";
                    peer.push_back(InChild([&] {
                        const int status = std::system(command.c_str());
                        return std::string(status == 0 ? "ok" : "failed");
                    }));
                    continue;
                }
                double latency = 0;
                const double after = kind == 1 ? s.cancelAfter : 0;
                Measure m = InChild([&] {
                    const std::string result = Convert(pdf, out, s, after, &latency);
                    char line[64];
                    std::snprintf(line, sizeof line, "%.6f ", latency);
                    return line + result;
                });
                const std::size_t space = m.result.find(' ');
                if (space != std::string::npos) {
                    m.seconds = std::atof(m.result.substr(0, space).c_str());
                    m.result = m.result.substr(space + 1);
                }
                (kind == 0 ? whole : cancelled).push_back(m);
            }
        }
        fs::remove_all(dir / "out");
        Print("ours, whole conversion", whole);
        char what[64];
        std::snprintf(what, sizeof what, "ours, cancel after %.2f s", s.cancelAfter);
        Print(what, cancelled);
        std::printf("    (for the cancel: the time from the cancel to the conversion's return)\n");
        Print("mutool draw", peer);
    }
    fs::remove_all(dir);
    return 0;
}

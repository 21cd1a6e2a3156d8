#pragma once

#include <cstdint>
#include <string>

#include "RawPdf.h"

// A JBIG2 decompression bomb as a PDF file's bytes: a Letter page drawing one image of
// width x (rows x regions) pixels, made of `regions` generic regions of `rows` rows each, coded
// in MMR, where a blank row takes one bit: a file of a few kilobytes whose image, and every
// region of it, takes megabytes to decode. The bomb bench and the tests make their bombs so.
namespace jbig2bomb {

inline void PutBigEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// A JBIG2 segment of the first page (embedded-stream form: no file header).
inline std::string Segment(std::uint32_t number, int type, const std::string& data) {
    std::string out;
    PutBigEndian(out, number, 4);
    out += static_cast<char>(type);
    out += '\0';  // refers to no segment
    out += '\1';  // page 1
    PutBigEndian(out, static_cast<std::uint32_t>(data.size()), 4);
    return out + data;
}

inline std::string Stream(const std::string& data, const std::string& dictionary) {
    return "<< /Length " + std::to_string(data.size()) + (dictionary.empty() ? "" : " " + dictionary) +
           " >>\nstream\n" + data + "\nendstream";
}

inline std::string BombPdf(std::uint32_t width, std::uint32_t rows, std::uint32_t regions = 1) {
    std::string info;
    for (std::uint32_t v : {width, rows * regions, 0u, 0u}) PutBigEndian(info, v, 4);
    info += '\0';
    PutBigEndian(info, 0, 2);
    std::string jbig2 = Segment(0, 48, info);
    for (std::uint32_t i = 0; i < regions; ++i) {
        std::string region;
        for (std::uint32_t v : {width, rows, 0u, rows * i}) PutBigEndian(region, v, 4);
        region += '\0';                                 // combined with OR
        region += '\1';                                 // MMR
        region += std::string((rows + 7) / 8, '\xFF');  // every row: vertical mode 0, "1"
        jbig2 += Segment(i + 1, 38, region);
    }
    return RawPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << "
                   "/Im 5 0 R >> >> >>",
                   Stream("q 500 0 0 700 50 50 cm /Im Do Q", ""),
                   Stream(jbig2, "/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                                     std::to_string(rows * regions) +
                                     " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode")});
}

}  // namespace jbig2bomb

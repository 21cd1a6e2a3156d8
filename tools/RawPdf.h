#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// A PDF file written by hand: `objects` numbered from 1 (the first the catalog), after `header`,
// with their cross-reference table and a trailer holding /Size, /Root and `trailerExtra`. The
// resource tool's icons and the tests' hand-made documents are written so.
inline std::string RawPdf(const std::vector<std::string>& objects, const std::string& header = "%PDF-1.7\n",
                          const std::string& trailerExtra = {}) {
    std::string pdf = header;
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailerExtra +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <string>
#include <string_view>

// The inline images of a content stream (BI ... ID data EI), found without parsing the rest of
// it. The data's end is taken from the image itself where it gives it (unfiltered samples: its
// size, depth and colour space; filtered data: its /L or /Length), so data holding "EI" is not
// cut; otherwise the data ends at the first "EI" that stands alone and is followed by what a
// content stream may hold (its end, or operands and a known operator).
namespace extraction {

// Calls `found` with each inline image's dictionary (its keys as written, abbreviations kept)
// and data, in content order. `colorSpaces` (a page's /ColorSpace resources, or null) resolves
// named colour spaces for the size of unfiltered data. Throws nothing.
void ForEachInlineImage(const std::string& contents, QPDFObjectHandle colorSpaces,
                        const std::function<void(QPDFObjectHandle dictionary, std::string data)>& found);

// Whether the contents hold "BI" as a token of its own (else they hold no inline image).
bool MayHoldInlineImages(std::string_view contents);

}  // namespace extraction

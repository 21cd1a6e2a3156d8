/*
 * Finds inline images in a content stream, that is the "BI" dictionary "ID" data "EI" runs, and
 * passes each image's parsed dictionary and data bytes to a callback. MayHoldInlineImages is a
 * quick text scan for a standalone "BI". ForEachInlineImage tokenizes with the qpdf tokenizer and
 * gathers the dictionary tokens up to "ID". It then ends the data at the length the dictionary
 * implies, when an "EI" follows that length, or else at the first standalone "EI" followed by
 * plausible content. After each image the shared input is moved past "EI", so tokenizing resumes
 * after the data instead of inside it.
 */
#include "engine/extraction/InlineImages.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace extraction {
namespace {

// NUL counts as white space, as in PDF syntax.
bool IsSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// '%' is included because it starts a comment, so it also ends the token before it.
bool IsDelimiter(unsigned char c) {
    return c == '/' || c == '[' || c == ']' || c == '<' || c == '>' || c == '(' || c == ')' || c == '{' || c == '}' ||
           c == '%';
}

// Used only to judge whether the bytes after a candidate "EI" read as content-stream operators.
bool IsKnownOperator(const std::string& word) {
    static constexpr std::array<std::string_view, 73> kOperators = {
        "b",  "B",  "b*", "B*", "BDC", "BI",  "BMC", "BT", "BX", "c",  "cm", "CS", "cs", "d",  "d0", "d1", "Do", "DP",
        "EI", "EMC", "ET", "EX", "f",  "F",   "f*",  "G",  "g",  "gs", "h",  "i",  "ID", "j",  "J",  "K",  "k",  "l",
        "m",  "M",  "MP", "n",  "q",   "Q",   "re",  "RG", "rg", "ri", "s",  "S",  "SC", "sc", "SCN", "scn", "sh", "T*",
        "Tc", "Td", "TD", "Tf", "Tj",  "TJ",  "TL",  "Tm", "Tr", "Ts", "Tw", "Tz", "v",  "w",  "W",  "W*", "y",  "'",
        "\""};
    for (std::string_view op : kOperators)
        if (word == op) return true;
    return false;
}

// The full key wins when both are present. The abbreviation is looked up without a null check, so
// callers must always pass one.
QPDFObjectHandle Key(QPDFObjectHandle dict, const char* full, const char* abbreviation) {
    if (dict.hasKey(full)) return dict.getKey(full);
    if (dict.hasKey(abbreviation)) return dict.getKey(abbreviation);
    return QPDFObjectHandle::newNull();
}

// Only true integers count; a real such as 8.0 gives nothing, and then the length cannot be
// derived.
std::optional<std::int64_t> Integer(QPDFObjectHandle value) {
    if (value.isInteger()) return value.getIntValue();
    return std::nullopt;
}

// Components of a colour space as an inline image names it; nothing when unknown.
std::optional<int> ComponentsOf(QPDFObjectHandle space, QPDFObjectHandle colorSpaces, int depth = 0) {
    // The depth bound ends lookups through resources that name each other, such as /CS0 naming
    // /CS1 naming /CS0.
    if (depth > 4) return std::nullopt;
    if (space.isName()) {
        const std::string n = space.getName();
        // Indexed counts as one component because each sample is a single palette index.
        if (n == "/G" || n == "/DeviceGray" || n == "/CalGray" || n == "/I" || n == "/Indexed") return 1;
        if (n == "/RGB" || n == "/DeviceRGB" || n == "/CalRGB" || n == "/Lab") return 3;
        if (n == "/CMYK" || n == "/DeviceCMYK") return 4;
        if (colorSpaces.isDictionary() && colorSpaces.hasKey(n))
            return ComponentsOf(colorSpaces.getKey(n), colorSpaces, depth + 1);
        return std::nullopt;
    }
    if (!space.isArray() || space.getArrayNItems() < 1 || !space.getArrayItem(0).isName()) return std::nullopt;
    const std::string family = space.getArrayItem(0).getName();
    if (family == "/I" || family == "/Indexed" || family == "/Separation") return 1;
    if (family == "/DeviceN") {
        QPDFObjectHandle names = space.getArrayNItems() > 1 ? space.getArrayItem(1) : QPDFObjectHandle::newNull();
        // One component per colorant name; for example, [/DeviceN [/C /M] ...] gives 2.
        if (names.isArray() && names.getArrayNItems() > 0) return names.getArrayNItems();
        return std::nullopt;
    }
    // An /N outside 1 to 32, or not an integer, falls through to the checks below.
    if (family == "/ICCBased" && space.getArrayNItems() > 1 && space.getArrayItem(1).isStream())
        if (std::optional<std::int64_t> n = Integer(space.getArrayItem(1).getDict().getKey("/N")))
            if (*n >= 1 && *n <= 32) return static_cast<int>(*n);
    // A one-element array such as [/DeviceRGB] resolves as its name. Cal and Lab arrays resolve
    // through their family name, giving 1 or 3.
    if (space.getArrayNItems() == 1 || family == "/CalRGB" || family == "/CalGray" || family == "/Lab")
        return ComponentsOf(space.getArrayItem(0), colorSpaces, depth + 1);
    return std::nullopt;
}

// The data's length as the image gives it: unfiltered samples by their size, filtered data by
// /L or /Length. Nothing when it does not give it.
std::optional<std::size_t> GivenLength(QPDFObjectHandle dict, QPDFObjectHandle colorSpaces) {
    // An explicit length is taken as given, whether or not the data is filtered; a negative one
    // gives nothing.
    QPDFObjectHandle length = Key(dict, "/Length", "/L");
    if (std::optional<std::int64_t> l = Integer(length)) return *l >= 0 ? std::optional<std::size_t>(*l) : std::nullopt;
    QPDFObjectHandle filter = Key(dict, "/Filter", "/F");
    // Filtered data has no size that can be computed, unless the filter entry is an empty array.
    if (!filter.isNull() && !(filter.isArray() && filter.getArrayNItems() == 0)) return std::nullopt;
    const std::optional<std::int64_t> w = Integer(Key(dict, "/Width", "/W"));
    const std::optional<std::int64_t> h = Integer(Key(dict, "/Height", "/H"));
    // Bounding each side by 2^24 keeps the products below within 64 bits.
    if (!w || !h || *w < 1 || *h < 1 || *w > (1 << 24) || *h > (1 << 24)) return std::nullopt;
    QPDFObjectHandle mask = Key(dict, "/ImageMask", "/IM");
    std::int64_t bits = 1;
    int components = 1;
    // An image mask is always 1 bit with one component, whatever /BPC or /CS says.
    if (!(mask.isBool() && mask.getBoolValue())) {
        const std::optional<std::int64_t> bpc = Integer(Key(dict, "/BitsPerComponent", "/BPC"));
        if (!bpc || (*bpc != 1 && *bpc != 2 && *bpc != 4 && *bpc != 8 && *bpc != 16)) return std::nullopt;
        bits = *bpc;
        const std::optional<int> n = ComponentsOf(Key(dict, "/ColorSpace", "/CS"), colorSpaces);
        if (!n) return std::nullopt;
        components = *n;
    }
    // Rows are padded to whole bytes. For example, W=10 with 1 component at 1 bit gives (10+7)/8 =
    // 2 bytes per row, and H=3 gives 6 bytes.
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(*w) * components * bits + 7) / 8;
    return static_cast<std::size_t>(rowBytes * static_cast<std::uint64_t>(*h));
}

// Whether "EI" stands at `at`, followed by white space, a delimiter or the end.
bool EndMarkerAt(const std::string& s, std::size_t at) {
    // An "EI" at the very end of the stream also counts as an end marker.
    if (at + 2 > s.size() || s[at] != 'E' || s[at + 1] != 'I') return false;
    return at + 2 == s.size() || IsSpace(static_cast<unsigned char>(s[at + 2])) ||
           IsDelimiter(static_cast<unsigned char>(s[at + 2]));
}

// Whether what follows `at` is what a content stream may hold: its end, or (within a few
// tokens) a known operator with nothing unreadable before it.
bool ContentFollows(const std::shared_ptr<InputSource>& input, std::size_t at) {
    // This moves the caller's shared input; the caller seeks again after accepting a candidate.
    input->seek(static_cast<qpdf_offset_t>(at), SEEK_SET);
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    // Operands such as numbers, names and strings are passed over, and the first word decides.
    // Twelve tokens without a word are taken as still being image data.
    for (int i = 0; i < 12; ++i) {
        QPDFTokenizer::Token token = tokenizer.readToken(input, "inline image", true, 256);
        switch (token.getType()) {
            case QPDFTokenizer::tt_eof: return true;
            case QPDFTokenizer::tt_bad: return false;
            case QPDFTokenizer::tt_word: return IsKnownOperator(token.getValue());
            default: break;
        }
    }
    return false;
}

}  // namespace

bool MayHoldInlineImages(std::string_view contents) {
    const auto* data = reinterpret_cast<const unsigned char*>(contents.data());
    const std::size_t size = contents.size();
    // Searching again from i+1 finds every occurrence, including overlapping ones.
    for (std::size_t i = contents.find("BI"); i != std::string_view::npos; i = contents.find("BI", i + 1)) {
        // "BI" must stand as its own token, so text such as "BIG" or "/NBI" does not count.
        const bool before = i == 0 || IsSpace(data[i - 1]) || IsDelimiter(data[i - 1]);
        const bool after = i + 2 == size || IsSpace(data[i + 2]) || IsDelimiter(data[i + 2]);
        if (before && after) return true;
    }
    return false;
}

void ForEachInlineImage(const std::string& contents, QPDFObjectHandle colorSpaces,
                        const std::function<void(QPDFObjectHandle dictionary, std::string data)>& found) {
    try {
        auto input = std::make_shared<BufferInputSource>("content stream", contents);
        QPDFTokenizer tokenizer;
        tokenizer.allowEOF();
        bool inDictionary = false;
        std::string dictionaryText;
        while (true) {
            QPDFTokenizer::Token token = tokenizer.readToken(input, "content stream", true);
            const QPDFTokenizer::token_type_e type = token.getType();
            if (type == QPDFTokenizer::tt_eof) break;
            // Stray bad tokens between images are skipped. Inside a dictionary they are kept as
            // text, so parsing then fails.
            if (type == QPDFTokenizer::tt_bad && !inDictionary) continue;
            if (!inDictionary) {
                if (token.isWord("BI")) {
                    inDictionary = true;
                    dictionaryText.clear();
                }
                continue;
            }
            if (!token.isWord("ID")) {
                // The raw value keeps each token as written, so the parsed dictionary sees the
                // original syntax.
                dictionaryText += token.getRawValue();
                dictionaryText += ' ';
                continue;
            }
            inDictionary = false;
            QPDFObjectHandle dict;
            try {
                // A dictionary that does not parse becomes null. Its data is still skipped, but it
                // is not reported.
                dict = QPDFObjectHandle::parse("<< " + dictionaryText + " >>", "inline image");
            } catch (const std::exception&) {
                dict = QPDFObjectHandle::newNull();
            }
            // The data starts after the one white-space byte that ends "ID".
            std::size_t start = static_cast<std::size_t>(input->tell());
            // Only one white-space byte is skipped; any further white space belongs to the data.
            if (start < contents.size() && IsSpace(static_cast<unsigned char>(contents[start]))) ++start;
            std::optional<std::size_t> end;
            if (dict.isDictionary())
                if (std::optional<std::size_t> length = GivenLength(dict, colorSpaces);
                    length && *length <= contents.size() - start) {
                    std::size_t at = start + *length;
                    while (at < contents.size() && IsSpace(static_cast<unsigned char>(contents[at]))) ++at;
                    // The end excludes the white space between the data and "EI".
                    if (EndMarkerAt(contents, at)) end = start + *length;
                    // The input moves past "EI" only when the length is confirmed; otherwise the
                    // search below decides.
                    if (end) input->seek(static_cast<qpdf_offset_t>(at + 2), SEEK_SET);
                }
            if (!end) {
                // The first "EI" standing alone with content after it.
                for (std::size_t at = start; (at = contents.find("EI", at)) != std::string::npos; ++at) {
                    // A candidate "EI" needs white space before it, unless it stands at the data
                    // start, which means the data is empty.
                    if (at > start && !IsSpace(static_cast<unsigned char>(contents[at - 1]))) continue;
                    if (!EndMarkerAt(contents, at) || !ContentFollows(input, at + 2)) continue;
                    // Only one byte is dropped, the single white-space byte that precedes "EI".
                    end = at > start ? at - 1 : at;  // the white space before "EI" is not data
                    input->seek(static_cast<qpdf_offset_t>(at + 2), SEEK_SET);
                    break;
                }
            }
            // With no end found, scanning stops, and the unfinished image is not reported.
            if (!end) break;  // no end: the rest of the stream is the image's, and holds nothing more
            // The callback receives its own copy of the data bytes.
            if (dict.isDictionary()) found(dict, contents.substr(start, *end - start));
        }
    } catch (const std::exception&) {
        // A content stream the tokenizer gives up on ends the images found in it.
    }
}

}  // namespace extraction

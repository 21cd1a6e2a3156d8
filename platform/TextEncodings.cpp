/*
 * Decodes text in legacy byte encodings to UTF-16 with iconv, and maps the names such encodings go
 * by (Windows code pages, RTF font charsets, web charset labels) to names iconv accepts.
 * LegacyTextDecoder holds one converter to UTF-16LE, opened once and reset at each Decode, so one
 * decoder serves many texts. FontCharsetCodePage yields a code page for CodePageEncoding.
 * CharsetEncoding sends "windows-"/"cp" labels through CodePageEncoding and, failing its tables,
 * asks iconv itself. Windows1252Character maps single bytes without any converter.
 */
#include "platform/TextEncodings.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

struct LegacyTextDecoder::Impl {
    // The value iconv_open returns on failure marks a decoder with no converter; Valid() tests for
    // it.
    iconv_t converter = reinterpret_cast<iconv_t>(-1);
};

LegacyTextDecoder::LegacyTextDecoder(const std::string& encoding) : impl_(std::make_unique<Impl>()) {
    // An empty name never reaches iconv_open, so the decoder stays invalid.
    if (!encoding.empty()) impl_->converter = iconv_open("UTF-16LE", encoding.c_str());
}

LegacyTextDecoder::~LegacyTextDecoder() {
    if (Valid()) iconv_close(impl_->converter);
}

bool LegacyTextDecoder::Valid() const { return impl_->converter != reinterpret_cast<iconv_t>(-1); }

std::u16string LegacyTextDecoder::Decode(std::string_view bytes) {
    std::u16string text;
    if (!Valid() || bytes.empty()) return text;
    // Resets the shift state, so a stateful encoding left mid-shift by an earlier Decode does not
    // colour this text.
    iconv(impl_->converter, nullptr, nullptr, nullptr, nullptr);  // a fresh start (stateful encodings)
    std::vector<char> buffer(4096);
    // iconv's signature wants a non-const input pointer.
    char* in = const_cast<char*>(bytes.data());
    std::size_t left = bytes.size();
    // Joins each little-endian byte pair of the output into one char16_t, low byte first.
    const auto take = [&](std::size_t produced) {
        for (std::size_t i = 0; i + 1 < produced; i += 2)
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(buffer[i]) |
                                                 static_cast<unsigned char>(buffer[i + 1]) << 8));
    };
    while (left > 0) {
        char* out = buffer.data();
        std::size_t room = buffer.size();
        // iconv advances in and out and lowers left and room by what it consumed and wrote.
        const std::size_t done = iconv(impl_->converter, &in, &left, &out, &room);
        take(buffer.size() - room);
        // Anything but -1 means every input byte was converted.
        if (done != static_cast<std::size_t>(-1)) break;
        // E2BIG only means the buffer filled: its contents were taken above, so the next pass
        // starts again with an empty buffer.
        if (errno == E2BIG) continue;
        // EILSEQ: a byte that starts no character; EINVAL: a character cut off at the end.
        text.push_back(u'\uFFFD');
        if (errno == EINVAL) break;
        // Skips the one offending byte and resets the shift state, so decoding resumes at the next
        // byte.
        ++in;
        --left;
        iconv(impl_->converter, nullptr, nullptr, nullptr, nullptr);
    }
    // The end of a stateful encoding's text (a shift back) may still produce characters.
    char* out = buffer.data();
    std::size_t room = buffer.size();
    // With no input, iconv writes only what returns a stateful encoding to its initial state.
    if (iconv(impl_->converter, nullptr, nullptr, &out, &room) != static_cast<std::size_t>(-1))
        take(buffer.size() - room);
    return text;
}

std::string CodePageEncoding(int codePage) {
    switch (codePage) {
        case 437: case 850: case 852: case 855: case 857: case 860: case 861: case 862: case 863: case 864:
        case 865: case 866: case 869: case 874: case 932: case 936: case 949: case 950: case 1250: case 1251:
        case 1252: case 1253: case 1254: case 1255: case 1256: case 1257: case 1258:
            // For example 1251 gives "CP1251".
            return "CP" + std::to_string(codePage);
        case 1361: return "JOHAB";
        case 10000: return "MACINTOSH";
        case 10007: return "MAC-CYRILLIC";
        case 20866: return "KOI8-R";
        case 21866: return "KOI8-U";
        // Code page 28591 is taken as CP1252, as CharsetEncoding takes the label "iso-8859-1".
        case 28591: return "CP1252";
        case 54936: return "GB18030";
        default:
            // The remaining ISO 8859 code pages number their part from 28590: 28595 gives
            // "ISO-8859-5".
            if (codePage >= 28592 && codePage <= 28605) return "ISO-8859-" + std::to_string(codePage - 28590);
            return {};
    }
}

int FontCharsetCodePage(int charset) {
    switch (charset) {
        case 0: return 1252;    // ANSI
        case 77: return 10000;  // Mac
        case 128: return 932;   // Shift-JIS
        case 129: return 949;   // Hangul
        case 130: return 1361;  // Johab
        case 134: return 936;   // GB2312
        case 136: return 950;   // Big5
        case 161: return 1253;  // Greek
        case 162: return 1254;  // Turkish
        case 163: return 1258;  // Vietnamese
        case 177: return 1255;  // Hebrew
        case 178: return 1256;  // Arabic
        case 186: return 1257;  // Baltic
        case 204: return 1251;  // Russian
        case 222: return 874;   // Thai
        case 238: return 1250;  // Eastern European
        case 254: return 437;   // PC 437
        case 255: return 850;   // OEM
        // Zero tells the caller to use the document's code page; CodePageEncoding(0) is empty.
        default: return 0;      // default (1), symbol (2) and the rest: the document's code page
    }
}

std::string CharsetEncoding(std::string_view label) {
    std::string name;
    for (char c : label)
        if (!std::isspace(static_cast<unsigned char>(c)))
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Labels are compared with whitespace removed and lowercased, so " Shift_JIS " matches
    // "shift_jis"; an empty label or one over 40 characters names nothing.
    if (name.empty() || name.size() > 40) return {};
    if (name == "utf-8" || name == "utf8" || name == "unicode-1-1-utf-8") return "UTF-8";
    if (name == "utf-16" || name == "utf-16le" || name == "unicode") return "UTF-16LE";
    if (name == "utf-16be") return "UTF-16BE";
    static const struct {
        const char* label;
        const char* encoding;
    } kLabels[] = {
        {"iso-8859-1", "CP1252"}, {"iso8859-1", "CP1252"}, {"latin1", "CP1252"}, {"l1", "CP1252"},
        {"us-ascii", "CP1252"},   {"ascii", "CP1252"},     {"ansi_x3.4-1968", "CP1252"},
        {"iso-8859-9", "CP1254"}, {"latin5", "CP1254"},    {"iso-8859-11", "CP874"}, {"tis-620", "CP874"},
        {"gb2312", "GBK"},        {"gb_2312-80", "GBK"},   {"x-gbk", "GBK"},         {"chinese", "GBK"},
        {"csgb2312", "GBK"},      {"shift_jis", "CP932"},  {"shift-jis", "CP932"},   {"sjis", "CP932"},
        {"x-sjis", "CP932"},      {"ms_kanji", "CP932"},   {"windows-31j", "CP932"}, {"euc-kr", "CP949"},
        {"ks_c_5601-1987", "CP949"}, {"windows-949", "CP949"}, {"big5", "BIG5-HKSCS"}, {"x-x-big5", "BIG5-HKSCS"},
        {"x-mac-roman", "MACINTOSH"}, {"mac", "MACINTOSH"}, {"x-mac-cyrillic", "MAC-CYRILLIC"},
    };
    for (const auto& entry : kLabels)
        if (name == entry.label) return entry.encoding;
    // A prefix test: the digits from the first digit to the end must all be digits, at most five,
    // so "x-cp1250" gives 1250, while "cp1252x" and a bare "cp" fall through to the probe below.
    if (name.rfind("windows-", 0) == 0 || name.rfind("cp", 0) == 0 || name.rfind("x-cp", 0) == 0) {
        const std::string digits = name.substr(name.find_first_of("0123456789") == std::string::npos
                                                   ? name.size()
                                                   : name.find_first_of("0123456789"));
        if (!digits.empty() && digits.size() <= 5 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            const std::string encoding = CodePageEncoding(std::stoi(digits));
            if (!encoding.empty()) return encoding;
        }
    }
    // Any other label the C library knows (ISO 8859 parts, KOI8, EUC-JP, ISO-2022-JP ...).
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':')) return {};
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // A label is accepted only if iconv can open a converter from it; the uppercase form that
    // opened is returned.
    iconv_t probe = iconv_open("UTF-16LE", upper.c_str());
    if (probe == reinterpret_cast<iconv_t>(-1)) return {};
    iconv_close(probe);
    return upper;
}

char16_t Windows1252Character(unsigned char c) {
    static const char16_t high[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    // Only bytes 0x80 to 0x9F go through the table; every other byte is the Unicode character of
    // the same value.
    return c >= 0x80 && c < 0xA0 ? high[c - 0x80] : static_cast<char16_t>(c);
}

}  // namespace platform

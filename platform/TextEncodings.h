#pragma once

#include <memory>
#include <string>
#include <string_view>

// Legacy text encodings (Windows code pages, ISO 8859, the East Asian double-byte sets, KOI8,
// Mac Roman ...) decoded with the C library's converters.
namespace platform {

// A decoder of one encoding, reusable for any number of texts; a converter that cannot be had
// leaves it invalid.
class LegacyTextDecoder {
public:
    // `encoding` is a name the C library's iconv knows ("CP1251", "GBK", "KOI8-R" ...).
    explicit LegacyTextDecoder(const std::string& encoding);
    ~LegacyTextDecoder();
    LegacyTextDecoder(const LegacyTextDecoder&) = delete;
    LegacyTextDecoder& operator=(const LegacyTextDecoder&) = delete;

    bool Valid() const;
    // The text of complete bytes: a byte that starts no character of the encoding, and an
    // unfinished character at the end, each become U+FFFD.
    std::u16string Decode(std::string_view bytes);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The encoding of a Windows code page (1250-1258, 874, 932, 936, 949, 950, 1361, 437, 850,
// 10000 ...); empty for a code page not known.
std::string CodePageEncoding(int codePage);

// The Windows code page of an RTF font charset (\fcharset): 0 for the default charset, which
// takes the document's code page, and for the symbol charsets and those not known.
int FontCharsetCodePage(int charset);

// The encoding a web page's charset label names, as browsers take the labels ("iso-8859-1" and
// "us-ascii" are Windows-1252, "gb2312" is GBK, "shift_jis" is Windows-31J ...); "UTF-8" and
// "UTF-16LE"/"UTF-16BE" for the Unicode ones; empty when the label names nothing known.
std::string CharsetEncoding(std::string_view label);

// Windows-1252's character for a byte (U+FFFD for its five unassigned bytes).
char16_t Windows1252Character(unsigned char byte);

}  // namespace platform

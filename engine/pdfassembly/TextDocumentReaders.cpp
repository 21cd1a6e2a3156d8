/*
 * Loads a document file of one of several formats (RTF, RTFD packages, DOCX, 2003 WordML, ODT,
 * binary DOC, web archives, HTML or plain text) into a QTextDocument. LoadTextDocument asks
 * DetectTextFormat which format a path holds, by directory, leading bytes and extension, then
 * hands the bytes or the path to that format's reader. The RTF, ODT, WordML and DOC readers walk
 * their input and append to the document through a DocumentBuilder, which merges adjacent text of
 * one character format into a single insertion and must be flushed at the end. HTML and plain text
 * are decoded to a QString and given to setHtml or setPlainText. The result is empty when reading
 * fails, and otherwise tells whether the format can carry formatting.
 */
#include "engine/pdfassembly/TextDocumentReaders.h"

#include <QBrush>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QStringDecoder>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/ArchiveFiles.h"
#include "platform/PropertyList.h"
#include "platform/TextEncodings.h"

namespace fs = std::filesystem;

namespace pdfassembly {

namespace {

// Files larger than this are not read as text documents.
constexpr std::uintmax_t kMaxDocumentBytes = std::uintmax_t{256} << 20;

// The size is checked before opening, so a missing path, a directory or a file over
// kMaxDocumentBytes yields nothing without reading. An empty file yields an empty string, not
// nothing. bad() after the read catches an I/O error partway through.
std::optional<std::string> ReadBytes(const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec || size > kMaxDocumentBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// An absent part and an empty part both become an empty string here, so callers that must tell
// them apart check the optional first.
std::string AsString(const std::optional<std::vector<std::uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The leading dot is dropped and ASCII letters are lowered, so "Notes.HTML" gives "html" and a
// name with no extension gives an empty string.
std::string LowerExtension(const fs::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// substr clamps to the text's length, so a text shorter than the prefix compares as itself and
// fails.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// An ASCII-only, case-blind substring search: "<HTML" matches "<html".
bool ContainsNoCase(std::string_view text, std::string_view word) {
    const auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

// Windows-1252's characters 0x80 to 0x9F; the rest of the range is Latin-1.
char16_t Cp1252(unsigned char c) { return platform::Windows1252Character(c); }

// Each byte maps to exactly one UTF-16 unit, so this never fails and the result has as many
// characters as there were bytes.
QString Windows1252Text(std::string_view bytes) {
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        text[static_cast<qsizetype>(i)] = QChar(Cp1252(static_cast<unsigned char>(bytes[i])));
    return text;
}

// char16_t and QChar are both single 16-bit code units, so the buffer is taken as QChars without
// conversion.
QString FromUtf16(const std::u16string& text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// Text in a byte-order mark's encoding, else UTF-8, else Windows-1252 (what undeclared 8-bit
// text almost always is; its 0x80-0x9F are the quotes, dashes and euro sign Latin-1 lacks).
QString DecodePlainText(std::string_view bytes) {
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // A UTF-8, UTF-16 or UTF-32 byte-order mark decides the encoding outright.
    if (std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(view)) {
        QStringDecoder decoder(*bom, QStringConverter::Flag::Default);
        return decoder(view);
    }
    // Stateless means hasError reflects this one call over the whole input; a single invalid
    // sequence anywhere sends all of the text to Windows-1252. Example: "caf\xE9" is not valid
    // UTF-8, so it becomes "café" through the 1252 table, while pure ASCII decodes as UTF-8.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(view);
    if (!utf8.hasError()) return text;
    return Windows1252Text(bytes);
}

// The charset an HTML file declares in its first bytes: a meta element's charset (either form)
// or an XML declaration's encoding; empty when it declares none.
std::string DeclaredHtmlCharset(std::string_view bytes) {
    // Only the first 4096 bytes are searched, lowered so that "CHARSET" and "charset" match alike;
    // the value returned is therefore lower case too.
    std::string head(bytes.substr(0, 4096));
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Skips white space and one opening quote, then takes at most 40 characters up to a quote,
    // white space, ';', '>' or '/'. Example: `content="text/html; charset=iso-8859-1"` yields
    // "iso-8859-1", and `<meta charset='utf-8'>` yields "utf-8".
    const auto valueAt = [&](std::size_t at) {
        while (at < head.size() && (head[at] == ' ' || head[at] == '\t' || head[at] == '\n' || head[at] == '\r')) ++at;
        if (at < head.size() && (head[at] == '"' || head[at] == '\'')) ++at;
        std::string value;
        while (at < head.size() && value.size() < 40 && !std::strchr("\"' \t\r\n;>/", head[at])) value += head[at++];
        return value;
    };
    // The XML declaration counts only when the file begins with it exactly; when "?>" is missing,
    // end is npos and any "encoding" in the head is accepted.
    if (head.rfind("<?xml", 0) == 0) {
        const std::size_t end = head.find("?>");
        const std::size_t at = head.find("encoding", 0);
        if (at != std::string::npos && at < end) {
            const std::size_t equals = head.find('=', at);
            if (equals != std::string::npos && equals < end) return valueAt(equals + 1);
        }
    }
    // Each meta tag in turn: the "charset" found after it must lie before that tag's '>' (or the
    // tag has no '>'), and only spaces or tabs may stand between "charset" and '='.
    for (std::size_t meta = head.find("<meta"); meta != std::string::npos; meta = head.find("<meta", meta + 5)) {
        const std::size_t end = head.find('>', meta);
        const std::size_t at = head.find("charset", meta);
        if (at == std::string::npos || (end != std::string::npos && at > end)) continue;
        std::size_t equals = at + 7;
        while (equals < head.size() && (head[equals] == ' ' || head[equals] == '\t')) ++equals;
        if (equals < head.size() && head[equals] == '=') return valueAt(equals + 1);
    }
    return {};
}

// An HTML file's text: by its byte-order mark, else by the encoding given (a web archive's) or
// the one it declares, else as plain text is read.
QString DecodeHtml(std::string_view bytes, const QString& encodingName = {}) {
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // A byte-order mark overrides any given or declared charset, and DecodePlainText decodes by
    // that mark.
    if (QStringConverter::encodingForData(view)) return DecodePlainText(bytes);
    // The encoding given by the caller wins over the file's own declaration; both go through
    // platform::CharsetEncoding, whose results are compared below with the names "UTF-8",
    // "UTF-16LE", "UTF-16BE" and "CP1252".
    std::string encoding = platform::CharsetEncoding(encodingName.toStdString());
    if (encoding.empty()) encoding = platform::CharsetEncoding(DeclaredHtmlCharset(bytes));
    if (encoding == "UTF-8" || encoding == "UTF-16LE" || encoding == "UTF-16BE") {
        QStringDecoder decoder(encoding == "UTF-8"      ? QStringConverter::Utf8
                               : encoding == "UTF-16LE" ? QStringConverter::Utf16LE
                                                        : QStringConverter::Utf16BE,
                               QStringConverter::Flag::Default);
        return decoder(view);
    }
    if (encoding == "CP1252") return Windows1252Text(bytes);
    // Any other known encoding goes to the platform's legacy decoder; one that decoder cannot
    // handle, or no encoding at all, falls back to the plain-text guess of UTF-8 then
    // Windows-1252.
    if (!encoding.empty()) {
        platform::LegacyTextDecoder decoder(encoding);
        if (decoder.Valid()) return FromUtf16(decoder.Decode(bytes));
    }
    return DecodePlainText(bytes);
}

// Appends text to a document, block by block, holding back a run until its format changes.
class DocumentBuilder {
public:
    // The cursor is shared by every call, so text, blocks and images land in the order they are
    // appended.
    explicit DocumentBuilder(QTextDocument& document) : document_(document), cursor_(&document) {}

    // Empty text is ignored. Text in the format already pending is appended to it, so "He" then
    // "llo" in one format become one insertText of "Hello"; a different format first flushes what
    // is pending.
    void Text(const QString& text, const QTextCharFormat& format) {
        if (text.isEmpty()) return;
        if (!pending_.isEmpty() && format != pendingFormat_) Flush();
        pendingFormat_ = format;
        pending_ += text;
    }
    void Char(char16_t c, const QTextCharFormat& format) { Text(QString(QChar(c)), format); }
    // Flushing first keeps pending text in the block being closed. A document already has one
    // block, so readers skip this call for their first paragraph to avoid a leading empty line.
    void Paragraph(bool pageBreakBefore = false) {
        Flush();
        QTextBlockFormat block;
        // The page break goes before the new block, so the break falls between the old block and
        // this one.
        if (pageBreakBefore) block.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        cursor_.insertBlock(block);
    }
    // The image is registered as a document resource under its name as a URL, and the inserted
    // image format refers to it by that name; pending text is flushed first so it stays before the
    // image.
    void Image(const QImage& image, const QString& name, const QTextCharFormat& format) {
        Flush();
        document_.addResource(QTextDocument::ImageResource, QUrl(name), image);
        QTextImageFormat imageFormat;
        imageFormat.merge(format);
        imageFormat.setName(name);
        cursor_.insertImage(imageFormat);
    }
    // Must be called once after the last append, or the final run of text is never inserted.
    void Flush() {
        if (pending_.isEmpty()) return;
        cursor_.insertText(pending_, pendingFormat_);
        pending_.clear();
    }

private:
    QTextDocument& document_;
    QTextCursor cursor_;
    QString pending_;
    QTextCharFormat pendingFormat_;
};

// ---------------------------------------------------------------------------------------------
// RTF

class RtfReader {
public:
    // The reader keeps only a view of rtf, so the string must outlive it. attachments is the
    // directory searched for the pictures of NeXTGraphic groups; an empty path inserts none.
    RtfReader(std::string_view rtf, QTextDocument& document, fs::path attachments)
        : rtf_(rtf), builder_(document), attachments_(std::move(attachments)) {}

    // Returns false only when the input does not start with "{\rtf"; malformed input past that
    // still yields true with whatever text was read. The stack starts with a base state below the
    // document's own group, and a '}' that empties it ends the reading.
    bool Read() {
        if (!StartsWith(rtf_, "{\\rtf")) return false;
        states_.push_back(State{});
        while (pos_ < rtf_.size()) {
            const char c = rtf_[pos_++];
            // Group boundaries change the format or code page, so bytes held back are decoded in
            // the state they were read in before the stack moves.
            if (c == '{' || c == '}') FlushBytes();
            // A new group starts as a copy of its parent's state, so formatting and a Skip
            // destination are inherited and dropped again at the matching '}'.
            if (c == '{') {
                State next = states_.back();
                next.groupStart = true;
                states_.push_back(next);
            } else if (c == '}') {
                EndGroup();
                if (states_.empty()) break;
            } else if (c == '\\') {
                ControlWord();
            } else if (c == '\r' || c == '\n') {
                // Line ends in the file are not text.
            } else {
                Byte(static_cast<unsigned char>(c));
            }
            if (c != '{' && !states_.empty()) states_.back().groupStart = false;
        }
        FlushBytes();
        builder_.Flush();
        return true;
    }

private:
    // Where the bytes of the current group go: document text, the font-name table, the colour
    // table, nowhere, or a graphic's file name.
    enum class Destination { Text, FontTable, ColorTable, Skip, Graphic };
    // One entry per open group; closing a group restores the enclosing entry, undoing every
    // formatting change made inside.
    struct State {
        Destination destination = Destination::Text;
        QTextCharFormat format;
        long font = -1;  // none chosen: the default font
        int unicodeSkip = 1;
        bool groupStart = false;
    };

    State& Current() { return states_.back(); }

    // Only closing the outermost Graphic group inserts the picture, so nested groups of a graphic
    // do not insert it twice. Closing the font table commits a last font name that had no ';'
    // after it.
    void EndGroup() {
        if (states_.empty()) return;
        const State ended = states_.back();
        states_.pop_back();
        if (ended.destination == Destination::Graphic &&
            (states_.empty() || states_.back().destination != Destination::Graphic)) {
            InsertAttachment(ended.format);
            dropAttachmentMark_ = true;
        }
        if (ended.destination == Destination::FontTable && !fontName_.isEmpty()) CommitFont();
    }

    // Reads what follows a backslash: a non-letter is a control symbol; otherwise letters form the
    // word, then an optional '-' and digits its number, and one space after it is a delimiter, not
    // text. Example: "\fs24 Hello" gives word "fs", number 24, and "Hello" as text.
    void ControlWord() {
        if (pos_ >= rtf_.size()) return;
        const char c = rtf_[pos_];
        // Bytes escaped one after another make one text (the two bytes of a double-byte
        // character are escaped apart).
        if (c != '\'') FlushBytes();
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            Symbol(c);
            return;
        }
        const std::size_t start = pos_;
        while (pos_ < rtf_.size() && std::isalpha(static_cast<unsigned char>(rtf_[pos_]))) ++pos_;
        const std::string word(rtf_.substr(start, pos_ - start));
        bool hasNumber = false;
        long number = 0;
        bool negative = false;
        if (pos_ < rtf_.size() && rtf_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        while (pos_ < rtf_.size() && std::isdigit(static_cast<unsigned char>(rtf_[pos_]))) {
            hasNumber = true;
            // Digits after the value reaches 100000000 are still consumed but no longer added, so
            // a very long number cannot overflow long.
            if (number < 100000000) number = number * 10 + (rtf_[pos_] - '0');
            ++pos_;
        }
        if (negative) number = -number;
        if (pos_ < rtf_.size() && rtf_[pos_] == ' ') ++pos_;
        Word(word, hasNumber, number);
    }

    void Symbol(char c) {
        switch (c) {
            // \'hh carries one byte in two hex digits; when fewer than two remain nothing is read,
            // and when they are not both hex they are consumed without emitting a byte. Example:
            // "\'e9" is byte 0xE9, "é" in code page 1252.
            case '\'': {
                if (pos_ + 2 > rtf_.size()) return;
                const std::string hex(rtf_.substr(pos_, 2));
                pos_ += 2;
                char* end = nullptr;
                const long value = std::strtol(hex.c_str(), &end, 16);
                if (end == hex.c_str() + 2) Byte(static_cast<unsigned char>(value), true);
                return;
            }
            case '*':
                // An optional destination: what this reader does not know is skipped.
                Current().destination = Destination::Skip;
                return;
            case '~': Character(0x00A0); return;
            case '_': Character(0x2011); return;
            case '-': return;  // an optional hyphen
            // A backslash directly before a line end stands for a paragraph break.
            case '\n':
            case '\r': Word("par", false, 0); return;
            case '\\':
            case '{':
            // Escaped braces and backslashes are literal text bytes.
            case '}': Byte(static_cast<unsigned char>(c)); return;
            default: return;
        }
    }

    void Word(const std::string& word, bool hasNumber, long number) {
        State& state = Current();
        // \bin's count of raw bytes is jumped over, clamped to the end of the input.
        if (word == "bin") {
            // Binary data: skipped whatever the destination.
            if (hasNumber && number > 0) pos_ = std::min(rtf_.size(), pos_ + static_cast<std::size_t>(number));
            return;
        }
        // Any of these words turns the current group into Skip, so all of it, nested groups
        // included, is dropped until its closing brace.
        static const char* const skipped[] = {
            "stylesheet", "info",      "pict",        "object",    "header",      "footer",     "headerl",
            "headerr",    "headerf",   "footerl",     "footerr",   "footerf",     "footnote",   "xmlnstbl",
            "listtable",  "listoverridetable",        "revtbl",    "rsidtbl",     "generator",  "themedata",
            "colorschememapping",      "datastore",   "latentstyles",             "pgdsctbl",   "filetbl",
            "fldinst",    "falt",      "panose",      "comment",   "annotation",  "atnid",      "atnauthor",
            "expandedcolortbl",        "operator",    "author",    "title",       "nonshppict", "shppict",
            "mmathPr",    "wgrffmtfilter",            "fchars",    "lchars",      "bkmkstart",  "bkmkend"};
        // Inside a Skip group every control word is ignored, the code-page and table words
        // included.
        if (state.destination == Destination::Skip) return;
        for (const char* name : skipped) {
            if (word == name) {
                state.destination = Destination::Skip;
                return;
            }
        }
        // The document's code page, which its text and its fonts of the default charset take.
        if (word == "ansi" || word == "mac" || word == "pc" || word == "pca" || (word == "ansicpg" && hasNumber)) {
            const int page = word == "ansi" ? 1252 : word == "mac" ? 10000 : word == "pc" ? 437 : word == "pca" ? 850
                                                                                                      : static_cast<int>(number);
            if (!platform::CodePageEncoding(page).empty()) documentCodePage_ = page;
            return;
        }
        if (word == "fonttbl") {
            state.destination = Destination::FontTable;
            return;
        }
        if (word == "colortbl") {
            state.destination = Destination::ColorTable;
            red_ = green_ = blue_ = -1;
            return;
        }
        // A NeXTGraphic group holds the file name of an attached picture, collected from its bytes
        // until the next control word.
        if (word == "NeXTGraphic") {
            state.destination = Destination::Graphic;
            graphicName_.clear();
            graphicNameDone_ = false;
            return;
        }
        if (state.destination == Destination::Graphic) {
            graphicNameDone_ = true;  // the name ends at the first control word after it
            return;
        }
        // Inside the font table \fN starts a new entry, first committing an unfinished name of the
        // previous one. \fcharset maps to a code page, and a charset with no code page removes the
        // entry so the font follows the document's code page; a known \cpg overrides both.
        if (state.destination == Destination::FontTable) {
            if (word == "f" && hasNumber) {
                if (!fontName_.isEmpty()) CommitFont();
                fontNumber_ = number;
            } else if (word == "fcharset" && hasNumber) {
                if (const int page = platform::FontCharsetCodePage(static_cast<int>(number)); page != 0)
                    fontCodePages_[fontNumber_] = page;
                else
                    fontCodePages_.erase(fontNumber_);
            } else if (word == "cpg" && hasNumber && !platform::CodePageEncoding(static_cast<int>(number)).empty()) {
                fontCodePages_[fontNumber_] = static_cast<int>(number);
            }
            return;
        }
        // Colour components are clamped to 0 to 255, and a word with no number gives 0.
        if (state.destination == Destination::ColorTable) {
            const int value = static_cast<int>(std::clamp(number, 0L, 255L));
            if (word == "red") red_ = value;
            if (word == "green") green_ = value;
            if (word == "blue") blue_ = value;
            return;
        }
        // A toggle with no number or a nonzero number turns on: "\b" sets bold and "\b0" clears
        // it.
        const bool on = !hasNumber || number != 0;
        QTextCharFormat& format = state.format;
        if (word == "par" || word == "sect") {
            builder_.Paragraph();
        } else if (word == "page") {
            builder_.Paragraph(true);
        } else if (word == "line") {
            Character(0x2028);
        } else if (word == "tab") {
            Character(u'\t');
        } else if (word == "emdash") {
            Character(0x2014);
        } else if (word == "endash") {
            Character(0x2013);
        } else if (word == "bullet") {
            Character(0x2022);
        } else if (word == "lquote") {
            Character(0x2018);
        } else if (word == "rquote") {
            Character(0x2019);
        } else if (word == "ldblquote") {
            Character(0x201C);
        } else if (word == "rdblquote") {
            Character(0x201D);
        } else if (word == "b") {
            format.setFontWeight(on ? QFont::Bold : QFont::Normal);
        } else if (word == "i") {
            format.setFontItalic(on);
        } else if (word == "ul") {
            format.setFontUnderline(on);
        } else if (word == "ulnone") {
            format.setFontUnderline(false);
        } else if (word == "fs" && hasNumber && number > 0) {
            format.setFontPointSize(number / 2.0);
        } else if (word == "f" && hasNumber) {
            state.font = number;
            const auto it = fonts_.find(number);
            if (it != fonts_.end()) format.setFontFamilies({it->second});
        } else if (word == "deff" && hasNumber) {
            defaultFont_ = number;
        } else if (word == "cf" && hasNumber) {
            if (number > 0 && number < static_cast<long>(colors_.size()) && colors_[number].isValid())
                format.setForeground(QBrush(colors_[number]));
            else
                format.clearForeground();
        } else if (word == "plain") {
            format = QTextCharFormat();
            state.font = -1;
            const auto it = fonts_.find(defaultFont_);
            if (it != fonts_.end()) format.setFontFamilies({it->second});
        } else if (word == "uc" && hasNumber) {
            // The fallback count is clamped to 0 to 10.
            state.unicodeSkip = static_cast<int>(std::clamp(number, 0L, 10L));
        } else if (word == "u" && hasNumber) {
            Character(static_cast<char16_t>(number < 0 ? number + 65536 : number));
            skipBytes_ = state.unicodeSkip;
        }
    }

    // A character of the file's code page (or one escaped as \'hh).
    void Byte(unsigned char c, bool escaped = false) {
        State& state = Current();
        if (skipBytes_ > 0) {
            --skipBytes_;
            return;
        }
        switch (state.destination) {
            case Destination::Skip: return;
            case Destination::FontTable:
                // A ';' ends a font entry; the raw bytes are kept so the name can be decoded in
                // the font's own code page.
                if (c == ';') {
                    CommitFont();
                } else {
                    // Decoded once the name is whole, in the font's own code page.
                    fontName_ += QChar(c);
                    fontNameBytes_ += static_cast<char>(c);
                }
                return;
            case Destination::ColorTable:
                if (c == ';') {
                    // Each ';' adds one entry even with no components, as an invalid colour
                    // meaning the default, so \cf indexes stay aligned with the table; components
                    // that are missing are 0.
                    colors_.push_back(red_ < 0 && green_ < 0 && blue_ < 0
                                          ? QColor()
                                          : QColor(std::max(red_, 0), std::max(green_, 0), std::max(blue_, 0)));
                    red_ = green_ = blue_ = -1;
                }
                return;
            case Destination::Graphic:
                // The graphic's file name is read as Windows-1252 bytes.
                if (!graphicNameDone_) graphicName_ += QChar(Cp1252(c));
                return;
            case Destination::Text:
                // The mark that stands for an attachment in the text after its graphic group.
                if (dropAttachmentMark_) {
                    dropAttachmentMark_ = false;
                    if (c == 0xAC) return;
                }
                (void)escaped;
                // Bytes are held back while format and code page stay the same, so a double-byte
                // character split over two \'hh escapes decodes as one. Example: "\'82\'a0" in
                // code page 932 becomes one character, not two.
                if (!pendingBytes_.empty() && (pendingFormat_ != state.format || pendingCodePage_ != CodePage(state)))
                    FlushBytes();
                if (pendingBytes_.empty()) {
                    pendingFormat_ = state.format;
                    pendingCodePage_ = CodePage(state);
                }
                pendingBytes_ += static_cast<char>(c);
                return;
        }
    }

    // The code page of the text in this state: its font's, else the document's.
    int CodePage(const State& state) const {
        // A state with no font chosen uses the \deff font's code page; a font with no recorded
        // page uses the document's.
        const auto it = fontCodePages_.find(state.font >= 0 ? state.font : defaultFont_);
        return it != fontCodePages_.end() ? it->second : documentCodePage_;
    }

    // One decoder is built per code page and cached, even when it turns out invalid, so it is not
    // rebuilt for every run; page 1252 and pages the platform decoder cannot handle go through the
    // built-in 1252 table.
    QString Decoded(std::string_view bytes, int codePage) {
        if (codePage != 1252) {
            std::unique_ptr<platform::LegacyTextDecoder>& decoder = decoders_[codePage];
            if (!decoder) decoder = std::make_unique<platform::LegacyTextDecoder>(platform::CodePageEncoding(codePage));
            if (decoder->Valid()) return FromUtf16(decoder->Decode(bytes));
        }
        return Windows1252Text(bytes);
    }

    // The text bytes held back, decoded in their code page.
    void FlushBytes() {
        if (pendingBytes_.empty()) return;
        builder_.Text(Decoded(pendingBytes_, pendingCodePage_), pendingFormat_);
        pendingBytes_.clear();
    }

    void Character(char16_t c) {
        FlushBytes();
        skipBytes_ = 0;
        if (Current().destination == Destination::Text) builder_.Char(c, Current().format);
    }

    // Decodes the collected bytes in the code page recorded for this font so far, else the
    // document's, trims them and drops a trailing ';'. An empty name is not stored. It runs on
    // ';', on the next \f and at the end of the table group.
    void CommitFont() {
        const auto page = fontCodePages_.find(fontNumber_);
        QString name = Decoded(fontNameBytes_, page != fontCodePages_.end() ? page->second : documentCodePage_).trimmed();
        fontNameBytes_.clear();
        if (name.endsWith(';')) name.chop(1);
        if (!name.isEmpty()) fonts_[fontNumber_] = name;
        fontName_.clear();
    }

    void InsertAttachment(const QTextCharFormat& format) {
        const QString name = graphicName_.trimmed();
        if (name.isEmpty() || attachments_.empty()) return;
        // Only the last component of the graphic's name is joined to the attachments directory, so
        // a name with directories in it still resolves inside that directory.
        const fs::path file = attachments_ / fs::path(name.toStdString()).filename();
        QImage image(QString::fromStdString(file.string()));
        // A file that does not load as an image is skipped; a loaded one becomes a resource named
        // "rtfd:" plus the graphic's name.
        if (!image.isNull()) builder_.Image(image, "rtfd:" + name, format);
    }

    std::string_view rtf_;
    std::size_t pos_ = 0;
    DocumentBuilder builder_;
    fs::path attachments_;
    std::vector<State> states_;
    std::map<long, QString> fonts_;
    long fontNumber_ = 0;
    long defaultFont_ = 0;
    // The bytes of the font name being collected, decoded once the entry is committed.
    QString fontName_;  // only tells whether a name has begun
    std::string fontNameBytes_;
    std::map<long, int> fontCodePages_;  // the fonts that name a charset or code page
    int documentCodePage_ = 1252;
    // Decoders by code page; see Decoded.
    std::map<int, std::unique_ptr<platform::LegacyTextDecoder>> decoders_;
    // Text bytes not yet decoded, with the format and code page they were read in.
    std::string pendingBytes_;
    QTextCharFormat pendingFormat_;
    int pendingCodePage_ = 1252;
    // The colour table in order of its entries, indexed by \cf.
    std::vector<QColor> colors_;
    // -1 marks a component not given for the current colour entry.
    int red_ = -1, green_ = -1, blue_ = -1;
    int skipBytes_ = 0;
    QString graphicName_;
    bool graphicNameDone_ = false;
    bool dropAttachmentMark_ = false;
};

// ---------------------------------------------------------------------------------------------
// ODT

struct TextProperties {
    // An unset member leaves the inherited format untouched, so a style only overrides what it
    // sets; parent names the style this one inherits from.
    std::optional<bool> bold, italic, underline;
    std::optional<double> size;
    std::optional<QColor> color;
    std::optional<QString> family;
    QString parent;

    void ApplyTo(QTextCharFormat& format) const {
        if (bold) format.setFontWeight(*bold ? QFont::Bold : QFont::Normal);
        if (italic) format.setFontItalic(*italic);
        if (underline) format.setFontUnderline(*underline);
        if (size && *size > 0) format.setFontPointSize(*size);
        if (color && color->isValid()) format.setForeground(QBrush(*color));
        if (family && !family->isEmpty()) format.setFontFamilies({*family});
    }
};

// Accepts a number followed by pt, cm, mm or in, converted at 72 points per inch: "12pt" is 12,
// "0.5in" is 36, "1cm" about 28.35. Percentages, other units and bad numbers give nothing, leaving
// the size unset.
std::optional<double> LengthInPoints(QStringView value) {
    const auto withUnit = [&](QStringView unit, double factor) -> std::optional<double> {
        if (!value.endsWith(unit)) return std::nullopt;
        bool ok = false;
        const double number = value.chopped(unit.size()).toDouble(&ok);
        return ok ? std::optional<double>(number * factor) : std::nullopt;
    };
    if (auto pt = withUnit(u"pt", 1)) return pt;
    if (auto cm = withUnit(u"cm", 72 / 2.54)) return cm;
    if (auto mm = withUnit(u"mm", 72 / 25.4)) return mm;
    if (auto in = withUnit(u"in", 72)) return in;
    return std::nullopt;
}

// Trims, then removes the first and last characters when the first is a quote: "'My Font'" becomes
// My Font. An unquoted name is kept as it stands.
QString Unquoted(QString family) {
    family = family.trimmed();
    if (family.size() >= 2 && (family.front() == '\'' || family.front() == '"')) family = family.mid(1, family.size() - 2);
    return family;
}

class OdtReader {
public:
    explicit OdtReader(QTextDocument& document) : builder_(document) {}

    // Every start element of styles.xml goes to StyleElement, so styles defined there can be
    // parents of those in the content.
    void ReadStyles(std::string_view xml) {
        QXmlStreamReader reader(QByteArray(xml.data(), static_cast<qsizetype>(xml.size())));
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement()) StyleElement(reader);
        }
    }

    // Font faces, styles and their text properties, wherever they stand.
    void StyleElement(const QXmlStreamReader& reader) {
        const QStringView name = reader.name();
        const QXmlStreamAttributes attributes = reader.attributes();
        if (name == u"font-face") {
            fontFaces_[attributes.value(QLatin1String("style:name")).toString()] =
                Unquoted(attributes.value(QLatin1String("svg:font-family")).toString());
        } else if (name == u"style" || name == u"default-style") {
            current_ = attributes.value(QLatin1String("style:name")).toString();
            styles_[current_].parent = attributes.value(QLatin1String("style:parent-style-name")).toString();
        } else if (name == u"text-properties" && !current_.isNull()) {
            TextProperties& properties = styles_[current_];
            const QString weight = attributes.value(QLatin1String("fo:font-weight")).toString();
            // Bold when the weight is "bold" or a number of at least 600, so "700" is bold and
            // "normal" or "400" is not.
            if (!weight.isEmpty()) properties.bold = weight == u"bold" || weight.toInt() >= 600;
            const QString style = attributes.value(QLatin1String("fo:font-style")).toString();
            if (!style.isEmpty()) properties.italic = style == u"italic" || style == u"oblique";
            const QString underline = attributes.value(QLatin1String("style:text-underline-style")).toString();
            if (!underline.isEmpty()) properties.underline = underline != u"none";
            if (auto size = LengthInPoints(attributes.value(QLatin1String("fo:font-size")))) properties.size = size;
            const QString color = attributes.value(QLatin1String("fo:color")).toString();
            if (!color.isEmpty()) properties.color = QColor(color);
            const QString family = attributes.value(QLatin1String("fo:font-family")).toString();
            const QString fontName = attributes.value(QLatin1String("style:font-name")).toString();
            if (!family.isEmpty())
                properties.family = Unquoted(family);
            else if (!fontName.isEmpty())
                properties.family = fontFaces_.count(fontName) ? fontFaces_[fontName] : fontName;
        }
    }

    // Elements before office:text are read as styles, which picks up the content's automatic
    // styles. Within it, p and h start blocks and, with span and a, push a format built from their
    // named style; pushed records for every open element whether it pushed, so each end pops only
    // what its start pushed. Notes, annotations and tracked changes are dropped with all that they
    // contain.
    bool ReadBody(std::string_view xml) {
        QXmlStreamReader reader(QByteArray(xml.data(), static_cast<qsizetype>(xml.size())));
        bool inBody = false;
        bool firstBlock = true;
        int skipDepth = 0;
        std::vector<QTextCharFormat> formats{QTextCharFormat()};
        std::vector<bool> pushed;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement()) {
                const QStringView name = reader.name();
                if (name == u"text" && IsOfficeNamespace(reader.namespaceUri())) inBody = true;
                if (!inBody) {
                    StyleElement(reader);
                    continue;
                }
                if (skipDepth > 0 || name == u"note" || name == u"annotation" || name == u"tracked-changes") {
                    ++skipDepth;
                    continue;
                }
                bool push = false;
                if (name == u"p" || name == u"h") {
                    // The first paragraph goes into the document's existing block, so no empty
                    // block leads the document.
                    if (!firstBlock) builder_.Paragraph();
                    firstBlock = false;
                    push = true;
                } else if (name == u"span" || name == u"a") {
                    push = true;
                } else if (name == u"tab") {
                    builder_.Char(u'\t', formats.back());
                } else if (name == u"line-break") {
                    builder_.Char(0x2028, formats.back());
                } else if (name == u"s") {
                    // A missing or bad count reads as 0 and is raised to 1; larger counts are
                    // capped at 1000 spaces.
                    const int count = std::clamp(reader.attributes().value(QLatin1String("text:c")).toInt(), 1, 1000);
                    builder_.Text(QString(count, QChar(' ')), formats.back());
                }
                if (push) {
                    QTextCharFormat format = formats.back();
                    ApplyStyle(reader.attributes().value(QLatin1String("text:style-name")).toString(), format, 0);
                    formats.push_back(format);
                }
                pushed.push_back(push);
            } else if (reader.isEndElement()) {
                if (!inBody) continue;
                if (skipDepth > 0) {
                    --skipDepth;
                    continue;
                }
                // Leaving office:text ends the body; later start elements are read as styles
                // again.
                if (reader.name() == u"text" && IsOfficeNamespace(reader.namespaceUri())) {
                    inBody = false;
                    continue;
                }
                if (!pushed.empty()) {
                    if (pushed.back() && formats.size() > 1) formats.pop_back();
                    pushed.pop_back();
                }
            } else if (reader.isCharacters() && inBody && skipDepth == 0 && formats.size() > 1) {
                // Only text inside a paragraph counts; white space between elements does not.
                QString text = reader.text().toString();
                text.replace(QChar('\n'), QChar(' '));
                builder_.Text(text, formats.back());
            }
        }
        builder_.Flush();
        // True when the XML parsed without error or at least one paragraph was read, so a document
        // cut off after some text still counts as read.
        return !reader.hasError() || !firstBlock;
    }

private:
    // The parent chain is applied first and this style last, so a child's settings override its
    // parents'. Example: P1 with parent Standard applies Standard, then P1. Chains deeper than 16
    // stop there, which also ends a chain that loops.
    void ApplyStyle(const QString& name, QTextCharFormat& format, int depth) {
        if (name.isEmpty() || depth > 16) return;
        const auto it = styles_.find(name);
        if (it == styles_.end()) return;
        ApplyStyle(it->second.parent, format, depth + 1);
        it->second.ApplyTo(format);
    }

    // Accepts the office namespace of ODF 1.0 and the older namespace form, whose URIs differ.
    static bool IsOfficeNamespace(QStringView uri) {
        return uri.endsWith(u"office:1.0") || uri.contains(u"openoffice.org/2000/office");
    }

    DocumentBuilder builder_;
    QString current_;
    std::map<QString, TextProperties> styles_;
    std::map<QString, QString> fontFaces_;
};

// ---------------------------------------------------------------------------------------------
// DOCX and WordML

bool WordToggle(const QXmlStreamAttributes& attributes) {
    const QStringView value = attributes.value(QLatin1String("w:val"));
    return !(value == u"0" || value == u"false" || value == u"off" || value == u"none");
}

// Reads the body of a DOCX document.xml or a 2003 WordML file; an element counts only when its
// namespace URI contains either marker. skipDepth counts open elements inside a skipped one,
// foreign elements included, so the skip ends at the matching end element. Only characters inside
// w:t become text.
bool ReadWordXml(std::string_view xml, QTextDocument& document) {
    QXmlStreamReader reader(QByteArray(xml.data(), static_cast<qsizetype>(xml.size())));
    DocumentBuilder builder(document);
    bool firstBlock = true;
    bool inBody = false;
    bool inRunProperties = false;
    bool inText = false;
    int skipDepth = 0;  // paragraph properties, deleted text, field codes
    QTextCharFormat run;
    while (!reader.atEnd()) {
        reader.readNext();
        const QStringView name = reader.name();
        const bool word = reader.namespaceUri().contains(u"wordprocessingml") ||
                          reader.namespaceUri().contains(u"office/word/2003/wordml");
        if (reader.isStartElement()) {
            if (!word) {
                if (skipDepth > 0) ++skipDepth;
                continue;
            }
            if (name == u"body") inBody = true;
            if (!inBody) continue;
            // Skipping pPr also keeps the rPr inside it, the paragraph mark's properties, from
            // being read as run formatting.
            if (skipDepth > 0 || name == u"pPr" || name == u"del" || name == u"instrText" || name == u"delText") {
                ++skipDepth;
                continue;
            }
            const QXmlStreamAttributes attributes = reader.attributes();
            if (name == u"p") {
                if (!firstBlock) builder.Paragraph();
                firstBlock = false;
            } else if (name == u"r") {
                // Each run starts from the default format; its own rPr is the only formatting
                // applied, with no styles.
                run = QTextCharFormat();
            } else if (name == u"rPr") {
                inRunProperties = true;
            } else if (inRunProperties) {
                if (name == u"b") run.setFontWeight(WordToggle(attributes) ? QFont::Bold : QFont::Normal);
                else if (name == u"i") run.setFontItalic(WordToggle(attributes));
                else if (name == u"u") run.setFontUnderline(WordToggle(attributes));
                else if (name == u"sz") {
                    // w:sz is in half-points: 24 gives 12 pt.
                    const int halfPoints = attributes.value(QLatin1String("w:val")).toInt();
                    if (halfPoints > 0) run.setFontPointSize(halfPoints / 2.0);
                } else if (name == u"color") {
                    const QString value = attributes.value(QLatin1String("w:val")).toString();
                    // Colours are given as hex without '#', so "FF0000" becomes red; "auto" and
                    // values that do not parse leave the colour unset.
                    const QColor color(u'#' + value);
                    if (value != u"auto" && color.isValid()) run.setForeground(QBrush(color));
                } else if (name == u"rFonts") {
                    // The ASCII font is preferred, then the high-ANSI one; with neither the family
                    // is left as it was.
                    QString family = attributes.value(QLatin1String("w:ascii")).toString();
                    if (family.isEmpty()) family = attributes.value(QLatin1String("w:hAnsi")).toString();
                    if (!family.isEmpty()) run.setFontFamilies({family});
                }
            } else if (name == u"t") {
                inText = true;
            } else if (name == u"tab") {
                builder.Char(u'\t', run);
            } else if (name == u"br" || name == u"cr") {
                // U+2028 is the line separator, which QTextDocument lays out as a line break
                // inside the block.
                builder.Char(0x2028, run);
            } else if (name == u"noBreakHyphen") {
                builder.Char(0x2011, run);
            }
        } else if (reader.isEndElement()) {
            if (skipDepth > 0) {
                --skipDepth;
                continue;
            }
            if (!word) continue;
            if (name == u"rPr") inRunProperties = false;
            if (name == u"t") inText = false;
            if (name == u"body") inBody = false;
        } else if (reader.isCharacters() && inText && skipDepth == 0) {
            builder.Text(reader.text().toString(), run);
        }
    }
    builder.Flush();
    // True once a paragraph was started, so a file with no w:p in its body counts as unread.
    return !firstBlock;
}

// ---------------------------------------------------------------------------------------------
// DOC: the text through the piece table

std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Little-endian reads that return 0 when the value would run past the end, so a truncated
    // stream gives zeros rather than reading out of range.
    return at + 2 <= b.size() ? static_cast<std::uint16_t>(b[at] | b[at + 1] << 8) : 0;
}
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return at + 4 <= b.size() ? static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
                                    static_cast<std::uint32_t>(b[at + 3]) << 24
                              : 0;
}

// Reads the main text of a binary Word file. The WordDocument stream must start with 0xA5EC and
// not be flagged encrypted; flag 0x0200 picks the table stream. The text length (ccpText) and the
// location of the piece table in the table stream come from the FIB; the pieces are then read in
// character order, each as 8-bit or 16-bit text, until ccpText characters are gathered.
std::optional<std::u16string> WordBinaryText(const fs::path& file) {
    const std::optional<std::vector<std::uint8_t>> word = platform::ReadCompoundFileStream(file, "WordDocument");
    if (!word || word->size() < 0x200 || U16(*word, 0) != 0xA5EC) return std::nullopt;
    const std::uint16_t flags = U16(*word, 0x0A);
    if (flags & 0x0100) return std::nullopt;  // encrypted
    const std::optional<std::vector<std::uint8_t>> table =
        platform::ReadCompoundFileStream(file, (flags & 0x0200) ? "1Table" : "0Table");
    // The FIB: its fixed part, then the counted arrays of 16-bit and 32-bit values, then the
    // offset and length pairs.
    std::size_t at = 32;
    const std::uint16_t csw = U16(*word, at);
    // Each count is followed by that many values, so every later offset depends on the counts read
    // before it.
    at += 2 + 2 * std::size_t{csw};
    const std::uint16_t cslw = U16(*word, at);
    const std::size_t longs = at + 2;
    at = longs + 4 * std::size_t{cslw};
    const std::uint32_t textLength = U32(*word, longs + 3 * 4);  // ccpText
    const std::uint16_t pairs = U16(*word, at);
    const std::size_t fcLcb = at + 2;
    // The pair at index 33 is the one used below, so the FIB must have more than 33 pairs.
    if (pairs <= 33 || !table) return std::nullopt;
    const std::uint32_t fcClx = U32(*word, fcLcb + 33 * 8);
    const std::uint32_t lcbClx = U32(*word, fcLcb + 33 * 8 + 4);
    if (lcbClx == 0 || std::size_t{fcClx} + lcbClx > table->size()) return std::nullopt;
    std::size_t pos = fcClx;
    const std::size_t end = std::size_t{fcClx} + lcbClx;
    while (pos < end && (*table)[pos] == 0x01) pos += 3 + U16(*table, pos + 1);  // property runs
    if (pos >= end || (*table)[pos] != 0x02) return std::nullopt;
    const std::uint32_t lcb = U32(*table, pos + 1);
    pos += 5;
    // The piece table holds n+1 4-byte character positions and n 8-byte piece descriptors, so its
    // length minus 4 is a multiple of 12; three pieces take 4*4 + 3*8 = 40 bytes.
    if (lcb < 4 || pos + lcb > table->size() || (lcb - 4) % 12 != 0) return std::nullopt;
    const std::size_t pieces = (lcb - 4) / 12;
    std::u16string text;
    for (std::size_t i = 0; i < pieces && text.size() < textLength; ++i) {
        const std::uint32_t cpStart = U32(*table, pos + 4 * i);
        const std::uint32_t cpEnd = U32(*table, pos + 4 * (i + 1));
        if (cpEnd <= cpStart) continue;
        const std::size_t pcd = pos + 4 * (pieces + 1) + 8 * i;
        const std::uint32_t fc = U32(*table, pcd + 2);
        // Bit 30 of the file offset marks 8-bit text, stored at half the offset with the bit
        // cleared: fc 0x40000800 means single bytes at 0x400.
        const bool compressed = fc & 0x40000000u;
        // The count is capped by what ccpText still allows, so the text never exceeds the main
        // document's length and later parts such as footnotes are left out.
        const std::size_t count = std::min<std::size_t>(cpEnd - cpStart, textLength - text.size());
        if (compressed) {
            const std::size_t offset = (fc & ~0x40000000u) / 2;
            // Reading stops at the stream's end, so a piece pointing past it contributes only what
            // exists.
            for (std::size_t k = 0; k < count && offset + k < word->size(); ++k) text += Cp1252((*word)[offset + k]);
        } else {
            for (std::size_t k = 0; k < count && fc + 2 * k + 1 < word->size(); ++k)
                text += static_cast<char16_t>(U16(*word, fc + 2 * k));
        }
    }
    return text;
}

// ---------------------------------------------------------------------------------------------

std::optional<std::string> ZipPart(const fs::path& file, const char* name) {
    // A missing entry gives nothing; an empty one gives an empty string.
    std::optional<std::vector<std::uint8_t>> part = platform::ReadZipEntry(file, name);
    if (!part) return std::nullopt;
    return AsString(part);
}

}  // namespace

bool ReadRtf(std::string_view rtf, QTextDocument& document, const fs::path& attachments) {
    return RtfReader(rtf, document, attachments).Read();
}

// Styles.xml is read before the content so that the content's styles can inherit from the styles
// defined there.
bool ReadOdtContent(std::string_view contentXml, std::string_view stylesXml, QTextDocument& document) {
    OdtReader reader(document);
    if (!stylesXml.empty()) reader.ReadStyles(stylesXml);
    return reader.ReadBody(contentXml);
}

bool ReadWordprocessingML(std::string_view documentXml, QTextDocument& document) {
    return ReadWordXml(documentXml, document);
}

// Maps the control characters of the Word text: paragraph (0x0D), page or section break (0x0C),
// line break (0x0B), cell end as a tab (0x07), non-breaking hyphen (0x1E). From a field's start
// (0x13) to its separator (0x14) or end (0x15) the field code is dropped, and other characters
// below U+0020 except the tab are dropped too. All text is in the default format.
bool ReadWordBinary(const fs::path& file, QTextDocument& document) {
    const std::optional<std::u16string> text = WordBinaryText(file);
    if (!text) return false;
    DocumentBuilder builder(document);
    const QTextCharFormat plain;
    bool inFieldCode = false;
    for (char16_t c : *text) {
        switch (c) {
            case 0x0D: builder.Paragraph(); break;
            case 0x0C: builder.Paragraph(true); break;
            case 0x0B: builder.Char(0x2028, plain); break;
            case 0x07: builder.Char(u'\t', plain); break;  // the end of a table cell
            case 0x13: inFieldCode = true; break;          // a field's code, up to its result
            case 0x14:
            case 0x15: inFieldCode = false; break;
            case 0x1E: builder.Char(0x2011, plain); break;
            case 0x1F: break;  // an optional hyphen
            default:
                if (!inFieldCode && (c >= 0x20 || c == u'\t')) builder.Char(c, plain);
        }
    }
    builder.Flush();
    // True whenever the text could be extracted, even when it is empty.
    return true;
}

// Parses the web archive's property list; without a WebMainResource dictionary nothing is read.
// Images among the subresources are registered under their URLs before setHtml, so img elements
// that name those URLs find them; subresources that do not load as images are ignored.
bool ReadWebArchive(std::string_view archive, QTextDocument& document) {
    const std::optional<platform::PlistValue> root = platform::ParsePropertyList(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()));
    const platform::PlistDictionary* top = root ? root->AsDictionary() : nullptr;
    const platform::PlistDictionary* main = top ? top->GetDictionary("WebMainResource") : nullptr;
    if (!main) return false;
    const platform::PlistData html = main->GetData("WebResourceData");
    const QString encoding = QString::fromStdString(main->GetString("WebResourceTextEncodingName"));
    // The pictures it holds are found by their addresses.
    if (const platform::PlistArray* resources = top->GetArray("WebSubresources")) {
        for (const platform::PlistValue& value : *resources) {
            const platform::PlistDictionary* resource = value.AsDictionary();
            if (!resource) continue;
            const platform::PlistData data = resource->GetData("WebResourceData");
            QImage image;
            if (image.loadFromData(data.data(), static_cast<int>(data.size())))
                document.addResource(QTextDocument::ImageResource,
                                     QUrl(QString::fromStdString(resource->GetString("WebResourceURL"))), image);
        }
    }
    // Relative links in the page resolve against the page's own URL.
    document.setBaseUrl(QUrl(QString::fromStdString(main->GetString("WebResourceURL"))));
    document.setHtml(DecodeHtml(std::string_view(reinterpret_cast<const char*>(html.data()), html.size()), encoding));
    return true;
}

// The order of the checks matters: any directory is taken as an RTFD package, leading bytes come
// before the extension, and only then is the text sniffed. A ZIP file without either document
// part, like a file that cannot be read, falls through to the later checks and usually ends as
// plain text.
TextFormat DetectTextFormat(const fs::path& file) {
    std::error_code ec;
    const std::string extension = LowerExtension(file);
    if (fs::is_directory(file, ec)) return TextFormat::RTFD;
    // At most 512 bytes are read; a shorter or unreadable file gives a shorter or empty view,
    // since gcount is never negative.
    char head[512] = {};
    std::ifstream in(file, std::ios::binary);
    in.read(head, sizeof head);
    const std::string_view start(head, static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    if (StartsWith(start, "{\\rtf")) return TextFormat::RTF;
    if (StartsWith(start, "PK\x03\x04")) {
        if (platform::ReadZipEntry(file, "word/document.xml")) return TextFormat::DOCX;
        if (platform::ReadZipEntry(file, "content.xml")) return TextFormat::ODT;
    }
    // The compound-file signature alone selects DOC; a compound file that is not a Word file then
    // fails in ReadWordBinary.
    if (StartsWith(start, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return TextFormat::DOC;
    if (StartsWith(start, "bplist00") || extension == "webarchive") return TextFormat::WebArchive;
    if (extension == "html" || extension == "htm" || extension == "xhtml" || extension == "shtml")
        return TextFormat::HTML;
    std::string_view trimmed = start;
    // A UTF-8 byte-order mark and leading white space are passed over before looking for an HTML
    // start tag.
    if (StartsWith(trimmed, "\xEF\xBB\xBF")) trimmed.remove_prefix(3);
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
    if (ContainsNoCase(trimmed.substr(0, 15), "<!doctype html") || ContainsNoCase(trimmed.substr(0, 6), "<html"))
        return TextFormat::HTML;
    // A WordML file is an XML file whose first 512 bytes mention the 2003 WordML namespace.
    if (StartsWith(trimmed, "<?xml") && start.find("office/word/2003/wordml") != std::string_view::npos)
        return TextFormat::WordML;
    return TextFormat::Plain;
}

// Returns nothing when the file could not be read as its detected format, true when that format
// carries formatting, and false for plain text.
std::optional<bool> LoadTextDocument(const fs::path& file, QTextDocument& document) {
    const TextFormat format = DetectTextFormat(file);
    bool read = false;
    switch (format) {
        case TextFormat::RTFD: {
            // An RTFD package keeps its text in TXT.rtf and its pictures beside it in the package
            // directory.
            if (std::optional<std::string> rtf = ReadBytes(file / "TXT.rtf")) read = ReadRtf(*rtf, document, file);
            break;
        }
        case TextFormat::RTF:
            // Pictures named by a plain RTF file are looked up in the file's own directory.
            if (std::optional<std::string> rtf = ReadBytes(file)) read = ReadRtf(*rtf, document, file.parent_path());
            break;
        case TextFormat::DOCX:
            if (std::optional<std::string> xml = ZipPart(file, "word/document.xml")) read = ReadWordXml(*xml, document);
            break;
        case TextFormat::WordML:
            if (std::optional<std::string> xml = ReadBytes(file)) read = ReadWordXml(*xml, document);
            break;
        case TextFormat::ODT:
            if (std::optional<std::string> xml = ZipPart(file, "content.xml"))
                read = ReadOdtContent(*xml, ZipPart(file, "styles.xml").value_or(std::string()), document);
            break;
        case TextFormat::DOC: read = ReadWordBinary(file, document); break;
        case TextFormat::WebArchive:
            if (std::optional<std::string> bytes = ReadBytes(file)) read = ReadWebArchive(*bytes, document);
            break;
        case TextFormat::HTML:
            if (std::optional<std::string> bytes = ReadBytes(file)) {
                // The trailing "/" makes the directory the base, so a relative image path resolves
                // inside it instead of beside it.
                document.setBaseUrl(QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string() + "/")));
                document.setHtml(DecodeHtml(*bytes));
                read = true;
            }
            break;
        case TextFormat::Plain:
            if (std::optional<std::string> bytes = ReadBytes(file)) {
                document.setPlainText(DecodePlainText(*bytes));
                read = true;
            }
            break;
    }
    if (!read) return std::nullopt;
    return format != TextFormat::Plain;
}

}  // namespace pdfassembly

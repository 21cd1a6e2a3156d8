/*
 * Rewrites a PDF held in memory so that each composite font wrapping a Type 1 program through
 * Identity-H becomes a set of simple Type 1 fonts that share that program. ContentRewriter walks
 * every page's content, and the forms, soft-mask groups and tiling patterns below it. It replaces
 * each selection and show of such a font with selections of simple fonts and one-byte codes, which
 * Replacement::SlotOf hands out in order of first use across the whole file. Only once all content
 * is rewritten does MakeSimpleFonts build each simple font's encoding, widths and ToUnicode from
 * the codes used. The resource dictionaries then get the new names in place of the old one.
 */
#include "platform/PdfType1Fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

using Token = QPDFTokenizer::Token;

// One simple font can address one-byte codes 0 to 255, so a composite font with more distinct
// glyphs in use needs several.
constexpr int kCodesPerFont = 256;
// Caps how many entries one CMap range or /W span may add: 65536, the number of two-byte codes, so
// a huge stated range cannot fill memory.
constexpr long kLongestRange = 65536;

// Reads the bytes as one big-endian number: "\x01\x02" gives 0x0102, 258.
int CodeOf(const std::string& bytes) {
    int code = 0;
    for (unsigned char c : bytes) code = (code << 8) | c;
    return code;
}

// The text of a ToUnicode CMap: source code -> UTF-16BE bytes (bfchar and bfrange entries).
std::map<int, std::string> ReadToUnicode(const std::string& cmap) {
    std::map<int, std::string> result;
    auto input = std::make_shared<BufferInputSource>("ToUnicode", cmap);
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    // The mode comes from the last operator word, so strings count as entries only between
    // beginbfchar or beginbfrange and the next word.
    enum class Mode { None, Char, Range } mode = Mode::None;
    std::vector<std::string> operands, array;
    bool inArray = false;
    for (;;) {
        const Token t = tokenizer.readToken(input, "ToUnicode", true);
        const auto type = t.getType();
        if (type == QPDFTokenizer::tt_eof || type == QPDFTokenizer::tt_bad) break;
        if (type == QPDFTokenizer::tt_word) {
            const std::string& w = t.getValue();
            // Every word, an end word included, starts afresh: operands never pair across an
            // operator.
            mode = w == "beginbfchar" ? Mode::Char : w == "beginbfrange" ? Mode::Range : Mode::None;
            operands.clear();
            inArray = false;
        } else if (type == QPDFTokenizer::tt_array_open) {
            inArray = true;
            array.clear();
        } else if (type == QPDFTokenizer::tt_array_close) {
            inArray = false;
            // The array form "<low> <high> [t0 t1 ...]" maps low+k to the k-th target; `high` is
            // not checked, and the array's length sets the count.
            if (mode == Mode::Range && operands.size() == 2) {
                const int low = CodeOf(operands[0]);
                for (std::size_t k = 0; k < array.size() && k < static_cast<std::size_t>(kLongestRange); ++k)
                    result[low + static_cast<int>(k)] = array[k];
            }
            operands.clear();
        } else if (type == QPDFTokenizer::tt_string) {
            // Strings inside an array are kept apart from the operands, so the two range bounds
            // before it stay in place until the array closes.
            if (inArray) {
                array.push_back(t.getValue());
                continue;
            }
            operands.push_back(t.getValue());
            if (mode == Mode::Char && operands.size() == 2) {
                result[CodeOf(operands[0])] = operands[1];
                operands.clear();
            } else if (mode == Mode::Range && operands.size() == 3) {
                // The plain range form: "<0003> <0005> <0041>" maps 3, 4 and 5 to the bytes 0041,
                // 0042 and 0043; an empty target or a reversed or oversized range adds nothing.
                const long low = CodeOf(operands[0]), high = CodeOf(operands[1]);
                std::string target = operands[2];
                if (!target.empty() && high >= low && high - low < kLongestRange) {
                    for (long c = low; c <= high; ++c) {
                        result[static_cast<int>(c)] = target;
                        // The next target: the last byte counts up.
                        target.back() = static_cast<char>(static_cast<unsigned char>(target.back()) + 1);
                    }
                }
                operands.clear();
            }
        } else if (type != QPDFTokenizer::tt_space && type != QPDFTokenizer::tt_comment) {
            // Numbers, names and other syntax drop what was gathered, so stray strings never pair
            // with later ones.
            operands.clear();
        }
    }
    return result;
}

// A composite font's /W array: glyph id -> width.
std::map<int, double> ReadWidths(QPDFObjectHandle w) {
    std::map<int, double> widths;
    if (!w.isArray()) return widths;
    const int n = w.getArrayNItems();
    // Entries are "c [w1 w2 ...]" or "cfirst clast w": [1 [500 600] 10 12 300] gives 1→500, 2→600
    // and 10, 11, 12→300. Parsing stops at the first entry of any other shape, keeping what came
    // before.
    for (int i = 0; i + 1 < n;) {
        QPDFObjectHandle first = w.getArrayItem(i), next = w.getArrayItem(i + 1);
        if (!first.isNumber()) break;
        const long start = static_cast<long>(first.getNumericValue());
        if (next.isArray()) {
            // An empty inner array has no item 0, which reads as null, so it adds no widths.
            const int m = next.getArrayItem(0).isNull() ? 0 : next.getArrayNItems();
            for (int k = 0; k < m; ++k)
                if (next.getArrayItem(k).isNumber())
                    widths[static_cast<int>(start + k)] = next.getArrayItem(k).getNumericValue();
            i += 2;
        } else if (next.isNumber() && i + 2 < n && w.getArrayItem(i + 2).isNumber()) {
            const long end = static_cast<long>(next.getNumericValue());
            const double width = w.getArrayItem(i + 2).getNumericValue();
            if (end >= start && end - start < kLongestRange)
                for (long c = start; c <= end; ++c) widths[static_cast<int>(c)] = width;
            i += 3;
        } else {
            break;
        }
    }
    return widths;
}

// The lengths of a Type 1 program's clear text, encrypted part and trailing zeros, as a
// /FontFile states them.
void SetType1Lengths(QPDFObjectHandle fontFile, const std::string& program) {
    // Without "eexec" the whole program counts as clear text, and Length2 and Length3 come out 0.
    std::size_t clear = program.size();
    const std::size_t eexec = program.find("eexec");
    if (eexec != std::string::npos) {
        // For example, "eexec" at offset 1000 followed by "\r\n" makes the clear part 1007 bytes.
        clear = eexec + 5;
        // The end of line after "eexec" belongs to the clear text.
        if (clear < program.size() && program[clear] == '\r') ++clear;
        if (clear < program.size() && (program[clear] == '\n' || program[clear] == ' ' || program[clear] == '\t'))
            ++clear;
    }
    // The trailer runs from the start of the zeros to the end of the program; it stays 0 unless
    // exactly 512 zeros are found.
    std::size_t trailer = 0;
    const std::size_t mark = program.rfind("cleartomark");
    if (mark != std::string::npos && mark > clear) {
        // 512 zeros (in lines) before "cleartomark" make the trailer.
        std::size_t at = mark, zeros = 0;
        // Walks back from "cleartomark" counting '0' characters and skipping white space; any
        // other character ends the walk early.
        while (at > clear && zeros < 512) {
            const char c = program[at - 1];
            if (c == '0')
                ++zeros;
            else if (c != '\r' && c != '\n' && c != ' ' && c != '\t')
                break;
            --at;
        }
        // Line ends just before the zeros go to the trailer. As `at` never passes below `clear`,
        // Length2 below is never negative.
        if (zeros == 512) {
            while (at > clear && (program[at - 1] == '\r' || program[at - 1] == '\n')) --at;
            trailer = program.size() - at;
        }
    }
    fontFile.replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(clear)));
    fontFile.replaceKey("/Length2", QPDFObjectHandle::newInteger(static_cast<long long>(program.size() - clear - trailer)));
    fontFile.replaceKey("/Length3", QPDFObjectHandle::newInteger(static_cast<long long>(trailer)));
}

// Where one glyph of a composite font landed: the index of the simple font and the code there. A
// glyph keeps the same slot everywhere in the file.
struct Slot {
    int font;  // which of the simple fonts
    int code;  // its one-byte code there
};

// One composite font with a Type 1 program and the simple fonts that replace it.
struct Replacement {
    QPDFObjectHandle descriptor;
    std::string baseFont;
    std::string program;
    std::map<int, double> widths;
    // 1000 is the width PDF gives glyphs of a CID font without /DW.
    double defaultWidth = 1000;
    std::map<int, std::string> unicode;
    std::vector<std::vector<int>> glyphs;  // per simple font: glyph id by code
    // The inverse of `glyphs`: for each glyph id met so far, its slot.
    std::map<int, Slot> slots;
    std::vector<QPDFObjectHandle> fonts;  // made when the text is rewritten

    // Codes are handed out in order of first use. With 300 distinct glyphs, font 0 takes codes 0
    // to 255 and font 1 takes codes 0 to 43.
    Slot SlotOf(int gid) {
        auto it = slots.find(gid);
        if (it != slots.end()) return it->second;
        if (glyphs.empty() || static_cast<int>(glyphs.back().size()) == kCodesPerFont) glyphs.emplace_back();
        const Slot s{static_cast<int>(glyphs.size()) - 1, static_cast<int>(glyphs.back().size())};
        glyphs.back().push_back(gid);
        slots.emplace(gid, s);
        return s;
    }
};

// A composite font this rewrites: Identity-H over a CIDFontType0 whose program is Type 1.
std::unique_ptr<Replacement> ReplacementFor(QPDFObjectHandle font) {
    // Identity-H makes each two-byte code in the content the CID itself, which is what the
    // rewriter reads as the glyph id.
    if (!font.isDictionary() || !font.getKey("/Subtype").isNameAndEquals("/Type0") ||
        !font.getKey("/Encoding").isNameAndEquals("/Identity-H"))
        return nullptr;
    QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
    if (!descendants.isArray() || descendants.getArrayNItems() != 1) return nullptr;
    QPDFObjectHandle cid = descendants.getArrayItem(0);
    if (!cid.isDictionary() || !cid.getKey("/Subtype").isNameAndEquals("/CIDFontType0")) return nullptr;
    QPDFObjectHandle descriptor = cid.getKey("/FontDescriptor");
    // /FontFile, as opposed to FontFile2 or FontFile3, holds a Type 1 program.
    if (!descriptor.isDictionary() || !descriptor.getKey("/FontFile").isStream()) return nullptr;
    auto r = std::make_unique<Replacement>();
    r->descriptor = descriptor;
    QPDFObjectHandle base = font.getKey("/BaseFont");
    // getName keeps the leading slash, which newName later needs; "/Font" stands in when /BaseFont
    // is not a name.
    r->baseFont = base.isName() ? base.getName() : "/Font";
    // The program is read decoded, as FreeType needs it, and is later stored back under the same
    // descriptor.
    std::shared_ptr<Buffer> data = descriptor.getKey("/FontFile").getStreamData(qpdf_dl_generalized);
    r->program.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    r->widths = ReadWidths(cid.getKey("/W"));
    if (cid.getKey("/DW").isNumber()) r->defaultWidth = cid.getKey("/DW").getNumericValue();
    QPDFObjectHandle toUnicode = font.getKey("/ToUnicode");
    if (toUnicode.isStream()) {
        std::shared_ptr<Buffer> cmap = toUnicode.getStreamData(qpdf_dl_generalized);
        r->unicode = ReadToUnicode(std::string(reinterpret_cast<const char*>(cmap->getBuffer()), cmap->getSize()));
    }
    return r;
}

// Writes the bytes as a PDF hex string in upper case: "\x01\xAB" gives "<01AB>".
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "<";
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + ">";
}

// Builds a ToUnicode CMap for one simple font over the one-byte codespace 00 to FF. Each code
// whose glyph has a non-empty mapping in the composite font's CMap gets that same target.
std::string ToUnicodeCMap(const Replacement& r, const std::vector<int>& glyphs) {
    std::string entries;
    int count = 0;
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n";
    // Writes the gathered entries as one bfchar block; blocks hold at most 100 entries, the most a
    // CMap allows in one.
    auto flush = [&] {
        if (count == 0) return;
        cmap += std::to_string(count) + " beginbfchar\n" + entries + "endbfchar\n";
        entries.clear();
        count = 0;
    };
    for (std::size_t code = 0; code < glyphs.size(); ++code) {
        auto it = r.unicode.find(glyphs[code]);
        if (it == r.unicode.end() || it->second.empty()) continue;
        // For example, code 3 whose glyph maps to the bytes 0041 writes "<03> <0041>".
        entries += Hex(std::string(1, static_cast<char>(code))) + " " + Hex(it->second) + "\n";
        if (++count == 100) flush();
    }
    flush();
    return cmap + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

// Makes the simple fonts of `r` once its text is rewritten and every glyph has its code.
bool MakeSimpleFonts(QPDF& pdf, Replacement& r) {
    FT_Library library = nullptr;
    // Each call has a FreeType library of its own, released on every path out.
    if (FT_Init_FreeType(&library) != 0) return false;
    FT_Face face = nullptr;
    // The face reads straight from `r.program`, which outlives it here.
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(r.program.data()),
                           static_cast<FT_Long>(r.program.size()), 0, &face) != 0) {
        FT_Done_FreeType(library);
        return false;
    }
    // Simple fonts are encoded by glyph name through /Differences, so a program without names
    // cannot be used and the whole rewrite fails.
    const bool named = FT_HAS_GLYPH_NAMES(face);
    // The program keeps its descriptor; the stated lengths of its three parts are mended.
    SetType1Lengths(r.descriptor.getKey("/FontFile"), r.program);
    for (std::size_t f = 0; f < r.glyphs.size() && named; ++f) {
        const std::vector<int>& glyphs = r.glyphs[f];
        QPDFObjectHandle differences = QPDFObjectHandle::newArray();
        QPDFObjectHandle widths = QPDFObjectHandle::newArray();
        // /Differences starts at code 0 and lists one name per code in code order, so code k names
        // the glyph of glyphs[k].
        differences.appendItem(QPDFObjectHandle::newInteger(0));
        for (int gid : glyphs) {
            char name[128] = {};
            // A glyph id outside the program or without a name is drawn as .notdef.
            if (gid < 0 || gid >= face->num_glyphs || FT_Get_Glyph_Name(face, static_cast<FT_UInt>(gid), name, sizeof name) != 0 ||
                name[0] == 0)
                std::snprintf(name, sizeof name, ".notdef");
            differences.appendItem(QPDFObjectHandle::newName(std::string("/") + name));
            auto w = r.widths.find(gid);
            // The width of each code comes from the composite font's /W by glyph id, or from /DW
            // when absent, written with 3 decimals.
            widths.appendItem(QPDFObjectHandle::newReal(w != r.widths.end() ? w->second : r.defaultWidth, 3));
        }
        QPDFObjectHandle encoding = QPDFObjectHandle::newDictionary();
        encoding.replaceKey("/Type", QPDFObjectHandle::newName("/Encoding"));
        encoding.replaceKey("/Differences", differences);
        QPDFObjectHandle font = QPDFObjectHandle::newDictionary();
        font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
        font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
        font.replaceKey("/BaseFont", QPDFObjectHandle::newName(r.baseFont));
        font.replaceKey("/FirstChar", QPDFObjectHandle::newInteger(0));
        // LastChar is the count of codes used minus one, at most 255.
        font.replaceKey("/LastChar", QPDFObjectHandle::newInteger(static_cast<long long>(glyphs.size()) - 1));
        font.replaceKey("/Widths", widths);
        font.replaceKey("/Encoding", encoding);
        // All simple fonts of one composite share its descriptor and so its one embedded program.
        font.replaceKey("/FontDescriptor", r.descriptor);
        if (!r.unicode.empty())
            font.replaceKey("/ToUnicode", pdf.newStream(ToUnicodeCMap(r, glyphs)));
        // Indirect, so every resource dictionary that used the composite font can refer to the
        // same object.
        r.fonts.push_back(pdf.makeIndirectObject(font));
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return named;
}

// Rewrites the content streams of a file, keeping every token but the text shown with a
// replaced font and that font's selections.
class ContentRewriter {
  public:
    ContentRewriter() = default;

    // Rewrites one content stream read with `resources`; its text is `content`.
    std::string Rewrite(const std::string& content, QPDFObjectHandle resources) {
        // Only fonts in this /Font dictionary can be replaced; without one, the stream passes
        // through unchanged.
        fonts_ = resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle::newNull();
        // Graphics state, output and buffered tokens start afresh for each stream, while
        // replacements_ and uses_ persist so codes stay the same across all streams.
        state_ = {};
        stack_.clear();
        out_.clear();
        pending_.clear();
        named_.clear();
        auto input = std::make_shared<BufferInputSource>("content", content);
        QPDFTokenizer tokenizer;
        tokenizer.allowEOF();
        // White space and comments come through as tokens, so text that is not rewritten is
        // written back byte for byte.
        tokenizer.includeIgnorable();
        for (;;) {
            const Token t = tokenizer.readToken(input, "content", true);
            if (t.getType() == QPDFTokenizer::tt_eof) break;
            // Operands, white space and comments wait in pending_ until their operator decides
            // whether they are kept as they were.
            if (t.getType() != QPDFTokenizer::tt_word) {
                pending_.push_back(t);
                continue;
            }
            Operator(t);
            // Operator has already flushed the inline image dictionary and written ID itself.
            if (t.getValue() == "ID") {
                // The image data follow one white-space byte after ID, up to EI.
                char c = 0;
                // The image data go out as the tokenizer's raw value and are never read as
                // operators.
                if (input->read(&c, 1) == 1) out_ += c;
                tokenizer.expectInlineImage(input);
                const Token image = tokenizer.readToken(input, "content", true);
                out_ += image.getRawValue();
            }
        }
        // Tokens after the last operator are written too.
        Flush();
        return out_;
    }

    // The resource dictionaries whose fonts were replaced, with the names used there.
    struct Use {
        QPDFObjectHandle fonts;
        std::string name;
        Replacement* font;
    };
    const std::vector<Use>& Uses() const { return uses_; }

    std::map<QPDFObjGen, std::unique_ptr<Replacement>>& Replacements() { return replacements_; }

    // The name a simple font of `r` takes in the resources where the composite one was `name`.
    static std::string SimpleName(const std::string& name, int font) { return name + "_t1_" + std::to_string(font); }
    // The same as a name object's text, with its slash.
    static std::string SimpleKey(const std::string& name, int font) {
        std::string key(1, '/');
        key += SimpleName(name, font);
        return key;
    }

  private:
    struct State {
        Replacement* font = nullptr;  // the replaced font selected, if any
        std::string name;             // its resource name
        std::string size = "1";
        int shown = -1;  // the simple font selected in the output, -1 none yet
    };

    // Writes the buffered tokens as they came in, then forgets them.
    void Flush() {
        for (const Token& t : pending_) out_ += t.getRawValue();
        pending_.clear();
    }

    Replacement* Lookup(const std::string& name) {
        if (!fonts_.isDictionary()) return nullptr;
        QPDFObjectHandle font = fonts_.getKey(name);
        // Only indirect fonts are considered, as their object id keys the cache; a direct font
        // dictionary passes unchanged.
        if (!font.isIndirect()) return nullptr;
        const QPDFObjGen id = font.getObjGen();
        auto it = replacements_.find(id);
        // The cache keeps nullptr for fonts that are not replaced, so each font object is examined
        // once.
        if (it == replacements_.end()) it = replacements_.emplace(id, ReplacementFor(font)).first;
        // A use is recorded once per name per stream, holding the dictionary where the name must
        // be swapped later.
        if (it->second && named_.insert(name).second) uses_.push_back({fonts_, name, it->second.get()});
        return it->second.get();
    }

    void Select(int font) {
        if (state_.shown == font) return;
        // The stored name has its slash: "/F1" with font 2 and size "12" writes "/F1_t1_2 12 Tf ".
        out_ += SimpleKey(state_.name.substr(1), font);
        out_ += ' ';
        out_ += state_.size;
        out_ += " Tf ";
        state_.shown = font;
    }

    // Shows `bytes` (two-byte glyph ids) through the simple fonts; inside a TJ array when
    // `inArray`, which is closed and opened again around a change of font.
    void Show(const std::string& bytes, bool inArray) {
        std::string run;
        int runFont = -1;
        // Writes the gathered codes as one hex string, first selecting their simple font when the
        // output shows another.
        auto emit = [&] {
            if (runFont < 0) return;
            // Within TJ, a change of font splits the array, for example "] TJ /F1_t1_1 12 Tf [",
            // since Tf cannot stand inside an array.
            if (state_.shown != runFont) {
                if (inArray) out_ += "] TJ ";
                Select(runFont);
                if (inArray) out_ += "[";
            }
            out_ += Hex(run);
            if (!inArray) out_ += " Tj ";
            run.clear();
        };
        // Two bytes make one glyph id, big-endian; an odd last byte is dropped.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const int gid = (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
            const Slot s = state_.font->SlotOf(gid);
            // Neighbouring glyphs in one simple font share a string: slots (0,5), (0,6), (1,0)
            // give "<0506>", then a font change and "<00>".
            if (s.font != runFont) {
                emit();
                runFont = s.font;
            }
            run += static_cast<char>(s.code);
        }
        emit();
    }

    void Operator(const Token& op) {
        const std::string& name = op.getValue();
        // The saved state includes `shown`, since the Q written out also restores the output's
        // font; a Q with nothing saved leaves the state as it is.
        if (name == "q") {
            stack_.push_back(state_);
        } else if (name == "Q") {
            if (!stack_.empty()) {
                state_ = stack_.back();
                stack_.pop_back();
            }
        } else if (name == "Tf") {
            // The last name and the last number before Tf count; the size keeps its raw text so it
            // can be written again unchanged.
            std::string fontName, size = "1";
            for (const Token& t : pending_) {
                if (t.getType() == QPDFTokenizer::tt_name) fontName = t.getValue();
                if (t.getType() == QPDFTokenizer::tt_integer || t.getType() == QPDFTokenizer::tt_real)
                    size = t.getRawValue();
            }
            Replacement* r = Lookup(fontName);
            if (r) {
                // Selected when text is shown, as the glyphs need.
                pending_.clear();
                // `shown` of -1 forces a Tf at the first show, as the output's current font is
                // still whatever came before.
                state_ = State{r, fontName, size, -1};
                return;
            }
            // Any other font ends the replaced state, so later shows pass through; the Tf itself
            // goes out with the flush below.
            state_ = State{};
        } else if (state_.font && (name == "Tj" || name == "TJ" || name == "'" || name == "\"")) {
            ShowOperator(name);
            return;
        }
        // Every operator not handled above goes out with its operands and white space as they
        // came.
        Flush();
        out_ += op.getRawValue();
    }

    void ShowOperator(const std::string& name) {
        std::vector<Token> operands;
        // White space and comments among the operands are dropped, as the whole operation is
        // written anew.
        for (const Token& t : pending_)
            if (t.getType() != QPDFTokenizer::tt_space && t.getType() != QPDFTokenizer::tt_comment) operands.push_back(t);
        pending_.clear();
        // The space keeps the new text apart from the output before it.
        out_ += " ";
        if (name == "TJ") {
            // The array opens with the font of its first glyph selected.
            int first = -1;
            for (const Token& t : operands)
                if (t.getType() == QPDFTokenizer::tt_string && t.getValue().size() >= 2) {
                    const std::string& b = t.getValue();
                    first = state_.font->SlotOf((static_cast<unsigned char>(b[0]) << 8) | static_cast<unsigned char>(b[1])).font;
                    break;
                }
            // With no string of two bytes or more, the array opens with the font already shown, or
            // else the font of glyph 0, which SlotOf may then give a code.
            if (first < 0) first = state_.shown >= 0 ? state_.shown : state_.font->SlotOf(0).font;
            Select(first);
            out_ += "[";
            for (const Token& t : operands) {
                if (t.getType() == QPDFTokenizer::tt_string)
                    Show(t.getValue(), true);
                else if (t.getType() == QPDFTokenizer::tt_integer || t.getType() == QPDFTokenizer::tt_real)
                    out_ += " " + t.getRawValue() + " ";
            }
            out_ += "] TJ\n";
            return;
        }
        // The double quote sets word and character spacing before moving on, so its first two
        // operands become Tw and Tc.
        if (name == "\"" && operands.size() >= 3)
            out_ += operands[0].getRawValue() + " Tw " + operands[1].getRawValue() + " Tc ";
        // Both quote operators move to the next line before showing, so T* stands in for that.
        if (name != "Tj") out_ += "T* ";
        // The string is the last operand; if it is missing, nothing is shown.
        if (!operands.empty() && operands.back().getType() == QPDFTokenizer::tt_string) Show(operands.back().getValue(), false);
        out_ += "\n";
    }

    QPDFObjectHandle fonts_;
    State state_;
    std::vector<State> stack_;
    std::string out_;
    std::vector<Token> pending_;
    std::map<QPDFObjGen, std::unique_ptr<Replacement>> replacements_;
    std::vector<Use> uses_;
    std::set<std::string> named_;  // the replaced fonts' names met in this stream
};

std::string StreamText(QPDFObjectHandle stream) {
    std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Rewrites the content streams below `resources`: forms, soft-mask groups and tiling patterns.
void RewriteResources(ContentRewriter& rewriter, QPDFObjectHandle resources, std::set<QPDFObjGen>& done) {
    if (!resources.isDictionary()) return;
    auto visit = [&](QPDFObjectHandle stream) {
        // The `done` set makes each stream be rewritten once across all pages, and it ends the
        // recursion when streams refer back to each other.
        if (!stream.isStream() || !done.insert(stream.getObjGen()).second) return;
        QPDFObjectHandle dict = stream.getDict();
        QPDFObjectHandle own = dict.getKey("/Resources");
        // A stream with resources of its own is read with them; otherwise with those of the
        // content that uses it.
        QPDFObjectHandle used = own.isDictionary() ? own : resources;
        // The new data are stored unfiltered, with null filter and decode parameters; the writer
        // compresses them on output.
        stream.replaceStreamData(rewriter.Rewrite(StreamText(stream), used), QPDFObjectHandle::newNull(),
                                 QPDFObjectHandle::newNull());
        // Goes on into the forms, masks and patterns this stream's resources name.
        RewriteResources(rewriter, used, done);
    };
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (xobjects.isDictionary())
        for (const std::string& key : xobjects.getKeys()) {
            QPDFObjectHandle x = xobjects.getKey(key);
            if (x.isStream() && x.getDict().getKey("/Subtype").isNameAndEquals("/Form")) visit(x);
        }
    QPDFObjectHandle states = resources.getKey("/ExtGState");
    if (states.isDictionary())
        for (const std::string& key : states.getKeys()) {
            QPDFObjectHandle mask = states.getKey(key).isDictionary() ? states.getKey(key).getKey("/SMask")
                                                                       : QPDFObjectHandle::newNull();
            // Only soft masks given as dictionaries lead anywhere: their /G group is a form
            // stream.
            if (mask.isDictionary()) visit(mask.getKey("/G"));
        }
    QPDFObjectHandle patterns = resources.getKey("/Pattern");
    if (patterns.isDictionary())
        for (const std::string& key : patterns.getKeys()) visit(patterns.getKey(key));
}

// A quick test over all objects: a CIDFontType0 with a /FontFile anywhere starts the rewrite, even
// one that ReplacementFor would turn down.
bool HasCompositeType1(QPDF& pdf) {
    for (QPDFObjectHandle object : pdf.getAllObjects())
        if (object.isDictionary() && object.getKey("/Subtype").isNameAndEquals("/CIDFontType0")) {
            QPDFObjectHandle descriptor = object.getKey("/FontDescriptor");
            if (descriptor.isDictionary() && descriptor.getKey("/FontFile").isStream()) return true;
        }
    return false;
}

}  // namespace

// Returns true both when there is nothing to change, leaving `bytes` as they were, and after a
// rewrite. It returns false when qpdf throws or a program has no glyph names, and `bytes` then
// stay untouched.
bool RewriteCompositeType1Fonts(std::vector<std::uint8_t>& bytes) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        // The name given is only a description for qpdf's messages, which are suppressed anyway.
        pdf.processMemoryFile("redrawn", reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!HasCompositeType1(pdf)) return true;

        ContentRewriter rewriter;
        std::set<QPDFObjGen> done;
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            QPDFObjectHandle resources = page.getAttribute("/Resources", false);
            Pl_Buffer buffer("page");
            // All of the page's content streams are joined in order and replaced by one rewritten
            // stream.
            page.pipeContents(&buffer);
            std::shared_ptr<Buffer> content = buffer.getBufferSharedPointer();
            const std::string text(reinterpret_cast<const char*>(content->getBuffer()), content->getSize());
            page.getObjectHandle().replaceKey("/Contents", pdf.newStream(rewriter.Rewrite(text, resources)));
            // Forms and the like are rewritten after the page that first reaches them and are
            // skipped on later pages.
            RewriteResources(rewriter, resources, done);
        }
        // Fonts are made only now, since rewriting is what gives every glyph its code; nullptr
        // entries are fonts that were never replaced.
        for (auto& [id, r] : rewriter.Replacements())
            if (r && !MakeSimpleFonts(pdf, *r)) return false;
        // Each resource dictionary gets the simple fonts in place of the composite one.
        for (const ContentRewriter::Use& use : rewriter.Uses()) {
            // A font selected but never shown has no glyphs and gets no simple fonts; its name is
            // still removed below, as its Tf was dropped.
            QPDFObjectHandle fonts = use.fonts;
            for (std::size_t f = 0; f < use.font->fonts.size(); ++f)
                fonts.replaceKey(ContentRewriter::SimpleKey(use.name.substr(1), static_cast<int>(f)), use.font->fonts[f]);
        }
        // Each composite font's name goes only after all simple fonts are added, leaving just the
        // new names in those dictionaries.
        for (const ContentRewriter::Use& use : rewriter.Uses()) {
            QPDFObjectHandle fonts = use.fonts;
            fonts.removeKey(use.name);
        }

        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        // Compression covers the unfiltered streams written above.
        writer.setCompressStreams(true);
        writer.setStreamDataMode(qpdf_s_compress);
        writer.write();
        std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
        // `bytes` change only here, once the whole write has succeeded.
        bytes.assign(out->getBuffer(), out->getBuffer() + out->getSize());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace platform

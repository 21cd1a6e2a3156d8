/*
 * Converts property lists between bytes and a tree of PlistValue, a variant holding an integer,
 * real, boolean, string, data, array or dictionary, using libplist for the file formats. Reading
 * first screens binary lists for strings with NUL characters, then has libplist parse the bytes
 * and walks its node tree into PlistValue, leaving out dates and UIDs. Writing builds libplist
 * nodes from the tree, refusing strings and keys with NUL, and asks libplist for XML. Both walks
 * stop at kMaxDepth levels. PlistDictionary's getters convert between number kinds and return a
 * fallback when a key is missing or its value does not convert.
 */
#include "platform/PropertyList.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <plist/plist.h>

namespace platform {

// ---------------------------------------------------------------------------------------------
// PlistValue

PlistValue::PlistValue() : value_(std::int64_t{0}) {}
PlistValue::PlistValue(bool value) : value_(value) {}
PlistValue::PlistValue(double value) : value_(value) {}
PlistValue::PlistValue(std::string value) : value_(std::move(value)) {}
// A null pointer becomes an empty string, not an error.
PlistValue::PlistValue(const char* value) : value_(std::string(value ? value : "")) {}
PlistValue::PlistValue(std::string_view value) : value_(std::string(value)) {}
PlistValue::PlistValue(PlistData value) : value_(std::move(value)) {}
PlistValue::PlistValue(PlistArray value) : value_(std::move(value)) {}
// The dictionary is the only alternative held on the heap; the copy and move members below keep
// that pointer non-null.
PlistValue::PlistValue(PlistDictionary value)
    : value_(std::make_unique<PlistDictionary>(std::move(value))) {}

namespace {
// The dictionary sits behind a pointer only because its type is incomplete inside PlistValue;
// copies are deep, so a PlistValue behaves as a plain value.
template <typename Storage>
Storage CopyStorage(const Storage& source) {
    // Dictionaries are copied by content, so two values never share one. A null pointer would copy
    // as an empty dictionary.
    if (const auto* dict = std::get_if<std::unique_ptr<PlistDictionary>>(&source))
        return Storage(std::make_unique<PlistDictionary>(*dict ? **dict : PlistDictionary{}));
    return std::visit(
        [](const auto& v) -> Storage {
            using T = std::decay_t<decltype(v)>;
            // Never taken, since dictionaries return above; the branch is needed only because a
            // unique_ptr cannot be copied and the lambda must compile for every alternative.
            if constexpr (std::is_same_v<T, std::unique_ptr<PlistDictionary>>) return Storage(std::int64_t{0});
            else return Storage(v);
        },
        source);
}
}  // namespace

PlistValue::PlistValue(const PlistValue& other) : value_(CopyStorage(other.value_)) {}
// The source is reset to Integer 0 so it never holds a null dictionary pointer after the move.
PlistValue::PlistValue(PlistValue&& other) noexcept : value_(std::move(other.value_)) {
    other.value_ = std::int64_t{0};
}
PlistValue& PlistValue::operator=(const PlistValue& other) {
    // Guards self-assignment, which would otherwise copy from storage while it is being replaced.
    if (this != &other) value_ = CopyStorage(other.value_);
    return *this;
}
PlistValue& PlistValue::operator=(PlistValue&& other) noexcept {
    if (this != &other) {
        value_ = std::move(other.value_);
        other.value_ = std::int64_t{0};
    }
    return *this;
}
PlistValue::~PlistValue() = default;

PlistType PlistValue::type() const {
    // The indexes follow the order of the variant's alternatives, with the dictionary last; a
    // change to that order must be made here too.
    switch (value_.index()) {
        case 0: return PlistType::Integer;
        case 1: return PlistType::Real;
        case 2: return PlistType::Boolean;
        case 3: return PlistType::String;
        case 4: return PlistType::Data;
        case 5: return PlistType::Array;
        default: return PlistType::Dictionary;
    }
}

std::optional<std::int64_t> PlistValue::AsInteger() const {
    if (const auto* v = std::get_if<std::int64_t>(&value_)) return *v;
    return std::nullopt;
}
std::optional<double> PlistValue::AsReal() const {
    if (const auto* v = std::get_if<double>(&value_)) return *v;
    return std::nullopt;
}
std::optional<bool> PlistValue::AsBoolean() const {
    if (const auto* v = std::get_if<bool>(&value_)) return *v;
    return std::nullopt;
}
const std::string* PlistValue::AsString() const { return std::get_if<std::string>(&value_); }
const PlistData* PlistValue::AsData() const { return std::get_if<PlistData>(&value_); }
const PlistArray* PlistValue::AsArray() const { return std::get_if<PlistArray>(&value_); }
PlistArray* PlistValue::AsArray() { return std::get_if<PlistArray>(&value_); }
const PlistDictionary* PlistValue::AsDictionary() const {
    const auto* p = std::get_if<std::unique_ptr<PlistDictionary>>(&value_);
    return p ? p->get() : nullptr;
}
PlistDictionary* PlistValue::AsDictionary() {
    auto* p = std::get_if<std::unique_ptr<PlistDictionary>>(&value_);
    return p ? p->get() : nullptr;
}

// Booleans give 0 or 1, and reals are truncated toward zero and saturate: 3.9 gives 3, -2.5 gives
// -2, 1e19 gives the int64 maximum, and NaN gives nothing. Strings, data and containers give
// nothing.
std::optional<std::int64_t> PlistValue::ToInteger() const {
    if (auto v = AsInteger()) return v;
    if (auto v = AsBoolean()) return *v ? 1 : 0;
    if (auto v = AsReal()) {
        if (std::isnan(*v)) return std::nullopt;
        // 2^63 is exact as a double; anything at or above it does not fit.
        if (*v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
        // -2^63 is exactly the int64 minimum, so anything strictly between the two bounds
        // truncates to a value that fits.
        if (*v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(*v);
    }
    return std::nullopt;
}

std::optional<double> PlistValue::ToReal() const {
    if (auto v = AsReal()) return v;
    // Integers beyond 2^53 may round to the nearest double.
    if (auto v = AsInteger()) return static_cast<double>(*v);
    if (auto v = AsBoolean()) return *v ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<bool> PlistValue::ToBoolean() const {
    if (auto v = AsBoolean()) return v;
    if (auto v = AsInteger()) return *v != 0;
    // NaN compares unequal to zero, so it counts as true.
    if (auto v = AsReal()) return *v != 0;
    return std::nullopt;
}

bool operator==(const PlistValue& a, const PlistValue& b) {
    // Values of different kinds are never equal: Integer 1 differs from Real 1.0 and from Boolean
    // true.
    if (a.value_.index() != b.value_.index()) return false;
    // Dictionaries compare by content rather than by the pointers that hold them.
    if (const PlistDictionary* da = a.AsDictionary()) return *da == *b.AsDictionary();
    return a.value_ == b.value_;
}

// ---------------------------------------------------------------------------------------------
// PlistDictionary

const PlistValue* PlistDictionary::Find(std::string_view key) const {
    auto it = items_.find(key);
    // Null when the key is absent.
    return it == items_.end() ? nullptr : &it->second;
}

PlistValue* PlistDictionary::Find(std::string_view key) {
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : &it->second;
}

// Replaces the value when the key is already present.
void PlistDictionary::Set(std::string key, PlistValue value) { items_.insert_or_assign(std::move(key), std::move(value)); }

bool PlistDictionary::Remove(std::string_view key) {
    auto it = items_.find(key);
    // Returns false when nothing was removed.
    if (it == items_.end()) return false;
    items_.erase(it);
    return true;
}

std::int64_t PlistDictionary::GetInteger(std::string_view key, std::int64_t fallback) const {
    const PlistValue* v = Find(key);
    // Missing keys and values that do not convert both give the fallback: a Real 2.7 gives 2, a
    // String gives the fallback.
    return v ? v->ToInteger().value_or(fallback) : fallback;
}

double PlistDictionary::GetReal(std::string_view key, double fallback) const {
    const PlistValue* v = Find(key);
    return v ? v->ToReal().value_or(fallback) : fallback;
}

bool PlistDictionary::GetBool(std::string_view key, bool fallback) const {
    const PlistValue* v = Find(key);
    return v ? v->ToBoolean().value_or(fallback) : fallback;
}

std::string PlistDictionary::GetString(std::string_view key, std::string fallback) const {
    const PlistValue* v = Find(key);
    // Strings and data are not converted from other kinds; any other kind gives the fallback.
    const std::string* s = v ? v->AsString() : nullptr;
    return s ? *s : fallback;
}

PlistData PlistDictionary::GetData(std::string_view key, PlistData fallback) const {
    const PlistValue* v = Find(key);
    const PlistData* d = v ? v->AsData() : nullptr;
    return d ? *d : fallback;
}

const PlistArray* PlistDictionary::GetArray(std::string_view key) const {
    const PlistValue* v = Find(key);
    // Null both when the key is absent and when its value is of another kind.
    return v ? v->AsArray() : nullptr;
}

const PlistDictionary* PlistDictionary::GetDictionary(std::string_view key) const {
    const PlistValue* v = Find(key);
    return v ? v->AsDictionary() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Reading and writing through libplist

namespace {

// Deeper nesting than this is no preference file: refuse it rather than recurse without end.
constexpr int kMaxDepth = 256;

// Frees the libplist tree on every return path of the callers, including early failures.
struct PlistNode {
    plist_t node = nullptr;
    ~PlistNode() {
        if (node) plist_free(node);
    }
};

// Declared ahead because dictionary and array conversion recurse into it.
std::optional<PlistValue> FromNode(plist_t node, int depth);

std::optional<PlistValue> FromDictNode(plist_t node, int depth) {
    PlistDictionary dict;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    if (!it) return std::nullopt;
    bool ok = true;
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        // The end of the dictionary is signalled by a null item; the key is freed on that path
        // too.
        plist_dict_next_item(node, it, &key, &item);
        if (!item) {
            std::free(key);
            break;
        }
        const plist_type t = plist_get_node_type(item);
        if (t == PLIST_DATE || t == PLIST_UID) {  // not represented: left out
            std::free(key);
            continue;
        }
        std::optional<PlistValue> value = FromNode(item, depth + 1);
        // One item that fails to convert, or a missing key, fails the whole dictionary rather than
        // leaving a partial one.
        if (!value || !key) {
            std::free(key);
            ok = false;
            break;
        }
        dict.Set(key, std::move(*value));
        std::free(key);
    }
    // The iterator was allocated by libplist and is freed with free.
    std::free(it);
    if (!ok) return std::nullopt;
    return PlistValue(std::move(dict));
}

std::optional<PlistValue> FromNode(plist_t node, int depth) {
    // The root is depth 0, so at most kMaxDepth + 1 levels are accepted.
    if (!node || depth > kMaxDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t v = 0;
            plist_get_bool_val(node, &v);
            return PlistValue(v != 0);
        }
        case PLIST_UINT: {
            // The library keeps integers as 64-bit patterns; signed is what the files mean.
            std::uint64_t v = 0;
            plist_get_uint_val(node, &v);
            // A stored 0xFFFFFFFFFFFFFFFF therefore reads as -1.
            return PlistValue(static_cast<std::int64_t>(v));
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            return PlistValue(v);
        }
        case PLIST_STRING: {
            char* v = nullptr;
            plist_get_string_val(node, &v);
            // A string node without a value reads as an empty string.
            PlistValue value(std::string(v ? v : ""));
            std::free(v);
            return value;
        }
        case PLIST_DATA: {
            char* v = nullptr;
            std::uint64_t length = 0;
            plist_get_data_val(node, &v, &length);
            PlistData bytes;
            // Empty data gives an empty vector rather than failing.
            if (v && length) bytes.assign(reinterpret_cast<std::uint8_t*>(v), reinterpret_cast<std::uint8_t*>(v) + length);
            std::free(v);
            return PlistValue(std::move(bytes));
        }
        case PLIST_ARRAY: {
            PlistArray array;
            const std::uint32_t n = plist_array_get_size(node);
            array.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                plist_t item = plist_array_get_item(node, i);
                const plist_type t = plist_get_node_type(item);
                // Skipped items make the result shorter, so later indexes shift down.
                if (t == PLIST_DATE || t == PLIST_UID) continue;
                std::optional<PlistValue> value = FromNode(item, depth + 1);
                if (!value) return std::nullopt;
                array.push_back(std::move(*value));
            }
            return PlistValue(std::move(array));
        }
        case PLIST_DICT: return FromDictNode(node, depth);
        // Other node types, including a date or UID at the root, fail the read.
        default: return std::nullopt;
    }
}

bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Builds a libplist node; null when the value cannot be stored.
plist_t ToNode(const PlistValue& value, int depth) {
    if (depth > kMaxDepth) return nullptr;
    switch (value.type()) {
        // Negative integers are stored as their 64-bit pattern, the inverse of the cast in
        // FromNode, so they survive a round trip.
        case PlistType::Integer: return plist_new_uint(static_cast<std::uint64_t>(*value.AsInteger()));
        case PlistType::Real: return plist_new_real(*value.AsReal());
        case PlistType::Boolean: return plist_new_bool(*value.AsBoolean() ? 1 : 0);
        case PlistType::String: {
            const std::string& s = *value.AsString();
            // libplist takes a C string, which would cut the value at its first NUL, so such a
            // string is refused.
            return HasNul(s) ? nullptr : plist_new_string(s.c_str());
        }
        case PlistType::Data: {
            const PlistData& d = *value.AsData();
            return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
        }
        case PlistType::Array: {
            plist_t array = plist_new_array();
            for (const PlistValue& item : *value.AsArray()) {
                plist_t child = ToNode(item, depth + 1);
                if (!child) {
                    // Freeing the array also frees the children already appended to it.
                    plist_free(array);
                    return nullptr;
                }
                plist_array_append_item(array, child);
            }
            return array;
        }
        case PlistType::Dictionary: {
            plist_t dict = plist_new_dict();
            for (const auto& [key, item] : *value.AsDictionary()) {
                // A key with a NUL would likewise be cut short, so it fails the whole dictionary.
                plist_t child = HasNul(key) ? nullptr : ToNode(item, depth + 1);
                if (!child) {
                    plist_free(dict);
                    return nullptr;
                }
                plist_dict_set_item(dict, key.c_str(), child);
            }
            return dict;
        }
    }
    // Reached only if type() yields a value outside the enumeration.
    return nullptr;
}

// Whether a binary property list holds a string or key with a NUL character. libplist reads
// such a string but then stops the process on an assertion when its value is asked for (its
// length differs from the C string's): such a file is refused before it reaches the library.
bool BinaryListHasNulInStrings(std::span<const std::uint8_t> bytes) {
    // The binary format ends in a 32-byte trailer: byte 6 gives the size of each offset, bytes 8
    // to 15 the object count, bytes 24 to 31 where the offset table starts.
    constexpr std::size_t kTrailer = 32;
    // Anything too short for a header and a trailer, or without the binary signature, is left to
    // libplist.
    if (bytes.size() < 8 + kTrailer || std::memcmp(bytes.data(), "bplist", 6) != 0) return false;
    const auto bigEndian = [&](std::size_t at, std::size_t width) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) v = (v << 8) | bytes[at + i];
        return v;
    };
    const std::size_t trailer = bytes.size() - kTrailer;
    const std::size_t offsetSize = bytes[trailer + 6];
    const std::uint64_t objects = bigEndian(trailer + 8, 8);
    const std::uint64_t table = bigEndian(trailer + 24, 8);
    // A table that does not fit is the library's to refuse.
    if (offsetSize < 1 || offsetSize > 8 || table > trailer || objects > (trailer - table) / offsetSize) return false;
    for (std::uint64_t i = 0; i < objects; ++i) {
        const std::uint64_t at = bigEndian(static_cast<std::size_t>(table + i * offsetSize), offsetSize);
        // Object offsets pointing outside the object area are skipped.
        if (at >= trailer) continue;
        const std::uint8_t marker = bytes[at];
        // The high nibble of a marker is the object kind and the low nibble its length.
        const int kind = marker >> 4;
        if (kind != 0x5 && kind != 0x6) continue;  // ASCII and UTF-16 strings
        std::uint64_t length = marker & 0x0F;
        std::size_t start = at + 1;
        // A length nibble of 15 means the length follows as an integer object: marker 0x10 means
        // one length byte follows, 0x11 two, and so on.
        if (length == 0x0F) {
            if (start >= trailer || (bytes[start] >> 4) != 0x1) continue;
            const std::size_t width = std::size_t{1} << (bytes[start] & 0x0F);
            if (width > 8 || start + 1 + width > trailer) continue;
            length = bigEndian(start + 1, width);
            start += 1 + width;
        }
        const std::size_t unit = kind == 0x6 ? 2 : 1;
        // A length reaching past the trailer is cut off at the trailer, so the scan never leaves
        // the object area.
        const std::size_t end = length > (trailer - start) / unit ? trailer : start + length * unit;
        for (std::size_t k = start; k + unit <= end; k += unit)
            if (bytes[k] == 0 && (unit == 1 || bytes[k + 1] == 0)) return true;
    }
    return false;
}

}  // namespace

std::optional<PlistValue> ParsePropertyList(std::span<const std::uint8_t> bytes) {
    // The upper bound exists because plist_from_memory takes a 32-bit length.
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    // Must come before parsing, since libplist stops the process on such strings.
    if (BinaryListHasNulInStrings(bytes)) return std::nullopt;
    PlistNode root;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()),
                      &root.node);
    if (!root.node) return std::nullopt;
    return FromNode(root.node, 0);
}

std::optional<std::string> SerializePropertyListXML(const PlistValue& value) {
    PlistNode root;
    // Null here means some value in the tree could not be stored.
    root.node = ToNode(value, 0);
    if (!root.node) return std::nullopt;
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.node, &xml, &length);
    if (!xml) return std::nullopt;
    // Built from the returned length rather than by finding a terminator.
    std::string text(xml, length);
    // The text is released with libplist's own free function.
    plist_to_xml_free(xml);
    return text;
}

}  // namespace platform

/*
 * Checks the property-list layer: a dictionary holding every value type survives XML serialization
 * and parsing unchanged, values compare by type as well as content, copies share nothing, typed
 * getters fall back to a default on a missing or mismatched key and convert between numbers, and
 * the parser reads binary lists while refusing malformed input and strings holding a NUL, which
 * the writer refuses too. Sample is the fixture for the round trip and the getters, and Bytes
 * gives the parser its view of a string.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/PropertyList.h"

using platform::PlistArray;
using platform::PlistData;
using platform::PlistDictionary;
using platform::PlistType;
using platform::PlistValue;

namespace {

// A view of the string's own storage, not a copy: it is valid only while `s` lives, which holds
// for every call here, including temporaries that last until the parse returns.
std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// One key per type and edge case: a negative integer, 2^53, an empty string and empty data, markup
// characters and a two-byte UTF-8 character in Name, so the round trip holds only if the writer
// escapes them, and an array and a dictionary nested inside.
PlistDictionary Sample() {
    PlistDictionary nested{{"Inner", PlistValue(true)}};
    return PlistDictionary{
        {"ImageType", PlistValue(3)},
        {"JPEGQuality", PlistValue(0.8)},
        {"Whole", PlistValue(2.0)},  // a real with no fraction stays a real
        {"Negative", PlistValue(std::int64_t{-42})},
        {"Large", PlistValue(std::int64_t{1} << 53)},
        {"Flag", PlistValue(false)},
        {"Name", PlistValue("a <b> & \"c\" \xC3\xA9")},
        {"Empty", PlistValue("")},
        {"Blob", PlistValue(PlistData{0, 1, 2, 255, 0})},
        {"NoBytes", PlistValue(PlistData{})},
        {"List", PlistValue(PlistArray{PlistValue(1), PlistValue("two"), PlistValue(3.5)})},
        {"Nested", PlistValue(nested)},
    };
}

}  // namespace

TEST(PropertyList, XmlRoundTripKeepsEveryType) {
    const PlistDictionary original = Sample();
    const auto xml = platform::SerializePropertyListXML(original);
    ASSERT_TRUE(xml.has_value());
    const auto parsed = platform::ParsePropertyList(Bytes(*xml));
    ASSERT_TRUE(parsed.has_value());
    const PlistDictionary* dict = parsed->AsDictionary();
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(*dict, original);
    // Whole has no fraction but must come back as a Real, not an Integer.
    EXPECT_EQ(dict->Find("Whole")->type(), PlistType::Real);
    EXPECT_EQ(dict->Find("ImageType")->type(), PlistType::Integer);
    EXPECT_EQ(dict->Find("Flag")->type(), PlistType::Boolean);
    EXPECT_EQ(dict->Find("Blob")->type(), PlistType::Data);
    EXPECT_EQ(dict->Find("Name")->type(), PlistType::String);
}

TEST(PropertyList, ValuesOfOtherTypesAreNotEqual) {
    // Equality includes the type: 1, 1.0, true and "1" are all unequal, while dictionaries are
    // equal when their keys and values are.
    EXPECT_NE(PlistValue(1), PlistValue(1.0));
    EXPECT_NE(PlistValue(1), PlistValue(true));
    EXPECT_NE(PlistValue("1"), PlistValue(1));
    EXPECT_EQ(PlistValue(PlistDictionary{{"a", PlistValue(1)}}), PlistValue(PlistDictionary{{"a", PlistValue(1)}}));
    EXPECT_NE(PlistValue(PlistDictionary{{"a", PlistValue(1)}}), PlistValue(PlistDictionary{{"a", PlistValue(2)}}));
}

TEST(PropertyList, CopiesAreIndependent) {
    PlistValue a(PlistDictionary{{"k", PlistValue(1)}});
    PlistValue b = a;
    // Changing b's dictionary leaves a's at 1, so a copy is deep; the move then hands b's value to
    // c.
    b.AsDictionary()->Set("k", PlistValue(2));
    EXPECT_EQ(a.AsDictionary()->GetInteger("k"), 1);
    EXPECT_EQ(b.AsDictionary()->GetInteger("k"), 2);
    PlistValue c = std::move(b);
    EXPECT_EQ(c.AsDictionary()->GetInteger("k"), 2);
}

TEST(PropertyList, TypedGettersFallBackAndConvertNumbers) {
    const PlistDictionary d = Sample();
    // The rules traced: 0.8 read as an integer truncates to 0, the integer 3 reads as the real 3.0
    // and as true, and a value of another kind gives the default (Name as an integer, Blob as a
    // real, ImageType as a string) or null for an array or dictionary.
    EXPECT_EQ(d.GetInteger("ImageType", 9), 3);
    EXPECT_EQ(d.GetInteger("Missing", 9), 9);
    EXPECT_EQ(d.GetInteger("Name", 9), 9);           // not a number
    EXPECT_EQ(d.GetInteger("JPEGQuality", 9), 0);    // truncated
    EXPECT_DOUBLE_EQ(d.GetReal("JPEGQuality", 1), 0.8);
    EXPECT_DOUBLE_EQ(d.GetReal("ImageType", 1), 3);  // an integer reads as a number too
    EXPECT_DOUBLE_EQ(d.GetReal("Blob", 1), 1);
    EXPECT_FALSE(d.GetBool("Flag", true));
    EXPECT_TRUE(d.GetBool("ImageType", false));
    EXPECT_TRUE(d.GetBool("Missing", true));
    EXPECT_EQ(d.GetString("Name"), "a <b> & \"c\" \xC3\xA9");
    EXPECT_EQ(d.GetString("ImageType", "x"), "x");
    EXPECT_EQ(d.GetData("Blob"), (PlistData{0, 1, 2, 255, 0}));
    ASSERT_NE(d.GetArray("List"), nullptr);
    EXPECT_EQ(d.GetArray("List")->size(), 3u);
    EXPECT_EQ(d.GetArray("Name"), nullptr);
    ASSERT_NE(d.GetDictionary("Nested"), nullptr);
    EXPECT_TRUE(d.GetDictionary("Nested")->GetBool("Inner"));
    // ToInteger clamps 1e300 to the largest int64 and gives no value for NaN.
    EXPECT_EQ(PlistValue(1e300).ToInteger(), std::numeric_limits<std::int64_t>::max());
    EXPECT_FALSE(PlistValue(std::nan("")).ToInteger().has_value());
}

TEST(PropertyList, ReadsBinaryAndRefusesWhatIsNoPropertyList) {
    // bplist00 holding the dictionary {"a": 1}.
    const std::string binary("bplist00\xD1\x01\x02\x51\x61\x10\x01\x08\x0B\x0D\x00\x00\x00\x00\x00\x00\x01\x01"
                             "\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                             "\x00\x00\x00\x0F",
                             50);
    const auto parsed = platform::ParsePropertyList(Bytes(binary));
    ASSERT_TRUE(parsed.has_value());
    ASSERT_NE(parsed->AsDictionary(), nullptr);
    EXPECT_EQ(parsed->AsDictionary()->GetInteger("a"), 1);

    // Refused: no bytes, plain text, XML cut off inside its dictionary, and a binary header with
    // only two bytes after it.
    for (const std::string& bad : {std::string(), std::string("hello"), std::string("<plist><dict><key>a</key>"),
                                  std::string("bplist00\x01\x02", 10)})
        EXPECT_FALSE(platform::ParsePropertyList(Bytes(bad)).has_value()) << bad;
}

TEST(PropertyList, BinaryStringsWithNulAreRefusedNotFatal) {
    // bplist00 {"Key": "a\0b"}, as Python's plistlib writes and reads it; the same with the NUL in
    // the key, and with the value as UTF-16. The library itself stops the process on such strings.
    const auto list = [](std::string key, std::string value, bool utf16) {
        // Each object's marker ORs its length into its low four bits, so keys and values here must
        // be shorter than 16 characters.
        std::string b("bplist00\xD1\x01\x02", 11);
        b += static_cast<char>(0x50 | key.size());
        b += key;
        if (utf16) {
            b += static_cast<char>(0x60 | value.size());
            // UTF-16 puts each character in two bytes, a zero byte first; the marker still counts
            // characters, so value.size() is right.
            for (char c : value) b += std::string(1, '\0') + c;
        } else {
            b += static_cast<char>(0x50 | value.size());
            b += value;
        }
        // The offset table's position goes into the trailer's last byte, so the list must stay
        // under 256 bytes.
        const std::size_t table = b.size();
        // The offsets follow from the layout: the 8-byte header puts the dictionary at 8, its
        // three bytes put the key at 11, and the key's marker and bytes put the value at 12 +
        // key.size(), which is 15 for "Key".
        b += static_cast<char>(8);
        b += static_cast<char>(11);
        b += static_cast<char>(12 + key.size());
        b += std::string(6, '\0') + "\x01\x01";
        b += std::string(7, '\0') + "\x03" + std::string(8, '\0') + std::string(7, '\0');
        b += static_cast<char>(table);
        return b;
    };
    const auto good = platform::ParsePropertyList(Bytes(list("Key", "ab", false)));
    ASSERT_TRUE(good.has_value());
    ASSERT_NE(good->AsDictionary(), nullptr);
    EXPECT_EQ(good->AsDictionary()->GetString("Key"), "ab");
    const auto wide = platform::ParsePropertyList(Bytes(list("Key", "ab", true)));
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->AsDictionary()->GetString("Key"), "ab");
    // A NUL in a one-byte value, in a UTF-16 value or in the key each makes the parse give no
    // value instead of ending the process.
    EXPECT_FALSE(platform::ParsePropertyList(Bytes(list("Key", std::string("a\0b", 3), false))).has_value());
    EXPECT_FALSE(platform::ParsePropertyList(Bytes(list("Key", std::string("a\0b", 3), true))).has_value());
    EXPECT_FALSE(platform::ParsePropertyList(Bytes(list(std::string("K\0y", 3), "ab", false))).has_value());
}

TEST(PropertyList, StringsWithNulCannotBeWritten) {
    // The writer gives an empty result when either a value or a key holds a NUL.
    EXPECT_FALSE(platform::SerializePropertyListXML(PlistDictionary{{"k", PlistValue(std::string("a\0b", 3))}}));
    EXPECT_FALSE(platform::SerializePropertyListXML(PlistDictionary{{std::string("k\0", 2), PlistValue(1)}}));
}

// The JSON writer and reader: doubles come back bit for bit, strings survive escaping, and a
// malformed or hostile text is refused with its place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "host/files/json_reader.h"
#include "host/files/json_writer.h"
#include "driver/utf.h"

namespace {

using qlxhost::JsonValue;

uint64_t Bits(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

TEST(HostJsonDoubles, ComeBackBitForBit) {
    const double cases[] = {
        0.1, -0.0, 1.0 / 3.0, 1e308, 5e-324, -123456789.125, 2.5e-310, 24.0, std::numeric_limits<double>::max()};
    for (double value : cases) {
        std::string text;
        qlxhost::JsonWriter writer(text);
        writer.BeginArray();
        writer.Double(value);
        writer.EndArray();
        JsonValue parsed;
        std::string error;
        ASSERT_TRUE(qlxhost::ParseJson(text, parsed, error)) << text << ": " << error;
        ASSERT_EQ(parsed.items.size(), 1u);
        EXPECT_EQ(Bits(parsed.items[0].number), Bits(value))
            << "have " << parsed.items[0].text << ", want %.17g of " << value;
    }
}

TEST(HostJsonDoubles, ThatJsonCannotHoldBecomeStrings) {
    const struct {
        double value;
        const char* want;
    } cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), "[\n  \"NaN\"\n]\n"},
        {std::numeric_limits<double>::infinity(), "[\n  \"Infinity\"\n]\n"},
        {-std::numeric_limits<double>::infinity(), "[\n  \"-Infinity\"\n]\n"},
    };
    for (const auto& c : cases) {
        std::string text;
        qlxhost::JsonWriter writer(text);
        writer.BeginArray();
        writer.Double(c.value);
        writer.EndArray();
        EXPECT_EQ(text, c.want);
    }
}

TEST(HostJsonStrings, SurviveEscapingAndComeBack) {
    const std::string cases[] = {
        "plain",
        "quote \" and backslash \\",
        "tab\tnew\nline\rreturn",
        std::string("nul\0inside", 10),
        "\x01\x1f\x7f",
        "Łódź – 東京 😀",
    };
    for (const std::string& value : cases) {
        const std::string quoted = qlxhost::JsonQuote(value);
        for (char c : quoted)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << "raw control character in " << quoted;
        JsonValue parsed;
        std::string error;
        ASSERT_TRUE(qlxhost::ParseJson(quoted, parsed, error)) << quoted << ": " << error;
        EXPECT_EQ(parsed.text, value) << "have " << parsed.text << ", want " << value;
    }
}

TEST(HostJsonReader, JoinsSurrogatePairsAndReplacesLoneOnes) {
    const struct {
        const char* text;
        std::string want;
    } cases[] = {
        {"\"\\ud83d\\ude00\"", "😀"},
        {"\"\\u00e9\"", "é"},
        {"\"\\ud83d\"", "\xEF\xBF\xBD"},
        {"\"\\ude00x\"", "\xEF\xBF\xBDx"},
        {"\"\\ud83d\\u0041\"",
         "\xEF\xBF\xBD"
         "A"},
    };
    for (const auto& c : cases) {
        JsonValue parsed;
        std::string error;
        ASSERT_TRUE(qlxhost::ParseJson(c.text, parsed, error)) << c.text << ": " << error;
        EXPECT_EQ(parsed.text, c.want) << c.text;
    }
}

TEST(HostJsonReader, RefusesMalformedTextWithItsPlace) {
    const struct {
        std::string text;
        const char* want;
    } cases[] = {
        {"", "line 1, column 1: the text ends where a value should be"},
        {"{\"a\": 1,}", "line 1, column 9: an object key must be a string"},
        {"[1 2]", "line 1, column 4: ',' or ']' must follow an array item"},
        {"{\n  \"a\" 1\n}", "line 2, column 7: ':' must follow an object key"},
        {"\"open", "line 1, column 6: a string is not closed"},
        {"\"a\nb\"", "line 1, column 3: a control character inside a string"},
        {"[01x]", "line 1, column 4: ',' or ']' must follow an array item"},
        {"-", "line 1, column 2: a number needs digits"},
        {"1.", "line 1, column 3: a number needs digits after '.'"},
        {"tru", "line 1, column 1: unexpected character 't'"},
        {"{} {}", "line 1, column 4: text after the end of the document"},
        {"\"\\x\"", "line 1, column 4: unknown escape \\x"},
        {std::string(200, '['), "line 1, column 66: nested deeper than 64 levels"},
    };
    for (const auto& c : cases) {
        JsonValue parsed;
        std::string error;
        EXPECT_FALSE(qlxhost::ParseJson(c.text, parsed, error)) << c.text;
        EXPECT_EQ(error, c.want) << "text " << c.text;
    }
}

TEST(HostJsonReader, KeepsMembersInOrderAndFindsTheLastOfARepeatedKey) {
    JsonValue parsed;
    std::string error;
    ASSERT_TRUE(qlxhost::ParseJson("{\"b\": 1, \"a\": [true, null], \"b\": -2.5e1}", parsed, error)) << error;
    ASSERT_EQ(parsed.members.size(), 3u);
    EXPECT_EQ(parsed.members[1].first, "a");
    EXPECT_EQ(parsed.members[1].second.items.size(), 2u);
    EXPECT_EQ(parsed.Find("b")->number, -25.0);
    EXPECT_EQ(parsed.Find("c"), nullptr);
}

TEST(HostUtf, CutsOnCharacterBoundariesAndReplacesIllFormedInput) {
    const struct {
        std::string text;
        size_t maxBytes;
        std::string want;
    } cuts[] = {
        {"abc", 5, "abc"}, {"abcdef", 3, "abc"}, {"aé", 2, "a"}, {"a東", 3, "a"}, {"a東", 4, "a東"}, {"😀", 3, ""},
    };
    for (const auto& c : cuts) {
        EXPECT_EQ(qlxdriver::CutUtf8(c.text, c.maxBytes), c.want) << c.text << " cut to " << c.maxBytes;
    }
    const struct {
        std::string utf8;
        std::u16string want;
    } conversions[] = {
        {"A😀", u"A\U0001F600"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a surrogate written as UTF-8
        {"\xE6\x9D", u"\uFFFD\uFFFD"},            // truncated
    };
    for (const auto& c : conversions) EXPECT_EQ(qlxdriver::Utf16FromUtf8(c.utf8), c.want) << c.utf8;
    EXPECT_EQ(qlxdriver::Utf8FromUtf16(u"a\xD800"
                                     "b"),
              "a\xEF\xBF\xBD"
              "b");
}

}  // namespace

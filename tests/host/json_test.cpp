// JSON as the host writes and reads it: doubles come back bit for bit, strings survive escaping
// and are always UTF-8, and a malformed or hostile text is refused with its place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "host/files/json.h"
#include "driver/utf.h"

namespace {

using qlxhost::Json;

// The bits are copied out so that values which == calls equal can still differ: -0.0 and 0.0 have
// different patterns.
uint64_t Bits(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A value written alone in an array and parsed back.
Json RoundTrip(const Json& value) {
    Json parsed;
    std::string error;
    const std::string text = qlxhost::JsonText(Json::array({value}));
    // EXPECT, not ASSERT: GoogleTest's ASSERT macros return without a value, so they compile only
    // in functions returning void.
    EXPECT_TRUE(qlxhost::ParseJson(text, parsed, error)) << text << ": " << error;
    // After a failed parse the caller gets a null value, which its own check then reports, instead
    // of an index into something that is no array.
    return parsed.is_array() && parsed.size() == 1 ? parsed[0] : Json();
}

TEST(HostJsonDoubles, ComeBackBitForBit) {
    // 0.1 and 1/3 have no exact binary form and need up to 17 digits to come back. 5e-324 is the
    // smallest subnormal, and -0.0 must keep its sign.
    const double cases[] = {
        0.1, -0.0, 1.0 / 3.0, 1e308, 5e-324, -123456789.125, 2.5e-310, 24.0, std::numeric_limits<double>::max()};
    for (double value : cases) {
        const Json parsed = RoundTrip(qlxhost::JsonDouble(value));
        ASSERT_TRUE(parsed.is_number()) << value;
        EXPECT_EQ(Bits(parsed.get<double>()), Bits(value)) << "have " << parsed.dump() << ", want " << value;
    }
}

// JSON's number grammar has no NaN or infinity, so JsonDouble turns them into strings. The
// expected texts also fix the layout: two spaces of indent and a newline at the end.
TEST(HostJsonDoubles, ThatJsonCannotHoldBecomeStrings) {
    const struct {
        double value;
        const char* want;
    } cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), "[\n  \"NaN\"\n]\n"},
        {std::numeric_limits<double>::infinity(), "[\n  \"Infinity\"\n]\n"},
        {-std::numeric_limits<double>::infinity(), "[\n  \"-Infinity\"\n]\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(qlxhost::JsonText(Json::array({qlxhost::JsonDouble(c.value)})), c.want);
}

TEST(HostJsonStrings, SurviveEscapingAndComeBack) {
    // The string with a NUL gives its length, 3 + 1 + 6 = 10, since the constructor would
    // otherwise stop at the NUL. 0x7F may stay raw: JSON requires escapes only below 0x20.
    const std::string cases[] = {
        "plain",
        "quote \" and backslash \\",
        "tab\tnew\nline\rreturn",
        std::string("nul\0inside", 10),
        "\x01\x1f\x7f",
        "Łódź – 東京 😀",
    };
    for (const std::string& value : cases) {
        const std::string quoted = qlxhost::JsonScalarText(value);
        // Where char is signed, the UTF-8 bytes of "Ł" are negative and would count as below 0x20
        // without the cast.
        for (char c : quoted)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << "raw control character in " << quoted;
        const Json parsed = RoundTrip(value);
        EXPECT_EQ(parsed.get<std::string>(), value) << "have " << parsed.dump() << ", want " << value;
    }
}

// EF BF BD is U+FFFD in UTF-8. The cut sequence E6 9D becomes one replacement here, while
// Utf16FromUtf8 below gives two for the same bytes.
TEST(HostJsonStrings, WhatIsNotUtf8IsWrittenAsTheReplacementCharacter) {
    const struct {
        std::string text;
        std::string want;
    } cases[] = {
        {"f\xFFile", "\"f\xEF\xBF\xBDile\""},
        {"cut \xE6\x9D", "\"cut \xEF\xBF\xBD\""},
        {"Łódź", "\"Łódź\""},
    };
    for (const auto& c : cases) EXPECT_EQ(qlxhost::JsonScalarText(c.text), c.want) << c.text;
}

// D83D and DE00 join as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high half alone, a low half
// alone and a high half before an ordinary escape are refused.
TEST(HostJsonReader, JoinsSurrogatePairsAndRefusesLoneOnes) {
    const struct {
        const char* text;
        std::string want;  // empty: refused
    } cases[] = {
        {"\"\\ud83d\\ude00\"", "😀"},
        {"\"\\u00e9\"", "é"},
        {"\"\\ud83d\"", ""},
        {"\"\\ude00x\"", ""},
        {"\"\\ud83d\\u0041\"", ""},
    };
    for (const auto& c : cases) {
        Json parsed;
        std::string error;
        const bool ok = qlxhost::ParseJson(c.text, parsed, error);
        EXPECT_EQ(ok, !c.want.empty()) << c.text << ": " << error;
        if (ok) {
            EXPECT_EQ(parsed.get<std::string>(), c.want) << c.text;
        } else {
            EXPECT_EQ(error.rfind("line 1, column ", 0), 0u) << error;
        }
    }
}

// Columns count from 1 and name the offending byte: in {"a": 1,} the brace is the ninth. Input
// that ends too early is reported one past its end, and a raw newline in a string as column 0 of
// the next line.
TEST(HostJsonReader, RefusesMalformedTextWithItsPlace) {
    const struct {
        std::string text;
        const char* place;
    } cases[] = {
        {"", "line 1, column 1: "},
        {"{\"a\": 1,}", "line 1, column 9: "},
        {"[1 2]", "line 1, column 4: "},
        {"{\n  \"a\" 1\n}", "line 2, column "},
        {"\"open", "line 1, column 6: "},
        {"\"a\nb\"", "line 2, column 0: "},
        {"[01x]", "line 1, column 3: "},
        {"-", "line 1, column 2: "},
        {"1.", "line 1, column 3: "},
        {"tru", "line 1, column 4: "},
        {"{} {}", "line 1, column 4: "},
        {"\"\\x\"", "line 1, column 3: "},
        {"{\"name\": \"f\xFFile\"}", "line 1, column 12: "},
    };
    for (const auto& c : cases) {
        Json parsed;
        std::string error;
        EXPECT_FALSE(qlxhost::ParseJson(c.text, parsed, error)) << c.text;
        // rfind from position 0 tests for a prefix, so the parser's wording after the place is
        // left open.
        EXPECT_EQ(error.rfind(c.place, 0), 0u) << "text " << c.text << ": have " << error << ", want " << c.place;
    }
}

TEST(HostJsonReader, RefusesNestingDeeperThanItsBoundWithoutExhaustingTheStack) {
    for (size_t depth : {65, 200, 200000}) {
        Json parsed;
        std::string error;
        EXPECT_FALSE(qlxhost::ParseJson(std::string(depth, '[') + std::string(depth, ']'), parsed, error)) << depth;
        EXPECT_EQ(error, "nested deeper than 64 levels") << depth;
    }
    // The other side of the bound: 64 levels are still accepted, 65 are not.
    Json parsed;
    std::string error;
    EXPECT_TRUE(qlxhost::ParseJson(std::string(64, '[') + std::string(64, ']'), parsed, error)) << error;
}

TEST(HostJsonReader, KeepsMembersInOrderAndTakesTheLastOfARepeatedKey) {
    Json parsed;
    std::string error;
    ASSERT_TRUE(qlxhost::ParseJson("{\"b\": 1, \"a\": [true, null], \"b\": -2.5e1}", parsed, error)) << error;
    ASSERT_EQ(parsed.size(), 2u);
    // "b" keeps its first position although its value is the later one, -2.5e1 = -25. Sorted keys
    // would put "a" first.
    EXPECT_EQ(parsed.begin().key(), "b");
    EXPECT_EQ((++parsed.begin()).key(), "a");
    EXPECT_EQ(parsed.at("a").size(), 2u);
    EXPECT_EQ(parsed.at("b").get<double>(), -25.0);
    EXPECT_FALSE(parsed.contains("c"));
}

TEST(HostUtf, CutsOnCharacterBoundariesAndReplacesIllFormedInput) {
    // The limit is in bytes and a character that does not fit goes whole: "a東" takes 1 + 3 bytes,
    // so 3 leave "a", and the four bytes of the emoji cut to 3 leave nothing.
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
    // Each byte of an ill-formed sequence becomes its own U+FFFD, so ED A0 80 gives three.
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
    // The literals are split because a hex escape takes every hex digit that follows: "\xD800b"
    // would be read as a single escape.
    EXPECT_EQ(qlxdriver::Utf8FromUtf16(u"a\xD800"
                                     "b"),
              "a\xEF\xBF\xBD"
              "b");
}

}  // namespace

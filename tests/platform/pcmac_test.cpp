// The strict UTF-8 / UTF-16 conversion stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pcmac/ZelPCMac.h"
#include "platform/pcmac/ZelPCMacControl.h"

namespace {

// Checks the conversions between UTF-8 and UTF-16 with well-formed, ill-formed and null input and
// with a forced failure. A successful conversion returns a zero-terminated string that the caller
// gives back through Zel0UTFRelease; null means failure and leaves nothing to release. A counter
// of live strings shows whether the round trips gave everything back.
std::u16string Units(const uint16_t* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }

TEST(Utf, NonAsciiTextBothWays) {
    struct Case {
        const char* utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC5\x81\xC3\xB3" "d\xC5\xBA \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC", u"Łódź – 東京"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
    };
    // The count is compared with its value at the start, so strings held from elsewhere don't
    // matter.
    int32_t live = zelPCMacTestLiveStrings();
    for (const Case& c : cases) {
        uint16_t* wide = Zel0UTF16FromUTF8(c.utf8);
        ASSERT_NE(wide, nullptr) << c.utf8;
        EXPECT_EQ(Units(wide), c.utf16);
        char* narrow = Zel0UTF8FromUTF16(wide);
        ASSERT_NE(narrow, nullptr);
        EXPECT_EQ(std::string(narrow), std::string(c.utf8));
        Zel0UTFRelease(wide);
        Zel0UTFRelease(narrow);
    }
    EXPECT_EQ(zelPCMacTestLiveStrings(), live);
}

TEST(Utf, IllFormedUtf8GivesNull) {
    const char* bad[] = {
        "\xC3",              // truncated two-byte sequence
        "a\xE6\x9D",         // truncated three-byte sequence
        "\xC0\xAF",          // overlong '/'
        "\xE0\x80\xAF",      // overlong
        "\xED\xA0\x80",      // an encoded surrogate
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "\x80",              // a stray continuation byte
        "\xFF",
    };
    // PrintToString escapes the bytes, which would not be readable text as they are.
    for (const char* s : bad) EXPECT_EQ(Zel0UTF16FromUTF8(s), nullptr) << "input " << ::testing::PrintToString(std::string(s));
    EXPECT_EQ(Zel0UTF16FromUTF8(nullptr), nullptr);
}

TEST(Utf, LoneSurrogatesGiveNull) {
    // Every row ends in its terminator. The third has both halves of a pair in the wrong order,
    // the fourth a high half followed by a letter.
    const std::vector<std::vector<uint16_t>> bad = {{0xD800, 0}, {'a', 0xDC00, 0}, {0xDC00, 0xD800, 0}, {0xD83D, 'x', 0}};
    for (const auto& s : bad) EXPECT_EQ(Zel0UTF8FromUTF16(s.data()), nullptr);
    EXPECT_EQ(Zel0UTF8FromUTF16(nullptr), nullptr);
}

TEST(Utf, FailsTheChosenConversionOnce) {
    // 1 means the very next conversion. The one after it works again, so later tests aren't
    // affected.
    zelPCMacTestFailConversion(1);
    EXPECT_EQ(Zel0UTF16FromUTF8("abc"), nullptr);
    uint16_t* wide = Zel0UTF16FromUTF8("abc");
    EXPECT_NE(wide, nullptr);
    Zel0UTFRelease(wide);
}

}  // namespace

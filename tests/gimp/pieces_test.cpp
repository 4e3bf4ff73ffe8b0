// The GIMP plug-in's pieces that need no GIMP: the text settings' parasite and the pixel layouts
// between the driver's planes and GIMP's interleaved buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "bridges/gimp/layer_parasites.h"
#include "bridges/gimp/pixels.h"
#include "driver/interleave.h"

namespace {

using qlxdriver::Raster;
using qlxdriver::TextSettings;

// Gives the settings values that a format of key=value lines easily damages: separators,
// backslashes, control characters, multibyte text and the limits of the integer range.
TextSettings Awkward() {
    TextSettings s;
    s.text = "line one\nline two\r\n\ttab \\ back=slash \x01 \x7f Łódź 東京 🙂";
    s.faceName = "Face=Name\\";
    s.height = -24, s.width = std::numeric_limits<int32_t>::min(), s.escapement = 900, s.orientation = -900;
    s.weight = std::numeric_limits<int32_t>::max();
    s.italic = 255, s.underline = 1, s.strikeOut = 0, s.charSet = 128;
    s.outPrecision = 3, s.clipPrecision = 2, s.quality = 5, s.pitchAndFamily = 18;
    s.wholeParam = 0.1;
    s.modeCode = 7, s.modeFlag = -1;
    s.textParams = {1, -2, 3, -4, 5, -6, 7, -8, 2147483647};
    s.extraParams = {3, -4};
    // These need care in decimal: 1e300 is near the top of the range, 5e-324 is the smallest
    // positive double, -0.0 must keep its sign, and 1/3 needs 17 significant digits to come back
    // exactly.
    s.realParams = {-3.5, 1e300, 5e-324, -0.0, 1.0 / 3.0, 100};
    return s;
}

// Compares field by field, so a failure names the setting that changed. A setting added to
// TextSettings needs a line here, or its loss goes unnoticed.
void ExpectSameSettings(const TextSettings& have, const TextSettings& want) {
    EXPECT_EQ(have.text, want.text);
    EXPECT_EQ(have.faceName, want.faceName);
    EXPECT_EQ(have.height, want.height);
    EXPECT_EQ(have.width, want.width);
    EXPECT_EQ(have.escapement, want.escapement);
    EXPECT_EQ(have.orientation, want.orientation);
    EXPECT_EQ(have.weight, want.weight);
    EXPECT_EQ(have.italic, want.italic);
    EXPECT_EQ(have.underline, want.underline);
    EXPECT_EQ(have.strikeOut, want.strikeOut);
    EXPECT_EQ(have.charSet, want.charSet);
    EXPECT_EQ(have.outPrecision, want.outPrecision);
    EXPECT_EQ(have.clipPrecision, want.clipPrecision);
    EXPECT_EQ(have.quality, want.quality);
    EXPECT_EQ(have.pitchAndFamily, want.pitchAndFamily);
    // Compares the bytes because == would take -0.0 for 0.0.
    EXPECT_EQ(std::memcmp(&have.wholeParam, &want.wholeParam, sizeof(double)), 0);
    EXPECT_EQ(have.modeCode, want.modeCode);
    EXPECT_EQ(have.modeFlag, want.modeFlag);
    EXPECT_EQ(have.textParams, want.textParams);
    EXPECT_EQ(have.extraParams, want.extraParams);
    // The message counts from 1 to match the keys in the data, such as realParam1.
    for (size_t i = 0; i < want.realParams.size(); ++i) {
        EXPECT_EQ(std::memcmp(&have.realParams[i], &want.realParams[i], sizeof(double)), 0)
            << "realParam" << i + 1 << ": have " << have.realParams[i] << ", want " << want.realParams[i];
    }
}

TEST(GimpTextParasite, KeepsEverySettingBitForBit) {
    const TextSettings want = Awkward();
    const std::string data = qlxgimp::FormatTextSettings(want);
    // One setting a line: the text's own line breaks and control characters are escaped.
    EXPECT_EQ(data.find("\r"), std::string::npos);
    // Line breaks take short escapes, other control characters take \x and two digits, and a
    // backslash is doubled, while UTF-8 letters pass unchanged. The = in the text is not escaped
    // either, so a line has to be split at its first = only.
    EXPECT_NE(data.find("text=line one\\nline two\\r\\n\\x09tab \\\\ back=slash \\x01 \\x7f Łódź"), std::string::npos)
        << data;
    TextSettings have;
    std::string error;
    ASSERT_TRUE(qlxgimp::ParseTextSettings(data, have, error)) << error;
    ExpectSameSettings(have, want);
}

// Infinities and NaN have no ordinary decimal form, so the writer and the parser have to agree on
// a spelling for them.
TEST(GimpTextParasite, KeepsRealsThatAreNoNumbers) {
    TextSettings want;
    want.realParams = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN(), 0, 0, 0};
    TextSettings have;
    std::string error;
    ASSERT_TRUE(qlxgimp::ParseTextSettings(qlxgimp::FormatTextSettings(want), have, error)) << error;
    EXPECT_EQ(have.realParams[0], want.realParams[0]);
    EXPECT_EQ(have.realParams[1], want.realParams[1]);
    // NaN is unequal even to itself, so this asks only that the value is still a NaN, not that its
    // bits are the same.
    EXPECT_TRUE(std::isnan(have.realParams[2])) << have.realParams[2];
}

TEST(GimpTextParasite, PassesOverUnknownKeysAndTakesMissingOnesAsZero) {
    // Starts from filled settings, not empty ones: the parser has to clear whatever the data does
    // not name, or old values would show in the comparison.
    TextSettings have = Awkward();
    std::string error;
    ASSERT_TRUE(qlxgimp::ParseTextSettings("version=1\ntext=Hi\nlater=whatever\nweight=700\n", have, error)) << error;
    TextSettings want;
    want.text = "Hi";
    want.weight = 700;
    ExpectSameSettings(have, want);
}

// Each input breaks one rule, and the error has to name the key or cause. The numbers sit just
// outside their ranges: 2147483648 is one above the largest int32, and 256 and -1 are on either
// side of a byte. The escapes fail on an unknown letter, a missing or wrong hex digit, and a
// backslash with nothing after it.
TEST(GimpTextParasite, RefusesWhatDoesNotRead) {
    const struct {
        const char* data;
        const char* cause;
    } cases[] = {
        {"", "version"},
        {"version=2\n", "version \"2\""},
        {"version=1\ntext\n", "without '='"},
        {"version=1\nweight=12a\n", "weight"},
        {"version=1\nweight=\n", "weight"},
        {"version=1\nweight=2147483648\n", "weight"},
        {"version=1\nitalic=256\n", "italic"},
        {"version=1\nitalic=-1\n", "italic"},
        {"version=1\nrealParam1=1.5x\n", "realParam1"},
        {"version=1\ntext=a\\q\n", "text"},
        {"version=1\ntext=a\\x4\n", "text"},
        {"version=1\ntext=a\\xg0\n", "text"},
        {"version=1\nfaceName=a\\\n", "faceName"},
    };
    for (const auto& c : cases) {
        // Settings and error are new for each case, so a message left by the case before cannot
        // satisfy the check.
        TextSettings settings;
        std::string error;
        EXPECT_FALSE(qlxgimp::ParseTextSettings(c.data, settings, error)) << c.data;
        EXPECT_NE(error.find(c.cause), std::string::npos) << "have \"" << error << "\", want it to name " << c.cause;
    }
}

// Builds a raster whose bytes tell where they belong: byte i of plane p is p * 64 + i, cut to 8
// bits. At 5 x 3 with two bytes a sample a plane has 30 bytes, so no two planes share a value and
// a swapped plane shows.
Raster Planes(int colourPlanes, bool alpha, int bytesPerSample, int32_t width, int32_t height) {
    Raster raster;
    std::string error;
    EXPECT_TRUE(qlxdriver::AllocateRaster(raster, width, height, colourPlanes, alpha, bytesPerSample, error));
    for (size_t p = 0; p < raster.planes.size(); ++p) {
        for (size_t i = 0; i < raster.planes[p].size(); ++i) raster.planes[p][i] = static_cast<uint8_t>(p * 64 + i);
    }
    return raster;
}

TEST(GimpPixels, InterleaveTheColourPlanesAndBack) {
    const struct {
        int colourPlanes;
        int bytesPerSample;
    } cases[] = {{3, 1}, {1, 1}, {3, 2}, {1, 2}};
    for (const auto& c : cases) {
        // This raster has an alpha plane, which the interleaved colour has to leave out.
        const Raster want = Planes(c.colourPlanes, true, c.bytesPerSample, 5, 3);
        const std::vector<uint8_t> pixels = qlxgimp::InterleavedColour(want);
        // 5 x 3 is 15 pixels, so three planes of two-byte samples make 90 bytes. The test stops
        // here on a wrong size, because the next step reads that many bytes from the buffer.
        ASSERT_EQ(pixels.size(), size_t{15} * c.colourPlanes * c.bytesPerSample);
        Raster have = Planes(c.colourPlanes, false, c.bytesPerSample, 5, 3);
        qlxdriver::DeinterleavePlanes(pixels.data(), c.colourPlanes, have);
        for (int p = 0; p < c.colourPlanes; ++p) EXPECT_EQ(have.planes[p], want.planes[p]) << "plane " << p;
    }
}

// Planes hold the low byte first on every machine, while the interleaved pixels follow the
// machine's own order: 34 12 in the plane has to read as 0x1234.
TEST(GimpPixels, SixteenBitSamplesAreLittleEndianInPlanesAndNativeInPixels) {
    Raster raster = Planes(1, false, 2, 2, 1);
    raster.planes[0] = {0x34, 0x12, 0xcd, 0xab};
    const std::vector<uint8_t> pixels = qlxgimp::InterleavedColour(raster);
    uint16_t samples[2];
    // Copying into uint16_t reads the bytes in native order without asking for an aligned buffer.
    std::memcpy(samples, pixels.data(), sizeof samples);
    EXPECT_EQ(samples[0], 0x1234);
    EXPECT_EQ(samples[1], 0xabcd);
}

TEST(GimpPixels, DeinterleavesColourAndAlphaIntoTheirPlanes) {
    Raster raster = Planes(3, true, 1, 2, 1);
    const uint8_t pixels[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The 4 counts alpha along with the three colours, so each pixel takes four bytes and every
    // fourth one, here 4 and 8, goes to the last plane.
    qlxdriver::DeinterleavePlanes(pixels, 4, raster);
    EXPECT_EQ(raster.planes[0], (std::vector<uint8_t>{1, 5}));
    EXPECT_EQ(raster.planes[1], (std::vector<uint8_t>{2, 6}));
    EXPECT_EQ(raster.planes[2], (std::vector<uint8_t>{3, 7}));
    EXPECT_EQ(raster.planes[3], (std::vector<uint8_t>{4, 8}));
}

// The pairs cover both ends and the rounding: 1 x 128 / 255 is 0.502 and must become 1, where
// cutting off would give 0, and 254 x 254 / 255 is 253.004 and must become 253. A full value on
// one side returns the other unchanged, as in 255 x 77.
TEST(GimpPixels, CoverageIsAlphaTimesMaskRounded) {
    const std::vector<uint8_t> before = {255, 0, 128, 255, 1, 200, 254};
    const std::vector<uint8_t> mask = {255, 255, 128, 77, 128, 100, 254};
    std::vector<uint8_t> alpha = before;
    // Works in place on the copy, which leaves the original values for computing what is expected.
    qlxgimp::MultiplyMask(alpha, mask);
    for (size_t i = 0; i < alpha.size(); ++i) {
        const auto want = static_cast<int>(std::lround(before[i] * mask[i] / 255.0));
        EXPECT_EQ(alpha[i], want) << before[i] << " x " << int{mask[i]};
    }
}

}  // namespace

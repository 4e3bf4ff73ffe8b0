// The row kernels against their definition: the samples of the host's planes in the codec's
// pixel order, high and low bytes apart, at every width a vectorised loop has a tail for.
#include <gtest/gtest.h>

#include <vector>

#include "write/pack.h"

namespace {

// The generator's 32-bit state wraps by unsigned overflow, and each byte is bits 23 to 30 of the
// state. A seed gives the same bytes on every run, so a failure repeats; different seeds keep the
// planes apart, so that a swapped plane shows.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 23);
    return v;
}

// The expected bytes are written out by hand, so they don't depend on the index formulas that the
// width sweep below uses.
TEST(Pack, SamplesOfTheExamples) {
    // 16-bit grey 0x1234, 0xABCD: high bytes 12 AB, low bytes 34 CD.
    const uint8_t grey[4] = {0x34, 0x12, 0xCD, 0xAB};
    uint8_t high[2], low[2];
    qlx::SplitGrey16(grey, high, low, 2);
    EXPECT_EQ(std::vector<uint8_t>(high, high + 2), (std::vector<uint8_t>{0x12, 0xAB}));
    EXPECT_EQ(std::vector<uint8_t>(low, low + 2), (std::vector<uint8_t>{0x34, 0xCD}));
    // 48-bit planes 0x0102, 0x0304, 0x0506: high 05 03 01, low 06 04 02.
    const uint8_t p0[2] = {0x02, 0x01}, p1[2] = {0x04, 0x03}, p2[2] = {0x06, 0x05};
    uint8_t high3[3], low3[3];
    qlx::SplitColour16(p0, p1, p2, high3, low3, 1);
    EXPECT_EQ(std::vector<uint8_t>(high3, high3 + 3), (std::vector<uint8_t>{0x05, 0x03, 0x01}));
    EXPECT_EQ(std::vector<uint8_t>(low3, low3 + 3), (std::vector<uint8_t>{0x06, 0x04, 0x02}));
    // 8-bit planes 10, 20, 30: codec bytes 30, 20, 10.
    const uint8_t r = 10, g = 20, b = 30;
    uint8_t pixel[3];
    qlx::InterleaveColour(&r, &g, &b, pixel, 1);
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 3), (std::vector<uint8_t>{30, 20, 10}));
}

TEST(Pack, EveryWidthMatchesTheDefinition) {
    // The widths sit just below, on and just above 16, 32 and 64, with a few shorter than 16; 100
    // leaves 4 samples over after blocks of 16 or 32.
    for (int32_t w : {1, 2, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100}) {
        SCOPED_TRACE("width " + std::to_string(w));
        size_t n = static_cast<size_t>(w);
        // Each plane has two bytes a sample for the 16-bit kernels. InterleaveColour takes the
        // first n bytes of the same planes as 8-bit samples.
        std::vector<uint8_t> a = Noise(2 * n, 1), b = Noise(2 * n, 2), c = Noise(2 * n, 3);
        // One spare byte follows the row, preset to 0xEE, so that a kernel storing a whole vector
        // at the tail changes it.
        std::vector<uint8_t> high(n + 1, 0xEE), low(n + 1, 0xEE);
        qlx::SplitGrey16(a.data(), high.data(), low.data(), w);
        for (size_t j = 0; j < n; ++j) {
            ASSERT_EQ(high[j], a[2 * j + 1]) << "grey high byte " << j;
            ASSERT_EQ(low[j], a[2 * j]) << "grey low byte " << j;
        }
        EXPECT_EQ(high[n], 0xEE) << "written past the row";
        std::vector<uint8_t> pixels(3 * n + 1, 0xEE);
        qlx::InterleaveColour(a.data(), b.data(), c.data(), pixels.data(), w);
        for (size_t j = 0; j < n; ++j) {
            ASSERT_EQ(pixels[3 * j], c[j]) << "pixel " << j;
            ASSERT_EQ(pixels[3 * j + 1], b[j]) << "pixel " << j;
            ASSERT_EQ(pixels[3 * j + 2], a[j]) << "pixel " << j;
        }
        EXPECT_EQ(pixels[3 * n], 0xEE) << "written past the row";
        std::vector<uint8_t> high3(3 * n + 1, 0xEE), low3(3 * n + 1, 0xEE);
        qlx::SplitColour16(a.data(), b.data(), c.data(), high3.data(), low3.data(), w);
        for (size_t j = 0; j < n; ++j) {
            // The first three entries are the high bytes and the last three the low bytes, both in
            // the order c, b, a. For j = 1 they are c[3], b[3], a[3], c[2], b[2], a[2].
            const uint8_t want[6] = {c[2 * j + 1], b[2 * j + 1], a[2 * j + 1], c[2 * j], b[2 * j], a[2 * j]};
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(high3[3 * j + k], want[k]) << "high pixel " << j << " byte " << k;
                ASSERT_EQ(low3[3 * j + k], want[3 + k]) << "low pixel " << j << " byte " << k;
            }
        }
        EXPECT_EQ(high3[3 * n], 0xEE) << "written past the row";
        EXPECT_EQ(low3[3 * n], 0xEE) << "written past the row";
    }
}

}  // namespace

// The reader's row kernels against their definition, at every width a vector path has a tail for:
// codec pixels into the host's planes, low and high halves joined into little-endian samples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read/unpack.h"

namespace {

// A linear congruential generator, so one seed gives the same bytes on each run and a failure
// repeats. Bits 23 to 30 of the state are taken because the low bits of such a generator repeat
// after short periods.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 23);
    return v;
}

TEST(Unpack, EveryWidthMatchesTheDefinition) {
    for (int32_t w : {0, 1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 100}) {
        SCOPED_TRACE("width " + std::to_string(w));
        size_t n = static_cast<size_t>(w);
        std::vector<uint8_t> low = Noise(3 * n, 1), high = Noise(3 * n, 2);

        // The planes serve two kernels: UnpackColourRow fills n bytes, which makes byte n its
        // guard, and JoinFortyEightRow fills 2n, which makes byte 2n the guard. At width 0 the
        // guard is the first byte and must stay as it is.
        std::vector<uint8_t> p0(2 * n + 1, 0xEE), p1(2 * n + 1, 0xEE), p2(2 * n + 1, 0xEE);
        qlx::UnpackColourRow(low.data(), p0.data(), p1.data(), p2.data(), w);
        for (size_t k = 0; k < n; ++k) {
            // Pixel 1 takes codec bytes 3, 4 and 5, which belong in planes 2, 1 and 0.
            ASSERT_EQ(p2[k], low[3 * k]) << "plane 2, pixel " << k;
            ASSERT_EQ(p1[k], low[3 * k + 1]) << "plane 1, pixel " << k;
            ASSERT_EQ(p0[k], low[3 * k + 2]) << "plane 0, pixel " << k;
        }
        EXPECT_EQ(p0[n], 0xEE) << "written past the row";

        std::vector<uint8_t> samples(2 * n + 1, 0xEE);
        qlx::JoinSixteenRow(low.data(), high.data(), samples.data(), w);
        for (size_t k = 0; k < n; ++k) {
            ASSERT_EQ(samples[2 * k], low[k]) << "low byte of sample " << k;
            ASSERT_EQ(samples[2 * k + 1], high[k]) << "high byte of sample " << k;
        }
        EXPECT_EQ(samples[2 * n], 0xEE) << "written past the row";

        qlx::JoinFortyEightRow(low.data(), high.data(), p0.data(), p1.data(), p2.data(), w);
        for (size_t k = 0; k < n; ++k) {
            uint8_t* planes[3] = {p2.data(), p1.data(), p0.data()};  // in codec byte order
            for (int c = 0; c < 3; ++c) {
                // For pixel 1 and codec byte 2, plane 0 must hold low[5] at byte 2 and high[5] at
                // byte 3.
                ASSERT_EQ(planes[c][2 * k], low[3 * k + c]) << "codec byte " << c << " low, pixel " << k;
                ASSERT_EQ(planes[c][2 * k + 1], high[3 * k + c]) << "codec byte " << c << " high, pixel " << k;
            }
        }
        EXPECT_EQ(p0[2 * n], 0xEE) << "written past the row";
    }
}

}  // namespace

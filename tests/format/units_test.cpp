// Unit and coordinate conversions at the boundary between host and file.
#include <gtest/gtest.h>

#include <cstdint>

#include "format/bytes.h"
#include "format/units.h"

namespace {

// An inch is 0.0254 m, so the factor is close to 39.37, and both directions round to nearest: 72
// dpi is 2834.64, stored as 2835, which reads back as 72.
TEST(Resolution, DotsPerInchSurviveTheFile) {
    struct Case {
        int32_t dpi, ppm;
    } cases[] = {{72, 2835}, {96, 3780}, {200, 7874}, {300, 11811}, {0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(qlx::PixelsPerMetreFromDpi(c.dpi), c.ppm) << c.dpi << " dpi";
        EXPECT_EQ(qlx::DpiFromPixelsPerMetre(c.ppm), c.dpi) << c.ppm << " ppm";
    }
    // A writer that cuts 2834.64 down instead of rounding it must still read as 72.
    EXPECT_EQ(qlx::DpiFromPixelsPerMetre(2834), 72);
}

// Rounding to nearest decides the small steps: host 2 is 0.78 of a stored step and becomes 1,
// while host 1 is 0.39 and becomes 0.
TEST(Opacity, HostAndStoredSteps) {
    struct Case {
        int32_t host, stored;
    } toFile[] = {{255, 100}, {128, 50}, {2, 1}, {1, 0}, {0, 0}};
    for (const Case& c : toFile) EXPECT_EQ(qlx::StoredOpacity(c.host), c.stored) << "host " << c.host;
    struct Back {
        int32_t stored, host;
    } fromFile[] = {{0, 0}, {1, 3}, {50, 128}, {99, 252}, {100, 255}};
    for (const Back& c : fromFile) EXPECT_EQ(qlx::HostOpacity(c.stored), c.host) << "stored " << c.stored;
    // Only this direction can be exact: 256 host values share 101 stored ones, so host 1 comes
    // back as 0.
    for (int32_t stored = 0; stored <= 100; ++stored) {
        EXPECT_EQ(qlx::StoredOpacity(qlx::HostOpacity(stored)), stored) << "stored " << stored << " round trip";
    }
}

TEST(Coordinates, LeftEdgeAndBottomMargin) {
    // A layer at left 10, top 20, 100 x 50 in a document 300 high.
    EXPECT_EQ(qlx::BottomMargin(300, 70), 230);
    // The record holds the margin below the layer, not its top: bottom is 300 - 230 = 70, and top
    // is 70 - 50 = 20.
    qlx::LayerRect r = qlx::LayerRectFromRecord(10, 230, 300, 100, 50);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right, 110);
    EXPECT_EQ(r.bottom, 70);
}

TEST(Conversions, ExtremeWordsWrapWithoutOverflow) {
    // Words from hostile files: each conversion must stay defined (the sanitizer build checks it)
    // and give the low 32 bits of the exact result.
    const int32_t extremes[] = {INT32_MAX, INT32_MIN, -1};
    for (int32_t v : extremes) {
        // Widened first, so that the expected values are computed exactly in 64 bits and only then
        // cut to 32.
        int64_t wide = v;
        EXPECT_EQ(qlx::PixelsPerMetreFromDpi(v), qlx::Wrap32((wide * 3937 + 50) / 100));
        EXPECT_EQ(qlx::DpiFromPixelsPerMetre(v), qlx::Wrap32((wide * 100 + 1969) / 3937));
        EXPECT_EQ(qlx::StoredOpacity(v), qlx::Wrap32((wide * 100 + 127) / 255));
        EXPECT_EQ(qlx::HostOpacity(v), qlx::Wrap32((wide * 255 + 50) / 100));
        // With INT32_MAX, left plus width is 4294967294, which wraps to -2.
        qlx::LayerRect r = qlx::LayerRectFromRecord(v, v, INT32_MIN, v, v);
        EXPECT_EQ(r.right, qlx::Wrap32(wide + wide));
        EXPECT_EQ(r.bottom, qlx::Wrap32(int64_t{INT32_MIN} - wide));
        EXPECT_EQ(qlx::BottomMargin(INT32_MIN, v), qlx::Wrap32(int64_t{INT32_MIN} - wide));
    }
}

TEST(Bytes, LittleEndianWordsAndDoubles) {
    uint8_t p[8];
    qlx::Store32(p, 0x57514C58);
    EXPECT_EQ(p[0], 'X');
    EXPECT_EQ(p[3], 'W');
    EXPECT_EQ(qlx::LoadU32(p), 0x57514C58u);
    // The top bit is set, so the signed load has to give 0x8B - 0x100 = -117.
    qlx::Store32(p, 0xFFFFFF8B);
    EXPECT_EQ(qlx::Load32(p), -117);
    qlx::StoreDouble(p, -3.5);
    // -3.5 is -1.75 x 2, which is C00C followed by zeros in hex; stored low byte first, the two
    // bytes that are not zero come last.
    const uint8_t want[] = {0, 0, 0, 0, 0, 0, 0x0C, 0xC0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], want[i]) << "byte " << i;
    EXPECT_EQ(qlx::LoadDouble(p), -3.5);
}

}  // namespace

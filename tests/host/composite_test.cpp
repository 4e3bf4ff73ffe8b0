// The merged image the host composes: visible layers, bottom first, source-over onto white with
// mask times opacity, clipped to the document.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/model/document.h"

namespace {

using qlxhost::Document;
using qlxhost::Layer;

// Builds a one-colour-plane, 8-bit layer of a single grey. An alpha of -1 means no alpha plane is
// allocated at all. Any value from 0 to 255 allocates one as plane 1, right after the colour
// plane, and fills it evenly.
Layer Solid(int32_t left, int32_t top, int32_t width, int32_t height, uint8_t grey, int32_t opacity, int alpha = -1,
            bool visible = true) {
    Layer layer;
    std::string error;
    qlxhost::AllocateRaster(layer.pixels, width, height, 1, alpha >= 0, 1, error);
    std::fill(layer.pixels.planes[0].begin(), layer.pixels.planes[0].end(), grey);
    if (alpha >= 0)
        std::fill(layer.pixels.planes[1].begin(), layer.pixels.planes[1].end(), static_cast<uint8_t>(alpha));
    layer.left = left, layer.top = top, layer.opacity = opacity, layer.visible = visible;
    return layer;
}

TEST(HostComposite, DrawsVisibleLayersBottomFirstOntoWhite) {
    // Half opacity: black at 128 leaves 255 - 128 = 127 of the white. Mask times opacity: 128 *
    // 128 / 255 is about 64, and 255 - 64 = 191. In the cut case the first layer spans columns -2
    // to 0, so only column 0 shows. The second spans rows -5 to 3 from column 3 on, so only the
    // last pixel shows. The layers wholly outside start exactly one column or one row past the
    // edge.
    const struct {
        const char* what;
        std::vector<Layer> layers;
        std::vector<uint8_t> want;  // the 4 x 1 document
    } cases[] = {
        {"no layer: white", {}, {255, 255, 255, 255}},
        {"an opaque layer covers", {Solid(0, 0, 4, 1, 10, 255)}, {10, 10, 10, 10}},
        {"the upper layer wins", {Solid(0, 0, 4, 1, 10, 255), Solid(1, 0, 2, 1, 90, 255)}, {10, 90, 90, 10}},
        {"a hidden layer is left out",
         {Solid(0, 0, 4, 1, 10, 255), Solid(0, 0, 4, 1, 90, 255, -1, false)},
         {10, 10, 10, 10}},
        {"opacity 0 shows nothing", {Solid(0, 0, 4, 1, 0, 0)}, {255, 255, 255, 255}},
        {"half opacity mixes with white", {Solid(0, 0, 4, 1, 0, 128)}, {127, 127, 127, 127}},
        {"a mask of 0 shows nothing", {Solid(0, 0, 4, 1, 0, 255, 0)}, {255, 255, 255, 255}},
        {"mask times opacity", {Solid(0, 0, 4, 1, 0, 128, 128)}, {191, 191, 191, 191}},
        {"parts outside are cut", {Solid(-2, 0, 3, 1, 0, 255), Solid(3, -5, 9, 9, 50, 255)}, {0, 255, 255, 50}},
        {"a layer wholly outside", {Solid(4, 0, 2, 1, 0, 255), Solid(0, 1, 4, 1, 0, 255)}, {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        Document document;
        document.width = 4, document.height = 1, document.model = qlxhost::ColorModel::Grey;
        document.layers = c.layers;
        qlxhost::Raster merged;
        std::string error;
        ASSERT_TRUE(qlxhost::Composite(document, merged, error)) << error;
        EXPECT_EQ(merged.planes[0], c.want) << c.what;
        // The image is composed onto opaque white, so the result carries no alpha plane even when
        // a layer has a mask.
        EXPECT_FALSE(merged.alpha) << c.what;
    }
}

// The three planes hold different values, so mixed-up or skipped planes would show. Position and
// visibility stay at the Layer defaults, on which the expected pixels therefore depend.
TEST(HostComposite, TreatsEveryColourPlaneAlike) {
    Document document;
    document.width = 1, document.height = 1, document.model = qlxhost::ColorModel::Rgb;
    Layer layer;
    std::string error;
    qlxhost::AllocateRaster(layer.pixels, 1, 1, 3, false, 1, error);
    layer.pixels.planes[0] = {200}, layer.pixels.planes[1] = {100}, layer.pixels.planes[2] = {0};
    layer.opacity = 255;
    document.layers = {layer};
    qlxhost::Raster merged;
    ASSERT_TRUE(qlxhost::Composite(document, merged, error)) << error;
    EXPECT_EQ(merged.planes, std::vector<std::vector<uint8_t>>({{200}, {100}, {0}}));
}

// A large image is composed in bands of rows on several threads: every row must come out as it
// does when that row alone is composed, band edges and layers crossing them included.
TEST(HostComposite, ComposesLargeImagesInBandsAsRowByRow) {
    const int32_t width = 512, height = 2048;
    Document document;
    document.width = width, document.height = height, document.model = qlxhost::ColorModel::Grey;
    // The second layer overhangs the left edge and the third the top and right ones. Both start or
    // end inside the image and overlap in rows 100 to 1149, so blending and clipping vary from row
    // to row.
    document.layers = {Solid(0, 0, width, height, 30, 255), Solid(-7, 100, 300, 1500, 200, 128, 77),
                       Solid(100, -50, 700, 1200, 90, 255, 160), Solid(5, 1000, 20, 20, 0, 255, -1, false)};
    // Row y's own document shows the same layers moved up by y.
    qlxhost::Raster merged;
    std::string error;
    ASSERT_TRUE(qlxhost::Composite(document, merged, error)) << error;
    for (int32_t y = 0; y < height; ++y) {
        // Copied afresh from the unshifted document each time, so that the shifts do not add up.
        // At y = 100 the layer whose top is 100 moves to 0.
        Document row = document;
        row.height = 1;
        for (Layer& layer : row.layers) layer.top -= y;
        qlxhost::Raster alone;
        ASSERT_TRUE(qlxhost::Composite(row, alone, error)) << error;
        ASSERT_TRUE(std::equal(alone.planes[0].begin(), alone.planes[0].end(), merged.Row(0, y))) << "row " << y;
    }
}

}  // namespace
